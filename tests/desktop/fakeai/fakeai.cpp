// The tests' local OpenAI-compatible HTTPS service, run as a program: every request gets
// the translation given on the command line. Prints its base URL, then the certificate to
// trust (SSL_CERT_FILE), one a line, and serves until its standard input closes.
//   tavrin-fakeai TRANSLATION

#include "fakeaiserver.h"
#include "testtls.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    (void)!write(g_signalPipe[1], &c, 1);
}
} // namespace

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
    std::printf("%s\n%s\n", qPrintable(server.baseUrl().toString()), qPrintable(TestTls::certificatePath()));
    std::fflush(stdout);
    // The caller holds our standard input; once it closes (the caller ended), so do we.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    // Ended by a signal (the session ending), it still quits through the event loop, so
    // that its certificate's temporary folder is removed.
    if (pipe(g_signalPipe) != 0)
        return 1;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        std::signal(sig, onSignal);
    QSocketNotifier signalled(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    return app.exec();
}
