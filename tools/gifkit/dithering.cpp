#include "tools/gifkit/dithering.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/gifkit/nearest_colour.h"

bool parseDither(const std::string& text, Dither& dither) {
    const size_t colon = text.find(':');
    const std::string mode = text.substr(0, colon);
    dither = Dither{};
    if (mode == "none") {
        dither.mode = DitherMode::None;
        return colon == std::string::npos;
    }
    if (mode == "fs")
        dither.mode = DitherMode::FloydSteinberg;
    else if (mode == "ordered")
        dither.mode = DitherMode::Ordered;
    else
        return false;
    if (colon == std::string::npos) return true;
    const std::string strength = text.substr(colon + 1);
    char* end = nullptr;
    const double value = std::strtod(strength.c_str(), &end);
    if (strength.empty() || *end != '\0' || !(value >= 0 && value <= 1)) return false;
    dither.strength = static_cast<float>(value);
    return true;
}

namespace {

// The 8x8 Bayer matrix: thresholds 0 to 63 spread as evenly as a pattern can.
int bayer(int x, int y) {
    int value = 0;
    for (int bit = 0; bit < 3; ++bit) {
        const int xb = (x >> bit) & 1, yb = (y >> bit) & 1;
        value |= ((xb ^ yb) << (5 - 2 * bit)) | (yb << (4 - 2 * bit));
    }
    return value;
}

}  // namespace

void orderedIndices(const std::vector<uint8_t>& rgba, int width, int left, int top,
                    const std::vector<Rgba>& palette, int skip, int clearIndex, float strength,
                    std::vector<uint8_t>& indices) {
    const size_t count = rgba.size() / 4;
    indices.assign(count, static_cast<uint8_t>(std::max(clearIndex, 0)));
    // The pattern moves a colour by up to about a third of the usual distance between entries
    // either way: enough to blend neighbouring entries, not so much that it shows as noise.
    const double spread =
        strength * 96.0 / std::cbrt(static_cast<double>(std::max<size_t>(palette.size(), 2)));
    const NearestColour nearest(palette, skip);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = rgba.data() + i * 4;
        if (p[3] == 0) continue;
        const int x = left + static_cast<int>(i % width), y = top + static_cast<int>(i / width);
        const double offset = ((bayer(x & 7, y & 7) + 0.5) / 64.0 - 0.5) * spread;
        uint8_t moved[3];
        for (int k = 0; k < 3; ++k)
            moved[k] = static_cast<uint8_t>(
                std::clamp(static_cast<int>(std::lround(p[k] + offset)), 0, 255));
        indices[i] = nearest.indexOf(moved[0], moved[1], moved[2]);
    }
}
