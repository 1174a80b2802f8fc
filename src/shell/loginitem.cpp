/*
 * Keeps the autostart desktop entry on disk, and that file is itself the state: enabling writes
 * it, disabling deletes it, and the query reads it back. The first-run path checks a one-time
 * preference, then where the executable really lives, and only then sets the preference and writes
 * the entry. File failures end in the log and do not reach the caller.
 */
#include "loginitem.h"

#include "core/settingsstore.h"
#include "settings/preferences.h"
#include "core/caretlog.h"

#include <buildconfig.h>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace LoginItem {

namespace {

// The Exec key's quoting: the whole path in double quotes, with ", `, $ and \ escaped,
// then % doubled so that no field code is read into it.
QString execQuoted(const QString &path)
{
    // For /opt/a$b the text becomes /opt/a\$b, then gains its double quotes, and the second escape
    // makes it "/opt/a\\$b". Doubling the backslashes before the first pass would leave the ones
    // it adds single.
    QString quoted;
    for (QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    // The desktop entry string escape applies on top of the Exec quoting.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return quoted;
}

bool isUnder(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString f = QDir::cleanPath(folder);
    // The added slash keeps /optical from counting as under /opt. The folder itself does not count
    // either.
    return path.startsWith(f == u'/' ? f : f + u'/');
}

} // namespace

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + QLatin1String(BuildConfig::appId) + QStringLiteral(".desktop");
}

bool isEnabled()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed() == "Hidden=true")
            return false;
    }
    return true;
}

QByteArray desktopEntry(const QString &executable)
{
    // Both values go in through one arg() call, so a %2 inside the path is not taken for the
    // icon's placeholder.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Tavrin\n"
                                  "Comment=Translate selected text with an AI service\n"
                                  "Exec=%1\n"
                                  "Icon=%2\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(execQuoted(executable), QLatin1String(BuildConfig::appId));
    return text.toUtf8();
}

void set(bool enabled, const QString &executable)
{
    const QString path = entryPath();
    QString error;
    if (enabled) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QSaveFile replaces the entry only on commit, so a failed write leaves the previous one
        // in place.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(desktopEntry(executable)) < 0 || !file.commit())
            error = file.errorString();
    } else {
        QFile file(path);
        // An entry already gone is no failure, so disabling twice logs nothing.
        if (file.exists() && !file.remove())
            error = file.errorString();
    }
    if (!error.isEmpty())
        CaretLog::note(QStringLiteral("login item %1 failed: %2").arg(enabled ? QStringLiteral("register") : QStringLiteral("unregister"), error));
}

bool isInstalledCopy(const QString &executable, const QString &home)
{
    const QFileInfo info(executable);
    // Links are resolved, so a link in /usr/bin into the build tree is judged by its target. The
    // canonical path is empty for a file that does not exist, hence the fallback.
    const QString path = info.canonicalFilePath().isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : info.canonicalFilePath();
    if (isUnder(path, QLatin1String(BuildConfig::buildDir)))
        return false;
    const QString dir = QFileInfo(path).path();
    // These folders must be the file's direct parent, while /opt counts at any depth.
    const QStringList binDirs = {QDir::cleanPath(QLatin1String(BuildConfig::installBinDir)), QStringLiteral("/usr/bin"),
                                 QStringLiteral("/usr/local/bin"), QDir::cleanPath(home + QStringLiteral("/.local/bin"))};
    return binDirs.contains(dir) || isUnder(path, QStringLiteral("/opt"));
}

void enableOnce(const QString &executable, const QString &home)
{
    if (Preferences::loginItemEnabledOnce())
        return;
    if (!isInstalledCopy(executable, home))
        return;
    // The flag goes first: a registration that fails is not tried again.
    SettingsStore::standard().setBoolean(Preferences::Keys::loginItemEnabledOnce, true);
    set(true, executable);
}

} // namespace LoginItem
