#pragma once

#include <QStringList>

#include <memory>

class QNetworkAccessManager;

/// The HTTP clients: one kept for the AI client and the update download, one held only
/// while occasional requests run.
namespace Network {

/// The calling thread's access manager. The first call also installs the extra
/// trusted certificates named by SSL_CERT_FILE and SSL_CERT_DIR.
QNetworkAccessManager &shared();

/// An access manager for requests made once in hours (the update check, the usage ping):
/// one per thread while anyone holds it. Once the last holder lets go it is deleted, with
/// its connections, TLS sessions and Qt's HTTP thread, and the freed heap is handed back
/// to the system, so that a tray application keeps none of it between two checks.
std::shared_ptr<QNetworkAccessManager> occasional();

/// Deletes the calling thread's access managers, with their connections (before the
/// application object goes, so that Qt's network threads end while it still exists).
/// Requests still running are aborted first and the tasks waiting for them finish.
void releaseShared();

/// Adds SSL_CERT_FILE and SSL_CERT_DIR to Qt's default trust store, once per process.
void installTrustedCertificatesFromEnvironment();

/// The certificate files and folders to read for `file` (SSL_CERT_FILE) and `dirs`
/// (SSL_CERT_DIR, colon-separated): the system's own store, which Qt reads anyway, is
/// left out. Also what tests check.
QStringList extraTrustLocations(const QString &file, const QString &dirs);
/// Whether `path` is (or resolves to) a location of the system's certificate store.
bool isSystemTrustStore(const QString &path);

} // namespace Network
