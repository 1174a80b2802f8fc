/*
 * Keeps typed settings in one JSON file that several processes may read and write. Reads go
 * through snapshot(), which reuses a cached object while the file's stamp is unchanged; the typed
 * getters decode one entry of it. Writes go through modify(), which takes the folder lock,
 * re-reads the file, changes one key and replaces the file as a whole. The folder lock is taken
 * before the store's mutex, and a damaged file is renamed aside under the folder lock rather than
 * overwritten.
 */
#include "settingsstore.h"

#include "privatefiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

Q_LOGGING_CATEGORY(lcStore, "tavrin.settings", QtInfoMsg)

namespace {

// Tags of the stored form: each entry is an object with exactly one of these members.
constexpr auto kString = "string";
constexpr auto kBool = "bool";
constexpr auto kInteger = "int";
constexpr auto kDate = "date";
constexpr auto kData = "data";

/// The lock writers of every process take: flock(2) on the settings folder itself, which
/// the kernel lets go when the holder ends however it ends, and which leaves no file.
class FolderLock final
{
public:
    // A folder that cannot be opened leaves the descriptor negative, and tryLock() then reports
    // failure.
    explicit FolderLock(const QString &folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    // A copy would close the same descriptor twice and drop the lock while the other still relies
    // on it.
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Polls every 2 ms, since flock() has no timeout of its own. The first attempt comes before
    // the clock is checked, so a timeout of 0 still tries once. Errors other than a held lock or
    // an interrupted call end the wait at once.
    bool tryLock(int timeoutMs)
    {
        if (m_fd < 0)
            return false;
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (waited.elapsed() >= timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    int m_fd = -1;
};

/// Earlier versions locked with a file beside the settings; one left by a process that
/// died is removed (a live holder's is left alone).
void removeStaleLockFile(const QString &filePath)
{
    const QString old = filePath + QStringLiteral(".lock");
    if (!QFileInfo::exists(old))
        return;
    QLockFile lock(old);
    // Zero turns off staleness by age, so a live process that has held its lock for long keeps it;
    // Qt still recognises a holder that has died.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        lock.unlock();
}

// Guards both the shared store and the path it is made from.
QMutex g_standardMutex;
std::unique_ptr<SettingsStore> g_standard;
QString g_standardPath;

} // namespace

QString SettingValue::typeName(Type type)
{
    switch (type) {
    case Type::String: return QStringLiteral("string");
    case Type::Bool: return QStringLiteral("bool");
    case Type::Integer: return QStringLiteral("integer");
    case Type::Date: return QStringLiteral("date");
    case Type::Data: return QStringLiteral("data");
    }
    return {};
}

SettingsStore::SettingsStore(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QString SettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tavrin/settings.json");
}

SettingsStore &SettingsStore::standard()
{
    QMutexLocker lock(&g_standardMutex);
    if (!g_standard)
        g_standard = std::make_unique<SettingsStore>(g_standardPath.isEmpty() ? defaultFilePath() : g_standardPath);
    return *g_standard;
}

// Replaces the shared store at once, so a reference obtained from standard() before this call is
// no longer valid after it. An empty path goes back to the default file.
void SettingsStore::setStandardFilePath(const QString &filePath)
{
    QMutexLocker lock(&g_standardMutex);
    g_standardPath = filePath;
    g_standard = std::make_unique<SettingsStore>(filePath.isEmpty() ? defaultFilePath() : filePath);
}

QString SettingsStore::filePath() const
{
    return m_filePath;
}

// The inode is part of the stamp because a save puts a new file in place of the old one: a change
// that keeps the size and falls within the same clock tick is still likely to show.
SettingsStore::Stamp SettingsStore::stampOfFile() const
{
    struct stat st {};
    if (::stat(QFile::encodeName(m_filePath).constData(), &st) != 0)
        return {};
    Stamp s;
    s.exists = true;
    s.size = st.st_size;
    // Seconds and nanoseconds in one number: 5 s and 20 ns become 5000000020.
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.inode = st.st_ino;
    return s;
}

// An empty or blank file counts as no settings rather than as damage. Valid JSON whose top level
// is not an object, such as a list, is damage.
std::optional<QJsonObject> SettingsStore::parse(const QByteArray &bytes)
{
    if (bytes.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Takes no lock itself: modify() calls it while holding the mutex, snapshot() after releasing it.
// The file is read again here because the caller's verdict may date from before the lock was held.
void SettingsStore::moveDamagedAside() const
{
    // Called with the write lock held, so no writer can replace the file meanwhile.
    const PrivateFiles::Read read = PrivateFiles::readBounded(m_filePath, kFileByteLimit);
    if (read.status == PrivateFiles::Read::Status::Missing || read.status == PrivateFiles::Read::Status::Unreadable)
        return;
    if (read.status == PrivateFiles::Read::Status::Ok && parse(read.bytes))
        return; // repaired by someone else in the meantime
    const QString why = read.status == PrivateFiles::Read::Status::Ok ? QStringLiteral("is not a valid settings file")
                                                                      : PrivateFiles::describe(read.status, kFileByteLimit);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString aside = m_filePath + QStringLiteral(".damaged-") + stamp;
    // exists() follows links and is false for a dangling one, so links are tested separately;
    // rename() would replace whatever already has that name.
    for (int i = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++i)
        aside = m_filePath + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(i);
    // rename(2) itself: a link is moved as the link, and nothing falls back to copying
    // a file that may never end.
    if (::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(aside).constData()) == 0)
        qCWarning(lcStore).noquote() << QStringLiteral("the settings file %1 %2; kept it as %3 and started afresh").arg(m_filePath, why, aside);
    else
        qCWarning(lcStore).noquote() << QStringLiteral("the settings file %1 %2, and could not be moved aside").arg(m_filePath, why);
}

// Returns the settings as one consistent object, empty when the file is missing, unreadable or
// damaged. Callers cannot tell these cases apart.
QJsonObject SettingsStore::snapshot() const
{
    {
        QMutexLocker lock(&m_mutex);
        // Taken before the file is read. If a writer replaces the file in between, the cache
        // carries the older stamp and the next call reads again; the reverse order could keep old
        // content under a new stamp.
        const Stamp now = stampOfFile();
        if (m_cacheValid && now == m_stamp)
            return m_cache;
        if (!now.exists) {
            m_cache = {};
            m_stamp = now;
            m_cacheValid = true;
            return m_cache;
        }
        const PrivateFiles::Read read = PrivateFiles::readBounded(m_filePath, kFileByteLimit);
        if (read.status == PrivateFiles::Read::Status::Missing || read.status == PrivateFiles::Read::Status::Unreadable) {
            // Gone or unreadable right now: read as empty and look again next time.
            m_cacheValid = false;
            return {};
        }
        if (read.status == PrivateFiles::Read::Status::Ok) {
            if (auto parsed = parse(read.bytes)) {
                m_cache = *parsed;
                m_stamp = now;
                m_cacheValid = true;
                return m_cache;
            }
        }
        m_cacheValid = false;
    }
    // Damaged: keep it aside so that the next write cannot destroy what may still be
    // recovered. The mutex is released first: writers take the folder lock before it.
    FolderLock lock(QFileInfo(m_filePath).absolutePath());
    // If the lock cannot be had within two seconds the file stays where it is; the cache is
    // invalid, so the next read tries again.
    if (lock.tryLock(2000))
        moveDamagedAside();
    return {};
}

// Strict on purpose of type: an entry needs exactly one known tag with a value of the matching
// JSON kind, and anything else reads as absent. Thus {"int": "42"} gives 42, while {"int": 42} and
// {"int": "42x"} give nothing.
std::optional<SettingValue> SettingsStore::decode(const QJsonValue &entry)
{
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject o = entry.toObject();
    if (o.size() != 1)
        return std::nullopt;
    const QString tag = o.begin().key();
    const QJsonValue v = o.begin().value();
    if (tag == QLatin1String(kString) && v.isString())
        return SettingValue::string(v.toString());
    if (tag == QLatin1String(kBool) && v.isBool())
        return SettingValue::boolean(v.toBool());
    if (tag == QLatin1String(kInteger) && v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        if (ok)
            return SettingValue::integer(n);
        return std::nullopt;
    }
    if (tag == QLatin1String(kDate) && v.isString()) {
        const QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (d.isValid())
            return SettingValue::date(d);
        return std::nullopt;
    }
    if (tag == QLatin1String(kData) && v.isString()) {
        // Without this option Qt skips invalid characters and would return altered bytes instead
        // of an error.
        auto result = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (result)
            return SettingValue::data(*result);
        return std::nullopt;
    }
    return std::nullopt;
}

QJsonValue SettingsStore::encode(const SettingValue &value)
{
    switch (value.type) {
    case SettingValue::Type::String:
        return QJsonObject{{QLatin1String(kString), value.value.toString()}};
    case SettingValue::Type::Bool:
        return QJsonObject{{QLatin1String(kBool), value.value.toBool()}};
    case SettingValue::Type::Integer:
        // As text: a JSON number would lose integers beyond 2^53.
        return QJsonObject{{QLatin1String(kInteger), QString::number(value.value.toLongLong())}};
    case SettingValue::Type::Date:
        // Stored in UTC with milliseconds, so 10:00 at two hours ahead is written as 08:00:00.000Z
        // and means the same moment in every time zone.
        return QJsonObject{{QLatin1String(kDate), value.value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case SettingValue::Type::Data:
        return QJsonObject{{QLatin1String(kData), QString::fromLatin1(value.value.toByteArray().toBase64())}};
    }
    return {};
}

// A missing key and an entry that does not decode both come back absent.
std::optional<SettingValue> SettingsStore::value(const QString &key) const
{
    const QJsonObject all = snapshot();
    const auto it = all.constFind(key);
    if (it == all.constEnd())
        return std::nullopt;
    return decode(it.value());
}

namespace {
// No conversion between types: an integer entry asked for through string() is absent, not its
// digits.
template<typename T>
std::optional<T> typed(const std::optional<SettingValue> &v, SettingValue::Type type)
{
    if (!v || v->type != type)
        return std::nullopt;
    return v->value.value<T>();
}
} // namespace

std::optional<QString> SettingsStore::string(const QString &key) const
{
    return typed<QString>(value(key), SettingValue::Type::String);
}

std::optional<bool> SettingsStore::boolean(const QString &key) const
{
    return typed<bool>(value(key), SettingValue::Type::Bool);
}

std::optional<qint64> SettingsStore::integer(const QString &key) const
{
    return typed<qint64>(value(key), SettingValue::Type::Integer);
}

std::optional<QDateTime> SettingsStore::date(const QString &key) const
{
    return typed<QDateTime>(value(key), SettingValue::Type::Date);
}

std::optional<QByteArray> SettingsStore::data(const QString &key) const
{
    return typed<QByteArray>(value(key), SettingValue::Type::Data);
}

// Looks at the raw entry, so it can be true for a key whose value() is absent because the entry
// does not decode.
bool SettingsStore::contains(const QString &key) const
{
    return snapshot().contains(key);
}

QStringList SettingsStore::keys() const
{
    return snapshot().keys();
}

bool SettingsStore::setValue(const QString &key, const SettingValue &value)
{
    return modify(key, value);
}

bool SettingsStore::remove(const QString &key)
{
    return modify(key, std::nullopt);
}

// Sets the key, or removes it when no value is given. True means the file now holds the wanted
// state; on false the change was not written.
bool SettingsStore::modify(const QString &key, const std::optional<SettingValue> &value)
{
    const QFileInfo info(m_filePath);
    if (!PrivateFiles::makeFolder(info.absolutePath())) {
        qCWarning(lcStore) << "cannot create the settings folder" << info.absolutePath();
        return false;
    }
    // Held until the function returns, so the read, the change and the replacement are one step to
    // other writers.
    FolderLock folderLock(info.absolutePath());
    if (!folderLock.tryLock(10000)) {
        qCWarning(lcStore) << "settings file is locked by another process; not written:" << key;
        return false;
    }
    removeStaleLockFile(m_filePath);

    // Always after the folder lock. Taking them the other way round could deadlock two threads,
    // and a wait for another process would block this store's readers.
    QMutexLocker lock(&m_mutex);
    QJsonObject current;
    // Starts from the file, not from the cache: if another process has just added a key, writing
    // the cached object back would drop it.
    const PrivateFiles::Read read = PrivateFiles::readBounded(m_filePath, kFileByteLimit);
    // The file may hold good settings that cannot be read just now; going on would replace them
    // all with this single key.
    if (read.status == PrivateFiles::Read::Status::Unreadable) {
        qCWarning(lcStore) << "cannot read the settings file; not written:" << key;
        return false;
    }
    if (read.status != PrivateFiles::Read::Status::Missing) {
        std::optional<QJsonObject> parsed;
        if (read.status == PrivateFiles::Read::Status::Ok)
            parsed = parse(read.bytes);
        if (parsed) {
            current = *parsed;
        } else {
            moveDamagedAside();
            // Checks the outcome, since moveDamagedAside() returns nothing. Starting afresh is
            // allowed only once the name is free.
            if (QFileInfo::exists(m_filePath) || QFileInfo(m_filePath).isSymLink())
                return false; // could not be kept aside: never overwrite it
        }
    }

    if (value) {
        current.insert(key, encode(*value));
    } else {
        // Removing a key that is not there succeeds without touching the file.
        if (!current.contains(key))
            return true;
        current.remove(key);
    }

    const QByteArray text = QJsonDocument(current).toJson(QJsonDocument::Indented);
    // The same bound as for reading: a larger file would be taken for damaged and moved aside at
    // the next read.
    if (text.size() > kFileByteLimit) {
        qCWarning(lcStore).noquote() << QStringLiteral("the settings would grow past %1 MiB; not written: %2")
                                            .arg(kFileByteLimit / (1024 * 1024))
                                            .arg(key.left(64));
        return false;
    }
    // Writes to a temporary file that commit() renames into place, so readers see the old settings
    // or the new, and a failure before that leaves the old file whole.
    QSaveFile out(m_filePath);
    if (!out.open(QIODevice::WriteOnly)) {
        qCWarning(lcStore) << "cannot write the settings file:" << out.errorString();
        return false;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A failed write needs no check here: QSaveFile remembers it and commit() then fails.
    out.write(text);
    if (!out.commit()) {
        qCWarning(lcStore) << "cannot write the settings file:" << out.errorString();
        return false;
    }
    // The cache takes over what was just written, and the stamp is read while the folder lock
    // still keeps other writers out, so the two belong together.
    m_cache = current;
    m_stamp = stampOfFile();
    m_cacheValid = true;
    return true;
}
