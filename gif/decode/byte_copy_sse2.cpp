#include "gif/decode/byte_copy_sse2.h"

#include <emmintrin.h>

// The module is built for the plain i686 instruction set, whose widest moves are of 4 bytes:
// a row of 320 staged pixels then takes 160 loads and stores. This function uses SSE2, and the
// decoder calls it only after asking the processor.
#define GIF_SSE2 __attribute__((target("sse2")))

namespace gif {

bool byteCopySse2Here() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

// Sixteen bytes at a time, the last sixteen overlapping the ones before.
GIF_SSE2 void copyBytesSse2(uint8_t* to, const uint8_t* from, int32_t n) {
    for (int32_t at = 0; at + 16 < n; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), bytes);
    }
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), last);
}

}  // namespace gif
