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
    /// How the window meets the window manager.
    enum class Placement {
        /// A utility window the window manager keeps above the others and off the taskbar.
        managed,
        /// Past the window manager (override-redirect), for one that would not put it
        /// where it is asked; it then takes the keyboard itself while shown.
        unmanaged,
    };
    explicit ReviewPanel(ReviewModel *model, Placement placement = Placement::managed, QWidget *parent = nullptr);

    ReviewView *view() const { return m_view; }
    Placement placement() const { return m_placement; }
    /// Once shown: an unmanaged window takes the keyboard itself, as no window manager
    /// gives it (its grab holds until it hides).
    void takeKeyboard();
    /// Without a compositor the window is cut to the card's rounded shape.
    void setTranslucent(bool translucent);

Q_SIGNALS:
    /// The window moved or was resized, by this program or by the user dragging it.
    void geometryChanged();

protected:
    void resizeEvent(QResizeEvent *) override;
    void moveEvent(QMoveEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void updateMask();
    ReviewView *m_view;
    Placement m_placement;
};
