#pragma once

#include <QString>

/**
 * Starting at login, as an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<application
 * id>.desktop). The application keeps only the one-time flag "loginItemEnabledOnce";
 * whether it starts at login is the entry itself.
 */
namespace LoginItem {

/// The autostart entry's path.
QString entryPath();
/// Whether the entry is there and not switched off (Hidden=true).
bool isEnabled();
/// Writes (enabled) or removes (disabled) the entry for `executable`; a failure is only
/// logged.
void set(bool enabled, const QString &executable);
/// The entry's contents for `executable`.
QByteArray desktopEntry(const QString &executable);

/// Whether `executable` is an installed copy: in the build's install folder, a system
/// or user bin folder, or under /opt; not one in the build tree or an unpacked download.
bool isInstalledCopy(const QString &executable, const QString &home);
/// Registers an installed copy once, the first time it runs; any other copy is left
/// alone and tries again next time. The user's later choice is never overridden.
void enableOnce(const QString &executable, const QString &home);

} // namespace LoginItem
