// gifkit: inspect, take apart and make GIF files with the GIF filter module.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/gifkit/command_library.h"
#include "tools/gifkit/commands.h"
#include "tools/gifkit/option_table.h"
#include "tools/gifkit/output_files.h"

namespace {

// The overview: each command's synopsis and summary from its table.
std::string overview() {
    // Built from the command tables at each call, so a changed synopsis or summary shows here
    // without an edit; a new command has to be added to this list and to the chain of comparisons
    // in main.
    std::string text = "usage: gifkit COMMAND [options] FILES...\n\n";
    for (const CommandSpec* command :
         {&kInfoCommand, &kExtractCommand, &kMakeCommand, &kEditCommand}) {
        std::string synopsis = std::string("  ") + command->synopsis;
        // Summaries line up at column 32. The synopsis of make is 24 characters with its indent
        // and gets 8 spaces; one of 35 would grow to 37, so that at least two spaces stay before
        // the summary.
        synopsis.resize(std::max<size_t>(synopsis.size() + 2, 32), ' ');
        text += synopsis + command->summary + "\n";
    }
    return text +
           "\ngifkit COMMAND --help describes each command; gifkit --version (-V) prints the "
           "version.\n";
}

// make and edit, from their library; it starts their interruption cleanup itself.
int runFromMakeEditLibrary(const char* entryName, int argc, char** argv) {
    std::string error;
    const CommandEntry run = makeEditCommand(entryName, &error);
    if (!run) {
        std::fprintf(stderr, "gifkit: %s\n", error.c_str());
        return kExitFailed;
    }
    return run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    // "gifkit help COMMAND" is "gifkit COMMAND --help".
    char helpOption[] = "--help";
    // The arguments are rewritten in place, so the command's own parser meets --help as its first
    // argument. A bare "help" has argc 2 and falls through to the overview below.
    if (argc == 3 && std::strcmp(argv[1], "help") == 0) {
        argv[1] = argv[2];
        argv[2] = helpOption;
    }
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        // Asked for, the overview is output and a success; printed because no command was given,
        // it is a usage error and goes to stderr, out of the way of a pipe.
        std::fputs(overview().c_str(), argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : kExitOk;
    }
    if (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0) {
        std::printf("gifkit %s\n", GIFKIT_VERSION);
        return kExitOk;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "make") == 0)
        return runFromMakeEditLibrary("gifkitRunMake", argc - 2, argv + 2);
    if (std::strcmp(command, "edit") == 0)
        return runFromMakeEditLibrary("gifkitRunEdit", argc - 2, argv + 2);
    // Stays below make and edit, which return above and start the cleanup inside their library;
    // info and extract run from this program's own code and need it started here.
    installInterruptCleanup();
    if (std::strcmp(command, "info") == 0) return runInfo(argc - 2, argv + 2);
    if (std::strcmp(command, "extract") == 0) return runExtract(argc - 2, argv + 2);
    std::fprintf(stderr, "gifkit: unknown command '%s' (see gifkit --help)\n", command);
    return kExitUsage;
}
