#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

/// What the progress window shows: a title and a fraction from 0 to 1, absent while the
/// work cannot be measured (installing).
class UpdateProgress final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
public:
    using QObject::QObject;

    QString title() const { return m_title; }
    std::optional<double> fraction() const { return m_fraction; }
    void setTitle(const QString &title);
    void setFraction(std::optional<double> fraction);

Q_SIGNALS:
    void changed();

private:
    QString m_title;
    std::optional<double> m_fraction = 0.0;
};

/// The window of an update in progress: bold title, progress bar, Cancel. It has no
/// close button; Cancel is the only way out, and only while the download runs.
class UpdateProgressView final : public QWidget
{
    Q_OBJECT
public:
    UpdateProgressView(UpdateProgress *model, std::function<void()> cancel, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QProgressBar *bar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void redraw();

    UpdateProgress *m_model;
    QLabel *m_title;
    QProgressBar *m_bar;
    QPushButton *m_cancel;
};
