// Draws the frames of the demo animation as PNG files: a ball that bounces across a small
// striped field, on a transparent corner, so that the animation shows palettes, transparency
// and motion. Usage: gifkit-demo-frames DIR [FRAMES]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/gifkit/output_files.h"
#include "tools/gifkit/png_files.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kRadius = 7;

std::vector<uint8_t> drawFrame(int frame, int frames) {
    std::vector<uint8_t> rgba(kWidth * kHeight * 4);
    const double t = static_cast<double>(frame) / frames;
    const double ballX = kRadius + (kWidth - 2 * kRadius) * (0.5 - 0.5 * std::cos(t * 2 * M_PI));
    const double ballY = kHeight - kRadius - (kHeight - 2 * kRadius) * std::fabs(std::sin(t * 2 * M_PI));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = rgba.data() + (y * kWidth + x) * 4;
            const bool corner = x + y < 10;
            const bool stripe = ((x + frame) / 8) % 2 == 0;
            uint8_t color[4] = {static_cast<uint8_t>(stripe ? 40 : 60), static_cast<uint8_t>(stripe ? 90 : 120),
                                static_cast<uint8_t>(stripe ? 160 : 200), 255};
            const double dx = x - ballX, dy = y - ballY;
            if (dx * dx + dy * dy <= kRadius * kRadius) {
                color[0] = 240;
                color[1] = static_cast<uint8_t>(dy < 0 ? 200 : 120);
                color[2] = 40;
            }
            if (corner) color[3] = 0;
            for (int c = 0; c < 4; ++c) p[c] = color[c];
        }
    return rgba;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gifkit-demo-frames DIR [FRAMES]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int frames = argc > 2 ? std::atoi(argv[2]) : 12;
    std::string error;
    if (frames < 1 || frames > 1000 || !prepareFolder(folder, error)) {
        std::fprintf(stderr, "gifkit-demo-frames: %s\n", error.empty() ? "FRAMES is 1 to 1000" : error.c_str());
        return 1;
    }
    for (int i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ball-%02d.png", i + 1);
        const std::vector<uint8_t> rgba = drawFrame(i, frames);
        if (!writeRgbaPng(joinPath(folder, name), kWidth, kHeight, rgba.data(), error)) {
            std::fprintf(stderr, "gifkit-demo-frames: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
