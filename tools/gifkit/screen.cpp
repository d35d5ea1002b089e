#include "tools/gifkit/screen.h"

Disposal disposalFrom(int code) {
    switch (code) {
        case 2: return Disposal::Background;
        case 3: return Disposal::Previous;
        case 1: return Disposal::Keep;
        default: return Disposal::None;
    }
}

Rect unite(const Rect& a, const Rect& b) {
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
        screen.pixels.swap(screen.before);
        return;
    }
    if (disposal != Disposal::Background) return;
    const int left = std::max(0, place.left), top = std::max(0, place.top);
    const int right = std::min(place.left + place.width, screen.width);
    const int bottom = std::min(place.top + place.height, screen.height);
    if (left >= right) return;
    for (int y = top; y < bottom; ++y) {
        const auto row = screen.pixels.begin() + static_cast<size_t>(y) * screen.width;
        std::fill(row + left, row + right, kClear);
    }
}

std::vector<uint8_t> rgbaOf(const Canvas& pixels) {
    std::vector<uint8_t> rgba(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t pixel = pixels[i];
        uint8_t* out = rgba.data() + i * 4;
        out[0] = redOf(pixel);
        out[1] = greenOf(pixel);
        out[2] = blueOf(pixel);
        out[3] = pixel == kClear ? 0 : 255;
    }
    return rgba;
}
