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

// Sixteen one-bit pixels as two bytes, the first pixel in the top bit of the first byte. Each
// index's low bit goes to the top of its byte, where the byte mask instruction collects it;
// the bytes of each half are reversed first, so that pixel 0 lands in bit 7, not bit 0.
GIF_SSE2 inline uint32_t sixteenOfOneBit(const uint8_t* in) {
    __m128i v = _mm_slli_epi16(load16(in), 7);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return static_cast<uint32_t>(_mm_movemask_epi8(v));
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

// Every block's 32 indices are loaded before its bytes are stored, and a block's bytes end
// before the block's own indices begin, so packing in place never overwrites an unread index.
GIF_SSE2 int32_t packBlocksOfOneBitSse2(uint8_t* row, int32_t width) {
    const int32_t blocks = width / kBlockPixels;
    for (int32_t b = 0; b < blocks; ++b) {
        const uint8_t* const in = row + b * kBlockPixels;
        const uint32_t packed = sixteenOfOneBit(in) | (sixteenOfOneBit(in + 16) << 16);
        std::memcpy(row + 4 * b, &packed, sizeof(packed));
    }
    return 4 * blocks;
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
