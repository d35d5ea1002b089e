#include "tools/gifkit/frames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "tools/gifkit/indexed_picture.h"
#include "tools/gifkit/parallel.h"

namespace {

// Where the page lies on the screen; a page without pixels covers nothing.
Rect placeOf(const GifPage& page) {
    return page.loaded ? Rect{page.left, page.top, page.picture.width, page.picture.height}
                       : Rect{};
}

// Each palette index of the page as the pixel it draws, worked out once a page: kClear for
// the transparent index, black for an index beyond its palette.
std::array<uint32_t, 256> pixelsOfIndices(const GifPage& page) {
    const IndexedPicture& picture = page.picture;
    std::array<uint32_t, 256> pixels;
    for (int index = 0; index < 256; ++index) {
        const size_t entry = static_cast<size_t>(index);
        pixels[index] = index == picture.transparentIndex ? kClear
                        : entry >= picture.palette.size()
                            ? opaquePixel(0, 0, 0)
                            : opaquePixel(picture.palette[entry][0], picture.palette[entry][1],
                                          picture.palette[entry][2]);
    }
    return pixels;
}

// The one step of composing: the page drawn at `place`, the screen given to `show` when the
// page ends a frame (`show` false stops), then the page's disposal applied.
template <typename PixelAt, typename Show>
bool composePage(Screen& screen, const Rect& place, Disposal disposal, bool endsFrame,
                 PixelAt pixelAt, Show show) {
    drawPage(screen, place, disposal, pixelAt);
    if (endsFrame && !show(screen.pixels)) return false;
    disposePage(screen, place, disposal);
    return true;
}

// Draws `page`; `next` is the page after it, null when it is the last.
bool showPage(FrameComposer& composer, const GifPage& page, const GifPage* next,
              const FrameSink& sink) {
    return composePage(
        composer.screen, placeOf(page), page.disposal,
        endsFrame(page, next, composer.screen.width, composer.screen.height, composer.eachPage),
        [&, pixels = pixelsOfIndices(page)](int x, int y) {
            if (!page.rowKept.empty() && !page.rowKept[y]) return kClear;
            return pixels[page.picture.indices[static_cast<size_t>(y) * page.picture.width + x]];
        },
        [&](const Canvas& shown) {
            return sink(Frame{rgbaOf(shown), static_cast<uint32_t>(page.delayCs) * 10});
        });
}

// The screen as shown, as the frame, then the page's disposal applied. A page that covers
// the screen and clears it (every frame edit and make give) leaves a clear screen: the frame
// takes the screen's pixels and a clear one is made, instead of a copy of the frame cleared.
Canvas shownThenDisposed(Screen& screen, const Rect& place, Disposal disposal) {
    const bool clearsAll = disposal == Disposal::Background && place.left <= 0 && place.top <= 0 &&
                           place.left + place.width >= screen.width &&
                           place.top + place.height >= screen.height;
    if (clearsAll) {
        Canvas frame = std::move(screen.pixels);
        screen.pixels.assign(frame.size(), kClear);
        return frame;
    }
    Canvas frame = screen.pixels;
    disposePage(screen, place, disposal);
    return frame;
}

}  // namespace

bool endsFrame(const GifPage& page, const GifPage* next, int screenWidth, int screenHeight,
               bool eachPage) {
    if (eachPage || !next || page.delayCs > 0) return true;
    // The next page hides this one completely.
    return next->loaded && next->left == 0 && next->top == 0 &&
           next->picture.width >= screenWidth && next->picture.height >= screenHeight;
}

void startFrames(FrameComposer& composer, int screenWidth, int screenHeight, bool eachPage) {
    composer = FrameComposer{};
    composer.eachPage = eachPage;
    composer.screen = startScreen(screenWidth, screenHeight);
}

// Each call shows the page from the call before, so the first delivers nothing. If the sink
// refuses, the new page is not stored.
bool addPageToFrames(FrameComposer& composer, GifPage&& page, const FrameSink& sink) {
    if (composer.hasWaiting && !showPage(composer, composer.waiting, &page, sink)) return false;
    composer.waiting = std::move(page);
    composer.hasWaiting = true;
    return true;
}

bool finishFrames(FrameComposer& composer, const FrameSink& sink) {
    if (!composer.hasWaiting) return true;
    // Cleared first, so a second call does nothing and returns true.
    composer.hasWaiting = false;
    return showPage(composer, composer.waiting, nullptr, sink);
}

Canvas nextFrame(FrameComposer& composer, const InputPage& page, int threads) {
    const PngImage& image = page.image;
    const PagePixels pixels(image);
    const auto pixelAt = [&](int x, int y) {
        return pixels.at(static_cast<size_t>(y) * image.width + x);
    };
    const Rect place{page.left, page.top, image.width, image.height};
    Screen& screen = composer.screen;
    // A large page is drawn in bands of rows on the threads given: each row of the screen
    // depends only on the same row of the page and of the screen.
    constexpr int kBandPixels = 1 << 16;
    const int bands = std::clamp(
        static_cast<int>(static_cast<int64_t>(image.width) * image.height / kBandPixels), 1, 64);
    if (threads <= 1 || bands == 1) {
        drawPage(screen, place, page.disposal, pixelAt);
        return shownThenDisposed(screen, place, page.disposal);
    }
    if (page.disposal == Disposal::Previous) screen.before = screen.pixels;
    runParallel(bands, threads, [&](int band) {
        const int top = place.height * band / bands, bottom = place.height * (band + 1) / bands;
        drawPage(screen, Rect{place.left, place.top + top, place.width, bottom - top},
                 Disposal::Keep, [&](int x, int y) { return pixelAt(x, y + top); });
    });
    return shownThenDisposed(screen, place, page.disposal);
}

bool screenCanBeComposed(const GifDocument& document, std::string& error) {
    const uint64_t screen = static_cast<uint64_t>(document.screenWidth) * document.screenHeight;
    const std::string size =
        std::to_string(document.screenWidth) + "x" + std::to_string(document.screenHeight);
    if (screen == 0) {
        error = "the logical screen is empty (" + size + "): there are no frames to show";
        return false;
    }
    if (screen > kMaxScreenPixels) {
        error = "the logical screen, " + size + ", is too large to composite frames";
        return false;
    }
    return true;
}

std::vector<Frame> composeFrames(const GifDocument& document, bool eachPage) {
    std::vector<Frame> frames;
    const FrameSink keep = [&](Frame&& frame) {
        frames.push_back(std::move(frame));
        return true;
    };
    FrameComposer composer;
    startFrames(composer, document.screenWidth, document.screenHeight, eachPage);
    // The pages are all at hand: each is shown where it is, knowing the next, with no copy.
    const std::vector<GifPage>& pages = document.pages;
    for (size_t i = 0; i < pages.size(); ++i)
        showPage(composer, pages[i], i + 1 < pages.size() ? &pages[i + 1] : nullptr, keep);
    return frames;
}

std::vector<uint8_t> contactSheet(const std::vector<Frame>& frames, int frameWidth, int frameHeight,
                                  int gap, int& sheetWidth, int& sheetHeight) {
    const int count = static_cast<int>(frames.size());
    // Five frames give ceil(2.24) = 3 columns and (5 + 2) / 3 = 2 rows, and the sixth cell stays
    // transparent. With no frames the sheet is one empty cell.
    const int columns =
        std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))));
    const int rows = std::max(1, (count + columns - 1) / columns);
    sheetWidth = columns * frameWidth + (columns - 1) * gap;
    sheetHeight = rows * frameHeight + (rows - 1) * gap;
    std::vector<uint8_t> sheet(static_cast<size_t>(sheetWidth) * sheetHeight * 4, 0);
    for (int i = 0; i < count; ++i) {
        // With frames 100 by 50 and a gap of 4, frame 4 of three columns lands at left 104, top
        // 54.
        const int left = (i % columns) * (frameWidth + gap);
        const int top = (i / columns) * (frameHeight + gap);
        // Every frame must hold at least frameWidth × frameHeight pixels in rows of exactly
        // frameWidth, as nothing is checked or scaled here.
        for (int y = 0; y < frameHeight; ++y)
            std::memcpy(sheet.data() + (static_cast<size_t>(top + y) * sheetWidth + left) * 4,
                        frames[i].rgba.data() + static_cast<size_t>(y) * frameWidth * 4,
                        static_cast<size_t>(frameWidth) * 4);
    }
    return sheet;
}
