#pragma once

#include "platform/panellook.h"

#include <QString>
#include <QStringList>

#include <memory>

class QDBusServiceWatcher;
class QDBusVariant;
class QProcess;
typedef struct _GSettings GSettings;

namespace platform::x11 {

class XSettings;

/// What a desktop says about the look of its panel.
struct PanelHints {
    /// GNOME Shell runs: its top bar is black in every theme.
    bool gnomeShell = false;
    /// xfce4-panel's own dark mode is on.
    bool xfcePanelDark = false;
    /// The GTK theme the settings manager publishes (XSETTINGS "Net/ThemeName").
    QString themeName;
    /// The freedesktop colour scheme: 0 no preference, 1 dark, 2 light.
    int colorScheme = 0;
    friend bool operator==(const PanelHints &, const PanelHints &) = default;
};

using PanelTone = platform::PanelTone;

/// The panel's tone from the hints: GNOME's top bar is dark; Xfce's panel is drawn by
/// the GTK theme (its dark mode, or a theme named dark); elsewhere the colour scheme
/// (Plasma's panel follows it); a named theme otherwise counts as light.
PanelTone panelTone(const PanelHints &hints);
/// The hints as one line for the log.
QString describe(const PanelHints &hints);

/**
 * Follows, live, what the desktop says about its panel's look: the XSETTINGS theme name
 * (xfsettingsd: `xfconf-query -c xsettings -p /Net/ThemeName`), the colour scheme of the
 * Settings portal (only while the portal runs: it is never started from here) or of
 * GNOME's `color-scheme` key, xfce4-panel's dark mode (while xfconfd runs) and whether
 * GNOME Shell is there. Main thread.
 */
class X11PanelLook final : public PanelLook
{
    Q_OBJECT
public:
    explicit X11PanelLook(QObject *parent = nullptr);
    ~X11PanelLook() override;

    PanelHints hints() const { return m_hints; }
    PanelTone tone() const override { return panelTone(m_hints); }
    QString describe() const override { return x11::describe(m_hints); }

private Q_SLOTS:
    void onPortalSettingChanged(const QString &space, const QString &key, const QDBusVariant &value);
    void onXfconfPropertyChanged(const QString &channel, const QString &property, const QDBusVariant &value);
    void onDconfNotify(const QString &prefix, const QStringList &changes, const QString &tag);

private:
    void update();
    void readPortal();
    void readXfconf();
    void readGnomeScheme();
    static void onGSettingsChanged(GSettings *, char *, void *self);

    PanelHints m_hints;
    std::unique_ptr<XSettings> m_xsettings;
    QDBusServiceWatcher *m_services = nullptr;
    GSettings *m_interface = nullptr; ///< only where the gsettings tool is missing
    QString m_gsettingsTool;
    QProcess *m_gnomeRead = nullptr;
    bool m_gnomeReadAgain = false;
    int m_gnomeScheme = 0; ///< as `colorScheme`, from GNOME's key
    int m_portalScheme = -1; ///< -1: the portal has not answered
    bool m_xfceDark = false;
};

} // namespace platform::x11
