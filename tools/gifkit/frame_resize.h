// Frames resized by pixman's separable convolution: a box filter (the average of the source
// pixels a new pixel covers) or Lanczos-3. Transparency is filtered with the colours
// (premultiplied), and a new pixel is opaque where it is at least half covered.
#pragma once

#include <string>

#include "tools/gifkit/png_files.h"

enum class ResizeFilter { Box, Lanczos };

// `image` is RGBA (not indexed); replaced by its resized copy.
bool resizeImage(PngImage& image, int width, int height, ResizeFilter filter, std::string& error);
