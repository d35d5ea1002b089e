// The row packer's SSE2 loops for the depths that divide 8. Each packs the row's leading
// pixels in blocks of 32 (64 at one bit) and gives back the number of whole output bytes it
// wrote; the portable loops pack the rest. Only called where the processor has SSE2.
#pragma once

#include <cstdint>

namespace gif {

int32_t packBlocksOfOneBitSse2(uint8_t* row, int32_t width);
int32_t packBlocksOfTwoBitsSse2(uint8_t* row, int32_t width);
int32_t packBlocksOfFourBitsSse2(uint8_t* row, int32_t width);

}  // namespace gif
