#pragma once

#include <QWidget>

class ReviewModel;
class ReviewView;

/**
 * The window of the result card: frameless, above other windows, translucent where a
 * compositor draws it, and able to take the keyboard while it is shown. It always
 * hosts one `ReviewView` filling it.
 */
class ReviewPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit ReviewPanel(ReviewModel *model, QWidget *parent = nullptr);

    ReviewView *view() const { return m_view; }
    /// Without a compositor the window is cut to the card's rounded shape.
    void setTranslucent(bool translucent);

Q_SIGNALS:
    /// The window moved or was resized, by this program or by the user dragging it.
    void geometryChanged();

protected:
    void resizeEvent(QResizeEvent *) override;
    void moveEvent(QMoveEvent *) override;

private:
    void updateMask();
    ReviewView *m_view;
};
