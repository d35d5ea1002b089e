// Each command's options come from one table: the parser takes exactly its rows (in every
// spelling a user may type), --help and the manual page list every row, and a bad value is
// refused with a message that names the option and what it wants.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/linux/gifkit_runner.h"
#include "tools/gifkit/command_line.h"
#include "tools/gifkit/option_table.h"

namespace {

// The help, manual and parser tests all loop over this list, so a command must be entered here for
// its table to be checked. The parser test also draws on it for options that belong to one command
// and must be refused by another.
const CommandSpec* const kCommands[] = {&kInfoCommand, &kExtractCommand, &kMakeCommand,
                                        &kEditCommand};

// A command accepts its own rows and the common ones, so both are gathered here, its own first.
// The pointers lead into the tables themselves, not to copies.
std::vector<const OptionSpec*> rowsOf(const CommandSpec& command) {
    std::vector<const OptionSpec*> rows;
    for (size_t i = 0; i < command.optionCount; ++i) rows.push_back(&command.options[i]);
    for (size_t i = 0; i < kCommonOptionCount; ++i) rows.push_back(&kCommonOptions[i]);
    return rows;
}

// A value the row's checks accept.
std::string validValue(const OptionSpec& option) {
    // A row with low no greater than high has a number range, and its upper end is used: a range
    // of 0 to 9 gives "9".
    if (option.low <= option.high) return std::to_string(option.high);
    if (option.choices) {
        // Choices are one string split by bars, so "box|lanczos" gives "box". With no bar, find
        // returns npos and substr keeps the whole string.
        const std::string choices = option.choices;
        return choices.substr(0, choices.find('|'));
    }
    // Reached by rows with neither a range nor choices; the parser has to take this text for them
    // as it stands.
    return "1x1";
}

// `ok` decides which of the other two to read: after a success the tests expect `error` to be
// empty, after a failure they look only at `error`.
struct Parsed {
    bool ok = false;
    CommandLine line;
    std::string error;
};

// The arguments are taken by value because argv needs writable characters, and this copy stays
// alive for the whole call. The array starts at the first option, with no program or command name
// before it and no null pointer after it, so the parser has to go by the count.
Parsed parse(const CommandSpec& command, std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    Parsed parsed;
    parsed.ok = parseCommandLine(static_cast<int>(argv.size()), argv.data(), command, parsed.line,
                                 parsed.error);
    return parsed;
}

// roff's spelling of an option name in bold: "\fB\-\-json\fR".
std::string boldInManual(const std::string& name) {
    std::string escaped;
    // Every hyphen is escaped, inner ones too: "--png-level" becomes "\-\-png\-level" before the
    // bold marks go round it.
    for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return "\\fB" + escaped + "\\fR";
}

// The manual is generated afresh from the built tool by the packaging script, then both it and the
// tool's own help are compared with the table linked into this test. A row that reaches one but
// not the other fails under its command and option name.
TEST(GifkitOptions, EveryRowIsInTheHelpAndTheManualPage) {
    ScratchFolder folder;
    const std::string manualPath = folder / "gifkit.1";
    const GifkitRun written = runShell(
        "python3 " + quoted(std::string(GIF_SOURCE_DIR) + "/packaging/gifkit_manual.py") + " " +
        quoted(std::string(GIF_BINARY_DIR) + "/bin/gifkit") + " " + quoted(manualPath));
    ASSERT_EQ(written.status, 0) << written.err;
    std::ifstream manualFile(manualPath);
    std::stringstream manual;
    manual << manualFile.rdbuf();
    for (const CommandSpec* command : kCommands) {
        SCOPED_TRACE(command->name);
        const GifkitRun help = runGifkitWith({command->name, "--help"});
        ASSERT_EQ(help.status, 0);
        // The text must match exactly, which ties the built tool to the same table this test is
        // linked with.
        EXPECT_EQ(help.out, commandHelp(*command));
        const size_t section = manual.str().find(std::string(".SS ") + command->name);
        ASSERT_NE(section, std::string::npos);
        // The search starts one past this heading so that it does not find the same one again. For
        // the last section it returns npos, and the oversized length that follows is cut by substr
        // to the end of the text.
        const size_t sectionEnd = manual.str().find(".SS ", section + 1);
        const std::string ownSection = manual.str().substr(section, sectionEnd - section);
        for (const OptionSpec* row : rowsOf(*command)) {
            SCOPED_TRACE(row->name);
            // The line break and two spaces tie the match to the start of an option's own line, so
            // a mention inside another option's description does not count.
            EXPECT_NE(help.out.find("\n  " + optionSynopsis(*row)), std::string::npos);
            // An entry opens with the short name where the row has one, otherwise with the long
            // name. The long name is then looked for anywhere in the section, since it may come
            // second.
            EXPECT_NE(ownSection.find(".TP\n" +
                                      boldInManual(row->shortName ? row->shortName : row->name)),
                      std::string::npos);
            EXPECT_NE(ownSection.find(boldInManual(row->name)), std::string::npos);
        }
    }
    // The overview names every command.
    const GifkitRun overview = runGifkitWith({"--help"});
    for (const CommandSpec* command : kCommands)
        EXPECT_NE(overview.out.find(std::string("\n  ") + command->synopsis), std::string::npos);
}

TEST(GifkitOptions, TheParserTakesEveryRowInEachSpellingAndNothingElse) {
    for (const CommandSpec* command : kCommands) {
        SCOPED_TRACE(command->name);
        std::vector<std::string> everyOption;
        for (const OptionSpec* row : rowsOf(*command)) {
            SCOPED_TRACE(row->name);
            std::vector<std::string> names = {row->name};
            if (row->shortName) names.push_back(row->shortName);
            for (const std::string& name : names) {
                std::vector<std::vector<std::string>> forms;
                const std::string value = validValue(*row);
                // A value may follow as its own argument or be joined on: "--png-level=9" for a
                // long name, "-j1024" for a short one. "file" comes last to show that the option
                // takes no more than its own value.
                if (row->kind == OptionKind::Value) {
                    forms.push_back({name, value, "file"});
                    if (name.compare(0, 2, "--") == 0)
                        forms.push_back({name + "=" + value, "file"});
                    else
                        forms.push_back({name + value, "file"});  // "-j8"
                } else {
                    // An option that can stand alone never takes the next argument as its value,
                    // so "file" must remain an argument. Where a value is optional, only the
                    // joined form with "=" supplies it.
                    forms.push_back({name, "file"});
                    if (row->kind == OptionKind::FlagOrValue)
                        forms.push_back({name + "=" + value, "file"});
                }
                for (const std::vector<std::string>& form : forms) {
                    const Parsed parsed = parse(*command, form);
                    ASSERT_TRUE(parsed.ok) << form[0] << ": " << parsed.error;
                    EXPECT_TRUE(parsed.line.has(row->name)) << form[0];
                    if (row->shortName) { EXPECT_TRUE(parsed.line.has(row->shortName)) << form[0]; }
                    EXPECT_EQ(parsed.line.arguments, std::vector<std::string>{"file"}) << form[0];
                    // Three parts mean a separate value, and a first part longer than the name
                    // means a joined one: "-j1024" has 6 characters against 2. The value must be
                    // stored under the long name even when the short one was typed.
                    const bool valued = form.size() == 3 || form[0].size() > name.size();
                    if (valued) { EXPECT_EQ(parsed.line.values.at(row->name), value) << form[0]; }
                }
            }
            everyOption.push_back(row->name);
            // Zero is outside some ranges, such as that of --quality. It does no harm here because
            // the run also asks for help, which is answered whatever the values are.
            if (row->kind == OptionKind::Value) everyOption.push_back("0");
        }
        // The built command reads the same table: every row at once is accepted.
        everyOption.insert(everyOption.begin(), command->name);
        everyOption.push_back("--help");
        const GifkitRun all = runGifkitWith(everyOption);
        EXPECT_EQ(all.status, 0) << all.err;

        // What another command takes, or no command, is unknown here.
        std::vector<std::string> foreign = {"--bogus", "-x", "--jsonx", "-qv"};
        // Every row of the other commands that this one lacks is added. An option shared by two
        // other commands may be listed twice, which only repeats the check.
        for (const CommandSpec* other : kCommands)
            for (const OptionSpec* row : rowsOf(*other))
                if (!findOption(*command, row->name)) foreign.push_back(row->name);
        for (const std::string& name : foreign) {
            const Parsed parsed = parse(*command, {name, "file"});
            EXPECT_FALSE(parsed.ok) << name;
            EXPECT_EQ(parsed.error, "unknown option " + name);
            // Only names starting with two hyphens are also run through the built tool; "-x" and
            // "-qv" are tried on the parser alone. The length test comes first so that the second
            // character exists.
            if (name.size() > 2 && name[1] == '-') {
                const GifkitRun run = runGifkitWith({command->name, name, "file"});
                EXPECT_EQ(run.status, 2);
                EXPECT_NE(run.err.find("unknown option " + name), std::string::npos) << run.err;
            }
        }
    }
}

TEST(GifkitOptions, FormsAndMessages) {
    struct Case {
        const CommandSpec* command;
        std::vector<std::string> arguments;
        const char* error;  // empty: parsed
    };
    // A message names the option as it was typed: "-Q101" is reported under -Q and "--quality=0"
    // under --quality, though both fill the same row. Mixing the two spellings is refused even
    // when the values agree, while repeating one spelling is allowed.
    const Case cases[] = {
        {&kInfoCommand, {"-j", "0", "a"}, "-j wants a number of threads from 1 to 1024, not '0'"},
        {&kInfoCommand, {"-jx", "a"}, "-j wants a number of threads from 1 to 1024, not 'x'"},
        {&kInfoCommand, {"a", "-j"}, "option -j needs a value"},
        {&kInfoCommand, {"--json=yes", "a"}, "unknown option --json=yes"},
        {&kExtractCommand,
         {"--png-level=12", "a"},
         "--png-level wants a number from 0 to 9, not '12'"},
        {&kMakeCommand, {"-Q", "5", "--quality", "5"}, "give -Q or --quality, not both"},
        {&kMakeCommand, {"--quality=0"}, "--quality wants a number from 1 to 100, not '0'"},
        {&kMakeCommand, {"-Q101"}, "-Q wants a number from 1 to 100, not '101'"},
        {&kMakeCommand, {"-O2"}, "-O wants a number from 0 to 1, not '2'"},
        {&kMakeCommand, {"--width", ""}, "--width wants a number from 1 to 65535, not ''"},
        {&kEditCommand, {"--filter", "dots"}, "--filter is box or lanczos, not 'dots'"},
        {&kEditCommand, {"--filter=box|lanczos"}, "--filter is box or lanczos, not 'box|lanczos'"},
        {&kEditCommand, {"--dither=fs"}, "unknown option --dither=fs"},
        // --help is answered whatever the values, but not with an unknown option.
        {&kMakeCommand, {"-O2", "--help"}, ""},
        {&kMakeCommand, {"--help", "--lossless"}, "unknown option --lossless"},
        // The same option twice: the last value counts.
        {&kMakeCommand, {"--delay", "3", "--delay=4"}, ""},
        {&kMakeCommand, {"-Q", "5", "-Q", "6"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const Parsed parsed = parse(*c.command, c.arguments);
        EXPECT_EQ(parsed.ok, *c.error == '\0');
        EXPECT_EQ(parsed.error, c.error);
    }

    const Parsed make = parse(kMakeCommand, {"-j8", "-O0", "--dither", "fs", "--delay", "3",
                                             "--delay=4", "-Q6", "--", "--loop", "-"});
    ASSERT_TRUE(make.ok) << make.error;
    // "--" ends the options, so the "--loop" after it is a plain argument, as is a lone "-".
    EXPECT_EQ(make.line.arguments, (std::vector<std::string>{"fs", "--loop", "-"}));
    EXPECT_EQ(make.line.number("-j", 0), 8);
    EXPECT_EQ(make.line.number("-O", 1), 0);
    EXPECT_EQ(make.line.number("--delay", 0), 4);
    EXPECT_EQ(make.line.number("--quality", 0), 6);
    // --colors was not given, so the fallback passed in comes back.
    EXPECT_EQ(make.line.number("--colors", 77), 77);
    EXPECT_TRUE(make.line.flags.count("--dither"));  // alone: a flag, "fs" an argument
    EXPECT_FALSE(make.line.values.count("--dither"));
    const Parsed dithered = parse(kMakeCommand, {"--dither=ordered:0.5", "--comment=a=b"});
    ASSERT_TRUE(dithered.ok);
    EXPECT_EQ(dithered.line.values.at("--dither"), "ordered:0.5");
    // Only the first "=" separates name from value; later ones belong to the value.
    EXPECT_EQ(dithered.line.values.at("--comment"), "a=b");
    EXPECT_FALSE(dithered.line.flags.count("--dither"));
    // Through the built tool, the same messages as usage errors.
    const GifkitRun run = runGifkitWith({"extract", "--png-level", "x", "a.gif"});
    EXPECT_EQ(run.status, 2);
    // The whole error output is this one line, so the bad value stops the run with nothing said
    // about a.gif, which this test never creates.
    EXPECT_EQ(run.errLines(),
              std::vector<std::string>{"gifkit extract: --png-level wants a number from 0 to 9, "
                                       "not 'x' (see gifkit extract --help)"});
}

}  // namespace
