#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QVariant>

#include <memory>

class QSocketNotifier;

namespace platform::x11 {

/**
 * The desktop's XSETTINGS (the settings manager's `_XSETTINGS_SETTINGS` property, which
 * xfsettingsd, gsd-xsettings and KDE's xsettingsd publish), followed live: `changed` after
 * the manager rewrites them or a manager comes or goes. Has its own X connection, read
 * from the main thread's event loop.
 */
class XSettings final : public QObject
{
    Q_OBJECT
public:
    explicit XSettings(QObject *parent = nullptr);
    ~XSettings() override;

    /// Whether a settings manager publishes settings now.
    bool hasManager() const { return m_owner != 0; }
    /// One setting ("Net/ThemeName"): a QString, an int or a QColor; invalid when absent.
    QVariant value(const QByteArray &name) const { return m_values.value(name); }

    /// Reads the property's bytes; an empty map for anything malformed.
    static QHash<QByteArray, QVariant> parse(const QByteArray &data);

Q_SIGNALS:
    void changed();

private:
    void findOwner();
    void readSettings();
    void onReadable();

    struct Connection;
    std::unique_ptr<Connection> m_x;
    QSocketNotifier *m_notifier = nullptr;
    quint32 m_owner = 0;
    QHash<QByteArray, QVariant> m_values;
};

} // namespace platform::x11
