/*
 * Points the XDG variables and the settings store into a temporary folder and puts the variables
 * back on destruction. Both are process-wide, so only one object should live at a time.
 */
#include "testenvironment.h"

#include "core/settingsstore.h"

#include <QDir>

namespace {
void swapVar(const char *name, const QString &value, QByteArray &old, bool &had)
{
    // Tells an unset variable from an empty one, since qgetenv gives an empty array for both.
    had = qEnvironmentVariableIsSet(name);
    old = qgetenv(name);
    qputenv(name, value.toLocal8Bit());
}
void restoreVar(const char *name, const QByteArray &old, bool had)
{
    if (had)
        qputenv(name, old);
    else
        qunsetenv(name);
}
} // namespace

TestEnvironment::TestEnvironment()
{
    QDir().mkpath(configHome());
    QDir().mkpath(dataHome());
    QDir().mkpath(stateHome());
    swapVar("XDG_CONFIG_HOME", configHome(), m_oldConfig, m_hadConfig);
    swapVar("XDG_DATA_HOME", dataHome(), m_oldData, m_hadData);
    swapVar("XDG_STATE_HOME", stateHome(), m_oldState, m_hadState);
    SettingsStore::setStandardFilePath(settingsFile());
}

TestEnvironment::~TestEnvironment()
{
    // m_dir is a member, so its folder goes after this body, once the variables no longer point
    // there.
    restoreVar("XDG_CONFIG_HOME", m_oldConfig, m_hadConfig);
    restoreVar("XDG_DATA_HOME", m_oldData, m_hadData);
    restoreVar("XDG_STATE_HOME", m_oldState, m_hadState);
    SettingsStore::setStandardFilePath({});
}
