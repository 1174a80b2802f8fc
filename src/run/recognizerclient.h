#pragma once

#include "screentext.h"

#include "recognizer/recognizerprotocol.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <deque>
#include <memory>

class QProcess;
class QTimer;

/**
 * Recognises text in the recogniser process (tavrin-recognizer), over its standard input
 * and output. The process starts on first use and stays warm for a while after the last
 * one, so that the models are not in this process's memory while it idles. A recogniser
 * that crashes, hangs or sends what it should not is ended; its recognition fails, and
 * the next one starts a fresh process. Requests are answered one at a time, in order.
 */
class RecognizerClient final : public QObject, public TextRecognizer
{
    Q_OBJECT
public:
    using LinesResult = std::variant<QList<ScreenText::Line>, ScreenText::RecognitionError>;

    static constexpr std::chrono::milliseconds defaultHangTimeout{20000};
    static constexpr std::chrono::milliseconds defaultIdleTimeout{10 * 60 * 1000};

    explicit RecognizerClient(QString program = defaultProgram(), QStringList arguments = {}, QObject *parent = nullptr);
    ~RecognizerClient() override;

    QCoro::Task<ScreenText::Recognition> recognize(QImage image) override;
    /// The lines as the recogniser found them, before reading order and joining.
    QCoro::Task<LinesResult> recognizeLines(QImage image);

    /// Starts the recogniser now if it is not running, so that its models are loaded by
    /// the time an image comes (while the user drags, say). It ends when idle as usual.
    void warmUp();

    /// The installed recogniser, else the one of the build tree.
    static QString defaultProgram();

    /// A recognition not answered within this time fails and ends the process.
    void setHangTimeout(std::chrono::milliseconds timeout) { m_hangTimeout = timeout; }
    /// The process ends this long after its last answer.
    void setIdleTimeout(std::chrono::milliseconds timeout);

    bool isRunning() const;
    /// The running recogniser's process id, 0 when none runs.
    qint64 processId() const;

Q_SIGNALS:
    void processStarted();

private:
    struct Request;
    void pump();
    void startProcess();
    void onOutput();
    void onProcessEnded(QProcess *process, const QString &why);
    void settle(const std::shared_ptr<Request> &request, LinesResult result);
    void fail(const QString &detail);
    void retire(bool kill);

    QString m_program;
    QStringList m_arguments;
    std::chrono::milliseconds m_hangTimeout = defaultHangTimeout;
    QProcess *m_process = nullptr;
    QTimer *m_hangTimer;
    QTimer *m_idleTimer;
    RecognizerProtocol::FrameReader m_reader{RecognizerProtocol::maxAnswerPayload};
    std::deque<std::shared_ptr<Request>> m_queue;
    std::shared_ptr<Request> m_current;
    quint32 m_lastId = 0;
};
