// Copies of staged pixels into rows 16 bytes at a time, where the processor has SSE2.
#pragma once

#include <cstdint>

namespace gif {

// Whether the processor has the instructions copyBytesSse2 needs.
bool byteCopySse2Here();

// n bytes (at least 16) from `from` to `to`, the two apart; only bytes of [to, to + n) are
// written. Only called where byteCopySse2Here() says so.
void copyBytesSse2(uint8_t* to, const uint8_t* from, int32_t n);

}  // namespace gif
