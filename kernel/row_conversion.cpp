// The conversion of packed rows to one palette index per byte, in place.
//
// Pixels are packed most significant bit first, fields crossing bytes at depths 3, 5, 6 and 7.
// Work goes from the right: the output of pixel x is byte x, and every pixel's field ends in a
// byte at or before byte x, so no field is overwritten before it is read.
//
// At depths 1, 2 and 4 a byte holds 8, 4 or 2 whole pixels, and one look-up in a table made at
// compile time gives all of them. At the other depths 8 pixels fill exactly `bits` bytes; such a
// group is read as two 32-bit words (pixels 0-3 and 4-7, each at most 28 bits within 4 bytes)
// before any of its 8 outputs is written. At depths 1, 2 and 4 the row's last partial byte
// comes from the table too; at the other depths what is left after the last whole group goes
// pixel by pixel.
#include <cstring>

#include "kernel/builtin.h"

namespace kernel {

namespace {

template <int kBits>
struct WideningTable {
    static constexpr int kPixelsPerByte = 8 / kBits;
    uint8_t indices[256][kPixelsPerByte];
};

template <int kBits>
constexpr WideningTable<kBits> makeWideningTable() {
    WideningTable<kBits> table{};
    for (int byte = 0; byte < 256; ++byte) {
        for (int pixel = 0; pixel < WideningTable<kBits>::kPixelsPerByte; ++pixel) {
            const int shift = 8 - (pixel + 1) * kBits;
            table.indices[byte][pixel] = static_cast<uint8_t>((byte >> shift) & ((1 << kBits) - 1));
        }
    }
    return table;
}

constexpr WideningTable<1> kOneBit = makeWideningTable<1>();
constexpr WideningTable<2> kTwoBits = makeWideningTable<2>();
constexpr WideningTable<4> kFourBits = makeWideningTable<4>();

// Pixel by pixel, for the pixels `from` to `width` - 1 only, from the right.
void widenPixels(uint8_t* bytes, uint32_t from, uint32_t width, uint32_t bits) {
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t x = width; x-- > from;) {
        const uint64_t bit = static_cast<uint64_t>(x) * bits;
        const size_t at = static_cast<size_t>(bit / 8);
        const uint32_t offset = static_cast<uint32_t>(bit % 8);
        const uint32_t second = offset + bits > 8 ? bytes[at + 1] : 0;
        const uint32_t pair = (static_cast<uint32_t>(bytes[at]) << 8) | second;
        bytes[x] = static_cast<uint8_t>((pair >> (16 - offset - bits)) & mask);
    }
}

template <int kBits>
void widenByTable(uint8_t* bytes, uint32_t width, const WideningTable<kBits>& table) {
    constexpr uint32_t kPerByte = WideningTable<kBits>::kPixelsPerByte;
    const uint32_t whole = width / kPerByte;
    const uint32_t left = width % kPerByte;
    if (left) std::memcpy(bytes + whole * kPerByte, table.indices[bytes[whole]], left);
    for (uint32_t i = whole; i-- > 0;)
        std::memcpy(bytes + i * kPerByte, table.indices[bytes[i]], kPerByte);
}

// Four bytes as one big-endian word, read in one load.
uint32_t bigEndianWord(const uint8_t* at) {
    uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return __builtin_bswap32(word);  // x86 is little-endian
}

// Groups of 8 pixels in `bits` bytes, for depths whose fields cross bytes.
template <int kBits>
void widenByGroups(uint8_t* bytes, uint32_t width) {
    // Pixels 0-3 lie in the first 4 bytes of the group; pixels 4-7 in the 4 bytes from byte
    // bits/2 on, starting `kSecondSkip` bits into them. A word may take in a byte or two of the
    // next group's packed pixels, not yet widened; those bits are never used. Every byte read lies inside the
    // row's width: group g reads bytes up to bits * g + 6, less than 8 * (g + 1) <= width.
    constexpr int kSecondFrom = kBits / 2;
    constexpr int kSecondSkip = 4 * kBits - 8 * kSecondFrom;
    constexpr uint32_t kMask = (1u << kBits) - 1;
    const uint32_t groups = width / 8;
    widenPixels(bytes, groups * 8, width, kBits);
    for (uint32_t g = groups; g-- > 0;) {
        const uint8_t* group = bytes + g * kBits;
        const uint32_t first = bigEndianWord(group);
        const uint32_t second = bigEndianWord(group + kSecondFrom);
        uint8_t* out = bytes + g * 8;
        for (int k = 0; k < 4; ++k)
            out[k] = static_cast<uint8_t>((first >> (32 - (k + 1) * kBits)) & kMask);
        for (int k = 0; k < 4; ++k)
            out[4 + k] =
                static_cast<uint8_t>((second >> (32 - kSecondSkip - (k + 1) * kBits)) & kMask);
    }
}

}  // namespace

int32_t KERNEL_CALL convertRow(void* row, int32_t width, int32_t srcBits, int32_t dstBits,
                               int32_t /*a*/, int32_t /*b*/, const PaletteEntry* /*srcPalette*/,
                               const PaletteEntry* /*dstPalette*/) {
    if (!row || width < 0 || dstBits != 8 || srcBits < 1 || srcBits > 8) return 0;
    auto* bytes = static_cast<uint8_t*>(row);
    const auto pixels = static_cast<uint32_t>(width);
    switch (srcBits) {
        case 1: widenByTable(bytes, pixels, kOneBit); break;
        case 2: widenByTable(bytes, pixels, kTwoBits); break;
        case 3: widenByGroups<3>(bytes, pixels); break;
        case 4: widenByTable(bytes, pixels, kFourBits); break;
        case 5: widenByGroups<5>(bytes, pixels); break;
        case 6: widenByGroups<6>(bytes, pixels); break;
        case 7: widenByGroups<7>(bytes, pixels); break;
        default: break;  // 8 bits: already one index per byte
    }
    return 1;
}

}  // namespace kernel
