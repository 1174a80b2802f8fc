// Screenshot trigger to overlay on screen through the run controller: runScreenshot()
// reads the settings and the key (an in-memory key store here, not the desktop keyring),
// grabs the screens and shows the overlays. Run inside tests/desktop/session.sh.
#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "core/settingsstore.h"
#include "composition/composition.h"
#include "platform/backends.h"
#include "platform/platform.h"
#include "run/controller.h"
#include "run/recognizerclient.h"
#include "run/screenregioncapture.h"
#include "settings/preferences.h"
#include "settings/providers.h"
#include "settings/secretstore.h"
#include "text/textbridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

int main(int argc, char **argv)
{
    QTemporaryDir profile;
    qputenv("XDG_CONFIG_HOME", profile.filePath(QStringLiteral("config")).toLocal8Bit());
    QApplication app(argc, argv);
    auto secrets = std::make_shared<MemorySecretStore>();
    Composition::Parts parts;
    parts.secrets = secrets;
    // The screen's own capture, kept at hand to time its overlays.
    parts.platform = platform::createPlatform();
    auto screen = std::make_unique<ScreenRegionCapture>(*parts.platform->screenGrabber);
    ScreenRegionCapture &capture = *screen;
    parts.capture = std::move(screen);
    parts.recognizer = std::make_unique<RecognizerClient>();
    Composition root(std::move(parts));
    Preferences::setProvider(Provider::OpenAICompatible);
    Preferences::setOpenAIBaseURL(QStringLiteral("https://127.0.0.1:9/v1"));
    Preferences::setModel(QStringLiteral("bench"), Provider::OpenAICompatible);
    // The key for the address just set: a key is sent only where it was stored for.
    secrets->secrets.insert(Preferences::keyAccount(Provider::OpenAICompatible), QStringLiteral("sk-bench"));
    Controller &controller = root.controller();

    QList<double> ms;
    for (int i = 0; i < 10; ++i) {
        QEventLoop loop;
        QElapsedTimer timer;
        const auto shown = QObject::connect(&capture, &ScreenRegionCapture::overlaysShown, &loop, [&] {
            ms.append(timer.nsecsElapsed() / 1e6);
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        timer.start();
        controller.runScreenshot();
        loop.exec();
        QObject::disconnect(shown);
        capture.cancel();
        QEventLoop settle;
        QTimer::singleShot(100, &settle, &QEventLoop::quit);
        settle.exec();
    }
    std::sort(ms.begin(), ms.end());
    QTextStream(stdout) << QStringLiteral("screenshot trigger (Controller::runScreenshot) to every overlay painted: median %1 ms, worst %2 ms over %3 runs (budget 150 ms)\n")
                               .arg(ms.isEmpty() ? 0 : ms.at(ms.size() / 2), 0, 'f', 1)
                               .arg(ms.isEmpty() ? 0 : ms.last(), 0, 'f', 1)
                               .arg(ms.size());
    return ms.size() == 10 ? 0 : 1;
}
