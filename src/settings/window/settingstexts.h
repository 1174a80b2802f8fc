#pragma once

#include "core/provider.h"

#include <QString>

/// The settings window's texts, each built in the interface language at the time of the
/// call (words only macOS uses come from PlatformTexts).
namespace SettingsTexts {

QString windowTitle();

// Sidebar
QString aiPage();
QString usagePage();
QString shortcutsPage();
QString permissionsPage();
QString generalPage();

// AI service
QString provider();
QString apiAddress();
QString apiKey();
QString apiKeyPlaceholder();
QString noKeyYet();
QString keyLink(Provider provider);
QString model();
QString recommended(const QString &model);
QString modelPlaceholder();
QString chooseModel();
QString aiFooter(Provider provider);
QString checkingKey();
QString keyWorks();
QString keyRejected();
QString invalidAddress();
/// Under the API address: plain http works for a model served on this machine, without a key.
QString localAddressCaption();
/// On the first page: what Tavrin sends on its own.
QString whatIsSent();
QString dailyCount();
QString updateCheck();
/// The one-click offer of a model server found on this machine.
QString useLocalServer(const QString &name, quint16 port);
QString regionUnsupported();
QString httpStatus(int code);
QString keyringUnavailable();
QString keyringRefused();
QString keyringWaiting();

// Usage
QString languages();
QString translateTo();
QString translateToCaption();
QString screenshotTo();
QString showButtons();
QString inTextBoxes();
/// Under the toolbar switches where the session tells of no selection.
QString toolbarUnavailable();
QString toolbarOnlyWherePlaceKnown();
QString clipboardAccess();
QString keySynthesis();
QString inTextBoxesCaption();
QString onPages();
QString onPagesCaption();

// Shortcuts
QString screenshotAction();
QString translateAction();
QString shortcutsFooter();
QString pressKeys();
QString recorderHelp();
QString resetShortcut();
QString usedByOther();
QString takenByOtherApp();
QString unusableKey();
/// The name of a key cap for assistive technology: the action and its shortcut.
QString keyCapName(const QString &action, const QString &shortcut);

// Shortcuts in a Wayland session, where the desktop runs the commands
QString desktopShortcuts();
QString shortcutsByKde();
QString shortcutsByGnome();
/// The name of our entry in GNOME's custom shortcuts.
QString gnomeEntryName(const QString &action);
QString addToGnome();
QString updateInGnome();
QString removeFromGnome();
QString notInGnome();
QString offInGnome();
QString gnomeDiffers();
QString gnomeFailed(const QString &error);
/// `desktop` (sway, Hyprland) and the file its configuration is in.
QString shortcutsByCompositor(const QString &desktop, const QString &file);
QString shortcutsByOtherDesktop();
QString copyLine();
QString lineCopied();

// Permissions
QString accessibility();
QString accessibilityCaption();
QString screenRecording();
QString permissionOn();
QString permissionOff();
QString reopenTavrin();
QString reopenOtherApps();

// General
QString interfaceLanguage();
QString followSystem();
QString chinese();
QString english();
QString version();
QString checkForUpdates();
QString openAtLogin();
QString loginApproval();
QString openLoginItems();
QString automaticUpdates();
QString automaticUpdatesCaption();
QString anonymousStats();
QString anonymousStatsCaption();

} // namespace SettingsTexts
