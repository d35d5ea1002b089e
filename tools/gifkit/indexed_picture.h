// A picture as a GIF page holds it: palette indices, a palette of at most 256 opaque colours and
// at most one transparent index. Made from any PNG: an indexed PNG keeps its palette, a
// true-colour PNG of few colours gets them exactly, and any other is quantised by libimagequant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gifkit/dithering.h"
#include "tools/gifkit/png_files.h"

struct IndexedPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> indices;
    std::vector<Rgba> palette;  // alpha is 255 for every entry
    int transparentIndex = -1;  // -1: no transparency
};

// Pixels whose alpha is below this are transparent; GIF has no partial transparency.
constexpr uint8_t kTransparentBelow = 128;

// The picture's colours without loss, when it has at most 256 (counting transparency as one).
bool exactPicture(const PngImage& image, IndexedPicture& picture);

// At most `colors` entries (transparency included), by libimagequant.
bool quantizedPicture(const PngImage& image, int colors, const Dither& dither,
                      IndexedPicture& picture, std::string& error);

// The picture as an indexed image of `palette` (at most 256 opaque colours, every entry kept in
// its place), each pixel mapped to the palette's colours with `dither` (Floyd-Steinberg by
// libimagequant with the palette's colours fixed, else the nearest colour or the ordered pattern,
// anchored at the page's place `left`, `top` on the screen). Transparent pixels take one more
// entry after the colours; false with `error` when there is no room for it.
bool mapToPalette(PngImage& image, const std::vector<Rgba>& palette, const Dither& dither, int left,
                  int top, std::string& error);

// Bits per pixel that hold `colors` entries: 1 to 8.
int bitsForColors(int colors);

// The quantiser's own threads on the calling thread, for -j: each thread that quantises sets
// its own count.
void limitQuantiserThreads(int threads);
