/*
 * Turns a command's arguments into a checked command line, stopping at the first step that settles
 * the outcome: a usage error, or help printed. The file variant runs the common steps first and
 * then looks at what arguments remain.
 */
#include "tools/gifkit/file_command.h"

#include <cstdio>

#include "tools/gifkit/commands.h"
#include "tools/gifkit/text_format.h"

int startCommand(const CommandSpec& command, int argc, char** argv, CommandLine& line,
                 int& threads) {
    std::string error;
    if (!parseCommandLine(argc, argv, command, line, error)) {
        reportUsageError(command.name, error);
        return kExitUsage;
    }
    // Help comes before the checks below, so --help with both -q and -v still prints it and
    // succeeds.
    if (line.has("--help")) {
        std::fputs(commandHelp(command).c_str(), stdout);
        return kExitOk;
    }
    const bool quiet = line.has("--quiet");
    const bool verbose = line.has("--verbose");
    if (quiet && verbose) {
        reportUsageError(command.name, "-q and -v contradict each other");
        return kExitUsage;
    }
    setVerbosity(quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal);
    threads = 1;
    if (!threadCountOption(line, threads, error)) {
        reportUsageError(command.name, error);
        return kExitUsage;
    }
    return -1;
}

int startFileCommand(const CommandSpec& command, int argc, char** argv, CommandLine& line,
                     int& threads) {
    const int exitStatus = startCommand(command, argc, argv, line, threads);
    // Printed help ends the command as errors do, so success counts here too; only -1 goes on.
    if (exitStatus >= 0) return exitStatus;
    if (line.arguments.empty()) {
        reportUsageError(command.name, "no GIF file given");
        return kExitUsage;
    }
    return -1;
}
