// Cost of the settings store's reads and writes: an unchanged file is read on every
// toolbar poll (0.3 s) and every log note, so a read must stay far below a millisecond.
#include "core/settingsstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {
double medianMicros(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2] / 1000.0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    // A realistic file: every key the application keeps, plus some.
    for (int i = 0; i < 40; ++i)
        (void)store.setString(QStringLiteral("key%1").arg(i), QStringLiteral("value %1").arg(i));
    (void)store.setBoolean(QStringLiteral("debugCaret"), false);

    QElapsedTimer t;
    std::vector<qint64> reads, writes, foreignReads;
    for (int i = 0; i < 20000; ++i) {
        t.start();
        (void)store.boolean(QStringLiteral("debugCaret"));
        reads.push_back(t.nsecsElapsed());
    }
    for (int i = 0; i < 200; ++i) {
        t.start();
        (void)store.setInteger(QStringLiteral("pendingUses"), i);
        writes.push_back(t.nsecsElapsed());
    }
    SettingsStore other(store.filePath()); // another process's view
    for (int i = 0; i < 200; ++i) {
        (void)store.setInteger(QStringLiteral("pendingUses"), i);
        t.start();
        (void)other.integer(QStringLiteral("pendingUses"));
        foreignReads.push_back(t.nsecsElapsed());
    }
    QTextStream out(stdout);
    out << "settings store (42 keys)\n";
    out << "  read, file unchanged:        median " << medianMicros(reads) << " us\n";
    out << "  read after another's write:  median " << medianMicros(foreignReads) << " us\n";
    out << "  write (lock, re-read, replace): median " << medianMicros(writes) << " us\n";
    return 0;
}
