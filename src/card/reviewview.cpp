/*
 * Draws the result card and turns clicks, keys and drags on it into calls on the model's
 * callbacks. The header widgets are made once and refreshed, while the body is built anew for the
 * model's state: a shimmer, a text with buttons, or an error. Model signals drive both, except
 * that a further piece of a streaming answer only extends the text already there. The window's
 * owner reads fittingHeight(), calls fitInto() if that is too tall, and then sizes the window. The
 * appear animation runs through a graphics effect that is removed once the card is fully shown.
 */
#include "reviewview.h"

#include "cardtexts.h"
#include "cardwidgets.h"
#include "core/settingsstore.h"
#include "look/look.h"
#include "reviewgeometry.h"
#include "reviewmodel.h"

#include <QActionGroup>
#include <QApplication>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

using namespace CardWidgets;

namespace {

constexpr qreal padding = 16;
// Text areas are measured at this width, so it has to agree with the side margins the constructor
// gives the layout.
constexpr qreal contentWidth = ReviewGeometry::cardWidth - 2 * padding;
constexpr qreal originalMaxHeight = 120;
constexpr qreal resultMaxHeight = 360;
constexpr qreal radius = 18;

/// Scale and opacity of the appear animation, anchored at the card's top centre.
class AppearEffect final : public QGraphicsEffect
{
public:
    explicit AppearEffect(QObject *parent) : QGraphicsEffect(parent) {}
    void setProgress(qreal p)
    {
        m_progress = p;
        update();
    }

protected:
    void draw(QPainter *painter) override
    {
        // The spring runs slightly past 1 before it settles. The scale may follow it there, but an
        // opacity may not.
        const qreal opacity = std::clamp(m_progress, 0.0, 1.0);
        // At progress 0 nothing is painted, so a window that is already mapped stays empty until
        // the animation starts.
        if (opacity <= 0)
            return;
        QPoint offset;
        const QPixmap pm = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        const qreal scale = 0.96 + 0.04 * m_progress;
        const QRectF bounds = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates));
        // The widget's bounds include the transparent margin, so the card's top edge lies one
        // margin further down. Scaling about that point keeps the edge still: at progress 0 the
        // scale is 0.96, and a point 100 below the edge is drawn 96 below it.
        const QPointF anchor(bounds.center().x(), bounds.top() + ReviewGeometry::margin);
        painter->save();
        painter->setOpacity(opacity);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Painter transforms apply to the drawing in reverse order: the pixmap is moved so that
        // the anchor is at the origin, scaled there, and moved back.
        painter->translate(anchor);
        painter->scale(scale, scale);
        painter->translate(-anchor);
        painter->drawPixmap(offset, pm);
        painter->restore();
    }

private:
    qreal m_progress = 0;
};

/// A damped spring's step response: response 0.28 s, damping fraction 0.82, over 0.6 s.
qreal springCurve(qreal progress)
{
    // The duration repeats the 600 ms set on the animation, turning progress into seconds; change
    // both together. With these values the curve starts at 0, peaks near 1.011 after about 0.24 s,
    // and ends a tiny fraction short of 1.
    constexpr qreal duration = 0.6, response = 0.28, damping = 0.82;
    const qreal t = progress * duration;
    const qreal omega = 2 * M_PI / response;
    const qreal omegaD = omega * std::sqrt(1 - damping * damping);
    const qreal decay = std::exp(-damping * omega * t);
    return 1 - decay * (std::cos(omegaD * t) + (damping * omega / omegaD) * std::sin(omegaD * t));
}

QLabel *label(const QString &text, Look::TextStyle style, bool secondary, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(Look::font(style));
    if (secondary) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Look::colours(pal).secondary);
        l->setPalette(pal);
    }
    return l;
}

} // namespace

// The model must outlive the view, which keeps the bare pointer and calls through it. Signals are
// connected before the first rebuild, and the last line takes over the model's shown state without
// animating.
ReviewView::ReviewView(ReviewModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_appearAnimation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(int(ReviewGeometry::panelWidth));

    m_layout = new QVBoxLayout(this);
    // The margin is the transparent border around the card, the padding the space inside its edge.
    // Content therefore starts 16 inside the rectangle cardRect() returns.
    const int m = int(ReviewGeometry::margin + padding);
    m_layout->setContentsMargins(m, m, m, m);
    m_layout->setSpacing(12);
    // The layout puts no size limits on this widget. The height is decided outside, from
    // fittingHeight(), and may be less than the content asks for.
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->setContentsMargins(0, 0, 0, 0);
    m_modeIcon = new SymbolView(Look::Symbol::Translate, 16, SymbolView::Tint::Accent, this);
    m_modeIcon->setObjectName(QStringLiteral("modeIcon"));
    m_title = label(QString(), Look::TextStyle::Headline, false, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_language = new MenuButton(this);
    m_language->setObjectName(QStringLiteral("languageMenu"));
    m_languageMenu = new QMenu(this);
    m_languageMenu->setObjectName(QStringLiteral("languageMenuItems"));
    m_language->setMenu(m_languageMenu);
    m_pin = new CircleButton(Look::Symbol::Pin, this);
    m_pin->setObjectName(QStringLiteral("pinButton"));
    m_close = new CircleButton(Look::Symbol::XMark, this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    header->addWidget(m_modeIcon);
    header->addWidget(m_title);
    header->addWidget(m_language);
    header->addStretch(1);
    header->addWidget(m_pin);
    header->addWidget(m_close);
    m_layout->addLayout(header);

    QObject::connect(m_pin, &QAbstractButton::clicked, this, [this] { togglePin(); });
    QObject::connect(m_close, &QAbstractButton::clicked, this, [this] { m_model->onClose(); });

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    QObject::connect(escape, &QShortcut::activated, this, [this] { m_model->onClose(); });
    // Return and the keypad's Enter are different keys to Qt, so each needs a shortcut of its own.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *ret = new QShortcut(QKeySequence(key), this);
        QObject::connect(ret, &QShortcut::activated, this, [this] { runDefaultAction(); });
    }
    auto *copy = new QShortcut(QKeySequence::Copy, this);
    QObject::connect(copy, &QShortcut::activated, this, [this] {
        if (copyShortcutActive())
            copyAndClose(m_model->state().text());
    });

    m_appearAnimation->setStartValue(0.0);
    m_appearAnimation->setEndValue(1.0);
    m_appearAnimation->setDuration(600);
    QEasingCurve spring;
    spring.setCustomType(springCurve);
    m_appearAnimation->setEasingCurve(spring);
    QObject::connect(m_appearAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setAppear(v.toReal()); });
    // The last valueChanged arrives while the animation still counts as running and carries a
    // value just under 1. This call sets exactly 1 after it has stopped, which lets setAppear()
    // drop the effect and rebuildBody() fade later bodies in.
    QObject::connect(m_appearAnimation, &QVariantAnimation::finished, this, [this] { setAppear(1.0); });

    QObject::connect(m_model, &ReviewModel::pinnedChanged, this, [this] { updatePin(); });
    QObject::connect(m_model, &ReviewModel::shownChanged, this, [this] { onShownChanged(); });
    // A streaming answer grows in place: no new body, no fade, for every piece.
    QObject::connect(m_model, &ReviewModel::stateChanged, this, [this] {
        // m_streamText is set only while the current body was built for a streaming answer. The
        // first piece therefore takes the full rebuild below, which also enables the language menu
        // again after loading, and later pieces take this short way.
        if (m_model->state().isStreaming() && m_streamText) {
            m_streamText->extend(m_model->state().text());
            fittingHeight();
            return;
        }
        rebuildHeader();
        rebuildBody();
    });
    // These signals share one signature, so one loop can connect them. Each rebuilds the whole
    // card, so a caller that changes several properties in a row may cause several rebuilds; the
    // last one shows the final values.
    for (auto signal : {&ReviewModel::modeChanged, &ReviewModel::originalChanged,
                        &ReviewModel::canRetryChanged, &ReviewModel::settingsTitleChanged}) {
        QObject::connect(m_model, signal, this, [this] {
            rebuildHeader();
            rebuildBody();
        });
    }
    rebuildHeader();
    rebuildBody();
    setAppear(m_model->shown() ? 1.0 : 0.0);
}

// Painting and the hit test for presses both use this rectangle, so the shadow's margin does not
// count as the card.
QRectF ReviewView::cardRect() const
{
    const qreal m = ReviewGeometry::margin;
    return QRectF(rect()).adjusted(m, m, -m, -m);
}

void ReviewView::setTranslucent(bool translucent)
{
    if (m_translucent == translucent)
        return;
    m_translucent = translucent;
    update();
}

void ReviewView::rebuildHeader()
{
    const RewriteMode &mode = m_model->mode();
    m_modeIcon->setSymbol(mode.isScreenshot() ? Look::Symbol::TextViewfinder : Look::Symbol::Translate);
    m_title->setText(CardTexts::title(mode));
    m_language->setText(CardTexts::languageLabel(mode.language()));
    m_language->updateGeometry();
    // No other language can be picked while a run is loading. The menu opens again as soon as
    // words stream in, and stays open to use for a result or an error.
    m_language->setEnabled(!m_model->state().isLoading());

    m_languageMenu->clear();
    // Clearing the menu deletes its actions but not the group that held them, which is a separate
    // child. Without this line one more group would be left behind at every rebuild.
    qDeleteAll(m_languageMenu->findChildren<QActionGroup *>());
    // Exclusive, so that choosing the current language again leaves its check mark.
    auto *group = new QActionGroup(m_languageMenu);
    for (const TranslateLanguage &language : Languages::all()) {
        QAction *item = m_languageMenu->addAction(CardTexts::languageItem(language));
        group->addAction(item);
        item->setCheckable(true);
        item->setChecked(language == mode.language());
        item->setData(language.code);
        // Queued: the change usually rebuilds this menu, which deletes the item that is
        // still emitting.
        QObject::connect(item, &QAction::triggered, this, [this, language] { m_model->onChangeLanguage(language); }, Qt::QueuedConnection);
    }
    m_close->setToolTip(CardTexts::closeToolTip());
    m_close->setAccessibleName(CardTexts::closeToolTip());
    updatePin();
}

void ReviewView::updatePin()
{
    const bool pinned = m_model->pinned();
    // The controller's staysOpen() asks for read mode and no error as well, so the pin shows only
    // where pinning has an effect.
    m_pin->setVisible(m_model->mode().isRead() && !m_model->state().isError());
    m_pin->setSymbol(pinned ? Look::Symbol::PinFill : Look::Symbol::Pin, pinned, 45);
    m_pin->setToolTip(CardTexts::pinToolTip(pinned));
    m_pin->setAccessibleName(CardTexts::pinToolTip(pinned));
}

void ReviewView::togglePin()
{
    const bool pinned = !m_model->pinned();
    // The model changes first, and its signal redraws the pin. If storing the choice then fails,
    // the pin still holds for this run of the program and only a warning is logged.
    m_model->setPinned(pinned);
    if (!SettingsStore::standard().setBoolean(ReviewModel::pinnedKey(), pinned))
        qWarning("tavrin: the pin choice could not be stored");
}

// Swaps the body for one that fits the model's state. The new body is built while the old one is
// still in the layout, so that it can take over its place; on the first call there is no old one
// and it is simply added.
void ReviewView::rebuildBody()
{
    QWidget *old = m_body;
    // Read before m_streamText is cleared two lines down: the fade decision near the end still
    // needs to know whether the old body was streaming.
    const bool wasStreaming = m_streamText != nullptr;
    // These pointers lead into the old body, which is about to go. buildResult() and buildError()
    // fill the list again.
    m_scrollTexts.clear();
    m_streamText = nullptr;
    const ReviewState &state = m_model->state();
    if (state.isLoading()) {
        auto *shimmer = new ShimmerLines(this);
        shimmer->setObjectName(QStringLiteral("shimmer"));
        shimmer->setAccessibleName(CardTexts::working());
        m_body = shimmer;
    } else if (state.isResult() || state.isStreaming()) {
        m_body = buildResult();
    } else {
        m_body = buildError();
    }
    if (old) {
        // The layout hands back the item that held the old body; it is ours to delete.
        delete m_layout->replaceWidget(old, m_body);
        // Out of the tree now, deleted later: the old body may be inside a click handler.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    } else {
        m_layout->addWidget(m_body);
    }
    // A new child widget starts hidden, and a layout leaves hidden widgets out. Without this call
    // the height worked out at the end of this method would lack the body.
    m_body->show();
    // Streamed words show at once (a fade would hide the first ones and redraw the card
    // every frame), and the finished answer takes their place without fading the same
    // text out and in.
    if (old && isVisible() && m_appear >= 1.0 && !state.isStreaming() && !wasStreaming)
        fadeIn(m_body);
    for (ScrollText *t : std::as_const(m_scrollTexts))
        t->installEventFilter(this);
    fittingHeight();
}

void ReviewView::fadeIn(QWidget *body)
{
    // The new content eases in over the old state's place: 0.18 s, ease-out.
    auto *effect = new QGraphicsOpacityEffect(body);
    // Set before the animation's first tick, so the new body does not flash up at full strength.
    effect->setOpacity(0);
    body->setGraphicsEffect(effect);
    // The animation and the effect both belong to the body. If another state replaces the body
    // halfway through, they are deleted with it and nothing is left to clean up.
    auto *fade = new QVariantAnimation(body);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(180);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QWidget> guard(body);
    QObject::connect(fade, &QVariantAnimation::valueChanged, body, [effect](const QVariant &v) { effect->setOpacity(v.toReal()); });
    QObject::connect(fade, &QVariantAnimation::finished, body, [guard] {
        if (guard)
            guard->setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Builds the body for both a finished and a streaming answer. They differ only in that a streaming
// one is remembered in m_streamText and has its copy and default buttons disabled.
QWidget *ReviewView::buildResult()
{
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("result"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const std::optional<QString> &original = m_model->original();
    const bool read = m_model->mode().isRead();
    if (original) {
        auto *section = new QVBoxLayout;
        section->setSpacing(4);
        QLabel *caption = label(CardTexts::originalCaption(), Look::TextStyle::Caption, true, body);
        caption->setObjectName(QStringLiteral("originalCaption"));
        auto *text = new ScrollText(*original, Look::TextStyle::Callout, true, 0, originalMaxHeight, body);
        text->setObjectName(QStringLiteral("originalText"));
        // The order in this list matters: the original goes in before the result, and fitInto()
        // shortens from the end.
        m_scrollTexts.append(text);
        auto *divider = new QWidget(body);
        divider->setFixedHeight(1);
        divider->setObjectName(QStringLiteral("divider"));
        divider->setAutoFillBackground(true);
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window, Look::colours(pal).separator);
        divider->setPalette(pal);
        section->addWidget(caption);
        section->addWidget(text);
        section->addSpacing(4);
        section->addWidget(divider);
        column->addLayout(section);
    }
    const QString resultText = m_model->state().text();
    auto *result = new ScrollText(resultText, Look::TextStyle::Body, false, 2, resultMaxHeight, body);
    result->setObjectName(QStringLiteral("resultText"));
    m_scrollTexts.append(result);
    column->addWidget(result);
    // Until the answer is complete it is shown, not yet offered for use.
    const bool complete = !m_model->state().isStreaming();
    if (!complete)
        m_streamText = result;

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    if (read) {
        if (original) {
            auto *copyOriginal = new Button(Button::Kind::Bordered, Button::Size::Large, body);
            copyOriginal->setObjectName(QStringLiteral("copyOriginalButton"));
            copyOriginal->setText(CardTexts::copyOriginal());
            copyOriginal->setSymbol(Look::Symbol::TextQuote);
            // The handler keeps its own copy of the text, so a click does not depend on what the
            // model holds by then.
            const QString text = *original;
            QObject::connect(copyOriginal, &QAbstractButton::clicked, this, [this, text] { copyAndClose(text); });
            row->addWidget(copyOriginal);
        }
    } else {
        auto *copy = new Button(Button::Kind::Bordered, Button::Size::Large, body);
        copy->setObjectName(QStringLiteral("copyButton"));
        copy->setSymbol(Look::Symbol::DocOnDoc);
        copy->setToolTip(CardTexts::copyResultToolTip());
        copy->setAccessibleName(CardTexts::copyResultToolTip());
        // The text is read from the model at the moment of the click, not when the button is
        // built.
        QObject::connect(copy, &QAbstractButton::clicked, this, [this] { copyAndClose(m_model->state().text()); });
        copy->setEnabled(complete);
        row->addWidget(copy);
    }
    auto *retry = new Button(Button::Kind::Bordered, Button::Size::Large, body);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setSymbol(Look::Symbol::ArrowClockwise);
    retry->setToolTip(CardTexts::regenerate());
    retry->setAccessibleName(CardTexts::regenerate());
    // Unlike the buttons that use the answer, this one stays enabled while words stream in, so a
    // run can be started over before it ends.
    QObject::connect(retry, &QAbstractButton::clicked, this, [this] { m_model->onRetry(); });
    row->addWidget(retry);
    row->addStretch(1);
    auto *primary = new Button(Button::Kind::Prominent, Button::Size::Large, body);
    primary->setObjectName(QStringLiteral("defaultButton"));
    primary->setText(read ? CardTexts::copyTranslation() : CardTexts::replace());
    primary->setTrailing(CardTexts::returnSymbol());
    QObject::connect(primary, &QAbstractButton::clicked, this, [this] { runDefaultAction(); });
    primary->setEnabled(complete);
    row->addWidget(primary);
    column->addLayout(row);
    return body;
}

QWidget *ReviewView::buildError()
{
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("error"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // What an answer cut short had shown stays readable above the message.
    if (!m_model->state().partial().isEmpty()) {
        auto *partial = new ScrollText(m_model->state().partial(), Look::TextStyle::Body, false, 2, resultMaxHeight, body);
        partial->setObjectName(QStringLiteral("partialText"));
        // Listed like the result's text, so a long partial answer can be shortened by fitInto().
        // It does not become m_streamText, as nothing will extend it.
        m_scrollTexts.append(partial);
        column->addWidget(partial);
    }

    auto *messageRow = new QHBoxLayout;
    messageRow->setSpacing(8);
    QLabel *message = label(m_model->state().text(), Look::TextStyle::Body, true, body);
    message->setObjectName(QStringLiteral("errorMessage"));
    // A wrapped label's height depends on its width, which is why fittingHeight() asks the layout
    // for a height at the panel's width.
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *icon = new SymbolView(Look::Symbol::ExclamationTriangleFill, 15, SymbolView::Tint::Warning, body);
    icon->setObjectName(QStringLiteral("errorIcon"));
    // Centre the icon on the first line of the message.
    const qreal lineHeight = QFontMetricsF(message->font()).height();
    auto *iconColumn = new QVBoxLayout;
    // The icon is 15 high. With a line height of 21 it moves down by (21 - 15) / 2 = 3; with a
    // line lower than the icon the difference is negative and the offset stays 0.
    iconColumn->setContentsMargins(0, int(std::max<qreal>(0, std::round((lineHeight - 15) / 2))), 0, 0);
    iconColumn->addWidget(icon);
    iconColumn->addStretch(1);
    messageRow->addLayout(iconColumn);
    messageRow->addWidget(message, 1);
    column->addLayout(messageRow);

    const bool retry = m_model->canRetry(), settings = m_model->state().offerSettings();
    const bool copy = m_model->state().offerCopy();
    // The row is added only if it has a button, since an empty one would still take up the
    // column's spacing.
    if (retry || settings || copy) {
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch(1);
        if (copy) {
            auto *copyButton = new Button(Button::Kind::Prominent, Button::Size::Regular, body);
            copyButton->setObjectName(QStringLiteral("copyButton"));
            copyButton->setText(CardTexts::copyTranslation());
            copyButton->setSymbol(Look::Symbol::DocOnDoc);
            const QString text = m_model->state().partial();
            QObject::connect(copyButton, &QAbstractButton::clicked, this, [this, text] { copyAndClose(text); });
            buttons->addWidget(copyButton);
        }
        if (retry) {
            auto *tryAgain = new Button(Button::Kind::Bordered, Button::Size::Regular, body);
            tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
            tryAgain->setText(CardTexts::tryAgain());
            tryAgain->setSymbol(Look::Symbol::ArrowClockwise);
            QObject::connect(tryAgain, &QAbstractButton::clicked, this, [this] { m_model->onRetry(); });
            buttons->addWidget(tryAgain);
        }
        if (settings) {
            auto *open = new Button(Button::Kind::Prominent, Button::Size::Regular, body);
            open->setObjectName(QStringLiteral("settingsButton"));
            open->setText(m_model->settingsTitle());
            QObject::connect(open, &QAbstractButton::clicked, this, [this] { m_model->onOpenSettings(); });
            buttons->addWidget(open);
        }
        column->addLayout(buttons);
    }
    return body;
}

// Not a plain query: it sets each text area back to the height it wants, which undoes an earlier
// fitInto(). Call fitInto() again afterwards if the window is limited in height.
qreal ReviewView::fittingHeight()
{
    for (ScrollText *t : std::as_const(m_scrollTexts))
        t->fit(contentWidth);
    // The body's own layout goes first, so that the outer layout measures the new text heights and
    // not the old ones.
    if (m_body && m_body->layout())
        m_body->layout()->activate();
    m_layout->invalidate();
    m_layout->activate();
    const int width = int(ReviewGeometry::panelWidth);
    return m_layout->hasHeightForWidth() ? m_layout->totalHeightForWidth(width) : m_layout->totalSizeHint().height();
}

void ReviewView::fitInto(qreal height)
{
    qreal excess = fittingHeight() - height;
    if (excess <= 0)
        return;
    // The translation gives up height first, then the original; each keeps a few lines.
    for (int i = int(m_scrollTexts.size()) - 1; i >= 0 && excess > 0; --i) {
        ScrollText *t = m_scrollTexts.at(i);
        const qreal current = t->height();
        // Three lines are kept, or the current height if that is less. Take a line spacing of 20
        // and an excess of 100: a text 360 high has a floor of 60, gives the whole 100 and becomes
        // 260, while one 50 high gives nothing and the loop goes on to the next. If all texts
        // reach their floor, the content stays taller than asked.
        const qreal floor = std::min(current, QFontMetricsF(t->font()).lineSpacing() * 3);
        const qreal give = std::min(excess, current - floor);
        if (give > 0) {
            t->fit(contentWidth, current - give);
            excess -= give;
        }
    }
    if (m_body && m_body->layout())
        m_body->layout()->activate();
    m_layout->invalidate();
    m_layout->activate();
}

bool ReviewView::copyShortcutActive() const
{
    return m_model->mode().isTranslate() && m_model->state().isResult();
}

void ReviewView::runDefaultAction()
{
    const ReviewState &state = m_model->state();
    // Return can arrive in any state, also while the default button is disabled. This check makes
    // it do nothing until the answer is complete.
    if (!state.isResult())
        return;
    if (m_model->mode().isRead())
        copyAndClose(state.text());
    else
        m_model->onReplace(state.text());
}

void ReviewView::copyAndClose(const QString &text)
{
    m_model->onCopy(text);
    m_model->onClose();
}

bool ReviewView::eventFilter(QObject *watched, QEvent *event)
{
    // The text areas would copy their own selection; in translate mode Ctrl+C copies
    // the whole result, as the copy button does.
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) && copyShortcutActive()) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy)) {
            // Accepting the override tells Qt to deliver the keys as an ordinary press instead of
            // firing the shortcut. The copy is made on that press alone, so it happens once, and
            // returning true keeps the text area from handling it too.
            event->accept();
            if (event->type() == QEvent::KeyPress)
                copyAndClose(m_model->state().text());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReviewView::onShownChanged()
{
    if (m_model->shown()) {
        // Stopping first makes a card that is shown again halfway through start over from 0.
        m_appearAnimation->stop();
        m_appearAnimation->start();
    } else {
        m_appearAnimation->stop();
        // Hiding is immediate here. The visible fade-out is the controller's, done with the
        // window's opacity.
        setAppear(0.0);
    }
}

// The controller holds streamed words back for the next frame while this is true. It covers the
// appear animation and the shimmer's sweep, but not the fade of a new body.
bool ReviewView::isAnimating() const
{
    if (m_appearAnimation->state() == QAbstractAnimation::Running)
        return true;
    const auto *shimmer = dynamic_cast<const ShimmerLines *>(m_body.data());
    return shimmer && shimmer->isSweeping();
}

void ReviewView::finishAnimations()
{
    m_appearAnimation->stop();
    // An animation stopped before its end does not emit finished, so the final look has to be set
    // here.
    setAppear(m_model->shown() ? 1.0 : 0.0);
}

void ReviewView::setAppear(qreal progress)
{
    m_appear = progress;
    // Being at 1 is not enough: the spring passes 1 on its way, and dropping the effect then would
    // only make the next tick create it again.
    if (progress >= 1.0 && m_appearAnimation->state() != QAbstractAnimation::Running) {
        // Once shown, the card draws directly: no effect between it and its text.
        if (graphicsEffect())
            setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = dynamic_cast<AppearEffect *>(graphicsEffect());
    if (!effect) {
        effect = new AppearEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setProgress(progress);
}

void ReviewView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look::Colours c = Look::colours(palette());
    const QRectF card = cardRect();
    // Two shadows are laid over each other, a tight faint one and a wide one shifted 6 down. Each
    // image reaches past the card by its pad on every side, hence the shift to the upper left.
    // Without a compositor they are left out.
    if (m_translucent) {
        const qreal dpr = devicePixelRatioF();
        struct Shadow {
            qreal opacity, blur, dy;
        };
        for (const Shadow &s : {Shadow{0.08, 1, 0.5}, Shadow{0.12, 12, 6}}) {
            const qreal pad = Look::shadowPad(s.blur);
            p.setOpacity(s.opacity);
            p.drawImage(QPointF(card.x() - pad, card.y() - pad + s.dy), Look::shadow(card.size(), radius, s.blur, dpr));
        }
        // The shadows' low opacity would otherwise carry over to the card's surface.
        p.setOpacity(1);
    }
    if (!m_translucent) {
        // The window's shape mask is aliased: every pixel inside it must be drawn, or it
        // shows black on a screen without a compositor.
        Look::fillShape(p, card, radius, QColor(c.material(false)).darker(108));
    }
    Look::paintSurface(p, card, radius, c, m_translucent);
}

void ReviewView::keyPressEvent(QKeyEvent *event)
{
    // Qt's shortcuts only fire in the active window. An unmanaged card gets its keys
    // through a keyboard grab without being the active window (wlroots' X window
    // manager gives it no focus): its keys arrive here and do the same.
    if (event->matches(QKeySequence::Copy)) {
        if (copyShortcutActive())
            copyAndClose(m_model->state().text());
        // Accepted even when there is nothing to copy, so the key combination goes no further than
        // the card.
        event->accept();
        return;
    }
    // The keypad's Enter carries the keypad modifier, so that one is let through. Combinations
    // such as Ctrl+Return go to the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();
            m_model->onClose();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            runDefaultAction();
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

void ReviewView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !cardRect().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_pressAt = event->globalPosition().toPoint();
    m_dragOffset.reset();
    // The controller treats later moves of the window as the user's own from this signal on, and
    // stops putting the card back in its place. It has to come before any move of a drag.
    Q_EMIT cardPressed();
}

void ReviewView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragOffset) {
        window()->move(event->globalPosition().toPoint() - *m_dragOffset);
        return;
    }
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
        return;
    if ((event->globalPosition().toPoint() - *m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Only once the pointer moves with the button held: asked on the press itself, a
    // window manager would keep moving the window after a plain click's release.
    const QPoint pressAt = *m_pressAt;
    // Cleared before the window manager is asked, so it is asked once for each press.
    m_pressAt.reset();
    QWindow *window = this->window()->windowHandle();
    // If the window manager takes over the move, no offset is set and the moves that follow are
    // ignored here. Otherwise the window is moved by hand below.
    if (window && window->startSystemMove())
        return;
    // Measured from where the press was, so the distance covered before the drag began is not
    // lost. With a press at (500, 300) and the window at (400, 200) the offset is (100, 100), and
    // a pointer at (512, 300) puts the window at (412, 200).
    m_dragOffset = pressAt - this->window()->pos();
    this->window()->move(event->globalPosition().toPoint() - *m_dragOffset);
}

void ReviewView::mouseReleaseEvent(QMouseEvent *)
{
    m_pressAt.reset();
    m_dragOffset.reset();
}
