#include "gif/decode/row_packer_sse2.h"

#include <emmintrin.h>

#include <cstring>

// The module is built for the plain i686 instruction set; only these functions use SSE2, and
// the packer calls them only after asking the processor.
#define GIF_SSE2 __attribute__((target("sse2")))

namespace gif {

namespace {

constexpr int32_t kBlockPixels = 32;

GIF_SSE2 inline __m128i load16(const uint8_t* in) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}

// Sixteen one-bit pixels as two packed bytes, each the low byte of one 64-bit lane: a byte
// whose index is odd becomes its bit's weight in the packed byte (128 for the first of eight,
// 1 for the last), and the sum of absolute differences from zero adds up each eight.
GIF_SSE2 inline __m128i sixteenOfOneBit(const uint8_t* in) {
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i weights =
        _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(load16(in), ones), ones);
    return _mm_sad_epu8(_mm_and_si128(set, weights), _mm_setzero_si128());
}

// Each 16-bit lane's two indices of `bits` bits as one field of 2 * bits bits in its low byte,
// the first (lower-addressed) index in the upper part.
template <int Bits>
GIF_SSE2 inline __m128i pairsOf(__m128i v) {
    const __m128i joined = _mm_or_si128(_mm_slli_epi16(v, Bits), _mm_srli_epi16(v, 8));
    return _mm_and_si128(joined, _mm_set1_epi16(0x00FF));
}

// Sixteen two-bit pixels as four bytes, each in the low byte of a 32-bit lane: pairs make
// 4-bit fields in the 16-bit lanes, and pairs of those the bytes.
GIF_SSE2 inline __m128i sixteenOfTwoBits(const uint8_t* in) {
    const __m128i fours = pairsOf<2>(_mm_and_si128(load16(in), _mm_set1_epi8(0x03)));
    const __m128i joined = _mm_or_si128(_mm_slli_epi32(fours, 4), _mm_srli_epi32(fours, 16));
    return _mm_and_si128(joined, _mm_set1_epi32(0xFF));
}

// Sixteen four-bit pixels as eight bytes, each in the low byte of a 16-bit lane.
GIF_SSE2 inline __m128i sixteenOfFourBits(const uint8_t* in) {
    return pairsOf<4>(_mm_and_si128(load16(in), _mm_set1_epi8(0x0F)));
}

}  // namespace

// Every block's indices are loaded before its bytes are stored, and a block's bytes end before
// the block's own indices begin, so packing in place never overwrites an unread index.

// Sixty-four pixels a block: two sums of eight in each of four registers, narrowed twice.
GIF_SSE2 int32_t packBlocksOfOneBitSse2(uint8_t* row, int32_t width) {
    constexpr int32_t kOneBitBlock = 2 * kBlockPixels;
    const int32_t blocks = width / kOneBitBlock;
    for (int32_t b = 0; b < blocks; ++b) {
        const uint8_t* const in = row + b * kOneBitBlock;
        const __m128i first = _mm_packs_epi32(sixteenOfOneBit(in), sixteenOfOneBit(in + 16));
        const __m128i second = _mm_packs_epi32(sixteenOfOneBit(in + 32), sixteenOfOneBit(in + 48));
        const __m128i words = _mm_packus_epi16(first, second);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 8 * b), _mm_packus_epi16(words, words));
    }
    return 8 * blocks;
}

GIF_SSE2 int32_t packBlocksOfTwoBitsSse2(uint8_t* row, int32_t width) {
    const int32_t blocks = width / kBlockPixels;
    for (int32_t b = 0; b < blocks; ++b) {
        const uint8_t* const in = row + b * kBlockPixels;
        const __m128i words = _mm_packs_epi32(sixteenOfTwoBits(in), sixteenOfTwoBits(in + 16));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 8 * b), _mm_packus_epi16(words, words));
    }
    return 8 * blocks;
}

GIF_SSE2 int32_t packBlocksOfFourBitsSse2(uint8_t* row, int32_t width) {
    const int32_t blocks = width / kBlockPixels;
    for (int32_t b = 0; b < blocks; ++b) {
        const uint8_t* const in = row + b * kBlockPixels;
        const __m128i bytes = _mm_packus_epi16(sixteenOfFourBits(in), sixteenOfFourBits(in + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * b), bytes);
    }
    return 16 * blocks;
}

}  // namespace gif
