#include "tools/gifkit/file_command.h"

#include <cstdio>

#include "tools/gifkit/commands.h"
#include "tools/gifkit/text_format.h"

int startCommand(const char* command, const char* usage, int argc, char** argv,
                 const std::set<std::string>& valueOptions,
                 const std::set<std::string>& flagOptions, CommandLine& line, int& threads) {
    std::string error;
    std::set<std::string> flags = flagOptions;
    flags.insert({"-q", "--quiet", "-v", "--verbose", "--help", "-h"});
    if (!parseCommandLine(argc, argv, valueOptions, flags, line, error)) {
        reportUsageError(command, error);
        return kExitUsage;
    }
    if (line.has("--help") || line.has("-h")) {
        std::fputs(usage, stdout);
        return kExitOk;
    }
    const bool quiet = line.has("-q") || line.has("--quiet");
    const bool verbose = line.has("-v") || line.has("--verbose");
    if (quiet && verbose) {
        reportUsageError(command, "-q and -v contradict each other");
        return kExitUsage;
    }
    setVerbosity(quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal);
    threads = 1;
    if (!threadCountOption(line, threads, error)) {
        reportUsageError(command, error);
        return kExitUsage;
    }
    return -1;
}

int startFileCommand(const char* command, const char* usage, int argc, char** argv,
                     const std::set<std::string>& valueOptions,
                     const std::set<std::string>& flagOptions, CommandLine& line, int& threads) {
    const int exitStatus =
        startCommand(command, usage, argc, argv, valueOptions, flagOptions, line, threads);
    if (exitStatus >= 0) return exitStatus;
    if (line.arguments.empty()) {
        reportUsageError(command, "no GIF file given");
        return kExitUsage;
    }
    return -1;
}
