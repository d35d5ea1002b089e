/*
 * Turns palettes, comment data, loop settings and page attributes into GIF bytes and puts them at
 * the handle's current position. Every write here goes through writeBytes, so a short write
 * surfaces as the same result code from each writer. No state is kept between calls except the
 * file position, so the caller's call order is the block order in the file. A failure undoes
 * nothing: bytes already written stay there.
 */
#include "gif/write/block_writers.h"

#include <algorithm>

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

// Introducer, label, the identifier's count byte and 11 bytes, the loop block's count byte and
// 3 bytes, terminator.
constexpr int kLoopExtensionBytes = 2 + 1 + kApplicationIdBytes + 1 + kLoopBlockBytes + 1;
// Introducer, label, count byte, the 4-byte block, terminator.
static_assert(kGraphicControlExtensionBytes == 2 + 1 + kGraphicControlBytes + 1);

}  // namespace

int32_t writeBytes(int32_t handle, const void* bytes, int32_t count) {
    // Only an exact count passes, so a negative return from the kernel fails the same way as a
    // short write.
    return kernelWrite(handle, bytes, count) == count ? ResultOk : ResultWriteFailed;
}

int32_t writeColorTable(int32_t handle, int count, const PaletteEntry* entries) {
    uint8_t triples[kMaxColorTableBytes];
    // The clamp keeps the loop inside the stack buffer; a larger count still succeeds, with only
    // the first 256 entries written.
    if (count > kPaletteEntries) count = kPaletteEntries;
    if (count < 0) count = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t* triple = triples + kColorTripleBytes * i;
        triple[0] = entries[i].Red;
        triple[1] = entries[i].Green;
        triple[2] = entries[i].Blue;
    }
    return writeBytes(handle, triples, kColorTripleBytes * count);
}

int32_t writeSubBlocks(int32_t handle, const uint8_t* data, uint32_t length, bool terminate) {
    while (length > 0) {
        // A length of 600 goes out as blocks of 255, 255 and 90. The count is never 0 inside the
        // loop, which matters because a zero count byte would end the chain early.
        const uint8_t count = length < kMaxSubBlock ? static_cast<uint8_t>(length) : kMaxSubBlock;
        if (writeBytes(handle, &count, 1) != ResultOk) return ResultWriteFailed;
        if (writeBytes(handle, data, count) != ResultOk) return ResultWriteFailed;
        data += count;
        length -= count;
    }
    if (!terminate) return ResultOk;
    const uint8_t terminator = kBlockTerminator;
    return writeBytes(handle, &terminator, 1);
}

int32_t writeLoopExtension(int32_t handle, const SaveRequest& request) {
    if (!(request.Flags & kSaveLoop)) return ResultOk;
    uint8_t block[kLoopExtensionBytes];
    block[0] = kExtensionIntroducer;
    block[1] = kApplicationLabel;
    block[2] = kApplicationIdBytes;
    for (int i = 0; i < kApplicationIdBytes; ++i) block[3 + i] = kLoopApplication[i];
    // Points at the loop block's count byte, offset 14 of 19. The field offsets are relative to
    // the data after it, hence the added 1; the terminator lands at offset 18.
    uint8_t* loopBlock = block + 3 + kApplicationIdBytes;
    loopBlock[0] = kLoopBlockBytes;
    loopBlock[1 + kLoopSubBlockIdAt] = kLoopSubBlockId;
    writeLe16(loopBlock + 1 + kLoopCountAt, static_cast<uint32_t>(request.LoopCount));
    loopBlock[1 + kLoopBlockBytes] = kBlockTerminator;
    return writeBytes(handle, block, kLoopExtensionBytes);
}

uint8_t resolveColorIndex(uint32_t colorReference, const PaletteEntry* entries, int32_t count) {
    if ((colorReference >> 24) == (kPaletteIndexForm >> 24))
        return static_cast<uint8_t>(colorReference);
    // Red is in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
    const int32_t red = static_cast<int32_t>(colorReference & 0xFF);
    const int32_t green = static_cast<int32_t>((colorReference >> 8) & 0xFF);
    const int32_t blue = static_cast<int32_t>((colorReference >> 16) & 0xFF);
    return static_cast<uint8_t>(kernelNearestColor(entries, count, red, green, blue));
}

// Touches no file, so savePage's appending path can hold back the introducer and write the other
// seven bytes first.
void makeGraphicControl(const BitmapRecord& prepared, const PagePalette& palette,
                        uint8_t (&block)[kGraphicControlExtensionBytes]) {
    const bool transparent = (prepared.Flags & kBitmapTransparent) != 0;
    // Masking before the shift keeps an out-of-range disposal value from spilling into
    // neighbouring bits.
    uint8_t packed = static_cast<uint8_t>((static_cast<uint32_t>(prepared.Disposal) & kDisposalMask)
                                          << kDisposalShift);
    if (transparent) packed |= kTransparentColorFlag;
    if (prepared.Flags & kBitmapUserInput) packed |= kUserInputFlag;
    // The host counts milliseconds, the file hundredths of a second.
    const uint32_t delay = prepared.Delay / 10;
    // Searches the page's own palette, not the file's global one. A 5000 ms delay is 500 here,
    // stored low byte first as 0xF4, 0x01.
    const uint8_t transparentIndex =
        transparent ? resolveColorIndex(prepared.TransparentColor, palette.Entries,
                                        colorTableEntriesForDepth(prepared.BitsPerPixel))
                    : 0;
    const uint8_t bytes[kGraphicControlExtensionBytes] = {kExtensionIntroducer,
                                                          kGraphicControlLabel,
                                                          kGraphicControlBytes,
                                                          packed,
                                                          static_cast<uint8_t>(delay),
                                                          static_cast<uint8_t>(delay >> 8),
                                                          transparentIndex,
                                                          kBlockTerminator};
    std::copy(bytes, bytes + kGraphicControlExtensionBytes, block);
}

int32_t writeGraphicControl(int32_t handle, const BitmapRecord& prepared,
                            const PagePalette& palette) {
    uint8_t block[kGraphicControlExtensionBytes];
    makeGraphicControl(prepared, palette, block);
    return writeBytes(handle, block, kGraphicControlExtensionBytes);
}

}  // namespace gif
