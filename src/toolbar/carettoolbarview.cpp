/*
 * Draws the capsule-shaped bar and its two buttons by hand, with texts derived from the model's
 * state. A change in the model makes the view refill both buttons and announce new size hints,
 * from which the surrounding window can take its size. Clicks travel the other way, into the
 * model's callbacks. The buttons share a base that turns pointer and press state into opacities,
 * which their paint methods read.
 */
#include "carettoolbarview.h"

#include "look/look.h"
#include "carettoolbarmodel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int barHeight = 32;
constexpr qreal runSymbolSize = 14;
constexpr qreal iconGap = 5; ///< between a label's icon and its title
/// 6 rather than 2: with 2 the title touches the round end of the hover capsule.
constexpr qreal trailingPad = 6;

class RunButton final : public PressableButton
{
public:
    explicit RunButton(QWidget *parent) : PressableButton(true, parent)
    {
        setFont(Look::font(Look::TextStyle::Toolbar));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font());
        // The left inset of 10, the icon and the gap must match the offsets in paintEvent(). A
        // title 50.2 wide gives 10 + 14 + 5 + 50.2 + 6 = 85.2, rounded up to 86 so that the title
        // is not clipped.
        return QSize(int(std::ceil(10 + runSymbolSize + iconGap + fm.horizontalAdvance(text()) + trailingPad)), 26);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintBackground(p);
        p.setOpacity(labelOpacity());
        const Look::Colours c = Look::colours(palette());
        p.drawPixmap(QPointF(10, (height() - runSymbolSize) / 2),
                     Look::symbol(Look::Symbol::Translate, runSymbolSize, c.primary, devicePixelRatioF()));
        const QFontMetricsF fm(font());
        p.setFont(font());
        p.setPen(c.primary);
        // drawText() takes the baseline, hence the top of the centred line plus the ascent.
        p.drawText(QPointF(10 + runSymbolSize + iconGap, (height() - fm.height()) / 2 + fm.ascent()), text());
    }
};

class LanguageButton final : public PressableButton
{
public:
    explicit LanguageButton(QWidget *parent) : PressableButton(false, parent)
    {
        setFont(Look::font(Look::TextStyle::ToolbarLanguage));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font());
        // Inset 7, title, gap 2, chevron 8, inset 7: a title 16 wide gives 40. paintEvent() relies
        // on the same numbers.
        return QSize(int(std::ceil(7 + fm.horizontalAdvance(text()) + 2 + 8 + 7)), 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(labelOpacity());
        const Look::Colours c = Look::colours(palette());
        p.setPen(Qt::NoPen);
        p.setBrush(c.accent);
        const QRectF r(0, 0, width(), height());
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const QFontMetricsF fm(font());
        p.setFont(font());
        p.setPen(Qt::white);
        const qreal textWidth = fm.horizontalAdvance(text());
        p.drawText(QPointF(7, (height() - fm.height()) / 2 + fm.ascent()), text());
        p.drawPixmap(QPointF(7 + textWidth + 2, (height() - 8) / 2.0),
                     Look::symbol(Look::Symbol::ChevronDown, 8, Qt::white, devicePixelRatioF()));
    }
};

} // namespace

PressableButton::PressableButton(bool hover, QWidget *parent)
    : QAbstractButton(parent), m_hover(hover), m_hoverAnimation(new QVariantAnimation(this))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    m_hoverAnimation->setDuration(120);
    m_hoverAnimation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hoverLevel = v.toReal();
        update();
    });
}

qreal PressableButton::backgroundOpacity() const
{
    if (!m_hover)
        return 0;
    // A press overrides the fade at once; otherwise the capsule follows the animation, so at level
    // 0.5 it has 0.08 * 0.5 = 0.04.
    if (isDown())
        return 0.14;
    return 0.08 * m_hoverLevel;
}

qreal PressableButton::labelOpacity() const
{
    return (!m_hover && isDown()) ? 0.8 : 1.0;
}

void PressableButton::enterEvent(QEnterEvent *)
{
    m_hovering = true;
    // Starting from the current level avoids a jump when the pointer returns mid-fade: with the
    // level at 0.4, the capsule goes from there back to 1 over the full 120 ms.
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hoverLevel);
    m_hoverAnimation->setEndValue(1.0);
    m_hoverAnimation->start();
}

void PressableButton::leaveEvent(QEvent *)
{
    m_hovering = false;
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hoverLevel);
    m_hoverAnimation->setEndValue(0.0);
    m_hoverAnimation->start();
}

void PressableButton::paintBackground(QPainter &p) const
{
    const qreal opacity = backgroundOpacity();
    if (opacity <= 0)
        return;
    QColor fill = Look::colours(palette()).primary;
    fill.setAlphaF(opacity);
    // The caller goes on to paint its label with the same painter, so pen and brush are restored
    // afterwards.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const QRectF r(0, 0, width(), height());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.restore();
}

CaretToolbarView::CaretToolbarView(CaretToolbarModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(this);
    // 3 points of padding, then 4 more after the language button.
    row->setContentsMargins(3, 0, 3 + 4, 0);
    row->setSpacing(4);
    m_run = new RunButton(this);
    m_run->setObjectName(QStringLiteral("runButton"));
    m_language = new LanguageButton(this);
    m_language->setObjectName(QStringLiteral("languageButton"));
    row->addWidget(m_run, 0, Qt::AlignVCenter);
    row->addWidget(m_language, 0, Qt::AlignVCenter);
    // The callback is looked up at each click, so the owner may replace it after the view exists.
    QObject::connect(m_run, &QAbstractButton::clicked, this, [this] { m_model->onTranslate(); });
    QObject::connect(m_language, &QAbstractButton::clicked, this, [this] { m_model->onChooseLanguage(); });
    QObject::connect(m_model, &CaretToolbarModel::changed, this, [this] { refresh(); });
    // changed() reports later changes only, so the first texts are set here.
    refresh();
}

void CaretToolbarView::refresh()
{
    const bool reading = m_model->reading();
    m_run->setText(ToolbarTexts::runTitle(reading));
    m_run->setToolTip(ToolbarTexts::runToolTip(reading, m_model->language(), m_model->translateHint()));
    m_language->setText(m_model->language());
    m_language->setToolTip(ToolbarTexts::languageToolTip(reading));
    // The buttons have a fixed size policy, so the layout must be told when a new text alters
    // their size hints; the view's own hint is built from theirs.
    m_run->updateGeometry();
    m_language->updateGeometry();
    updateGeometry();
    update();
}

void CaretToolbarView::setTranslucent(bool translucent)
{
    m_translucent = translucent;
    // This only repaints; the window's mask is left for the caller to update.
    update();
}

QSize CaretToolbarView::sizeHint() const
{
    const QMargins m = layout()->contentsMargins();
    // With buttons 86 and 40 wide the bar needs 3 + 86 + 4 + 40 + 7 = 140.
    return QSize(m.left() + m_run->sizeHint().width() + layout()->spacing() + m_language->sizeHint().width() + m.right(), barHeight);
}

void CaretToolbarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF r(0, 0, width(), height());
    const Look::Colours c = Look::colours(palette());
    // Without translucency a slightly darker coat goes down first, under the surface painted next.
    if (!m_translucent)
        Look::fillShape(p, r, r.height() / 2, QColor(c.material(false)).darker(108));
    Look::paintSurface(p, r, r.height() / 2, c, m_translucent);
}
