// The recogniser client against a recogniser that misbehaves on request.
#include "fakerecognizer.h"
#include "run/recognizerclient.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

using FakeRecognizer::Act;
using namespace std::chrono_literals;

namespace {

// The picture itself tells the fake recogniser what to do, so a test picks the behaviour per
// request while the client stays as it is in real use. The size comes back in a good answer, which
// shows whose answer it is.
ScreenText::Recognition recognize(RecognizerClient &client, Act act, QSize size = QSize(40, 20))
{
    return QCoro::waitFor(client.recognize(FakeRecognizer::image(act, size)));
}

// Empty when text was recognised. A test that wants a failure checks for a non-empty result, so
// the error must also come with a detail.
QString errorOf(const ScreenText::Recognition &r)
{
    const auto *e = std::get_if<ScreenText::RecognitionError>(&r);
    return e ? e->detail : QString();
}

} // namespace

// Each test makes its own client and drives it through recognize(), then looks at the result, at
// isRunning() and at the process number. The number tells whether the same process went on or a
// new one was started. Waiting on a task runs the event loop, which the client's timeouts and the
// process's output depend on.
class TestRecognizerClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answerInReadingOrder();
    void badAnswers_data();
    void badAnswers();
    void failureKeepsProcess();
    void answerTwice();
    void crashThenRestart();
    void killedMidRecognition();
    void hangEndsProcess();
    void idleEndsProcess();
    void warmUp();
    void missingProgram();
    void requestsInOrder();
    void destroyedWhileWaiting();
    void emptyImage();
};

void TestRecognizerClient::answerInReadingOrder()
{
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    // Creating the client starts nothing; the first request does.
    QVERIFY(!client.isRunning());
    const auto r = recognize(client, Act::Answer, QSize(123, 45));
    QCOMPARE(std::get<QString>(r), QStringLiteral("first line\nsecond line\n123x45"));
    QVERIFY(client.isRunning());
}

void TestRecognizerClient::badAnswers_data()
{
    QTest::addColumn<Act>("act");
    QTest::newRow("not a frame") << Act::Garbage;
    QTest::newRow("length over the bound") << Act::Oversized;
    QTest::newRow("text not UTF-8") << Act::BadUtf8;
    QTest::newRow("box outside the unit square") << Act::BoxOutside;
    QTest::newRow("box not a number") << Act::NotANumber;
    QTest::newRow("bytes after the lines") << Act::TrailingBytes;
    QTest::newRow("more lines claimed than sent") << Act::CountTooHigh;
    QTest::newRow("an image instead of lines") << Act::SendImage;
    QTest::newRow("answer to another request") << Act::WrongNumber;
    QTest::newRow("half a frame, then gone") << Act::HalfAndExit;
}

void TestRecognizerClient::badAnswers()
{
    QFETCH(Act, act);
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    // Bounds the wait for each answer, so a row cannot block the run for long.
    client.setHangTimeout(30s);
    // A good answer first, so that the process number noted below belongs to a process known to
    // work.
    const auto first = recognize(client, Act::Answer);
    QVERIFY(std::holds_alternative<QString>(first));
    const qint64 pid = client.processId();
    const auto bad = recognize(client, act);
    QVERIFY2(!errorOf(bad).isEmpty(), "a bad answer is an error");
    // A recogniser that said something wrong is not trusted again: the next one is new.
    const auto next = recognize(client, Act::Answer);
    QCOMPARE(std::get<QString>(next), QStringLiteral("first line\nsecond line\n40x20"));
    QVERIFY(client.processId() != pid);
}

// A failure the recogniser reports in a proper frame is an ordinary answer. Only that request
// fails, with the recogniser's own words as the detail, and the process goes on, unlike after the
// answers in badAnswers().
void TestRecognizerClient::failureKeepsProcess()
{
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    const auto r = recognize(client, Act::Failure);
    QCOMPARE(errorOf(r), QStringLiteral("no model for this"));
    const qint64 pid = client.processId();
    // Without this check, two numbers of 0 would compare equal below though nothing was running.
    QVERIFY(pid > 0);
    QVERIFY(std::holds_alternative<QString>(recognize(client, Act::Answer)));
    QCOMPARE(client.processId(), pid);
}

void TestRecognizerClient::answerTwice()
{
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    // The second answer must not be taken for the next request's.
    auto first = client.recognize(FakeRecognizer::image(Act::AnswerTwice));
    auto second = client.recognize(FakeRecognizer::image(Act::Answer));
    QCOMPARE(std::get<QString>(QCoro::waitFor(std::move(first))), QStringLiteral("once"));
    const auto r = QCoro::waitFor(std::move(second));
    // Depending on when the surplus answer is read, the second request fails or gets its own
    // answer; both are fine. Getting "once" is not.
    QVERIFY(!errorOf(r).isEmpty() || std::get<QString>(r).startsWith(QStringLiteral("first line")));
    QVERIFY(std::holds_alternative<QString>(recognize(client, Act::Answer)));
}

void TestRecognizerClient::crashThenRestart()
{
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    QSignalSpy started(&client, &RecognizerClient::processStarted);
    QVERIFY(!errorOf(recognize(client, Act::Crash)).isEmpty());
    QVERIFY(!client.isRunning());
    QVERIFY(std::holds_alternative<QString>(recognize(client, Act::Answer)));
    // One start for the request that crashed and one for the next. The crashed request is not
    // tried again, or there would be more.
    QCOMPARE(started.size(), 2);
}

void TestRecognizerClient::killedMidRecognition()
{
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    // The fake never answers this one, so the request is sure to be open when the signal arrives.
    auto task = client.recognize(FakeRecognizer::image(Act::Hang));
    // Stops the test before the kill if there is no process, since a number of 0 would signal the
    // test's own group.
    QVERIFY(client.processId() > 0);
    ::kill(pid_t(client.processId()), SIGKILL);
    const auto r = QCoro::waitFor(std::move(task));
    QVERIFY(errorOf(r).contains(QStringLiteral("killed")));
    QVERIFY(std::holds_alternative<QString>(recognize(client, Act::Answer)));
}

void TestRecognizerClient::hangEndsProcess()
{
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    client.setHangTimeout(300ms);
    QElapsedTimer timer;
    timer.start();
    const auto r = recognize(client, Act::Hang);
    // The request may not be given up early: the whole 300 ms have to pass.
    QVERIFY(timer.elapsed() >= 300);
    QVERIFY(errorOf(r).contains(QStringLiteral("no answer")));
    QVERIFY(!client.isRunning());
    // Back to the default, since the next request has to start a process first and 300 ms may be
    // too short for that.
    client.setHangTimeout(RecognizerClient::defaultHangTimeout);
    QVERIFY(std::holds_alternative<QString>(recognize(client, Act::Answer)));
}

void TestRecognizerClient::idleEndsProcess()
{
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    client.setIdleTimeout(1000ms);
    QVERIFY(std::holds_alternative<QString>(recognize(client, Act::Answer)));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(client.isRunning());
    // Keeps the event loop running while it polls, so the idle timeout can fire. The 30 seconds
    // are only an upper limit for slow machines.
    QTRY_VERIFY_WITH_TIMEOUT(!client.isRunning(), 30000);
    QVERIFY(timer.elapsed() >= 1000);
    // Used again, it starts again.
    QVERIFY(std::holds_alternative<QString>(recognize(client, Act::Answer)));
    QVERIFY(client.isRunning());
}

void TestRecognizerClient::warmUp()
{
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    client.setIdleTimeout(1000ms);
    QSignalSpy started(&client, &RecognizerClient::processStarted);
    client.warmUp();
    // The process counts as running as soon as warmUp() returns, without a turn of the event loop.
    QVERIFY(client.isRunning());
    const qint64 pid = client.processId();
    // A second call finds the process running and must not start another: the count stays at 1.
    client.warmUp();
    QCOMPARE(started.size(), 1);
    // The recognition that follows uses the warm process.
    QVERIFY(std::holds_alternative<QString>(recognize(client, Act::Answer)));
    QCOMPARE(client.processId(), pid);
    QCOMPARE(started.size(), 1);
    // Warmed and never used, it still ends when idle.
    QTRY_VERIFY_WITH_TIMEOUT(!client.isRunning(), 30000);
    // This process gets no request at all, so its idle time has to count from the start and not
    // from an answer.
    client.warmUp();
    QTRY_VERIFY_WITH_TIMEOUT(!client.isRunning(), 30000);
}

void TestRecognizerClient::missingProgram()
{
    RecognizerClient client(QStringLiteral("/nonexistent/tavrin-recognizer"));
    QVERIFY(!errorOf(recognize(client, Act::Answer)).isEmpty());
    // Asked twice to show that a failed start leaves the client able to answer, with an error
    // again, and not stuck on the first request.
    QVERIFY(!errorOf(recognize(client, Act::Answer)).isEmpty());
}

// Three requests are queued at once. The sizes 11 × 11 and 33 × 33 show that each task gets its
// own answer. The crash in the middle costs only its own request: the third stays queued and is
// served by a new process.
void TestRecognizerClient::requestsInOrder()
{
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    auto a = client.recognize(FakeRecognizer::image(Act::Answer, QSize(11, 11)));
    auto b = client.recognize(FakeRecognizer::image(Act::Crash));
    auto c = client.recognize(FakeRecognizer::image(Act::Answer, QSize(33, 33)));
    QVERIFY(std::get<QString>(QCoro::waitFor(std::move(a))).endsWith(QStringLiteral("11x11")));
    QVERIFY(!errorOf(QCoro::waitFor(std::move(b))).isEmpty());
    QVERIFY(std::get<QString>(QCoro::waitFor(std::move(c))).endsWith(QStringLiteral("33x33")));
}

void TestRecognizerClient::destroyedWhileWaiting()
{
    auto client = std::make_unique<RecognizerClient>(QStringLiteral(FAKE_RECOGNIZER));
    auto task = client->recognize(FakeRecognizer::image(Act::Hang));
    QVERIFY(client->processId() > 0);
    // Destroying the client has to finish the open task with an error; otherwise the wait below
    // would never end.
    client.reset();
    QVERIFY(!errorOf(QCoro::waitFor(std::move(task))).isEmpty());
}

void TestRecognizerClient::emptyImage()
{
    RecognizerClient client(QStringLiteral(FAKE_RECOGNIZER));
    QVERIFY(!errorOf(QCoro::waitFor(client.recognize(QImage()))).isEmpty());
    // A null image is refused before a process is started for it.
    QVERIFY(!client.isRunning());
}

// Needs an event loop for the processes and timers but no display, as QImage works without a GUI
// application.
QTEST_GUILESS_MAIN(TestRecognizerClient)
#include "tst_recognizerclient.moc"
