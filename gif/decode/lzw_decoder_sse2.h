// The decoder's SSE2 pieces: the copies of staged pixels into rows and the set-up of the
// single indices' entries. Only called where the processor has SSE2 (packInstructionsHere).
#pragma once

#include <cstdint>

#include "gif/decode/lzw_decoder.h"

namespace gif {

// n bytes (at least 16) from `from` to `to`, the two apart; only bytes of [to, to + n) are
// written.
void copyBytesSse2(uint8_t* to, const uint8_t* from, int32_t n);

// Entries [0, count) as the single indices: entry c holds index c & 0xFF as its one-index
// chunk (the rest of the chunk zero), no chunk prefixes, and firstInfo + c * infoStep as its
// Info word (modulo 2^32).
void setSingleEntriesSse2(CodeEntry* entries, int32_t count, uint32_t firstInfo, uint32_t infoStep);

}  // namespace gif
