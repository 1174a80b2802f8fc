/*
 * Paints the card's small controls and sizes its text area. Setters and hover events store a value
 * and call update(); the next paintEvent draws from it, with colours taken from the palette at
 * that moment. Button's setters also call updateGeometry(), because its width depends on its
 * content, and its sizeHint() and paintEvent() must add up the same widths. ScrollText leaves the
 * drawing to QTextEdit and works out its own height in fit(), for a width the caller supplies.
 * ShimmerLines is driven by an animation that runs between its show and hide events.
 */
#include "cardwidgets.h"

#include <QAbstractTextDocumentLayout>
#include <QEnterEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVariantAnimation>

#include <cmath>
#include <memory>

namespace CardWidgets {
namespace {

QColor tintColour(const Look::Colours &c, SymbolView::Tint tint)
{
    switch (tint) {
    case SymbolView::Tint::Accent: return c.accent;
    case SymbolView::Tint::Secondary: return c.secondary;
    case SymbolView::Tint::Warning: return c.warning;
    }
    // Reached only by a value outside the three tints; it keeps a return on every path.
    return c.primary;
}

/// The menu button's title starts this far in, so that it lines up close to the title
/// before it while its hover fill still has an edge.
constexpr qreal menuInset = 2;

// Scales the colour's own alpha instead of replacing it: a colour at 0.5 asked for 0.16 comes out
// at 0.08.
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

} // namespace

// --- SymbolView

SymbolView::SymbolView(Look::Symbol symbol, qreal size, Tint tint, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_size(size), m_tint(tint)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The size hint depends on m_size alone, so a new symbol needs a repaint but no new layout.
void SymbolView::setSymbol(Look::Symbol symbol)
{
    m_symbol = symbol;
    update();
}

QSize SymbolView::sizeHint() const
{
    const int s = int(std::ceil(m_size));
    return QSize(s, s);
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPixmap pm = Look::symbol(m_symbol, m_size, tintColour(Look::colours(palette()), m_tint), devicePixelRatioF());
    // The widget is a whole number of units wide, the symbol may not be: at size 12.5 the hint is
    // 13 and the symbol starts 0.25 in.
    p.drawPixmap(QPointF((width() - m_size) / 2, (height() - m_size) / 2), pm);
}

// --- Button

Button::Button(Kind kind, Size size, QWidget *parent) : QAbstractButton(parent), m_kind(kind), m_size(size)
{
    setFocusPolicy(Qt::NoFocus);
    setFont(Look::font(kind == Kind::Prominent ? Look::TextStyle::ControlProminent : Look::TextStyle::Control));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
}

void Button::setSymbol(std::optional<Look::Symbol> symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void Button::setTrailing(const QString &text)
{
    m_trailing = text;
    updateGeometry();
    update();
}

// Hides QWidget::height() inside this class: sizeHint() and paintEvent() both get this nominal
// height, not the widget's actual one. The two agree while the layout honours the fixed size
// policy.
qreal Button::height() const
{
    return m_size == Size::Large ? 30 : 24;
}

// Adds up symbol, title and trailing text with gaps of 6, then padding on both sides. A Large
// button with a symbol, a title 50 wide and a trailing text 10 wide gets 15 + 6 + 50 + 6 + 10 + 26
// = 113 by 30; a Regular one with an icon alone gets 32 by 24.
QSize Button::sizeHint() const
{
    const QFontMetricsF fm(font());
    const qreal pad = m_size == Size::Large ? 13 : 10;
    const qreal symbolSize = m_size == Size::Large ? 15 : 13;
    qreal w = 0;
    if (m_symbol)
        w += symbolSize;
    if (!text().isEmpty())
        w += (m_symbol ? 6 : 0) + fm.horizontalAdvance(text());
    if (!m_trailing.isEmpty())
        w += 6 + fm.horizontalAdvance(m_trailing);
    // An icon alone gets a button a little wider than tall, like a toolbar button.
    if (text().isEmpty() && m_trailing.isEmpty())
        return QSize(int(std::ceil(height() + 8)), int(height()));
    return QSize(int(std::ceil(w + 2 * pad)), int(height()));
}

void Button::enterEvent(QEnterEvent *)
{
    m_hovering = true;
    update();
}

void Button::leaveEvent(QEvent *)
{
    m_hovering = false;
    update();
}

void Button::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look::Colours c = Look::colours(palette());
    if (!isEnabled())
        p.setOpacity(0.45);
    // A pen 1 wide straddles the path, so the half-unit inset keeps the whole border inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = m_size == Size::Large ? 7 : 6;
    QColor fill, textColour;
    if (m_kind == Kind::Prominent) {
        fill = c.accent;
        if (isDown())
            fill = fill.darker(118);
        else if (m_hovering)
            fill = fill.lighter(108);
        textColour = c.onAccent;
        p.setPen(Qt::NoPen);
    } else {
        // Pressed is tested before hovering, since a button held down usually has the pointer over
        // it as well.
        fill = withAlpha(c.primary, isDown() ? 0.16 : m_hovering ? 0.11 : 0.065);
        textColour = c.primary;
        p.setPen(QPen(withAlpha(c.primary, 0.08), 1));
    }
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);

    const QFontMetricsF fm(font());
    const qreal symbolSize = m_size == Size::Large ? 15 : 13;
    // The same sum as in sizeHint(), without the padding. A gap or symbol size changed in one
    // place must change in the other, or the content no longer fits its button.
    qreal contentWidth = 0;
    if (m_symbol)
        contentWidth += symbolSize;
    if (!text().isEmpty())
        contentWidth += (m_symbol ? 6 : 0) + fm.horizontalAdvance(text());
    if (!m_trailing.isEmpty())
        contentWidth += 6 + fm.horizontalAdvance(m_trailing);
    qreal x = (width() - contentWidth) / 2;
    if (m_symbol) {
        p.drawPixmap(QPointF(x, (height() - symbolSize) / 2), Look::symbol(*m_symbol, symbolSize, textColour, devicePixelRatioF()));
        x += symbolSize + 6;
    }
    p.setPen(textColour);
    p.setFont(font());
    // drawText() takes the baseline, not the top of the line: for a height of 24, a line height of
    // 16 and an ascent of 12 it is 4 + 12 = 16.
    const qreal baseline = (height() - fm.height()) / 2 + fm.ascent();
    if (!text().isEmpty()) {
        p.drawText(QPointF(x, baseline), text());
        x += fm.horizontalAdvance(text()) + 6;
    }
    if (!m_trailing.isEmpty()) {
        p.setPen(withAlpha(textColour, 0.7));
        p.drawText(QPointF(x, baseline), m_trailing);
    }
}

// --- CircleButton

CircleButton::CircleButton(Look::Symbol symbol, QWidget *parent) : QAbstractButton(parent), m_symbol(symbol)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(20, 20);
}

void CircleButton::setSymbol(Look::Symbol symbol, bool accent, qreal rotation)
{
    m_symbol = symbol;
    m_accent = accent;
    m_rotation = rotation;
    update();
}

void CircleButton::enterEvent(QEnterEvent *)
{
    m_hovering = true;
    update();
}

void CircleButton::leaveEvent(QEvent *)
{
    m_hovering = false;
    update();
}

void CircleButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const Look::Colours c = Look::colours(palette());
    QColor fill = c.quaternaryFill;
    // The factors strengthen the role's own alpha. setAlphaF() takes values up to 1, so the
    // palette's fill has to stay at or below about 0.45 for the factor 2.2.
    if (isDown())
        fill.setAlphaF(fill.alphaF() * 2.2);
    else if (m_hovering)
        fill.setAlphaF(fill.alphaF() * 1.6);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0, 0, 20, 20));
    const qreal s = 12;
    // With the origin at the disc's centre, the rotation turns the symbol about its own middle.
    // The disc is already drawn and stays put.
    p.translate(10, 10);
    p.rotate(m_rotation);
    p.drawPixmap(QPointF(-s / 2, -s / 2), Look::symbol(m_symbol, s, m_accent ? c.accent : c.secondary, devicePixelRatioF()));
}

// --- MenuButton

MenuButton::MenuButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setFont(Look::font(Look::TextStyle::Headline));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Connected to pressed, not clicked, so the menu opens as the mouse button goes down.
    QObject::connect(this, &QAbstractButton::pressed, this, [this] { popUp(); });
}

QSize MenuButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    // Left inset, title, gap of 4, chevron of 9 and 5 on the right: a title 60 wide gives 80.
    // paintEvent() places the chevron by the same inset and gap.
    return QSize(int(std::ceil(menuInset + fm.horizontalAdvance(text()) + 4 + 9 + 5)), int(std::ceil(std::max<qreal>(fm.height() + 4, 22))));
}

void MenuButton::enterEvent(QEnterEvent *)
{
    m_hovering = true;
    update();
}

void MenuButton::leaveEvent(QEvent *)
{
    m_hovering = false;
    update();
}

void MenuButton::popUp()
{
    if (!m_menu)
        return;
    // popup() returns at once, unlike exec(), so the button is reset below while the menu is still
    // open.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
    // The menu takes the release; the button must not stay down.
    setDown(false);
}

void MenuButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look::Colours c = Look::colours(palette());
    if (isEnabled() && (m_hovering || isDown())) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.quaternaryFill);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor text = isEnabled() ? c.primary : c.secondary;
    const QFontMetricsF fm(font());
    p.setFont(font());
    p.setPen(text);
    p.drawText(QPointF(menuInset, (height() - fm.height()) / 2 + fm.ascent()), this->text());
    const qreal s = 9;
    p.drawPixmap(QPointF(menuInset + fm.horizontalAdvance(this->text()) + 4, (height() - s) / 2 + 1),
                 Look::symbol(Look::Symbol::ChevronDown, s, c.secondary, devicePixelRatioF()));
}

// --- ScrollText

ScrollText::ScrollText(const QString &text, Look::TextStyle style, bool secondary, qreal lineSpacing, qreal maxHeight, QWidget *parent)
    : QTextEdit(parent), m_maxHeight(maxHeight)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFont(Look::font(style));
    // naturalHeight() measures through the document, so the document gets the font too, and a zero
    // margin so that the height is that of the text alone.
    document()->setDefaultFont(Look::font(style));
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // Read once, here: the text colour is stored in this widget's palette, whereas the painted
    // widgets look theirs up at each paint.
    const Look::Colours c = Look::colours(palette());
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, secondary ? c.secondary : c.primary);
    setPalette(pal);
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(128,128,128,0.55); border-radius: 3px; min-height: 24px; margin: 0 1px 0 1px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    setPlainText(text);
    // Must follow setPlainText(): the merge reaches only blocks that already exist. The distance
    // is added between lines; zero leaves the default format.
    if (lineSpacing > 0) {
        QTextCursor cursor(document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
        cursor.mergeBlockFormat(format);
    }
    // Reading starts at the top.
    setTextCursor(QTextCursor(document()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// With "Hel" shown, "Hello" inserts just "lo". A text that doesn't begin with what is shown
// replaces everything. That includes one with a no-break space in the part shown, since
// toPlainText() returns it as a plain space.
void ScrollText::extend(const QString &text)
{
    const QString shown = toPlainText();
    QTextCursor cursor(document());
    if (text.startsWith(shown)) {
        cursor.movePosition(QTextCursor::End);
        // New lines take the format of the block they split, line spacing included.
        cursor.insertText(text.mid(shown.size()));
    } else {
        cursor.select(QTextCursor::Document);
        cursor.insertText(text);
    }
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Lays the live document out at the given width, reads the height and puts the old width back, so
// the call leaves the wrapping as it was. The height is rounded up with 1 to spare: 57.2 becomes
// 59.
qreal ScrollText::naturalHeight(qreal width) const
{
    // The document itself, not a clone: a clone loses the default font and margin.
    QTextDocument *doc = document();
    const qreal previous = doc->textWidth();
    doc->setTextWidth(width);
    const qreal height = std::ceil(doc->documentLayout()->documentSize().height()) + 1;
    doc->setTextWidth(previous);
    return height;
}

void ScrollText::fit(qreal width, std::optional<qreal> cap)
{
    qreal limit = m_maxHeight;
    if (cap)
        limit = std::min(limit, *cap);
    // Measured without room for a scroll bar. If one is needed, the height is the limit anyway, so
    // the tighter wrapping beside it can't change the result.
    const qreal natural = naturalHeight(width);
    // Decided here, not by the scroll area: its own choice changes the width, which
    // reflows the text, which can change the choice again.
    const bool scrolls = natural > limit;
    setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, 0, scrolls ? 6 : 0, 0);
    const qreal h = scrolls ? limit : natural;
    // Never lower than one line of text, even for a cap of zero. With a natural height of 300, a
    // limit of 240 and a cap of 180, the area is 180 high and scrolls.
    setFixedHeight(int(std::max<qreal>(h, QFontMetricsF(font()).height())));
    // Each fit ends at the top, so one made after extend() undoes its scroll to the end.
    verticalScrollBar()->setValue(0);
}

// --- ShimmerLines

ShimmerLines::ShimmerLines(QWidget *parent) : QWidget(parent), m_sweep(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The phase is the highlight's left edge in widths of the widget, and the highlight is half a
    // width wide. At -1.0 it lies wholly to the left and at 1.2 wholly to the right, so the jump
    // back at each loop is not seen.
    m_sweep->setStartValue(-1.0);
    m_sweep->setEndValue(1.2);
    m_sweep->setDuration(1300);
    // -1 loops without end; hideEvent() is what stops the sweep.
    m_sweep->setLoopCount(-1);
    m_sweep->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(m_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_phase = v.toReal();
        update();
    });
}

QSize ShimmerLines::sizeHint() const
{
    // The height, 54, is three bars of 10 with gaps of 8 and 4 above and below, the same steps
    // paintEvent() takes.
    return QSize(428, 4 + 10 + 8 + 10 + 8 + 10 + 4);
}

bool ShimmerLines::isSweeping() const
{
    return m_sweep->state() == QAbstractAnimation::Running;
}

void ShimmerLines::showEvent(QShowEvent *)
{
    // The value left from the last time shown could put the highlight mid-bar in the first paint;
    // -1.0 keeps it out of sight.
    m_phase = -1.0;
    m_sweep->start();
}

void ShimmerLines::hideEvent(QHideEvent *)
{
    m_sweep->stop();
}

void ShimmerLines::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look::Colours c = Look::colours(palette());
    const qreal w = width();
    const qreal fractions[] = {1.0, 0.92, 0.6};
    qreal y = 4;
    for (qreal f : fractions) {
        const QRectF bar(0, y, w * f, 10);
        QPainterPath shape;
        shape.addRoundedRect(bar, 4, 4);
        p.fillPath(shape, c.quaternaryFill);
        // The highlight is laid out over the full width and clipped to the bar.
        const qreal hx = m_phase * w;
        // At a width of 400 and a phase of 0.5 the highlight runs from 200 to 400; the third bar,
        // 240 wide, shows only its first 40.
        QLinearGradient g(hx, 0, hx + w / 2, 0);
        QColor accent = c.accent;
        accent.setAlphaF(0.35);
        // The accent itself at alpha 0, so that only the opacity changes along the gradient, not
        // the hue.
        QColor clear = c.accent;
        clear.setAlphaF(0);
        g.setColorAt(0, clear);
        g.setColorAt(0.5, accent);
        g.setColorAt(1, clear);
        // Without the restore, this bar's clip would still apply when the next bar is filled and
        // hide it.
        p.save();
        p.setClipPath(shape);
        p.fillRect(QRectF(hx, y, w / 2, 10), g);
        p.restore();
        y += 10 + 8;
    }
}

} // namespace CardWidgets
