/*
 * Plays pages onto a composer's screen one after another, each call starting from what the last
 * page's disposal left, so pages must come in order.
 */
#include "tools/gifkit/frame_canvas.h"

#include <algorithm>

#include "tools/gifkit/indexed_picture.h"

uint32_t pagePixel(const PngImage& image, size_t at) {
    if (image.indexed) {
        const uint8_t index = image.indices[at];
        // An index past the palette's end draws opaque black instead of reading beyond it.
        if (index >= image.palette.size()) return opaquePixel(0, 0, 0);
        const Rgba& color = image.palette[index];
        return color[3] < kTransparentBelow ? kClear : opaquePixel(color[0], color[1], color[2]);
    }
    const uint8_t* p = image.rgba.data() + at * 4;
    return p[3] < kTransparentBelow ? kClear : opaquePixel(p[0], p[1], p[2]);
}

CanvasComposer startCanvas(int screenWidth, int screenHeight) {
    return CanvasComposer{startScreen(screenWidth, screenHeight)};
}

Canvas nextFrame(CanvasComposer& composer, const InputPage& page) {
    const PngImage& image = page.image;
    const Rect place{page.left, page.top, image.width, image.height};
    const Disposal disposal = page.disposal;
    drawPage(composer.screen, place, disposal, [&](int x, int y) {
        return pagePixel(image, static_cast<size_t>(y) * image.width + x);
    });
    // Copied before disposal, which may clear or restore the very pixels this frame has to show.
    Canvas frame = composer.screen.pixels;
    disposePage(composer.screen, place, disposal);
    return frame;
}
