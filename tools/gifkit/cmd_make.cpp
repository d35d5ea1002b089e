// gifkit make: a GIF file from PNG and GIF files, one page per PNG or per GIF frame, through
// fltSave; optimised by default.
#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/gifkit/command_line.h"
#include "tools/gifkit/animation_pages.h"
#include "tools/gifkit/commands.h"
#include "tools/gifkit/file_command.h"
#include "tools/gifkit/frames.h"
#include "tools/gifkit/gif_writing.h"
#include "tools/gifkit/indexed_picture.h"
#include "tools/gifkit/lossy_lzw.h"
#include "tools/gifkit/make_inputs.h"
#include "tools/gifkit/make_playback.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/palette_file.h"
#include "tools/gifkit/parallel.h"
#include "tools/gifkit/progress.h"
#include "tools/gifkit/text_format.h"

namespace {

constexpr int kDefaultDelayCs = 10;

// "33.3": a rate with one decimal.
std::string formatRate(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", rate);
    return text;
}

// --dither alone is Floyd-Steinberg at full strength; --dither=MODE[:STRENGTH] names one.
// -Q/--quality sets the defaults of the colours, the dithering and the lossiness; an explicit
// --colors, --dither or --lossy wins.
bool ditherOptions(const CommandLine& line, int& colors, Dither& dither, int& lossy,
                   std::string& error) {
    int quality = 0;
    if (line.has("-Q") && line.has("--quality")) {
        error = "give -Q or --quality, not both";
        return false;
    }
    if (!numberOption(line, "-Q", 1, 100, quality, error) ||
        !numberOption(line, "--quality", 1, 100, quality, error))
        return false;
    if (quality > 0) {
        const QualityDefaults defaults = qualityDefaults(quality);
        if (!line.has("--colors")) colors = defaults.colors;
        dither = defaults.dither;
        lossy = defaults.lossy;
    }
    if (!numberOption(line, "--lossy", 0, kMaxLossyLevel, lossy, error)) return false;
    if (line.values.count("--dither")) {
        if (!parseDither(line.values.at("--dither"), dither)) {
            error = "--dither= wants none, fs or ordered, with :STRENGTH from 0 to 1 (fs:0.5)";
            return false;
        }
    } else if (line.flags.count("--dither")) {
        dither = Dither{DitherMode::FloydSteinberg, 1};
    }
    return true;
}

// --palette FILE: its colours, or the exit status of a file that has none to give.
int paletteOption(const CommandLine& line, std::vector<Rgba>& palette) {
    if (line.has("--colors")) {
        reportUsageError("make", "give --palette or --colors, not both");
        return kExitUsage;
    }
    const std::string& path = line.values.at("--palette");
    std::string error;
    const PaletteRead read = readPaletteFile(path, palette, error);
    if (read == PaletteRead::Ok) return kExitOk;
    reportError(path, error);
    return read == PaletteRead::TooManyColours ? kExitUsage : kExitFailed;
}

// "0.5", "1.333": a factor as briefly as it reads.
std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

const char kUsage[] =
    "usage: gifkit make [options] OUT.gif IN[@X,Y][:delay=CS][:disposal=N]...\n"
    "       gifkit make [options] -o OUT.gif IN...\n"
    "\n"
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
    "animation loops endlessly, unless --delay, --fps or --loop say otherwise.\n"
    "\n"
    "  --delay CS       delay of every page in hundredths of a second (default 10 with more\n"
    "                   than one input, else 0)\n"
    "  --fps N          N frames a second (1 to 100): the delay 100/N, rounded to whole\n"
    "                   hundredths, with a warning when that changes the rate\n"
    "  --loop once|forever|N  play once (no loop extension), loop endlessly, or N times\n"
    "                   (default: forever with more than one page, else once)\n"
    "  --width W, --height H  scale every page by one factor so that the screen fits within\n"
    "                   W x H, keeping its aspect (a box filter: whole factors up keep every\n"
    "                   pixel's colour)\n"
    "  --comment TEXT   a comment before the first page\n"
    "  --interlace      interlaced pages\n"
    "  --bits N         1 to 8 bits per pixel (default: the fewest that hold every palette)\n"
    "  --colors N       at most N colours, 2 to 256, in each palette (the table is the next\n"
    "                   power of two); frames with more are quantised\n"
    "  --disposal N     disposal method 0 to 7 of every page (default: 0 with -O0, else chosen)\n"
    "  --dither[=MODE[:STRENGTH]]  how quantised colours are approximated: none (the default:\n"
    "                   nearest colour), fs (Floyd-Steinberg, what --dither alone means) or\n"
    "                   ordered (an 8x8 pattern fixed to the screen: still areas stay still);\n"
    "                   STRENGTH 0 to 1 (default 1), e.g. --dither=ordered:0.5\n"
    "  --lossy N        0 to 200 (0, the default: lossless): each drawn pixel may move by up\n"
    "                   to N/4 in colour (RGB distance), to the colour that continues what the\n"
    "                   compressor has seen, for smaller pages; 40 is mild, 80 strong;\n"
    "                   unchanged pixels stay as they are, transparency stays exact\n"
    "  --palette FILE   the colours of FILE, a GIF (its global table, else its first page's)\n"
    "                   or a PNG of at most 256 colours: every frame is mapped to them, with\n"
    "                   the dithering asked for, and the table is that palette\n"
    "  -Q, --quality N  1 to 100: the defaults of the colours (256 x (N/100)^2, at least 2),\n"
    "                   the dithering (fs at strength (N-50)/50 from 50 up, else none) and\n"
    "                   the lossiness (--lossy 2 x (90-N) below 90, else 0); --colors,\n"
    "                   --dither and --lossy given win\n"
    "  -O0              no optimisation: every page whole, with a palette of its own\n"
    "  -j N             threads for reading and quantising (default: the number of cores)\n"
    "  -o OUT.gif       the GIF file to make, instead of the first argument\n"
    "  --force          replace OUT.gif when it exists\n"
    "  -q, --quiet      no warnings, no progress bar;  -v, --verbose  a line per output\n"
    "  --help           this text\n"
    "\n"
    "Examples:\n"
    "  gifkit make out.gif frame*.png                  loops, 10 cs a frame\n"
    "  gifkit make --fps 25 --width 320 out.gif f*.png  4 cs a frame, 320 pixels wide\n"
    "  gifkit make -Q 60 --loop once out.gif f*.png     fewer colours, dithered, plays once\n"
    "\n"
    "IN may be - (once) for standard input, a PNG or GIF file told by its signature; OUT.gif\n"
    "may be - for standard output. OUT.gif appears only when every page has been written.\n";

}  // namespace

int runMake(int argc, char** argv) {
    CommandLine line;
    std::string error;
    int threads = 1;
    const int exitStatus = startCommand(
        "make", kUsage, argc, argv,
        {"--delay", "--fps", "--loop", "--comment", "--bits", "--colors", "--disposal", "--width",
         "--height", "--dither", "-Q", "--quality", "--lossy", "--palette", "-O", "-o", "-j"},
        {"--interlace", "--dither", "--force"}, line, threads);
    if (exitStatus >= 0) return exitStatus;
    WriteSettings settings;
    int bits = 0, colors = 0, optimise = 1, fpsDelay = 0;
    bool loopGiven = false, fpsGiven = false, fpsRounded = false;
    FitBox box;
    if (!numberOption(line, "--delay", 0, 65535, settings.delayCs, error) ||
        !frameRateOption(line, fpsGiven, fpsDelay, fpsRounded, error) ||
        !loopOption(line, loopGiven, settings.loop, settings.loopCount, error) ||
        !fitBoxOptions(line, box, error) || !numberOption(line, "--bits", 1, 8, bits, error) ||
        !numberOption(line, "--colors", 2, 256, colors, error) ||
        !numberOption(line, "--disposal", 0, 7, settings.disposal, error) ||
        !numberOption(line, "-O", 0, 1, optimise, error)) {
        reportUsageError("make", error);
        return kExitUsage;
    }
    // OUT first, or given with -o.
    const bool outGiven = line.has("-o");
    if (line.arguments.size() < (outGiven ? 1u : 2u)) {
        reportUsageError("make", "give the GIF file to make and at least one input file");
        return kExitUsage;
    }
    if (std::count(line.arguments.begin() + (outGiven ? 0 : 1), line.arguments.end(), "-") > 1) {
        reportUsageError("make", "standard input (-) can be read only once");
        return kExitUsage;
    }
    if (fpsGiven && line.has("--delay")) {
        reportUsageError("make", "give --delay or --fps, not both");
        return kExitUsage;
    }
    settings.interlace = line.has("--interlace");
    settings.hasComment = line.has("--comment");
    if (settings.hasComment) settings.comment = line.values.at("--comment");
    const bool force = line.has("--force");
    Dither dither;
    int lossy = 0;
    if (!ditherOptions(line, colors, dither, lossy, error)) {
        reportUsageError("make", error);
        return kExitUsage;
    }
    if (line.has("--lossy") && lossy > 0 && optimise == 0) {
        reportUsageError("make", "--lossy works on the optimised pages: not with -O0");
        return kExitUsage;
    }
    std::vector<Rgba> palette;
    if (line.has("--palette")) {
        const int status = paletteOption(line, palette);
        if (status != kExitOk) return status;
        colors = 0;
    }
    const bool disposalGiven = line.has("--disposal");
    const std::string out = outGiven ? line.values.at("-o") : line.arguments[0];

    std::vector<MakeInput> inputs;
    std::vector<std::string> inputPaths;
    for (size_t i = outGiven ? 0 : 1; i < line.arguments.size(); ++i) {
        MakeInput input;
        if (!parseMakeInput(line.arguments[i], input, error)) {
            reportUsageError("make", error);
            return kExitUsage;
        }
        inputs.push_back(input);
        inputPaths.push_back(input.path);
    }
    if (!checkGifOutput(out, inputPaths, force, error)) {
        reportError(out, error);
        return kExitFailed;
    }
    std::vector<InputFile> files(inputs.size());
    struct CloseInputs {
        std::vector<InputFile>& files;
        ~CloseInputs() {
            for (InputFile& file : files) closeInputFile(file);
        }
    } closeInputs{files};
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!openInputFile(inputs[i].path, files[i], error)) {
            reportError(inputs[i].path, error);
            return kExitFailed;
        }
    // The screen is just large enough for every page, as the inputs' headers tell.
    for (size_t i = 0; i < inputs.size(); ++i) {
        int width = 0, height = 0;
        if (!inputExtent(files[i].readable, width, height, error)) {
            reportError(inputs[i].path, error);
            return kExitFailed;
        }
        // Each side counts up to one beyond the largest screen, which is refused below.
        settings.screenWidth =
            std::max(settings.screenWidth, std::min(inputs[i].left + width, 65536));
        settings.screenHeight =
            std::max(settings.screenHeight, std::min(inputs[i].top + height, 65536));
    }
    if (settings.screenWidth > 65535 || settings.screenHeight > 65535) {
        reportError(out, "the pages reach beyond the largest logical screen, 65535x65535");
        return kExitFailed;
    }
    if (uint64_t(settings.screenWidth) * settings.screenHeight > kMaxScreenPixels) {
        reportError(out, "the logical screen the pages need, " +
                             std::to_string(settings.screenWidth) + "x" +
                             std::to_string(settings.screenHeight) + ", is too large to compose");
        return kExitFailed;
    }

    // Pages scaled to fit the box, their places too; the screen is what the scaled pages need.
    const double factor =
        box.given() ? fitFactor(box, settings.screenWidth, settings.screenHeight) : 1;
    if (box.given()) {
        int width = 0, height = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            int pageWidth = 0, pageHeight = 0;
            inputExtent(files[i].readable, pageWidth, pageHeight, error);
            width = std::max(width, scaledPlace(inputs[i].left, factor) +
                                        scaledLength(inputs[i].left, pageWidth, factor));
            height = std::max(height, scaledPlace(inputs[i].top, factor) +
                                          scaledLength(inputs[i].top, pageHeight, factor));
        }
        settings.screenWidth = std::min(width, 65535);
        settings.screenHeight = std::min(height, 65535);
        reportDone(out, "frames scaled by " + formatNumber(factor) + " (box filter) to " +
                            std::to_string(settings.screenWidth) + "x" +
                            std::to_string(settings.screenHeight));
    }
    // An animation plays: more than one page shows each for 10 cs and loops endlessly, unless
    // told otherwise.
    if (fpsGiven) {
        settings.delayCs = fpsDelay;
        if (fpsRounded)
            reportWarning(out, "--fps " + line.values.at("--fps") + ": each frame shows for " +
                                   std::to_string(fpsDelay) +
                                   " cs, GIF delays being whole hundredths of a second (" +
                                   formatRate(100.0 / fpsDelay) + " frames a second)");
    } else if (!line.has("--delay") && inputs.size() > 1) {
        settings.delayCs = kDefaultDelayCs;
    }

    // The inputs are read once for each pass over the pages; a pass holds a few pages at a time.
    const PageDefaults defaults{settings.delayCs, settings.disposal, disposalGiven};
    std::string failedInput;
    const PageSource source = [&](const PageTaker& take, std::string& failure) {
        failedInput.clear();
        const PageTaker mapped = [&](InputPage&& page, std::string& pageError) {
            if (!mapToPalette(page.image, palette, dither, page.left, page.top, pageError)) {
                pageError = page.source + ": " + pageError;
                return false;
            }
            return take(std::move(page), pageError);
        };
        const PageTaker& next = palette.empty() ? take : mapped;
        if (!box.given())
            return readMakeInputs(inputs, files, defaults, threads, next, failedInput, failure);
        const PageTaker scaled = [&](InputPage&& page, std::string& pageError) {
            if (!scalePage(page, factor, pageError)) {
                pageError = page.source + ": " + pageError;
                return false;
            }
            return next(std::move(page), pageError);
        };
        return readMakeInputs(inputs, files, defaults, threads, scaled, failedInput, failure);
    };
    std::unique_ptr<Progress> progress;
    AnimationProgress shown;
    shown.onStage = [&](const std::string& stage, size_t pages) {
        progress.reset();
        progress.reset(new Progress(stage, static_cast<int>(pages)));
    };
    shown.onPage = [&] { progress->advance(); };
    AnimationSettings animation{bits, dither, threads, optimise == 1, colors};
    animation.loopWhenAnimated = !loopGiven;
    animation.lossy = lossy;
    const bool written = writeGifOutputWith(
        out, force,
        [&](GifWriter& writer, std::string& failure) {
            bool lossless = false;
            const bool made = writeAnimation(source, animation, settings, sinkInto(writer),
                                             lossless, failure, shown);
            progress.reset();
            return made;
        },
        error);
    if (!written) {
        reportError(failedInput.empty() ? out : failedInput, error);
        return kExitFailed;
    }
    return kExitOk;
}
