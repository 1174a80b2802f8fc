// The clipboard through wlr data-control in the headless Wayland sessions: what another
// client copied is read byte for byte, what we write reaches other clients under every
// type, and a saved clipboard comes back exactly. wl-clipboard plays the other client.

#include "platform/wayland/datacontrolpasteboard.h"

#include "desktoptools.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using namespace DesktopTools;
using platform::PasteboardItem;
using platform::wayland::DataControlPasteboard;
namespace PasteboardType = platform::PasteboardType;

namespace {

/// What another client pastes under `type`; nullopt when it gets nothing. `run` keeps the
/// event loop turning, so this process serves its own clipboard meanwhile.
std::optional<QByteArray> wlPaste(const QString &type)
{
    const Result r = run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    return r.exitCode == 0 ? std::optional<QByteArray>(r.out) : std::nullopt;
}

QSet<QString> wlTypes()
{
    const Result r = run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
    QSet<QString> types;
    if (r.exitCode != 0)
        return types;
    for (const QByteArray &line : r.out.split('\n')) {
        if (!line.isEmpty())
            types.insert(QString::fromUtf8(line));
    }
    return types;
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

} // namespace

class DataControlPasteboardTest : public QObject
{
    Q_OBJECT

    bool m_offered = false;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"), "not a Wayland session");
        m_offered = compositorOffers(QStringLiteral("zwlr_data_control_manager_v1"));
    }

    // Available exactly where the compositor offers the protocol (not on GNOME Shell), and
    // without it nothing is read or written.
    void availability()
    {
        DataControlPasteboard pasteboard;
        QCOMPARE(pasteboard.isAvailable(), m_offered);
        if (m_offered)
            return;
        QCOMPARE(pasteboard.itemCount(), 0);
        QVERIFY(!pasteboard.writeItems({{{QString(PasteboardType::PlainText), "lost?"}}}));
    }

    void withoutCompositor()
    {
        const QByteArray display = qgetenv("WAYLAND_DISPLAY");
        qputenv("WAYLAND_DISPLAY", "tavrin-no-such-display");
        DataControlPasteboard pasteboard;
        qputenv("WAYLAND_DISPLAY", display);
        QVERIFY(!pasteboard.isAvailable());
        QCOMPARE(pasteboard.itemCount(), 0);
        QVERIFY(pasteboard.types().isEmpty());
        QVERIFY(!pasteboard.string(QString(PasteboardType::PlainText)));
        QVERIFY(!pasteboard.writeItems({{{QString(PasteboardType::PlainText), "x"}}}));
        pasteboard.clearContents();
    }

    void readsAnotherClient_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << QString(PasteboardType::PlainText) << QStringLiteral("Grüße, 世界\n  indented\n").toUtf8();
        QTest::newRow("binary with NUL") << QStringLiteral("application/octet-stream") << QByteArray("\0\x01\xff\r\n\0end", 9);
        QTest::newRow("image") << QStringLiteral("image/png") << pngBytes();
        // Far more than a pipe holds at once.
        QTest::newRow("3 MiB") << QStringLiteral("application/x-tavrin-test") << randomBytes(3 << 20);
    }
    void readsAnotherClient()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        if (!m_offered)
            QSKIP("no wlr data-control in this session");
        DataControlPasteboard pasteboard;
        const qint64 before = pasteboard.changeCount();
        QVERIFY(wlCopy(type, bytes));
        QVERIFY(waitUntil([&] { return pasteboard.changeCount() != before; }));
        QVERIFY(!pasteboard.ownsSelection());
        QCOMPARE(pasteboard.itemCount(), 1);
        QVERIFY2(pasteboard.itemTypes(0).contains(type), qPrintable(pasteboard.itemTypes(0).join(u' ')));
        QCOMPARE(pasteboard.itemData(0, type, QDeadlineTimer(waitTimeoutMs)), std::optional<QByteArray>(bytes));
        if (type == PasteboardType::PlainText)
            QCOMPARE(pasteboard.string(type), std::optional<QString>(QString::fromUtf8(bytes)));
        QVERIFY(!pasteboard.itemData(1, type));
        QVERIFY(!pasteboard.itemData(0, QStringLiteral("application/x-not-offered")));
    }

    // Every type of our item reaches another client, plain text also under the X names;
    // the write counts once, at once.
    void writesForOtherClients()
    {
        if (!m_offered)
            QSKIP("no wlr data-control in this session");
        DataControlPasteboard pasteboard;
        const QByteArray text = QStringLiteral("translated — 翻訳").toUtf8();
        const QByteArray html = "<b>translated</b>";
        const QByteArray binary("\0\0\x7f\x80", 4);
        const PasteboardItem item{{QString(PasteboardType::PlainText), text},
                                  {QString(PasteboardType::Html), html},
                                  {QStringLiteral("application/x-tavrin-test"), binary}};
        const qint64 before = pasteboard.changeCount();
        QVERIFY(pasteboard.writeItems({item}));
        QCOMPARE(pasteboard.changeCount(), before + 1);
        QVERIFY(pasteboard.ownsSelection());

        QCOMPARE(wlPaste(QString(PasteboardType::PlainText)), std::optional<QByteArray>(text));
        QCOMPARE(wlPaste(QString(PasteboardType::Html)), std::optional<QByteArray>(html));
        QCOMPARE(wlPaste(QStringLiteral("application/x-tavrin-test")), std::optional<QByteArray>(binary));
        for (const QString &alias : {QStringLiteral("text/plain"), QStringLiteral("UTF8_STRING"), QStringLiteral("TEXT")})
            QCOMPARE(wlPaste(alias), std::optional<QByteArray>(text));
        QCOMPARE(pasteboard.changeCount(), before + 1);
        // Our own data is read from memory (a read through the compositor would wait for us).
        QCOMPARE(pasteboard.itemData(0, QString(PasteboardType::Html)), std::optional<QByteArray>(html));
        QCOMPARE(pasteboard.string(QString(PasteboardType::PlainText)), std::optional<QString>(QString::fromUtf8(text)));
    }

    // The Copy fallback's round: save what the user had, put our text there, put theirs
    // back. Another client then reads the same types and the same bytes.
    void restoresByteForByte()
    {
        if (!m_offered)
            QSKIP("no wlr data-control in this session");
        DataControlPasteboard pasteboard;
        const QByteArray image = pngBytes();
        QVERIFY(wlCopy(QStringLiteral("image/png"), image));
        QVERIFY(waitUntil([&] { return pasteboard.itemTypes(0).contains(QStringLiteral("image/png")); }));
        const QSet<QString> typesBefore = wlTypes();

        PasteboardItem saved;
        for (const QString &type : pasteboard.itemTypes(0)) {
            const auto bytes = pasteboard.itemData(0, type, QDeadlineTimer(waitTimeoutMs));
            QVERIFY2(bytes, qPrintable(type));
            saved.insert(type, *bytes);
        }
        QVERIFY(pasteboard.replaceContents({{{QString(PasteboardType::PlainText), "copied word"}}}));
        QCOMPARE(wlPaste(QString(PasteboardType::PlainText)), std::optional<QByteArray>("copied word"));

        QVERIFY(pasteboard.replaceContents({saved}));
        QCOMPARE(wlTypes(), typesBefore);
        QCOMPARE(wlPaste(QStringLiteral("image/png")), std::optional<QByteArray>(image));
    }

    void clearEmpties()
    {
        if (!m_offered)
            QSKIP("no wlr data-control in this session");
        DataControlPasteboard pasteboard;
        QVERIFY(wlCopy(QString(PasteboardType::PlainText), "someone's"));
        QVERIFY(waitUntil([&] { return pasteboard.itemCount() == 1; }));
        const qint64 before = pasteboard.changeCount();
        pasteboard.clearContents();
        QCOMPARE(pasteboard.changeCount(), before + 1);
        QCOMPARE(pasteboard.itemCount(), 0);
        // As another client finds it (wl-paste waits on KWin for a selection to come when
        // there is none, so a second connection of ours looks instead).
        DataControlPasteboard other;
        QVERIFY(other.isAvailable());
        QCOMPARE(other.itemCount(), 0);
    }

    // A password manager's entry: no text, no data, but a snapshot still copies it, and
    // other clients paste it as the entry asked.
    void secretEntryIsNotRead()
    {
        if (!m_offered)
            QSKIP("no wlr data-control in this session");
        DataControlPasteboard pasteboard;
        const PasteboardItem entry{{QString(PasteboardType::PlainText), "hunter2"},
                                   {QString(PasteboardType::PasswordManagerHint), "secret"}};
        QVERIFY(pasteboard.writeItems({entry}));
        QVERIFY(!pasteboard.string(QString(PasteboardType::PlainText)));
        QVERIFY(!pasteboard.data(QString(PasteboardType::PlainText)));
        QCOMPARE(pasteboard.itemData(0, QString(PasteboardType::PlainText)), std::optional<QByteArray>("hunter2"));
        QCOMPARE(wlPaste(QString(PasteboardType::PasswordManagerHint)), std::optional<QByteArray>("secret"));
        QCOMPARE(wlPaste(QString(PasteboardType::PlainText)), std::optional<QByteArray>("hunter2"));
    }

    // A reader that goes away in the middle of a large transfer ends that transfer only:
    // this process lives on and serves the next reader in full.
    void readerGoneMidTransfer()
    {
        if (!m_offered)
            QSKIP("no wlr data-control in this session");
        DataControlPasteboard pasteboard;
        const QByteArray big = randomBytes(8 << 20);
        QVERIFY(pasteboard.writeItems({{{QStringLiteral("application/x-tavrin-test"), big}}}));
        const Result cut = run(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                      QStringLiteral("wl-paste --type application/x-tavrin-test | head -c 10 | wc -c")});
        QCOMPARE(cut.out.trimmed(), QByteArray("10"));
        QCOMPARE(wlPaste(QStringLiteral("application/x-tavrin-test")), std::optional<QByteArray>(big));
    }

    // Another client's copy replaces ours: we no longer claim it, and read theirs.
    void anotherClientTakesOver()
    {
        if (!m_offered)
            QSKIP("no wlr data-control in this session");
        DataControlPasteboard pasteboard;
        QVERIFY(pasteboard.writeItems({{{QString(PasteboardType::PlainText), "ours"}}}));
        const qint64 ours = pasteboard.changeCount();
        QVERIFY(wlCopy(QString(PasteboardType::PlainText), "theirs"));
        QVERIFY(waitUntil([&] { return pasteboard.changeCount() == ours + 1; }));
        QVERIFY(!pasteboard.ownsSelection());
        QCOMPARE(pasteboard.string(QString(PasteboardType::PlainText)), std::optional<QString>(QStringLiteral("theirs")));
    }
};

QTEST_GUILESS_MAIN(DataControlPasteboardTest)
#include "tst_datacontrolpasteboard.moc"
