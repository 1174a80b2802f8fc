#pragma once

#include "look/look.h"

#include <QAbstractButton>
#include <QTextEdit>
#include <QWidget>

#include <optional>

class QMenu;
class QVariantAnimation;

namespace CardWidgets {

/// A symbol drawn in one colour role, sized in points.
class SymbolView final : public QWidget
{
public:
    enum class Tint { Accent, Secondary, Warning };
    SymbolView(Look::Symbol symbol, qreal size, Tint tint, QWidget *parent = nullptr);
    void setSymbol(Look::Symbol symbol);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Look::Symbol m_symbol;
    qreal m_size;
    Tint m_tint;
};

/// A push button in the card's style; never takes focus, the card's shortcuts drive it.
class Button final : public QAbstractButton
{
public:
    enum class Kind { Bordered, Prominent };
    enum class Size { Regular, Large };
    Button(Kind kind, Size size, QWidget *parent = nullptr);
    void setSymbol(std::optional<Look::Symbol> symbol);
    /// A dimmer text after the title, such as the return symbol.
    void setTrailing(const QString &text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    qreal height() const;
    Kind m_kind;
    Size m_size;
    std::optional<Look::Symbol> m_symbol;
    QString m_trailing;
    bool m_hovering = false;
};

/// A 20-point round button with a small bold symbol (pin, close).
class CircleButton final : public QAbstractButton
{
public:
    CircleButton(Look::Symbol symbol, QWidget *parent = nullptr);
    void setSymbol(Look::Symbol symbol, bool accent, qreal rotation);
    QSize sizeHint() const override { return QSize(20, 20); }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    Look::Symbol m_symbol;
    bool m_accent = false;
    qreal m_rotation = 0;
    bool m_hovering = false;
};

/// A borderless menu button: its title and a small chevron; opens `menu` below itself.
class MenuButton final : public QAbstractButton
{
public:
    explicit MenuButton(QWidget *parent = nullptr);
    void setMenu(QMenu *menu) { m_menu = menu; }
    QMenu *menu() const { return m_menu; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void popUp();
    QMenu *m_menu = nullptr;
    bool m_hovering = false;
};

/// Selectable read-only text in a scroll area that is as tall as its text, up to a limit.
class ScrollText final : public QTextEdit
{
public:
    ScrollText(const QString &text, Look::TextStyle style, bool secondary, qreal lineSpacing, qreal maxHeight, QWidget *parent = nullptr);
    /// The height of the whole text laid out `width` points wide.
    qreal naturalHeight(qreal width) const;
    /// Sizes the area for `width`: its natural height, at most the limit and `cap`.
    void fit(qreal width, std::optional<qreal> cap = std::nullopt);
    qreal maxHeight() const { return m_maxHeight; }
    /// Shows `text`, which continues the text shown (an answer still arriving): only the
    /// new end is laid out, and the view follows it.
    void extend(const QString &text);

private:
    qreal m_maxHeight;
};

/// The loading placeholder: three bars with a highlight sweeping across every 1.3 s.
class ShimmerLines final : public QWidget
{
public:
    explicit ShimmerLines(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    qreal phase() const { return m_phase; }
    bool isSweeping() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    qreal m_phase = -1.0;
    QVariantAnimation *m_sweep;
};

} // namespace CardWidgets
