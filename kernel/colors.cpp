// Row sizes, nearest colours and the conversion of packed rows to one index per byte.
#include "kernel/builtin.h"

namespace kernel {

int32_t KERNEL_CALL rowSize(int32_t width, int32_t /*one*/, int32_t /*width2*/, int32_t bitsPerPixel) {
    if (width < 0 || bitsPerPixel < 0) return 0;
    // A row at its depth rounded up to 4 bytes, and never less than the same row at one bit
    // per pixel padded to 16 bits (what text pages draw into).
    const uint64_t packed = ((static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32) * 4;
    const uint64_t monochrome = ((static_cast<uint64_t>(width) + 15) / 16) * 2;
    const uint64_t bytes = packed > monochrome ? packed : monochrome;
    return bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(bytes);
}

int32_t KERNEL_CALL nearestColor(const PaletteEntry* entries, int32_t count, int32_t red,
                                 int32_t green, int32_t blue) {
    if (!entries || count <= 0) return 0;
    int32_t best = 0;
    int64_t bestDistance = -1;
    for (int32_t i = 0; i < count && i < kPaletteEntries; ++i) {
        const int64_t dr = entries[i].Red - (red & 0xFF);
        const int64_t dg = entries[i].Green - (green & 0xFF);
        const int64_t db = entries[i].Blue - (blue & 0xFF);
        const int64_t distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {  // lowest index wins ties
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int32_t KERNEL_CALL convertRow(void* row, int32_t width, int32_t srcBits, int32_t dstBits,
                               int32_t /*a*/, int32_t /*b*/, const PaletteEntry* /*srcPalette*/,
                               const PaletteEntry* /*dstPalette*/) {
    if (!row || width < 0 || dstBits != 8 || srcBits < 1 || srcBits > 8) return 0;
    if (srcBits == 8) return 1;
    // Pixels are packed most significant bit first, fields crossing bytes at depths 3, 5, 6
    // and 7; each is widened into its own byte, working from the right.
    auto* bytes = static_cast<uint8_t*>(row);
    // Pixel x ends in byte (x * srcBits + srcBits - 1) / 8, never after byte x, so no packed
    // field is overwritten before it is read.
    const uint32_t mask = (1u << srcBits) - 1;
    for (int32_t x = width - 1; x >= 0; --x) {
        const uint64_t bit = static_cast<uint64_t>(x) * static_cast<uint64_t>(srcBits);
        const size_t at = static_cast<size_t>(bit / 8);
        const uint32_t offset = static_cast<uint32_t>(bit % 8);
        const uint32_t shift = 16 - offset - static_cast<uint32_t>(srcBits);
        const uint32_t second = offset + static_cast<uint32_t>(srcBits) > 8 ? bytes[at + 1] : 0;
        const uint32_t pair = (static_cast<uint32_t>(bytes[at]) << 8) | second;
        bytes[x] = static_cast<uint8_t>((pair >> shift) & mask);
    }
    return 1;
}

}  // namespace kernel
