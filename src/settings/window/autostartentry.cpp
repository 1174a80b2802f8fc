/*
 * Keeps the program's login item as a desktop entry file in the user's autostart folder. Apart
 * from the program path, the file is the whole state: set() writes or removes it, and isEnabled()
 * reads it anew on each call, so edits made by other tools count. The program path passes through
 * execArgument() into contents(), and from there into the file.
 */
#include "autostartentry.h"

#include <QtGlobal>

#include <buildconfig.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

AutostartEntry::AutostartEntry(QString program)
    : m_program(std::move(program))
{
}

QString AutostartEntry::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
           + QString::fromUtf8(BuildConfig::appId) + QStringLiteral(".desktop");
}

QString AutostartEntry::execArgument(const QString &program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    bool quote = false;
    for (QChar c : program)
        quote = quote || reserved.contains(c);
    QString arg = program;
    // `%` is doubled because Exec reads a single one as the start of a field code.
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // `/opt/a b` becomes `"/opt/a b"`; `/opt/$x` becomes `"/opt/\$x"` here and `"/opt/\\$x"` after
    // the last replacement.
    if (quote) {
        QString escaped;
        for (QChar c : arg) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                escaped += QLatin1Char('\\');
            escaped += c;
        }
        arg = QLatin1Char('"') + escaped + QLatin1Char('"');
    }
    // The desktop-entry string escape comes on top of the Exec quoting.
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return arg;
}

QString AutostartEntry::contents() const
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Tavrin\nComment=Translate selected text with an AI service\n"
                          "Exec=%1\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(m_program));
}

bool AutostartEntry::isEnabled() const
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QByteArray l = line.trimmed();
        // Either line switches an existing entry off; with neither, the file's presence counts as
        // on.
        if (l == "Hidden=true" || l == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

void AutostartEntry::set(bool enabled)
{
    const QString file = path();
    if (!enabled) {
        // Turning off an entry that is already absent is no failure and logs nothing.
        if (QFile::exists(file) && !QFile::remove(file))
            qWarning("%s", qPrintable(QStringLiteral("login item: cannot remove %1").arg(file)));
        return;
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        qWarning("%s", qPrintable(QStringLiteral("login item: cannot create the autostart folder")));
        return;
    }
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed write leaves
    // the previous entry intact.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(contents().toUtf8()) < 0 || !out.commit())
        qWarning("%s", qPrintable(QStringLiteral("login item: cannot write %1").arg(file)));
}
