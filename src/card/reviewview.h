#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QMenu;
class QVBoxLayout;
class ReviewModel;
class QVariantAnimation;

namespace CardWidgets {
class CircleButton;
class MenuButton;
class ScrollText;
class SymbolView;
} // namespace CardWidgets
class QLabel;

/**
 * The result card: header, then the loading placeholder, the result with its actions or
 * the error with its buttons, inside a 40-point transparent margin that holds the
 * shadows. Redrawn from the model on every change; changes the model only through the
 * pin toggle, everything else goes through the model's callbacks.
 */
class ReviewView final : public QWidget
{
    Q_OBJECT

public:
    explicit ReviewView(ReviewModel *model, QWidget *parent = nullptr);

    ReviewModel *model() const { return m_model; }

    /// With a compositor the card is translucent with soft shadows; without one it is
    /// opaque and the window masks it to its rounded shape.
    void setTranslucent(bool translucent);
    bool isTranslucent() const { return m_translucent; }

    /// The height the view needs for its content at its fixed width, margins included.
    qreal fittingHeight();
    /// Lets the scroll areas give up height so that the content fits `height`.
    void fitInto(qreal height);
    /// The card without its margin, in this view's coordinates.
    QRectF cardRect() const;
    /// Appear progress: 0 hidden (scaled 0.96, transparent), 1 fully shown.
    qreal appearProgress() const { return m_appear; }
    /// Something on the card moves by itself: the appear animation or the loading
    /// placeholder's sweep.
    bool isAnimating() const;
    /// Ends a running appear animation at its final look (still pictures, tests).
    void finishAnimations();

    /// The default action (Return): copy in read mode, replace in translate mode.
    void runDefaultAction();
    void togglePin();

Q_SIGNALS:
    /// The left button went down on the card: a drag of the window may follow.
    void cardPressed();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildHeader();
    void rebuildBody();
    void updatePin();
    void onShownChanged();
    void setAppear(qreal progress);
    void copyAndClose(const QString &text);
    bool copyShortcutActive() const;
    void fadeIn(QWidget *body);
    QWidget *buildResult();
    QWidget *buildError();

    ReviewModel *m_model;
    bool m_translucent = true;
    qreal m_appear = 0;
    QVariantAnimation *m_appearAnimation;
    QVBoxLayout *m_layout;
    CardWidgets::SymbolView *m_modeIcon;
    QLabel *m_title;
    CardWidgets::MenuButton *m_language;
    QMenu *m_languageMenu;
    CardWidgets::CircleButton *m_pin;
    CardWidgets::CircleButton *m_close;
    QPointer<QWidget> m_body;
    QList<CardWidgets::ScrollText *> m_scrollTexts;
    QPointer<CardWidgets::ScrollText> m_streamText; ///< the answer while it still arrives
    std::optional<QPoint> m_pressAt;    ///< global position of a press on the background
    std::optional<QPoint> m_dragOffset; ///< set while this view moves the window itself
};
