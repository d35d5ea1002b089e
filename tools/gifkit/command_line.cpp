/*
 * Splits a command's arguments into options and plain arguments, and turns option values into
 * bounded integers. parseCommandLine stores values as text without judging them, so numberOption
 * and threadCountOption must run after it. Those two look their option up in the CommandLine and
 * leave conversion and range check to parseNumber. A failure returns false, and the functions that
 * take an error string describe it there.
 */
#include "tools/gifkit/command_line.h"

#include <cerrno>
#include <cstdlib>

#include "tools/gifkit/parallel.h"

bool parseCommandLine(int argc, char** argv, const std::set<std::string>& valueOptions,
                      const std::set<std::string>& flagOptions, CommandLine& line,
                      std::string& error) {
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        // An empty argument and a lone "-" are too short to be options and count as plain
        // arguments.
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
        // The split is at the first "=", so "--comment=a=b" gives the value "a=b". The short form
        // has no "=": "-j=8" gives "=8", which parseNumber refuses.
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            hasValue = true;
        } else if (argument[1] != '-' && argument.size() > 2 &&
                   valueOptions.count(argument.substr(0, 2))) {
            name = argument.substr(0, 2);  // "-j8"
            value = argument.substr(2);
            hasValue = true;
        }
        // A flag written with a value, such as "--force=1", matches neither branch and is reported
        // as unknown.
        if (flagOptions.count(name) && !hasValue) {
            line.flags.insert(name);
        } else if (valueOptions.count(name)) {
            if (!hasValue) {
                if (i + 1 >= argc) {
                    error = "option " + name + " needs a value";
                    return false;
                }
                // The next argument is taken whatever it looks like, even if it starts with "-".
                value = argv[++i];
            }
            // A repeated option keeps its last value.
            line.values[name] = value;
        } else {
            error = "unknown option " + argument;
            return false;
        }
    }
    return true;
}

// Leaves value untouched on failure. errno is cleared first because strtol sets it only on
// overflow, and the test of *end refuses trailing text such as "12px".
bool parseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool numberOption(const CommandLine& line, const char* name, long low, long high, int& value,
                  std::string& error) {
    auto found = line.values.find(name);
    if (found == line.values.end()) return true;
    long parsed = 0;
    if (!parseNumber(found->second, low, high, parsed)) {
        error = std::string(name) + " wants a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + found->second + "'";
        return false;
    }
    // The limits passed in must fit an int for this cast to keep the number.
    value = static_cast<int>(parsed);
    return true;
}

bool threadCountOption(const CommandLine& line, int& threads, std::string& error) {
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
