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
#include "tools/gifkit/make_inputs.h"
#include "tools/gifkit/make_playback.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/palette_file.h"
#include "tools/gifkit/parallel.h"
#include "tools/gifkit/progress.h"
#include "tools/gifkit/text_format.h"

namespace {

// Turns the command line into settings, measures the logical screen from the inputs, and has the
// pages written through a source that can be run once per pass. Within a pass, pages flow from
// readMakeInputs through optional scaling and optional palette mapping to the taker that
// writeAnimation supplies. Options are settled before the inputs are opened, and the screen size
// before writing starts, because the settings are handed over together. Conflicting or malformed
// options return kExitUsage, while files that cannot be read or written return kExitFailed.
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
    const int quality = line.number("--quality", 0);
    // Quality 0 stands for not given and leaves the caller's colours, dithering and lossiness as
    // they are.
    if (quality > 0) {
        const QualityDefaults defaults = qualityDefaults(quality);
        // The caller has already put the value of --colors into colors, so it is only replaced
        // when that option is absent.
        if (!line.has("--colors")) colors = defaults.colors;
        dither = defaults.dither;
        lossy = defaults.lossy;
    }
    // The value from --quality serves as the fallback here, so this line has to follow the quality
    // block.
    lossy = line.number("--lossy", lossy);
    // A --dither with a mode is found among the values and a bare one among the flags. Both are
    // handled after --quality so that they overwrite its dithering.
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
    // A palette with too many colours counts as a usage error; other read failures count as failed
    // work.
    return read == PaletteRead::TooManyColours ? kExitUsage : kExitFailed;
}

// "0.5", "1.333": a factor as briefly as it reads.
std::string formatNumber(double value) {
    char text[32];
    // Four significant digits without trailing zeros: 1/3 gives "0.3333" and 2 gives "2".
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

}  // namespace

int runMake(int argc, char** argv) {
    CommandLine line;
    std::string error;
    int threads = 1;
    const int exitStatus = startCommand(kMakeCommand, argc, argv, line, threads);
    if (exitStatus >= 0) return exitStatus;
    WriteSettings settings;
    int delayCs = line.number("--delay", 0);
    const Disposal disposal = disposalFrom(line.number("--disposal", 0));
    const int bits = line.number("--bits", 0);
    int colors = line.number("--colors", 0);
    const int optimise = line.number("-O", 1);
    int fpsDelay = 0;
    bool loopGiven = false, fpsGiven = false, fpsRounded = false;
    const FitBox box = fitBoxOf(line);
    // The checks stop at the first that fails, so error holds the message of that option.
    if (!frameRateOption(line, fpsGiven, fpsDelay, fpsRounded, error) ||
        !loopOption(line, loopGiven, settings.loop, settings.loopCount, error)) {
        reportUsageError("make", error);
        return kExitUsage;
    }
    // OUT first, or given with -o.
    const bool outGiven = line.has("-o");
    // With -o one argument is enough, an input; without it the first argument is the output, so
    // two are needed.
    if (line.arguments.size() < (outGiven ? 1u : 2u)) {
        reportUsageError("make", "give the GIF file to make and at least one input file");
        return kExitUsage;
    }
    // Skips the output argument when there is no -o. The length check above must come first, since
    // begin() + 1 would pass the end of an empty list.
    if (std::count(line.arguments.begin() + (outGiven ? 0 : 1), line.arguments.end(), "-") > 1) {
        reportUsageError("make", "standard input (-) can be read only once");
        return kExitUsage;
    }
    if (fpsGiven && line.has("--delay")) {
        reportUsageError("make", "give --delay or --fps, not both");
        return kExitUsage;
    }
    const bool interlace = line.has("--interlace");
    settings.hasComment = line.has("--comment");
    if (settings.hasComment) settings.comment = line.values.at("--comment");
    const bool force = line.has("--force");
    Dither dither;
    int lossy = 0;
    if (!ditherOptions(line, colors, dither, lossy, error)) {
        reportUsageError("make", error);
        return kExitUsage;
    }
    // Only an explicit --lossy above 0 is refused; a lossiness that came from --quality is let
    // through with -O0. The test needs the value that ditherOptions has just settled.
    if (line.has("--lossy") && lossy > 0 && optimise == 0) {
        reportUsageError("make", "--lossy works on the optimised pages: not with -O0");
        return kExitUsage;
    }
    std::vector<Rgba> palette;
    if (line.has("--palette")) {
        const int status = paletteOption(line, palette);
        if (status != kExitOk) return status;
        // paletteOption has refused --colors, so what is cleared here can only be a number set by
        // --quality: the palette file decides the colours instead.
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
    // Comes before the inputs are opened, so a refused output costs no reading.
    if (!checkGifOutput(out, inputPaths, force, error)) {
        reportError(out, error);
        return kExitFailed;
    }
    std::vector<InputFile> files(inputs.size());
    // Closes the inputs on every return from here on, also when opening stops halfway. It refers
    // to files, so it must be declared after it: locals are destroyed in reverse order.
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
    // A page at left 40000 and 30000 wide reaches 70000, which was held to 65536 above and is
    // still refused here.
    if (settings.screenWidth > 65535 || settings.screenHeight > 65535) {
        reportError(out, "the pages reach beyond the largest logical screen, 65535x65535");
        return kExitFailed;
    }
    // Widened before multiplying, as 65535 x 65535 is 4294836225, more than a 32-bit int holds.
    // The unscaled size is what counts, even when a box is given.
    if (uint64_t(settings.screenWidth) * settings.screenHeight > kMaxScreenPixels) {
        reportError(out, "the logical screen the pages need, " +
                             std::to_string(settings.screenWidth) + "x" +
                             std::to_string(settings.screenHeight) + ", is too large to compose");
        return kExitFailed;
    }

    // Pages scaled to fit the box, their places too; the screen is what the scaled pages need.
    const double factor =
        box.given() ? fitFactor(box, settings.screenWidth, settings.screenHeight) : 1;
    // The screen is measured again from each page's scaled place plus scaled length, the largest
    // sum winning, and not by multiplying the old screen by the factor. The first loop has already
    // refused inputs whose extent could not be read.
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
        // A GIF stores each screen side in 16 bits, so 65535 is the most that can be written.
        settings.screenWidth = std::min(width, 65535);
        settings.screenHeight = std::min(height, 65535);
        reportDone(out, "frames scaled by " + formatNumber(factor) + " (box filter) to " +
                            std::to_string(settings.screenWidth) + "x" +
                            std::to_string(settings.screenHeight));
    }
    // An animation plays: more than one page shows each for 10 cs and loops endlessly, unless
    // told otherwise.
    if (fpsGiven) {
        delayCs = fpsDelay;
        // A delay of 3 cs, for example, is reported as 100 / 3 = 33.3 frames a second.
        if (fpsRounded)
            reportWarning(out, "--fps " + line.values.at("--fps") + ": each frame shows for " +
                                   std::to_string(fpsDelay) +
                                   " cs, GIF delays being whole hundredths of a second (" +
                                   formatRate(100.0 / fpsDelay) + " frames a second)");
    } else if (!line.has("--delay") && inputs.size() > 1) {
        delayCs = kDefaultDelayCs;
    }

    // The inputs are read once for each pass over the pages; a pass holds a few pages at a time.
    const PageDefaults defaults{delayCs, disposal, disposalGiven};
    std::string failedInput;
    // Captures by reference and may run several times, so it must keep no state from one pass to
    // the next; failedInput is cleared first for that reason.
    const PageSource source = [&](const PageTaker& take, std::string& failure) {
        failedInput.clear();
        const PageTaker mapped = [&](InputPage&& page, std::string& pageError) {
            if (!mapToPalette(page.image, palette, dither, page.left, page.top, pageError)) {
                pageError = page.source + ": " + pageError;
                return false;
            }
            return take(std::move(page), pageError);
        };
        // Both choices are PageTaker objects that outlive the call, so the reference binds to one
        // of them without a copy.
        const PageTaker& next = palette.empty() ? take : mapped;
        if (!box.given())
            return readMakeInputs(inputs, files, defaults, threads, next, failedInput, failure);
        // Scaling hands its result to next, so mapping comes last. The other way round, the box
        // filter would blend palette colours into ones the palette lacks.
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
    // The display is created at the first stage and reused for later ones. onPage dereferences it
    // unchecked, so a stage must be announced before its pages.
    shown.onStage = [&](const std::string& stage, size_t pages) {
        if (progress)
            progress->stage(stage, static_cast<int>(pages));
        else
            progress.reset(new Progress(stage, static_cast<int>(pages)));
    };
    shown.onPage = [&] { progress->advance(); };
    // Filled by position, so the order must match the struct's fields. Only -O1, the default,
    // turns optimising on.
    AnimationSettings animation{bits, dither, threads, optimise == 1, colors};
    // An explicit loop option, whatever it says, switches off the automatic looping.
    animation.loopWhenAnimated = !loopGiven;
    animation.lossy = lossy;
    animation.interlace = interlace;
    const bool written = writeGifOutputWith(
        out, force,
        [&](GifWriter& writer, std::string& failure) {
            bool lossless = false;
            const bool made = writeAnimation(source, animation, settings, sinkInto(writer),
                                             lossless, failure, shown);
            // Ends the progress display inside the callback, before an error message can be
            // printed below.
            progress.reset();
            return made;
        },
        error);
    if (!written) {
        // Blames the input named by the last pass if there is one, and otherwise the output file.
        reportError(failedInput.empty() ? out : failedInput, error);
        return kExitFailed;
    }
    return kExitOk;
}
