// One beat in a process of its own, against local servers whose certificate SSL_CERT_FILE
// names, for the tray bench: memory just before it and once it has settled.
//   bench_tray_beat tavrin DOWNLOAD_SERVER STATS_SERVER   the application's update check and
//                                                          usage ping, through its own code
//   bench_tray_beat floor URL                              the floor's request: one GET on an
//                                                          access manager it keeps
// Prints two lines, "before" and "after", each: Rss [heap] other-anonymous libcrypto libssl
// QtNetwork, in KiB, from /proc/self/smaps.

#include "core/network.h"
#include "core/settingsstore.h"
#include "settings/preferences.h"
#include "stats/usagestats.h"
#include "updates/updateconfig.h"
#include "updates/updates.h"
#include "updates/updateschedule.h"

#include <QApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <cstdio>

namespace {

struct Memory {
    qint64 rss = 0, heap = 0, anonymous = 0, crypto = 0, ssl = 0, qtNetwork = 0;
};

Memory memory()
{
    Memory m;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return m;
    qint64 *bucket = nullptr;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 5 && f.at(0).contains('-') && !f.at(0).endsWith(':')) {
            // A mapping's header: address range, permissions, offset, device, inode, path.
            const QByteArray path = f.size() >= 6 ? f.at(5) : QByteArray();
            if (path == "[heap]")
                bucket = &m.heap;
            else if (path.isEmpty())
                bucket = &m.anonymous;
            else if (path.contains("libcrypto"))
                bucket = &m.crypto;
            else if (path.contains("libssl"))
                bucket = &m.ssl;
            else if (path.contains("libQt6Network"))
                bucket = &m.qtNetwork;
            else
                bucket = nullptr;
        } else if (f.size() >= 2 && f.at(0) == "Rss:") {
            const qint64 kib = f.at(1).toLongLong();
            m.rss += kib;
            if (bucket)
                *bucket += kib;
        }
    }
    return m;
}

void print(const char *when, const Memory &m)
{
    std::printf("%s %lld %lld %lld %lld %lld %lld\n", when, static_cast<long long>(m.rss), static_cast<long long>(m.heap),
                static_cast<long long>(m.anonymous), static_cast<long long>(m.crypto), static_cast<long long>(m.ssl),
                static_cast<long long>(m.qtNetwork));
    std::fflush(stdout);
}

/// Lets the loop run for `ms`: deferred deletions and what they post get done.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const bool tavrin = args.at(1) == QLatin1String("tavrin") && args.size() >= 4;
    std::unique_ptr<Updates::Updater> updater;
    std::unique_ptr<UsageStats::Pinger> pinger;
    if (tavrin) {
        // Set up before the first figures: the running application has its settings open
        // long before its first beat.
        Updates::Config c = Updates::Config::fromBuild();
        c.downloadServer = QUrl(args.at(2));
        c.githubApi = QUrl(args.at(2));
        updater = std::make_unique<Updates::Updater>(c);
        pinger = std::make_unique<UsageStats::Pinger>(QUrl(args.at(3) + QStringLiteral("/api/ping")));
        // Both are due, as on a first launch.
        SettingsStore &store = SettingsStore::standard();
        (void)store.remove(Preferences::Keys::lastUpdateCheck);
        (void)store.remove(Preferences::Keys::lastPing);
        (void)Preferences::anonymousStats();
    }
    settle(1000);
    const Memory before = memory();
    QEventLoop done;
    QTimer::singleShot(30000, &done, &QEventLoop::quit);
    std::unique_ptr<UpdateSchedule> schedule;
    QNetworkAccessManager *floorNetwork = nullptr;
    int floorStatus = 0;
    if (tavrin) {
        schedule = std::make_unique<UpdateSchedule>(*updater);
        schedule->setBeatHook([&pinger] { pinger->pingIfDue(); });
        QObject::connect(schedule.get(), &UpdateSchedule::beatFinished, &done, [&done, &pinger] {
            auto *poll = new QTimer(&done);
            QObject::connect(poll, &QTimer::timeout, &done, [&done, &pinger] {
                if (!pinger->sending())
                    done.quit();
            });
            poll->start(10);
        });
        schedule->automaticCheck();
    } else {
        // The floor trusts the local certificate the way the application does with SSL_CERT_FILE.
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificates(QSslConfiguration::systemCaCertificates());
        conf.addCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("SSL_CERT_FILE")));
        QSslConfiguration::setDefaultConfiguration(conf);
        floorNetwork = new QNetworkAccessManager(&app);
        QNetworkReply *reply = floorNetwork->get(QNetworkRequest(QUrl(args.at(2))));
        QObject::connect(reply, &QNetworkReply::finished, &done, [reply, &done, &floorStatus] {
            floorStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
            done.quit();
        });
    }
    done.exec();
    const bool ok = args.at(1) == QLatin1String("tavrin")
        ? SettingsStore::standard().date(Preferences::Keys::lastUpdateCheck).has_value()
            && SettingsStore::standard().date(Preferences::Keys::lastPing).has_value()
        : floorStatus == 200;
    settle(2000);
    print("before", before);
    print("after", memory());
    std::printf("succeeded %d\n", ok ? 1 : 0);
    schedule.reset();
    Network::releaseShared();
    return 0;
}
