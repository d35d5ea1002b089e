#include "tools/gifkit/frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void drawPage(const FrameComposer& composer, const GifPage& page, std::vector<uint8_t>& canvas) {
    if (!page.loaded) return;
    const int screenWidth = composer.screenWidth;
    for (int y = 0; y < page.height; ++y) {
        const int sy = page.top + y;
        if (sy >= composer.screenHeight) break;
        if (!page.rowKept.empty() && !page.rowKept[y]) continue;
        const uint8_t* row = page.indices.data() + static_cast<size_t>(y) * page.width;
        for (int x = 0; x < page.width; ++x) {
            const int sx = page.left + x;
            if (sx >= screenWidth) break;
            const uint8_t index = row[x];
            if (page.transparent && index == page.transparentIndex) continue;
            uint8_t* pixel = canvas.data() + (static_cast<size_t>(sy) * screenWidth + sx) * 4;
            if (index < page.colorCount) {
                const PaletteEntry& color = page.palette[index];
                pixel[0] = color.Red;
                pixel[1] = color.Green;
                pixel[2] = color.Blue;
            } else {
                pixel[0] = pixel[1] = pixel[2] = 0;  // an index beyond the palette shows black
            }
            pixel[3] = 255;
        }
    }
}

void clearRectangle(const FrameComposer& composer, const GifPage& page,
                    std::vector<uint8_t>& canvas) {
    const int right = std::min(page.left + page.width, composer.screenWidth);
    const int bottom = std::min(page.top + page.height, composer.screenHeight);
    if (page.left >= right) return;
    for (int y = page.top; y < bottom; ++y) {
        uint8_t* start =
            canvas.data() + (static_cast<size_t>(y) * composer.screenWidth + page.left) * 4;
        std::memset(start, 0, static_cast<size_t>(right - page.left) * 4);
    }
}

// Draws `page`; `next` is the page after it, null when it is the last.
bool showPage(FrameComposer& composer, const GifPage& page, const GifPage* next,
              const FrameSink& sink) {
    if (page.disposal == 3) composer.before = composer.canvas;
    drawPage(composer, page, composer.canvas);
    if (endsFrame(page, next, composer.screenWidth, composer.screenHeight, composer.eachPage)) {
        // The frame lends the canvas for the call rather than copying it.
        Frame frame{{}, page.delayMs};
        frame.rgba.swap(composer.canvas);
        const bool taken = sink(frame);
        composer.canvas.swap(frame.rgba);
        if (!taken) return false;
    }
    if (page.disposal == 2) clearRectangle(composer, page, composer.canvas);
    if (page.disposal == 3) composer.canvas.swap(composer.before);
    return true;
}

}  // namespace

bool endsFrame(const GifPage& page, const GifPage* next, int screenWidth, int screenHeight,
               bool eachPage) {
    if (eachPage || !next || page.delayMs > 0) return true;
    // The next page hides this one completely.
    return next->loaded && next->left == 0 && next->top == 0 && next->width >= screenWidth &&
           next->height >= screenHeight;
}

void startFrames(FrameComposer& composer, int screenWidth, int screenHeight, bool eachPage) {
    composer = FrameComposer{};
    composer.screenWidth = screenWidth;
    composer.screenHeight = screenHeight;
    composer.eachPage = eachPage;
    composer.canvas.assign(static_cast<size_t>(screenWidth) * screenHeight * 4, 0);
}

bool addPageToFrames(FrameComposer& composer, GifPage&& page, const FrameSink& sink) {
    if (composer.hasWaiting && !showPage(composer, composer.waiting, &page, sink)) return false;
    composer.waiting = std::move(page);
    composer.hasWaiting = true;
    return true;
}

bool finishFrames(FrameComposer& composer, const FrameSink& sink) {
    if (!composer.hasWaiting) return true;
    composer.hasWaiting = false;
    return showPage(composer, composer.waiting, nullptr, sink);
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
    const FrameSink keep = [&](const Frame& frame) {
        frames.push_back(frame);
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
    const int columns =
        std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))));
    const int rows = std::max(1, (count + columns - 1) / columns);
    sheetWidth = columns * frameWidth + (columns - 1) * gap;
    sheetHeight = rows * frameHeight + (rows - 1) * gap;
    std::vector<uint8_t> sheet(static_cast<size_t>(sheetWidth) * sheetHeight * 4, 0);
    for (int i = 0; i < count; ++i) {
        const int left = (i % columns) * (frameWidth + gap);
        const int top = (i / columns) * (frameHeight + gap);
        for (int y = 0; y < frameHeight; ++y)
            std::memcpy(sheet.data() + (static_cast<size_t>(top + y) * sheetWidth + left) * 4,
                        frames[i].rgba.data() + static_cast<size_t>(y) * frameWidth * 4,
                        static_cast<size_t>(frameWidth) * 4);
    }
    return sheet;
}
