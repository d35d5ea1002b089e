// The ordered pattern: fixed to the screen, so that a page placed anywhere gets the indices the
// same pixels get at that place of a larger page; a grey between two entries mixed in
// proportion; clear pixels and the entry left out never chosen for a colour.
#include <gtest/gtest.h>

#include <vector>

#include "tools/gifkit/dithering.h"

namespace {

const std::vector<Rgba> kGreys = {Rgba{0, 0, 0, 255}, Rgba{85, 85, 85, 255},
                                  Rgba{170, 170, 170, 255}, Rgba{255, 255, 255, 255}};

// A smooth gradient with some of every level, so that most pixels lie between two entries.
std::vector<uint8_t> gradient(int width, int height) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t level = static_cast<uint8_t>((x * 7 + y * 5) % 256);
            rgba.insert(rgba.end(), {level, level, level, 255});
        }
    return rgba;
}

TEST(GifkitDithering, ThePatternFollowsTheScreenNotThePage) {
    const int width = 37, height = 29;  // not multiples of the pattern's 8
    const std::vector<uint8_t> screen = gradient(width, height);
    std::vector<uint8_t> whole;
    orderedIndices(screen, width, 0, 0, kGreys, -1, 0, 1, whole);
    struct Window {
        int left, top, width, height;
    };
    for (const Window& w : {Window{3, 5, 9, 7}, Window{8, 16, 11, 13}, Window{1, 0, 36, 1},
                            Window{0, 1, 1, 28}, Window{29, 21, 8, 8}}) {
        std::vector<uint8_t> part;
        for (int y = w.top; y < w.top + w.height; ++y) {
            const auto row = screen.begin() + (static_cast<size_t>(y) * width + w.left) * 4;
            part.insert(part.end(), row, row + w.width * 4);
        }
        std::vector<uint8_t> placed;
        orderedIndices(part, w.width, w.left, w.top, kGreys, -1, 0, 1, placed);
        ASSERT_EQ(placed.size(), static_cast<size_t>(w.width) * w.height);
        for (int y = 0; y < w.height; ++y)
            for (int x = 0; x < w.width; ++x)
                ASSERT_EQ(placed[static_cast<size_t>(y) * w.width + x],
                          whole[static_cast<size_t>(w.top + y) * width + w.left + x])
                    << "page at " << w.left << "," << w.top << ", pixel " << x << "," << y;
    }
}

// Over one repeat of the pattern, a grey half way between black and white is white at half
// the pixels, and greys nearer white are white at more of them.
TEST(GifkitDithering, MixesTheTwoNearestEntriesInProportion) {
    const std::vector<Rgba> blackAndWhite = {Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}};
    int whiteBefore = -1;
    for (int level : {100, 115, 128, 140, 155}) {
        const std::vector<uint8_t> flat = [&] {
            std::vector<uint8_t> rgba;
            for (int i = 0; i < 64; ++i)
                rgba.insert(rgba.end(), {static_cast<uint8_t>(level), static_cast<uint8_t>(level),
                                         static_cast<uint8_t>(level), 255});
            return rgba;
        }();
        std::vector<uint8_t> indices;
        orderedIndices(flat, 8, 0, 0, blackAndWhite, -1, 0, 1, indices);
        int white = 0;
        for (uint8_t index : indices) white += index;
        if (level == 128) { EXPECT_EQ(white, 32); }
        EXPECT_GT(white, whiteBefore) << "grey " << level;
        EXPECT_GT(white, 0) << "grey " << level;
        EXPECT_LT(white, 64) << "grey " << level;
        whiteBefore = white;
    }
}

TEST(GifkitDithering, ClearPixelsAndTheEntryLeftOutAreKeptApart) {
    // Entry 1 is left out (a transparent entry, say): colours nearest it take another.
    const std::vector<Rgba> palette = {Rgba{0, 0, 0, 255}, Rgba{200, 0, 0, 255},
                                       Rgba{255, 0, 0, 255}};
    const std::vector<uint8_t> rgba = {200, 0, 0, 255, 200, 0, 0, 0,   10, 10, 10, 255,
                                       190, 0, 0, 255, 250, 5, 5, 255, 0,  0,  0,  0};
    std::vector<uint8_t> indices;
    orderedIndices(rgba, 3, 0, 0, palette, 1, 1, 0, indices);
    EXPECT_EQ(indices, (std::vector<uint8_t>{2, 1, 0, 2, 2, 1}));
}

}  // namespace
