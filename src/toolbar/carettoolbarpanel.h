#pragma once

#include <QRectF>
#include <QWidget>

class CaretToolbarModel;
class CaretToolbarView;

namespace platform {
class Compositing;
class Screens;
} // namespace platform

/**
 * The caret toolbar's window. It never takes the keyboard and never activates this
 * application: the user's application keeps typing focus while the bar is shown and
 * when it is clicked, and a click on a button acts at once.
 */
class CaretToolbarPanel final : public QWidget
{
    Q_OBJECT

public:
    CaretToolbarPanel(CaretToolbarModel *model, platform::Screens &screens, platform::Compositing *compositing = nullptr,
                      QWidget *parent = nullptr);

    CaretToolbarView *view() const { return m_view; }
    /// The size the bar needs for its content now.
    QSize fittingSize() const;
    /// Moves and sizes the window to `frame`, in screen space.
    void setFrame(const QRectF &frame);
    QRectF frame() const;
    /// Shows the bar above other windows without activating anything.
    void orderFront();
    void orderOut();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void updateShape();
    CaretToolbarView *m_view;
    platform::Screens &m_screens;
    platform::Compositing *m_compositing;
};
