/*
 * Drives one runner process over its pipes. Commands go to its standard input as lines, and each
 * line on its standard output is parsed and appended to one growing list. The waits and lookups
 * search that list, so an event that arrived before the wait still counts. The list grows only
 * while the test thread processes events or waits on the process.
 */
#pragma once

// tavrin-runner driven from a desktop suite: commands in, one JSON event per line out.

#include "desktoptools.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

/// tavrin-runner: commands in, events out.
class Runner
{
public:
    ~Runner()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(3000))
                DesktopTools::stop(m_process);
        }
    }

    bool start(const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // Connected before start(), so the first "ready" line cannot be missed. One signal may
        // carry several lines, hence the loop; half a line stays buffered until its end arrives.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_events.append(QJsonDocument::fromJson(m_process.readLine()).object());
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_stderr += m_process.readAllStandardError(); });
        m_process.start(QStringLiteral(TAVRIN_RUNNER), {});
        return m_process.waitForStarted(5000) && waitFor([](const QJsonObject &e) { return e.value("event") == "ready"; });
    }

    void send(const QByteArray &line) { m_process.write(line + '\n'); }

    /// Waits for an event (seen since the last clear()) that satisfies `match`.
    bool waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return std::any_of(m_events.cbegin(), m_events.cend(), match); }, timeoutMs);
    }
    QList<QJsonObject> events() const { return m_events; }
    QJsonObject lastCard() const
    {
        // Searched from the end, because a run reports several cards and the newest one holds the
        // current state.
        for (auto it = m_events.crbegin(); it != m_events.crend(); ++it) {
            if (it->value("event") == "card")
                return *it;
        }
        return {};
    }
    bool waitForCard(const QString &kind, int timeoutMs = 20000)
    {
        // An earlier visible card of this kind also satisfies the wait.
        return waitFor([&](const QJsonObject &e) { return e.value("event") == "card" && e.value("kind") == kind && e.value("visible").toBool(); },
                       timeoutMs);
    }
    QString dump() const
    {
        QStringList lines;
        for (const auto &e : m_events)
            lines << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
        return lines.join('\n') + QStringLiteral("\nstderr: ") + QString::fromUtf8(m_stderr.right(3000));
    }

private:
    QProcess m_process;
    QList<QJsonObject> m_events;
    QByteArray m_stderr;
};

} // namespace
