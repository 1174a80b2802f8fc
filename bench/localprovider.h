#pragma once

// The provider a bench translates with, set up as a user would: a local service, its
// address in the settings, its key in the session's keyring through `tavrin key set`.
// The bench defines TAVRIN_BINARY.

#include "core/settingsstore.h"
#include "fakeaiserver.h"
#include "processrun.h"
#include "settings/preferences.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>

/// Starts `server` answering `answer` and an unlocked keyring in `keyring`, points the
/// settings at the server and stores the key; false when the server cannot listen.
inline bool useLocalProvider(FakeAIServer &server, QProcess &keyring, const QString &answer)
{
    server.setDefaultReply(FakeAIServer::chatAnswer(answer));
    if (!server.listen())
        return false;
    keyring.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
    keyring.waitForStarted(10000);
    keyring.write("bench-password");
    keyring.closeWriteChannel();
    (void)QTest::qWaitFor([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); }, 20000);
    SettingsStore &store = SettingsStore::standard();
    (void)store.setString(Preferences::Keys::provider, QStringLiteral("openai"));
    (void)store.setString(Preferences::Keys::openAIBaseURL, server.baseUrl().toString());
    (void)store.setString(Preferences::Keys::openAIModel, QStringLiteral("bench-model"));
    runProgram(QStringLiteral(TAVRIN_BINARY), {QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("openai")},
               QProcessEnvironment::systemEnvironment(), "sk-bench");
    return true;
}
