// The nearest palette entry found by the pruned search is the one a search of every entry
// finds, ties going to the lowest index, on palettes of every size with repeated colours.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tools/gifkit/nearest_colour.h"

namespace {

int everyEntry(const std::vector<Rgba>& palette, int skip, int r, int g, int b) {
    int best = -1, bestDistance = 0;
    for (size_t i = 0; i < palette.size(); ++i) {
        if (static_cast<int>(i) == skip) continue;
        const int dr = r - palette[i][0], dg = g - palette[i][1], db = b - palette[i][2];
        const int distance = dr * dr + dg * dg + db * db;
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

TEST(GifkitNearestColour, IsTheNearestEntryAndTheLowestOfEqualOnes) {
    std::mt19937 random(7);
    for (int size : {1, 2, 3, 16, 255, 256}) {
        for (int coarse : {1, 64}) {  // coarse: few distinct levels, so many ties
            std::vector<Rgba> palette(size);
            for (Rgba& entry : palette)
                entry = Rgba{static_cast<uint8_t>(random() % 256 / coarse * coarse),
                             static_cast<uint8_t>(random() % 256 / coarse * coarse),
                             static_cast<uint8_t>(random() % 256 / coarse * coarse), 255};
            const int skip = size > 1 ? size / 2 : -1;
            const NearestColour nearest(palette, skip);
            for (int n = 0; n < 3000; ++n) {
                const int r = random() % 256, g = random() % 256, b = random() % 256;
                ASSERT_EQ(nearest.indexOf(r, g, b), everyEntry(palette, skip, r, g, b))
                    << "palette of " << size << ", colour " << r << "," << g << "," << b;
            }
        }
    }
}

}  // namespace
