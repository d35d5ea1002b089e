// Packing a row of palette indices, one byte per pixel, to the bitmap's depth in place.
#pragma once

#include <cstdint>

namespace gif {

// Depths 1 to 7: pixel i takes bits i*d .. i*d+d-1 of the row, counted from the most
// significant bit of byte 0, holding its index cut to d bits. The bits after the last pixel
// keep what the buffer held. Any other depth leaves the row as one index per byte.
void packRow(uint8_t* row, int32_t width, int32_t bitsPerPixel);

}  // namespace gif
