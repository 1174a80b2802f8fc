/*
 * Dispatches the command line: with no arguments it starts the tray application, otherwise it
 * looks the first argument up in one static table and runs the function found there. The same
 * table supplies the help and usage texts, so a new entry is enough to make a command findable and
 * documented. Before the function runs, main creates the kind of Qt application its entry asks
 * for, sets the application name and version, and then builds the Composition handed to it. The
 * function's return value becomes the process exit code.
 */
#include "cli.h"

#include "shell/application.h"
#include "look/look.h"
#include "composition/composition.h"
#include "settings/keychain.h"
#include "platform/backends.h"

#include <buildconfig.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>

#include <memory>
#include <new>

namespace Cli {

namespace {
// Null until main installs the filter below; it then holds the handler that was active before.
QtMessageHandler g_previousHandler = nullptr;

// Drawing offscreen, Qt's platform layer says what it cannot do (raise a window) and that
// there is no session (no runtime folder). Neither concerns what a command draws: only the
// command's own output and real errors are printed.
void quietOffscreenNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Severity and prefix must both match, so the same words logged as critical still get through.
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("This plugin does not support"))
            || message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))))
        return;
    // Type and context are passed on untouched, so other messages keep the format and fatal
    // handling they had before.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

const QList<Command> &commands()
{
    // Built on the first call and kept until the process ends, which is what lets find() hand out
    // pointers into it.
    static const QList<Command> table = {
        {"translate", "translate [--to CODE] [--read] [--provider NAME] [--base-url URL] [--model NAME] [TEXT]",
         "translate TEXT (or standard input) and print the answer", Needs::Core, translateCommand},
        {"models", "models [--provider NAME] [--base-url URL]", "list the models the AI service offers", Needs::Core, modelsCommand},
        {"defaults", "defaults read [KEY] | write KEY [-string|-bool|-int|-date|-data] VALUE | delete KEY",
         "read and change the stored settings", Needs::Core, defaultsCommand},
        {"preview", "preview card|toolbar|settings [--page ai|usage|shortcuts|permission(s)|general (settings)] [--mode translate|read|screenshot] [--state loading|result|error (card), hover|pressed (toolbar), checking|works|rejected|recording (settings)] [--original] [--lang zh|en] [--pinned] [--opaque] [--long] [--dark] [--scale N] --out FILE.png",
         "draw the result card, the caret toolbar or a settings page into a PNG, without a desktop", Needs::Widgets, previewCommand},
        {"selection", "selection [--after SECONDS]", "print what would be read from the frontmost application, with the log of the read", Needs::Widgets, selectionCommand},
        {"settings", "settings [--page ai|usage|shortcuts|permission(s)|general]", "show the settings window (the running tray application's, else one on its own)", Needs::Widgets, settingsCommand},
        {"app", "app translate|screenshot|settings|quit", "tell the running tray application what to do", Needs::Core, appCommand},
        {"key", "key set PROVIDER [--base-url URL] | delete PROVIDER [--base-url URL] | status", "store, delete or check the API keys in the keyring (a key is sent only to the address it was stored for: the one in the settings unless --base-url names another)", Needs::Core, keyCommand},
        {"update", "update check | install [--no-restart] | status", "look for a new version, install it, or tell whether this copy can update itself", Needs::Core, updateCommand},
        {"ocr", "ocr [--lines] FILE.png", "print the text the on-device recogniser reads in an image (--lines: each line with its box)", Needs::Core, ocrCommand},
    };
    return table;
}

// Matches the whole name, case included, and returns null when there is none. Commands dereference
// the result for their own name, so renaming a table entry means changing those lookups too.
const Command *find(const QString &name)
{
    for (const Command &c : commands()) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

void out(const QString &text)
{
    // The temporary stream flushes when it is destroyed at the end of the statement, so the line
    // is out before the next call writes.
    QTextStream(stdout) << text << '\n';
}

void err(const QString &text)
{
    QTextStream(stderr) << text << '\n';
}

int usage(const Command &command)
{
    err(QStringLiteral("usage: tavrin %1").arg(QLatin1String(command.usage)));
    return exitUsage;
}

QString helpText()
{
    QString text = QStringLiteral("Tavrin %1: translate selected text with an AI service.\n\n"
                                  "usage: tavrin                 start the tray application\n"
                                  "       tavrin COMMAND [ARGS]\n\ncommands:\n")
                       .arg(QLatin1String(BuildConfig::version));
    // Names are padded to 12 columns: "app" gets nine spaces. A name of 12 or more characters
    // would run into its summary.
    for (const Command &c : commands())
        text += QStringLiteral("  %1%2\n").arg(QString::fromLatin1(c.name).leftJustified(12), QLatin1String(c.summary));
    text += QStringLiteral("\nThe key for translate and models comes from the environment variable TAVRIN_API_KEY, else from the keyring (tavrin key set).\n");
    return text;
}

int main(int argc, char **argv)
{
    // Decided before any Qt application object exists, because Application::main is given the
    // untouched argc and argv.
    if (argc <= 1)
        return Application::main(argc, argv);
    QString name;
    if (argc > 1)
        name = QString::fromLocal8Bit(argv[1]);
    // Help and version are answered before an application object is created, so they work without
    // a display.
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        QTextStream(stdout) << helpText();
        return 0;
    }
    if (name == QLatin1String("--version")) {
        out(QLatin1String(BuildConfig::version));
        return 0;
    }
    const Command *command = find(name);
    // An empty first argument counts as a request for help: text on standard output, exit code 0.
    // An unknown name gets the same text on standard error and 64.
    if (!command) {
        if (!name.isEmpty())
            err(QStringLiteral("tavrin: unknown command \"%1\"").arg(name));
        QTextStream(name.isEmpty() ? stdout : stderr) << helpText();
        return name.isEmpty() ? 0 : exitUsage;
    }

    // Declared outside the block that holds the Composition, so the application object outlives
    // everything the command built.
    std::unique_ptr<QCoreApplication> app;
    platform::QtPlatformChoice qpa;
    switch (command->needs) {
    case Needs::Core: app = std::make_unique<QCoreApplication>(argc, argv); break;
    case Needs::Gui: app = std::make_unique<QGuiApplication>(argc, argv); break;
    // The offscreen platform is a fallback for when all three variables are empty; a platform the
    // user named is kept. It must be set before QApplication is constructed, which is when Qt
    // reads it.
    case Needs::Widgets:
        // Without a display, widgets can still be drawn offscreen.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Reads the variable again to cover both the fallback above and an offscreen platform
        // chosen by the user. The filter goes in before the constructor, which may already log.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
            g_previousHandler = qInstallMessageHandler(quietOffscreenNotes);
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setWindowIcon(Look::applicationIcon());
        break;
    }
    qpa.forget();
    // Set before the Composition is built, so code that asks Qt for the application name from
    // there on gets this one.
    QCoreApplication::setApplicationName(QStringLiteral("tavrin"));
    QCoreApplication::setApplicationVersion(QLatin1String(BuildConfig::version));

    // A command that asks the keyring may wait on a window of the keyring's own: say so,
    // or the terminal seems to hang.
    QString announced;
    // With app as the context object, the connection ends when the application object does.
    QObject::connect(&KeyringWait::instance(), &KeyringWait::changed, app.get(), [&announced] {
        const QString what = KeyringWait::instance().what();
        // The last text is remembered even after the wait ends: the sequence A, empty, A prints
        // one line, while A, B prints two.
        if (what.isEmpty() || what == announced)
            return;
        announced = what;
        err(QStringLiteral("tavrin: waiting for the keyring: %1; answer it there to go on.").arg(what));
    });

    // Taken from Qt and not from argv, since the GUI application classes remove options they
    // handle themselves, such as -platform. Dropping the program and command names turns "tavrin
    // app quit" into just "quit"; the minimum keeps the removal within a shorter list.
    QStringList args = QCoreApplication::arguments();
    args.remove(0, std::min<qsizetype>(2, args.size()));
    // Starts as failure so that running out of memory, which skips the assignment, still ends with
    // exit code 1.
    int code = exitFailure;
    {
        Composition root;
        try {
            code = command->run(root, args);
        } catch (const std::bad_alloc &) {
            // Inputs are bounded; this is the last line for whatever still runs out.
            err(QStringLiteral("tavrin %1: out of memory").arg(name));
        }
    }
    return code;
}

} // namespace Cli
