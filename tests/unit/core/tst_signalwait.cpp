#include "core/signalwait.h"

#include <QCoroTask>
#include <QTest>

#include <memory>

class Sender final : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void fired(int value);
};

class TestSignalWait final : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endsAsItShould_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("came");
        QTest::newRow("signal") << "signal" << true;
        QTest::newRow("time runs out") << "nothing" << false;
        QTest::newRow("sender destroyed") << "destroy" << false;
        // The signal is sent, then the time runs out before the loop turns: the signal came
        // first, and nothing of the wait may run after the coroutine has gone on.
        QTest::newRow("signal, then time out in the same turn") << "signal late" << true;
    }

    void endsAsItShould()
    {
        QFETCH(QString, event);
        QFETCH(bool, came);
        auto sender = std::make_unique<Sender>();
        std::optional<bool> result;
        auto waiting = [](Sender *s, std::optional<bool> &out) -> QCoro::Task<void> {
            out = co_await SignalWait(s, &Sender::fired, std::chrono::milliseconds(50));
        };
        QCoro::Task<void> task = waiting(sender.get(), result);
        if (event == QLatin1String("signal")) {
            Q_EMIT sender->fired(1);
        } else if (event == QLatin1String("destroy")) {
            sender.reset();
        } else if (event == QLatin1String("signal late")) {
            Q_EMIT sender->fired(1);
            QTest::qSleep(80);
        }
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
        QCOMPARE(*result, came);
        // Signals after the end reach nothing (an awaiter that still listened would be gone).
        if (sender)
            Q_EMIT sender->fired(2);
        QTest::qWait(80);
        QCOMPARE(*result, came);
    }

    void senderAlreadyGoneDoesNotWait()
    {
        QPointer<Sender> gone = new Sender;
        delete gone.data();
        std::optional<bool> result;
        auto waiting = [](Sender *s, std::optional<bool> &out) -> QCoro::Task<void> {
            out = co_await SignalWait(s, &Sender::fired);
        };
        QCoro::Task<void> task = waiting(gone.data(), result);
        QVERIFY(result.has_value());
        QCOMPARE(*result, false);
    }
};

QTEST_GUILESS_MAIN(TestSignalWait)
#include "tst_signalwait.moc"
