#include "tools/gifkit/frame_canvas.h"

#include <algorithm>

#include "tools/gifkit/indexed_picture.h"

uint32_t pagePixel(const PngImage& image, size_t at) {
    if (image.indexed) {
        const uint8_t index = image.indices[at];
        if (index >= image.palette.size()) return opaquePixel(0, 0, 0);
        const Rgba& color = image.palette[index];
        return color[3] < kTransparentBelow ? kClear : opaquePixel(color[0], color[1], color[2]);
    }
    const uint8_t* p = image.rgba.data() + at * 4;
    return p[3] < kTransparentBelow ? kClear : opaquePixel(p[0], p[1], p[2]);
}

CanvasComposer startCanvas(int screenWidth, int screenHeight) {
    return CanvasComposer{screenWidth, screenHeight,
                          Canvas(static_cast<size_t>(screenWidth) * screenHeight, kClear)};
}

Canvas nextFrame(CanvasComposer& composer, const InputPage& page) {
    const int screenWidth = composer.screenWidth;
    Canvas& canvas = composer.canvas;
    const PngImage& image = page.image;
    const int right = std::min(page.left + image.width, screenWidth);
    const int bottom = std::min(page.top + image.height, composer.screenHeight);
    Canvas before;
    if (page.disposal == kDisposalPrevious) before = canvas;
    for (int y = page.top; y < bottom; ++y)
        for (int x = page.left; x < right; ++x) {
            const uint32_t pixel =
                pagePixel(image, static_cast<size_t>(y - page.top) * image.width + (x - page.left));
            if (pixel != kClear) canvas[static_cast<size_t>(y) * screenWidth + x] = pixel;
        }
    Canvas frame = canvas;
    if (page.disposal == kDisposalBackground)
        for (int y = page.top; y < bottom; ++y)
            std::fill(canvas.begin() + static_cast<size_t>(y) * screenWidth + page.left,
                      canvas.begin() + static_cast<size_t>(y) * screenWidth + right, kClear);
    if (page.disposal == kDisposalPrevious) canvas.swap(before);
    return frame;
}

Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    const int right = std::max(a.left + a.width, b.left + b.width);
    const int bottom = std::max(a.top + a.height, b.top + b.height);
    return Rect{left, top, right - left, bottom - top};
}
