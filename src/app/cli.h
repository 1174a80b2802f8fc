#pragma once

#include <QStringList>

#include <cstdio>

/// The command-line side of the `tavrin` binary.
namespace Updates {
struct Config;
}

namespace Cli {

/// What a subcommand needs of Qt before it runs.
enum class Needs { Core, Gui, Widgets };

struct Command {
    const char *name;
    const char *usage;   ///< one line, after "tavrin "
    const char *summary; ///< one line
    Needs needs;
    int (*run)(const QStringList &args); ///< args exclude the command name
};

/// Every subcommand, in the order of the help text.
const QList<Command> &commands();
const Command *find(const QString &name);

/// Runs `tavrin ARGS…`; returns the process exit code.
int main(int argc, char **argv);

QString helpText();

void out(const QString &text); ///< a line on standard output
void err(const QString &text); ///< a line on standard error
/// Prints "usage: tavrin USAGE" on standard error and returns the usage exit code (64).
int usage(const Command &command);

inline constexpr int exitUsage = 64;
inline constexpr int exitFailure = 1;

// Subcommands, one file each.
int defaultsCommand(const QStringList &args);
int translateCommand(const QStringList &args);
int modelsCommand(const QStringList &args);
int previewCommand(const QStringList &args);
int selectionCommand(const QStringList &args);
int keyCommand(const QStringList &args);
int updateCommand(const QStringList &args);
/// The same against the update places of `config`.
int updateCommand(const QStringList &args, const Updates::Config &config);
int settingsCommand(const QStringList &args);
int appCommand(const QStringList &args);
int ocrCommand(const QStringList &args);

} // namespace Cli
