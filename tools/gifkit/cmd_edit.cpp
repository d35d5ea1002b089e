// gifkit edit: a GIF file changed without touching its pixels (pages chosen, reordered or
// deleted; delays, disposals, loop and comment set), each page's blocks copied as they are; or
// with its frames rewritten (--optimize, --unoptimize, --crop, --resize) through make's path,
// the file read again, a page at a time, for each pass over the frames.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/gifkit/animation_pages.h"
#include "tools/gifkit/block_copy.h"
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
#include "tools/gifkit/pages_in_order.h"
#include "tools/gifkit/parallel.h"
#include "tools/gifkit/progress.h"
#include "tools/gifkit/stream_walk.h"
#include "tools/gifkit/text_format.h"

namespace {

// The part of the screen to keep. The size may reach past the screen's edge, since framesAsInputs
// cuts it there; the corner may not, which runEdit checks once the screen size is known.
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
    // The whole text must be used up, so "0.5x" fails. Empty text needs its own test because
    // strtod then stops at the terminator as well. NaN fails the comparison with 0 and infinity
    // the one with 64.
    return !text.empty() && *end == '\0' && factor > 0 && factor <= 64;
}

// Values set per page of IN.gif: "--delay 20" or "--delay 20@2-4".
bool perPageValues(const CommandLine& line, const char* name, long high, int pageCount,
                   std::map<int, int>& values, std::string& error) {
    // An absent option is a success that leaves the map empty. Pages without an entry keep their
    // own value, and because presence in the map decides this, a given 0 is a real value and not
    // "unset".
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
    // The keys are page numbers of IN.gif counted from 1, not positions in the output, so a page
    // repeated by --pages gets the same value at each place.
    for (int page : pages) values[page] = static_cast<int>(parsed);
    return true;
}

// Bits that hold the page's palette and every index it uses.
int bitsOfPage(const GifPage& page, const std::vector<uint8_t>& indices) {
    const int highest = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
    return bitsForColors(std::max({static_cast<int>(page.picture.palette.size()), 1, highest + 1}));
}

void warn(const std::string& file, const std::string& message) { reportWarning(file, message); }

// Everything one edit needs: what was asked, and the file's pages without their pixels. The
// pixels are read again, a page at a time, by each pass that needs them.
struct EditRun {
    CommandLine line;
    int threads = 1;
    std::string in, out;
    InputFile input;  // standard input is copied to a file, read as often as needed
    bool force = false;
    Crop crop;
    Resize resize;
    int colors = 0, loopCount = 0, lossy = 0;
    std::vector<Rgba> palette;  // --palette: every frame mapped to these colours
    GifDocument document;       // every page's attributes and comments
    StreamWalk walk;            // where each page's blocks lie
    bool canCopy = false;       // every page's blocks were found: pages can be copied as they are
    std::vector<int> kept;
    std::map<int, int> delays;
    std::map<int, Disposal> disposals;

    ~EditRun() { closeInputFile(input); }
    bool framesChange() const {
        return line.has("--optimize") || line.has("--unoptimize") || crop.given || resize.given ||
               colors > 0 || lossy > 0 || !palette.empty();
    }
    // The delay of page `number` as it is written.
    int delayOf(int number) const {
        auto delay = delays.find(number);
        return delay != delays.end() ? delay->second : document.pages[number - 1].delayCs;
    }
};

// Every page of the file with its pixels, in the file's order, one at a time.
bool readPagesWithPixels(const std::string& readable,
                         const std::function<bool(GifPage&, std::string&)>& take,
                         std::string& error) {
    GifDocument scratch;
    ReadOptions options;
    options.comments = false;
    options.takePage = [&](const GifDocument&, GifPage& page, std::string& failure) {
        return take(page, failure);
    };
    return readGif(readable, scratch, error, options);
}

// The palette indices of every page.
PageReader pageIndices(const std::string& readable) {
    return [readable](const NumberedPageTaker& take, std::string& error) {
        return readPagesWithPixels(
            readable,
            [&](GifPage& page, std::string& failure) {
                return take(page.number, page.picture.indices, failure);
            },
            error);
    };
}

// The frame shown after each page, as RGBA of the whole screen.
PageReader composedFrames(const std::string& readable, int screenWidth, int screenHeight) {
    return [=](const NumberedPageTaker& take, std::string& error) {
        FrameComposer composer;
        startFrames(composer, screenWidth, screenHeight, true);
        int number = 0;
        std::string failure;
        const FrameSink sink = [&](Frame&& frame) { return take(++number, frame.rgba, failure); };
        const bool composed = readPagesWithPixels(
                                  readable,
                                  [&](GifPage& page, std::string& pageError) {
                                      if (addPageToFrames(composer, std::move(page), sink))
                                          return true;
                                      pageError = failure;
                                      return false;
                                  },
                                  error) &&
                              finishFrames(composer, sink);
        if (!composed && error.empty()) error = failure;
        return composed;
    };
}

// The part of a composed frame (RGBA of the whole screen) that is kept: the crop asked, or all.
PngImage croppedFrame(const EditRun& run, std::vector<uint8_t>& rgba) {
    const GifDocument& document = run.document;
    const Crop& crop = run.crop;
    PngImage image;
    if (!crop.given) {
        image.width = document.screenWidth;
        image.height = document.screenHeight;
        image.rgba = std::move(rgba);
        return image;
    }
    image.width = crop.width;
    image.height = crop.height;
    image.rgba.reserve(static_cast<size_t>(crop.width) * crop.height * 4);
    for (int y = 0; y < image.height; ++y) {
        const auto row = rgba.begin() +
                         (static_cast<size_t>(crop.top + y) * document.screenWidth + crop.left) * 4;
        image.rgba.insert(image.rgba.end(), row, row + image.width * 4);
    }
    return image;
}

// What resizing a frame keeps of the frame before: its source and its resized rows (before
// they are mapped to colours), so that rows whose source did not change are copied.
struct ResizedBefore {
    PngImage source, resized;
};

// A batch of frames (cropped, in order) resized and mapped as asked, on every core. Each new
// row whose source rows equal the frame before's is copied from that frame's result, in order
// afterwards, so the output is the same at any number of threads.
bool resizeBatch(const EditRun& run, std::vector<PngImage>& images, ResizedBefore& before,
                 std::string& error) {
    const Resize& resize = run.resize;
    const int count = static_cast<int>(images.size());
    int width = 0, height = 0;
    resizedSize(resize, images[0].width, images[0].height, width, height);
    std::vector<PngImage> resized(images.size());
    std::vector<std::vector<char>> alike(images.size());
    std::vector<std::string> errors(images.size());
    runParallel(count, run.threads, [&](int j) {
        const PngImage& previous = j == 0 ? before.source : images[j - 1];
        alike[j] = rowsResizedAlike(images[j], previous, height, resize.filter);
        resizeRows(images[j], width, height, resize.filter, alike[j], resized[j], errors[j]);
    });
    for (const std::string& failure : errors)
        if (!failure.empty()) {
            error = failure;
            return false;
        }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int j = 0; j < count; ++j) {
        const PngImage& previous = j == 0 ? before.resized : resized[j - 1];
        for (int y = 0; y < height; ++y)
            if (alike[j][y])
                std::copy_n(previous.rgba.begin() + y * rowBytes, rowBytes,
                            resized[j].rgba.begin() + y * rowBytes);
    }
    before.source = images.back();
    before.resized = resized.back();
    runParallel(count, run.threads, [&](int j) {
        if (resize.filter == ResizeFilter::Box) mapToColoursOf(images[j].rgba, resized[j]);
        images[j] = std::move(resized[j]);
    });
    return true;
}

// A batch of frames' pixels as asked: cropped (already), resized, mapped to --palette.
bool framePixels(const EditRun& run, std::vector<PngImage>& images, ResizedBefore& before,
                 std::string& error) {
    if (run.resize.given && !resizeBatch(run, images, before, error)) return false;
    if (run.palette.empty()) return true;
    const Dither dither{run.line.has("--dither") ? DitherMode::FloydSteinberg : DitherMode::None};
    std::vector<std::string> errors(images.size());
    runParallel(static_cast<int>(images.size()), run.threads, [&](int j) {
        limitQuantiserThreads(1);  // the frames of the batch share the cores
        mapToPalette(images[j], run.palette, dither, 0, 0, errors[j]);
    });
    for (const std::string& failure : errors)
        if (!failure.empty()) {
            error = failure;
            return false;
        }
    return true;
}

// Page `number`'s frame, its pixels ready, as one of make's inputs, with the page's delay.
InputPage frameAsInput(const EditRun& run, PngImage&& image, int number) {
    InputPage input;
    input.image = std::move(image);
    input.delayCs = run.delayOf(number);
    // Each frame shows as it is: the screen is cleared after it, unless a disposal is given.
    auto disposal = run.disposals.find(number);
    input.disposal = disposal != run.disposals.end() ? disposal->second : Disposal::Background;
    input.disposalGiven = disposal != run.disposals.end();
    input.source = run.document.path + " page " + std::to_string(number);
    return input;
}

// The kept pages' frames as make's inputs, for each pass over them. Frames whose pixels are
// worked on (crop, resize, palette) are worked on in batches on every core. Where that work
// is dear (Lanczos, a palette to map to), the first pass puts them aside in a temporary file,
// which later passes read back instead of composing and working them again; cropped frames
// and the box filter's are made again, which is faster than writing and reading them back
// (a 380-frame clip enlarged twice put 1 GB aside).
class EditedFrames {
  public:
    explicit EditedFrames(const EditRun& run)
        : run_(run),
          worked_(run.crop.given || run.resize.given || !run.palette.empty()),
          spool_(worked_ && workIsDear(run) ? std::tmpfile() : nullptr, [](std::FILE* file) {
              if (file) std::fclose(file);
          }) {}

    bool give(const PageTaker& take, std::string& error) {
        if (spooled_) return giveSpooled(take, error);
        const PageReader frames = composedFrames(run_.input.readable, run_.document.screenWidth,
                                                 run_.document.screenHeight);
        const size_t batchSize = worked_ ? framesInABatch() : 1;
        auto numbers = std::make_shared<std::vector<int>>();
        auto images = std::make_shared<std::vector<PngImage>>();
        ResizedBefore before;
        spooledFrames_ = 0;
        if (spool_) std::rewind(spool_.get());
        // Three stages, each batch in order through each: composed on this thread, worked on
        // (on every core) on a thread of its own, then handed on, while the next batch is
        // worked on and the one after composed. Each batch's thread waits for the batch
        // before to be worked on (the work carries the frame before) and then handed on.
        struct Stages {
            std::shared_future<bool> worked, handedOn;
        };
        Stages last, beforeLast;
        std::vector<std::shared_ptr<std::string>> errors;
        auto firstError = [&](std::string& failure) {
            for (const auto& batchError : errors)
                if (!batchError->empty()) {
                    failure = *batchError;
                    return;
                }
        };
        auto handedOn = [&](const Stages& stages, std::string& failure) {
            if (!stages.handedOn.valid() || stages.handedOn.get()) return true;
            firstError(failure);
            return false;
        };
        auto flush = [&](std::string& failure) {
            // At most two batches are past composing.
            if (!handedOn(beforeLast, failure)) return false;
            auto batchError = std::make_shared<std::string>();
            errors.push_back(batchError);
            auto worked = std::make_shared<std::promise<bool>>();
            Stages stages{worked->get_future().share(), {}};
            const Stages previous = last;
            stages.handedOn =
                std::async(std::launch::async, [&, numbers, images, worked, previous, batchError] {
                    bool ok = false;
                    try {
                        ok = (!previous.worked.valid() || previous.worked.get()) &&
                             framePixels(run_, *images, before, *batchError);
                    } catch (...) {
                        worked->set_value(false);  // the next batch's thread stops, not waits
                        throw;
                    }
                    worked->set_value(ok);
                    const bool earlierHandedOn =
                        !previous.handedOn.valid() || previous.handedOn.get();
                    if (!ok || !earlierHandedOn) return false;
                    for (size_t j = 0; j < images->size(); ++j) {
                        spool((*images)[j]);
                        if (!take(frameAsInput(run_, std::move((*images)[j]), (*numbers)[j]),
                                  *batchError))
                            return false;
                    }
                    return true;
                }).share();
            beforeLast = last;
            last = stages;
            numbers = std::make_shared<std::vector<int>>();
            images = std::make_shared<std::vector<PngImage>>();
            return true;
        };
        const bool given = pagesInOrder(
            run_.kept, frames,
            [&](int number, std::vector<uint8_t>& rgba, std::string& failure) {
                numbers->push_back(number);
                images->push_back(croppedFrame(run_, rgba));
                return images->size() < batchSize || flush(failure);
            },
            error);
        // Every batch is handed on (or has failed) before anything it uses goes.
        std::string lastError;
        bool worked = !given || images->empty() || flush(lastError);
        worked = handedOn(last, lastError) && worked;
        if (!given) return false;
        if (!worked) {
            error = lastError;
            return false;
        }
        spooled_ = spool_ && !spoolFailed_;
        return true;
    }

  private:
    static bool workIsDear(const EditRun& run) {
        return (run.resize.given && run.resize.filter != ResizeFilter::Box) || !run.palette.empty();
    }

    // Two frames a thread, so that no core waits for the slowest frame of a batch, within
    // 32 MB of pixels (a batch is worked on while the next is composed).
    size_t framesInABatch() const {
        const GifDocument& document = run_.document;
        int width = run_.crop.given ? run_.crop.width : document.screenWidth;
        int height = run_.crop.given ? run_.crop.height : document.screenHeight;
        size_t bytes = static_cast<size_t>(width) * height * 4;
        if (run_.resize.given) {
            resizedSize(run_.resize, width, height, width, height);
            bytes += static_cast<size_t>(width) * height * 4 * 2;  // the rows and the frame
        }
        const size_t fit = std::max<size_t>(2, (size_t{32} << 20) / std::max<size_t>(bytes, 1));
        return std::min(fit, static_cast<size_t>(std::clamp(run_.threads * 2, 2, 32)));
    }

    // How a frame put aside is laid out: these counts, its palette, then its pixel bytes.
    struct SpooledHead {
        int width, height;
        bool indexed, wholePalette;
        size_t paletteEntries, pixelBytes;
    };

    // Puts a frame's pixels aside; a failure only means later passes work them again.
    void spool(const PngImage& image) {
        if (!spool_ || spoolFailed_) return;
        const std::vector<uint8_t>& pixels = image.indexed ? image.indices : image.rgba;
        const SpooledHead head{image.width,        image.height,         image.indexed,
                               image.wholePalette, image.palette.size(), pixels.size()};
        std::FILE* file = spool_.get();
        spoolFailed_ = !written(file, &head, sizeof head) ||
                       !written(file, image.palette.data(), image.palette.size() * sizeof(Rgba)) ||
                       !written(file, pixels.data(), pixels.size());
        ++spooledFrames_;
    }

    // Whole reads and writes; nothing to move is no call (an empty vector has no data).
    static bool written(std::FILE* file, const void* bytes, size_t count) {
        return count == 0 || std::fwrite(bytes, 1, count, file) == count;
    }
    static bool read(std::FILE* file, void* bytes, size_t count) {
        return count == 0 || std::fread(bytes, 1, count, file) == count;
    }

    bool readSpooled(PngImage& image) {
        std::FILE* file = spool_.get();
        SpooledHead head;
        if (!read(file, &head, sizeof head)) return false;
        image.width = head.width;
        image.height = head.height;
        image.indexed = head.indexed;
        image.wholePalette = head.wholePalette;
        image.palette.resize(head.paletteEntries);
        std::vector<uint8_t>& pixels = image.indexed ? image.indices : image.rgba;
        pixels.resize(head.pixelBytes);
        return read(file, image.palette.data(), image.palette.size() * sizeof(Rgba)) &&
               read(file, pixels.data(), pixels.size());
    }

    bool giveSpooled(const PageTaker& take, std::string& error) {
        std::rewind(spool_.get());
        for (size_t k = 0; k < run_.kept.size() && k < spooledFrames_; ++k) {
            PngImage image;
            if (!readSpooled(image)) {
                error = "cannot read a frame back from a temporary file";
                return false;
            }
            if (!take(frameAsInput(run_, std::move(image), run_.kept[k]), error)) return false;
        }
        return true;
    }

    const EditRun& run_;
    bool worked_;
    std::unique_ptr<std::FILE, void (*)(std::FILE*)> spool_;
    bool spooled_ = false, spoolFailed_ = false;
    size_t spooledFrames_ = 0;
};

// The comment written before each page of the output, by its place there: a kept page's own
// where it differs from the page before's (a page shows the last comment before it); the
// comment after the last page before the last page, since the filter writes nothing after a
// page. With `warnings`, a warning for each comment that cannot be kept.
std::map<size_t, std::string> placeComments(const EditRun& run, bool firstHasComment,
                                            bool warnings) {
    const GifDocument& document = run.document;
    const std::vector<int>& kept = run.kept;
    auto warn = [&](const std::string& message) {
        if (warnings) reportWarning(run.in, message);
    };
    std::map<size_t, std::string> comments;
    for (size_t k = 1; k < kept.size(); ++k) {
        const std::string& own = document.pages[kept[k] - 1].comment;
        if (own == document.pages[kept[k - 1] - 1].comment) continue;
        if (own.empty()) {
            warn("page " + std::to_string(kept[k]) +
                 " has no comment, but shows the one of the page written before it");
            continue;
        }
        comments[k] = own;
    }
    for (const auto& [page, comment] : document.strayComments)
        warn("the comment \"" + shortened(comment, 30) + "\" before page " + std::to_string(page) +
             ", hidden by a later one, is left out");
    const size_t last = kept.size() - 1;
    for (size_t i = 0; i < document.endComments.size(); ++i) {
        const std::string& comment = document.endComments[i];
        const std::string named =
            "the comment \"" + shortened(comment, 30) + "\" after the last page";
        if (i + 1 < document.endComments.size() || comments.count(last) ||
            (kept.size() == 1 && firstHasComment)) {
            warn(named +
                 " is left out: the filter writes nothing after the last page, and the last page "
                 "has a comment of its own");
            continue;
        }
        comments[last] = comment;
        warn(named + " is written before the last page (page " + std::to_string(kept.size()) +
             " of the output): the filter writes nothing after the last page");
    }
    return comments;
}

// The sink with each page's comment put before it.
PageSink withComments(const PageSink& sink, const std::map<size_t, std::string>& comments) {
    auto count = std::make_shared<size_t>(0);
    return PageSink{[sink, count](const WriteSettings& settings) {
                        *count = 0;
                        sink.begin(settings);
                    },
                    [sink, count, &comments](PageToWrite&& page, std::string& error) {
                        auto comment = comments.find((*count)++);
                        if (comment != comments.end()) {
                            page.hasComment = true;
                            page.comment = comment->second;
                        }
                        return sink.add(std::move(page), error);
                    }};
}

// The depth the kept pages need as they are (one pass over the file's pixels); true when
// smaller tables are widened to it. Fills the settings' depth and global table.
bool settleKeptDepth(const EditRun& run, WriteSettings& settings, std::string& error,
                     bool& widened) {
    const GifDocument& document = run.document;
    int bits = 1;
    settings.globalPalette.clear();
    if (document.hasGlobalPalette) {
        for (int i = 0; i < document.globalPaletteSize; ++i)
            settings.globalPalette.push_back(document.globalPalette[i]);
        bits = bitsForColors(document.globalPaletteSize);
    }
    const std::set<int> wanted(run.kept.begin(), run.kept.end());
    const bool read = pageIndices(run.input.readable)(
        [&](int number, std::vector<uint8_t>& indices, std::string&) {
            if (wanted.count(number))
                bits = std::max(bits, bitsOfPage(document.pages[number - 1], indices));
            return true;
        },
        error);
    if (!read) return false;
    settings.bitsPerPixel = bits;
    widened = document.hasGlobalPalette && document.globalPaletteSize < (1 << bits);
    for (int number : wanted)
        widened = widened || std::max<size_t>(document.pages[number - 1].picture.palette.size(),
                                              1) < (1u << bits);
    return true;
}

// The kept pages as they are, with the delays and disposals given: the file's own indices and
// tables, at the depth settled for them.
bool writeKeptPages(const EditRun& run, const WriteSettings& settings, const PageSink& sink,
                    std::string& error) {
    sink.begin(settings);
    return pagesInOrder(
        run.kept, pageIndices(run.input.readable),
        [&](int number, std::vector<uint8_t>& indices, std::string& failure) {
            // The page as it was read, with its pixels.
            PageToWrite page;
            static_cast<IndexedPage&>(page) = run.document.pages[number - 1];
            page.picture.indices = std::move(indices);
            page.delayCs = run.delayOf(number);
            auto disposal = run.disposals.find(number);
            if (disposal != run.disposals.end()) page.disposal = disposal->second;
            return sink.add(std::move(page), failure);
        },
        error);
}

// The progress bar of each stage of the work, named while it runs.
struct StageProgress {
    std::unique_ptr<Progress> bar;
    AnimationProgress shown() {
        return AnimationProgress{[this](const std::string& stage, size_t pages) {
                                     bar.reset();
                                     bar.reset(new Progress(stage, static_cast<int>(pages)));
                                 },
                                 [this] { bar->advance(); }};
    }
};

// The kept pages' frames, cropped and resized as asked, made into pages as make makes them:
// optimised, or every page whole. A pass over the pages reads the file again.
bool writeEditedFrames(const EditRun& run, WriteSettings& settings, const PageSink& sink,
                       StageProgress& progress, std::string& error) {
    EditedFrames frames(run);
    const PageSource source = [&](const PageTaker& take, std::string& failure) {
        return frames.give(take, failure);
    };
    bool lossless = false;
    AnimationSettings animation{
        0, run.line.has("--dither") ? Dither{DitherMode::FloydSteinberg, 1} : Dither{}, run.threads,
        !run.line.has("--unoptimize"), run.colors};
    animation.lossy = run.lossy;
    if (!writeAnimation(source, animation, settings, sink, lossless, error, progress.shown()))
        return false;
    progress.bar.reset();
    const Resize& resize = run.resize;
    if (resize.given)
        reportDone(run.in, "frames resized to " + std::to_string(settings.screenWidth) + "x" +
                               std::to_string(settings.screenHeight) +
                               (resize.filter == ResizeFilter::Box
                                    ? " by the box filter, mapped to the colours they had"
                                    : " by Lanczos-3, quantised anew"));
    if (!lossless && !resize.given && run.colors == 0)
        warn(run.in,
             "some frames have more than 256 colours (a transparent pixel counts as one): they "
             "are quantised");
    return true;
}

WriteSettings editedSettings(const EditRun& run);

// The kept pages' blocks copied as they are into `path`, with the delays, disposals and
// comments given; the pages are counted back through the filter.
bool copyKeptPages(const EditRun& run, const WriteSettings& settings,
                   const std::map<size_t, std::string>& comments, const std::string& path,
                   std::string& error) {
    std::vector<CopiedPage> pages;
    for (size_t k = 0; k < run.kept.size(); ++k) {
        const int number = run.kept[k];
        CopiedPage page;
        page.number = number;
        page.delayCs = run.delayOf(number);
        auto disposal = run.disposals.find(number);
        page.disposal = disposal != run.disposals.end() ? disposal->second
                                                        : run.document.pages[number - 1].disposal;
        auto comment = comments.find(k);
        page.hasComment = comment != comments.end();
        if (page.hasComment) page.comment = comment->second;
        pages.push_back(std::move(page));
    }
    if (!copyPages(run.input.readable, run.walk, settings, pages, path, error)) return false;
    const int count = countGifPages(path, error);
    if (count == static_cast<int>(pages.size())) return true;
    error = count < 0 ? "the written file does not read back: " + error
                      : "the written file holds " + std::to_string(count) + " pages instead of " +
                            std::to_string(pages.size());
    return false;
}

// The edit that leaves every page's pixels as they are: the pages' blocks copied into the
// output as every output is made (under a temporary name, then put in place).
bool writeCopiedOutput(const EditRun& run, std::string& error) {
    const WriteSettings settings = editedSettings(run);
    const std::map<size_t, std::string> comments =
        run.line.has("--no-comment") ? std::map<size_t, std::string>{}
                                     : placeComments(run, settings.hasComment, false);
    std::string temporary;
    if (!temporaryFileFor(run.out, temporary, error)) return false;
    if (!copyKeptPages(run, settings, comments, temporary, error)) {
        removeTemporary(temporary);
        return false;
    }
    if (!commitFile(temporary, run.out, run.force, error)) return false;
    const size_t count = run.kept.size();
    reportDone(run.out, "written: " + std::to_string(count) + " page" + (count == 1 ? "" : "s"));
    return true;
}

long fileSizeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

// Replaces the written file with `smaller` when that is smaller: --optimize never makes a file
// larger than keeping its pages as they are would, nor than the input itself when nothing else
// is asked.
bool keepTheSmaller(const std::string& written, const std::string& smaller, std::string& error) {
    const long size = fileSizeOf(smaller);
    if (size < 0 || size >= fileSizeOf(written)) return true;
    std::error_code copyError;
    std::filesystem::copy_file(smaller, written, std::filesystem::copy_options::overwrite_existing,
                               copyError);
    if (copyError) error = "cannot copy " + smaller + ": " + copyError.message();
    return !copyError;
}

// The pages as they are, written beside the optimised ones, take their place when smaller; so
// does the input's own file when nothing else is asked.
bool keepPagesWhenSmaller(const EditRun& run, const WriteSettings& optimised,
                          const std::map<size_t, std::string>& comments, GifWriter& writer,
                          StageProgress& progress, std::string& error) {
    WriteSettings settings = optimised;
    bool widened = false;
    std::string other;
    if (!temporaryFileFor(run.out, other, error)) return false;
    GifWriter otherWriter(other);
    progress.shown().onStage("writing the pages as they are", 0);
    const bool keptWritten =
        run.canCopy ? copyKeptPages(run, settings, comments, other, error)
                    : settleKeptDepth(run, settings, error, widened) &&
                          writeKeptPages(run, settings,
                                         withComments(sinkInto(otherWriter), comments), error) &&
                          otherWriter.finish(error);
    const bool written =
        keptWritten && writer.finish(error) && keepTheSmaller(writer.path(), other, error);
    progress.bar.reset();
    removeTemporary(other);
    if (!written) return false;
    bool otherEdits = false;
    for (const char* option : {"--pages", "--delete", "--delay", "--disposal", "--loop",
                               "--no-loop", "--comment", "--no-comment"})
        otherEdits = otherEdits || run.line.has(option);
    if (otherEdits || run.document.damaged || run.input.copied) return true;
    return keepTheSmaller(writer.path(), run.in, error);
}

// Options and their values; -1 when the edit goes on, else the exit status.
int parseEdit(int argc, char** argv, EditRun& run) {
    CommandLine& line = run.line;
    const int exitStatus = startCommand(kEditCommand, argc, argv, line, run.threads);
    if (exitStatus >= 0) return exitStatus;
    std::string error;
    const auto usage = [](const std::string& message) {
        reportUsageError("edit", message);
        return kExitUsage;
    };
    if (line.arguments.size() != 1) return usage("give one GIF file to edit");
    if (!line.has("-o")) return usage("give the file to write with -o OUT.gif");
    for (const auto& [one, other] : {std::pair{"--loop", "--no-loop"},
                                     {"--comment", "--no-comment"},
                                     {"--optimize", "--unoptimize"}})
        if (line.has(one) && line.has(other))
            return usage(std::string(one) + " and " + other + " contradict each other");
    run.loopCount = line.number("--loop", 0);
    run.colors = line.number("--colors", 0);
    run.lossy = line.number("--lossy", 0);
    if (line.has("--palette")) {
        if (run.colors > 0) return usage("give --palette or --colors, not both");
        const PaletteRead read = readPaletteFile(line.values.at("--palette"), run.palette, error);
        if (read != PaletteRead::Ok) {
            reportError(line.values.at("--palette"), error);
            return read == PaletteRead::TooManyColours ? kExitUsage : kExitFailed;
        }
    }
    if (run.lossy > 0 && line.has("--unoptimize"))
        return usage("--lossy stores the frames optimised: not with --unoptimize");
    if (line.has("--crop") && !parseCrop(line.values.at("--crop"), run.crop))
        return usage("--crop wants X,Y,WxH, WxH+X+Y or X,Y+WxH, not '" + line.values.at("--crop") +
                     "'");
    Resize& resize = run.resize;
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
    run.in = line.arguments[0];
    run.out = line.values.at("-o");
    run.force = line.has("--force");
    if (!run.force && pathExists(run.out) && !isStreamOutput(run.out)) {
        reportError(run.out, "exists already (use --force to replace it)");
        return kExitFailed;
    }
    return -1;
}

// Every page's attributes and comments, without pixels; -1 when the edit goes on.
int readPageAttributes(EditRun& run) {
    std::string error;
    ReadOptions options;
    options.decode = false;
    if (!openInputFile(run.in, run.input, error) ||
        !readGif(run.input.readable, run.document, error, options)) {
        reportError(run.in, error);
        return kExitFailed;
    }
    run.document.path = run.in;
    run.walk = walkGifStream(run.input.readable, false, true);
    run.canCopy = pagesCanBeCopied(run.walk) && run.walk.heads.size() == run.document.pages.size();
    return -1;
}

// The pages to write, in order, with the delays and disposals given; -1 when the edit goes on.
int choosePages(EditRun& run) {
    const CommandLine& line = run.line;
    const GifDocument& document = run.document;
    std::string error;
    const auto usage = [](const std::string& message) {
        reportUsageError("edit", message);
        return kExitUsage;
    };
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
    std::map<int, int> disposalCodes;
    if (!perPageValues(line, "--delay", 65535, pageCount, run.delays, error) ||
        !perPageValues(line, "--disposal", 7, pageCount, disposalCodes, error))
        return usage(error);
    for (const auto& [number, code] : disposalCodes) run.disposals[number] = disposalFrom(code);
    const Crop& crop = run.crop;
    if (crop.given && (crop.left + crop.width > document.screenWidth ||
                       crop.top + crop.height > document.screenHeight))
        return usage("--crop " + line.values.at("--crop") + " reaches outside the picture, " +
                     std::to_string(document.screenWidth) + "x" +
                     std::to_string(document.screenHeight));
    // Pages without pixels cannot be written.
    for (int number : order) {
        const GifPage& page = document.pages[number - 1];
        if (!page.loaded) {
            warn(run.in, "page " + std::to_string(number) + " has no size and is left out");
            continue;
        }
        if (page.isText && (run.framesChange() || !run.canCopy))
            warn(run.in, "page " + std::to_string(number) +
                             " is a plain-text page: written as the image it draws");
        run.kept.push_back(number);
    }
    if (run.kept.empty()) {
        reportError(run.in, "no pages are left to write");
        return kExitFailed;
    }
    if (run.framesChange() && !screenCanBeComposed(document, error)) {
        reportError(run.in, error);
        return kExitFailed;
    }
    return -1;
}

// The file's settings as the edit leaves them; the screen is that of the edited frames.
WriteSettings editedSettings(const EditRun& run) {
    const GifDocument& document = run.document;
    const CommandLine& line = run.line;
    WriteSettings settings;
    settings.screenWidth = run.crop.given ? run.crop.width : document.screenWidth;
    settings.screenHeight = run.crop.given ? run.crop.height : document.screenHeight;
    if (run.resize.given)
        resizedSize(run.resize, settings.screenWidth, settings.screenHeight, settings.screenWidth,
                    settings.screenHeight);
    settings.loop = line.has("--loop") || (document.hasLoop && !line.has("--no-loop"));
    settings.loopCount = line.has("--loop") ? run.loopCount : document.loopCount;
    settings.comment = line.has("--comment") ? line.values.at("--comment")
                                             : document.pages[run.kept[0] - 1].comment;
    settings.hasComment = !line.has("--no-comment") && !settings.comment.empty();
    return settings;
}

// What the stream holds besides pages, comments and the loop, which the filter cannot write.
void warnOfOtherBlocks(const EditRun& run) {
    const int pageCount = static_cast<int>(run.document.pages.size());
    for (const auto& [before, name] : run.document.otherBlocks)
        warn(run.in, name +
                         (before > pageCount ? " after the last page"
                                             : " before page " + std::to_string(before)) +
                         " is left out: edit writes no extension but comments, graphic control "
                         "and the looping one");
}

// Writes the edited pages into the output writer.
bool writeEdit(const EditRun& run, GifWriter& writer, std::string& error) {
    const CommandLine& line = run.line;
    WriteSettings settings = editedSettings(run);
    StageProgress progress;
    const std::map<size_t, std::string> comments =
        line.has("--no-comment") ? std::map<size_t, std::string>{}
                                 : placeComments(run, settings.hasComment, false);
    const PageSink sink = withComments(sinkInto(writer), comments);
    if (!run.framesChange()) {
        bool widened = false;
        progress.shown().onStage("reading the pages", 0);
        if (!settleKeptDepth(run, settings, error, widened)) return false;
        if (widened)
            warn(run.in, "the file is written at " + std::to_string(settings.bitsPerPixel) +
                             " bits per pixel, so its smaller colour tables are stored with " +
                             std::to_string(1 << settings.bitsPerPixel) + " entries");
        progress.shown().onStage("writing", run.kept.size());
        const bool written = writeKeptPages(run, settings, sink, error);
        progress.bar.reset();
        return written;
    }
    if (!writeEditedFrames(run, settings, sink, progress, error) ||
        !leaveOutWhatSaysNothing(writer.path(), run.out, settings, error))
        return false;
    // An optimised file is compared with the pages kept as they are, when nothing else of the
    // frames changes.
    const bool compareWithKept = line.has("--optimize") && !run.crop.given && !run.resize.given &&
                                 run.colors == 0 && run.palette.empty() && !line.has("--dither");
    return !compareWithKept ||
           keepPagesWhenSmaller(run, settings, comments, writer, progress, error);
}

}  // namespace

int runEdit(int argc, char** argv) {
    EditRun run;
    int status = parseEdit(argc, argv, run);
    if (status < 0) status = readPageAttributes(run);
    if (status < 0) status = choosePages(run);
    if (status >= 0) return status;
    warnOfOtherBlocks(run);
    if (!run.line.has("--no-comment")) placeComments(run, editedSettings(run).hasComment, true);
    std::string error;
    if (!run.framesChange() && run.canCopy) {
        if (writeCopiedOutput(run, error)) return kExitOk;
        reportError(run.in, error);
        return kExitFailed;
    }
    if (!writeGifOutputWith(
            run.out, run.force,
            [&](GifWriter& writer, std::string& failure) {
                return writeEdit(run, writer, failure);
            },
            error)) {
        reportError(run.in, error);
        return kExitFailed;
    }
    return kExitOk;
}
