// The kernel's public extras for hosts and tests, beyond the services the filter imports.
//
// Every exported service dispatches through one table of implementations. A test installs a
// table of its own (a recording layer that logs, tracks and fails calls, then forwards to the
// built-in table); null puts the built-in table back. Installing is atomic, so services may be
// called from any thread while a table is in force.
#pragma once

#include <cstdint>

#include "filter/records.h"

#if defined(_WIN32)
#define KERNEL_API
#else
#define KERNEL_API __attribute__((visibility("default")))
#endif

struct KernelServices {
    int32_t (KERNEL_CALL* open)(const char* name, int32_t flags, int32_t permission);
    int32_t (KERNEL_CALL* close)(int32_t handle);
    int32_t (KERNEL_CALL* read)(int32_t handle, void* dst, int32_t count);
    int32_t (KERNEL_CALL* write)(int32_t handle, const void* src, int32_t count);
    int32_t (KERNEL_CALL* seek)(int32_t handle, int32_t offset, int32_t origin);
    void* (KERNEL_CALL* alloc)(int32_t size);
    void* (KERNEL_CALL* allocZero)(int32_t size, int32_t one);
    void* (KERNEL_CALL* realloc)(void* block, int32_t size);
    int32_t (KERNEL_CALL* free)(void* block);
    uint32_t (KERNEL_CALL* createPalette)(const PaletteEntry* entries, int32_t count);
    int32_t (KERNEL_CALL* rowSize)(int32_t width, int32_t one, int32_t width2, int32_t bitsPerPixel);
    int32_t (KERNEL_CALL* allocBitmap)(BitmapRecord* bitmap, int32_t one);
    int32_t (KERNEL_CALL* beginAccess)(BitmapRecord* bitmap);
    int32_t (KERNEL_CALL* storeRow)(BitmapRecord* bitmap, const void* src, int32_t row, int32_t bytes);
    int32_t (KERNEL_CALL* endAccess)(BitmapRecord* bitmap);
    int32_t (KERNEL_CALL* fetchRow)(BitmapRecord* bitmap, void* dst, int32_t row, int32_t bytes);
    int32_t (KERNEL_CALL* freeBitmap)(BitmapRecord* bitmap);
    int32_t (KERNEL_CALL* nearestColor)(const PaletteEntry* entries, int32_t count, int32_t red,
                                        int32_t green, int32_t blue);
    int32_t (KERNEL_CALL* convertRow)(void* row, int32_t width, int32_t srcBits, int32_t dstBits,
                                      int32_t a, int32_t b, const PaletteEntry* srcPalette,
                                      const PaletteEntry* dstPalette);
};

extern "C" {
// The kernel's own implementations.
KERNEL_API void KERNEL_CALL kernelBuiltinServices(KernelServices* table);
// Replaces the table the services dispatch through (copied; a null entry means the built-in
// service); null restores the built-in table. A replaced table's copy stays valid, so calls
// already on their way through it finish safely.
KERNEL_API void KERNEL_CALL kernelInstallServices(const KernelServices* table);
// Copies up to `count` entries of a palette made by the palette creation service; returns the
// number of entries the palette holds, or -1 for an unknown handle.
KERNEL_API int32_t KERNEL_CALL kernelPaletteEntries(uint32_t handle, PaletteEntry* entries,
                                                   int32_t count);
}
