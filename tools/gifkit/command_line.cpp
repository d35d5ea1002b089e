/*
 * Turns a command's arguments into options and plain arguments by the command's table, then checks
 * the values given. parseCommandLine makes one pass that stores each option under its table name,
 * while a side map keeps the spelling used for the messages. Range and choice checks wait until
 * the pass is over, so that a later --help can waive them. CommandLine's lookups translate names
 * by the same table, so parsing comes first; threadCountOption then checks its own range on the
 * parsed result.
 */
#include "tools/gifkit/command_line.h"

#include <cerrno>
#include <cstdlib>

#include "tools/gifkit/parallel.h"

namespace {

// "box or lanczos", "none, fs or ordered" from "box|lanczos".
std::string choiceList(const char* choices) {
    // The last bar is replaced first, while it can still be told from the rest: "none|fs|ordered"
    // becomes "none|fs or ordered", then "none, fs or ordered".
    std::string list = choices;
    const size_t last = list.rfind('|');
    if (last != std::string::npos) list.replace(last, 1, " or ");
    for (size_t bar = list.find('|'); bar != std::string::npos; bar = list.find('|'))
        list.replace(bar, 1, ", ");
    return list;
}

// Bars on both sides make the match whole: "lan" is sought as "|lan|" and misses in
// "|box|lanczos|". A word with a bar of its own is refused, as "box|lanczos" would otherwise
// match.
bool isChoice(const char* choices, const std::string& word) {
    const std::string all = std::string("|") + choices + "|";
    return !word.empty() && word.find('|') == std::string::npos &&
           all.find("|" + word + "|") != std::string::npos;
}

// The numbers and words of the options given, against their rows, in the table's order.
bool checkValues(const CommandSpec& command, const CommandLine& line,
                 const std::map<std::string, std::string>& spelling, std::string& error) {
    for (size_t i = 0; i < command.optionCount; ++i) {
        const OptionSpec& option = command.options[i];
        const auto given = line.values.find(option.name);
        if (given == line.values.end()) continue;
        // at() finds an entry here, since the parser records the spelling before it stores the
        // value.
        const std::string& name = spelling.at(option.name);
        long parsed = 0;
        // A row whose low is above its high has no numeric range, so its value skips this test.
        if (option.low <= option.high &&
            !parseNumber(given->second, option.low, option.high, parsed)) {
            error = name + " wants " + (option.numberNoun ? option.numberNoun : "a number") +
                    " from " + std::to_string(option.low) + " to " + std::to_string(option.high) +
                    ", not '" + given->second + "'";
            return false;
        }
        if (option.choices && !isChoice(option.choices, given->second)) {
            error = name + " is " + choiceList(option.choices) + ", not '" + given->second + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

std::string CommandLine::keyOf(const std::string& name) const {
    const OptionSpec* option = command ? findOption(*command, name) : nullptr;
    return option ? option->name : name;
}

int CommandLine::number(const std::string& name, int fallback) const {
    const auto found = values.find(keyOf(name));
    return found == values.end()
               ? fallback
               : static_cast<int>(std::strtol(found->second.c_str(), nullptr, 10));
}

bool parseCommandLine(int argc, char** argv, const CommandSpec& command, CommandLine& line,
                      std::string& error) {
    line.command = &command;
    std::map<std::string, std::string> spelling;  // each option's name as it was given
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-" counts as an argument, so it can stand for standard input.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            line.arguments.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool hasValue = false;
        const size_t equals = argument.find('=');
        // Only long names split at "=": "--loop=3" gives "--loop" and "3".
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        }
        const OptionSpec* option = findOption(command, name);
        if (!option && argument[1] != '-' && argument.size() > 2) {
            // "-j8": a short name with its value joined to it.
            const OptionSpec* joined = findOption(command, argument.substr(0, 2));
            if (joined && joined->kind == OptionKind::Value) {
                option = joined;
                name = argument.substr(0, 2);
                value = argument.substr(2);
                hasValue = true;
            }
        }
        if (!option || (option->kind == OptionKind::Flag && hasValue)) {
            error = "unknown option " + argument;
            return false;
        }
        const std::string key = option->name;
        const auto earlier = spelling.find(key);
        // Repeating one spelling is allowed and the last value wins; flags may mix spellings, as
        // they hold no value that could conflict.
        if (option->kind != OptionKind::Flag && earlier != spelling.end() &&
            earlier->second != name) {
            error = std::string("give ") + option->shortName + " or " + option->name + ", not both";
            return false;
        }
        spelling[key] = name;
        if (option->kind == OptionKind::Value && !hasValue) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it starts with, so "-o -" works; the increment
            // keeps it from being read again as an argument.
            value = argv[++i];
            hasValue = true;
        }
        if (hasValue)
            line.values[key] = value;
        else
            line.flags.insert(key);
    }
    if (line.has("--help")) return true;  // the help whatever the values
    return checkValues(command, line, spelling, error);
}

bool parseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow through errno and leaves an old errno alone on success, so it is
    // cleared first.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Trailing text is refused: "8x" stops at the x. On failure the caller's value stays as it
    // was.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool threadCountOption(const CommandLine& line, int& threads, std::string& error) {
    // Set before any check, so threads holds the default even when false is returned.
    threads = defaultThreadCount();
    auto found = line.values.find("-j");
    if (found == line.values.end()) return true;
    long value = 0;
    if (!parseNumber(found->second, 1, 1024, value)) {
        error = "-j wants a number of threads from 1 to 1024, not '" + found->second + "'";
        return false;
    }
    threads = static_cast<int>(value);
    return true;
}
