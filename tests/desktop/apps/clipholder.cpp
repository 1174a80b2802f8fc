// A process that holds a restored clipboard the way the tray application does, for the
// hand-over tests: it reads the frontmost selection through Copy (or replaces it), says so
// on standard output, and runs until a signal ends it; then it hands the clipboard over.
//   tavrin-clipholder --copy
//   tavrin-clipholder --replace OLD NEW     ("pasted" while the restore is still pending)

#include "platform/exitsignals.h"
#include "platform/platform.h"
#include "platform/backends.h"
#include "text/textbridge.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QTextStream>
#include <QTimer>

namespace {
void say(const QString &line)
{
    QTextStream(stdout) << line << Qt::endl;
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    std::unique_ptr<platform::Platform> services = platform::createPlatform();
    if (!services->keys->canPostKeys())
        return 2;
    platform::ExitSignals signals;
    auto bridge = std::make_unique<TextBridge>(*services);

    QTimer poll;
    if (args.value(0) == QLatin1String("--copy")) {
        QTimer::singleShot(0, &app, [&] {
            [](TextBridge &b) -> QCoro::Task<void> {
                const std::optional<QString> text = co_await b.copySelection(TextBridge::copyWait);
                say(QStringLiteral("read: ") + text.value_or(QStringLiteral("(nothing)")));
                say(QStringLiteral("restored"));
            }(*bridge);
        });
    } else if (args.value(0) == QLatin1String("--replace") && args.size() == 3) {
        QTimer::singleShot(0, &app, [&] { bridge->replaceSelection(args.at(1), args.at(2)); });
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (bridge->pendingRestoreCount() > 0) {
                poll.stop();
                say(QStringLiteral("pasted"));
            }
        });
        poll.start(5);
    } else {
        return 64;
    }
    const int code = app.exec();
    services->pasteboard->handOverBeforeExit();
    say(QStringLiteral("handed over"));
    return code;
}
