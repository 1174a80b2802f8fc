/*
 * Keeps a separate recogniser process warm and feeds it images one at a time over its standard
 * input and output. A coroutine queues a framed request and waits; pump() sends the front of the
 * queue when nothing is in flight, starting a process if needed, and onOutput() matches the answer
 * to it by id. Settling a request stores its result first and wakes the coroutine later through
 * the event loop. A hang timer covers the request in flight and an idle timer the quiet time after
 * the last one; a process that hangs or breaks the protocol is killed, and the queue goes on with
 * a new one.
 */
#include "recognizerclient.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

using namespace RecognizerProtocol;

/// One recognition waiting for its answer. Shared by the waiting task and the client,
/// so that a client destroyed meanwhile still leaves the task something to resume on.
struct RecognizerClient::Request : public QObject {
    Q_OBJECT
public:
    quint32 id = 0;
    QByteArray payload;
    // Empty until the request is settled, with lines or with an error; must be set before
    // settled() fires, because the waiting task reads it on waking.
    std::optional<LinesResult> result;
Q_SIGNALS:
    void settled();
};

namespace {

ScreenText::RecognitionError error(const QString &detail)
{
    return ScreenText::RecognitionError{detail};
}

} // namespace

RecognizerClient::RecognizerClient(QString program, QStringList arguments, QObject *parent)
    : QObject(parent)
    , m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_hangTimer(new QTimer(this))
    , m_idleTimer(new QTimer(this))
{
    m_hangTimer->setSingleShot(true);
    m_hangTimer->setTimerType(Qt::PreciseTimer);
    connect(m_hangTimer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("the recogniser gave no answer within %1 ms").arg(m_hangTimeout.count()));
    });
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setTimerType(Qt::PreciseTimer);
    m_idleTimer->setInterval(defaultIdleTimeout);
    connect(m_idleTimer, &QTimer::timeout, this, [this] { retire(false); });
}

RecognizerClient::~RecognizerClient()
{
    // Both the request in flight and the queued ones get a result, so no waiting coroutine is left
    // hanging.
    if (m_current)
        settle(m_current, error(QStringLiteral("the application is closing")));
    for (const auto &request : m_queue)
        settle(request, error(QStringLiteral("the application is closing")));
    m_queue.clear();
    // With nothing current or queued, an end signal raised by the waits below settles nothing
    // twice, and its pump() starts no new process.
    m_current.reset();
    // A warm recogniser leaves on its own once its input closes; ended ones are reaped.
    if (m_process) {
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(500))
            m_process->kill();
    }
    for (QProcess *process : findChildren<QProcess *>()) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
}

QString RecognizerClient::defaultProgram()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString installed = dir + QStringLiteral("/../" TAVRIN_RECOGNIZER_RELATIVE_PATH);
    if (QFileInfo(installed).isExecutable())
        return QFileInfo(installed).canonicalFilePath();
    return QStringLiteral(TAVRIN_RECOGNIZER_BUILD_PATH);
}

// A countdown already under way starts over with the new length.
void RecognizerClient::setIdleTimeout(std::chrono::milliseconds timeout)
{
    m_idleTimer->setInterval(timeout);
}

// A process still starting counts as running, so a request that follows warmUp() at once does not
// launch a second one.
bool RecognizerClient::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 RecognizerClient::processId() const
{
    return m_process ? m_process->processId() : 0;
}

QCoro::Task<ScreenText::Recognition> RecognizerClient::recognize(QImage image)
{
    const LinesResult result = co_await recognizeLines(std::move(image));
    if (const auto *failure = std::get_if<ScreenText::RecognitionError>(&result))
        co_return *failure;
    co_return ScreenText::joinInReadingOrder(std::get<QList<ScreenText::Line>>(result));
}

QCoro::Task<RecognizerClient::LinesResult> RecognizerClient::recognizeLines(QImage image)
{
    if (image.isNull())
        co_return error(QStringLiteral("empty image"));
    // Scaled to fit the limit on both sides with its proportions kept: an image twice as wide as
    // the limit and less high comes out at half size both ways.
    if (image.width() > int(maxImageSide) || image.height() > int(maxImageSide))
        image = image.scaled(int(maxImageSide), int(maxImageSide), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    auto request = std::make_shared<Request>();
    request->id = ++m_lastId;
    request->payload = frame(Tag::Image, request->id, encodeImage(image));
    // The payload holds the encoded copy, so the pixels need not stay in memory while the request
    // waits its turn.
    image = QImage();
    m_queue.push_back(request);
    // A start that fails at once settles the request in here; the result is then already present
    // and the wait is skipped.
    pump();
    // Answers are delivered through the event loop, never from inside pump().
    if (!request->result)
        co_await qCoro(request.get(), &Request::settled);
    // Uses the request alone, since the client may have been destroyed during the wait.
    co_return *request->result;
}

void RecognizerClient::warmUp()
{
    if (isRunning())
        return;
    startProcess();
    if (!m_current && m_queue.empty())
        m_idleTimer->start();
}

void RecognizerClient::pump()
{
    if (m_current || m_queue.empty())
        return;
    const std::shared_ptr<Request> request = m_queue.front();
    // Set before the process starts, so that a failed start is charged to this request.
    m_current = request;
    m_queue.pop_front();
    m_idleTimer->stop();
    if (!isRunning())
        startProcess();
    // onProcessEnded() may have run inside startProcess() and pumped the next request already;
    // comparing with the local copy keeps this call from sending that one again.
    if (m_current != request || !m_process)
        return; // could not start: that request has already failed
    m_process->write(m_current->payload);
    m_current->payload.clear();
    // Counts from the hand-over, so time in the queue is free but the start of a cold process is
    // included.
    m_hangTimer->start(m_hangTimeout);
}

void RecognizerClient::startProcess()
{
    retire(true);
    // A new reader drops any half frame left by the previous process, which would garble the first
    // answer of this one.
    m_reader = FrameReader(maxAnswerPayload);
    auto *process = new QProcess(this);
    // Assigned before start(), because the handlers below ignore signals from a process that is
    // not the current one.
    m_process = process;
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Tesseract's OpenMP threads spin while they wait: on a busy or 2-core machine they
    // made a recognition ten times slower, and one thread was as fast as two.
    if (!environment.contains(QStringLiteral("OMP_THREAD_LIMIT")))
        environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process->setProcessEnvironment(environment);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == m_process)
            onOutput();
    });
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        onProcessEnded(process, status == QProcess::CrashExit ? QStringLiteral("the recogniser crashed or was killed")
                                                              : QStringLiteral("the recogniser ended with code %1").arg(code));
    });
    // A failed start emits no finished signal, so it is handled here; a crash is left to the
    // finished handler.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            onProcessEnded(process, QStringLiteral("cannot start the recogniser %1: %2").arg(m_program, process->errorString()));
    });
    process->start(m_program, m_arguments);
    if (m_process == process)
        Q_EMIT processStarted();
}

void RecognizerClient::onOutput()
{
    m_reader.append(m_process->readAllStandardOutput());
    // One read may bring several frames or part of one; the loop ends when no complete frame is
    // left or the process is gone.
    while (m_process) {
        auto next = m_reader.next();
        if (std::holds_alternative<std::monostate>(next))
            return;
        if (const auto *bad = std::get_if<ProtocolError>(&next)) {
            fail(QStringLiteral("the recogniser sent a bad frame: %1").arg(bad->detail));
            return;
        }
        const Frame &f = std::get<Frame>(next);
        // With request 7 in flight, a frame numbered 6 or one that comes when nothing was asked
        // ends the process.
        if (!m_current || f.id != m_current->id) {
            fail(QStringLiteral("the recogniser answered request %1, not the one asked").arg(f.id));
            return;
        }
        if (f.tag == Tag::Lines) {
            auto lines = decodeLines(f.payload);
            if (const auto *bad = std::get_if<ProtocolError>(&lines)) {
                fail(QStringLiteral("the recogniser sent bad lines: %1").arg(bad->detail));
                return;
            }
            QList<ScreenText::Line> out;
            for (const Line &line : std::get<QList<Line>>(lines))
                out.append({line.text, line.box});
            settle(m_current, std::move(out));
        } else if (f.tag == Tag::Failure) {
            auto detail = decodeFailure(f.payload);
            if (const auto *bad = std::get_if<ProtocolError>(&detail)) {
                fail(QStringLiteral("the recogniser sent a bad failure: %1").arg(bad->detail));
                return;
            }
            // A failure reported by the recogniser costs this request alone; the process stays up
            // for the next.
            settle(m_current, error(std::get<QString>(detail)));
        } else {
            fail(QStringLiteral("the recogniser sent an image"));
            return;
        }
        // Must come before pump(), which does nothing while a request is current.
        m_current.reset();
        m_hangTimer->stop();
        if (m_queue.empty())
            m_idleTimer->start();
        pump();
    }
}

// The request in flight fails and is not retried; queued ones go on with a new process.
void RecognizerClient::onProcessEnded(QProcess *process, const QString &why)
{
    if (process != m_process)
        return;
    m_process = nullptr;
    // Deferred because this runs inside one of the process's own signals.
    process->deleteLater();
    if (m_current) {
        m_hangTimer->stop();
        settle(m_current, error(why));
        m_current.reset();
    }
    pump();
}

void RecognizerClient::settle(const std::shared_ptr<Request> &request, LinesResult result)
{
    request->result = std::move(result);
    // Queued, so the coroutine never resumes in the middle of the caller's state changes; posted
    // to the request itself, it does not depend on the client living on.
    QMetaObject::invokeMethod(request.get(), &Request::settled, Qt::QueuedConnection);
}

void RecognizerClient::fail(const QString &detail)
{
    m_hangTimer->stop();
    if (m_current) {
        settle(m_current, error(detail));
        m_current.reset();
    }
    // Killed rather than reused: a late answer would arrive during the next request and fail that
    // one too, by its id.
    retire(true);
    pump();
}

void RecognizerClient::retire(bool kill)
{
    QProcess *process = m_process;
    if (!process)
        return;
    // Cleared first, so that later signals from this process are ignored and a new request starts
    // another one, even while this one is still winding down.
    m_process = nullptr;
    m_idleTimer->stop();
    // It has already ended and will emit no further finished signal, so it is deleted from here.
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    if (kill) {
        process->kill();
        return;
    }
    // Closing its input ends the recogniser's loop; one that does not go is ended.
    process->closeWriteChannel();
    // The process is the timer's context, so one that leaves within the five seconds takes the
    // pending kill with it.
    QTimer::singleShot(5000, process, [process] { process->kill(); });
}

#include "recognizerclient.moc"
