#pragma once

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QWidget>

class QVBoxLayout;
class QScrollArea;
class QVariantAnimation;

/// The pieces of the settings window's grouped forms.
namespace Form {

/// Status colours, a little lighter on a dark palette.
QColor green(const QPalette &palette);
QColor red(const QPalette &palette);
QColor orange(const QPalette &palette);
QColor secondary(const QPalette &palette);

/// A caption: caption font, secondary colour (or a colour of its own), wrapped.
class Caption final : public QLabel
{
    Q_OBJECT
public:
    explicit Caption(QWidget *parent = nullptr);
    /// An invalid colour returns to the secondary colour.
    void setColour(const QColor &colour);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColour();
    QColor m_colour;
    bool m_applying = false;
};

/// An on/off switch: a check box drawn as a sliding pill.
class Switch final : public QCheckBox
{
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {34, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

/// A filled circle.
class Dot final : public QWidget
{
    Q_OBJECT
public:
    Dot(qreal diameter, QWidget *parent = nullptr);
    void setColour(const QColor &colour);
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
};

/// A small turning progress indicator.
class Spinner final : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *m_turn;
};

/// A frame drawn 4 points around its one child: radius 6, a 1.5-point line inside, in a
/// colour or none.
class HighlightFrame final : public QWidget
{
    Q_OBJECT
public:
    explicit HighlightFrame(QWidget *child, QWidget *parent = nullptr);
    void setColour(const QColor &colour);
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
};

/// One group of rows on a rounded plate, with an optional title above and caption below.
class Section final : public QWidget
{
    Q_OBJECT
public:
    explicit Section(QWidget *parent = nullptr);
    QLabel *title() const { return m_title; }
    Caption *footer() const { return m_footer; }
    void addRow(QWidget *row);

private:
    QLabel *m_title;
    QWidget *m_plate;
    QVBoxLayout *m_rows;
    Caption *m_footer;
};

/// A row: a label (title, and a caption 4 points below it) on the left, content on the right.
class Row final : public QWidget
{
    Q_OBJECT
public:
    explicit Row(QWidget *content, QWidget *parent = nullptr);
    /// A row whose content stands under its label, full width.
    static Row *stacked(QWidget *content, QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }
    Caption *caption() const { return m_caption; }
    QWidget *content() const { return m_content; }

private:
    Row(QWidget *content, bool stacked, QWidget *parent);
    QLabel *m_label;
    Caption *m_caption;
    QWidget *m_content;
};

/// A page: a title and its sections, scrolling when taller than the window.
class Page : public QWidget
{
    Q_OBJECT
public:
    explicit Page(QWidget *parent = nullptr);
    QLabel *pageTitle() const { return m_title; }
    Section *addSection();
    /// Room after the last section.
    void finish();

private:
    QLabel *m_title;
    QVBoxLayout *m_layout;
};

} // namespace Form
