// The floor: the least a Qt 6 tray program does (an icon, a menu with Quit).
//   bench_tray_floor [--request URL]
// With --request it also GETs URL 20 s after start, as the tray application's first
// automatic update check does, on an access manager it keeps, so it carries the TLS stack too.
#include <QApplication>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(3, 3, 16, 16), 3, 3);
    p.end();
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setToolTip(QStringLiteral("floor"));
    tray.setContextMenu(&menu);
    tray.show();

    QNetworkAccessManager network;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--request"));
    if (at > 0 && at + 1 < args.size()) {
        const QUrl url(args.at(at + 1));
        QTimer::singleShot(20000, &network, [&network, url] {
            QNetworkReply *reply = network.get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        });
    }
    return app.exec();
}
