// A command's options as one constant table: the parser takes its names and checks its numbers
// and words from it, --help lists it, and the manual page is written from that help, so that
// the three never disagree.
#pragma once

#include <cstddef>
#include <string>

enum class OptionKind {
    Flag,         // "--force"
    Value,        // "--delay CS", "--delay=CS", "-j N", "-j8"
    FlagOrValue,  // "--dither" alone, or "--dither=MODE" (never the next argument)
};

struct OptionSpec {
    const char* name;       // "--quality"; an option with only a short name has it here ("-o")
    const char* shortName;  // "-Q" beside "--quality", or null
    OptionKind kind;
    const char* valueName;  // "N" in "--quality N"; null for a flag
    const char* help;       // one paragraph, wrapped by --help
    // A whole number from `low` to `high`, checked by the parser, when low <= high;
    // `numberNoun` names it in the message ("a number of threads"), null for "a number".
    long low, high;
    const char* numberNoun;
    const char* choices;  // "box|lanczos": the only words the value may be, or null

    // The same option, also spelled `name` ("-Q" for "--quality").
    constexpr OptionSpec alsoSpelled(const char* name) const {
        OptionSpec spelled = *this;
        spelled.shortName = name;
        return spelled;
    }
};

// The rows of a table, by what their value is.
namespace option {
constexpr OptionSpec flag(const char* name, const char* help) {
    return {name, nullptr, OptionKind::Flag, nullptr, help, 0, -1, nullptr, nullptr};
}
constexpr OptionSpec text(const char* name, const char* valueName, const char* help) {
    return {name, nullptr, OptionKind::Value, valueName, help, 0, -1, nullptr, nullptr};
}
constexpr OptionSpec number(const char* name, const char* valueName, long low, long high,
                            const char* help, const char* numberNoun = nullptr) {
    return {name, nullptr, OptionKind::Value, valueName, help, low, high, numberNoun, nullptr};
}
constexpr OptionSpec word(const char* name, const char* valueName, const char* choices,
                          const char* help) {
    return {name, nullptr, OptionKind::Value, valueName, help, 0, -1, nullptr, choices};
}
constexpr OptionSpec flagOrText(const char* name, const char* valueName, const char* help) {
    return {name, nullptr, OptionKind::FlagOrValue, valueName, help, 0, -1, nullptr, nullptr};
}
// "-j N": threads, from 1 to 1024.
constexpr OptionSpec threads(const char* help) {
    return number("-j", "N", 1, 1024, help, "a number of threads");
}
}  // namespace option

// A command: its usage lines ("usage: gifkit make ..."), the text before its options and the
// text after them (paragraphs; lines that start with a space stay as they are), and its table.
// Every command also takes the common options (-q, -v, --help).
struct CommandSpec {
    const char* name;
    const char* synopsis;  // "info FILE.gif...", for gifkit --help
    const char* summary;   // one line, for gifkit --help
    const char* usage;
    const char* description;
    const OptionSpec* options;
    size_t optionCount;
    const char* notes;
};

// -q/--quiet, -v/--verbose, -h/--help.
extern const OptionSpec kCommonOptions[];
extern const size_t kCommonOptionCount;

// The command's row or the common row with `name` as either of its names, or null.
const OptionSpec* findOption(const CommandSpec& command, const std::string& name);

// "-Q, --quality N", "--dither[=MODE[:STRENGTH]]": how the row's names read in --help.
std::string optionSynopsis(const OptionSpec& option);

// The text of `command --help`, wrapped to 79 columns.
std::string commandHelp(const CommandSpec& command);

// The commands' tables, each in the file of its name.
extern const CommandSpec kInfoCommand;
extern const CommandSpec kExtractCommand;
extern const CommandSpec kMakeCommand;
extern const CommandSpec kEditCommand;
