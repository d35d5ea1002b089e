/*
 * Looks up options by name and lays out the help text from the same tables. commandHelp first
 * measures the option names to choose one column for the help, then addRows prints the rows and
 * fillLines wraps the words; descriptions and notes go through fillText, which splits them into
 * paragraphs. The command's own rows come before the common ones, both in lookup and in the
 * listing.
 */
#include "tools/gifkit/option_table.h"

#include <algorithm>
#include <iterator>

const OptionSpec kCommonOptions[] = {
    option::flag("--quiet", "no warnings, no progress bar").alsoSpelled("-q"),
    option::flag("--verbose", "a line for each output, saying what was done").alsoSpelled("-v"),
    option::flag("--help", "this text").alsoSpelled("-h"),
};
const size_t kCommonOptionCount = std::size(kCommonOptions);

namespace {

constexpr size_t kHelpWidth = 79;
// Names longer than this put their help on the next line.
constexpr size_t kWidestNamesBeside = 22;

// The short name may be null, and comparing a string with null is not allowed, so it is tested
// first.
bool spelledAs(const OptionSpec& option, const std::string& name) {
    return name == option.name || (option.shortName && name == option.shortName);
}

// `words` filled into lines of at most kHelpWidth columns, each starting with `indent` spaces
// (the first with `first`, when given, already holding the start of the line).
void fillLines(const std::string& words, size_t indent, std::string first, std::string& out) {
    // `first` must already be padded up to `indent`, or the first line would not align with the
    // ones below it.
    std::string line = first.empty() ? std::string(indent, ' ') : first;
    bool lineHasWord = false;
    size_t at = 0;
    while (at < words.size()) {
        const size_t start = words.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        // A line without a word is never broken, so a word wider than the whole line stands uncut
        // on its own line instead of leaving an empty one before it.
        if (lineHasWord && line.size() + 1 + word.size() > kHelpWidth) {
            out += line + "\n";
            line = std::string(indent, ' ');
            lineHasWord = false;
        }
        if (lineHasWord) line += ' ';
        line += word;
        lineHasWord = true;
        at = end;
    }
    // This also runs when there are no words, so an option with empty help still shows its names.
    out += line + "\n";
}

// Paragraphs filled; a line that starts with a space is kept as it is.
void fillText(const char* text, std::string& out) {
    std::string paragraph;
    // The collected paragraph has to go out before a blank or kept line is added, or the text
    // would change order.
    const auto flush = [&] {
        if (!paragraph.empty()) fillLines(paragraph, 0, "", out);
        paragraph.clear();
    };
    const std::string all = text;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(at, end - at);
        // Without a final newline this goes one past the size, which still ends the loop; a final
        // newline adds no extra blank line.
        at = end + 1;
        if (line.empty()) {
            flush();
            out += "\n";
        } else if (line[0] == ' ') {
            flush();
            out += line + "\n";
        } else {
            paragraph += (paragraph.empty() ? "" : " ") + line;
        }
    }
    flush();
}

void addRows(const OptionSpec* rows, size_t count, size_t column, std::string& out) {
    for (size_t i = 0; i < count; ++i) {
        const std::string names = "  " + optionSynopsis(rows[i]);
        // At least two spaces must separate the names from the help. The same test keeps the
        // unsigned subtraction below from wrapping round.
        if (names.size() + 2 > column) {
            out += names + "\n";
            fillLines(rows[i].help, column, "", out);
        } else {
            fillLines(rows[i].help, column, names + std::string(column - names.size(), ' '), out);
        }
    }
}

}  // namespace

const OptionSpec* findOption(const CommandSpec& command, const std::string& name) {
    // A command's row hides a common one that has the same spelling.
    for (size_t i = 0; i < command.optionCount; ++i)
        if (spelledAs(command.options[i], name)) return &command.options[i];
    for (const OptionSpec& option : kCommonOptions)
        if (spelledAs(option, name)) return &option;
    return nullptr;
}

std::string optionSynopsis(const OptionSpec& option) {
    std::string names = option.shortName ? std::string(option.shortName) + ", " : "";
    names += option.name;
    if (option.kind == OptionKind::Value) names += std::string(" ") + option.valueName;
    if (option.kind == OptionKind::FlagOrValue) names += std::string("[=") + option.valueName + "]";
    return names;
}

std::string commandHelp(const CommandSpec& command) {
    // One column for the help beside the names, as far right as the widest names that fit.
    size_t widest = 0;
    const auto measure = [&](const OptionSpec* rows, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const size_t width = optionSynopsis(rows[i]).size();
            // Wider names are left out of the measure, so one long option does not push all the
            // help to the right; addRows gives it a line of its own.
            if (width <= kWidestNamesBeside) widest = std::max(widest, width);
        }
    };
    measure(command.options, command.optionCount);
    measure(kCommonOptions, kCommonOptionCount);
    // Two columns of indent before the names and two of gap after them, as addRows expects: a
    // widest name of 13 puts the help at column 17, counted from 0.
    const size_t column = 2 + widest + 2;

    std::string out = command.usage;
    // Null and empty both mean no description, and then no blank line is added for it either.
    if (command.description && *command.description) {
        out += "\n";
        fillText(command.description, out);
    }
    out += "\noptions:\n";
    addRows(command.options, command.optionCount, column, out);
    addRows(kCommonOptions, kCommonOptionCount, column, out);
    if (command.notes && *command.notes) {
        out += "\n";
        fillText(command.notes, out);
    }
    return out;
}
