/*
 * Checks how an update is found, from comparing version strings up to whole lookups answered by a
 * local HTTP server. The table tests feed text straight to isNewer(), releaseFromManifest() and
 * releaseFromGitHub(), using the hosts of testConfig(). The later tests point the same Config at a
 * FakeHttpServer and run latestRelease(), which asks the download server for its manifest first
 * and turns to the GitHub API when that yields nothing usable. A lookup ends in a Release, a
 * NoUsableRelease or a LookupFailed, and the tests tell these apart by the alternative the variant
 * holds.
 */
#include "fakehttpserver.h"
#include "testtls.h"

#include "core/network.h"
#include "updates/release.h"
#include "updates/updateconfig.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QTest>

using namespace Updates;

namespace {

/// JSON written with single quotes, to keep the tables readable.
QByteArray q(const char *text)
{
    // The swap covers the whole text, so a value in these tables can't contain an apostrophe.
    // Example: {'size':123} becomes {"size":123}.
    return QByteArray(text).replace('\'', '"');
}

QJsonObject json(const QByteArray &text)
{
    // Text that doesn't parse, or whose top level isn't an object, gives an empty object here, so
    // a typo in a test's JSON shows up as a missing release and not as a parse error.
    return QJsonDocument::fromJson(text).object();
}

Config testConfig()
{
    // The addresses expected in the tables are built from these values, so changing one means
    // changing the rows too. Tests that send requests replace downloadServer and githubApi with
    // local addresses.
    Config c;
    c.appId = QStringLiteral("app.tavrin.Tavrin");
    c.downloadServer = QUrl(QStringLiteral("https://dl.example/"));
    c.githubApi = QUrl(QStringLiteral("https://api.github.example"));
    c.githubWeb = QUrl(QStringLiteral("https://github.example"));
    c.repository = QStringLiteral("owner/tavrin");
    return c;
}

} // namespace

class TestUpdateLookup final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase()
    {
        // Qt's network threads end while the application object still exists.
        Network::releaseShared();
    }

    // Runs before the first test function, so the trust setup is done before latestRelease() opens
    // a connection.
    void initTestCase()
    {
        TestTls::trustInThisProcess();
    }

    // The rows built in the loop compare with 0.1.0, which several of them would beat if read
    // leniently, such as v2.0 or 1.2.3.4.5. Their false therefore has to come from refusing the
    // text: leading zeros, a fifth part, blanks, signs and digits outside ASCII rule a release
    // out. The row title reads the bytes as Latin-1 but the data as UTF-8, so the full-width row
    // has a garbled title and correct data.
    void versionsCompareAsVersions_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("newer");
        QTest::newRow("1.10 after 1.9") << "1.10" << "1.9" << true;
        QTest::newRow("1.9 before 1.10") << "1.9" << "1.10" << false;
        // Missing parts at the end count as zero: 1.2 and 1.2.0 are equal, so neither is newer.
        // The pair is tried in both orders to catch a comparison that simply prefers the longer
        // text.
        QTest::newRow("1.2 is not newer than 1.2.0") << "1.2" << "1.2.0" << false;
        QTest::newRow("1.2.0 is not newer than 1.2") << "1.2.0" << "1.2" << false;
        QTest::newRow("1.0.0.0 is not newer than 1.0.0") << "1.0.0.0" << "1.0.0" << false;
        QTest::newRow("1.0.0.1 is newer than 1.0") << "1.0.0.1" << "1.0" << true;
        QTest::newRow("equal") << "2.0.1" << "2.0.1" << false;
        QTest::newRow("anything after 0") << "0.0.1" << "0" << true;
        // Both second parts are too large for 64 bits (21 digits against 20), so converting them
        // to integers would overflow. Comparing them as plain text would fail as well, because
        // "12..." sorts before "99...".
        QTest::newRow("long numbers") << "1.123456789012345678901" << "1.99999999999999999999" << true;
        QTest::newRow("2.0 after 1.99.99") << "2.0" << "1.99.99" << true;
        // An installed version that can't be read ranks below real versions, so a "dev" build is
        // still offered 0.0.1. The reverse doesn't hold: an unreadable release is refused.
        QTest::newRow("any version after an installed non-version") << "0.0.1" << "dev" << true;
        // Not versions: never offered, whatever they would compare as.
        for (const char *bad : {"1.010", "01", "NaN", "2.0.0-rc1", "1.0.0 ", " 1.0.0", "<b>9.9</b>", "1.0.0/../../../x", "v2.0", "1..2", "1.",
                                ".1", "1.2.3.4.5", "", "１.０", "1e3", "-1", "+2", "0x10", "99999999999999999999999999999999999999999999999999999999999999999"})
            QTest::newRow(qPrintable(QStringLiteral("not a version: \"%1\"").arg(QLatin1String(bad)))) << QString::fromUtf8(bad) << "0.1.0" << false;
    }

    void versionsCompareAsVersions()
    {
        // QFETCH looks a column up by the variable's name and type. Both must match the
        // addColumn() call, and a mismatch shows up when the test runs, not when it is compiled.
        QFETCH(QString, release);
        QFETCH(QString, installed);
        QFETCH(bool, newer);
        QCOMPARE(isNewer(release, installed), newer);
    }

    // A usable manifest has a linux entry with a valid version string and a bare file name ending
    // in .tar.gz. Unusable rows fill the remaining columns with blanks, which manifest() doesn't
    // read.
    void manifest_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("fallback");
        // The archive address is downloadServer plus download/linux/ and the file name. The
        // fallback is githubWeb, the repository, releases/download/, "v" with the version, then
        // the same file name. The macos entry has the higher version 9 to show that it isn't
        // picked.
        QTest::newRow("full") << q("{'macos':{'version':'9'},'linux':{'version':'1.4.2','file':'tavrin-1.4.2-linux-x86_64.tar.gz','size':123,'sha256':'AB','signature':'sig'}}")
                              << true << "https://dl.example/download/linux/tavrin-1.4.2-linux-x86_64.tar.gz" << qint64(123)
                              << "https://github.example/owner/tavrin/releases/download/v1.4.2/tavrin-1.4.2-linux-x86_64.tar.gz";
        // The ending is matched without regard to case, but the name keeps its own spelling in
        // both addresses.
        QTest::newRow("upper-case ending") << q("{'linux':{'version':'1.0','file':'T.TAR.GZ'}}") << true
                                           << "https://dl.example/download/linux/T.TAR.GZ" << qint64(0)
                                           << "https://github.example/owner/tavrin/releases/download/v1.0/T.TAR.GZ";
        QTest::newRow("no size") << q("{'linux':{'version':'1.0','file':'t.tar.gz'}}") << true
                                 << "https://dl.example/download/linux/t.tar.gz" << qint64(0)
                                 << "https://github.example/owner/tavrin/releases/download/v1.0/t.tar.gz";
        // A size of the wrong type counts as unknown, which is 0, and doesn't cost the release its
        // usability.
        QTest::newRow("size not an integer") << q("{'linux':{'version':'1.0','file':'t.tar.gz','size':'12'}}") << true
                                             << "https://dl.example/download/linux/t.tar.gz" << qint64(0)
                                             << "https://github.example/owner/tavrin/releases/download/v1.0/t.tar.gz";
        // 2e95 is far beyond what qint64 holds, and C++ leaves converting such a double undefined.
        // The expected 0 means the value is treated as absent, not clipped to the largest integer.
        QTest::newRow("size past any integer") << q("{'linux':{'version':'1.0','file':'t.tar.gz','size':2e95}}") << true
                                               << "https://dl.example/download/linux/t.tar.gz" << qint64(0)
                                               << "https://github.example/owner/tavrin/releases/download/v1.0/t.tar.gz";
        QTest::newRow("only macos") << q("{'macos':{'version':'1.0','file':'T.dmg'}}") << false << "" << qint64(0) << "";
        // The name is appended to an address path, so one with a slash would point into another
        // folder. It makes the entry unusable as a whole.
        QTest::newRow("file with a folder") << q("{'linux':{'version':'1.0','file':'x/t.tar.gz'}}") << false << "" << qint64(0) << "";
        QTest::newRow("other ending") << q("{'linux':{'version':'1.0','file':'t.zip'}}") << false << "" << qint64(0) << "";
        // A JSON number isn't taken as a version: 1.0 and 1 are the same number, so the text as
        // written would be lost.
        QTest::newRow("version a number") << q("{'linux':{'version':1.0,'file':'t.tar.gz'}}") << false << "" << qint64(0) << "";
        QTest::newRow("no file") << q("{'linux':{'version':'1.0'}}") << false << "" << qint64(0) << "";
        // The version becomes part of the fallback address, where these slashes would change the
        // path. The next rows apply the same version rules as isNewer().
        QTest::newRow("version with a path") << q("{'linux':{'version':'1.0.0/../../../x','file':'t.tar.gz'}}") << false << "" << qint64(0) << "";
        QTest::newRow("version with markup") << q("{'linux':{'version':'<b>9.9</b>','file':'t.tar.gz'}}") << false << "" << qint64(0) << "";
        QTest::newRow("pre-release version") << q("{'linux':{'version':'2.0.0-rc1','file':'t.tar.gz'}}") << false << "" << qint64(0) << "";
        QTest::newRow("version with a blank") << q("{'linux':{'version':'1.0.0 ','file':'t.tar.gz'}}") << false << "" << qint64(0) << "";
        QTest::newRow("version NaN") << q("{'linux':{'version':'NaN','file':'t.tar.gz'}}") << false << "" << qint64(0) << "";
        QTest::newRow("four-part version") << q("{'linux':{'version':'1.0.0.7','file':'t.tar.gz'}}") << true
                                           << "https://dl.example/download/linux/t.tar.gz" << qint64(0)
                                           << "https://github.example/owner/tavrin/releases/download/v1.0.0.7/t.tar.gz";
    }

    void manifest()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, usable);
        const std::optional<Release> r = releaseFromManifest(QJsonDocument::fromJson(manifest).object(), testConfig());
        QCOMPARE(r.has_value(), usable);
        // An empty optional must not be dereferenced below, so the unusable rows end here.
        if (!usable)
            return;
        QFETCH(QString, archive);
        QFETCH(qint64, size);
        QFETCH(QString, fallback);
        QCOMPARE(r->archive.toString(), archive);
        QCOMPARE(r->size, size);
        // A missing fallback is compared as an empty address.
        QCOMPARE(r->fallback.value_or(QUrl()).toString(), fallback);
    }

    void manifestCarriesDigestAndSignature()
    {
        // The digest is expected back exactly as written, in upper case. The C++ literal puts a
        // real line break inside the signature, which must survive too. As the signature itself is
        // in the manifest, no address for fetching one is set.
        const std::optional<Release> r = releaseFromManifest(
            json(q("{'linux':{'version':'1.4.2','file':'t.tar.gz','sha256':'ABCD','signature':'untrusted comment: x\nRWQ'}}")), testConfig());
        QVERIFY(r);
        QCOMPARE(r->sha256, std::optional(QStringLiteral("ABCD")));
        QCOMPARE(r->signature, QByteArray("untrusted comment: x\nRWQ"));
        QVERIFY(!r->signatureURL);
    }

    void github_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("signature");
        // An unrelated file comes first, so the archive has to be found by its ending and not by
        // its position. The fragment has no outer braces: each row that uses it puts a tag in
        // front and closes the object behind.
        const QByteArray assets = q("'assets':[{'name':'notes.txt','browser_download_url':'https://github.example/n'},"
                                    "{'name':'t.tar.gz','browser_download_url':'https://github.example/d/t.tar.gz','size':77},"
                                    "{'name':'t.tar.gz.minisig','browser_download_url':'https://github.example/d/t.tar.gz.minisig'}]");
        // One leading "v" is taken off, so v1.3.0 and 1.3.0 both give version 1.3.0.
        QTest::newRow("tag with v") << QByteArray(q("{'tag_name':'v1.3.0',") + assets + "}") << "release" << "1.3.0"
                                    << "https://github.example/d/t.tar.gz" << "https://github.example/d/t.tar.gz.minisig";
        QTest::newRow("tag without v") << QByteArray(q("{'tag_name':'1.3.0',") + assets + "}") << "release" << "1.3.0"
                                       << "https://github.example/d/t.tar.gz" << "https://github.example/d/t.tar.gz.minisig";
        // One "v" goes; what is left must be a version.
        QTest::newRow("two letters v") << QByteArray(q("{'tag_name':'vv1.3.0',") + assets + "}") << "none" << "" << "" << "";
        QTest::newRow("pre-release tag") << QByteArray(q("{'tag_name':'v2.0.0-rc1',") + assets + "}") << "none" << "" << "" << "";
        QTest::newRow("tag with a path") << QByteArray(q("{'tag_name':'v1.0.0/../../../x',") + assets + "}") << "none" << "" << "" << "";
        // A release without a signature asset is still returned. Its signatureURL stays unset,
        // which github() compares as an empty string.
        QTest::newRow("no signature asset") << q("{'tag_name':'v2','assets':[{'name':'t.tar.gz','browser_download_url':'https://github.example/t.tar.gz'}]}")
                                            << "release" << "2" << "https://github.example/t.tar.gz" << "";
        // A signature on a host other than github.example is dropped, while the archive on the
        // right host is kept.
        QTest::newRow("signature on another host") << q("{'tag_name':'v2','assets':[{'name':'t.tar.gz','browser_download_url':'https://github.example/t.tar.gz'},{'name':'t.tar.gz.minisig','browser_download_url':'https://evil.example/s'}]}")
                                                   << "release" << "2" << "https://github.example/t.tar.gz" << "";
        // The first archive decides. When its host is wrong the search doesn't move on to
        // b.tar.gz, although that one has an acceptable address.
        QTest::newRow("first archive on another host")
            << q("{'tag_name':'v2','assets':[{'name':'a.tar.gz','browser_download_url':'https://evil.example/a.tar.gz'},{'name':'b.tar.gz','browser_download_url':'https://github.example/b.tar.gz'}]}")
            << "none" << "" << "" << "";
        QTest::newRow("archive without address") << q("{'tag_name':'v2','assets':[{'name':'a.tar.gz'}]}") << "none" << "" << "" << "";
        QTest::newRow("no archive") << q("{'tag_name':'v2','assets':[{'name':'a.dmg','browser_download_url':'https://github.example/a.dmg'}]}")
                                    << "none" << "" << "" << "";
        QTest::newRow("assets not an array") << q("{'tag_name':'v2','assets':{}}") << "none" << "" << "" << "";
        // Without a tag string the answer counts as failed, not as a release with nothing to
        // install. The rows above have a tag, so they end in "none" even when assets isn't an
        // array.
        QTest::newRow("no tag") << q("{'assets':[]}") << "failed" << "" << "" << "";
        QTest::newRow("tag a number") << q("{'tag_name':2}") << "failed" << "" << "" << "";
    }

    void github()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, outcome);
        const LookupOutcome o = releaseFromGitHub(QJsonDocument::fromJson(answer).object(), testConfig());
        if (outcome == QLatin1String("failed")) {
            QVERIFY(std::holds_alternative<LookupFailed>(o));
            return;
        }
        if (outcome == QLatin1String("none")) {
            QVERIFY(std::holds_alternative<NoUsableRelease>(o));
            return;
        }
        QFETCH(QString, version);
        QFETCH(QString, archive);
        QFETCH(QString, signature);
        // get_if gives null when the variant holds another alternative, so the check has to come
        // before the first use of r.
        const Release *r = std::get_if<Release>(&o);
        QVERIFY(r);
        QCOMPARE(r->version, version);
        QCOMPARE(r->archive.toString(), archive);
        QCOMPARE(r->signatureURL.value_or(QUrl()).toString(), signature);
        // Unlike a release from the manifest, one read from GitHub has neither a second address
        // nor a digest.
        QVERIFY(!r->fallback);
        QVERIFY(!r->sha256);
    }

    void manifestFirstThenGitHub_data()
    {
        QTest::addColumn<int>("manifestStatus");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("fromManifest");
        QTest::newRow("manifest usable") << 200 << q("{'linux':{'version':'5.0','file':'t.tar.gz'}}") << true;
        QTest::newRow("manifest missing") << 404 << QByteArray("{}") << false;
        QTest::newRow("manifest not JSON") << 200 << QByteArray("<html>") << false;
        QTest::newRow("manifest an array") << 200 << QByteArray("[]") << false;
        QTest::newRow("manifest unusable") << 200 << q("{'linux':{'version':'5.0','file':'../t.tar.gz'}}") << false;
        // The padding alone is kAnswerByteLimit bytes, so the JSON around it pushes the body over
        // the limit. The content is otherwise the usable manifest of the first row, which leaves
        // the size as the one reason to refuse it.
        QTest::newRow("manifest past the size bound") << 200
                                                      << QByteArray(q("{'linux':{'version':'5.0','file':'t.tar.gz','notes':'") + QByteArray(kAnswerByteLimit, 'x') + "\"}}")
                                                      << false;
    }

    void manifestFirstThenGitHub()
    {
        QFETCH(int, manifestStatus);
        QFETCH(QByteArray, manifest);
        QFETCH(bool, fromManifest);
        FakeHttpServer server;
        QVERIFY(server.listen());
        Config c = testConfig();
        c.downloadServer = server.url(QStringLiteral("/site/"));
        c.githubApi = server.url(QStringLiteral("/api"));
        // The GitHub answer below offers an archive on this server, so githubWeb must name the
        // same host for that archive to be accepted.
        c.githubWeb = server.url(QStringLiteral("/"));
        server.routeJson(QStringLiteral("/site/download/latest.json"), manifest, manifestStatus);
        // This route exists in the "manifest usable" row too, so a needless request to GitHub
        // would show up in requestedPaths().
        server.routeJson(QStringLiteral("/api/repos/owner/tavrin/releases/latest"),
                         q("{'tag_name':'v4.0','assets':[{'name':'t.tar.gz','browser_download_url':'") + server.url(QStringLiteral("/d/t.tar.gz")).toString().toUtf8() + q("'}]}"));

        const LookupOutcome o = QCoro::waitFor(latestRelease(c));
        const Release *r = std::get_if<Release>(&o);
        QVERIFY(r);
        // The two sources offer different versions, 5.0 and 4.0, so the version tells which one
        // was used.
        QCOMPARE(r->version, fromManifest ? QStringLiteral("5.0") : QStringLiteral("4.0"));
        const QStringList expected = fromManifest ? QStringList{QStringLiteral("/site/download/latest.json")}
                                                  : QStringList{QStringLiteral("/site/download/latest.json"), QStringLiteral("/api/repos/owner/tavrin/releases/latest")};
        // Comparing the whole list checks the order as well as the absence of extra requests.
        QCOMPARE(server.requestedPaths(), expected);
        if (!fromManifest)
            QCOMPARE(server.lastHeaders(expected.last()).value("accept"), QByteArray("application/vnd.github+json"));
    }

    void gitHubFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("stall");
        QTest::newRow("404") << 404 << QByteArray("{}") << false;
        // The body is valid JSON with a tag, so the failure has to come from the status and not
        // from parsing.
        QTest::newRow("500") << 500 << q("{'tag_name':'v1'}") << false;
        QTest::newRow("not JSON") << 200 << QByteArray("nope") << false;
        QTest::newRow("no answer in time") << 200 << QByteArray("{\"tag_name\":\"v1\"}") << true;
    }

    void gitHubFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, stall);
        FakeHttpServer server;
        QVERIFY(server.listen());
        Config c = testConfig();
        c.downloadServer = server.url(QStringLiteral("/site/"));
        c.githubApi = server.url(QStringLiteral("/api"));
        // Short, because the stalling row waits this long twice.
        c.requestTimeoutMs = 500;
        FakeHttpServer::Reply reply;
        reply.status = status;
        reply.body = body;
        if (stall)
            reply.stallAfter = 0;
        server.route(QStringLiteral("/api/repos/owner/tavrin/releases/latest"), reply);
        // With both sources silent the time limits add up: 2 x 500 ms, so the lookup must take at
        // least 1000 ms. There is no upper bound, as a slow machine may take longer.
        if (stall)
            server.route(QStringLiteral("/site/download/latest.json"), reply);
        QElapsedTimer clock;
        clock.start();
        const LookupOutcome o = QCoro::waitFor(latestRelease(c));
        QVERIFY(std::holds_alternative<LookupFailed>(o));
        // Each silent source was given its whole time, not less.
        if (stall)
            QVERIFY2(clock.elapsed() >= 2 * c.requestTimeoutMs, qPrintable(QString::number(clock.elapsed())));
    }

    void unreachableServerFails()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        const QUrl gone = server.url(QStringLiteral("/"));
        Config c = testConfig();
        // A port nothing listens on any more.
        {
            // The addresses are copied into the config while this server still runs. It is
            // destroyed at the end of the block, and they then name its former port.
            FakeHttpServer closed;
            QVERIFY(closed.listen());
            c.downloadServer = closed.url(QStringLiteral("/"));
            c.githubApi = closed.url(QStringLiteral("/api"));
        }
        QVERIFY(std::holds_alternative<LookupFailed>(QCoro::waitFor(latestRelease(c))));
        Q_UNUSED(gone);
    }
};

// A core application is enough: the lookup needs an event loop but no display.
QTEST_GUILESS_MAIN(TestUpdateLookup)
#include "tst_updatelookup.moc"
