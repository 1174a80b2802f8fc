#pragma once

#include "testenvironment.h"
#include "core/caretlog.h"
#include "core/settingsstore.h"

#include <QFile>
#include <QStringList>
#include <QTest>

/// Diagnostics switched on in a private profile; notes() gives the notes written since.
class NoteLog final
{
public:
    NoteLog() { QVERIFY(SettingsStore::standard().setBoolean(QStringLiteral("debugCaret"), true)); }

    /// The note part of every line of caret.log (after date, time, offset and application).
    QStringList notes() const
    {
        QStringList result;
        QFile file(CaretLog::logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return result;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines)
            result.append(line.section(QLatin1Char(' '), 4));
        return result;
    }

private:
    TestEnvironment m_env;
    CaretLog::Capture m_capture{CaretLog::Capture::Echo::on};
};
