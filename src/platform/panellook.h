#pragma once

#include <QObject>
#include <QString>

namespace platform {

enum class PanelTone { unknown, light, dark };

/**
 * What the desktop says, live, about the look of the panel the tray icon sits in, so the
 * icon can stand out from it. Main thread.
 */
class PanelLook : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Whether this session says anything about its panel at all.
    virtual bool isAvailable() const { return true; }
    /// The panel's tone as last announced; unknown when nothing says.
    virtual PanelTone tone() const = 0;
    /// What the tone was judged from, as one line for the log.
    virtual QString describe() const = 0;

Q_SIGNALS:
    /// What the desktop says changed.
    void changed();
};

/// A session that says nothing about its panel: the icon follows the palette.
class NullPanelLook final : public PanelLook
{
    Q_OBJECT
public:
    using PanelLook::PanelLook;
    bool isAvailable() const override { return false; }
    PanelTone tone() const override { return PanelTone::unknown; }
    QString describe() const override { return QStringLiteral("this session says nothing about its panel"); }
};

} // namespace platform
