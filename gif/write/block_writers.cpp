#include "gif/write/block_writers.h"

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

int32_t writeAll(int32_t handle, const void* bytes, int32_t count) {
    return kernelWrite(handle, bytes, count) == count ? ResultOk : ResultWriteFailed;
}

constexpr uint8_t kLoopIdentifier[kApplicationIdBytes] = {'N', 'E', 'T', 'S', 'C', 'A',
                                                          'P', 'E', '2', '.', '0'};
constexpr uint8_t kLoopSubBlockId = 0x01;
constexpr int kLoopExtensionBytes = 19;
constexpr int kGraphicControlExtensionBytes = 8;
constexpr uint8_t kDisposalMask = 0x07;

}  // namespace

int32_t writeColorTable(int32_t handle, int count, const PaletteEntry* entries) {
    uint8_t triples[kMaxColorTableBytes];
    if (count > kPaletteEntries) count = kPaletteEntries;
    if (count < 0) count = 0;
    for (int i = 0; i < count; ++i) {
        triples[3 * i] = entries[i].Red;
        triples[3 * i + 1] = entries[i].Green;
        triples[3 * i + 2] = entries[i].Blue;
    }
    return writeAll(handle, triples, 3 * count);
}

int32_t writeSubBlocks(int32_t handle, const uint8_t* data, uint32_t length, bool terminate) {
    while (length > 0) {
        const uint8_t count = length < kMaxSubBlock ? static_cast<uint8_t>(length) : kMaxSubBlock;
        if (writeAll(handle, &count, 1) != ResultOk) return ResultWriteFailed;
        if (writeAll(handle, data, count) != ResultOk) return ResultWriteFailed;
        data += count;
        length -= count;
    }
    if (!terminate) return ResultOk;
    const uint8_t terminator = kBlockTerminator;
    return writeAll(handle, &terminator, 1);
}

int32_t writeLoopExtension(int32_t handle, const SaveRequest& request) {
    if (!(request.Flags & kSaveLoop)) return ResultOk;
    // Introducer, label, the 11-byte identifier block, the 3-byte loop block, terminator.
    uint8_t block[kLoopExtensionBytes];
    block[0] = kExtensionIntroducer;
    block[1] = kApplicationLabel;
    block[2] = kApplicationIdBytes;
    for (int i = 0; i < kApplicationIdBytes; ++i) block[3 + i] = kLoopIdentifier[i];
    block[14] = 3;
    block[15] = kLoopSubBlockId;
    writeLe16(block + 16, static_cast<uint32_t>(request.LoopCount));
    block[18] = kBlockTerminator;
    return writeAll(handle, block, kLoopExtensionBytes);
}

uint8_t resolveColorIndex(uint32_t colorReference, const PaletteEntry* entries, int32_t count) {
    if ((colorReference >> 24) == (kPaletteIndexForm >> 24)) return static_cast<uint8_t>(colorReference);
    const int32_t red = static_cast<int32_t>(colorReference & 0xFF);
    const int32_t green = static_cast<int32_t>((colorReference >> 8) & 0xFF);
    const int32_t blue = static_cast<int32_t>((colorReference >> 16) & 0xFF);
    return static_cast<uint8_t>(kernelNearestColor(entries, count, red, green, blue));
}

int32_t writeGraphicControl(int32_t handle, const BitmapRecord& prepared, const PagePalette& palette) {
    const bool transparent = (prepared.Flags & kBitmapTransparent) != 0;
    uint8_t packed = static_cast<uint8_t>((static_cast<uint32_t>(prepared.Disposal) & kDisposalMask) << 2);
    if (transparent) packed |= 0x01;
    if (prepared.Flags & kBitmapUserInput) packed |= 0x02;
    // The host counts milliseconds, the file hundredths of a second.
    const uint32_t delay = prepared.Delay / 10;
    const uint8_t transparentIndex =
        transparent ? resolveColorIndex(prepared.TransparentColor, palette.Entries,
                                        paletteEntriesForDepth(prepared.BitsPerPixel))
                    : 0;
    const uint8_t block[kGraphicControlExtensionBytes] = {
        kExtensionIntroducer, kGraphicControlLabel, kGraphicControlBytes, packed,
        static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8), transparentIndex,
        kBlockTerminator};
    return writeAll(handle, block, kGraphicControlExtensionBytes);
}

}  // namespace gif
