// Lossy compression of a page: pixels are moved, each within an error bound of its colour, to
// the palette entries that continue the LZW strings the encoder has already stored, so that
// the exact encoder writes fewer and longer codes. The step only chooses indices; the writer's
// encoder then writes them as it writes any page.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/gifkit/png_files.h"

// The levels of --lossy: 0 is lossless, kMaxLossyLevel the coarsest.
constexpr int kMaxLossyLevel = 200;

// How far a pixel may move at `level`: the largest distance between its colour and the colour
// shown instead, red, green and blue differences taken as a Euclidean distance (0 to 441).
double lossyBound(int level);

// A page as the lossless writer would write it.
struct LossyPage {
    const std::vector<uint8_t>& indices;  // width × height, rows top to bottom
    int width = 0, height = 0;
    const std::vector<Rgba>& palette;
    int transparentIndex = -1;
    int bits = 8;  // of the file
    // What shows through each pixel when it is transparent (screen.h's pixels, kClear
    // for nothing), or null: a drawn pixel may then turn transparent where that colour lies
    // within the bound of its own.
    const std::vector<uint32_t>* beneath = nullptr;
    // For each pixel, kMoves, or that it must go on showing what it shows: kKeeps its index (or
    // turns transparent over its very colour), or an index that shows the same; null: all move.
    const std::vector<int16_t>* still = nullptr;
    int threads = 1;  // the lossless size is measured beside the search when more than 1
    // For each pixel, how many frames its colour is expected to stay on the screen (a moved
    // pixel's error shows that long), or null: one frame each.
    const std::vector<uint16_t>* lasting = nullptr;
};
constexpr int16_t kMoves = -2;
constexpr int16_t kKeeps = -1;

// The page's indices chosen anew at `level`: every pixel shows a colour within
// lossyBound(level) of its own, transparent pixels stay transparent, still ones show the same
// colour, and a drawn pixel becomes transparent only over a colour within the bound; the page
// is never larger than the lossless one, and it keeps its lossless indices where the bytes
// saved do not pay for the error added, counted over the frames it lasts. Level 0 returns the
// indices as they are.
// `encodedBytes`, when given, gets the encoded size of the indices returned.
std::vector<uint8_t> lossyIndices(const LossyPage& page, int level, size_t* encodedBytes = nullptr);
