#include "clipboardkeeping.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform::ClipboardKeeping {

namespace {

const QByteArray header = QByteArrayLiteral("TAVRIN-CLIPBOARD 1\n");
const QByteArray ready = QByteArrayLiteral("ok\n");

void appendNumber(QByteArray &out, quint64 n)
{
    const quint64 big = qToBigEndian(n);
    out.append(reinterpret_cast<const char *>(&big), sizeof big);
}

struct Reader {
    const QByteArray &in;
    qsizetype at = 0;

    std::optional<quint64> number()
    {
        if (in.size() - at < qsizetype(sizeof(quint64)))
            return std::nullopt;
        quint64 big;
        std::memcpy(&big, in.constData() + at, sizeof big);
        at += sizeof big;
        return qFromBigEndian(big);
    }
    std::optional<QByteArray> bytes(quint64 size)
    {
        if (quint64(in.size() - at) < size)
            return std::nullopt;
        QByteArray b = in.mid(at, qsizetype(size));
        at += qsizetype(size);
        return b;
    }
};

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(std::min<qint64>(left.count() + 1, 60000)));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

QByteArray encode(const Types &types)
{
    qint64 total = 0;
    for (const auto &[name, bytes] : types)
        total += name.toUtf8().size() + bytes.size() + 16;
    QByteArray out;
    out.reserve(header.size() + 8 + total);
    out.append(header);
    appendNumber(out, quint64(types.size()));
    for (const auto &[name, bytes] : types) {
        const QByteArray n = name.toUtf8();
        appendNumber(out, quint64(n.size()));
        out.append(n);
        appendNumber(out, quint64(bytes.size()));
        out.append(bytes);
    }
    return out;
}

std::optional<Types> decode(const QByteArray &input)
{
    if (!input.startsWith(header))
        return std::nullopt;
    Reader r{input, header.size()};
    const std::optional<quint64> count = r.number();
    if (!count || *count > quint64(maxTypes))
        return std::nullopt;
    Types types;
    for (quint64 i = 0; i < *count; ++i) {
        const std::optional<quint64> nameSize = r.number();
        if (!nameSize || *nameSize == 0 || *nameSize > 1024)
            return std::nullopt;
        const std::optional<QByteArray> name = r.bytes(*nameSize);
        const std::optional<quint64> size = name ? r.number() : std::nullopt;
        if (!size || *size > quint64(maxTotalBytes))
            return std::nullopt;
        std::optional<QByteArray> bytes = r.bytes(*size);
        if (!bytes)
            return std::nullopt;
        types.append({QString::fromUtf8(*name), std::move(*bytes)});
    }
    if (r.at != input.size())
        return std::nullopt;
    return types;
}

QString findProgram(const QString &name, const char *overrideVariable, const QString &buildPath)
{
    const QString override = qEnvironmentVariable(overrideVariable);
    if (!override.isEmpty())
        return isExecutableFile(override) ? override : QString();
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!self.isEmpty()) {
        const QString dir = QFileInfo(self).absolutePath();
        for (const QString &candidate : {dir + QLatin1Char('/') + name, dir + QStringLiteral("/../libexec/tavrin/") + name}) {
            if (isExecutableFile(candidate))
                return QFileInfo(candidate).absoluteFilePath();
        }
    }
    return isExecutableFile(buildPath) ? buildPath : QString();
}

Started start(const QString &programPath, const QString &name, const Types &types, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    qint64 total = 0;
    for (const auto &type : types)
        total += type.second.size();
    if (total > maxTotalBytes || types.size() > maxTypes)
        return {0, QStringLiteral("the clipboard is too large to keep (%1 bytes)").arg(total)};
    const QByteArray program = QFile::encodeName(programPath);
    if (program.isEmpty())
        return {0, QStringLiteral("the keeper program %1 is missing").arg(name)};

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return {0, QStringLiteral("socketpair: %1").arg(QString::fromLocal8Bit(strerror(errno)))};

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, sv[1], 0);
    posix_spawn_file_actions_adddup2(&files, sv[1], 1);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: no terminal, so a closed terminal or Ctrl+C in it does not end it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    char *argv[] = {const_cast<char *>(program.constData()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(sv[1]);
    if (spawned != 0) {
        ::close(sv[0]);
        return {0, QStringLiteral("cannot start %1: %2").arg(QString::fromLocal8Bit(program), QString::fromLocal8Bit(strerror(spawned)))};
    }

    auto fail = [&](const QString &why) {
        ::close(sv[0]);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return Started{0, why};
    };

    const QByteArray input = encode(types);
    qsizetype sent = 0;
    while (sent < input.size()) {
        if (!waitFor(sv[0], POLLOUT, deadline))
            return fail(QStringLiteral("the keeper did not take its data in time"));
        const ssize_t n = ::send(sv[0], input.constData() + sent, size_t(input.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return fail(QStringLiteral("the keeper ended early"));
        if (n > 0)
            sent += n;
    }
    ::shutdown(sv[0], SHUT_WR);

    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < 64) {
        if (!waitFor(sv[0], POLLIN, deadline))
            return fail(QStringLiteral("the keeper did not take the clipboard in time"));
        char buffer[64];
        const ssize_t n = ::recv(sv[0], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            break;
        if (n > 0)
            answer.append(buffer, n);
        else if (errno != EAGAIN && errno != EINTR)
            break;
    }
    if (answer != ready)
        return fail(QStringLiteral("the keeper could not take the clipboard"));
    ::close(sv[0]);
    return {pid, QString()};
}

std::optional<Types> receive()
{
    // Nothing of the parent's but the two ends of our socket.
    ::close_range(3, ~0U, 0);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);

    QByteArray input;
    const qint64 limit = maxTotalBytes + qint64(maxTypes) * 1100 + 64;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (input.size() + n > limit)
            return std::nullopt;
        input.append(buffer, n);
    }
    std::optional<Types> types = decode(input);
    if (!types || types->isEmpty())
        return std::nullopt;
    return types;
}

bool reportReady()
{
    const bool said = ::write(1, ready.constData(), size_t(ready.size())) == ready.size();
    ::close(0);
    ::close(1);
    return said;
}

} // namespace platform::ClipboardKeeping
