// gifkit edit: a GIF file changed without touching its pixels (pages chosen, reordered or
// deleted; delays, disposals, loop and comment set), every page read with fltLoad and written
// with fltSave; or with its frames rewritten (--optimize, --unoptimize, --crop) through make's
// path.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/gifkit/animation_pages.h"
#include "tools/gifkit/command_line.h"
#include "tools/gifkit/commands.h"
#include "tools/gifkit/file_command.h"
#include "tools/gifkit/frame_resize.h"
#include "tools/gifkit/frames.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/gif_writing.h"
#include "tools/gifkit/indexed_picture.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/page_list.h"
#include "tools/gifkit/palette_file.h"
#include "tools/gifkit/parallel.h"
#include "tools/gifkit/text_format.h"

namespace {

struct Crop {
    bool given = false;
    int left = 0, top = 0, width = 0, height = 0;
};

// "WxH"; with `aspect`, one side may be "_": 0, taken from the other by the picture's aspect.
bool parseSize(const std::string& text, int& width, int& height, bool aspect = false) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    long wide = 0, high = 0;
    if (aspect && w == "_" && h != "_" && parseNumber(h, 1, 65535, high)) {
        width = 0;
        height = static_cast<int>(high);
        return true;
    }
    if (aspect && h == "_" && parseNumber(w, 1, 65535, wide)) {
        width = static_cast<int>(wide);
        height = 0;
        return true;
    }
    if (!parseNumber(w, 1, 65535, wide) || !parseNumber(h, 1, 65535, high)) return false;
    width = static_cast<int>(wide);
    height = static_cast<int>(high);
    return true;
}

bool parsePoint(const std::string& text, char separator, long& left, long& top) {
    const size_t at = text.find(separator);
    return at != std::string::npos && parseNumber(text.substr(0, at), 0, 65535, left) &&
           parseNumber(text.substr(at + 1), 0, 65535, top);
}

// X,Y,WxH; WxH+X+Y; X,Y+WxH.
bool parseCrop(const std::string& text, Crop& crop) {
    long left = 0, top = 0;
    int width = 0, height = 0;
    const size_t plus = text.find('+'), comma = text.find(',');
    bool parsed = false;
    if (plus == std::string::npos && comma != std::string::npos) {
        const size_t second = text.find(',', comma + 1);
        parsed = second != std::string::npos &&
                 parsePoint(text.substr(0, second), ',', left, top) &&
                 parseSize(text.substr(second + 1), width, height);
    } else if (plus != std::string::npos && comma == std::string::npos) {
        parsed = parseSize(text.substr(0, plus), width, height) &&
                 parsePoint(text.substr(plus + 1), '+', left, top);
    } else if (plus != std::string::npos && comma < plus) {
        parsed = parsePoint(text.substr(0, plus), ',', left, top) &&
                 parseSize(text.substr(plus + 1), width, height);
    }
    if (!parsed) return false;
    crop = Crop{true, static_cast<int>(left), static_cast<int>(top), width, height};
    return true;
}

struct Resize {
    bool given = false;
    int width = 0, height = 0;  // both 0: from the factor; one 0: from the aspect
    double factor = 0;
    // Box: each frame's result mapped to the colours it had; Lanczos: quantised anew.
    ResizeFilter filter = ResizeFilter::Box;
};

// The size a frame of `width` x `height` is resized to.
void resizedSize(const Resize& resize, int width, int height, int& newWidth, int& newHeight) {
    const auto scaled = [](int side, double factor) {
        return static_cast<int>(std::min(65535L, std::max(1L, std::lround(side * factor))));
    };
    if (resize.width == 0 && resize.height == 0) {
        newWidth = scaled(width, resize.factor);
        newHeight = scaled(height, resize.factor);
    } else {
        newWidth = resize.width > 0 ? resize.width
                                    : scaled(width, static_cast<double>(resize.height) / height);
        newHeight = resize.height > 0 ? resize.height
                                      : scaled(height, static_cast<double>(resize.width) / width);
    }
}

bool parseFactor(const std::string& text, double& factor) {
    char* end = nullptr;
    factor = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && factor > 0 && factor <= 64;
}

// Values set per page of IN.gif: "--delay 20" or "--delay 20@2-4".
bool perPageValues(const CommandLine& line, const char* name, long high, int pageCount,
                   std::map<int, int>& values, std::string& error) {
    auto found = line.values.find(name);
    if (found == line.values.end()) return true;
    std::string value;
    std::vector<int> pages;
    long parsed = 0;
    if (!splitValueAndPages(found->second, pageCount, value, pages, error)) return false;
    if (!parseNumber(value, 0, high, parsed)) {
        error = std::string(name) + " wants a number from 0 to " + std::to_string(high) +
                ", not '" + value + "'";
        return false;
    }
    for (int page : pages) values[page] = static_cast<int>(parsed);
    return true;
}

Rgba colorOf(const PaletteEntry& entry) { return Rgba{entry.Red, entry.Green, entry.Blue, 255}; }

// A page as it was read, to be written again as it is.
PageToWrite keptPage(const GifPage& page) {
    PageToWrite out;
    out.left = page.left;
    out.top = page.top;
    out.picture.width = page.width;
    out.picture.height = page.height;
    out.picture.indices = page.indices;
    for (int i = 0; i < page.colorCount; ++i)
        out.picture.palette.push_back(colorOf(page.palette[i]));
    if (out.picture.palette.empty()) out.picture.palette.push_back(Rgba{0, 0, 0, 255});
    out.picture.transparentIndex = page.transparent ? page.transparentIndex : -1;
    out.delayCs = static_cast<int>(page.delayMs / 10);
    out.disposal = page.disposal;
    out.interlace = page.interlaced ? 1 : 0;
    out.userInput = page.userInput ? 1 : 0;
    return out;
}

// Bits that hold the page's palette and every index it uses.
int bitsOfPage(const PageToWrite& page) {
    const int highest =
        page.picture.indices.empty()
            ? 0
            : *std::max_element(page.picture.indices.begin(), page.picture.indices.end());
    return bitsForColors(std::max(static_cast<int>(page.picture.palette.size()), highest + 1));
}

void warn(const std::string& file, const std::string& message) { reportWarning(file, message); }

// The frame of page `number` as one of make's inputs, cropped and resized, with the page's delay.
bool frameAsInput(const GifDocument& document, const Frame& frame, int number,
                  const std::map<int, int>& delays, const std::map<int, int>& disposals,
                  const Crop& crop, const Resize& resize, InputPage& input, std::string& error) {
    const GifPage& page = document.pages[number - 1];
    if (crop.given) {
        input.image.width = crop.width;
        input.image.height = crop.height;
        for (int y = 0; y < input.image.height; ++y) {
            const auto row =
                frame.rgba.begin() +
                (static_cast<size_t>(crop.top + y) * document.screenWidth + crop.left) * 4;
            input.image.rgba.insert(input.image.rgba.end(), row, row + input.image.width * 4);
        }
    } else {
        input.image.width = document.screenWidth;
        input.image.height = document.screenHeight;
        input.image.rgba = frame.rgba;
    }
    if (resize.given) {
        int width = 0, height = 0;
        resizedSize(resize, input.image.width, input.image.height, width, height);
        const std::vector<uint8_t> before =
            resize.filter == ResizeFilter::Box ? input.image.rgba : std::vector<uint8_t>{};
        if (!resizeImage(input.image, width, height, resize.filter, error)) return false;
        if (resize.filter == ResizeFilter::Box) mapToColoursOf(before, input.image);
    }
    auto delay = delays.find(number);
    input.delayCs = delay != delays.end() ? delay->second : static_cast<int>(page.delayMs / 10);
    // Each frame shows as it is: the screen is cleared after it, unless a disposal is given.
    auto disposal = disposals.find(number);
    input.disposal = disposal != disposals.end() ? disposal->second : kDisposalBackground;
    input.disposalGiven = disposal != disposals.end();
    input.source = document.path + " page " + std::to_string(number);
    return true;
}

// The frames of the kept pages, each with the page's delay, as make's inputs. Pages kept in
// their order are composed one at a time, so that only the inputs are held, not every frame
// as well.
std::vector<InputPage> framesAsInputs(const GifDocument& document, const std::vector<int>& order,
                                      const std::map<int, int>& delays,
                                      const std::map<int, int>& disposals, const Crop& crop,
                                      const Resize& resize, std::string& error) {
    std::vector<InputPage> inputs;
    const bool inOrder =
        std::adjacent_find(order.begin(), order.end(), std::greater_equal<int>()) == order.end();
    if (!inOrder) {
        const std::vector<Frame> frames = composeFrames(document, true);
        for (int number : order) {
            inputs.emplace_back();
            if (!frameAsInput(document, frames[number - 1], number, delays, disposals, crop, resize,
                              inputs.back(), error))
                return {};
        }
        return inputs;
    }
    FrameComposer composer;
    startFrames(composer, document.screenWidth, document.screenHeight, true);
    size_t next = 0;
    int number = 0;
    const FrameSink take = [&](const Frame& frame) {
        ++number;
        if (next == order.size() || order[next] != number) return true;
        ++next;
        inputs.emplace_back();
        return frameAsInput(document, frame, number, delays, disposals, crop, resize, inputs.back(),
                            error);
    };
    for (const GifPage& page : document.pages)
        if (!addPageToFrames(composer, GifPage(page), take)) return {};
    if (!finishFrames(composer, take)) return {};
    return inputs;
}

// Each kept page's comment before it where it differs from the page before's (a page shows the
// last comment before it); the comment after the last page before the last page, since the
// filter writes nothing after a page; a warning for each comment that cannot be kept.
void placeComments(const GifDocument& document, const std::vector<int>& kept,
                   std::vector<PageToWrite>& pages, bool firstHasComment, const std::string& in,
                   bool warnings = true) {
    auto warn = [&](const std::string& file, const std::string& message) {
        if (warnings) reportWarning(file, message);
    };
    for (size_t k = 1; k < kept.size() && k < pages.size(); ++k) {
        const std::string& own = document.pages[kept[k] - 1].comment;
        if (own == document.pages[kept[k - 1] - 1].comment) continue;
        if (own.empty()) {
            warn(in, "page " + std::to_string(kept[k]) +
                         " has no comment, but shows the one of the page written before it");
            continue;
        }
        pages[k].hasComment = true;
        pages[k].comment = own;
    }
    for (const auto& [page, comment] : document.strayComments)
        warn(in, "the comment \"" + shortened(comment, 30) + "\" before page " +
                     std::to_string(page) + ", hidden by a later one, is left out");
    for (size_t i = 0; i < document.endComments.size(); ++i) {
        const std::string& comment = document.endComments[i];
        const std::string named =
            "the comment \"" + shortened(comment, 30) + "\" after the last page";
        PageToWrite& last = pages.back();
        if (i + 1 < document.endComments.size() || last.hasComment ||
            (pages.size() == 1 && firstHasComment)) {
            warn(in, named +
                         " is left out: the filter writes nothing after the last page, and "
                         "the last page has a comment of its own");
            continue;
        }
        last.hasComment = true;
        last.comment = comment;
        warn(in, named + " is written before the last page (page " + std::to_string(pages.size()) +
                     " of the output): the filter writes nothing after the last page");
    }
}

}  // namespace

// The kept pages as they are, with the delays and disposals given: the file's own indices and
// tables. True when smaller tables are widened to the depth of the file.
bool keepPagesAsTheyAre(const GifDocument& document, const std::vector<int>& kept,
                        const std::map<int, int>& delays, const std::map<int, int>& disposals,
                        WriteSettings& settings, std::vector<PageToWrite>& pages) {
    int bits = 1;
    pages.clear();
    settings.globalPalette.clear();
    for (int number : kept) {
        PageToWrite page = keptPage(document.pages[number - 1]);
        auto delay = delays.find(number);
        if (delay != delays.end()) page.delayCs = delay->second;
        auto disposal = disposals.find(number);
        if (disposal != disposals.end()) page.disposal = disposal->second;
        bits = std::max(bits, bitsOfPage(page));
        pages.push_back(std::move(page));
    }
    if (document.hasGlobalPalette) {
        for (int i = 0; i < document.globalPaletteSize; ++i)
            settings.globalPalette.push_back(colorOf(document.globalPalette[i]));
        bits = std::max(bits, bitsForColors(document.globalPaletteSize));
    }
    settings.bitsPerPixel = bits;
    bool widened = document.hasGlobalPalette && document.globalPaletteSize < (1 << bits);
    for (const PageToWrite& page : pages)
        widened = widened || page.picture.palette.size() < (1u << bits);
    return widened;
}

long fileSizeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

// Of two versions of the same frames, the smaller file goes to `out`: --optimize never makes a
// file larger than keeping its pages as they are would. With `original` (the input, when
// nothing else is asked), the input's own bytes too when they are smaller still.
bool writeSmallerGifOutput(const std::string& out, const std::vector<PageToWrite>& first,
                           const WriteSettings& firstSettings,
                           const std::vector<PageToWrite>& second,
                           const WriteSettings& secondSettings, const std::string& original,
                           bool overwrite, std::string& error) {
    std::string other;
    if (!temporaryFileFor(out, other, error)) return false;
    if (!writeGif(other, second, secondSettings, error)) {
        removeTemporary(other);
        return false;
    }
    const long otherSize = fileSizeOf(other);
    const bool written = writeGifOutputWith(
        out, overwrite,
        [&](GifWriter& writer, std::string& failure) {
            writer.begin(firstSettings);
            for (const PageToWrite& page : first)
                if (!writer.add(page, failure)) return false;
            if (!writer.finish(failure)) return false;
            long size = fileSizeOf(writer.path());
            if (otherSize >= 0 && otherSize < size) {
                // The pages as they were are smaller: they take the written file's place.
                writer.begin(secondSettings);
                for (const PageToWrite& page : second)
                    if (!writer.add(page, failure)) return false;
                size = otherSize;
            }
            const long originalSize = original.empty() ? -1 : fileSizeOf(original);
            if (originalSize < 0 || originalSize >= size) return true;
            std::error_code copyError;
            std::filesystem::copy_file(original, writer.path(),
                                       std::filesystem::copy_options::overwrite_existing,
                                       copyError);
            if (copyError) failure = "cannot copy " + original + ": " + copyError.message();
            return !copyError;
        },
        error);
    removeTemporary(other);
    return written;
}

int runEdit(int argc, char** argv) {
    CommandLine line;
    int threads = 1;
    const int exitStatus = startCommand(kEditCommand, argc, argv, line, threads);
    if (exitStatus >= 0) return exitStatus;
    std::string error;
    Crop crop;
    const auto usage = [](const std::string& message) {
        reportUsageError("edit", message);
        return kExitUsage;
    };
    if (line.arguments.size() != 1) return usage("give one GIF file to edit");
    if (!line.has("-o")) return usage("give the file to write with -o OUT.gif");
    if (line.has("--loop") && line.has("--no-loop"))
        return usage("--loop and --no-loop contradict each other");
    if (line.has("--comment") && line.has("--no-comment"))
        return usage("--comment and --no-comment contradict each other");
    if (line.has("--optimize") && line.has("--unoptimize"))
        return usage("--optimize and --unoptimize contradict each other");
    const int loopCount = line.number("--loop", 0);
    const int colors = line.number("--colors", 0);
    const int lossy = line.number("--lossy", 0);
    std::vector<Rgba> palette;
    if (line.has("--palette")) {
        if (colors > 0) return usage("give --palette or --colors, not both");
        const PaletteRead read = readPaletteFile(line.values.at("--palette"), palette, error);
        if (read != PaletteRead::Ok) {
            reportError(line.values.at("--palette"), error);
            return read == PaletteRead::TooManyColours ? kExitUsage : kExitFailed;
        }
    }
    if (lossy > 0 && line.has("--unoptimize"))
        return usage("--lossy stores the frames optimised: not with --unoptimize");
    if (line.has("--crop") && !parseCrop(line.values.at("--crop"), crop))
        return usage("--crop wants X,Y,WxH, WxH+X+Y or X,Y+WxH, not '" + line.values.at("--crop") +
                     "'");
    Resize resize;
    if (line.has("--resize") && line.has("--scale"))
        return usage("give --resize or --scale, not both");
    if (line.has("--resize")) {
        if (!parseSize(line.values.at("--resize"), resize.width, resize.height, true))
            return usage("--resize wants WxH, Wx_ or _xH, not '" + line.values.at("--resize") +
                         "'");
        resize.given = true;
    }
    if (line.has("--scale")) {
        if (!parseFactor(line.values.at("--scale"), resize.factor))
            return usage("--scale wants a factor above 0 and up to 64, not '" +
                         line.values.at("--scale") + "'");
        resize.given = true;
    }
    if (line.has("--filter"))
        resize.filter =
            line.values.at("--filter") == "box" ? ResizeFilter::Box : ResizeFilter::Lanczos;
    const std::string in = line.arguments[0];
    const std::string out = line.values.at("-o");
    const bool force = line.has("--force");
    if (!force && pathExists(out) && !isStreamOutput(out)) {
        reportError(out, "exists already (use --force to replace it)");
        return kExitFailed;
    }

    GifDocument document;
    InputFile input;
    const bool read = openInputFile(in, input, error) && readGif(input.readable, document, error);
    const bool inputCopied = input.copied;  // standard input or a pipe, gone once closed
    closeInputFile(input);
    if (!read) {
        reportError(in, error);
        return kExitFailed;
    }
    document.path = in;
    const int pageCount = static_cast<int>(document.pages.size());
    std::vector<int> order;
    if (line.has("--pages")) {
        if (!parsePageList(line.values.at("--pages"), pageCount, order, error))
            return usage("--pages: " + error);
    } else {
        for (int page = 1; page <= pageCount; ++page) order.push_back(page);
    }
    if (line.has("--delete")) {
        std::vector<int> deleted;
        if (!parsePageList(line.values.at("--delete"), pageCount, deleted, error))
            return usage("--delete: " + error);
        order.erase(std::remove_if(order.begin(), order.end(),
                                   [&](int page) {
                                       return std::count(deleted.begin(), deleted.end(), page) > 0;
                                   }),
                    order.end());
    }
    std::map<int, int> delays, disposals;
    if (!perPageValues(line, "--delay", 65535, pageCount, delays, error) ||
        !perPageValues(line, "--disposal", 7, pageCount, disposals, error))
        return usage(error);
    if (crop.given && (crop.left + crop.width > document.screenWidth ||
                       crop.top + crop.height > document.screenHeight))
        return usage("--crop " + line.values.at("--crop") + " reaches outside the picture, " +
                     std::to_string(document.screenWidth) + "x" +
                     std::to_string(document.screenHeight));

    // Pages without pixels cannot be written; the depth is one for the whole file.
    std::vector<int> kept;
    for (int number : order) {
        const GifPage& page = document.pages[number - 1];
        if (!page.loaded) {
            warn(in, "page " + std::to_string(number) + " has no size and is left out");
            continue;
        }
        if (page.isText)
            warn(in, "page " + std::to_string(number) +
                         " is a plain-text page: written as the image it draws");
        kept.push_back(number);
    }
    if (kept.empty()) {
        reportError(in, "no pages are left to write");
        return kExitFailed;
    }
    WriteSettings settings;
    settings.screenWidth = document.screenWidth;
    settings.screenHeight = document.screenHeight;
    settings.loop = line.has("--loop") || (document.hasLoop && !line.has("--no-loop"));
    settings.loopCount = line.has("--loop") ? loopCount : document.loopCount;
    settings.comment =
        line.has("--comment") ? line.values.at("--comment") : document.pages[kept[0] - 1].comment;
    settings.hasComment = !line.has("--no-comment") && !settings.comment.empty();

    std::vector<PageToWrite> pages;
    const bool framesChange = line.has("--optimize") || line.has("--unoptimize") || crop.given ||
                              resize.given || colors > 0 || lossy > 0 || !palette.empty();
    if (framesChange && !screenCanBeComposed(document, error)) {
        reportError(in, error);
        return kExitFailed;
    }
    if (framesChange) {
        std::vector<InputPage> inputs =
            framesAsInputs(document, kept, delays, disposals, crop, resize, error);
        if (inputs.empty()) {
            reportError(in, error);
            return kExitFailed;
        }
        settings.screenWidth = inputs[0].image.width;
        settings.screenHeight = inputs[0].image.height;
        const Dither paletteDither{line.has("--dither") ? DitherMode::FloydSteinberg
                                                        : DitherMode::None};
        for (InputPage& input : inputs)
            if (!palette.empty() &&
                !mapToPalette(input.image, palette, paletteDither, input.left, input.top, error)) {
                reportError(in, input.source + ": " + error);
                return kExitFailed;
            }
        bool lossless = false;
        AnimationSettings animation{
            0, line.has("--dither") ? Dither{DitherMode::FloydSteinberg, 1} : Dither{}, threads,
            !line.has("--unoptimize"), colors};
        animation.lossy = lossy;
        if (!animationPages(inputs, animation, settings, pages, lossless, error)) {
            reportError(in, error);
            return kExitFailed;
        }
        if (resize.given)
            reportDone(in, "frames resized to " + std::to_string(settings.screenWidth) + "x" +
                               std::to_string(settings.screenHeight) +
                               (resize.filter == ResizeFilter::Box
                                    ? " by the box filter, mapped to the colours they had"
                                    : " by Lanczos-3, quantised anew"));
        if (!lossless && !resize.given && colors == 0)
            warn(in,
                 "some frames have more than 256 colours (a transparent pixel counts as one): they "
                 "are quantised");
    } else if (keepPagesAsTheyAre(document, kept, delays, disposals, settings, pages)) {
        warn(in, "the file is written at " + std::to_string(settings.bitsPerPixel) +
                     " bits per pixel, so its smaller colour tables are stored with " +
                     std::to_string(1 << settings.bitsPerPixel) + " entries");
    }
    // What the stream holds besides pages, comments and the loop, which the filter cannot write.
    for (const auto& [before, name] : document.otherBlocks)
        warn(in, name +
                     (before > pageCount ? " after the last page"
                                         : " before page " + std::to_string(before)) +
                     " is left out: the filter writes no extension but comments, graphic control "
                     "and the looping one");
    if (!line.has("--no-comment")) placeComments(document, kept, pages, settings.hasComment, in);

    // An optimised file is compared with the pages kept as they are, when nothing else of the
    // frames changes.
    const bool compareWithKept = line.has("--optimize") && !crop.given && !resize.given &&
                                 colors == 0 && palette.empty() && !line.has("--dither");
    if (compareWithKept) {
        WriteSettings keptSettings = settings;
        std::vector<PageToWrite> keptPages;
        keepPagesAsTheyAre(document, kept, delays, disposals, keptSettings, keptPages);
        if (!line.has("--no-comment"))
            placeComments(document, kept, keptPages, keptSettings.hasComment, in, false);
        // Nothing else asked: the input itself may be the smallest.
        bool otherEdits = false;
        for (const char* option : {"--pages", "--delete", "--delay", "--disposal", "--loop",
                                   "--no-loop", "--comment", "--no-comment"})
            otherEdits = otherEdits || line.has(option);
        const std::string original = otherEdits || document.damaged || inputCopied ? "" : in;
        if (!writeSmallerGifOutput(out, pages, settings, keptPages, keptSettings, original, force,
                                   error)) {
            reportError(out, error);
            return kExitFailed;
        }
        return kExitOk;
    }
    if (!writeGifOutput(out, pages, settings, force, error)) {
        reportError(out, error);
        return kExitFailed;
    }
    return kExitOk;
}
