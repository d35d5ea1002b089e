// gifkit make: its options and its help.
#include <iterator>

#include "tools/gifkit/option_table.h"

namespace {

// The bounds given to option::number and those in its help text are separate copies, so change
// both; the 200 of --lossy also repeats kMaxLossyLevel, which is not included here. Options of
// free text, such as --fps and --loop, have their limits here in words only. By the formulas in
// the help, --fps 30 gives 100/30, rounded to 3 hundredths, or about 33 frames a second, hence the
// warning; --quality 60 gives 256 x 0.36, about 92 colours, Floyd-Steinberg at strength 0.2 and
// --lossy 60, which lets a pixel move by 15.
const OptionSpec kOptions[] = {
    option::number("--delay", "CS", 0, 65535,
                   "delay of every page in hundredths of a second (default 10 with more than "
                   "one input, else 0)"),
    option::text("--fps", "N",
                 "N frames a second (1 to 100): the delay 100/N, rounded to whole hundredths, "
                 "with a warning when that changes the rate"),
    option::text("--loop", "once|forever|N",
                 "play once (no loop extension), loop endlessly, or N times (default: forever "
                 "with more than one page, else once)"),
    option::number("--width", "W", 1, 65535,
                   "scale every page by one factor so that the screen fits within W pixels of "
                   "width (and the --height given), keeping its aspect (a box filter: whole "
                   "factors up keep every pixel's colour)"),
    option::number("--height", "H", 1, 65535,
                   "the same for the height: the screen fits within H pixels of height"),
    option::text("--comment", "TEXT", "a comment before the first page"),
    option::flag("--interlace", "interlaced pages"),
    option::number("--bits", "N", 1, 8,
                   "1 to 8 bits per pixel (default: the fewest that hold every palette)"),
    option::number("--colors", "N", 2, 256,
                   "at most N colours, 2 to 256, in each palette (the table is the next power "
                   "of two); frames with more are quantised"),
    option::number("--disposal", "N", 0, 7,
                   "disposal method 0 to 7 of every page (default: 0 with -O0, else chosen)"),
    option::flagOrText("--dither", "MODE[:STRENGTH]",
                       "how quantised colours are approximated: none (the default: nearest "
                       "colour), fs (Floyd-Steinberg, what --dither alone means) or ordered (an "
                       "8x8 pattern fixed to the screen: still areas stay still); STRENGTH 0 to "
                       "1 (default 1), e.g. --dither=ordered:0.5"),
    option::number("--lossy", "N", 0, 200,
                   "0 to 200 (0, the default: lossless): each drawn pixel may move by up to N/4 "
                   "in colour (RGB distance), to the colour that continues what the compressor "
                   "has seen, for smaller pages; 40 is mild, 80 strong; unchanged pixels stay as "
                   "they are, transparency stays exact"),
    option::text("--palette", "FILE",
                 "the colours of FILE, a GIF (its global table, else its first page's) or a PNG "
                 "of at most 256 colours: every frame is mapped to them, with the dithering "
                 "asked for, and the table is that palette"),
    option::number("--quality", "N", 1, 100,
                   "1 to 100: the defaults of the colours (256 x (N/100)^2, at least 2), the "
                   "dithering (fs at strength (N-50)/50 from 50 up, else none) and the "
                   "lossiness (--lossy 2 x (90-N) below 90, else 0); --colors, --dither and "
                   "--lossy given win")
        .alsoSpelled("-Q"),
    option::number("-O", "N", 0, 1,
                   "-O0: no optimisation, every page whole with a palette of its own; -O1 (the "
                   "default): optimised as above"),
    option::threads("threads for reading and quantising (default: the number of cores)"),
    option::text("-o", "OUT.gif", "the GIF file to make, instead of the first argument"),
    option::flag("--force", "replace OUT.gif when it exists"),
};

}  // namespace

// The fields are filled by position, so strings swapped here would still compile and show up in
// the wrong place of the help. Being const, the table is visible to main.cpp only because an
// included header declares it extern; kOptions stays private and is reached through the pointer
// and count stored here, the count following the array by itself. The text restates rules kept
// elsewhere: the input form and its ranges from parseMakeInput, and the alpha limit of 128 from
// kTransparentBelow. main compares the word "make" on its own, so renaming the command here does
// not change what is accepted.
const CommandSpec kMakeCommand = {
    "make",
    "make OUT.gif IN.png...",
    "a GIF file with one page per PNG file",
    "usage: gifkit make [options] OUT.gif IN[@X,Y][:delay=CS][:disposal=N]...\n"
    "       gifkit make [options] -o OUT.gif IN...\n",
    "Makes OUT.gif with one page per PNG file, in the order given; a GIF file as an input adds\n"
    "its frames as an animation player shows them, with their delays. IN@X,Y places that page\n"
    "at X,Y on the logical screen (default 0,0); the screen is just large enough for every page.\n"
    ":delay=CS and :disposal=N set that page's delay and disposal. Each page is drawn over the\n"
    "frame before it: pixels with alpha below 128 show what was there.\n"
    "\n"
    "By default the animation is optimised: one palette for every frame where a frame's own\n"
    "would not be visibly better (0.5 dB), each page only the rectangle that changed with its\n"
    "unchanged pixels transparent, and the disposal that makes the next page smallest. Where the\n"
    "frames fit one table of 256 entries each (a transparent pixel takes one), not a pixel is\n"
    "changed: the frames shown are exactly those of -O0. Indexed PNG files\n"
    "keep their indices and the colours they use; true-colour PNG files keep their colours\n"
    "when they have few enough, and are quantised by libimagequant otherwise. The inputs are\n"
    "read twice, a few frames at a time (a survey of their colours, then the pages): memory\n"
    "does not grow with the number of frames.\n"
    "\n"
    "An animation plays as made: with more than one page, each page shows for 10 cs and the\n"
    "animation loops endlessly, unless --delay, --fps or --loop say otherwise.\n",
    kOptions,
    std::size(kOptions),
    "Examples:\n"
    "  gifkit make out.gif frame*.png                  loops, 10 cs a frame\n"
    "  gifkit make --fps 25 --width 320 out.gif f*.png  4 cs a frame, 320 pixels wide\n"
    "  gifkit make -Q 60 --loop once out.gif f*.png     fewer colours, dithered, plays once\n"
    "\n"
    "IN may be - (once) for standard input, a PNG or GIF file told by its signature; OUT.gif\n"
    "may be - for standard output. OUT.gif appears only when every page has been written.\n",
};
