// The logical screen as a player shows it, and the one way a page changes it: the screen
// starts transparent; a page is drawn at its place, its transparent pixels showing what was
// there and whatever lies beyond the screen clipped; once its frame has been shown, the page's
// disposal clears its rectangle or puts back the screen as it was before it. Every command
// that composes frames (extract's frames, edit's frame edits, make's GIF inputs and its
// optimiser's view of the inputs) does so through the one compositor, FrameComposer
// (frames.h), which draws and disposes through these functions.
//
// The picture model. Pixels come in three orders, each where it is needed:
// - Canvas (below): one packed colour per pixel of the screen, so that composing, comparing two
//   frames and finding what changed take one word per pixel; every composed screen is one.
// - RGBA bytes (Rgba, four bytes a pixel): what libpng reads and writes and libimagequant
//   quantises, so make's input pages (PngImage, InputPage) and the frames extract writes and
//   make and edit take as pages (Frame) hold them.
// - Palette indices with a palette of Rgba: what a GIF page is, as read and as written (the
//   IndexedPicture of an IndexedPage, which GifPage and PageToWrite extend), and as an indexed
//   PNG (PngImage).
// The filter's palette entries (blue, green, red) are met only where a file is read or written.
// The records of the steps between (the quantised frame, the optimiser's plan, the lossy page,
// the copied page) are views of these for their one step.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A colour of a palette or a pixel of a PNG file: red, green, blue and alpha.
using Rgba = std::array<uint8_t, 4>;

// One pixel: 0 for transparent, else 0xFF000000 | blue << 16 | green << 8 | red.
using Canvas = std::vector<uint32_t>;

constexpr uint32_t kClear = 0;

inline uint32_t opaquePixel(uint8_t red, uint8_t green, uint8_t blue) {
    return 0xFF000000u | uint32_t{blue} << 16 | uint32_t{green} << 8 | red;
}
inline uint8_t redOf(uint32_t pixel) { return static_cast<uint8_t>(pixel); }
inline uint8_t greenOf(uint32_t pixel) { return static_cast<uint8_t>(pixel >> 8); }
inline uint8_t blueOf(uint32_t pixel) { return static_cast<uint8_t>(pixel >> 16); }

// What becomes of a page once its frame has been shown, by the codes of the graphic control
// extension: 0 (none given) and 1 keep it, 2 clears its rectangle to transparent, 3 puts back
// the screen as it was before the page. The undefined codes 4 to 7 keep it, as players do, and
// are carried as they came (a Disposal holds any of the eight codes), so that a page written
// again says what it said. Every record with a disposal holds this type; the file's number is
// made into it and back only where a file is read or written, or a number is parsed.
enum class Disposal : uint8_t { None = 0, Keep = 1, Background = 2, Previous = 3 };
// The disposal of a code of the graphic control extension (its three bits: 0 to 7).
Disposal disposalFrom(int code);
// The code written in the graphic control extension.
inline int disposalCode(Disposal disposal) { return static_cast<int>(disposal); }

// A rectangle of the screen.
struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};
Rect unite(const Rect& a, const Rect& b);

struct Screen {
    int width = 0, height = 0;
    Canvas pixels;
    Canvas before;  // the screen before a page whose disposal puts it back
};
Screen startScreen(int width, int height);

// Draws the page at `place`: `pixelAt(x, y)` gives its pixel at (x, y) of the page, kClear
// where the screen shows through. Keeps the screen as it was when `disposal` will put it back.
template <typename PixelAt>
void drawPage(Screen& screen, const Rect& place, Disposal disposal, PixelAt pixelAt) {
    if (disposal == Disposal::Previous) screen.before = screen.pixels;
    const int left = std::max(0, place.left), top = std::max(0, place.top);
    const int right = std::min(place.left + place.width, screen.width);
    const int bottom = std::min(place.top + place.height, screen.height);
    for (int y = top; y < bottom; ++y) {
        uint32_t* row = screen.pixels.data() + static_cast<size_t>(y) * screen.width;
        for (int x = left; x < right; ++x) {
            const uint32_t pixel = pixelAt(x - place.left, y - place.top);
            if (pixel != kClear) row[x] = pixel;
        }
    }
}

// Once the page's frame has been shown: its disposal applied to the screen.
void disposePage(Screen& screen, const Rect& place, Disposal disposal);

// What disposal 2 does to a screen of `screenWidth` columns: `rect` cleared to transparent,
// clipped to the screen.
void clearRect(Canvas& pixels, int screenWidth, const Rect& rect);

// The screen as RGBA bytes, top row first.
std::vector<uint8_t> rgbaOf(const Canvas& pixels);
