#include "gif/decode/lzw_decoder_sse2.h"

#include <emmintrin.h>

// The module is built for the plain i686 instruction set, whose widest moves are of 4 bytes:
// a row of 320 staged pixels then takes 160 loads and stores, and each 16-byte table entry
// four stores. These functions use SSE2, and the decoder calls them only after asking the
// processor.
#define GIF_SSE2 __attribute__((target("sse2")))

namespace gif {

static_assert(sizeof(CodeEntry) == 16 && offsetof(CodeEntry, Hops) == 8 &&
              offsetof(CodeEntry, Info) == 12);

// Sixteen bytes at a time, the last sixteen overlapping the ones before.
GIF_SSE2 void copyBytesSse2(uint8_t* to, const uint8_t* from, int32_t n) {
    for (int32_t at = 0; at + 16 < n; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), bytes);
    }
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), last);
}

// One store an entry: the four 32-bit words of entry c are c (kept to its low byte), 0, 0 and
// its Info word; from one entry to the next the first grows by one, the last by infoStep.
GIF_SSE2 void setSingleEntriesSse2(CodeEntry* entries, int32_t count, uint32_t firstInfo,
                                   uint32_t infoStep) {
    const __m128i step = _mm_set_epi32(static_cast<int32_t>(infoStep), 0, 0, 1);
    const __m128i keep = _mm_set_epi32(-1, 0, 0, 0xFF);
    __m128i entry = _mm_set_epi32(static_cast<int32_t>(firstInfo), 0, 0, 0);
    for (int32_t c = 0; c < count; ++c) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + c), _mm_and_si128(entry, keep));
        entry = _mm_add_epi32(entry, step);
    }
}

}  // namespace gif
