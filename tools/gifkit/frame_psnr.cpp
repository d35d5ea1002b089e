// Measures how close the frames of a GIF file come to the pictures they were made from: the
// PSNR of each composited frame (every page a frame) against its PNG, in red, green and blue.
// Prints the lowest and the mean over the frames, and the mean squared error of all pixels.
// Usage: gifkit-frame-psnr [--delay CS] FILE.gif FRAME.png...   (used by the benchmark scripts)
// With --delay, the pictures are CS hundredths apart and each is compared with the frame that
// shows at its time, so that a file which merged alike frames into one longer page is measured
// too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/gifkit/frames.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/png_files.h"

namespace {

double psnrOf(double mse) { return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse); }

// The frames in time, one for each picture CS hundredths apart; empty when they do not match.
std::vector<const Frame*> framesInTime(const std::vector<Frame>& frames, size_t pictures, int cs) {
    std::vector<const Frame*> shown;
    if (cs <= 0) {
        if (frames.size() != pictures) return shown;
        for (const Frame& frame : frames) shown.push_back(&frame);
        return shown;
    }
    uint64_t frameEnd = 0;  // in milliseconds
    size_t next = 0;
    for (size_t i = 0; i < pictures; ++i) {
        const uint64_t at = uint64_t{10} * cs * i;
        while (next < frames.size() && frameEnd <= at) frameEnd += frames[next++].delayMs;
        if (next == 0 || frameEnd <= at) return {};
        shown.push_back(&frames[next - 1]);
    }
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    int cs = 0;
    if (argc > 2 && std::string(argv[1]) == "--delay") {
        cs = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: gifkit-frame-psnr [--delay CS] FILE.gif FRAME.png...\n");
        return 2;
    }
    GifDocument document;
    std::string error;
    ReadOptions options;
    options.comments = false;
    if (!readGif(argv[1], document, error, options)) {
        std::fprintf(stderr, "gifkit-frame-psnr: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::vector<Frame> composed = composeFrames(document, true);
    const std::vector<const Frame*> frames =
        framesInTime(composed, static_cast<size_t>(argc - 2), cs);
    if (frames.empty()) {
        std::fprintf(stderr, "gifkit-frame-psnr: %zu frames, %d pictures\n", composed.size(),
                     argc - 2);
        return 1;
    }
    double lowest = 1e9, sum = 0, totalError = 0, totalCount = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        PngImage image;
        if (!readPng(argv[i + 2], image, error) || image.indexed ||
            image.width != document.screenWidth || image.height != document.screenHeight) {
            std::fprintf(
                stderr, "gifkit-frame-psnr: %s: %s\n", argv[i + 2],
                error.empty() ? "not a true-colour frame of the screen's size" : error.c_str());
            return 1;
        }
        double squared = 0;
        const size_t pixels = image.rgba.size() / 4;
        for (size_t p = 0; p < pixels; ++p)
            for (int c = 0; c < 3; ++c) {
                const double d =
                    static_cast<double>(image.rgba[p * 4 + c]) - frames[i]->rgba[p * 4 + c];
                squared += d * d;
            }
        const double psnr = psnrOf(squared / (3.0 * pixels));
        lowest = std::min(lowest, psnr);
        sum += psnr;
        totalError += squared;
        totalCount += 3.0 * pixels;
    }
    std::printf("min %.2f mean %.2f all %.2f\n", lowest, sum / frames.size(),
                psnrOf(totalError / totalCount));
    return 0;
}
