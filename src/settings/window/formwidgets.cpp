/*
 * Builds and paints the pieces the settings pages are put together from. A Page scrolls a column
 * of Sections, a Section stacks its rows on a painted Plate, and a Row pairs a label and caption
 * with a content widget. Layouts and parents own everything that is added, so callers create
 * widgets without a parent and keep plain pointers. Colours are worked out from the palette while
 * painting, except in Caption, which writes its colour into its own palette and has to renew it
 * when the palette changes.
 */
#include "formwidgets.h"

#include "look/look.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace Form {
namespace {

// Qt's lightness runs from 0 to 255, so a window of #202020 (32) counts as dark and one of #F0F0F0
// (240) as light.
bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

QColor green(const QPalette &palette) { return isDark(palette) ? QColor(48, 209, 88) : QColor(36, 160, 66); }
QColor red(const QPalette &palette) { return isDark(palette) ? QColor(255, 69, 58) : QColor(215, 40, 32); }
QColor orange(const QPalette &palette) { return isDark(palette) ? QColor(255, 159, 10) : QColor(240, 140, 0); }
QColor secondary(const QPalette &palette) { return Look::colours(palette).secondary; }

Caption::Caption(QWidget *parent)
    : QLabel(parent)
{
    setFont(Look::font(Look::TextStyle::Caption));
    setWordWrap(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    applyColour();
}

void Caption::setColour(const QColor &colour)
{
    m_colour = colour;
    applyColour();
}

void Caption::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // setPalette() in applyColour() sends another PaletteChange to this label before it returns.
    // Without the m_applying test the two would call each other without end.
    if (event->type() == QEvent::PaletteChange && !m_applying)
        applyColour();
}

void Caption::applyColour()
{
    QPalette p = palette();
    // The secondary colour is taken from the parent's palette because this label's own WindowText
    // has been overwritten by earlier calls. Its own palette serves only while it has no parent.
    p.setColor(QPalette::WindowText, m_colour.isValid() ? m_colour : secondary(parentWidget() ? parentWidget()->palette() : p));
    m_applying = true;
    setPalette(p);
    m_applying = false;
}

Switch::Switch(QWidget *parent)
    : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look::Colours c = Look::colours(palette());
    // At the hinted size of 34 by 20 the track is 32 by 16, starting at (1, 2). The knob is then
    // 12 across, and its left edge stands at 3 when off and at 19 when on.
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    QColor off = c.primary;
    off.setAlphaF(c.dark ? 0.28 : 0.2);
    QColor fill = isChecked() ? c.accent : off;
    // Halves whichever fill was chosen, so a disabled switch still shows whether it is on; the off
    // fill on a light palette goes from 0.2 to 0.1.
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(QColor(255, 255, 255));
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (hasFocus()) {
        QColor ring = c.accent;
        ring.setAlphaF(0.5);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), track.height() / 2 + 1, track.height() / 2 + 1);
    }
}

Dot::Dot(qreal diameter, QWidget *parent)
    : QWidget(parent)
{
    // A fraction is rounded up and the circle fills the whole widget, so a diameter of 7.5 is
    // drawn 8 across.
    setFixedSize(int(std::ceil(diameter)), int(std::ceil(diameter)));
    // Clicks on the dot go to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Dot::setColour(const QColor &colour)
{
    m_colour = colour;
    update();
}

void Dot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_colour);
    p.drawEllipse(QRectF(rect()));
}

Spinner::Spinner(QWidget *parent)
    : QWidget(parent)
    , m_turn(new QVariantAnimation(this))
{
    setFixedSize(14, 14);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(900);
    // Loops without end, one turn in 900 ms. showEvent() and hideEvent() start and stop it, so a
    // hidden spinner causes no repaints.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_turn->stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.7);
    p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // drawArc() counts in sixteenths of a degree, counter-clockwise; the minus sign makes the arc
    // turn clockwise. At 90 degrees the start is -1440, and the span of 270 degrees leaves a
    // quarter open.
    const int start = int(-m_turn->currentValue().toDouble() * 16);
    p.drawArc(r, start, 270 * 16);
}

HighlightFrame::HighlightFrame(QWidget *child, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(child);
}

void HighlightFrame::setColour(const QColor &colour)
{
    m_colour = colour;
    update();
}

void HighlightFrame::paintEvent(QPaintEvent *)
{
    // Without a valid colour nothing is drawn, but the layout keeps its 4-point margin, so the
    // child does not move when the frame comes and goes.
    if (!m_colour.isValid())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_colour, 1.5));
    p.setBrush(Qt::NoBrush);
    // The inset is half the pen's width, which keeps the whole 1.5-point line inside the widget
    // instead of cutting off its outer half.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
}

namespace {

/// The rounded plate under a section's rows, with hairlines between them.
class Plate final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Look::Colours c = Look::colours(palette());
        QColor fill = c.dark ? QColor(255, 255, 255, 14) : QColor(0, 0, 0, 9);
        QColor border = c.separator;
        border.setAlphaF(border.alphaF() * 0.7);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.setPen(QPen(c.separator, 1));
        // Children come in the order addRow() gave them to the plate, which is also their order
        // from top to bottom.
        const QList<QWidget *> rows = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        bool first = true;
        for (QWidget *row : rows) {
            // A hidden row gets no line, and the first visible row has none above it even when
            // rows before it are hidden.
            if (!row->isVisibleTo(this))
                continue;
            if (!first) {
                // Half a point up centres the one-point line on a pixel row: for a row whose top
                // is 40 the line lies at 39.5 and fills row 39.
                const qreal y = row->geometry().top() - 0.5;
                p.drawLine(QPointF(12, y), QPointF(width() - 12, y));
            }
            first = false;
        }
    }
};

} // namespace

// Title and footer start hidden and take no space in the layout; whoever sets their text must also
// show them.
Section::Section(QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_plate(new Plate(this))
    , m_rows(new QVBoxLayout(m_plate))
    , m_footer(new Caption(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QFont titleFont = Look::font(Look::TextStyle::Headline);
    m_title->setFont(titleFont);
    m_title->hide();
    m_rows->setContentsMargins(12, 2, 12, 2);
    m_rows->setSpacing(0);
    m_footer->hide();
    layout->addWidget(m_title);
    layout->addWidget(m_plate);
    layout->addWidget(m_footer);
}

void Section::addRow(QWidget *row)
{
    // The plate becomes the row's owner, and the row becomes one of the direct children the plate
    // looks through for its hairlines.
    row->setParent(m_plate);
    m_rows->addWidget(row);
}

Row::Row(QWidget *content, QWidget *parent)
    : Row(content, false, parent)
{
}

Row *Row::stacked(QWidget *content, QWidget *parent)
{
    return new Row(content, true, parent);
}

// Both forms share the label column and differ in the outer layout. `content` may be null, which
// leaves the label alone; otherwise the row becomes its parent.
Row::Row(QWidget *content, bool stacked, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_caption(new Caption(this))
    , m_content(content)
{
    m_label->setFont(Look::font(Look::TextStyle::Body));
    m_label->setWordWrap(true);
    m_caption->hide();
    auto *labels = new QVBoxLayout;
    labels->setContentsMargins(0, 0, 0, 0);
    labels->setSpacing(4);
    labels->addWidget(m_label);
    labels->addWidget(m_caption);
    if (stacked) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 9, 0, 9);
        layout->setSpacing(6);
        layout->addLayout(labels);
        if (content)
            layout->addWidget(content);
    } else {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 9, 0, 9);
        layout->setSpacing(12);
        // The stretch gives the labels all spare width, so long captions wrap there while the
        // content keeps its own width at the right.
        layout->addLayout(labels, 1);
        if (content)
            layout->addWidget(content, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
}

Page::Page(QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so text wraps to the window; there is no sideways
    // scroll bar to reach anything wider.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    m_layout = new QVBoxLayout(body);
    m_layout->setContentsMargins(20, 14, 20, 16);
    m_layout->setSpacing(18);
    QFont titleFont = Look::font(Look::TextStyle::Headline);
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(titleFont);
    m_layout->addWidget(m_title);
    // The body must already have its layout here: QScrollArea does not show a widget whose layout
    // is added after setWidget().
    scroll->setWidget(body);
    outer->addWidget(scroll);
}

Section *Page::addSection()
{
    auto *section = new Section(this);
    m_layout->addWidget(section);
    return section;
}

// Call once, after the last addSection(). The stretch takes the spare height and keeps the
// sections at the top; a section added later would stand below it.
void Page::finish()
{
    m_layout->addStretch(1);
}

} // namespace Form
