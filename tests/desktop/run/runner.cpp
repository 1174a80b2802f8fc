// The run controller over the session's platform, driven by lines on standard input: the
// run desktop suite drives runs through it, the controller wired as the tray application
// wires it, without the tray, menus and shortcuts around them.
//
//   tavrin-runner            reads commands, one per line:
//     translate CODE | read CODE   Controller::run in that mode
//     shortcut                     the shortcut's run (translate or read, by the field)
//     screenshot                   Controller::runScreenshot
//     replace | retry | settings   the card's actions, as its buttons call them
//     language CODE                the card's language menu
//     quit
//
// Writes one JSON object per line to standard output: {"event":"ready"} once set up,
// {"event":"busy","value":B}, and {"event":"card",...} after every change of the card
// (kind, text, original, mode, language, canRetry, offerSettings, visible, its X window,
// and the default button's title and centre in X screen pixels).
//
// The key is the keyring's, or TAVRIN_API_KEY when set. The screen capture of this
// program always ends as cancelled.

#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "composition/composition.h"
#include "platform/platform.h"
#include "run/controller.h"
#include "run/screentext.h"
#include "settings/preferences.h"
#include "settings/providers.h"
#include "settings/secretstore.h"
#include "text/textbridge.h"

#include <chrono>
#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// Reports that capture is permitted, so a screenshot command is not held up by permission, then
// ends at once without an image or an overlay.
class NoCapture final : public RegionCapture
{
public:
    bool isPermitted() const override { return true; }
    void requestPermission() override {}
    bool openPermissionSettings() override { return false; }
    QCoro::Task<std::optional<QImage>> captureRegion() override { co_return std::nullopt; }
};

// Controller takes a recogniser by reference, so there has to be one; this one answers with an
// error and never looks at the image.
class NoRecognizer final : public TextRecognizer
{
public:
    QCoro::Task<ScreenText::Recognition> recognize(QImage) override
    {
        co_return ScreenText::RecognitionError{QStringLiteral("no recogniser in this program")};
    }
};

// Compact JSON escapes line breaks inside strings, so the newline added here is the only one and a
// reader can split on it. The flush is needed because output to a pipe is buffered in blocks, and
// a test waiting for the event would otherwise not see it.
void emitEvent(const QJsonObject &event)
{
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString kindName(const ReviewState &state)
{
    return state.isResult()  ? QStringLiteral("result")
        : state.isStreaming() ? QStringLiteral("streaming")
        : state.isError()     ? QStringLiteral("error")
                              : QStringLiteral("loading");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    Composition::Parts parts;
    parts.capture = std::make_unique<NoCapture>();
    parts.recognizer = std::make_unique<NoRecognizer>();
    const QString envKey = qEnvironmentVariable("TAVRIN_API_KEY");
    if (!envKey.isEmpty()) {
        auto store = std::make_shared<MemorySecretStore>();
        store->secrets.insert(Preferences::keyAccount(Preferences::provider()), envKey);
        parts.secrets = store;
    }
    Composition root(std::move(parts));
    // Reading and replacing need the accessibility bus or key presses; a session with
    // neither has nothing to run against.
    if (!root.platform().accessibility->hasService() && !root.platform().keys->canPostKeys()) {
        std::fprintf(stderr, "tavrin-runner: this session can neither read text nor send keys\n");
        return 1;
    }
    Controller &controller = root.controller();
    controller.setOnBusyChange([](bool busy) { emitEvent({{QStringLiteral("event"), QStringLiteral("busy")}, {QStringLiteral("value"), busy}}); });
    controller.setOpenSettings([] { emitEvent({{QStringLiteral("event"), QStringLiteral("openSettings")}}); });

    ReviewModel &model = controller.panel().model();
    // The view rebuilds on the same change; report once it has.
    QTimer report;
    report.setSingleShot(true);
    report.setInterval(0);
    QObject::connect(&model, &ReviewModel::changed, &report, qOverload<>(&QTimer::start));
    QObject::connect(&report, &QTimer::timeout, [&] {
        QJsonObject card{
            {QStringLiteral("event"), QStringLiteral("card")},
            {QStringLiteral("kind"), kindName(model.state())},
            {QStringLiteral("text"), model.state().text()},
            {QStringLiteral("mode"), model.mode().isTranslate() ? QStringLiteral("translate") : QStringLiteral("read")},
            {QStringLiteral("language"), model.mode().language().code},
            {QStringLiteral("canRetry"), model.canRetry()},
            {QStringLiteral("offerSettings"), model.state().offerSettings()},
            {QStringLiteral("visible"), controller.panel().isVisible()},
        };
        if (model.original())
            card.insert(QStringLiteral("original"), *model.original());
        if (ReviewPanel *panel = controller.panel().panel()) {
            card.insert(QStringLiteral("window"), QString::number(panel->winId()));
            card.insert(QStringLiteral("height"), controller.panel().frame().height());
            if (auto *button = panel->findChild<QAbstractButton *>(QStringLiteral("defaultButton")))
                card.insert(QStringLiteral("defaultEnabled"), button->isEnabled());
            if (auto *button = panel->findChild<QAbstractButton *>(QStringLiteral("defaultButton")); button && button->isVisible()) {
                const QPoint centre = button->mapToGlobal(button->rect().center());
                const qreal ratio = button->devicePixelRatioF();
                card.insert(QStringLiteral("button"), button->text());
                card.insert(QStringLiteral("buttonX"), qRound(centre.x() * ratio));
                card.insert(QStringLiteral("buttonY"), qRound(centre.y() * ratio));
            }
        }
        emitEvent(card);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffer;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        buffer.append(chunk, n);
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QStringList words = QString::fromUtf8(buffer.left(end)).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            buffer.remove(0, end + 1);
            const QString command = words.value(0);
            const TranslateLanguage language = Languages::language(words.value(1));
            if (command == QLatin1String("shortcut"))
                controller.runForFrontmost(std::chrono::steady_clock::now());
            else if (command == QLatin1String("translate"))
                controller.run(RewriteMode::translate(language));
            else if (command == QLatin1String("read"))
                controller.run(RewriteMode::read(language, false));
            else if (command == QLatin1String("screenshot"))
                controller.runScreenshot();
            else if (command == QLatin1String("replace"))
                model.onReplace(model.state().text());
            else if (command == QLatin1String("retry"))
                model.onRetry();
            else if (command == QLatin1String("settings"))
                model.onOpenSettings();
            else if (command == QLatin1String("language"))
                model.onChangeLanguage(language);
            else if (command == QLatin1String("quit"))
                QCoreApplication::quit();
        }
    });

    emitEvent({{QStringLiteral("event"), QStringLiteral("ready")}});
    const int status = app.exec();
    root.handOverClipboard();
    return status;
}
