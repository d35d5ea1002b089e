// The frames an animation shows, as whole screens of colours, worked out from the pages as
// they are given: the canvas starts transparent, each page is drawn at its place with its
// transparent pixels (alpha below 128) showing what was there, then disposed of as it says.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/gifkit/make_inputs.h"

// One pixel: 0 for transparent, else 0xFF000000 | blue << 16 | green << 8 | red.
using Canvas = std::vector<uint32_t>;

constexpr uint32_t kClear = 0;

inline uint32_t opaquePixel(uint8_t red, uint8_t green, uint8_t blue) {
    return 0xFF000000u | uint32_t{blue} << 16 | uint32_t{green} << 8 | red;
}
inline uint8_t redOf(uint32_t pixel) { return static_cast<uint8_t>(pixel); }
inline uint8_t greenOf(uint32_t pixel) { return static_cast<uint8_t>(pixel >> 8); }
inline uint8_t blueOf(uint32_t pixel) { return static_cast<uint8_t>(pixel >> 16); }

// The colour a page's pixel stands for, kClear below the alpha threshold.
uint32_t pagePixel(const PngImage& image, size_t at);

// The screen as pages arrive one at a time: `nextFrame` gives the frame after the page is drawn
// and before it is disposed of, and keeps what the disposal leaves for the next page.
struct CanvasComposer {
    int screenWidth = 0, screenHeight = 0;
    Canvas canvas;
};
CanvasComposer startCanvas(int screenWidth, int screenHeight);
Canvas nextFrame(CanvasComposer& composer, const InputPage& page);

// A rectangle of the screen.
struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

// The smallest rectangle inside `within` holding every pixel whose offset `holds`; empty when
// none. Each row is searched from both ends, so a row's middle is never looked at.
template <typename Holds>
Rect boundsWhere(const Rect& within, int screenWidth, Holds holds) {
    const int end = within.left + within.width;
    int left = end, right = -1, top = within.top + within.height, bottom = -1;
    for (int y = within.top; y < within.top + within.height; ++y) {
        const size_t row = static_cast<size_t>(y) * screenWidth;
        int x = within.left;
        while (x < end && !holds(row + x)) ++x;
        if (x == end) continue;
        int last = end - 1;
        while (!holds(row + last)) --last;
        left = std::min(left, x);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (right < 0) return Rect{};
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

// The smallest rectangle holding every pixel where the two canvases differ; empty when none.
inline Rect differingRect(const Canvas& a, const Canvas& b, int screenWidth, int screenHeight) {
    return boundsWhere(Rect{0, 0, screenWidth, screenHeight}, screenWidth,
                       [&](size_t at) { return a[at] != b[at]; });
}
Rect unite(const Rect& a, const Rect& b);
