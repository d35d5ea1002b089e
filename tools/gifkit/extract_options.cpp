// gifkit extract: its options and its help.
#include <iterator>

#include "tools/gifkit/option_table.h"

namespace {

// Adjacent literals join with nothing between them, hence the space ending each piece but the
// last. The defaults stand in the help words alone, no entry passing one as a value, so a default
// changed in the command has to be changed here too. Only --png-level passes numeric bounds, 0 to
// 9; --tile is declared as text, with WxH merely as its placeholder.
const OptionSpec kOptions[] = {
    option::text("-o", "DIR", "the folder to write into (default: the current folder)"),
    option::flag("--pages",
                 "FILE-page-N.png for every page: indexed, with the page's palette and its "
                 "transparent index in tRNS (the default when no other output is chosen)"),
    option::flag("--frames",
                 "FILE-frame-N.png: RGBA frames as an animation player shows them, on the "
                 "logical screen, starting transparent, with disposal 2 clearing the page's "
                 "rectangle and 3 restoring the canvas; a page without delay merges into the "
                 "next frame unless the next page covers the whole screen"),
    option::flag("--each-page", "with --frames or --sheet: one frame after every page"),
    option::flag("--sheet",
                 "FILE-sheet.png: all frames side by side in one image, in tiles small enough "
                 "for the sheet to fit in memory"),
    option::text("--tile", "WxH",
                 "the size of the sheet's tiles (default: the frame's, or smaller)"),
    option::number("--png-level", "N", 0, 9,
                   "zlib level 0 to 9 of the PNG files (default 4 for indexed files, 1, the "
                   "fastest, for RGBA ones; 9 the smallest). Frames of at most 256 colours are "
                   "indexed PNG files"),
    option::flag("--force", "replace files that exist already (otherwise nothing is written)"),
    option::threads("work on N files at once (default: the number of cores)"),
};

}  // namespace

// The initialisers go by position, so two strings swapped would still compile and put the words in
// the wrong place. std::size takes the count from the table, 9 entries now, so an option added
// there needs no number changed here. The usage text breaks its own lines: the 22 spaces match the
// length of "usage: gifkit extract " and align the brackets.
const CommandSpec kExtractCommand = {
    "extract",
    "extract FILE.gif... [-o DIR]",
    "pages as PNG files; --frames, --sheet for the animation",
    "usage: gifkit extract [-o DIR] [--pages] [--frames] [--each-page] [--sheet] [--force]\n"
    "                      [-j N] FILE.gif...\n",
    "Writes the pages of each FILE.gif as PNG files into DIR, or the frames an animation player "
    "shows, or a contact sheet of those frames.\n",
    kOptions,
    std::size(kOptions),
    "N is zero-padded to the width of the page count. FILE may be - for standard input.\n"
    "A file is written completely or not at all; a GIF that cannot be read writes nothing. A\n"
    "damaged GIF writes every page that reads (a page whose data breaks off keeps the rows it\n"
    "delivered), then one warning line, and the exit status is 1.\n",
};
