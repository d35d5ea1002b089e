// fltSave asked to append a small generated bitmap to a fuzzed existing file, then the result
// read back with fltInfo and fltLoad. The page's depth, size, flags, comment and palette come
// from the input, its depth often from the fuzzed file's own header so that appending is
// really tried. Checked: success (the file is writable), the release callback called exactly
// once with the row buffer from the kernel, nothing left open or allocated, and the page read
// back with the pixels written whenever the file can be read. A third of the runs meet one
// failing kernel call during the save, and must give the result that failure leads to.
#include <cstring>
#include <vector>

#include "filter/entry_points.h"
#include "filter/results.h"
#include "gifhost.h"
#include "fuzz/fuzz_host.h"
#include "host/kernel_services.h"
#include "tests/support/save_host.h"

namespace {

// Palette index of picture pixel (x, y): a pattern with runs and changes, within the depth.
uint8_t patternPixel(uint32_t seed, int32_t depth, int32_t x, int32_t y) {
    const uint32_t value =
        (seed >> (x % 7)) + static_cast<uint32_t>(x / 3) * 5 + static_cast<uint32_t>(y) * 3;
    return static_cast<uint8_t>(value & ((1u << depth) - 1));
}

// What the host saw of the save: each callback once per row at most, with its own records and
// the row buffer from the kernel handed back once.
void checkCallbacks(const SaveHost& host, int32_t depth) {
    FUZZ_CHECK(host.prepares.size() == 1 && host.releases.size() == 1,
               "PrepareBitmap %d, ReleaseBitmap %d calls", static_cast<int>(host.prepares.size()),
               static_cast<int>(host.releases.size()));
    const PrepareCall& prepare = host.prepares[0];
    FUZZ_CHECK(
        prepare.source == &host.source && prepare.zero == 0 && prepare.one == 1 && prepare.options,
        "PrepareBitmap arguments");
    FUZZ_CHECK(prepare.bitsPerPixel == depth, "PrepareBitmap depth %d", prepare.bitsPerPixel);
    for (const FetchCall& fetch : host.fetches) {
        FUZZ_CHECK(fetch.source == &host.source && fetch.prepared == &host.prepared &&
                       fetch.palette == &host.palette,
                   "FetchRows pointers");
        FUZZ_CHECK(
            fetch.rowCount == 1 && fetch.rowIndex >= 0 && fetch.rowIndex < host.source.Height,
            "FetchRows row %d", fetch.rowIndex);
    }
    const ReleaseCall& release = host.releases[0];
    FUZZ_CHECK(release.source == &host.source && release.prepared && release.options &&
                   release.rowBuffer && release.palette,
               "ReleaseBitmap arguments");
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
    const int32_t fileDepth = existingDepth(data, size);
    const int32_t depth =
        (fileDepth && (hash & 3)) ? fileDepth : static_cast<int32_t>(hash >> 2) % 8 + 1;
    const int32_t width = static_cast<int32_t>(hash >> 5) % 37 + 1;
    const int32_t height = static_cast<int32_t>(hash >> 11) % 23 + 1;
    host.setGeneratedPage(width, height, depth, [hash, depth](int32_t x, int32_t y) {
        return patternPixel(hash, depth, x, y);
    });
    // The source is the host's own true-colour bitmap; the prepared one is at the page's depth.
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
    host.comment.Text = (hash >> 26) & 1 ? commentText.data() : nullptr;
    host.comment.Length = static_cast<int32_t>(commentText.size());

    SaveRequest request = makeSaveRequest(host, file.name());
    request.BitsPerPixel = depth;
    request.Options = kOptionAppend;
    request.Flags =
        (hash >> 27) & (kSaveBackgroundGiven | kSavePaletteGiven | kSaveInterlaced | kSaveLoop);
    request.PageNumber = static_cast<int32_t>(hash % 3) + 1;
    request.ScreenWidth = (hash & 0x40) ? width + 3 : 0;
    request.ScreenHeight = (hash & 0x80) ? height + 1 : 0;
    request.LoopCount = static_cast<int32_t>(hash & 0xFFFF);
    request.BackgroundColor = (hash & 0x100) ? kPaletteIndexForm | 1 : 0x00804020;
    std::memcpy(request.Palette, host.palette.Entries, sizeof request.Palette);
    request.Palette[0].Red ^= static_cast<uint8_t>(hash & 0x200 ? 0x40 : 0);

    // A third of the runs meet one failing kernel call during the save.
    const uint32_t faultChoice = hash * 2654435761u;
    const FuzzFault faults[] = {FuzzFault::Open, FuzzFault::Read, FuzzFault::Write, FuzzFault::Seek,
                                FuzzFault::Alloc};
    const FuzzFault fault = faultChoice % 3 == 0 ? faults[(faultChoice >> 8) % 5] : FuzzFault::None;
    planFault(fault, static_cast<int>((faultChoice >> 16) % 40) + 1);

    const FuzzKernelCounts before = fuzzKernelCounts();
    const int32_t result = fltSave(&request);
    const FuzzKernelCounts after = fuzzKernelCounts();
    const bool faulted = faultsInjected() > 0;
    planFault(FuzzFault::None, 0);
    if (!faulted) {
        FUZZ_CHECK(result == ResultOk, "fltSave result %d", result);
    } else if (fault == FuzzFault::Open) {
        // The first open may be the look at the existing file, which only makes a new one.
        FUZZ_CHECK(result == ResultOk || result == ResultCreateFailed,
                   "fltSave with a failed open: %d", result);
    } else if (fault == FuzzFault::Read) {
        FUZZ_CHECK(result == ResultOk, "fltSave with a failed read of the old file: %d", result);
    } else if (fault == FuzzFault::Write) {
        FUZZ_CHECK(result == ResultWriteFailed, "fltSave with a failed write: %d", result);
    } else if (fault == FuzzFault::Alloc) {
        FUZZ_CHECK(result == ResultNoMemory, "fltSave with a failed allocation: %d", result);
    } else {
        FUZZ_CHECK(isNamedResult(result), "fltSave with a failed seek: %d", result);
    }
    checkCallbacks(host, depth);
    const int fetched = static_cast<int>(host.fetches.size());
    if (!faulted) FUZZ_CHECK(fetched == height, "%d rows fetched of %d", fetched, height);
    FUZZ_CHECK(after.liveHandles == before.liveHandles && after.liveBlocks == before.liveBlocks,
               "fltSave left %lld handles, %lld blocks",
               static_cast<long long>(after.liveHandles - before.liveHandles),
               static_cast<long long>(after.liveBlocks - before.liveBlocks));

    // Read the file back: the new page is its last page.
    if (faulted) return 0;
    const std::vector<uint8_t> written = file.bytes();
    const bool created = size < 13 || std::memcmp(written.data(), data, 13) != 0;
    GifHostFile* saved = nullptr;
    FUZZ_CHECK(gifhostOpen(file.name(), &saved) == ResultOk, "cannot open the saved file");
    FileInfoRecord info;
    std::memset(&info, 0, sizeof info);
    const int32_t located = gifhostLocate(saved, 0x7FFF, &info);
    if (created)
        FUZZ_CHECK(located == ResultOk && info.PageNumber == 1, "new file unreadable: %d", located);
    if (located == ResultOk && info.Width == width && info.Height == height) {
        const LoadOutcome loaded =
            loadPage(file.name(), *gifhostHolder(saved), info, 8, true, int64_t{1} << 20, -1, true);
        if (created)
            FUZZ_CHECK(loaded.result == ResultOk, "new file's page does not load: %d",
                       loaded.result);
        if (loaded.result == ResultOk) {
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t got = loaded.rows[static_cast<size_t>(y) * width + x];
                    const uint8_t wrote = patternPixel(hash, depth, x, y);
                    FUZZ_CHECK(got == wrote, "pixel (%d, %d) read back %u, written %u", x, y, got,
                               wrote);
                }
            }
        }
    }
    gifhostClose(saved);
    const FuzzKernelCounts end = fuzzKernelCounts();
    FUZZ_CHECK(end.liveBlocks == 0 && end.liveHandles == 0, "blocks or handles left at the end");
    return 0;
}
