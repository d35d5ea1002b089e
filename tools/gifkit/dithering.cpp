#include "tools/gifkit/dithering.h"

#include <algorithm>
#include <array>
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
    // The pattern's 64 thresholds each move a channel's 256 values alike at every pixel: the
    // moved values are worked out once for the page, not three times a pixel.
    std::vector<std::array<uint8_t, 256>> movedBy(64);
    for (int threshold = 0; threshold < 64; ++threshold) {
        const double offset = ((threshold + 0.5) / 64.0 - 0.5) * spread;
        for (int value = 0; value < 256; ++value)
            movedBy[threshold][value] = static_cast<uint8_t>(
                std::clamp(static_cast<int>(std::lround(value + offset)), 0, 255));
    }
    int pattern[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) pattern[y][x] = bayer(x, y);
    const NearestColour nearest(palette, skip);
    int column = 0, row = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = rgba.data() + i * 4;
        if (p[3] != 0) {
            const auto& moved = movedBy[pattern[(top + row) & 7][(left + column) & 7]];
            indices[i] = nearest.indexOf(moved[p[0]], moved[p[1]], moved[p[2]]);
        }
        if (++column == width) {
            column = 0;
            ++row;
        }
    }
}
