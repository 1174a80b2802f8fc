/*
 * Implements the translate and models subcommands on one shared path: parseServiceOptions pulls
 * the provider, base URL and model out of the arguments, clientFor turns them into an AIClient,
 * and the command waits for that client's single request. What the shared parser doesn't recognise
 * comes back in `rest`, which translate scans for its own options and text, while models accepts
 * nothing there. Results go to standard output and messages to standard error. Bad arguments exit
 * with 64; input, client and request failures exit with 1.
 */
#include "cli.h"

#include "core/aiclient.h"
#include "core/strings.h"

#include <buildconfig.h>

#include <QCoroTask>
#include <QFile>
#include <QTextStream>

#include <optional>

namespace Cli {
namespace {

// An unset field means the option was not given, which differs from one given with an empty value:
// `--model=` still replaces the default model.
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
        // `i` stays on the option's name here, so the caller can quote it in its message. True is
        // returned because the argument was recognised, even though its value is missing.
        if (i + 1 >= args.size()) {
            missing = true;
            return true;
        }
        // Steps `i` onto the value, so the caller's loop increment moves past both. The next
        // argument is taken whatever it looks like, even another option.
        value = args.at(++i);
        return true;
    }
    if (a.startsWith(name + QLatin1Char('='))) {
        value = a.mid(name.size() + 1);
        return true;
    }
    return false;
}

QString defaultModel(Provider provider)
{
    switch (provider) {
    case Provider::DeepSeek: return QStringLiteral("deepseek-flash");
    case Provider::Gemini: return QStringLiteral("gemini-3.5-flash-lite");
    case Provider::OpenAICompatible: return QString();
    }
    return {};
}

/// The client the options describe, or the message of why there is none.
std::variant<AIClient, AIError> clientFor(const ServiceOptions &options)
{
    Provider provider = Provider::Gemini;
    if (options.provider) {
        // Dereferenced unchecked: parseServiceOptions must have accepted the name first.
        provider = *Providers::fromRawValue(*options.provider);
    } else if (options.baseURL) {
        provider = Provider::OpenAICompatible; // a base URL only means something there
    }
    AIClient client;
    client.provider = provider;
    client.apiKey = qEnvironmentVariable("TAVRIN_API_KEY");
    client.model = options.model ? options.model->trimmed() : defaultModel(provider);
    if (provider == Provider::Gemini) {
        client.baseURL = AIClient::geminiBaseURL();
    } else {
        const QString text = provider == Provider::DeepSeek ? QString::fromUtf8(BuildConfig::deepSeekBaseUrl)
                                                            : options.baseURL.value_or(QString::fromUtf8(BuildConfig::openAIBaseUrl));
        // A base URL overrides DeepSeek's built-in one too; for the OpenAI-compatible provider
        // `text` already contains it. Gemini never gets here, so it ignores the option.
        const auto url = AIClient::parseBaseURL(provider == Provider::DeepSeek && options.baseURL ? *options.baseURL : text);
        if (!url)
            return RewriteError::badEndpoint();
        client.baseURL = *url;
    }
    return client;
}

int fail(const AIError &error)
{
    err(describe(error));
    return exitFailure;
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
    // Checked after the loop, so when --provider is repeated only the last value counts.
    if (options.provider && !Providers::fromRawValue(*options.provider)) {
        problem = QStringLiteral("unknown provider \"%1\" (deepseek, gemini or openai)").arg(*options.provider);
        return false;
    }
    return true;
}

} // namespace

int translateCommand(const QStringList &args)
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
            // Everything after `--` is joined with single spaces, so `-- --read this` yields the
            // text "--read this". With nothing after it, `text` is left as it was.
            if (i + 1 < rest.size())
                text = rest.mid(i + 1).join(QLatin1Char(' '));
            break;
        }
        // A second plain argument is refused, so text of several words has to be quoted or follow
        // `--`.
        if (rest.at(i).startsWith(QLatin1String("--")) || text)
            return usage(self);
        text = rest.at(i);
    }

    TranslateLanguage language = Languages::language(QStringLiteral("EN"));
    if (to) {
        const QString code = to->toUpper();
        // The lookup returns a language even for a code it doesn't know, so comparing codes is
        // what detects the mismatch. Upper-casing first lets `--to en` match "EN".
        if (Languages::language(code).code != code) {
            err(QStringLiteral("tavrin translate: unknown language code \"%1\"").arg(*to));
            return usage(self);
        }
        language = Languages::language(code);
    }

    // Tests for absence, not emptiness: an empty text argument doesn't fall back to standard input
    // but fails the check below.
    if (!text) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            err(QStringLiteral("tavrin translate: cannot read standard input"));
            return exitFailure;
        }
        text = QString::fromUtf8(in.readAll());
    }
    const QString core = text->trimmed();
    if (core.isEmpty()) {
        err(L::pick(QStringLiteral("请先选中要处理的文字。"), QStringLiteral("Select some text first.")));
        return exitFailure;
    }

    const auto client = clientFor(options);
    if (const AIError *e = std::get_if<AIError>(&client))
        return fail(*e);
    const RewriteMode mode = read ? RewriteMode::read(language, false) : RewriteMode::translate(language);
    // waitFor runs an event loop until the task ends, which keeps the locals the request uses
    // alive and requires an existing Qt application object.
    const AIResult<QString> result = QCoro::waitFor(std::get<AIClient>(client).rewrite(core, mode));
    if (!result)
        return fail(result.error());
    out(result.value());
    return 0;
}

int modelsCommand(const QStringList &args)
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
    const auto client = clientFor(options);
    if (const AIError *e = std::get_if<AIError>(&client))
        return fail(*e);
    const AIResult<QStringList> result = QCoro::waitFor(std::get<AIClient>(client).models());
    if (!result)
        return fail(result.error());
    // An empty list prints nothing and still counts as success.
    for (const QString &id : result.value())
        out(id);
    return 0;
}

} // namespace Cli
