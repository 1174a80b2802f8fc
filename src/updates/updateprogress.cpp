/*
 * Shows a running update in a small window fed by a model object. The setters of UpdateProgress
 * emit changed() only when a value differs, and the view answers by reading title and fraction
 * again in redraw(). The view keeps a plain pointer to the model and does not delete it.
 */
#include "updateprogress.h"

#include "updatetexts.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

void UpdateProgress::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT changed();
}

void UpdateProgress::setFraction(std::optional<double> fraction)
{
    // Clamped before the comparison, so 1.2 after 1.0 is no change and emits nothing.
    if (fraction)
        fraction = std::clamp(*fraction, 0.0, 1.0);
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    Q_EMIT changed();
}

UpdateProgressView::UpdateProgressView(UpdateProgress *model, std::function<void()> cancel, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_model(model)
    , m_title(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_cancel(new QPushButton(UpdateTexts::cancel(), this))
{
    setWindowTitle(QStringLiteral("Tavrin"));
    setFixedWidth(360);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setWordWrap(true);
    m_bar->setTextVisible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(m_title);
    layout->addWidget(m_bar);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_cancel);
    layout->addLayout(row);

    connect(m_cancel, &QPushButton::clicked, this, [cancel = std::move(cancel)] {
        if (cancel)
            cancel();
    });
    connect(m_model, &UpdateProgress::changed, this, &UpdateProgressView::redraw);
    // Draws the model's present state without waiting for changed(); adjustSize() then measures
    // the real title before the window is centred.
    redraw();
    adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void UpdateProgressView::closeEvent(QCloseEvent *event)
{
    // Closed only by the installation flow (deleteLater), never by the user.
    event->ignore();
}

void UpdateProgressView::redraw()
{
    m_title->setText(m_model->title());
    const std::optional<double> fraction = m_model->fraction();
    if (fraction) {
        // The bar counts in thousandths: 0.4567 becomes 457.
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(std::lround(*fraction * 1000)));
    } else {
        // An empty range makes QProgressBar show a busy indicator.
        m_bar->setRange(0, 0);
    }
    // Cancel follows the fraction: a step that sets it to nullopt also locks the button.
    m_cancel->setEnabled(fraction.has_value());
}
