// Frames resized by pixman's separable convolution: a box filter (the average of the source
// pixels a new pixel covers) or Lanczos-3. Transparency is filtered with the colours
// (premultiplied), and a new pixel is opaque where it is at least half covered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gifkit/png_files.h"

enum class ResizeFilter { Box, Lanczos };

// `image` is RGBA (not indexed); replaced by its resized copy.
bool resizeImage(PngImage& image, int width, int height, ResizeFilter filter, std::string& error);

// Every opaque pixel of `image` (RGBA) becomes the nearest of the opaque colours of `source`
// (RGBA, four bytes a pixel), when it has at most 256 of them: a resized frame keeps the colours
// it had and needs no new quantisation. False (and `image` unchanged) when `source` has more.
bool mapToColoursOf(const std::vector<uint8_t>& source, PngImage& image);
