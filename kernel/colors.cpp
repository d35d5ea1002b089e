// Row sizes and nearest colours.
#include "kernel/builtin.h"

namespace kernel {

int32_t KERNEL_CALL rowSize(int32_t width, int32_t /*one*/, int32_t /*width2*/,
                            int32_t bitsPerPixel) {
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

}  // namespace kernel
