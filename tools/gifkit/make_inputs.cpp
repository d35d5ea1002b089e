/*
 * Turns the arguments of gifkit make into pages and hands them to a callback in the order of the
 * inputs. An argument is first split into a path, a position and settings; a header check can then
 * refuse an input too large to compose before its pixels are decoded. Reading goes two ways: runs
 * of neighbouring PNG files are decoded in parallel, one run ahead of the one being handed over,
 * while a GIF file is read page by page through a frame composer whose finished frames become
 * pages. A false from the callback stops either way. Pixels are looked up through one alpha rule,
 * whether the page is indexed or RGBA.
 */
#include "tools/gifkit/make_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>

#include "tools/gifkit/command_line.h"
#include "tools/gifkit/frames.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/indexed_picture.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/parallel.h"

namespace {

// Takes the last ":NAME=N" off the end of `text` when it names one of the settings.
bool takeSetting(std::string& text, MakeInput& input, bool& malformed) {
    // Searching from the right peels one setting per call and leaves earlier colons to the path.
    // "a.png:delay=5:disposal=2" gives up the disposal, then the delay, then "a.png" ends the
    // caller's loop. Of a setting given twice the leftmost wins, being stored last:
    // ":delay=5:delay=9" leaves 5.
    const size_t at = text.rfind(':');
    if (at == std::string::npos) return false;
    const std::string setting = text.substr(at + 1);
    const size_t equals = setting.find('=');
    // Without an equals sign the name comes out empty and the function returns just below, so
    // equals + 1 is not reached with npos and the text stays part of the path.
    const std::string name = setting.substr(0, equals == std::string::npos ? 0 : equals);
    if (name != "delay" && name != "disposal") return false;
    long value = 0;
    if (!parseNumber(setting.substr(equals + 1), 0, name == "delay" ? 65535 : 7, value)) {
        // False alone means that no setting is left; this flag lets the caller tell a known
        // setting with a bad value from the plain end of the settings.
        malformed = true;
        return false;
    }
    if (name == "delay")
        input.delayCs = static_cast<int>(value);
    else
        input.disposal = disposalFrom(static_cast<int>(value));
    text.erase(at);
    return true;
}

}  // namespace

namespace {

// The same threshold as PagePixels::at applies to RGBA pixels; the two must change together, or an
// indexed and a true-colour copy of one picture would differ in transparency.
uint32_t shownColour(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    return alpha < kTransparentBelow ? kClear : opaquePixel(red, green, blue);
}

}  // namespace

PagePixels::PagePixels(const PngImage& image) : image_(image) {
    if (!image.indexed) return;
    // All 256 entries are set before the palette overwrites its share, so at() needs no range
    // check: with a palette of 3 colours, indices 3 to 255 read opaque black.
    byIndex_.fill(opaquePixel(0, 0, 0));
    for (size_t i = 0; i < image.palette.size() && i < byIndex_.size(); ++i) {
        const Rgba& color = image.palette[i];
        byIndex_[i] = shownColour(color[0], color[1], color[2], color[3]);
    }
}

bool parseMakeInput(const std::string& argument, MakeInput& input, std::string& error) {
    input = MakeInput{};
    input.path = argument;
    if (pathExists(argument)) return true;
    std::string rest = argument;
    bool malformed = false;
    while (takeSetting(rest, input, malformed)) {}
    if (malformed) {
        error = "'" + argument + "': delay= wants 0 to 65535 hundredths, disposal= 0 to 7";
        return false;
    }
    const size_t at = rest.rfind('@');
    if (at != std::string::npos && !pathExists(rest)) {
        const std::string position = rest.substr(at + 1);
        const size_t comma = position.find(',');
        long left = 0, top = 0;
        if (comma == std::string::npos || !parseNumber(position.substr(0, comma), 0, 65535, left) ||
            !parseNumber(position.substr(comma + 1), 0, 65535, top)) {
            error = "'" + argument + "' is not IN.png[@X,Y][:delay=CS][:disposal=N]";
            return false;
        }
        rest.erase(at);
        input.left = static_cast<int>(left);
        input.top = static_cast<int>(top);
    }
    input.path = rest;
    return true;
}

namespace {

uint32_t bigEndian32(const unsigned char* p) {
    // Each byte but the last is widened before its shift: as a plain int, a first byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The pages of a PNG file: one.
bool takePng(const MakeInput& input, const std::string& readable, const PageDefaults& defaults,
             InputPage& page, std::string& error) {
    const bool ownDisposal = input.disposal.has_value();
    if (!readPng(readable, page.image, error)) return false;
    if (page.image.width == 0 || page.image.height == 0) {
        error = "the image is empty";
        return false;
    }
    page.left = input.left;
    page.top = input.top;
    // A delay of 0 on the argument counts as given and beats the default, since -1 is what marks
    // it absent.
    page.delayCs = input.delayCs >= 0 ? input.delayCs : defaults.delayCs;
    page.disposal = input.disposal.value_or(defaults.disposal);
    page.disposalGiven = ownDisposal || defaults.disposalGiven;
    page.source = input.path;
    return true;
}

// The frames of a GIF file as they are composed, one page each, holding one frame at a time.
bool takeGifFrames(const MakeInput& input, const std::string& readable,
                   const PageDefaults& defaults, const PageTaker& take, std::string& error) {
    const bool ownDisposal = input.disposal.has_value();
    GifDocument document;
    ReadOptions options;
    options.comments = false;
    FrameComposer composer;
    bool started = false;
    size_t number = 0;
    std::string takeError;
    // readGif calls takePage for a page, takePage feeds it to the composer, and the composer hands
    // finished frames to this sink, which passes them on. The sink can return only true or false,
    // so the taker's message travels in takeError and is copied out by whoever called the
    // composer.
    const FrameSink sink = [&](Frame&& frame) {
        InputPage page;
        page.image.width = composer.screen.width;
        page.image.height = composer.screen.height;
        page.image.rgba = std::move(frame.rgba);
        page.left = input.left;
        page.top = input.top;
        // Milliseconds are rounded to the nearest hundredth of a second, halves up: 44 ms becomes
        // 4, 45 ms becomes 5.
        page.delayCs =
            input.delayCs >= 0 ? input.delayCs : static_cast<int>((frame.delayMs + 5) / 10);
        // defaults.disposal counts here only when the user gave it, unlike for a PNG page: a
        // composed frame is a whole picture, and without clearing, its transparent pixels would
        // let the frame before show through.
        page.disposal = ownDisposal              ? *input.disposal
                        : defaults.disposalGiven ? defaults.disposal
                                                 : Disposal::Background;
        page.disposalGiven = ownDisposal || defaults.disposalGiven;
        page.source = input.path + " frame " + std::to_string(++number);
        return take(std::move(page), takeError);
    };
    options.takePage = [&](const GifDocument& read, GifPage& page, std::string& pageError) {
        // The screen's size comes from the document being read, so the composer is started at the
        // first page, after the check that such a screen can be composed at all.
        if (!started) {
            if (!screenCanBeComposed(read, pageError)) return false;
            startFrames(composer, read.screenWidth, read.screenHeight, false);
            started = true;
        }
        if (addPageToFrames(composer, std::move(page), sink)) return true;
        pageError = takeError;
        return false;
    };
    if (!readGif(readable, document, error, options)) return false;
    // With no page the composer was not started and must not be finished; the check of the screen
    // alone decides the result.
    if (!started) return screenCanBeComposed(document, error);
    if (!finishFrames(composer, sink)) {
        error = takeError;
        return false;
    }
    return true;
}

}  // namespace

bool inputExtent(const std::string& readable, int& width, int& height, std::string& error) {
    width = height = 0;
    unsigned char head[24] = {};
    FILE* file = std::fopen(readable.c_str(), "rb");
    // A file that cannot be opened is no error here: it leaves 0x0, and reading the input is what
    // reports it.
    if (!file) return true;
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got >= 10 && std::memcmp(head, "GIF", 3) == 0) {
        GifDocument screen;
        // The two bytes are little-endian: 0x40 0x01 is 64 + 256 = 320. Ten bytes must have
        // arrived for both sizes to be real rather than the zeros of the buffer.
        screen.screenWidth = width = head[6] | head[7] << 8;
        screen.screenHeight = height = head[8] | head[9] << 8;
        return screenCanBeComposed(screen, error);
    }
    // A PNG file's first chunk is its header: width and height after the chunk's length and name.
    if (got < 24 || std::memcmp(head + 12, "IHDR", 4) != 0) return true;
    const uint32_t w = bigEndian32(head + 16), h = bigEndian32(head + 20);
    // A header can claim up to 2^32 - 1, which would turn negative as an int; the cap of 65536
    // keeps it positive and still above any 16-bit size.
    width = static_cast<int>(std::min<uint32_t>(w, 65536));
    height = static_cast<int>(std::min<uint32_t>(h, 65536));
    // The product is taken in 64 bits from the uncapped sizes: 65536 x 65536 would wrap to 0 in 32
    // bits and pass.
    if (uint64_t{w} * h <= kMaxScreenPixels) return true;
    // Reading says what is wrong with a file that claims so much, if anything is.
    PngImage image;
    if (!readPng(readable, image, error)) return false;
    error =
        "the image, " + std::to_string(w) + "x" + std::to_string(h) + ", is too large to compose";
    return false;
}

namespace {

// Consecutive PNG inputs decoded together.
struct DecodedRun {
    // Indices into the inputs, `end` being one past the last; pages[k] and errors[k] belong to
    // input first + k, and an empty error means that the page was read.
    size_t first = 0, end = 0;
    std::vector<InputPage> pages;
    std::vector<std::string> errors;
};

// The PNG inputs from `first` up to the next GIF input, at most `most` of them, decoded on
// `threads` threads.
DecodedRun decodeRun(const std::vector<MakeInput>& inputs, const std::vector<InputFile>& files,
                     const PageDefaults& defaults, int threads, size_t first, size_t most) {
    DecodedRun run;
    run.first = run.end = first;
    while (run.end < inputs.size() && run.end - first < most &&
           !startsWithGifSignature(files[run.end].readable))
        ++run.end;
    run.pages.resize(run.end - first);
    run.errors.resize(run.end - first);
    // Both vectors have their final size before the threads start, and each task writes only to
    // its own slots, so no lock is needed and no element moves.
    runParallel(static_cast<int>(run.end - first), threads, [&](int k) {
        takePng(inputs[first + k], files[first + k].readable, defaults, run.pages[k],
                run.errors[k]);
    });
    return run;
}

}  // namespace

bool readMakeInputs(const std::vector<MakeInput>& inputs, const std::vector<InputFile>& files,
                    const PageDefaults& defaults, int threads, const PageTaker& take,
                    std::string& failedInput, std::string& error) {
    // The length of a run is the thread count held between 2 and 16: 1 thread gives 2, 8 give 8,
    // 64 give 16. With one run being taken and one decoded ahead, at most twice that many decoded
    // pages are held here.
    const size_t most = static_cast<size_t>(std::max(2, std::min(threads, 16)));
    auto isPng = [&](size_t i) {
        return i < inputs.size() && !startsWithGifSignature(files[i].readable);
    };
    auto decodeFrom = [&](size_t first) {
        // The task refers to the caller's vectors instead of copying them. That holds on an early
        // return too, because the destructor of a future from std::async waits for its task.
        return std::async(std::launch::async, decodeRun, std::cref(inputs), std::cref(files),
                          std::cref(defaults), threads, first, most);
    };
    std::future<DecodedRun> next;  // the run after the one being taken, decoded meanwhile
    for (size_t i = 0; i < inputs.size();) {
        if (!isPng(i)) {
            if (!takeGifFrames(inputs[i], files[i].readable, defaults, take, error)) {
                failedInput = inputs[i].path;
                return false;
            }
            ++i;
            continue;
        }
        // A valid `next` was started at the previous run's end, which is where i now stands. get()
        // empties it, so the first run, and the first after a GIF file, is decoded on the spot.
        DecodedRun run = next.valid() ? next.get() : decodeFrom(i).get();
        // Started before the pages below are handed over, so decoding and the taker's work
        // overlap; at a GIF input or the end of the list nothing is started.
        if (isPng(run.end)) next = decodeFrom(run.end);
        for (size_t k = 0; k < run.pages.size(); ++k) {
            // Errors are looked at in input order, not in the order the threads met them, so the
            // pages before a bad file have already been taken and the first bad one is the one
            // named.
            if (!run.errors[k].empty()) {
                failedInput = inputs[run.first + k].path;
                error = run.errors[k];
                return false;
            }
            if (!take(std::move(run.pages[k]), error)) return false;
            // The taker gets a reference it may leave unmoved; clearing the slot frees the pixels
            // now rather than when the whole run goes.
            run.pages[k] = InputPage{};
        }
        i = run.end;
    }
    return true;
}
