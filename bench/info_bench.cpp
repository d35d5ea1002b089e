// Locating pages and reading comments in a 100-frame animation: the filter's walks (with and
// without a kept scan state) against giflib walking the same file record by record.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/results.h"
#include "gif/read/page_scanner.h"
#include "gif/read/scan_state.h"
#include "gifhost.h"
#include "host/kernel_services.h"
#include "bench/support/bench_images.h"
#include "bench/support/giflib_files.h"

namespace {

constexpr int kFrames = 100;

// The animation written once with giflib: a comment, the looping extension, and per frame a
// control extension and a full-size image with the global palette.
struct BenchFile {
    std::string name;
    ~BenchFile() { std::remove(name.c_str()); }
};

const std::string& animationFile() {
    static const BenchFile file{[] {
        const char* folder = std::getenv("TEST_TMPDIR");
        const std::string name =
            std::string(folder && *folder ? folder : "/tmp") + "/gifflt-info-bench.gif";
        GiflibFileLayout layout;
        layout.comment = "benchmark animation";
        layout.loop = true;
        writeGiflibFile(name, benchAnimation(kFrames), layout);
        return name;
    }()};
    return file.name;
}

// Where each page's data ends, as a load of it would record: found from the file's bytes.
std::vector<int32_t> dataEnds(GifHostFile* file) {
    std::vector<int32_t> ends;
    const int32_t handle = gifhostFileHandle(file);
    PageStateHolder& holder = *gifhostHolder(file);
    for (int page = 1; page <= kFrames; ++page) {
        gifhostLocate(file, page, nullptr);
        // Past the code size byte and along the sub-blocks.
        kernelSeek(handle, holder.State->DataPos + 1, kSeekFromStart);
        uint8_t count = 0;
        while (kernelRead(handle, &count, 1) == 1 && count != 0)
            kernelSeek(handle, count, kSeekFromCurrent);
        ends.push_back(kernelSeek(handle, 0, kSeekFromCurrent));
        holder.State->ResumePos = ends.back();
    }
    gifhostRelease(file);
    return ends;
}

// Every page in turn with the kept record, as a host stepping through the animation does
// (fltInfo through the host helper, then the load records where the page ended).
void InfoStepThroughPagesKept(benchmark::State& bench) {
    GifHostFile* file = nullptr;
    if (gifhostOpen(animationFile().c_str(), &file) != ResultOk) {
        bench.SkipWithError("open failed");
        return;
    }
    const std::vector<int32_t> ends = dataEnds(file);
    PageStateHolder& holder = *gifhostHolder(file);
    for (auto _ : bench) {
        for (int page = 1; page <= kFrames; ++page) {
            if (gifhostLocate(file, page, nullptr) != ResultOk)
                bench.SkipWithError("locate failed");
            holder.State->ResumePos = ends[static_cast<size_t>(page - 1)];
        }
        gifhostRelease(file);
        benchmark::DoNotOptimize(holder);
    }
    gifhostClose(file);
    bench.SetItemsProcessed(bench.iterations() * kFrames);
}
BENCHMARK(InfoStepThroughPagesKept)->Unit(benchmark::kMicrosecond);

// One walk over the whole file: the page count.
void InfoLastPageFresh(benchmark::State& bench) {
    const int32_t handle = kernelOpen(animationFile().c_str(), kOpenReadOnly, kPermissionRead);
    for (auto _ : bench) {
        FileInfoRecord info{};
        InfoRequest request{};
        request.FileHandle = handle;
        request.Info = &info;
        request.PageNumber = INT_MAX;
        if (gif::locatePage(request) != ResultOk || info.PageNumber != kFrames)
            bench.SkipWithError("bad walk");
        benchmark::DoNotOptimize(info);
    }
    kernelClose(handle);
}
BENCHMARK(InfoLastPageFresh)->Unit(benchmark::kMicrosecond);

// giflib's record-level walk over the same file, passing over the compressed data without
// decoding it: the nearest equivalent of counting pages and reading their descriptors.
void GiflibWalkAllRecords(benchmark::State& bench) {
    for (auto _ : bench) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(animationFile().c_str(), &error);
        int images = 0;
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        do {
            if (DGifGetRecordType(gif, &type) != GIF_OK) break;
            if (type == IMAGE_DESC_RECORD_TYPE) {
                DGifGetImageDesc(gif);
                ++images;
                int codeSize = 0;
                GifByteType* block = nullptr;
                DGifGetCode(gif, &codeSize, &block);
                while (block) DGifGetCodeNext(gif, &block);
            } else if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                DGifGetExtension(gif, &code, &block);
                while (block) DGifGetExtensionNext(gif, &block);
            }
        } while (type != TERMINATE_RECORD_TYPE);
        DGifCloseFile(gif, &error);
        if (images != kFrames) bench.SkipWithError("giflib walk failed");
    }
}
BENCHMARK(GiflibWalkAllRecords)->Unit(benchmark::kMicrosecond);

// The comment of the last page: one walk, then the comment read into the buffer.
void CommentOfLastPage(benchmark::State& bench) {
    char buffer[64];
    for (auto _ : bench) {
        if (gifhostComment(animationFile().c_str(), kFrames, reinterpret_cast<uint8_t*>(buffer),
                           sizeof(buffer)) != 19)
            bench.SkipWithError("comment not found");
    }
}
BENCHMARK(CommentOfLastPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
