// gifkit edit: its options and its help.
#include <iterator>

#include "tools/gifkit/option_table.h"

namespace {

// The order of the rows matters beyond the help: checkValues walks them from the top and stops at
// the first bad value, so "--colors 1 --loop 70000" complains about --loop. Rows made with text
// give no range or choices here, so the form of a LIST, a WxH or a factor such as 0.5, which
// parseNumber would refuse, is left to the command. --dither is a flag in this table, so
// "--dither=fs" is refused as an unknown option. The words of --filter stand in two strings, and a
// new one belongs in both, separated by a bar.
const OptionSpec kOptions[] = {
    option::text("-o", "OUT.gif", "the GIF file to write"),
    option::text("--pages", "LIST", "keep these pages, in this order"),
    option::text("--delete", "LIST", "leave these pages out"),
    option::text("--delay", "CS[@LIST]",
                 "delay in hundredths of a second, of every page or of the pages listed"),
    option::text("--disposal", "N[@LIST]",
                 "disposal method 0 to 7, of every page or of the pages listed"),
    option::number("--loop", "N", 0, 65535, "loop N times, 0 for endlessly"),
    option::flag("--no-loop", "no loop extension"),
    option::text("--comment", "TEXT", "the comment before the first page"),
    option::flag("--no-comment", "no comment"),
    option::flag("--optimize",
                 "store each frame as make does: only what changes (lossless); never larger "
                 "than the pages kept as they are, or than IN.gif itself when nothing else is "
                 "asked"),
    option::flag("--unoptimize", "store every frame whole"),
    option::text("--crop", "X,Y,WxH",
                 "keep only that part of every frame (also WxH+X+Y, X,Y+WxH); it must lie "
                 "inside the picture"),
    option::text("--resize", "WxH",
                 "resize every frame to W by H (after --crop); Wx_ or _xH keeps the aspect "
                 "ratio"),
    option::text("--scale", "F", "resize every frame by the factor F, e.g. 0.5"),
    option::word("--filter", "box|lanczos", "box|lanczos",
                 "for --resize and --scale: box (the default: the average of the pixels each "
                 "new pixel covers, mapped to the colours the frame had, with no new "
                 "quantisation; whole factors up keep pixel art exact) or lanczos (Lanczos-3, "
                 "sharper, the frames quantised anew)"),
    option::number("--colors", "N", 2, 256,
                   "at most N colours (2 to 256) in each palette, quantising the frames"),
    option::flag("--dither", "dither when quantising resized frames (or mapping to --palette)"),
    option::text("--palette", "FILE",
                 "map every frame to the colours of FILE: a GIF (its global table, else its "
                 "first page's) or a PNG of at most 256 colours"),
    option::number("--lossy", "N", 0, 200,
                   "0 to 200 (0: lossless): store each frame as --optimize does, with its drawn "
                   "pixels moved by up to N/4 in colour (RGB distance) where that compresses "
                   "better; unchanged pixels stay as they are"),
    option::threads("threads (default: the number of cores)"),
    option::flag("--force", "replace OUT.gif when it exists (not needed for - or a device)"),
};

}  // namespace

// The values fill CommandSpec by position, so their order must follow its fields. The count comes
// from std::size, so a new row in kOptions is picked up without a change here. The adjacent
// literals join into one string, and each line of text needs its own newline. The list of options
// that touch pixels is kept by hand: one that alters them must be added to it, while --filter and
// --dither are left out because they only steer how other options work. In a LIST, "1-3,7" names
// pages 1, 2, 3 and 7, and "5-1" names 5, 4, 3, 2, 1.
const CommandSpec kEditCommand = {
    "edit",
    "edit IN.gif -o OUT.gif",
    "pages, delays, loop, comment changed; frames optimised",
    "usage: gifkit edit IN.gif -o OUT.gif [options]\n",
    "Writes OUT.gif as IN.gif with the changes asked for. Without --optimize, --unoptimize,\n"
    "--crop, --resize, --scale, --colors, --palette or --lossy the pixels are not touched: the\n"
    "blocks of every kept page are copied as they are, nothing decoded (its indices, colours,\n"
    "position, transparency and interlacing), with the delay and disposal asked for. OUT.gif\n"
    "may be IN.gif with --force.\n"
    "\n"
    "LIST names pages of IN.gif: 1-3,7 (ranges), 5-1 (backwards), 1,1,2 (repeats).\n"
    "IN.gif may be - for standard input, OUT.gif - for standard output.\n",
    kOptions,
    std::size(kOptions),
    "What edit cannot keep is said in a warning: pages of no size, a comment hidden by a later\n"
    "one before the same page, extensions other than comments, graphic control and the loop\n"
    "(application data). A comment after the last page is written before the last page. A\n"
    "damaged file is written through the filter: one depth for the whole file (smaller colour\n"
    "tables stored wider), plain-text pages as the image they draw, each with a warning.\n",
};
