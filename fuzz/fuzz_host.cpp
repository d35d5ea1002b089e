/*
 * Puts recording wrappers around the built-in kernel services and drives page loads through them.
 * Each wrapper notes what the real service handed out or took back, refuses oversized requests and
 * can make one planned call fail. installFuzzKernel has to run first, since it fills the table of
 * real services that the wrappers call; after that, two snapshots of the counters around a call
 * show what it left behind. loadPage does this for one fltLoad, with watchRow checking each row
 * and reporting back through a RowWatch that both share.
 */
#include "fuzz/fuzz_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include <unistd.h>

#include "filter/entry_points.h"
#include "filter/results.h"
#include "gifhost.h"
#include "host/kernel_services.h"
#include "kernel/kernel_testing.h"
#include "platform/text_drawing_control.h"
#include "tests/support/rows.h"

void fuzzFail(const char* file, int line, const char* condition, const char* format, ...) {
    std::fprintf(stderr, "\n%s:%d: check failed: %s\n  ", file, line, condition);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    // Abort runs no destructors, so the temporary file of a failing input stays on disk.
    std::abort();
}

namespace {

// gifkit reads and writes on threads of its own, so every count below is kept under one lock;
// the real services are called outside it.
std::mutex gBooks;
using Books = std::lock_guard<std::mutex>;

KernelServices gReal;
// The live count is the number of entries and the checks look up the keys; a block is live for as
// long as its address is in here.
std::unordered_map<void*, int64_t> gBlocks;
std::set<int32_t> gHandles;
std::set<const BitmapRecord*> gBitmaps;
// Counts attempts, including opens that fail, and never goes down, so callers compare two
// readings.
int64_t gOpens = 0;

FuzzFault gFault = FuzzFault::None;
int gFaultAt = 0;
int gFaultCalls = 0;
int gInjected = 0;

// The limit itself still passes: 327680 bytes are allowed, 327681 are refused. A negative size is
// refused too.
bool tooLarge(int64_t size) { return size < 0 || size > kFuzzMemoryLimit; }

// Counts a call of `service` and says whether the plan makes it fail.
bool failing(FuzzFault service) {
    Books books(gBooks);
    // Calls of other services do not advance the counter. With a plan for the 3rd read, reads 1
    // and 2 pass, the 3rd fails, and later ones pass again because the counter has moved beyond
    // gFaultAt.
    if (service != gFault || ++gFaultCalls != gFaultAt) return false;
    ++gInjected;
    return true;
}

int32_t KERNEL_CALL budgetOpen(const char* name, int32_t flags, int32_t permission) {
    {
        // The inner scope releases the lock before failing() takes it again; the mutex is not
        // recursive, so holding it across that call would deadlock.
        Books books(gBooks);
        ++gOpens;
    }
    if (failing(FuzzFault::Open)) return -1;
    const int32_t handle = gReal.open(name, flags, permission);
    Books books(gBooks);
    if (handle >= 0) gHandles.insert(handle);
    return handle;
}

int32_t KERNEL_CALL budgetClose(int32_t handle) {
    {
        Books books(gBooks);
        FUZZ_CHECK(gHandles.count(handle), "close of handle %d that is not open", handle);
        // Forgotten before the real close: once closed, the same number may be given to an open on
        // another thread, and a later erase would drop that new entry.
        gHandles.erase(handle);
    }
    return gReal.close(handle);
}

int32_t KERNEL_CALL faultyRead(int32_t handle, void* dst, int32_t count) {
    // A planned failure leaves the real service uncalled, so the file position does not move and
    // dst is not touched.
    return failing(FuzzFault::Read) ? 0 : gReal.read(handle, dst, count);
}

int32_t KERNEL_CALL faultyWrite(int32_t handle, const void* src, int32_t count) {
    return failing(FuzzFault::Write) ? 0 : gReal.write(handle, src, count);
}

int32_t KERNEL_CALL faultySeek(int32_t handle, int32_t offset, int32_t origin) {
    return failing(FuzzFault::Seek) ? -1 : gReal.seek(handle, offset, origin);
}

void* KERNEL_CALL budgetAlloc(int32_t size) {
    // failing() stands first so that a request refused for its size still counts as a call towards
    // the planned fault.
    if (failing(FuzzFault::Alloc) || tooLarge(size)) return nullptr;
    void* block = gReal.alloc(size);
    Books books(gBooks);
    if (block) gBlocks[block] = size;
    return block;
}

void* KERNEL_CALL budgetAllocZero(int32_t size, int32_t one) {
    if (failing(FuzzFault::Alloc) || tooLarge(size)) return nullptr;
    void* block = gReal.allocZero(size, one);
    Books books(gBooks);
    if (block) gBlocks[block] = size;
    return block;
}

void* KERNEL_CALL budgetRealloc(void* block, int32_t size) {
    {
        Books books(gBooks);
        // A null block is accepted here, as realloc then acts as a plain allocation; the erase
        // below finds nothing for it.
        FUZZ_CHECK(!block || gBlocks.count(block), "realloc of a block %p the kernel never gave",
                   block);
    }
    // On refusal the old block stays allocated and recorded, so the caller still has to release
    // it.
    if (failing(FuzzFault::Alloc) || tooLarge(size)) return nullptr;
    void* grown = gReal.realloc(block, size);
    if (grown) {
        Books books(gBooks);
        // Erase comes before the insert because a block may grow in place: with grown equal to
        // block, the other order would remove the entry just made.
        gBlocks.erase(block);
        gBlocks[grown] = size;
    }
    return grown;
}

int32_t KERNEL_CALL budgetFree(void* block) {
    if (block) {
        Books books(gBooks);
        FUZZ_CHECK(gBlocks.count(block), "release of a block %p the kernel never gave", block);
        // The entry goes before the memory does, since a freed address can be handed out again at
        // once on another thread.
        gBlocks.erase(block);
    }
    return gReal.free(block);
}

// The kernel keeps every palette for the life of the process; a fuzzing process makes millions,
// and memory that grows with every input would make libFuzzer look for leaks after each one.
// The handle is only stored by the filter, so a stand-in that reads the entries will do.
uint32_t KERNEL_CALL readPalette(const PaletteEntry* entries, int32_t count) {
    FUZZ_CHECK(count > 0 && count <= kPaletteEntries, "palette of %d entries", count);
    uint32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += entries[i].Red + entries[i].Green + entries[i].Blue;
    // The result lies between 0x10000 and 0x1FFFF, so it is never zero. One entry of 1, 2, 3 gives
    // 0x10006; palettes with equal sums share a handle.
    return 0x10000u + (sum & 0xFFFF);
}

int32_t KERNEL_CALL budgetAllocBitmap(BitmapRecord* bitmap, int32_t one) {
    // Widened before multiplying, because 65535 lines of 65535 bytes would overflow 32 bits and
    // could slip under the limit.
    const int64_t size = static_cast<int64_t>(bitmap->Height) * bitmap->BytesPerLine;
    if (failing(FuzzFault::AllocBitmap) || tooLarge(size)) return -3;
    const int32_t result = gReal.allocBitmap(bitmap, one);
    Books books(gBooks);
    // Keyed by the address of the record, not of its storage, so the record must stay where it is
    // until it is freed.
    if (result == 1) gBitmaps.insert(bitmap);
    return result;
}

int32_t KERNEL_CALL budgetFreeBitmap(BitmapRecord* bitmap) {
    {
        Books books(gBooks);
        gBitmaps.erase(bitmap);
    }
    return gReal.freeBitmap(bitmap);
}

}  // namespace

void installFuzzKernel() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    kernelBuiltinServices(&gReal);
    gBlocks.reserve(4096);
    // Starts as a copy of the real table, so services not replaced below keep their built-in
    // behaviour. gReal must be filled before this.
    KernelServices table = gReal;
    table.open = budgetOpen;
    table.close = budgetClose;
    table.read = faultyRead;
    table.write = faultyWrite;
    table.seek = faultySeek;
    table.alloc = budgetAlloc;
    table.allocZero = budgetAllocZero;
    table.realloc = budgetRealloc;
    table.free = budgetFree;
    table.createPalette = readPalette;
    table.allocBitmap = budgetAllocBitmap;
    table.freeBitmap = budgetFreeBitmap;
    kernelInstallServices(&table);
    // The host helper pages through the files with the entry points linked into the target.
    const GifHostFilter linked{fltInfo, fltLoad, fltSave, fltComment, nullptr};
    gifhostUseEntryPoints(&linked);
}

void planFault(FuzzFault fault, int nth) {
    gFault = fault;
    gFaultAt = nth;
    // Resetting the count makes nth relative to this call. The number of injected faults is
    // cleared as well, so read faultsInjected() before planning anew.
    gFaultCalls = 0;
    gInjected = 0;
}

int faultsInjected() { return gInjected; }

FuzzKernelCounts fuzzKernelCounts() {
    return {static_cast<int64_t>(gBlocks.size()), static_cast<int64_t>(gHandles.size()),
            static_cast<int64_t>(gBitmaps.size()), gOpens};
}

FuzzFile::FuzzFile(const uint8_t* data, size_t size, const char* tag) {
    const char* folder = std::getenv("TMPDIR");
    // The process id keeps parallel fuzzing processes apart. Within one process the tag alone
    // separates files, so two live objects with the same tag would share a path. An empty TMPDIR
    // counts as unset.
    path_ = std::string(folder && *folder ? folder : "/tmp") + "/gif-fuzz-" +
            std::to_string(getpid()) + "-" + tag + ".gif";
    FILE* file = std::fopen(path_.c_str(), "wb");
    FUZZ_CHECK(file, "cannot create %s", path_.c_str());
    // An empty input still leaves an empty file behind; the write is skipped because data need not
    // point to anything then.
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
}

FuzzFile::~FuzzFile() { std::remove(path_.c_str()); }

std::vector<uint8_t> FuzzFile::bytes() const {
    std::vector<uint8_t> content;
    FILE* file = std::fopen(path_.c_str(), "rb");
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!file) return content;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        content.insert(content.end(), chunk, chunk + got);
    std::fclose(file);
    return content;
}

uint32_t inputHash(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    // FNV-1a: xor first, then multiply, with unsigned wraparound. The size is mixed in at the end.
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash ^ static_cast<uint32_t>(size);
}

bool isNamedResult(int32_t result) {
    switch (result) {
        case ResultOk:
        case ResultNoMemory:
        case ResultWriteFailed:
        case ResultReadFailed:
        case ResultBadFormat:
        case ResultOpenFailed:
        case ResultCreateFailed:
        case ResultBadBitsPerPixel:
        case ResultDecodeOverflow: return true;
        default: return false;
    }
}

namespace {

constexpr int32_t kCallbackArg = 0x0A0B;

// Lives on loadPage's stack for one fltLoad, so the callback may use it only during that call.
// `seen` holds one flag per expected row; `rows` has space only when keepRows is set.
struct RowWatch {
    const BitmapRecord* bitmap = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int64_t pixelBudget = 0;
    int32_t stopAtRow = -1;
    bool keepRows = false;
    size_t replayLimit = 0;  // stored mode: the bytes a replayed row holds
    int32_t calls = 0;
    bool stopped = false;
    std::vector<uint8_t> seen;
    std::vector<uint8_t> rows;
};

int32_t KERNEL_CALL watchRow(int32_t userData, BitmapRecord* bitmap, uint8_t* row, int32_t flags,
                             int32_t rowIndex, int32_t rowCount, int32_t callbackArg) {
    // The host's value for the callback is the watch itself (pointers are 32 bits here).
    RowWatch& w =
        *reinterpret_cast<RowWatch*>(static_cast<uintptr_t>(static_cast<uint32_t>(userData)));
    FUZZ_CHECK(callbackArg == kCallbackArg, "callback argument %#x not passed through",
               callbackArg);
    FUZZ_CHECK(bitmap == w.bitmap, "callback with another bitmap");
    FUZZ_CHECK(rowCount == 1, "row count %d", rowCount);
    // Must precede the use of rowIndex as an index into `seen` and `rows`.
    FUZZ_CHECK(rowIndex >= 0 && rowIndex < w.height, "row %d of %d", rowIndex, w.height);
    FUZZ_CHECK(!w.seen[rowIndex], "row %d handed over twice", rowIndex);
    w.seen[rowIndex] = 1;
    ++w.calls;
    FUZZ_CHECK((flags & 0x03) == 0x03, "flags %#x lack 0x03", flags);
    FUZZ_CHECK(((flags & kRowFirst) != 0) == (rowIndex == 0), "flags %#x on row %d", flags,
               rowIndex);
    // The last flag belongs to the final call, not to the highest row, so rows may come in any
    // order. For 5 rows arriving as 0, 4, 2, 1, 3, the flag has to come with row 3.
    FUZZ_CHECK(((flags & kRowLast) != 0) == (w.calls == w.height),
               "flags %#x on call %d of %d rows", flags, w.calls, w.height);
    // Every byte of the packed row must be readable. A replayed row is what the bitmap's
    // storage holds, BytesPerLine bytes: less than one byte per pixel at the depth 0 that only
    // a careless host asks for.
    const size_t stride = packedRowBytes(w.width, w.bitsPerPixel);
    const size_t bytes = w.replayLimit > 0 && stride > w.replayLimit ? w.replayLimit : stride;
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += row[i];
    // Rows are placed at the full stride even when fewer bytes are copied; the remainder keeps its
    // initial zeros.
    if (w.keepRows && bytes > 0)
        std::memcpy(w.rows.data() + static_cast<size_t>(rowIndex) * stride, row, bytes);
    (void)sum;
    w.pixelBudget -= w.width;
    // The budget may be used up exactly without stopping. At width 100 and a budget of 250, the
    // third row brings it to -50 and stops the load, after that row was checked and stored.
    if (w.pixelBudget < 0 || rowIndex == w.stopAtRow) {
        w.stopped = true;
        return 0;
    }
    return 1;
}

}  // namespace

LoadOutcome loadPage(const char* fileName, PageStateHolder& holder, const FileInfoRecord& info,
                     int32_t bitsPerPixel, bool directRows, int64_t pixelBudget, int32_t stopAtRow,
                     bool keepRows, int sizeChange) {
    BitmapRecord bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.Width = info.Width;
    bitmap.Height = info.Height;
    switch (sizeChange) {
        case 1: bitmap.Width += 5; break;
        case 2: bitmap.Width /= 2; break;
        case 3: bitmap.Height += 3; break;
        case 4: bitmap.Width = bitmap.Height = 0; break;
        default: break;
    }
    bitmap.BitsPerPixel = bitsPerPixel;
    // Computed after the size change, so that the line size matches the altered width.
    bitmap.BytesPerLine = kernelRowSize(bitmap.Width, 1, bitmap.Width, bitsPerPixel);
    // Image pages are decoded at the bitmap's size; a text page is always its grid's size.
    const bool textPage = !std::strcmp(info.Compression, "None");
    const int32_t width = textPage ? info.Width : bitmap.Width;
    const int32_t height = textPage ? info.Height : bitmap.Height;

    RowWatch watch;
    watch.bitmap = &bitmap;
    watch.width = width;
    watch.height = height;
    watch.bitsPerPixel = bitsPerPixel;
    watch.pixelBudget = pixelBudget;
    watch.stopAtRow = stopAtRow;
    // Left at 0 for direct rows, which watchRow takes as no limit.
    if (!directRows && bitmap.BytesPerLine > 0)
        watch.replayLimit = static_cast<size_t>(bitmap.BytesPerLine);
    // Pages too large to keep are checked row by row only.
    watch.keepRows = keepRows && packedRowBytes(width, bitsPerPixel) *
                                         static_cast<uint64_t>(height > 0 ? height : 0) <=
                                     (8u << 20);
    watch.seen.assign(static_cast<size_t>(height > 0 ? height : 0), 0);
    if (watch.keepRows)
        watch.rows.assign(watch.seen.size() * packedRowBytes(width, bitsPerPixel), 0);

    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.FileName = fileName;
    request.Bitmap = &bitmap;
    request.Callback = watchRow;
    request.CallbackArg = kCallbackArg;
    request.DirectRows = directRows ? 1 : 0;
    request.UserData = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&watch));
    request.Holder = &holder;

    // Handles and blocks are compared with the state before the load, since the holder may already
    // own a block. Bitmap storage is held to zero instead.
    const FuzzKernelCounts before = fuzzKernelCounts();
    const int32_t result = fltLoad(&request);
    const FuzzKernelCounts after = fuzzKernelCounts();
    FUZZ_CHECK(after.liveHandles == before.liveHandles, "fltLoad left %lld handles open",
               static_cast<long long>(after.liveHandles - before.liveHandles));
    FUZZ_CHECK(after.liveBlocks == before.liveBlocks, "fltLoad left %lld blocks",
               static_cast<long long>(after.liveBlocks - before.liveBlocks));
    FUZZ_CHECK(after.liveBitmaps == 0, "fltLoad left bitmap storage");
    FUZZ_CHECK(textDrawingLiveObjects() == 0, "fltLoad left %d drawing objects",
               textDrawingLiveObjects());
    // Besides the named codes: 0 from the callback that stopped, -3 from the refused storage.
    FUZZ_CHECK(isNamedResult(result) || result == 0 || result == -3, "fltLoad result %d", result);
    if (watch.stopped) FUZZ_CHECK(result == 0, "load stopped by the host returned %d", result);
    if (result == ResultOk) {
        // As watchRow admits each row index once and only in range, this count proves that every
        // row arrived.
        FUZZ_CHECK(watch.calls == height, "fltLoad succeeded after %d of %d rows", watch.calls,
                   height);
    }
    return {result, watch.calls, watch.stopped, std::move(watch.rows)};
}
