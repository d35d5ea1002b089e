// The options of one command: "--name VALUE", "--name=VALUE", "-j N", "-j8", flags, and the
// remaining arguments in order ("--" ends the options).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

struct CommandLine {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    bool has(const std::string& name) const { return flags.count(name) || values.count(name); }
};

bool parseCommandLine(int argc, char** argv, const std::set<std::string>& valueOptions,
                      const std::set<std::string>& flagOptions, CommandLine& line,
                      std::string& error);

// A whole decimal number between `low` and `high`.
bool parseNumber(const std::string& text, long low, long high, long& value);

// "--name N": a whole number from `low` to `high`; `value` stays as it is when the option is not
// given.
bool numberOption(const CommandLine& line, const char* name, long low, long high, int& value,
                  std::string& error);

// "-j N": threads, default the number of cores.
bool threadCountOption(const CommandLine& line, int& threads, std::string& error);
