/*
 * Does the rectangle and pixel work behind the composed screen. For a page that is to be put back,
 * drawPage saves the pixels in `before` and disposePage takes them from there, so both must be
 * given the same disposal, in that order. Clearing clips to the screen, and rgbaOf unpacks the
 * pixels into bytes.
 */
#include "tools/gifkit/screen.h"

#include <cstring>

Disposal disposalFrom(int code) { return static_cast<Disposal>(code & 7); }

Rect unite(const Rect& a, const Rect& b) {
    // An empty rectangle must not count, or its left and top could stretch the result towards it.
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    const int right = std::max(a.left + a.width, b.left + b.width);
    const int bottom = std::max(a.top + a.height, b.top + b.height);
    return Rect{left, top, right - left, bottom - top};
}

Screen startScreen(int width, int height) {
    Screen screen;
    screen.width = width;
    screen.height = height;
    screen.pixels.assign(static_cast<size_t>(width) * height, kClear);
    return screen;
}

void disposePage(Screen& screen, const Rect& place, Disposal disposal) {
    if (disposal == Disposal::Previous) {
        // Swapping avoids a copy; `before` then holds the disposed picture until the next such
        // page overwrites it.
        screen.pixels.swap(screen.before);
        return;
    }
    if (disposal == Disposal::Background) clearRect(screen.pixels, screen.width, place);
}

void clearRect(Canvas& pixels, int screenWidth, const Rect& rect) {
    if (screenWidth <= 0) return;
    const int screenHeight = static_cast<int>(pixels.size() / static_cast<size_t>(screenWidth));
    const int left = std::max(0, rect.left), top = std::max(0, rect.top);
    const int right = std::min(rect.left + rect.width, screenWidth);
    const int bottom = std::min(rect.top + rect.height, screenHeight);
    // A rectangle wholly beside the screen can give a left of 12 and a right of 10, and std::fill
    // needs an ordered range.
    if (left >= right) return;
    for (int y = top; y < bottom; ++y) {
        const auto row = pixels.begin() + static_cast<size_t>(y) * screenWidth;
        std::fill(row + left, row + right, kClear);
    }
}

std::vector<uint8_t> rgbaOf(const Canvas& pixels) {
    // A packed pixel (red in the low byte, alpha 255 or a clear 0) lies in memory as its RGBA
    // bytes on a little-endian machine: the screen is copied as it is, in one pass.
    constexpr uint32_t kProbe = 0x04030201u;
    uint8_t first = 0;
    std::memcpy(&first, &kProbe, 1);
    if (first == 0x01) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
        return std::vector<uint8_t>(bytes, bytes + pixels.size() * 4);
    }
    std::vector<uint8_t> rgba(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t pixel = pixels[i];
        uint8_t* out = rgba.data() + i * 4;
        out[0] = redOf(pixel);
        out[1] = greenOf(pixel);
        out[2] = blueOf(pixel);
        // Opaque black is 0xFF000000, so it differs from the clear 0 and keeps alpha 255.
        out[3] = pixel == kClear ? 0 : 255;
    }
    return rgba;
}
