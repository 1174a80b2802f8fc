#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

/**
 * One running application per session: it owns the session-bus name of the application
 * id and takes commands there from later launches and from `tavrin app`. Only callers
 * of the same user are served.
 */
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        owner,   ///< this process is the application now
        another, ///< another process has the name
        noBus,   ///< no session bus: nothing to claim, nothing to tell
    };

    /// The commands understood, as bus method names.
    static inline const QString translate = QStringLiteral("Translate");
    static inline const QString screenshot = QStringLiteral("Screenshot");
    static inline const QString settings = QStringLiteral("Settings");
    static inline const QString quit = QStringLiteral("Quit");
    static inline const QString reopen = QStringLiteral("Reopen");

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString serviceName();
    static QString objectPath();

    /// Exports the command object and asks for the name.
    Claim claim();
    /// Gives the name up, so that a new launch can start while this one ends.
    void release();

    /// Sends `command` to the running application, once the bus says that the name's
    /// owner runs as this user; the error text when none runs, another user's process
    /// holds the name, or it did not answer.
    static std::optional<QString> send(const QString &command);

Q_SIGNALS:
    /// A command arrived (one of the names above), on the main thread.
    void commandReceived(const QString &command);

private:
    /// Why the connection `owner` must not be told anything, or nothing when it is this user's.
    static std::optional<QString> foreignOwner(const QDBusConnection &bus, const QString &owner);

    class Object;
    std::unique_ptr<Object> m_object;
    bool m_owner = false;
};
