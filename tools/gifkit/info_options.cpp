// gifkit info: its options and its help.
#include <iterator>

#include "tools/gifkit/option_table.h"

namespace {

// The usage line in kInfoCommand spells these options out by hand, so an option added, renamed or
// removed here has to be changed there too; the count follows by itself through std::size.
const OptionSpec kOptions[] = {
    option::flag("--json", "the same as a JSON array, one object per file"),
    option::flag("--check", "decode every page as well, and name the pages whose data breaks off"),
    option::threads("read N files at once (default: the number of cores)"),
};

}  // namespace

// The values are given by position, so their order has to stay as it is. Adjacent literals without
// a comma between them join into one string: a comma dropped after the usage line would merge it
// with the description and move every later value one place forward.
const CommandSpec kInfoCommand = {
    "info",
    "info FILE.gif...",
    "screen, palette, loop, pages and their attributes",
    "usage: gifkit info [--json] [--check] [-j N] FILE.gif...\n",
    "Shows for each file its GIF version, logical screen size, background colour index, global\n"
    "palette size, loop count, page count and total duration, and a table of its pages: number,\n"
    "kind (image or text), position, size, interlace, own palette, delay, disposal, transparent\n"
    "index, user input and comment; then the comments that belong to no page (after the last\n"
    "page, or hidden by a later comment before the same page). Delays are in hundredths of a\n"
    "second (cs), as the file gives them. FILE may be - for standard input.\n",
    kOptions,
    std::size(kOptions),
    "A damaged file shows the pages that read, then one warning line; exit status 1 when any\n"
    "file is damaged or cannot be read (each failure is one line on standard error). A file\n"
    "that lacks only its trailer is read as complete.\n",
};
