#pragma once

#include <QStringList>

#include <cstdio>

class Composition;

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
    /// `root` is the process's composition; args exclude the command name.
    int (*run)(Composition &root, const QStringList &args);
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
int defaultsCommand(Composition &root, const QStringList &args);
int translateCommand(Composition &root, const QStringList &args);
int modelsCommand(Composition &root, const QStringList &args);
int previewCommand(Composition &root, const QStringList &args);
int selectionCommand(Composition &root, const QStringList &args);
int keyCommand(Composition &root, const QStringList &args);
/// Against the update places of the composition's updater.
int updateCommand(Composition &root, const QStringList &args);
/// The same against the update places of `config`.
int updateCommand(const QStringList &args, const Updates::Config &config);
int settingsCommand(Composition &root, const QStringList &args);
int appCommand(Composition &root, const QStringList &args);
int ocrCommand(Composition &root, const QStringList &args);

} // namespace Cli
