#pragma once

#include <QString>
#include <QTemporaryDir>

/// A private profile for one test: temporary XDG folders (config, data, state), the
/// standard settings store pointed into it. Restores the previous environment on
/// destruction.
class TestEnvironment final
{
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    QString root() const { return m_dir.path(); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
    QString stateHome() const { return m_dir.path() + QStringLiteral("/state"); }
    QString settingsFile() const { return configHome() + QStringLiteral("/tavrin/settings.json"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfig, m_oldData, m_oldState;
    bool m_hadConfig, m_hadData, m_hadState;
};
