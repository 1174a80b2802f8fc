#include "statsfixture.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <unistd.h>

namespace {

/// The page after its scripts ran, as Debian's chromium renders it without a screen.
QString dumpDom(const QUrl &url, const QString &language, const QString &screenshot = {})
{
    QTemporaryDir profile;
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                     QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                     QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + profile.path(),
                     QStringLiteral("--lang=") + language};
    if (geteuid() == 0)
        args << QStringLiteral("--no-sandbox");
    if (!screenshot.isEmpty())
        args << QStringLiteral("--screenshot=") + screenshot << QStringLiteral("--window-size=1280,1000");
    else
        args << QStringLiteral("--dump-dom");
    args << url.toString();
    QProcess chromium;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANGUAGE"), language);
    env.insert(QStringLiteral("HOME"), profile.path());
    chromium.setProcessEnvironment(env);
    chromium.start(QStringLiteral("chromium"), args);
    if (!chromium.waitForFinished(120000)) {
        chromium.kill();
        chromium.waitForFinished();
        return {};
    }
    return QString::fromUtf8(chromium.readAllStandardOutput());
}

QString elementText(const QString &dom, const QString &id)
{
    const QRegularExpression re(QStringLiteral("id=\"%1\"[^>]*>([^<]*)<").arg(id));
    return re.match(dom).captured(1);
}

} // namespace

class TestStatsDashboard final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
            QFAIL("chromium is not installed (scripts/install-deps.sh)");
        QVERIFY(m_data.isValid());
        m_server = std::make_unique<StatsProcess>(QStringList{QStringLiteral("--database"), m_data.path() + QStringLiteral("/s.sqlite")},
                                                  m_data.path());
        QVERIFY(m_server->start());
        const auto ping = [&](const QString &id, const char *platform, const char *version, int uses) {
            return postPing(m_server->port(), pingBody(id, QString::fromLatin1(platform), QString::fromLatin1(version), uses)).status;
        };
        const QString a = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        QCOMPARE(ping(a, "linux", "0.1.0", 1200), 200);
        QCOMPARE(ping(a, "linux", "0.1.0", 34), 200);
        QCOMPARE(ping(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(), "macos", "0.2.0", 7), 200);
        QCOMPARE(ping(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(), "linux", "0.2.0", 0), 200);
    }

    void cleanupTestCase()
    {
        if (m_server)
            QVERIFY(m_server->stop());
    }

    void showsStoredFigures_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("totalUses");
        QTest::newRow("English") << QStringLiteral("en-US") << QStringLiteral("Tavrin usage") << QStringLiteral("1,241");
        QTest::newRow("Chinese") << QStringLiteral("zh-CN") << QStringLiteral("Tavrin 使用统计") << QStringLiteral("1,241");
    }

    void showsStoredFigures()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, totalUses);
        // The browser's language picks the page's; a link may ask for one.
        QString dom = dumpDom(m_server->url(QStringLiteral("/?days=7")), language);
        if (language.startsWith(QLatin1String("zh")) && elementText(dom, QStringLiteral("title")) != title)
            dom = dumpDom(m_server->url(QStringLiteral("/?days=7&lang=zh")), language);
        QVERIFY2(!dom.isEmpty(), "chromium gave no page");
        QCOMPARE(elementText(dom, QStringLiteral("title")), title);
        QCOMPARE(elementText(dom, QStringLiteral("latest-actives")), QStringLiteral("3"));
        QCOMPARE(elementText(dom, QStringLiteral("total-uses")), totalUses);
        // Charts drawn: one bar per day of the range in each.
        const QString actives = dom.section(QStringLiteral("id=\"actives-chart\""), 1).section(QStringLiteral("</svg>"), 0, 0);
        QCOMPARE(actives.count(QStringLiteral("<rect")), 7);
        // Versions ordered by uses, with today's active installations.
        const QString versions = dom.section(QStringLiteral("id=\"versions-table\""), 1).section(QStringLiteral("</table>"), 0, 0);
        QVERIFY2(versions.contains(QRegularExpression(QStringLiteral("<td>0\\.1\\.0</td><td>1</td><td><span[^>]*></span> 1,234</td>"))),
                 qPrintable(versions));
        QVERIFY2(versions.contains(QRegularExpression(QStringLiteral("<td>0\\.2\\.0</td><td>2</td><td><span[^>]*></span> 7</td>"))),
                 qPrintable(versions));
        const QString platforms = dom.section(QStringLiteral("id=\"platforms-table\""), 1).section(QStringLiteral("</table>"), 0, 0);
        QVERIFY(platforms.contains(QStringLiteral("<td>linux</td><td>2</td>")));
        QVERIFY(platforms.contains(QStringLiteral("<td>macos</td><td>1</td>")));
        // Self-contained: nothing is loaded from elsewhere.
        QVERIFY(!dom.contains(QStringLiteral("src=\"http")));
        QVERIFY(!dom.contains(QStringLiteral("@import")));
        QVERIFY(!dom.contains(QStringLiteral("<link")));
    }

    void screenshot()
    {
        // For looking at by eye: the figures drawn as a user sees them. Kept where
        // TAVRIN_SCREENSHOT_DIR says, else in this run's own folder (runs may overlap).
        const QString dir = qEnvironmentVariableIsEmpty("TAVRIN_SCREENSHOT_DIR") ? m_data.path() : qEnvironmentVariable("TAVRIN_SCREENSHOT_DIR");
        const QString file = dir + QStringLiteral("/tavrin-stats-dashboard.png");
        QFile::remove(file);
        dumpDom(m_server->url(QStringLiteral("/?days=30")), QStringLiteral("en-US"), file);
        QVERIFY2(QFileInfo(file).size() > 10000, qPrintable(file));
    }

private:
    QTemporaryDir m_data;
    std::unique_ptr<StatsProcess> m_server;
};

QTEST_GUILESS_MAIN(TestStatsDashboard)
#include "tst_statsdashboard.moc"
