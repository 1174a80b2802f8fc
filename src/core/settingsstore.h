#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

/// One typed value of the settings store.
struct SettingValue {
    enum class Type { String, Bool, Integer, Date, Data };

    Type type = Type::String;
    QVariant value; ///< QString, bool, qint64, QDateTime (UTC) or QByteArray, matching `type`

    static SettingValue string(const QString &v) { return {Type::String, v}; }
    static SettingValue boolean(bool v) { return {Type::Bool, v}; }
    static SettingValue integer(qint64 v) { return {Type::Integer, v}; }
    static SettingValue date(const QDateTime &v) { return {Type::Date, v.toUTC()}; }
    static SettingValue data(const QByteArray &v) { return {Type::Data, v}; }

    static QString typeName(Type type);
    friend bool operator==(const SettingValue &a, const SettingValue &b)
    {
        return a.type == b.type && a.value == b.value;
    }
};

/**
 * The per-user settings file: a flat map of keys to typed values.
 *
 * Every read sees the file as it is now (another process may have written it), but
 * an unchanged file is not parsed again. Writes lock the folder, re-read the file,
 * change one key and replace the file atomically, so concurrent writers in several
 * processes lose nothing. A file that cannot be parsed is moved aside, never
 * overwritten, and reads as empty; so is one that is not a regular file or is larger
 * than kFileByteLimit, which is never read past that bound. Entries this version does
 * not understand are kept as they are on every write. Safe to use from any thread.
 */
class SettingsStore final
{
public:
    explicit SettingsStore(QString filePath);
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    /// The store of the application: `$XDG_CONFIG_HOME/tavrin/settings.json`.
    static SettingsStore &standard();
    /// Points the standard store at another file (tests, a temporary profile).
    static void setStandardFilePath(const QString &filePath);
    static QString defaultFilePath();

    QString filePath() const;

    /// A settings file larger than this is damaged (a link to a device, a runaway
    /// writer); writes that would make it larger are refused.
    static constexpr qint64 kFileByteLimit = qint64(1) << 20;

    std::optional<SettingValue> value(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<QDateTime> date(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;

    /// Returns false when the file could not be written; the previous file is then intact.
    [[nodiscard]] bool setValue(const QString &key, const SettingValue &value);
    bool setString(const QString &key, const QString &v) { return setValue(key, SettingValue::string(v)); }
    bool setBoolean(const QString &key, bool v) { return setValue(key, SettingValue::boolean(v)); }
    bool setInteger(const QString &key, qint64 v) { return setValue(key, SettingValue::integer(v)); }
    bool setDate(const QString &key, const QDateTime &v) { return setValue(key, SettingValue::date(v)); }
    bool setData(const QString &key, const QByteArray &v) { return setValue(key, SettingValue::data(v)); }
    [[nodiscard]] bool remove(const QString &key);

    /// Decodes one stored entry; absent when it is malformed or of an unknown type.
    static std::optional<SettingValue> decode(const QJsonValue &entry);
    static QJsonValue encode(const SettingValue &value);

private:
    struct Stamp {
        qint64 size = -1;
        qint64 mtimeNs = -1;
        quint64 inode = 0;
        bool exists = false;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };

    Stamp stampOfFile() const;
    QJsonObject snapshot() const;
    bool modify(const QString &key, const std::optional<SettingValue> &value);
    static std::optional<QJsonObject> parse(const QByteArray &bytes);
    void moveDamagedAside() const;

    QString m_filePath;
    mutable QMutex m_mutex;
    mutable Stamp m_stamp;
    mutable QJsonObject m_cache;
    mutable bool m_cacheValid = false;
};
