#include "cli.h"

#include "core/aiclient.h"
#include "core/strings.h"
#include "core/textutil.h"
#include "settings/preferences.h"

#include <QCoroTask>
#include <QStringDecoder>

#include <optional>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Cli {
namespace {

struct ServiceOptions {
    std::optional<QString> provider;
    std::optional<QString> baseURL;
    std::optional<QString> model;
};

/// Takes "--name VALUE" or "--name=VALUE" at `i`; false when `args[i]` is not that option.
bool takeOption(const QStringList &args, qsizetype &i, const QString &name, std::optional<QString> &value, bool &missing)
{
    const QString &a = args.at(i);
    if (a == name) {
        if (i + 1 >= args.size()) {
            missing = true;
            return true;
        }
        value = args.at(++i);
        return true;
    }
    if (a.startsWith(name + QLatin1Char('='))) {
        value = a.mid(name.size() + 1);
        return true;
    }
    return false;
}

int fail(const AIError &error)
{
    err(describe(error));
    return exitFailure;
}

/// The client the options describe: flags and TAVRIN_API_KEY first, the stored
/// settings and the keyring for the rest.
AIResult<AIClient> clientFor(const ServiceOptions &options)
{
    Preferences::ClientOverrides overrides;
    if (options.provider) {
        overrides.provider = Providers::fromRawValue(*options.provider);
    } else if (options.baseURL && Preferences::provider() == Provider::Gemini) {
        overrides.provider = Provider::OpenAICompatible; // Gemini's base URL is fixed
    }
    overrides.baseURL = options.baseURL;
    if (options.model)
        overrides.model = options.model->trimmed();
    const QString key = qEnvironmentVariable("TAVRIN_API_KEY");
    if (!key.isEmpty())
        overrides.apiKey = key;
    AIResult<AIClient> client = Preferences::client(overrides);
    // A key is read only for the address it was stored for; say so, rather than ask
    // for a key the user may well have stored for another address.
    if (client && !overrides.apiKey && client.value().apiKey.isEmpty() && client.value().needsKey()) {
        err(QStringLiteral("No API key stored for this address (%1). Store one with: tavrin key set %2 --base-url %1, "
                           "or give it in TAVRIN_API_KEY.")
                .arg(client.value().baseURL.toString(), Providers::rawValue(client.value().provider)));
        return RewriteError::missingKey();
    }
    return client;
}

/// `fail` for a client that could not be built: the missing key was already explained.
int failClient(const AIError &error)
{
    if (const auto *e = std::get_if<RewriteError>(&error); e && e->kind() == RewriteError::Kind::MissingKey)
        return exitFailure;
    return fail(error);
}

/// What standard input held, read no further than needed to tell it is too long.
struct Input {
    enum class Status { Ok, TooLong, HasNul, Unreadable };
    Status status = Status::Ok;
    QString text;
};

/// Past this many bytes the input is too long whatever it holds: the character limit
/// leaves room for combining marks and surrounding blanks, not for an endless pipe.
constexpr qsizetype kInputByteLimit = qsizetype(1) << 20;

Input readStandardInput()
{
    Input input;
    QStringDecoder utf8(QStringDecoder::Utf8);
    char buffer[4096];
    qsizetype total = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            input.status = Input::Status::Unreadable;
            return input;
        }
        if (n == 0)
            break;
        if (std::memchr(buffer, 0, size_t(n))) {
            input.status = Input::Status::HasNul;
            return input;
        }
        total += n;
        input.text += utf8.decode(QByteArrayView(buffer, n));
        // Counted on what would be sent: blanks at either end are not.
        const QString core = input.text.trimmed();
        if (total > kInputByteLimit || (core.size() > AIClient::textLimit && TextUtil::graphemeCount(core) > AIClient::textLimit)) {
            input.status = Input::Status::TooLong;
            input.text.clear();
            return input;
        }
    }
    return input;
}

/// Parses the service options shared by translate and models; other arguments go to `rest`.
bool parseServiceOptions(const QStringList &args, ServiceOptions &options, QStringList &rest, QString &problem)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool missing = false;
        if (takeOption(args, i, QStringLiteral("--provider"), options.provider, missing)
            || takeOption(args, i, QStringLiteral("--base-url"), options.baseURL, missing)
            || takeOption(args, i, QStringLiteral("--model"), options.model, missing)) {
            if (missing) {
                problem = QStringLiteral("%1 needs a value").arg(args.at(i));
                return false;
            }
            continue;
        }
        rest << args.at(i);
    }
    if (options.provider && !Providers::fromRawValue(*options.provider)) {
        problem = QStringLiteral("unknown provider \"%1\" (deepseek, gemini or openai)").arg(*options.provider);
        return false;
    }
    return true;
}

} // namespace

int translateCommand(Composition &, const QStringList &args)
{
    const Command &self = *find(QStringLiteral("translate"));
    ServiceOptions options;
    QStringList rest;
    QString problem;
    if (!parseServiceOptions(args, options, rest, problem)) {
        err(QStringLiteral("tavrin translate: ") + problem);
        return usage(self);
    }

    std::optional<QString> to;
    bool read = false;
    std::optional<QString> text;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        bool missing = false;
        if (takeOption(rest, i, QStringLiteral("--to"), to, missing)) {
            if (missing)
                return usage(self);
            continue;
        }
        if (rest.at(i) == QLatin1String("--read")) {
            read = true;
            continue;
        }
        if (rest.at(i) == QLatin1String("--")) {
            if (i + 1 < rest.size())
                text = rest.mid(i + 1).join(QLatin1Char(' '));
            break;
        }
        if (rest.at(i).startsWith(QLatin1String("--")) || text)
            return usage(self);
        text = rest.at(i);
    }

    TranslateLanguage language = Languages::language(QStringLiteral("EN"));
    if (to) {
        const QString code = to->toUpper();
        if (Languages::language(code).code != code) {
            err(QStringLiteral("tavrin translate: unknown language code \"%1\"").arg(*to));
            return usage(self);
        }
        language = Languages::language(code);
    }

    if (!text) {
        Input input = readStandardInput();
        switch (input.status) {
        case Input::Status::Ok: break;
        case Input::Status::TooLong: return fail(RewriteError::tooLong());
        case Input::Status::HasNul:
            // A NUL is never part of text someone wants translated: it is a binary file
            // or another encoding (UTF-16). Dropping it would send something else.
            err(QStringLiteral("tavrin translate: standard input holds NUL bytes (binary data, or text not in UTF-8); nothing was sent"));
            return exitFailure;
        case Input::Status::Unreadable:
            err(QStringLiteral("tavrin translate: cannot read standard input"));
            return exitFailure;
        }
        text = std::move(input.text);
    }
    const QString core = text->trimmed();
    if (core.isEmpty()) {
        err(L::pick(QStringLiteral("请先选中要处理的文字。"), QStringLiteral("Select some text first.")));
        return exitFailure;
    }

    Preferences::migrate();
    const auto client = clientFor(options);
    if (!client)
        return failClient(client.error());
    const RewriteMode mode = read ? RewriteMode::read(language, false) : RewriteMode::translate(language);
    // The answer is printed as it arrives; blanks at its end wait for more, since the
    // finished answer is trimmed.
    QString printed;
    const auto print = [&printed](const QString &soFar) {
        qsizetype end = soFar.size();
        while (end > printed.size() && soFar.at(end - 1).isSpace())
            --end;
        if (end <= printed.size() || !soFar.startsWith(printed))
            return true;
        const QByteArray piece = soFar.mid(printed.size(), end - printed.size()).toUtf8();
        std::fwrite(piece.constData(), 1, size_t(piece.size()), stdout);
        std::fflush(stdout);
        printed = soFar.left(end);
        return true;
    };
    const AIResult<QString> result = QCoro::waitFor(client.value().rewrite(core, mode, {}, print));
    if (!result) {
        if (!printed.isEmpty()) {
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        return fail(result.error());
    }
    const QString &answer = result.value();
    const QByteArray remainder = (answer.startsWith(printed) ? answer.mid(printed.size()) : QLatin1Char('\n') + answer).toUtf8() + '\n';
    std::fwrite(remainder.constData(), 1, size_t(remainder.size()), stdout);
    std::fflush(stdout);
    return 0;
}

int modelsCommand(Composition &, const QStringList &args)
{
    const Command &self = *find(QStringLiteral("models"));
    ServiceOptions options;
    QStringList rest;
    QString problem;
    if (!parseServiceOptions(args, options, rest, problem)) {
        err(QStringLiteral("tavrin models: ") + problem);
        return usage(self);
    }
    if (!rest.isEmpty())
        return usage(self);
    Preferences::migrate();
    const auto client = clientFor(options);
    if (!client)
        return failClient(client.error());
    const AIResult<QStringList> result = QCoro::waitFor(client.value().models());
    if (!result)
        return fail(result.error());
    for (const QString &id : result.value())
        out(id);
    return 0;
}

} // namespace Cli
