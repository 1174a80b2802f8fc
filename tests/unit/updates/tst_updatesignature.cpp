/*
 * Tests verifySignature() against signatures made on the spot with freshly built minisign keys. A
 * signature is handled as lines of text: the tests decode a line, change it and put it back, then
 * look at the answer, where an empty optional means accepted and otherwise the problem is named.
 * Together the tests cover both signature forms, the version bound into the trusted comment,
 * single changed bits in each signed part, and the reason given for each kind of refusal. They
 * share one small signed file, and altered copies go to a separate path.
 */
#include "updatetesthelpers.h"

#include "updates/signature.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Updates::SignatureProblem;
using Updates::verifySignature;

namespace {

QByteArray decodeLine(const QByteArray &signature, int line)
{
    return QByteArray::fromBase64(signature.split('\n').at(line));
}

// Splitting and joining on the same character keeps all other lines, and a final line break, byte
// for byte.
QByteArray replaceLine(const QByteArray &signature, int line, const QByteArray &text)
{
    QList<QByteArray> lines = signature.split('\n');
    lines[line] = text;
    return lines.join('\n');
}

} // namespace

class TestUpdateSignature final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    MinisignKey m_key;
    MinisignKey m_otherKey;
    QString m_file;

    // Truncates, so the tampering loop can reuse one name. The file is closed when f goes out of
    // scope, so its content is on disk before the caller uses the path.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_key.isValid());
        QVERIFY(m_otherKey.isValid());
        // Kept short because the tampering test runs a full verification for each of its bytes.
        m_file = writeFile(QStringLiteral("release.tar.gz"), QByteArray("a release archive, small enough to tamper with byte by byte"));
    }

    void minisignSignaturesVerify_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<bool>("wholeKeyFile");
        QTest::newRow("pre-hashed, key line") << false << false;
        QTest::newRow("legacy, key line") << true << false;
        QTest::newRow("pre-hashed, key file") << false << true;
        QTest::newRow("legacy, key file") << true << true;
    }

    void minisignSignaturesVerify()
    {
        QFETCH(bool, legacy);
        QFETCH(bool, wholeKeyFile);
        const QByteArray sig = m_key.sign(m_file, QStringLiteral("timestamp:1766200000\tversion:1.2.0"), legacy);
        QVERIFY(!sig.isEmpty());
        // Makes sure the row tests the form it names: "Ed" marks a legacy signature, "ED" a
        // pre-hashed one.
        QCOMPARE(decodeLine(sig, 1).left(2), legacy ? QByteArray("Ed") : QByteArray("ED"));
        // The verifier takes either the bare base64 line or the complete key file, comment
        // included.
        const QByteArray key = wholeKeyFile ? m_key.publicKeyFile() : m_key.publicKeyLine();
        QCOMPARE(verifySignature(m_file, sig, key, QStringLiteral("1.2.0")), std::nullopt);
    }

    void versionInTrustedComment_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("same") << "version:1.2.0" << "1.2.0" << true;
        QTest::newRow("among other tokens") << "timestamp:1 file:x.tar.gz version:2.0" << "2.0" << true;
        // Versions are compared as text, so 1.2 does not stand for 1.2.0, although both may mean
        // the same release.
        QTest::newRow("shorter form") << "version:1.2" << "1.2.0" << false;
        // The signature itself is genuine. Binding the version is what stops an old release from
        // being passed off as the new one.
        QTest::newRow("older release replayed") << "version:1.1.0" << "1.2.0" << false;
        QTest::newRow("no version") << "timestamp:1766200000" << "1.2.0" << false;
        // The whole token has to match; beginning with the expected version is not enough.
        QTest::newRow("prefix only") << "version:1.2.0-beta" << "1.2.0" << false;
    }

    void versionInTrustedComment()
    {
        QFETCH(QString, comment);
        QFETCH(QString, expected);
        QFETCH(bool, accepted);
        const QByteArray sig = m_key.sign(m_file, comment);
        const auto problem = verifySignature(m_file, sig, m_key.publicKeyLine(), expected);
        if (accepted)
            QCOMPARE(problem, std::nullopt);
        else
            QCOMPARE(problem, std::optional(SignatureProblem::WrongVersion));
    }

    void everyTamperedByteFails_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<bool>("legacy");
        // Five parts in two forms make ten rows, named like "file, legacy".
        for (bool legacy : {false, true}) {
            const char *form = legacy ? "legacy" : "pre-hashed";
            for (const char *part : {"file", "signature", "comment", "global", "key"})
                QTest::addRow("%s, %s", part, form) << QString::fromLatin1(part) << legacy;
        }
    }

    void everyTamperedByteFails()
    {
        QFETCH(QString, part);
        QFETCH(bool, legacy);
        // Reads the signed file through a lambda that is called on the spot. A missing file would
        // give empty content and a loop without rounds, but the check of the untouched signature
        // fails first.
        const QByteArray content = QFile(m_file).exists() ? [&] {
            QFile f(m_file);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }() : QByteArray();
        const QByteArray sig = m_key.sign(m_file, QStringLiteral("version:1.2.0"), legacy);
        const QByteArray key = m_key.publicKeyLine();
        // The untouched set must pass, so that a refusal below can be put down to the changed bit.
        QCOMPARE(verifySignature(m_file, sig, key, QStringLiteral("1.2.0")), std::nullopt);

        // Any problem will do, since the reason depends on the byte: a wrong algorithm letter and
        // a wrong key id are reported differently. The index is there for the message. QFAIL
        // leaves just this lambda, so the loops go on to the next byte.
        auto check = [&](const QString &file, const QByteArray &s, const QByteArray &k, qsizetype index) {
            const auto problem = verifySignature(file, s, k, QStringLiteral("1.2.0"));
            if (!problem)
                QFAIL(qPrintable(QStringLiteral("byte %1 of the %2 changed, still accepted").arg(index).arg(part)));
        };
        if (part == QLatin1String("file")) {
            for (qsizetype i = 0; i < content.size(); ++i) {
                QByteArray changed = content;
                // Flipping the lowest bit is certain to change the byte: the leading 'a', 0x61,
                // becomes 0x60.
                changed[i] = char(changed[i] ^ 0x01);
                check(writeFile(QStringLiteral("tampered"), changed), sig, key, i);
            }
        } else if (part == QLatin1String("signature") || part == QLatin1String("global")) {
            const int line = part == QLatin1String("signature") ? 1 : 3;
            // Works on decoded bytes and encodes them again, so the text stays valid base64 and
            // the refusal comes from the content. Changing base64 characters directly could also
            // touch unused padding bits, which decode to the same bytes.
            const QByteArray bytes = decodeLine(sig, line);
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                QByteArray changed = bytes;
                changed[i] = char(changed[i] ^ 0x01);
                check(m_file, replaceLine(sig, line, changed.toBase64()), key, i);
            }
        } else if (part == QLatin1String("comment")) {
            const QByteArray line = sig.split('\n').at(2);
            // Starts after the 17 characters of the label, at the comment's own text. Flipping the
            // last character turns version:1.2.0 into version:1.2.1.
            for (qsizetype i = qsizetype(strlen("trusted comment: ")); i < line.size(); ++i) {
                QByteArray changed = line;
                changed[i] = char(changed[i] ^ 0x01);
                check(m_file, replaceLine(sig, 2, changed), key, i);
            }
        } else {
            // Covers the whole decoded key, its leading identification bytes as well as the key
            // material.
            const QByteArray bytes = QByteArray::fromBase64(key);
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                QByteArray changed = bytes;
                changed[i] = char(changed[i] ^ 0x01);
                check(m_file, sig, changed.toBase64(), i);
            }
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("problem");
        QTest::newRow("no key") << "no key" << int(SignatureProblem::NoKey);
        // A key that cannot be decoded is reported like an absent one.
        QTest::newRow("key not base64") << "bad key" << int(SignatureProblem::NoKey);
        QTest::newRow("no signature") << "no signature" << int(SignatureProblem::NoSignature);
        QTest::newRow("another key's signature") << "other key" << int(SignatureProblem::KeyMismatch);
        QTest::newRow("truncated signature") << "truncated" << int(SignatureProblem::Malformed);
        QTest::newRow("unknown algorithm") << "algorithm" << int(SignatureProblem::Malformed);
        QTest::newRow("file missing") << "missing file" << int(SignatureProblem::Unreadable);
    }

    void refusals()
    {
        QFETCH(QString, which);
        QFETCH(int, problem);
        // Begins with a valid file, signature and key, and each row then spoils one of them, so
        // the reported problem can have just one cause.
        QByteArray sig = m_key.sign(m_file, QStringLiteral("version:1.2.0"));
        QByteArray key = m_key.publicKeyLine();
        QString file = m_file;
        if (which == QLatin1String("no key"))
            key.clear();
        else if (which == QLatin1String("bad key"))
            key = "not a key!";
        else if (which == QLatin1String("no signature"))
            sig.clear();
        else if (which == QLatin1String("other key"))
            sig = m_otherKey.sign(m_file, QStringLiteral("version:1.2.0"));
        else if (which == QLatin1String("truncated"))
            sig = sig.left(sig.indexOf("trusted comment"));
        else if (which == QLatin1String("algorithm")) {
            QByteArray bytes = decodeLine(sig, 1);
            // The algorithm letters now read "Ex", which is neither of the two known forms.
            bytes[1] = 'x';
            sig = replaceLine(sig, 1, bytes.toBase64());
        } else if (which == QLatin1String("missing file"))
            file = m_dir.filePath(QStringLiteral("nothing-here"));
        // The table carries the expected problem as an int, turned back into the enum here.
        QCOMPARE(verifySignature(file, sig, key, QStringLiteral("1.2.0")), std::optional(SignatureProblem(problem)));
    }
};

QTEST_GUILESS_MAIN(TestUpdateSignature)
#include "tst_updatesignature.moc"
