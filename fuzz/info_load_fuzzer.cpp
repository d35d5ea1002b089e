// fltInfo and fltLoad on every page of a fuzzed file, as a host pages through it: one holder
// kept across the pages (so the kept-record paths are taken: same page, next page after a load,
// a later page, back to an earlier one), each page loaded in direct and in stored mode at a
// depth chosen from the input, then a walk without a holder. Checked after every call: a
// result the interface allows, the holder's record present exactly after a success, nothing
// left open or allocated but the kept record, rows as the host expects them, and the two loads
// of a page giving the same picture. A quarter of the runs also meet one failing kernel call.
#include <cstring>
#include <utility>

#include "filter/entry_points.h"
#include "filter/results.h"
#include "gifhost.h"
#include "fuzz/fuzz_host.h"
#include "host/kernel_services.h"
#include "tests/support/rows.h"

namespace {

constexpr int kMostPages = 24;
constexpr int64_t kPixelBudget = 1 << 20;  // per load

// Depths a host may ask for: the file's own, every packed depth, one byte, and two that the
// loader must refuse or limit when it has to make a grey ramp.
constexpr int32_t kDepths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 24, 32};

// The host's open file: the host helper's, with the holder it keeps.
struct Host {
    const char* fileName;
    GifHostFile* file;
    PageStateHolder& holder() { return *gifhostHolder(file); }
};

// One fltInfo call as the host makes it (through the host helper, or without a holder straight
// through the entry point); checks what the interface promises about the result, the holder and
// the information record.
int32_t locate(Host& host, int32_t page, FileInfoRecord& info, bool withHolder) {
    std::memset(&info, 0xA5, sizeof info);
    const int64_t keptBefore = (withHolder && host.holder().State) ? 1 : 0;
    const FuzzKernelCounts before = fuzzKernelCounts();
    int32_t result;
    if (withHolder) {
        result = gifhostLocate(host.file, page, &info);
    } else {
        InfoRequest request;
        std::memset(&request, 0, sizeof request);
        request.FileHandle = gifhostFileHandle(host.file);
        request.Info = &info;
        request.PageNumber = page;
        result = fltInfo(&request);
    }
    const FuzzKernelCounts after = fuzzKernelCounts();
    FUZZ_CHECK(result == ResultOk || result == ResultNoMemory || result == ResultReadFailed ||
                   result == ResultBadFormat,
               "fltInfo result %d", result);
    FUZZ_CHECK(after.liveHandles == before.liveHandles, "fltInfo opened or closed a handle");
    FUZZ_CHECK(after.opens == before.opens, "fltInfo opened a file");
    const int64_t kept = (withHolder && host.holder().State) ? 1 : 0;
    FUZZ_CHECK(after.liveBlocks == before.liveBlocks - keptBefore + kept, "fltInfo leaked a block");
    if (result != ResultOk) {
        if (withHolder)
            FUZZ_CHECK(host.holder().State == nullptr, "failed fltInfo kept its record");
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
        for (size_t i = 0; i < sizeof info; ++i)
            FUZZ_CHECK(bytes[i] == 0xA5, "failed fltInfo wrote byte %zu", i);
        return result;
    }
    if (withHolder)
        FUZZ_CHECK(host.holder().State != nullptr, "fltInfo succeeded without a record");
    FUZZ_CHECK(info.Format == 2, "format %d", info.Format);
    FUZZ_CHECK(info.Width >= 0 && info.Width <= 0xFFFF && info.Height >= 0 && info.Height <= 0xFFFF,
               "page size %d x %d", info.Width, info.Height);
    FUZZ_CHECK(info.BitsPerPixel >= 1 && info.BitsPerPixel <= 8, "depth %d", info.BitsPerPixel);
    FUZZ_CHECK(info.PageNumber >= 1 && info.PageNumber <= (page < 1 ? 1 : page), "page %d for %d",
               info.PageNumber, page);
    FUZZ_CHECK(!std::strcmp(info.Compression, "LZW") || !std::strcmp(info.Compression, "None"),
               "compression name");
    // The host's bytes, and those after the name's terminating zero, stay as the host left them.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (const auto& [from, to] : {std::pair<size_t, size_t>{4, 19}, {32, 35}, {72, 79}}) {
        for (size_t i = from; i <= to; ++i)
            FUZZ_CHECK(bytes[i] == 0xA5, "fltInfo wrote host byte %zu", i);
    }
    for (size_t i = std::strlen(info.Compression) + 1; i < sizeof info.Compression; ++i) {
        FUZZ_CHECK(info.Compression[i] == static_cast<char>(0xA5), "fltInfo wrote name byte %zu",
                   i);
    }
    return result;
}

int32_t depthFor(uint32_t choice, const FileInfoRecord& info) {
    const size_t n = sizeof kDepths / sizeof kDepths[0];
    const size_t pick = choice % (n + 2);
    return pick < n ? kDepths[pick] : info.BitsPerPixel;  // the file's own depth most often
}

// Two complete loads of one page at one depth, in either delivery mode, agree on every pixel.
void expectSamePicture(const FileInfoRecord& info, const LoadOutcome& a, const LoadOutcome& b,
                       int32_t depth) {
    if (a.rows.empty() || b.rows.empty()) return;  // too large to keep
    if (depth == 0) return;                        // rows of no defined size
    const size_t rowBytes = packedRowBytes(info.Width, depth);
    for (int32_t y = 0; y < info.Height; ++y) {
        for (int32_t x = 0; x < info.Width; ++x) {
            const uint32_t pixelA = pixelOf(a.rows.data() + y * rowBytes, depth, x);
            const uint32_t pixelB = pixelOf(b.rows.data() + y * rowBytes, depth, x);
            FUZZ_CHECK(pixelA == pixelB, "pixel (%d, %d) at %d bits: %u, then %u", x, y, depth,
                       pixelA, pixelB);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    installFuzzKernel();
    const uint32_t hash = inputHash(data, size);
    FuzzFile file(data, size, "info");

    Host host{file.name(), nullptr};
    FUZZ_CHECK(gifhostOpen(file.name(), &host.file) == ResultOk, "cannot open the input file");
    const FuzzKernelCounts start = fuzzKernelCounts();
    // A quarter of the runs meet one failing kernel call somewhere on the way.
    const uint32_t faultChoice = hash * 2654435761u;
    const bool withFault = (faultChoice >> 30) == 0;
    const int kinds = static_cast<int>(FuzzFault::Count) - 1;
    planFault(withFault ? static_cast<FuzzFault>(1 + (faultChoice >> 8) % kinds) : FuzzFault::None,
              static_cast<int>((faultChoice >> 16) % 64) + 1);

    FileInfoRecord info;
    int32_t lastPage = 0;
    for (int32_t page = 1; page <= kMostPages; ++page) {
        // Faults are counted from before the locate: a seek that fails inside fltInfo's walk
        // goes unnoticed (by design) and may end the walk at an earlier page, which the second
        // locate, without the fault, does not find again.
        const int faultsBefore = faultsInjected();
        if (locate(host, page, info, true) != ResultOk) break;
        const bool beyondEnd = info.PageNumber < page;
        const uint32_t choice = hash >> (page % 16);
        const int32_t firstDepth = depthFor(choice, info);
        const LoadOutcome first =
            loadPage(host.fileName, host.holder(), info, firstDepth, true, kPixelBudget, -1, true);
        // The same page again (nothing read), now through the bitmap storage.
        if (locate(host, page, info, true) != ResultOk) break;
        // Half the time at the same depth, so that the two pictures can be compared: a row that
        // an early end code cuts short keeps, in its unwritten pixels, what the row buffer held
        // before, the previous row packed at the load's depth.
        const int32_t secondDepth = (choice >> 4) & 1 ? firstDepth : depthFor(choice >> 5, info);
        const int sizeChange = (choice >> 9) % 8 < 4 ? 0 : static_cast<int>((choice >> 9) % 8) - 3;
        const LoadOutcome second =
            loadPage(host.fileName, host.holder(), info, secondDepth, false, kPixelBudget,
                     static_cast<int32_t>(choice % 7) - 1, true, sizeChange);
        // A failed seek is not noticed and may load other bytes or locate another page; only
        // fault-free locates and loads compare.
        if (first.result == ResultOk && second.result == ResultOk && sizeChange == 0 &&
            faultsInjected() == faultsBefore) {
            if (firstDepth == secondDepth) expectSamePicture(info, first, second, firstDepth);
        }
        lastPage = info.PageNumber;
        if (beyondEnd) break;
    }
    // Back to page 1 and forward again to the last page without loading in between.
    if (lastPage > 1 && locate(host, 1, info, true) == ResultOk) {
        loadPage(host.fileName, host.holder(), info, info.BitsPerPixel, (hash & 1) != 0,
                 kPixelBudget);
        if (locate(host, lastPage + 1, info, true) == ResultOk) {
            loadPage(host.fileName, host.holder(), info, info.BitsPerPixel, (hash & 2) != 0,
                     kPixelBudget);
        }
    }
    // Without a holder nothing is kept.
    locate(host, static_cast<int32_t>(hash % 4) - 1, info, false);

    planFault(FuzzFault::None, 0);
    gifhostClose(host.file);
    const FuzzKernelCounts end = fuzzKernelCounts();
    FUZZ_CHECK(end.liveBlocks == 0 && end.liveBitmaps == 0, "blocks or storage left at the end");
    FUZZ_CHECK(end.liveHandles == start.liveHandles - 1, "handles left at the end");
    return 0;
}
