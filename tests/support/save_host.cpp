/*
 * Plays the host's part in a save: a request carries three callbacks, which log their arguments in
 * a SaveHost and answer from its page. A page must be set up first, because that step also writes
 * the host's address into the source bitmap, where the callbacks look for it. Preparing hands out
 * the host's own bitmap and palette, fetching fills one row per call, and releasing frees the row
 * buffer. The call records build up over several saves until forgetCalls clears them.
 */
#include "tests/support/save_host.h"

#include <cstring>

#include "host/kernel_services.h"
#include "tests/support/rows.h"
#if defined(IMGKERNEL_TESTING)
#include "tests/support/recording_kernel.h"
#endif

namespace {

// What a live recording kernel has logged and holds; the shipped kernel (the benchmarks)
// records nothing.
struct KernelHoldings {
    size_t calls = 0, handles = 0, blocks = 0;
};

// The three numbers stay 0 when no recorder is live, so a 0 in a release record proves something
// only while a RecordingKernel exists.
KernelHoldings kernelHoldings() {
    KernelHoldings holdings;
#if defined(IMGKERNEL_TESTING)
    if (const RecordingKernel* kernel = RecordingKernel::current()) {
        holdings.calls = kernel->calls().size();
        holdings.handles = kernel->liveHandles();
        holdings.blocks = kernel->liveBlocks();
    }
#endif
    return holdings;
}

SaveHost& hostOf(BitmapRecord* source) {
    SaveHost* host = nullptr;
    // Copied bytewise because the pointer is kept in raw bytes of the record; describePage stores
    // it the same way.
    std::memcpy(&host, source->hostBytes0, sizeof host);
    return *host;
}

int32_t KERNEL_CALL prepareBitmap(BitmapRecord* source, BitmapRecord** prepared,
                                  int32_t bitsPerPixel, uint32_t* options, int32_t zero,
                                  int32_t one, int32_t arg1, int32_t arg2, PagePalette** palette) {
    SaveHost& host = hostOf(source);
    host.prepares.push_back(
        {source, prepared, bitsPerPixel, options, zero, one, arg1, arg2, palette});
    ++host.callbacks;
    // Independent of prepareResult, so a test can report success without a bitmap, or failure with
    // one. When false, the caller's two pointers stay as they were.
    if (host.prepareGivesBitmap) {
        *prepared = &host.prepared;
        *palette = &host.palette;
    }
    return host.prepareResult;
}

// Packs the picture row most significant bit first at the prepared depth, as bitmaps hold it.
int32_t KERNEL_CALL fetchRows(BitmapRecord* source, BitmapRecord* prepared, uint8_t* row,
                              int32_t rowIndex, int32_t rowCount, uint32_t options, int32_t arg1,
                              int32_t arg2, PagePalette* palette) {
    SaveHost& host = hostOf(source);
    host.fetches.push_back(
        {source, prepared, row, rowIndex, rowCount, options, arg1, arg2, palette});
    ++host.callbacks;
    // The call is already logged, so the count starts at 1 and the default failFetchAt of 0 never
    // matches. Failed and refused fetches count too.
    if (host.failFetchAt == static_cast<int>(host.fetches.size())) return host.fetchFailure;
    // A row outside the page is refused: the host reads nothing beyond its own page.
    if (rowCount != 1 || rowIndex < 0 || rowIndex >= host.height) return 0;
    // The page is kept top row first. For a bottom-up source of height 10, row index 0 is
    // therefore picture row 9.
    const int y = source->RowOrder == kRowOrderBottomUp ? host.height - 1 - rowIndex : rowIndex;
    if (host.fillRow) {
        host.fillRow(y, row);
        return 1;
    }
    const int bits = prepared->BitsPerPixel;
    // Clears the whole stored row, since setPixel changes only the bits of its own field; the
    // padding after the last pixel would otherwise keep old buffer contents.
    std::memset(row, 0, static_cast<size_t>(prepared->BytesPerLine));
    for (int x = 0; x < host.width; ++x)
        setPixel(row, bits, x, host.indices[static_cast<size_t>(y) * host.width + x]);
    return 1;
}

int32_t KERNEL_CALL releaseBitmap(BitmapRecord* source, BitmapRecord** prepared, uint32_t* options,
                                  uint8_t** rowBuffer, PagePalette** palette) {
    SaveHost& host = hostOf(source);
    // Taken before the buffer is freed below, so the record still counts a tracked row buffer
    // among the live blocks and leaves out the free call itself.
    const KernelHoldings kernel = kernelHoldings();
    host.releases.push_back({source, prepared, options, rowBuffer, palette,
                             rowBuffer ? *rowBuffer : nullptr, kernel.calls, host.callbacks,
                             kernel.handles, kernel.blocks});
    ++host.callbacks;
    // The row buffer is the host's to dispose of.
    if (rowBuffer && *rowBuffer) {
        // Goes through the kernel service, so a live recorder sees the block released. Clearing
        // the caller's pointer then keeps a second release from freeing it again.
        kernelFree(*rowBuffer);
        *rowBuffer = nullptr;
    }
    return 1;
}

// The page's size and depth in the host and in both bitmaps, the host's address where the
// callbacks find it, and a black palette.
void describePage(SaveHost& host, int32_t w, int32_t h, int32_t bits, int32_t bytesPerLine) {
    host.width = w;
    host.height = h;
    host.bitsPerPixel = bits;
    SaveHost* self = &host;
    // Ties the bitmap to this one host object, which must stay at its address as long as callbacks
    // may come.
    std::memcpy(host.source.hostBytes0, &self, sizeof self);
    for (BitmapRecord* bitmap : {&host.source, &host.prepared}) {
        bitmap->Width = w;
        bitmap->Height = h;
        bitmap->BitsPerPixel = bits;
        bitmap->BytesPerLine = bytesPerLine;
    }
    for (int i = 0; i < kPaletteEntries; ++i) host.palette.Entries[i] = PaletteEntry{0, 0, 0, 0};
}

}  // namespace

void SaveHost::setPage(int w, int h, int bits, std::vector<uint8_t> pixels,
                       const std::vector<Rgb3>& colors) {
    // Has to run before the colours are stored, because it blackens the whole palette.
    describePage(*this, w, h, bits, storedRowBytes(w, bits));
    indices = std::move(pixels);
    // Colours come as red, green, blue and are stored in reverse order. Those beyond the palette's
    // size are ignored.
    for (size_t i = 0; i < colors.size() && i < kPaletteEntries; ++i)
        palette.Entries[i] = PaletteEntry{colors[i][2], colors[i][1], colors[i][0], 0};
}

void SaveHost::setGeneratedPage(int32_t w, int32_t h, int32_t bits,
                                std::function<uint8_t(int32_t x, int32_t y)> pixel) {
    describePage(*this, w, h, bits, kernelRowSize(w, 1, w, bits));
    indices.clear();
    for (int i = 0; i < (1 << bits) && i < kPaletteEntries; ++i) {
        // The casts wrap modulo 256: entry 100 gets 300 - 256 = 44 as its first value.
        palette.Entries[i] =
            PaletteEntry{static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i),
                         static_cast<uint8_t>(i * 17), 0};
    }
    // The row filler keeps a pointer to the prepared bitmap, so it uses the width, depth and row
    // size found there at fetch time, not those of this call.
    const BitmapRecord* layout = &prepared;
    fillRow = [layout, pixel = std::move(pixel)](int32_t y, uint8_t* row) {
        std::memset(row, 0, static_cast<size_t>(layout->BytesPerLine));
        for (int32_t x = 0; x < layout->Width; ++x)
            setPixel(row, layout->BitsPerPixel, x, pixel(x, y));
    };
}

// Needs a page whose indices are in memory, as setPage leaves it. The packed copy is a snapshot:
// later changes to the indices or the row size do not reach it.
void SaveHost::keepPackedRows() {
    const size_t stride = static_cast<size_t>(prepared.BytesPerLine);
    std::vector<uint8_t> rows(stride * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            setPixel(rows.data() + stride * y, bitsPerPixel, x,
                     indices[static_cast<size_t>(y) * width + x]);
        }
    }
    fillRow = [stride, rows = std::move(rows)](int32_t y, uint8_t* row) {
        std::memcpy(row, rows.data() + stride * static_cast<size_t>(y), stride);
    };
}

void SaveHost::forgetCalls() {
    prepares.clear();
    fetches.clear();
    releases.clear();
    // Reset together with the lists so that callIndex starts at 0 again. The behaviour settings
    // stay, so a planned fetch failure strikes again in the next save.
    callbacks = 0;
}

std::vector<int32_t> SaveHost::fetchedRows() const {
    std::vector<int32_t> rows;
    for (const FetchCall& call : fetches) rows.push_back(call.rowIndex);
    return rows;
}

SaveRequest makeSaveRequest(SaveHost& host, const char* fileName) {
    SaveRequest request{};
    request.FileName = fileName;
    // The request points into the host, which must outlive it.
    request.Bitmap = &host.source;
    request.BitsPerPixel = host.bitsPerPixel;
    request.PageNumber = 1;
    request.PrepareBitmap = prepareBitmap;
    request.ReleaseBitmap = releaseBitmap;
    request.FetchRows = fetchRows;
    request.CommentSource = &host.comment;
    return request;
}

std::vector<Rgb3> rampPalette(int entries) {
    std::vector<Rgb3> colors;
    // Values wrap modulo 256: entry 40 has 280 - 256 = 24 as its blue.
    for (int i = 0; i < entries; ++i)
        colors.push_back(
            {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    return colors;
}

std::vector<uint8_t> noiseIndices(size_t count, int bits, uint32_t seed) {
    std::vector<uint8_t> out(count);
    // A zero state would stay zero through every shift and xor, so seed 0 is replaced and gives
    // the same noise as seed 1.
    uint32_t state = seed ? seed : 1;
    for (auto& value : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Keeps the low bits only. With seed 1 the first state is 270369 (0x42021), which gives 1
        // at 2 bits and 33 at 8 bits.
        value = static_cast<uint8_t>(state & ((1u << bits) - 1));
    }
    return out;
}
