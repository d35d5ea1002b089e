// Loading the located page: the bitmap record sized as fltLoad expects it (the page's size, the
// chosen depth, rows rounded up to 4 bytes), and the row callback that hands each row on.
#include <cstring>

#include "host_helper/file_session.h"

namespace {

// Pairs the caller's sink with its context so both fit through the single 32-bit UserData of a
// load. gifhostLoadRows keeps it on its stack, so it is valid only until the filter's load
// returns.
struct RowDelivery {
    GifHostRowSink sink;
    void* context;
};

int32_t KERNEL_CALL deliverRow(int32_t userData, BitmapRecord* bitmap, uint8_t* row, int32_t flags,
                               int32_t rowIndex, int32_t rowCount, int32_t) {
    // Undoes the cast made in gifhostLoadRows; going through uint32_t first keeps an address above
    // 0x7FFFFFFF from being sign-extended.
    const RowDelivery& delivery = *reinterpret_cast<const RowDelivery*>(
        static_cast<uintptr_t>(static_cast<uint32_t>(userData)));
    // Any result but 1 ends the load and becomes its result, so a bad row surfaces as this code
    // and a sink can stop the load with its own value.
    if (rowCount != 1 || rowIndex < 0 || rowIndex >= bitmap->Height) return GIFHOST_RESULT_BAD_ROW;
    return delivery.sink(delivery.context, row, rowIndex, flags);
}

int32_t storedRowBytes(int32_t width, int32_t bitsPerPixel) {
    // Rounds the bits up to whole 32-bit units: 10 pixels at 8 bits give (80 + 31) / 32 * 4 = 12
    // bytes. The 64-bit product avoids overflow on large widths.
    return static_cast<int32_t>((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4);
}

struct BufferTarget {
    uint8_t* pixels;
    int32_t stride;
    int32_t rowBytes;
};

int32_t copyRow(void* context, const uint8_t* row, int32_t rowIndex, int32_t) {
    const BufferTarget& target = *static_cast<const BufferTarget*>(context);
    // Placing by rowIndex makes arrival order irrelevant. Only rowBytes are copied, so bytes
    // between rowBytes and the stride keep their contents.
    std::memcpy(target.pixels + static_cast<size_t>(rowIndex) * static_cast<size_t>(target.stride),
                row, static_cast<size_t>(target.rowBytes));
    return 1;
}

}  // namespace

extern "C" GIFHOST_API int32_t gifhostRowBytes(int32_t width, int32_t bitsPerPixel) {
    if (width < 0 || bitsPerPixel < 1 || bitsPerPixel > 8) return 0;
    // Rounds up to whole bytes without the 4-byte padding: 5 pixels at 3 bits give (15 + 7) / 8 =
    // 2.
    return static_cast<int32_t>((static_cast<int64_t>(width) * bitsPerPixel + 7) / 8);
}

extern "C" GIFHOST_API int32_t gifhostLoadRows(GifHostFile* file, int32_t bitsPerPixel,
                                               int32_t directRows, GifHostRowSink sink,
                                               void* context, BitmapRecord* loaded) {
    if (!file || !sink || bitsPerPixel < 1 || bitsPerPixel > 8) return GIFHOST_RESULT_BAD_ARGUMENT;
    const GifHostFilter* filter = gifhostFilter();
    if (!filter) return GIFHOST_RESULT_NO_FILTER;
    BitmapRecord bitmap{};
    // Without a located page the size stays 0 by 0; the filter is still called, and deliverRow
    // refuses any row.
    if (file->located) {
        bitmap.Width = file->info.Width;
        bitmap.Height = file->info.Height;
    }
    bitmap.BitsPerPixel = bitsPerPixel;
    bitmap.BytesPerLine = storedRowBytes(bitmap.Width, bitsPerPixel);
    RowDelivery delivery{sink, context};
    LoadRequest request{};
    request.FileName = file->fileName.c_str();
    request.Bitmap = &bitmap;
    request.Callback = deliverRow;
    request.DirectRows = directRows ? 1 : 0;
    request.UserData = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&delivery));
    request.Holder = &file->holder;
    const int32_t result = filter->load(&request);
    // Copied on failure too, so check the result before relying on the attributes.
    if (loaded) *loaded = bitmap;
    return result;
}

extern "C" GIFHOST_API int32_t gifhostLoad(GifHostFile* file, int32_t bitsPerPixel, uint8_t* pixels,
                                           int32_t stride, BitmapRecord* loaded) {
    if (!file || !pixels || !file->located) return GIFHOST_RESULT_BAD_ARGUMENT;
    const int32_t rowBytes = gifhostRowBytes(file->info.Width, bitsPerPixel);
    // Zero means a depth outside 1-8 or an empty page. The caller's buffer must hold Height rows
    // at this stride.
    if (rowBytes == 0 || stride < rowBytes) return GIFHOST_RESULT_BAD_ARGUMENT;
    BufferTarget target{pixels, stride, rowBytes};
    // Direct rows suit copyRow, which needs no particular order.
    return gifhostLoadRows(file, bitsPerPixel, 1, copyRow, &target, loaded);
}

extern "C" GIFHOST_API int32_t gifhostPalette(const BitmapRecord* bitmap,
                                              PaletteEntry entries[GIFFLT_PALETTE_ENTRIES]) {
    if (!bitmap || !entries) return GIFHOST_RESULT_BAD_ARGUMENT;
    if (bitmap->ColorCount <= 0) return 0;
    const int32_t count =
        kernelPaletteEntries(bitmap->PaletteHandle, entries, GIFFLT_PALETTE_ENTRIES);
    // The kernel returns how many entries the palette holds, which can exceed the 256 copied, so
    // the count is capped.
    return count < 0 ? GIFHOST_RESULT_BAD_ARGUMENT
                     : (count > GIFFLT_PALETTE_ENTRIES ? GIFFLT_PALETTE_ENTRIES : count);
}

extern "C" GIFHOST_API int32_t gifhostComment(const char* fileName, int32_t page, uint8_t* buffer,
                                              uint32_t size) {
    if (!fileName) return GIFHOST_RESULT_BAD_ARGUMENT;
    const GifHostFilter* filter = gifhostFilter();
    if (!filter) return GIFHOST_RESULT_NO_FILTER;
    CommentRequest request{};
    request.FileName = fileName;
    request.Kind = GIFFLT_COMMENT_KIND;
    request.Buffer = buffer;
    // A null buffer gets size 0, which turns the call into a length query.
    request.BufferSize = buffer ? size : 0;
    request.PageNumber = page;
    return filter->comment(&request);
}
