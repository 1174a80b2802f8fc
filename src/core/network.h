#pragma once

#include <QStringList>

class QNetworkAccessManager;

/// The HTTP client shared by the AI client and later network users.
namespace Network {

/// The calling thread's access manager. The first call also installs the extra
/// trusted certificates named by SSL_CERT_FILE and SSL_CERT_DIR.
QNetworkAccessManager &shared();

/// Deletes the calling thread's access manager, with its connections (before the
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
