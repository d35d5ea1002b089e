// How colours that a palette lacks are approximated: the nearest entry, Floyd-Steinberg error
// diffusion (libimagequant's), or an ordered 8x8 Bayer pattern, which stays the same from frame
// to frame wherever the picture does, so that still areas do not shimmer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gifkit/png_files.h"

enum class DitherMode { None, FloydSteinberg, Ordered };

struct Dither {
    DitherMode mode = DitherMode::None;
    float strength = 1;  // 0 to 1
    bool diffuses() const { return mode == DitherMode::FloydSteinberg; }
    float diffusionLevel() const { return diffuses() ? strength : 0.0f; }
};

// "none", "fs", "ordered", each but none with ":STRENGTH" from 0 to 1 ("fs:0.5").
bool parseDither(const std::string& text, Dither& dither);

// The index of the nearest of `palette`'s entries (never `skip`, -1 for none) to each pixel of
// `rgba` (four bytes a pixel, `width` a row) moved by the pattern's threshold at its place on
// the screen (`left`, `top` the screen position of the first pixel). Pixels whose alpha is 0
// get `clearIndex`.
void orderedIndices(const std::vector<uint8_t>& rgba, int width, int left, int top,
                    const std::vector<Rgba>& palette, int skip, int clearIndex, float strength,
                    std::vector<uint8_t>& indices);
