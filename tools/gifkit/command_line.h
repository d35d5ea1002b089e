// The options of one command, read by its table: "--name VALUE", "--name=VALUE", "-j N", "-j8",
// flags, "--dither" alone or "--dither=MODE", and the remaining arguments in order ("--" ends
// the options).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/gifkit/option_table.h"

struct CommandLine {
    std::vector<std::string> arguments;
    // By the option's name in its table ("--quality" for -Q too).
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    const CommandSpec* command = nullptr;  // the table the names are read by

    // The name under which `name` (either spelling) is kept.
    std::string keyOf(const std::string& name) const;
    bool has(const std::string& name) const {
        const std::string key = keyOf(name);
        return flags.count(key) || values.count(key);
    }
    // The value of an option the parser has checked as a number, or `fallback`.
    int number(const std::string& name, int fallback) const;
};

// Reads argv by `command`'s table and the common options. Refuses unknown options, missing
// values, an option given by both its names, and, unless --help is asked, numbers outside
// their range and words not among the choices.
bool parseCommandLine(int argc, char** argv, const CommandSpec& command, CommandLine& line,
                      std::string& error);

// A whole decimal number between `low` and `high`.
bool parseNumber(const std::string& text, long low, long high, long& value);

// "-j N": threads, default the number of cores.
bool threadCountOption(const CommandLine& line, int& threads, std::string& error);
