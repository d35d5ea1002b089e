#include "gif/decode/row_packer.h"

#include <cstring>

#include "gif/decode/row_packer_sse2.h"

namespace gif {

namespace {

// One bit a pixel, eight pixels a byte from two word loads; bytes are written only at or before
// the indices already read. With the first four low bits at bit 4 of each byte and the next
// four at bit 0, the multiply moves the bits of byte k to bits 31 - k and 27 - k, the first
// pixel highest; its other partial products fall outside the top byte and never meet.
inline uint32_t eightOfOneBit(uint32_t first, uint32_t second) {
    const uint32_t both = ((first & 0x01010101u) << 4) | (second & 0x01010101u);
    return (both * 0x08040201u) >> 24;
}

inline uint32_t eightAt(const uint8_t* in) {
    uint32_t first, second;
    std::memcpy(&first, in, 4);
    std::memcpy(&second, in + 4, 4);
    return eightOfOneBit(first, second);
}

// The whole bytes from byte `from` on. Thirty-two pixels make four bytes, stored as one
// little-endian word (the module is x86 only) once the 32 indices are read.
int32_t packEightsOfOneBit(uint8_t* row, int32_t width, int32_t from) {
    const int32_t whole = width / 8;
    int32_t o = from;
    for (; o + 4 <= whole; o += 4) {
        const uint8_t* const in = row + 8 * o;
        const uint32_t packed = eightAt(in) | (eightAt(in + 8) << 8) | (eightAt(in + 16) << 16) |
                                (eightAt(in + 24) << 24);
        std::memcpy(row + o, &packed, sizeof(packed));
    }
    for (; o < whole; ++o) row[o] = static_cast<uint8_t>(eightAt(row + 8 * o));
    return whole;
}

// The whole bytes that the fastest loop for the depth packs first.
template <int Depth>
int32_t packLeadingBytes(uint8_t* row, int32_t width, PackInstructions instructions) {
    if (instructions == PackInstructions::Sse2) {
        // One-bit pixels after the last block of 64 still go eight to a multiply.
        if (Depth == 1) return packEightsOfOneBit(row, width, packBlocksOfOneBitSse2(row, width));
        if (Depth == 2) return packBlocksOfTwoBitsSse2(row, width);
        return packBlocksOfFourBitsSse2(row, width);
    }
    return Depth == 1 ? packEightsOfOneBit(row, width, 0) : 0;
}

// Depths that divide 8: whole bytes of 8 / d pixels, then the last partial byte.
template <int Depth>
void packWholeBytes(uint8_t* row, int32_t width, PackInstructions instructions) {
    constexpr int kPerByte = 8 / Depth;
    constexpr uint32_t kMask = (1u << Depth) - 1;
    const int32_t whole = width / kPerByte;
    const int32_t done = packLeadingBytes<Depth>(row, width, instructions);
    const uint8_t* in = row + done * kPerByte;
    for (int32_t o = done; o < whole; ++o, in += kPerByte) {
        uint32_t packed = 0;
        for (int k = 0; k < kPerByte; ++k) packed = (packed << Depth) | (in[k] & kMask);
        row[o] = static_cast<uint8_t>(packed);
    }
    const int32_t rest = width - whole * kPerByte;
    if (rest == 0) return;
    uint32_t packed = 0;
    for (int k = 0; k < rest; ++k) packed = (packed << Depth) | (in[k] & kMask);
    const int used = rest * Depth;
    const uint32_t keep = (1u << (8 - used)) - 1;
    row[whole] = static_cast<uint8_t>((packed << (8 - used)) | (row[whole] & keep));
}

// Depths whose fields cross byte boundaries (3, 5, 6, 7): a bit accumulator, written a byte at
// a time. Each output byte lies at or before the index bytes already read.
void packAnyDepth(uint8_t* row, int32_t width, int depth) {
    const uint32_t mask = (1u << depth) - 1;
    uint32_t pending = 0;
    int bits = 0;
    int32_t out = 0;
    for (int32_t i = 0; i < width; ++i) {
        pending = (pending << depth) | (row[i] & mask);
        bits += depth;
        if (bits >= 8) {
            bits -= 8;
            row[out++] = static_cast<uint8_t>(pending >> bits);
        }
    }
    if (bits == 0) return;
    const uint32_t keep = (1u << (8 - bits)) - 1;
    row[out] = static_cast<uint8_t>(((pending << (8 - bits)) & ~keep) | (row[out] & keep));
}

}  // namespace

PackInstructions packInstructionsHere() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") ? PackInstructions::Sse2 : PackInstructions::Portable;
}

void packRow(uint8_t* row, int32_t width, int32_t bitsPerPixel, PackInstructions instructions) {
    switch (bitsPerPixel) {
        case 1: packWholeBytes<1>(row, width, instructions); break;
        case 2: packWholeBytes<2>(row, width, instructions); break;
        case 4: packWholeBytes<4>(row, width, instructions); break;
        case 3:
        case 5:
        case 6:
        case 7: packAnyDepth(row, width, bitsPerPixel); break;
        default: break;  // one index per byte
    }
}

}  // namespace gif
