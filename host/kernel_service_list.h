// The one list of the imaging kernel's services. Everything else follows from it: the
// filter's declarations (host/kernel_services.h), the kernel's exported functions and their
// implementations, the Windows .def files (written by kernel/CMakeLists.txt, which reads the
// lines below), the test build's service table and the recording kernel of the tests.
//
// X(exported name, export number, Name in the test enum, table field, return type,
//   (parameters), (arguments), the kernel's implementation)
//
// Every parameter is 4 bytes wide (the module is 32-bit x86), so the stdcall decoration is
// four times the number of parameters. Keep one entry to a line: the build reads them.
#pragma once

// clang-format off
#define KERNEL_SERVICES(X) \
    X(kernelOpen, 218, Open, open, int32_t, (const char* name, int32_t flags, int32_t permission), (name, flags, permission), kernel::fileOpen) \
    X(kernelClose, 217, Close, close, int32_t, (int32_t handle), (handle), kernel::fileClose) \
    X(kernelRead, 219, Read, read, int32_t, (int32_t handle, void* dst, int32_t count), (handle, dst, count), kernel::fileRead) \
    X(kernelWrite, 221, Write, write, int32_t, (int32_t handle, const void* src, int32_t count), (handle, src, count), kernel::fileWrite) \
    X(kernelSeek, 220, Seek, seek, int32_t, (int32_t handle, int32_t offset, int32_t origin), (handle, offset, origin), kernel::fileSeek) \
    X(kernelAlloc, 203, Alloc, alloc, void*, (int32_t size), (size), kernel::memoryAlloc) \
    X(kernelAllocZero, 204, AllocZero, allocZero, void*, (int32_t size, int32_t one), (size, one), kernel::memoryAllocZero) \
    X(kernelRealloc, 212, Realloc, realloc, void*, (void* block, int32_t size), (block, size), kernel::memoryRealloc) \
    X(kernelFree, 208, Free, free, int32_t, (void* block), (block), kernel::memoryFree) \
    X(kernelCreatePalette, 186, CreatePalette, createPalette, uint32_t, (const PaletteEntry* entries, int32_t count), (entries, count), kernel::paletteCreate) \
    X(kernelRowSize, 180, RowSize, rowSize, int32_t, (int32_t width, int32_t one, int32_t width2, int32_t bitsPerPixel), (width, one, width2, bitsPerPixel), kernel::rowSize) \
    X(kernelAllocBitmap, 101, AllocBitmap, allocBitmap, int32_t, (BitmapRecord* bitmap, int32_t one), (bitmap, one), kernel::bitmapAlloc) \
    X(kernelBeginAccess, 100, BeginAccess, beginAccess, int32_t, (BitmapRecord* bitmap), (bitmap), kernel::bitmapBeginAccess) \
    X(kernelStoreRow, 155, StoreRow, storeRow, int32_t, (BitmapRecord* bitmap, const void* src, int32_t row, int32_t bytes), (bitmap, src, row, bytes), kernel::bitmapStoreRow) \
    X(kernelEndAccess, 159, EndAccess, endAccess, int32_t, (BitmapRecord* bitmap), (bitmap), kernel::bitmapEndAccess) \
    X(kernelFetchRow, 138, FetchRow, fetchRow, int32_t, (BitmapRecord* bitmap, void* dst, int32_t row, int32_t bytes), (bitmap, dst, row, bytes), kernel::bitmapFetchRow) \
    X(kernelFreeBitmap, 134, FreeBitmap, freeBitmap, int32_t, (BitmapRecord* bitmap), (bitmap), kernel::bitmapFree) \
    X(kernelNearestColor, 278, NearestColor, nearestColor, int32_t, (const PaletteEntry* entries, int32_t count, int32_t red, int32_t green, int32_t blue), (entries, count, red, green, blue), kernel::nearestColor) \
    X(kernelConvertRow, 111, ConvertRow, convertRow, int32_t, (void* row, int32_t width, int32_t srcBits, int32_t dstBits, int32_t a, int32_t b, const PaletteEntry* srcPalette, const PaletteEntry* dstPalette), (row, width, srcBits, dstBits, a, b, srcPalette, dstPalette), kernel::convertRow)
// clang-format on
