#pragma once

#include <QProcessEnvironment>
#include <QString>

/// The throw-away certificate the local HTTPS servers of the tests present
/// (FakeHttpServer), and trusting it: in this process, or in a program under test.
namespace TestTls {

/// The PEM file of the certificate (for 127.0.0.1 and localhost), made with openssl once
/// per process; it is also the one authority to trust.
QString certificatePath();
/// The PEM file of its private key.
QString keyPath();

/// Trusts the certificate in this process: SSL_CERT_FILE names it, SSL_CERT_DIR is dropped.
/// Call it before the first TLS connection: the trust store is read once.
void trustInThisProcess();
/// The same for a program under test, in its environment `env`.
void trust(QProcessEnvironment &env);
/// This session's environment, trusting the certificate.
QProcessEnvironment trustingEnvironment();

} // namespace TestTls
