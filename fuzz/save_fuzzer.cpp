// fltSave asked to append a small generated bitmap to a fuzzed existing file, then the result
// read back with fltInfo and fltLoad. The page's depth, size, flags, comment and palette come
// from the input, its depth often from the fuzzed file's own header so that appending is
// really tried. Checked: success (the file is writable), the release callback called exactly
// once with the row buffer from the kernel, nothing left open or allocated, and the page read
// back with the pixels written whenever the file can be read.
#include <cstring>
#include <vector>

#include "filter/entry_points.h"
#include "filter/results.h"
#include "fuzz/fuzz_host.h"
#include "host/kernel_services.h"

namespace {

struct SaveHost {
    BitmapRecord source;
    BitmapRecord prepared;
    PagePalette palette;
    uint32_t seed;
    int prepareCalls = 0;
    int releaseCalls = 0;
    int fetchCalls = 0;
};

SaveHost* gHost;  // the host of the current run; the callbacks have no argument for it

// Palette index of picture pixel (x, y): a pattern with runs and changes, within the depth.
uint8_t pixelAt(const SaveHost& host, int32_t x, int32_t y) {
    const uint32_t value = (host.seed >> (x % 7)) + static_cast<uint32_t>(x / 3) * 5 + static_cast<uint32_t>(y) * 3;
    return static_cast<uint8_t>(value & ((1u << host.prepared.BitsPerPixel) - 1));
}

int32_t KERNEL_CALL prepareBitmap(BitmapRecord* source, BitmapRecord** prepared, int32_t bitsPerPixel,
                                  uint32_t* options, int32_t zero, int32_t one, int32_t, int32_t,
                                  PagePalette** palette) {
    SaveHost& host = *gHost;
    ++host.prepareCalls;
    FUZZ_CHECK(source == &host.source && zero == 0 && one == 1 && options, "PrepareBitmap arguments");
    FUZZ_CHECK(bitsPerPixel == host.prepared.BitsPerPixel, "PrepareBitmap depth %d", bitsPerPixel);
    *prepared = &host.prepared;
    *palette = &host.palette;
    return 1;
}

int32_t KERNEL_CALL fetchRows(BitmapRecord* source, BitmapRecord* prepared, uint8_t* row, int32_t rowIndex,
                              int32_t rowCount, uint32_t, int32_t, int32_t, PagePalette* palette) {
    SaveHost& host = *gHost;
    ++host.fetchCalls;
    FUZZ_CHECK(source == &host.source && prepared == &host.prepared && palette == &host.palette,
               "FetchRows pointers");
    FUZZ_CHECK(rowCount == 1 && rowIndex >= 0 && rowIndex < host.source.Height, "FetchRows row %d", rowIndex);
    // The source's stored row, in the prepared bitmap's format: packed at its depth.
    const int32_t y = host.source.RowOrder == kRowOrderBottomUp ? host.source.Height - 1 - rowIndex : rowIndex;
    const int32_t depth = host.prepared.BitsPerPixel;
    std::memset(row, 0, static_cast<size_t>(host.prepared.BytesPerLine));
    for (int32_t x = 0; x < host.prepared.Width; ++x) {
        const uint32_t bit = static_cast<uint32_t>(x) * depth;
        const uint32_t shifted = static_cast<uint32_t>(pixelAt(host, x, y)) << (16 - depth - bit % 8);
        row[bit / 8] |= static_cast<uint8_t>(shifted >> 8);
        if (bit % 8 + depth > 8) row[bit / 8 + 1] |= static_cast<uint8_t>(shifted);
    }
    return 1;
}

int32_t KERNEL_CALL releaseBitmap(BitmapRecord* source, BitmapRecord** prepared, uint32_t* options,
                                  uint8_t** rowBuffer, PagePalette** palette) {
    SaveHost& host = *gHost;
    ++host.releaseCalls;
    FUZZ_CHECK(source == &host.source && prepared && options && rowBuffer && palette, "ReleaseBitmap arguments");
    kernelFree(*rowBuffer);  // the kernel's block, handed to the host to release
    *rowBuffer = nullptr;
    return 1;
}

// Depth of the fuzzed file's global colour table, or 0 when it has none.
int32_t existingDepth(const uint8_t* data, size_t size) {
    if (size < 13 || !(data[10] & 0x80)) return 0;
    return (data[10] & 7) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    installFuzzKernel();
    FuzzFile file(data, size, "save");
    const uint32_t hash = inputHash(data, size);

    SaveHost host;
    std::memset(&host.source, 0, sizeof host.source);
    std::memset(&host.prepared, 0, sizeof host.prepared);
    std::memset(&host.palette, 0, sizeof host.palette);
    host.seed = hash;
    gHost = &host;

    const int32_t fileDepth = existingDepth(data, size);
    const int32_t depth = (fileDepth && (hash & 3)) ? fileDepth : static_cast<int32_t>(hash >> 2) % 8 + 1;
    const int32_t width = static_cast<int32_t>(hash >> 5) % 37 + 1;
    const int32_t height = static_cast<int32_t>(hash >> 11) % 23 + 1;
    host.prepared.Width = host.source.Width = width;
    host.prepared.Height = host.source.Height = height;
    host.prepared.BitsPerPixel = depth;
    host.prepared.BytesPerLine = kernelRowSize(width, 1, width, depth);
    host.source.BitsPerPixel = 24;
    host.source.BytesPerLine = kernelRowSize(width, 1, width, 24);
    host.source.RowOrder = (hash & 0x10000) ? kRowOrderBottomUp : 0;
    host.prepared.Flags = (hash >> 17) & (kBitmapTransparent | kBitmapUserInput);
    host.prepared.Left = static_cast<int32_t>(hash % 50);
    host.prepared.Top = static_cast<int32_t>(hash % 13);
    host.prepared.Delay = (hash >> 3) % 5000;
    host.prepared.TransparentColor = kPaletteIndexForm | ((hash >> 9) & 0xFF);
    host.prepared.Disposal = static_cast<int32_t>((hash >> 20) & 7);
    // The page's palette: the fuzzed file's own global table (no local table needed) or another.
    const int colours = 1 << depth;
    for (int i = 0; i < colours; ++i) {
        const size_t at = 13 + 3 * static_cast<size_t>(i);
        const bool fromFile = (hash & 0x20000) && fileDepth == depth && at + 2 < size;
        host.palette.Entries[i].Red = fromFile ? data[at] : static_cast<uint8_t>(i * 37 + hash);
        host.palette.Entries[i].Green = fromFile ? data[at + 1] : static_cast<uint8_t>(i * 11);
        host.palette.Entries[i].Blue = fromFile ? data[at + 2] : static_cast<uint8_t>(255 - i);
    }

    std::vector<uint8_t> commentText((hash >> 24) % 4 == 3 ? 300 : (hash >> 24) % 4, 'c');
    CommentRecord comment;
    std::memset(&comment, 0, sizeof comment);
    comment.Text = (hash >> 26) & 1 ? commentText.data() : nullptr;
    comment.Length = static_cast<int32_t>(commentText.size());

    SaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.FileName = file.name();
    request.Bitmap = &host.source;
    request.BitsPerPixel = depth;
    request.Options = kOptionAppend;
    request.Flags = (hash >> 27) & (kSaveBackgroundGiven | kSavePaletteGiven | kSaveInterlaced | kSaveLoop);
    request.PageNumber = static_cast<int32_t>(hash % 3) + 1;
    request.ScreenWidth = (hash & 0x40) ? width + 3 : 0;
    request.ScreenHeight = (hash & 0x80) ? height + 1 : 0;
    request.LoopCount = static_cast<int32_t>(hash & 0xFFFF);
    request.BackgroundColor = (hash & 0x100) ? kPaletteIndexForm | 1 : 0x00804020;
    std::memcpy(request.Palette, host.palette.Entries, sizeof request.Palette);
    request.Palette[0].Red ^= static_cast<uint8_t>(hash & 0x200 ? 0x40 : 0);
    request.PrepareBitmap = prepareBitmap;
    request.ReleaseBitmap = releaseBitmap;
    request.FetchRows = fetchRows;
    request.CommentSource = &comment;

    const FuzzKernelCounts before = fuzzKernelCounts();
    const int32_t result = fltSave(&request);
    const FuzzKernelCounts after = fuzzKernelCounts();
    FUZZ_CHECK(result == ResultOk, "fltSave result %d", result);
    FUZZ_CHECK(host.prepareCalls == 1 && host.releaseCalls == 1, "PrepareBitmap %d, ReleaseBitmap %d calls",
               host.prepareCalls, host.releaseCalls);
    FUZZ_CHECK(host.fetchCalls == height, "%d rows fetched of %d", host.fetchCalls, height);
    FUZZ_CHECK(after.liveHandles == before.liveHandles && after.liveBlocks == before.liveBlocks,
               "fltSave left %lld handles, %lld blocks", static_cast<long long>(after.liveHandles - before.liveHandles),
               static_cast<long long>(after.liveBlocks - before.liveBlocks));

    // Read the file back: the new page is its last page.
    const std::vector<uint8_t> written = file.bytes();
    const bool created = size < 13 || std::memcmp(written.data(), data, 13) != 0;
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    FUZZ_CHECK(handle >= 0, "cannot open the saved file");
    PageStateHolder holder;
    std::memset(&holder, 0, sizeof holder);
    holder.TargetPage = 0x7FFF;
    FileInfoRecord info;
    std::memset(&info, 0, sizeof info);
    InfoRequest infoRequest;
    std::memset(&infoRequest, 0, sizeof infoRequest);
    infoRequest.FileHandle = handle;
    infoRequest.Info = &info;
    infoRequest.PageNumber = 0x7FFF;
    infoRequest.Holder = &holder;
    const int32_t located = fltInfo(&infoRequest);
    if (created) FUZZ_CHECK(located == ResultOk && info.PageNumber == 1, "new file unreadable: %d", located);
    if (located == ResultOk && info.Width == width && info.Height == height) {
        const LoadOutcome loaded = loadPage(file.name(), holder, info, 8, true, int64_t{1} << 20, -1, true);
        if (created) FUZZ_CHECK(loaded.result == ResultOk, "new file's page does not load: %d", loaded.result);
        if (loaded.result == ResultOk) {
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t got = loaded.rows[static_cast<size_t>(y) * width + x];
                    FUZZ_CHECK(got == pixelAt(host, x, y), "pixel (%d, %d) read back %u, written %u", x, y, got,
                               pixelAt(host, x, y));
                }
            }
        }
    }
    kernelFree(holder.State);
    kernelClose(handle);
    const FuzzKernelCounts end = fuzzKernelCounts();
    FUZZ_CHECK(end.liveBlocks == 0 && end.liveHandles == 0, "blocks or handles left at the end");
    gHost = nullptr;
    return 0;
}
