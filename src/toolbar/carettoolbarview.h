#pragma once

#include <QAbstractButton>
#include <QWidget>

class CaretToolbarModel;
class QVariantAnimation;

/// A button whose press and hover show on the label itself: with `hover`, a capsule
/// behind it (0.08 while the pointer is over it, 0.14 while pressed); without, the label
/// dims to 80 % while pressed.
class PressableButton : public QAbstractButton
{
public:
    PressableButton(bool hover, QWidget *parent);
    bool hovering() const { return m_hovering; }
    /// Opacity of the capsule behind the label now (0 when `hover` is false).
    qreal backgroundOpacity() const;
    /// Opacity of the whole label now.
    qreal labelOpacity() const;

protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void paintBackground(QPainter &painter) const;

private:
    bool m_hover;
    bool m_hovering = false;
    qreal m_hoverLevel = 0;
    QVariantAnimation *m_hoverAnimation;
};

/// The caret toolbar's face: a capsule with the run button and the language button.
class CaretToolbarView final : public QWidget
{
    Q_OBJECT

public:
    explicit CaretToolbarView(CaretToolbarModel *model, QWidget *parent = nullptr);
    CaretToolbarModel *model() const { return m_model; }
    /// Without a compositor the capsule is drawn opaque (the window cuts it to shape).
    void setTranslucent(bool translucent);
    bool isTranslucent() const { return m_translucent; }
    QSize sizeHint() const override;

    QAbstractButton *runButton() const { return m_run; }
    QAbstractButton *languageButton() const { return m_language; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();
    CaretToolbarModel *m_model;
    PressableButton *m_run;
    PressableButton *m_language;
    bool m_translucent = true;
};
