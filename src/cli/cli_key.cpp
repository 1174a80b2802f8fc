/*
 * Stores, deletes and reports API keys in the desktop's keyring, under an account worked out from
 * the provider and a base address. Control enters at keyCommand, which sorts the arguments, checks
 * the verb, runs the settings migration and hands over to one handler per verb. Each handler finds
 * its account through keyTarget, blocks on the keychain's coroutines with waitFor and returns the
 * process exit code. A key to be stored comes from standard input, not from the arguments.
 */
#include "cli.h"

#include "core/textutil.h"
#include "settings/keychain.h"
#include "settings/preferences.h"

#include <QFile>

#include <csignal>
#include <optional>

#include <termios.h>
#include <unistd.h>

namespace Cli {
namespace {

// Counted in bytes before UTF-8 decoding. Both ways of reading a key apply it.
constexpr qsizetype keyLimit = 64 * 1024;

// The terminal state to restore if a signal ends the process while echo is off.
termios g_savedTerminal;
// The signal handler reads this, hence the type. It becomes 1 only after g_savedTerminal has been
// filled, so the handler cannot restore a state that was never saved.
volatile sig_atomic_t g_echoOff = 0;

// Puts echo back and then lets the same signal end the process with its default action, so that
// the parent sees a death by signal and not an ordinary exit code.
void restoreTerminalAndDie(int signal)
{
    if (g_echoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

/// One line typed at the terminal without echo; absent when it cannot be read.
std::optional<QByteArray> readHiddenLine(const QString &prompt)
{
    // Nothing has been changed at this point, so a failure needs no cleanup.
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
        return std::nullopt;
    termios quiet = g_savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // With ECHO off the Enter key would not show either; ECHONL still echoes the newline, so later
    // output starts on its own line.
    quiet.c_lflag |= ECHONL;
    auto oldInt = std::signal(SIGINT, restoreTerminalAndDie);
    auto oldTerm = std::signal(SIGTERM, restoreTerminalAndDie);
    auto oldHup = std::signal(SIGHUP, restoreTerminalAndDie);
    // Raised before echo goes off. A signal between the two steps merely restores the state
    // already in force; in the other order it could leave the shell without echo.
    g_echoOff = 1;
    // TCSAFLUSH also discards input typed ahead but not yet read, which would otherwise become the
    // start of the key.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // The prompt only after echo is off: whatever is typed once it shows stays hidden.
    QFile tty;
    // The prompt goes to standard error, so it stays visible when standard output is redirected.
    if (tty.open(stderr, QIODevice::WriteOnly)) {
        tty.write(prompt.toLocal8Bit());
        tty.flush();
    }

    QByteArray line;
    char c = 0;
    bool failed = false;
    // The newline ends the line and is not kept. End of input or a read error ends it too, and
    // what was read so far is returned: Ctrl+D at once gives an empty line, which setKey reports
    // as no key given.
    while (true) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        // Tested before the append: a line of exactly 65536 bytes is accepted, and one more byte
        // makes it fail.
        if (line.size() >= keyLimit) {
            failed = true;
            break;
        }
        line.append(c);
    }

    // The flush drops the unread rest of an overlong line, which the shell would otherwise take as
    // a command. The flag is cleared afterwards, so a signal in between only restores the terminal
    // twice.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    g_echoOff = 0;
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    std::signal(SIGHUP, oldHup);
    if (failed)
        return std::nullopt;
    return line;
}

/// The key from standard input: typed without echo at a terminal, else all of it.
std::optional<QString> readKey(Provider provider, QString &problem)
{
    if (isatty(STDIN_FILENO)) {
        const auto line = readHiddenLine(QStringLiteral("API key for %1: ").arg(Providers::englishLabel(provider)));
        if (!line) {
            problem = QStringLiteral("cannot read the key from the terminal");
            return std::nullopt;
        }
        return QString::fromUtf8(*line);
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot read standard input");
        return std::nullopt;
    }
    // Asks for one byte over the limit to tell a full input from one that is too long: 65536 bytes
    // pass, 65537 are refused.
    const QByteArray bytes = in.read(keyLimit + 1);
    if (bytes.size() > keyLimit) {
        problem = QStringLiteral("standard input is too long for an API key");
        return std::nullopt;
    }
    return QString::fromUtf8(bytes);
}

/// The message and exit code of a keyring that could not do what was asked.
int keyringProblem(const SecretStatus &status)
{
    if (status.code == SecretStatus::Code::Unavailable) {
        err(QStringLiteral("tavrin key: no keyring is reachable: %1.").arg(status.detail));
        err(QStringLiteral("API keys are kept only in the desktop's keyring (a Secret Service such as GNOME Keyring, "
                           "or KWallet). Start one, or give the key in TAVRIN_API_KEY."));
    } else {
        err(QStringLiteral("tavrin key: %1.").arg(status.detail));
    }
    return exitFailure;
}

// Reports an unknown name itself, so the caller only has to add the usage text.
std::optional<Provider> providerArgument(const QString &arg)
{
    const auto provider = Providers::fromRawValue(arg);
    if (!provider)
        err(QStringLiteral("tavrin key: unknown provider \"%1\" (deepseek, gemini or openai)").arg(arg));
    return provider;
}

QString describeProvider(Provider provider)
{
    return QStringLiteral("%1 (%2)").arg(Providers::rawValue(provider), Providers::englishLabel(provider));
}

/// The keyring account of the key for `address` (the one in the settings when absent),
/// and how the messages name it.
struct KeyTarget {
    QString account;
    QString name;
};

KeyTarget keyTarget(Provider provider, const std::optional<QString> &address)
{
    // For Gemini an address given on the command line is passed over, and the one from the
    // preferences is used.
    const QString a = provider == Provider::Gemini || !address ? Preferences::address(provider) : *address;
    KeyTarget t{Providers::keyAccount(provider, a), describeProvider(provider)};
    // Relies on keyAccount putting one separator character between the plain account and the
    // address: with a plain account of 6 characters, the first 7 are cut and the rest is shown as
    // the address.
    if (t.account != Providers::account(provider))
        t.name += QStringLiteral(" at ") + t.account.mid(Providers::account(provider).size() + 1);
    return t;
}

int setKey(Provider provider, const std::optional<QString> &address)
{
    QString problem;
    const auto input = readKey(provider, problem);
    if (!input) {
        err(QStringLiteral("tavrin key: ") + problem);
        return exitFailure;
    }
    const QString key = TextUtil::trimmed(*input);
    // An empty key must stop here. deleteKey removes a key by calling Keychain::replace with an
    // empty string, so going on would delete the stored one.
    if (key.isEmpty()) {
        err(QStringLiteral("tavrin key: no key given; to remove a key use: tavrin key delete %1")
                .arg(Providers::rawValue(provider)));
        return exitFailure;
    }
    const KeyTarget target = keyTarget(provider, address);
    const QString &account = target.account;
    const SecretStatus written = QCoro::waitFor(Keychain::replace(key, account));
    if (!written.ok())
        return keyringProblem(written);
    // Success is reported only once the keyring has handed back the same key.
    const SecretStatus back = QCoro::waitFor(Keychain::lookup(account));
    if (!back.ok())
        return keyringProblem(back);
    if (back.secret != key) {
        err(QStringLiteral("tavrin key: the keyring did not keep the key for %1").arg(target.name));
        return exitFailure;
    }
    out(QStringLiteral("Stored the key for %1.").arg(target.name));
    return 0;
}

int deleteKey(Provider provider, const std::optional<QString> &address)
{
    const KeyTarget target = keyTarget(provider, address);
    const QString &account = target.account;
    const SecretStatus before = QCoro::waitFor(Keychain::lookup(account));
    // A lookup that ends in Failed does not stop the deletion, so a key that cannot be read can
    // still be removed. A missing key counts as success, which makes deleting twice harmless to
    // scripts.
    if (before.code == SecretStatus::Code::Unavailable)
        return keyringProblem(before);
    if (before.code == SecretStatus::Code::NotFound) {
        out(QStringLiteral("No key was stored for %1.").arg(target.name));
        return 0;
    }
    const SecretStatus removed = QCoro::waitFor(Keychain::replace(QString(), account));
    if (!removed.ok())
        return keyringProblem(removed);
    out(QStringLiteral("Deleted the key for %1.").arg(target.name));
    return 0;
}

// Lines are collected first and printed after the loop, so a keyring that is unreachable prints
// its error without half a list. One unreadable key does not hide the others, but it does turn the
// exit code into a failure.
int keyStatus()
{
    const Provider current = Preferences::provider();
    bool unreadable = false;
    QStringList lines;
    for (Provider provider : Providers::all) {
        const KeyTarget target = keyTarget(provider, std::nullopt);
        const SecretStatus status = QCoro::waitFor(Keychain::lookup(target.account));
        QString state;
        switch (status.code) {
        case SecretStatus::Code::Ok: state = QStringLiteral("stored"); break;
        case SecretStatus::Code::NotFound: state = QStringLiteral("not stored"); break;
        case SecretStatus::Code::Unavailable: return keyringProblem(status);
        case SecretStatus::Code::Failed:
            state = QStringLiteral("cannot be read: ") + status.detail;
            unreadable = true;
            break;
        }
        // One arg call with three strings fills the places in a single pass, so a percent sign in
        // an address or error detail is not taken for a placeholder.
        lines << QStringLiteral("%1: %2%3")
                     .arg(target.name, state,
                          provider == current ? QStringLiteral("  (current provider)") : QString());
    }
    for (const QString &line : lines)
        out(line);
    return unreadable ? exitFailure : 0;
}

} // namespace

int keyCommand(Composition &, const QStringList &args)
{
    const Command &self = *find(QStringLiteral("key"));
    QStringList rest;
    std::optional<QString> address;
    // The option may stand anywhere, and the last one given wins. The 11 is the length of
    // "--base-url=". Without a value the bare option lands in rest, where the checks below end in
    // the usage text.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--base-url") && i + 1 < args.size())
            address = args.at(++i);
        else if (args.at(i).startsWith(QLatin1String("--base-url=")))
            address = args.at(i).mid(11);
        else
            rest << args.at(i);
    }
    const QString verb = rest.value(0);
    // status takes no address because it lists each provider under the address from the
    // preferences. With no arguments the verb is empty and matches nothing.
    const bool known = (verb == QLatin1String("status") && rest.size() == 1 && !address)
        || ((verb == QLatin1String("set") || verb == QLatin1String("delete")) && rest.size() == 2);
    if (!known)
        return usage(self);
    std::optional<Provider> provider;
    // set and delete both need two words, so provider holds a value wherever it is dereferenced
    // below.
    if (rest.size() == 2) {
        provider = providerArgument(rest.at(1));
        if (!provider)
            return usage(self);
    }
    // Keys may still sit in the accounts of an older layout.
    Preferences::migrate();
    if (verb == QLatin1String("set"))
        return setKey(*provider, address);
    if (verb == QLatin1String("delete"))
        return deleteKey(*provider, address);
    return keyStatus();
}

} // namespace Cli
