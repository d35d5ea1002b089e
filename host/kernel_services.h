// The imaging kernel's services, as the filter calls them. The kernel module exports them by
// number on Windows (the filter imports them by number) and by name on Linux.
#pragma once

#include <cstdint>

#include "filter/records.h"

// Open flags: the C runtime's values, always binary (no text translation).
constexpr int32_t kOpenReadOnly = 0x8000;
constexpr int32_t kOpenReadWrite = 0x8002;
constexpr int32_t kOpenCreateTruncate = 0x8302;
constexpr int32_t kPermissionRead = 0x100;
constexpr int32_t kPermissionWrite = 0x80;

constexpr int32_t kSeekFromStart = 0;
constexpr int32_t kSeekFromCurrent = 1;

extern "C" {
int32_t KERNEL_CALL kernelOpen(const char* name, int32_t flags, int32_t permission);
int32_t KERNEL_CALL kernelClose(int32_t handle);
int32_t KERNEL_CALL kernelRead(int32_t handle, void* dst, int32_t count);
int32_t KERNEL_CALL kernelWrite(int32_t handle, const void* src, int32_t count);
int32_t KERNEL_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin);
void* KERNEL_CALL kernelAlloc(int32_t size);
void* KERNEL_CALL kernelAllocZero(int32_t size, int32_t one);
void* KERNEL_CALL kernelRealloc(void* block, int32_t size);
int32_t KERNEL_CALL kernelFree(void* block);
uint32_t KERNEL_CALL kernelCreatePalette(const PaletteEntry* entries, int32_t count);
int32_t KERNEL_CALL kernelRowSize(int32_t width, int32_t one, int32_t width2, int32_t bitsPerPixel);
int32_t KERNEL_CALL kernelAllocBitmap(BitmapRecord* bitmap, int32_t one);
int32_t KERNEL_CALL kernelBeginAccess(BitmapRecord* bitmap);
int32_t KERNEL_CALL kernelStoreRow(BitmapRecord* bitmap, const void* src, int32_t row, int32_t bytes);
int32_t KERNEL_CALL kernelEndAccess(BitmapRecord* bitmap);
int32_t KERNEL_CALL kernelFetchRow(BitmapRecord* bitmap, void* dst, int32_t row, int32_t bytes);
int32_t KERNEL_CALL kernelFreeBitmap(BitmapRecord* bitmap);
int32_t KERNEL_CALL kernelNearestColor(const PaletteEntry* entries, int32_t count, int32_t red,
                                       int32_t green, int32_t blue);
int32_t KERNEL_CALL kernelConvertRow(void* row, int32_t width, int32_t srcBits, int32_t dstBits,
                                     int32_t a, int32_t b, const PaletteEntry* srcPalette,
                                     const PaletteEntry* dstPalette);
}
