// The whole screenshot route in a real X session: the controller's capture overlay over a
// window that shows a rendered sample, a drag made with xdotool, the real recogniser, and
// the recognised text arriving at the local HTTPS service; a recogniser killed in the
// middle gives the card's message and the next capture works.
#include "card/reviewmodel.h"
#include "card/reviewpanel.h"
#include "card/reviewpanelcontroller.h"
#include "core/network.h"
#include "core/prompts.h"
#include "core/settingsstore.h"
#include "desktoptools.h"
#include "fakeaiserver.h"
#include "platform/platform.h"
#include "platform/backends.h"
#include "processrun.h"
#include "run/controller.h"
#include "run/recognizerclient.h"
#include "run/screenregioncapture.h"
#include "settings/keychain.h"
#include "settings/preferences.h"
#include "settings/providers.h"
#include "settings/secretstore.h"
#include "testenvironment.h"
#include "testtls.h"
#include "text/textbridge.h"
#include "textsamples.h"

#include <QApplication>
#include <QJsonArray>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Draws the sample without regard to a scale factor. One image pixel is one screen pixel only at a
// ratio of 1, and captureSample relies on the same when it hands the window's geometry to xdotool
// as X pixels.
class SampleWindow final : public QWidget
{
public:
    explicit SampleWindow(QImage image)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)
        , m_image(std::move(image))
    {
        setFixedSize(m_image.size());
        move(80, 120);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).drawImage(0, 0, m_image);
    }

private:
    QImage m_image;
};

// The content of the second entry in the request's `messages`. A missing entry or field gives an
// empty string, not a crash, and the comparison with the sample then fails.
QString userText(const FakeAIServer::Request &request)
{
    return request.json().value(QStringLiteral("messages")).toArray().at(1).toObject().value(QStringLiteral("content")).toString();
}

} // namespace

class TestScreenshotRoute : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    // Runs after the last cleanup, while the QApplication in main still exists.
    void cleanupTestCase() { Network::releaseShared(); }
    void recognisedTextIsSent();
    void recogniserKilledThenNextCaptureWorks();

private:
    bool captureSample();

    TestEnvironment m_env;
    std::unique_ptr<platform::Platform> m_platform;
    std::unique_ptr<TextBridge> m_bridge;
    std::shared_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<FakeAIServer> m_server;
    std::unique_ptr<ScreenRegionCapture> m_capture;
    std::unique_ptr<RecognizerClient> m_recognizer;
    // Declared after the objects it is given by reference, so that it is destroyed before them
    // even when cleanup has not run.
    std::unique_ptr<Controller> m_controller;
    std::unique_ptr<SampleWindow> m_window;
    TextSamples::Sample m_sample = TextSamples::named(QStringLiteral("chinese-24"));
};

void TestScreenshotRoute::initTestCase()
{
    TestTls::trustInThisProcess();
    m_platform = platform::createPlatform();
    // The session's own platform, not the Null one.
    QVERIFY(m_platform->keys->canPostKeys());
    m_bridge = std::make_unique<TextBridge>(*m_platform);
    m_window = std::make_unique<SampleWindow>(TextSamples::render(m_sample));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Exposed is not yet on the screen where a compositor draws it (xfwm4, GNOME Shell, KWin).
    const QImage sample = TextSamples::render(m_sample).convertToFormat(QImage::Format_RGB32);
    QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::primaryScreen()->grabWindow(0, m_window->x(), m_window->y(), sample.width(), sample.height())
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32)
                                 == sample,
                             20000);
}

void TestScreenshotRoute::init()
{
    QVERIFY(SettingsStore::standard().setString(QStringLiteral("uiLanguage"), QStringLiteral("en")));
    m_secrets = std::make_shared<MemorySecretStore>();
    Keychain::setStore(m_secrets);
    m_server = std::make_unique<FakeAIServer>();
    QVERIFY(m_server->listen());
    Preferences::setProvider(Provider::OpenAICompatible);
    Preferences::setOpenAIBaseURL(m_server->baseUrl().toString());
    m_secrets->secrets.insert(Preferences::keyAccount(Provider::OpenAICompatible), QStringLiteral("sk-test"));
    Preferences::setModel(QStringLiteral("test-model"), Provider::OpenAICompatible);
    Preferences::setScreenshotTarget(QStringLiteral("EN"));
    m_capture = std::make_unique<ScreenRegionCapture>(*m_platform->screenGrabber);
    m_recognizer = std::make_unique<RecognizerClient>();
    m_controller = std::make_unique<Controller>(*m_platform, *m_bridge, *m_capture, *m_recognizer);
}

// The controller goes first, because it was given references to the recogniser and the capture.
// The test's secret store is taken out of Keychain last.
void TestScreenshotRoute::cleanup()
{
    m_controller.reset();
    m_recognizer.reset();
    m_capture.reset();
    m_server.reset();
    Keychain::setStore({});
}

bool TestScreenshotRoute::captureSample()
{
    QSignalSpy shown(m_capture.get(), &ScreenRegionCapture::overlaysShown);
    m_controller->runScreenshot();
    if (!m_controller->isCapturing() || !shown.wait(20000))
        return false;
    const QRect r = m_window->geometry();
    return DesktopTools::drag(r.topLeft(), r.topLeft() + QPoint(r.width(), r.height()));
}

void TestScreenshotRoute::recognisedTextIsSent()
{
    // Queued before the capture, so the answer is ready when the request arrives.
    m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("The weather is fine today.")));
    QVERIFY(captureSample());
    // The recogniser and the request do their work in the event loop that this wait runs.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() == 1, 30000);
    QCOMPARE(userText(m_server->requests().at(0)), m_sample.lines.join(QLatin1Char('\n')));
    ReviewModel &model = m_controller->panel().model();
    QTRY_VERIFY_WITH_TIMEOUT(model.state().isResult(), 30000);
    QCOMPARE(model.state().text(), QStringLiteral("The weather is fine today."));
    QCOMPARE(model.original(), std::optional<QString>(m_sample.lines.join(QLatin1Char('\n'))));
    QVERIFY(!m_controller->isCapturing());
}

void TestScreenshotRoute::recogniserKilledThenNextCaptureWorks()
{
    // Killed as soon as it has started, with the image on its way: in the middle.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(m_recognizer.get(), &RecognizerClient::processStarted, this, [this, once] {
        disconnect(*once);
        ::kill(pid_t(m_recognizer->processId()), SIGKILL);
    });
    QVERIFY(captureSample());
    ReviewModel &model = m_controller->panel().model();
    QTRY_VERIFY_WITH_TIMEOUT(model.state().isError(), 30000);
    QCOMPARE(model.state().text(), QStringLiteral("Couldn't read the text. Try again."));
    QVERIFY(!model.canRetry());
    // Without recognised text nothing may be sent.
    QVERIFY(m_server->requests().isEmpty());

    m_server->enqueue(FakeAIServer::chatAnswer(QStringLiteral("Fine weather.")));
    QVERIFY(captureSample());
    // One request in all, since the failed capture made none.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requests().size() == 1, 30000);
    QCOMPARE(userText(m_server->requests().at(0)), m_sample.lines.join(QLatin1Char('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(model.state().isResult(), 30000);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestScreenshotRoute test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenshotroute.moc"
