#include "tools/gifkit/frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool coversScreen(const GifDocument& document, const GifPage& page) {
    return page.loaded && page.left == 0 && page.top == 0 && page.width >= document.screenWidth &&
           page.height >= document.screenHeight;
}

bool endsFrame(const GifDocument& document, size_t index, bool eachPage) {
    if (eachPage || index + 1 == document.pages.size()) return true;
    return document.pages[index].delayMs > 0 || coversScreen(document, document.pages[index + 1]);
}

void drawPage(const GifDocument& document, const GifPage& page, std::vector<uint8_t>& canvas) {
    if (!page.loaded) return;
    const int screenWidth = document.screenWidth;
    for (int y = 0; y < page.height; ++y) {
        const int sy = page.top + y;
        if (sy >= document.screenHeight) break;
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

void clearRectangle(const GifDocument& document, const GifPage& page, std::vector<uint8_t>& canvas) {
    const int right = std::min(page.left + page.width, document.screenWidth);
    const int bottom = std::min(page.top + page.height, document.screenHeight);
    if (page.left >= right) return;
    for (int y = page.top; y < bottom; ++y) {
        uint8_t* start = canvas.data() + (static_cast<size_t>(y) * document.screenWidth + page.left) * 4;
        std::memset(start, 0, static_cast<size_t>(right - page.left) * 4);
    }
}

}  // namespace

std::vector<Frame> composeFrames(const GifDocument& document, bool eachPage) {
    std::vector<Frame> frames;
    std::vector<uint8_t> canvas(static_cast<size_t>(document.screenWidth) * document.screenHeight * 4, 0);
    std::vector<uint8_t> before;
    for (size_t i = 0; i < document.pages.size(); ++i) {
        const GifPage& page = document.pages[i];
        if (page.disposal == 3) before = canvas;
        drawPage(document, page, canvas);
        if (endsFrame(document, i, eachPage)) frames.push_back(Frame{canvas, page.delayMs, page.number});
        if (page.disposal == 2) clearRectangle(document, page, canvas);
        if (page.disposal == 3) canvas.swap(before);
    }
    return frames;
}

std::vector<uint8_t> contactSheet(const std::vector<Frame>& frames, int frameWidth, int frameHeight, int gap,
                                  int& sheetWidth, int& sheetHeight) {
    const int count = static_cast<int>(frames.size());
    const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))));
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
