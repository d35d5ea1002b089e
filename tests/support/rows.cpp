/*
 * Computes row sizes and reads or writes single pixels in rows whose fields may straddle two
 * bytes.
 */
#include "tests/support/rows.h"

namespace {

bool packed(int32_t bits) { return bits >= 1 && bits <= 7; }

}  // namespace

size_t packedRowBytes(int32_t width, int32_t bits) {
    if (packed(bits)) return (static_cast<size_t>(width) * bits + 7) / 8;
    return static_cast<size_t>(width);
}

int32_t storedRowBytes(int32_t width, int32_t bits) {
    // Rounds up to whole 32-bit words: 33 pixels at 1 bit take 2 words, 8 bytes.
    return static_cast<int32_t>(((static_cast<int64_t>(width) * bits + 31) / 32) * 4);
}

uint8_t pixelOf(const uint8_t* row, int32_t bits, int32_t x) {
    if (!packed(bits)) return row[x];
    const uint32_t bit = static_cast<uint32_t>(x) * bits;
    // The second byte is read only when the field crosses into it, so the last pixel never reads
    // past the row.
    const uint32_t pair =
        (static_cast<uint32_t>(row[bit / 8]) << 8) | (bit % 8 + bits > 8 ? row[bit / 8 + 1] : 0);
    return static_cast<uint8_t>((pair >> (16 - bits - bit % 8)) & ((1u << bits) - 1));
}

void setPixel(uint8_t* row, int32_t bits, int32_t x, uint32_t value) {
    if (!packed(bits)) {
        row[x] = static_cast<uint8_t>(value);
        return;
    }
    const uint32_t bit = static_cast<uint32_t>(x) * bits;
    const uint32_t shift = 16 - bits - bit % 8;
    // At 3 bits, pixel 2 starts at bit 6: shift 7, mask 0x380, two bits in one byte and one in the
    // next.
    const uint32_t mask = ((1u << bits) - 1) << shift;
    const uint32_t field = (value << shift) & mask;
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~(mask >> 8)) | (field >> 8));
    if (bit % 8 + bits > 8)
        row[bit / 8 + 1] = static_cast<uint8_t>((row[bit / 8 + 1] & ~mask) | field);
}
