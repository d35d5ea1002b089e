// The kernel's own service implementations, one file per group.
#pragma once

#include <cstdint>

#include "filter/records.h"

namespace kernel {

int32_t KERNEL_CALL fileOpen(const char* name, int32_t flags, int32_t permission);
// Returns -1 when held-back bytes could not be written, yet the handle is closed all the same, so
// the caller must not close it again.
int32_t KERNEL_CALL fileClose(int32_t handle);
int32_t KERNEL_CALL fileRead(int32_t handle, void* dst, int32_t count);
int32_t KERNEL_CALL fileWrite(int32_t handle, const void* src, int32_t count);
int32_t KERNEL_CALL fileSeek(int32_t handle, int32_t offset, int32_t origin);

void* KERNEL_CALL memoryAlloc(int32_t size);
void* KERNEL_CALL memoryAllocZero(int32_t size, int32_t one);
void* KERNEL_CALL memoryRealloc(void* block, int32_t size);
int32_t KERNEL_CALL memoryFree(void* block);

uint32_t KERNEL_CALL paletteCreate(const PaletteEntry* entries, int32_t count);
int32_t paletteEntries(uint32_t handle, PaletteEntry* entries, int32_t count);

// Returns 1 or -1, where the other bitmap services return 1 or 0. Rows start zeroed and are found
// by the record's address, so a copy of the record has no storage.
int32_t KERNEL_CALL bitmapAlloc(BitmapRecord* bitmap, int32_t one);
int32_t KERNEL_CALL bitmapBeginAccess(BitmapRecord* bitmap);
int32_t KERNEL_CALL bitmapStoreRow(BitmapRecord* bitmap, const void* src, int32_t row,
                                   int32_t bytes);
// Makes the same check as bitmapBeginAccess and changes nothing.
int32_t KERNEL_CALL bitmapEndAccess(BitmapRecord* bitmap);
int32_t KERNEL_CALL bitmapFetchRow(BitmapRecord* bitmap, void* dst, int32_t row, int32_t bytes);
int32_t KERNEL_CALL bitmapFree(BitmapRecord* bitmap);

// Ten pixels at 8 bits take 12 bytes: 80 bits round up to three 32-bit words. Negative input gives
// 0.
int32_t KERNEL_CALL rowSize(int32_t width, int32_t one, int32_t width2, int32_t bitsPerPixel);
// Returns 0 for a null or empty palette too, the same as a match at index 0.
int32_t KERNEL_CALL nearestColor(const PaletteEntry* entries, int32_t count, int32_t red,
                                 int32_t green, int32_t blue);
int32_t KERNEL_CALL convertRow(void* row, int32_t width, int32_t srcBits, int32_t dstBits,
                               int32_t a, int32_t b, const PaletteEntry* srcPalette,
                               const PaletteEntry* dstPalette);

}  // namespace kernel
