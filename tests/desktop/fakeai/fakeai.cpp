// The tests' local OpenAI-compatible HTTPS service, run as a program: every request gets
// the translation given on the command line. Prints its base URL, then the certificate to
// trust (SSL_CERT_FILE), one a line, and serves until its standard input closes.
//   tavrin-fakeai TRANSLATION

#include "fakeaiserver.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tavrin-fakeai TRANSLATION\n");
        return 2;
    }
    FakeAIServer server;
    server.setDefaultReply(FakeAIServer::chatAnswer(args.at(1)));
    if (!server.listen()) {
        std::fprintf(stderr, "tavrin-fakeai: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(server.baseUrl().toString()), qPrintable(FakeAIServer::certificatePath()));
    std::fflush(stdout);
    // The caller holds our standard input; once it closes (the caller ended), so do we.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
