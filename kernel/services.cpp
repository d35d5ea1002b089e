// The exported services. Each forwards to the table in force: the built-in one, or one that a
// test installed.
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

// The module exports the services and the extras of kernel_control.h, nothing else (the rest
// is built hidden); the filter's header declares the services without any export mark.
#if !defined(_WIN32)
#pragma GCC visibility push(default)
#endif
#include "host/kernel_services.h"
#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
#include "kernel/builtin.h"
#include "kernel/kernel_control.h"

namespace {

const KernelServices kBuiltin = {
    kernel::fileOpen,       kernel::fileClose,        kernel::fileRead,
    kernel::fileWrite,      kernel::fileSeek,         kernel::memoryAlloc,
    kernel::memoryAllocZero, kernel::memoryRealloc,   kernel::memoryFree,
    kernel::paletteCreate,  kernel::rowSize,          kernel::bitmapAlloc,
    kernel::bitmapBeginAccess, kernel::bitmapStoreRow, kernel::bitmapEndAccess,
    kernel::bitmapFetchRow, kernel::bitmapFree,       kernel::nearestColor,
    kernel::convertRow,
};

// Installed tables are copied and the copies are never freed or overwritten: a thread that has
// just read the active table may still call through it after the next installation. Equal
// tables share one copy, so a test that installs the same table many times keeps only one.
struct InstalledTables {
    std::mutex lock;
    std::deque<KernelServices> copies;
};

InstalledTables& installed() {
    static InstalledTables instance;
    return instance;
}

std::atomic<const KernelServices*> gActive{&kBuiltin};

const KernelServices& active() { return *gActive.load(std::memory_order_acquire); }

// A table with gaps gets the built-in service in each gap.
template <typename Service>
void fillGap(Service& slot, Service builtin) {
    if (!slot) slot = builtin;
}

KernelServices completed(const KernelServices& table) {
    KernelServices result = table;
    fillGap(result.open, kBuiltin.open);
    fillGap(result.close, kBuiltin.close);
    fillGap(result.read, kBuiltin.read);
    fillGap(result.write, kBuiltin.write);
    fillGap(result.seek, kBuiltin.seek);
    fillGap(result.alloc, kBuiltin.alloc);
    fillGap(result.allocZero, kBuiltin.allocZero);
    fillGap(result.realloc, kBuiltin.realloc);
    fillGap(result.free, kBuiltin.free);
    fillGap(result.createPalette, kBuiltin.createPalette);
    fillGap(result.rowSize, kBuiltin.rowSize);
    fillGap(result.allocBitmap, kBuiltin.allocBitmap);
    fillGap(result.beginAccess, kBuiltin.beginAccess);
    fillGap(result.storeRow, kBuiltin.storeRow);
    fillGap(result.endAccess, kBuiltin.endAccess);
    fillGap(result.fetchRow, kBuiltin.fetchRow);
    fillGap(result.freeBitmap, kBuiltin.freeBitmap);
    fillGap(result.nearestColor, kBuiltin.nearestColor);
    fillGap(result.convertRow, kBuiltin.convertRow);
    return result;
}

const KernelServices* keptCopy(const KernelServices& table) {
    InstalledTables& all = installed();
    std::lock_guard<std::mutex> guard(all.lock);
    for (const KernelServices& copy : all.copies) {
        if (std::memcmp(&copy, &table, sizeof(table)) == 0) return &copy;
    }
    all.copies.push_back(table);
    return &all.copies.back();
}

}  // namespace

extern "C" {

KERNEL_API void KERNEL_CALL kernelBuiltinServices(KernelServices* table) {
    if (table) *table = kBuiltin;
}

KERNEL_API void KERNEL_CALL kernelInstallServices(const KernelServices* table) {
    const KernelServices* next = &kBuiltin;
    if (table) {
        try {
            next = keptCopy(completed(*table));
        } catch (const std::bad_alloc&) {
            return;  // the table in force stays
        }
    }
    gActive.store(next, std::memory_order_release);
}

KERNEL_API int32_t KERNEL_CALL kernelPaletteEntries(uint32_t handle, PaletteEntry* entries,
                                                   int32_t count) {
    return kernel::paletteEntries(handle, entries, count);
}

int32_t KERNEL_CALL kernelOpen(const char* name, int32_t flags, int32_t permission) {
    return active().open(name, flags, permission);
}
int32_t KERNEL_CALL kernelClose(int32_t handle) { return active().close(handle); }
int32_t KERNEL_CALL kernelRead(int32_t handle, void* dst, int32_t count) {
    return active().read(handle, dst, count);
}
int32_t KERNEL_CALL kernelWrite(int32_t handle, const void* src, int32_t count) {
    return active().write(handle, src, count);
}
int32_t KERNEL_CALL kernelSeek(int32_t handle, int32_t offset, int32_t origin) {
    return active().seek(handle, offset, origin);
}
void* KERNEL_CALL kernelAlloc(int32_t size) { return active().alloc(size); }
void* KERNEL_CALL kernelAllocZero(int32_t size, int32_t one) {
    return active().allocZero(size, one);
}
void* KERNEL_CALL kernelRealloc(void* block, int32_t size) {
    return active().realloc(block, size);
}
int32_t KERNEL_CALL kernelFree(void* block) { return active().free(block); }
uint32_t KERNEL_CALL kernelCreatePalette(const PaletteEntry* entries, int32_t count) {
    return active().createPalette(entries, count);
}
int32_t KERNEL_CALL kernelRowSize(int32_t width, int32_t one, int32_t width2,
                                            int32_t bitsPerPixel) {
    return active().rowSize(width, one, width2, bitsPerPixel);
}
int32_t KERNEL_CALL kernelAllocBitmap(BitmapRecord* bitmap, int32_t one) {
    return active().allocBitmap(bitmap, one);
}
int32_t KERNEL_CALL kernelBeginAccess(BitmapRecord* bitmap) {
    return active().beginAccess(bitmap);
}
int32_t KERNEL_CALL kernelStoreRow(BitmapRecord* bitmap, const void* src, int32_t row,
                                             int32_t bytes) {
    return active().storeRow(bitmap, src, row, bytes);
}
int32_t KERNEL_CALL kernelEndAccess(BitmapRecord* bitmap) {
    return active().endAccess(bitmap);
}
int32_t KERNEL_CALL kernelFetchRow(BitmapRecord* bitmap, void* dst, int32_t row,
                                             int32_t bytes) {
    return active().fetchRow(bitmap, dst, row, bytes);
}
int32_t KERNEL_CALL kernelFreeBitmap(BitmapRecord* bitmap) {
    return active().freeBitmap(bitmap);
}
int32_t KERNEL_CALL kernelNearestColor(const PaletteEntry* entries, int32_t count,
                                                 int32_t red, int32_t green, int32_t blue) {
    return active().nearestColor(entries, count, red, green, blue);
}
int32_t KERNEL_CALL kernelConvertRow(void* row, int32_t width, int32_t srcBits,
                                               int32_t dstBits, int32_t a, int32_t b,
                                               const PaletteEntry* srcPalette,
                                               const PaletteEntry* dstPalette) {
    return active().convertRow(row, width, srcBits, dstBits, a, b, srcPalette, dstPalette);
}

}  // extern "C"
