#pragma once

#include "accessibility.h"
#include "accessibilityevents.h"
#include "compositing.h"
#include "focuslocator.h"
#include "globaleventmonitor.h"
#include "globalkeys.h"
#include "keyboardlayout.h"
#include "keys.h"
#include "mousedownmonitor.h"
#include "panellook.h"
#include "pasteboard.h"
#include "screengrabber.h"
#include "screens.h"
#include "sessionwatch.h"
#include "windowmanagement.h"
#include "workspace.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

/// Every platform service of one backend. Owned by the process's composition and handed
/// to the subsystems by reference; nothing here is a global. A backend fills every
/// member, with the Null version of what its session lacks (tests may leave members
/// empty); callers ask a service what it can do (`isAvailable`, `hasService`, ...),
/// never which backend this is.
struct Platform {
    Platform() = default;
    Platform(Platform &&) = default;
    Platform &operator=(Platform &&) = default;
    /// Hands the clipboard over first, while every service (and the log's workspace) lives.
    ~Platform();

    QString backendName; ///< for the log and the factory's tests only
    std::unique_ptr<Accessibility> accessibility;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<KeySynthesizer> keys;
    std::unique_ptr<ModifierState> modifiers;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<Screens> screens;
    std::unique_ptr<GlobalKeys> globalKeys;
    std::unique_ptr<KeyboardLayout> keyboardLayout;
    std::unique_ptr<Compositing> compositing;
    std::unique_ptr<WindowManagement> windowManagement;
    std::unique_ptr<MouseDownMonitor> mouseDown;
    std::unique_ptr<GlobalEventMonitor> globalEvents;
    std::unique_ptr<AccessibilityEvents> accessibilityEvents;
    std::unique_ptr<PanelLook> panelLook;
    std::unique_ptr<ScreenGrabber> screenGrabber;
    std::unique_ptr<FocusLocator> focusLocator;
    // Reads the workspace and the accessibility service: declared after them, so it goes first.
    std::unique_ptr<SessionWatch> session;

    /// Fills every empty member with its Null version.
    void fillWithNull();
};

/// A backend the factory can choose. `isAvailable` probes the real session (an X11
/// display, not XWayland); `create` builds the services and may return null on failure.
struct Backend {
    QString name;
    std::function<bool()> isAvailable;
    std::function<std::unique_ptr<Platform>()> create;
};

/// Chooses a backend: the one named by the environment variable TAVRIN_PLATFORM when
/// set ("null" always exists), else the first of `backends` whose probe succeeds, else
/// the Null backend. Never returns null. Call on the main thread after QApplication.
std::unique_ptr<Platform> createPlatform(const QList<Backend> &backends);

/// Services that fail politely: no focused element, no trust, an empty pasteboard that
/// takes nothing, no keys, no frontmost application, no screens, no monitors, no window
/// manager, no layout, nothing said about the panel.
std::unique_ptr<Platform> createNullPlatform();

/// Accessibility without a service: every element answers nothing.
class NullAccessibility final : public Accessibility
{
public:
    ElementRef systemWide() override;
    ElementRef application(qint64 pid) override;
    bool isProcessTrusted() const override { return false; }
    bool requestTrust() override { return false; }
    bool hasService() const override { return false; }
    bool canUseTextMarkers() const override { return false; }
};

/// A pasteboard that is always empty and refuses writes.
class NullPasteboard final : public Pasteboard
{
public:
    bool isAvailable() const override { return false; }
    qint64 changeCount() const override { return 0; }
    int itemCount(QDeadlineTimer) const override { return 0; }
    QStringList itemTypes(int, QDeadlineTimer) const override { return {}; }
    std::optional<QByteArray> itemData(int, const QString &, QDeadlineTimer) const override { return std::nullopt; }
    QStringList types() const override { return {}; }
    std::optional<QByteArray> data(const QString &) const override { return std::nullopt; }
    std::optional<QString> string(const QString &) const override { return std::nullopt; }
    void clearContents() override {}
    bool writeItems(const QList<PasteboardItem> &) override { return false; }
};

/// Keys that go nowhere.
class NullKeySynthesizer final : public KeySynthesizer
{
public:
    bool canPostKeys() const override { return false; }
    void postKey(quint16, Modifiers) override {}
};

/// No modifier state to read.
class NullModifierState final : public ModifierState
{
public:
    bool canReadModifiers() const override { return false; }
    Modifiers currentModifiers() const override { return Modifier::None; }
};

} // namespace platform
