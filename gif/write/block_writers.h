// The small blocks the writer emits around a page's image data. Each writes straight to an open
// kernel file handle at its position and returns ResultOk, or ResultWriteFailed at the first
// short write, after which nothing more is written.
#pragma once

#include <cstdint>

#include "filter/records.h"

namespace gif {

// The bytes in one write: ResultOk, or ResultWriteFailed when fewer were written.
int32_t writeBytes(int32_t handle, const void* bytes, int32_t count);

// `count` (at most 256) palette entries as red, green, blue triples, in one write.
int32_t writeColorTable(int32_t handle, int count, const PaletteEntry* entries);

// The data as sub-blocks of at most 255 bytes each, then a zero byte when `terminate` is set.
int32_t writeSubBlocks(int32_t handle, const uint8_t* data, uint32_t length, bool terminate);

// The looping application extension when the request asks for it (SaveRequest.Flags 0x20),
// else nothing.
int32_t writeLoopExtension(int32_t handle, const SaveRequest& request);

// The graphic control extension of a page: transparency, user input, delay, disposal.
int32_t writeGraphicControl(int32_t handle, const BitmapRecord& prepared,
                            const PagePalette& palette);
// The same block's bytes (introducer, label, size, its four bytes, terminator), for a writer
// that writes them itself.
constexpr int kGraphicControlExtensionBytes = 8;
void makeGraphicControl(const BitmapRecord& prepared, const PagePalette& palette,
                        uint8_t (&block)[kGraphicControlExtensionBytes]);

// A colour reference as an index into the first `count` entries: the low byte of a reference in
// palette-index form, else the nearest colour the kernel finds.
uint8_t resolveColorIndex(uint32_t colorReference, const PaletteEntry* entries, int32_t count);

}  // namespace gif
