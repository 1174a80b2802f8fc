/*
 * Makes a short-lived self-signed certificate with the openssl program and points TLS clients at
 * it through SSL_CERT_FILE. Both path functions go through certificateDir, so whichever is called
 * first makes the files and later calls reuse them. The trust functions ask for the path as well,
 * so they may be called before a server has started.
 */
#include "testtls.h"

#include <QProcess>
#include <QTemporaryDir>

#include <mutex>

namespace TestTls {

namespace {

QString certificateDir()
{
    // A static local: the folder and both files last until the process exits.
    static QTemporaryDir dir;
    static std::once_flag once;
    std::call_once(once, [] {
        QProcess openssl;
        // The error text of openssl goes into the same stream, so readAll below can report it.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                       dir.filePath(QStringLiteral("cert.pem")), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
        // Also false when openssl could not be started.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            qFatal("openssl could not make a test certificate: %s", openssl.readAll().constData());
    });
    return dir.path();
}

} // namespace

QString certificatePath()
{
    return certificateDir() + QStringLiteral("/cert.pem");
}

QString keyPath()
{
    return certificateDir() + QStringLiteral("/key.pem");
}

void trustInThisProcess()
{
    qputenv("SSL_CERT_FILE", certificatePath().toLocal8Bit());
    qunsetenv("SSL_CERT_DIR");
}

void trust(QProcessEnvironment &env)
{
    env.insert(QStringLiteral("SSL_CERT_FILE"), certificatePath());
    env.remove(QStringLiteral("SSL_CERT_DIR"));
}

QProcessEnvironment trustingEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    trust(env);
    return env;
}

} // namespace TestTls
