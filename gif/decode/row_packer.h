// Packing a row of palette indices, one byte per pixel, to the bitmap's depth in place.
#pragma once

#include <cstdint>

namespace gif {

// The instructions a packing may use. The module's baseline is the plain i686 instruction set;
// nearly every processor it meets also has SSE2, whose 16-byte registers pack sixteen indices
// in a handful of instructions. Both give the same bytes.
enum class PackInstructions { Portable, Sse2 };

// The best set this processor runs (asked of the processor once per call: call it per page).
PackInstructions packInstructionsHere();

// Depths 1 to 7: pixel i takes bits i*d .. i*d+d-1 of the row, counted from the most
// significant bit of byte 0, holding its index cut to d bits. The bits after the last pixel
// keep what the buffer held. Any other depth leaves the row as one index per byte.
void packRow(uint8_t* row, int32_t width, int32_t bitsPerPixel, PackInstructions instructions);

}  // namespace gif
