/*
 * Hands the command line to Cli::main, whose result becomes the exit code.
 */
#include "cli/cli.h"

int main(int argc, char **argv)
{
    return Cli::main(argc, argv);
}
