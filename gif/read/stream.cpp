#include "gif/read/stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "host/kernel_services.h"

namespace gif {

int32_t readHeader(int32_t handle, uint8_t header[kHeaderBytes]) {
    kernelSeek(handle, 0, kSeekFromStart);
    if (kernelRead(handle, header, kHeaderBytes) != kHeaderBytes) return ResultReadFailed;
    if (header[0] != 'G' || header[1] != 'I' || header[2] != 'F') return ResultBadFormat;
    return ResultOk;
}

void convertTriples(const uint8_t* triples, int count, PaletteEntry* palette) {
    if (count <= 0) return;
    // A word at a time: the four bytes from a triple, read little-endian, are red, green, blue
    // and the next triple's red, and an entry's bytes blue, green, red and 0: shifted up by
    // one byte and reversed, the word is the entry. The last triple is read byte by byte, so
    // that nothing after the table is read.
    static_assert(sizeof(PaletteEntry) == 4 && offsetof(PaletteEntry, Blue) == 0 &&
                  offsetof(PaletteEntry, Red) == 2);
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    for (int i = 0; i + 1 < count; ++i) {
        uint32_t word;
        std::memcpy(&word, triples + kColorTripleBytes * i, sizeof(word));
        word = __builtin_bswap32(word << 8);
        std::memcpy(&palette[i], &word, sizeof(word));
    }
    const uint8_t* last = triples + kColorTripleBytes * (count - 1);
    palette[count - 1] = PaletteEntry{last[2], last[1], last[0], 0};
}

int32_t readColorTable(int32_t handle, int sizeField, PaletteEntry* palette) {
    uint8_t triples[kMaxColorTableBytes];
    // Masking keeps the size field within 0 to 7, so the read cannot outgrow the buffer: field 2
    // gives 8 entries in 24 bytes, field 7 gives 256 entries in 768 bytes.
    const uint8_t packed = static_cast<uint8_t>(sizeField & kTableSizeMask);
    const int32_t entries = colorTableEntries(packed);
    const int32_t bytes = colorTableBytes(packed);
    if (kernelRead(handle, triples, bytes) != bytes) return ResultReadFailed;
    convertTriples(triples, entries, palette);
    return ResultOk;
}

int32_t readIntroducer(int32_t handle, uint8_t* introducer) {
    if (kernelRead(handle, introducer, 1) != 1) return ResultReadFailed;
    const uint8_t byte = *introducer;
    if (byte == kExtensionIntroducer || byte == kImageSeparator || byte == kTrailer)
        return ResultOk;
    return ResultBadFormat;
}

int32_t readSizedBlock(int32_t handle, int size, uint8_t* destination) {
    uint8_t count = 0;
    if (kernelRead(handle, &count, 1) != 1) return ResultReadFailed;
    // A wrong count is refused before the destination is touched, with the position just past the
    // count byte.
    if (count != size) return ResultBadFormat;
    if (kernelRead(handle, destination, size) != size) return ResultReadFailed;
    return ResultOk;
}

int32_t readSubBlocks(int32_t handle, uint8_t** data, uint32_t* length) {
    uint8_t* collected = nullptr;
    uint32_t total = 0;
    for (;;) {
        uint8_t count = 0;
        if (kernelRead(handle, &count, 1) != 1) {
            if (collected) kernelFree(collected);
            return ResultReadFailed;
        }
        if (count == 0) break;
        if (data) {
            // The kernel takes sizes as signed 32-bit values; a chain that outgrows them cannot
            // be held in one block.
            if (total > static_cast<uint32_t>(INT32_MAX) - count) {
                if (collected) kernelFree(collected);
                return ResultNoMemory;
            }
            // Grow to exactly what has been collected: the block is never larger than the data.
            void* grown = collected ? kernelRealloc(collected, static_cast<int32_t>(total + count))
                                    : kernelAlloc(count);
            // The old pointer is still in `collected` here, because it is replaced only once
            // growth has succeeded.
            if (!grown) {
                if (collected) kernelFree(collected);
                return ResultNoMemory;
            }
            collected = static_cast<uint8_t*>(grown);
            // `total` does not yet include this sub-block, so its bytes land right behind the
            // earlier ones: after a block of 255, one of 10 is read to offset 255 and the total
            // becomes 265.
            if (kernelRead(handle, collected + total, count) != count) {
                kernelFree(collected);
                return ResultReadFailed;
            }
        } else {
            // A truncated file shows itself at the next count byte.
            kernelSeek(handle, count, kSeekFromCurrent);
        }
        // Skipped bytes count too, so a caller can measure a chain without collecting it.
        total += count;
    }
    // Both outputs are written only on success; after a failure the caller's variables keep their
    // old values.
    if (data) *data = collected;
    if (length) *length = total;
    return ResultOk;
}

int32_t currentOffset(int32_t handle) { return kernelSeek(handle, 0, kSeekFromCurrent); }

}  // namespace gif
