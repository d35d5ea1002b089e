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

// `source` (RGBA) resized into `resized`, except the rows `skipRows` marks (one entry a new
// row, or empty for none), which stay transparent: a caller copies them from elsewhere. Each
// new pixel depends on the source alone, so the rows made are those of a whole resize.
bool resizeRows(const PngImage& source, int width, int height, ResizeFilter filter,
                const std::vector<char>& skipRows, PngImage& resized, std::string& error);

// The new rows (of `height`) that come out the same for `source` as for `previous` (RGBA, the
// same size): every source row the filter reads for them is equal in both.
std::vector<char> rowsResizedAlike(const PngImage& source, const PngImage& previous, int height,
                                   ResizeFilter filter);

// Every opaque pixel of `image` (RGBA) becomes the nearest of the opaque colours of `source`
// (RGBA, four bytes a pixel), when it has at most 256 of them: a resized frame keeps the colours
// it had and needs no new quantisation. False (and `image` unchanged) when `source` has more.
bool mapToColoursOf(const std::vector<uint8_t>& source, PngImage& image);
