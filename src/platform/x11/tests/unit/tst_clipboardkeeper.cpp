// What the clipboard keeper accepts on its standard input: exactly the encoded targets,
// nothing malformed, truncated or beyond its limits.

#include "platform/x11/x11clipboardkeeper.h"

#include <QtEndian>
#include <QtTest>

using namespace platform::x11;

namespace {
// Counts and lengths as the format carries them: eight bytes, most significant first, so number(2)
// is seven zero bytes and then 02.
QByteArray number(quint64 n)
{
    const quint64 big = qToBigEndian(n);
    return QByteArray(reinterpret_cast<const char *>(&big), sizeof big);
}
const QByteArray header = "TAVRIN-CLIPBOARD 1\n";
} // namespace

class TestClipboardKeeper : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip()
    {
        // Over 3 MiB and an odd size, so the data is no round number of blocks. As 31 is odd, the
        // pattern passes through all 256 byte values before it repeats, zero and newline included.
        QByteArray big(3 * 1024 * 1024 + 5, Qt::Uninitialized);
        for (qsizetype i = 0; i < big.size(); ++i)
            big[i] = char(i * 31);
        // The PNG bytes need their explicit length of 7 because they contain a zero byte. The
        // empty target must come back as an entry with no data, not vanish.
        const X11SelectionOwner::Targets targets = {
            {QStringLiteral("UTF8_STRING"), QStringLiteral("héllo ✓").toUtf8()},
            {QStringLiteral("image/png"), QByteArray("\x89PNG\0\r\n", 7)},
            {QStringLiteral("application/x-empty"), QByteArray()},
            {QStringLiteral("application/x-big"), big},
        };
        const std::optional<X11SelectionOwner::Targets> back = ClipboardKeeper::decode(ClipboardKeeper::encode(targets));
        QVERIFY(back);
        QCOMPARE(*back, targets);
    }

    void refusesMalformedInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        // The rows below cut this up as a 19-byte header, an 8-byte count, then name length, name,
        // data length and data.
        const QByteArray good = ClipboardKeeper::encode({{QStringLiteral("TEXT"), "abc"}});
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("wrong header") << QByteArray("TAVRIN-CLIPBOARD 2\n") + good.mid(header.size());
        QTest::newRow("truncated count") << header + QByteArray(3, '\0');
        QTest::newRow("truncated data") << good.left(good.size() - 1);
        QTest::newRow("trailing bytes") << good + "x";
        // The count is replaced by 2 while only one target follows.
        QTest::newRow("more targets than sent") << header + number(2) + good.mid(header.size() + 8);
        QTest::newRow("too many targets") << header + number(ClipboardKeeper::maxTargets + 1);
        QTest::newRow("empty name") << header + number(1) + number(0) + number(0);
        // All 2000 bytes of the name are present, so it is the name's length that is wrong here,
        // not a truncated input.
        QTest::newRow("name too long") << header + number(1) + number(2000) + QByteArray(2000, 'a') + number(0);
        QTest::newRow("data larger than the limit") << header + number(1) + number(4) + "TEXT" + number(quint64(ClipboardKeeper::maxTotalBytes) + 1);
        // The largest 64-bit value turns into -1 when taken as signed, and wraps around when added
        // to a position, so a careless bounds check would let it through.
        QTest::newRow("length beyond the input") << header + number(1) + number(4) + "TEXT" + number(~quint64(0));
    }

    void refusesMalformedInput()
    {
        QFETCH(QByteArray, input);
        QCOMPARE(ClipboardKeeper::decode(input), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestClipboardKeeper)
#include "tst_clipboardkeeper.moc"
