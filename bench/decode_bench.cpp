// Decoding speed: the filter (locating each page, then loading it in direct mode with a
// callback that stores every row) against giflib (DGifGetLine row by row) on the benchmark
// files that bench/make-files writes to build/bench-files.
//
//   decode_bench [--files=<folder>] [Google Benchmark flags]
//       both decoders on every file, megapixels per second, and their ratio, with the shipped
//       kernel
//   decode_memory_bench [--files=<folder>] [Google Benchmark flags]
//       the same program built with the test build of the kernel (test-bin/): "filter-memory"
//       is the filter with the kernel's files served from memory (the same kernel calls, no
//       system call per read), against giflib
//   decode_bench --once=<filter|giflib|none>:<file> [--files=<folder>]
//   decode_memory_bench --once=<filter-memory|giflib|none>:<file> [--files=<folder>]
//       one decode of one file, for counting instructions:
//       valgrind --tool=callgrind --toggle-collect=benchDecodeOnce decode_bench --once=filter:photo.gif
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "filter/results.h"
#include "gif/decode/page_loader.h"
#include "gif/read/page_scanner.h"
#include "host/kernel_services.h"
#include "tests/support/rows.h"
#if defined(IMGKERNEL_TESTING)
#include "kernel/kernel_testing.h"
#endif

namespace {

const char* const kFiles[] = {"photo.gif", "flat.gif", "animation.gif", "lines.gif", "interlaced.gif"};

std::string gFolder;

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the decoded pages go: every row copied into its place, as a host would draw it.
struct Canvas {
    std::vector<uint8_t> pixels;
    size_t rowBytes = 0;
    int64_t pixelCount = 0;
};

int32_t KERNEL_CALL storeRow(int32_t userData, BitmapRecord*, uint8_t* row, int32_t, int32_t index,
                             int32_t, int32_t) {
    Canvas& canvas = *reinterpret_cast<Canvas*>(static_cast<uintptr_t>(userData));
    std::memcpy(canvas.pixels.data() + static_cast<size_t>(index) * canvas.rowBytes, row, canvas.rowBytes);
    return ResultOk;
}

// The filter as a host pages through a file: fltInfo's scanner locates each page on the open
// file (going on from where the last load ended), then the loader delivers it.
int64_t decodeWithFilter(const std::string& path, Canvas& canvas) {
    const int32_t handle = kernelOpen(path.c_str(), kOpenReadOnly, kPermissionRead);
    if (handle < 0) return -1;
    PageStateHolder holder{};
    int64_t pixels = 0;
    for (int32_t number = 1;; ++number) {
        FileInfoRecord info{};
        InfoRequest located{};
        located.FileHandle = handle;
        located.Info = &info;
        located.PageNumber = number;
        located.Holder = &holder;
        holder.TargetPage = number;
        if (gif::locatePage(located) != ResultOk) {
            pixels = -1;
            break;
        }
        if (info.PageNumber < number) break;  // past the last page
        holder.CachedPage = info.PageNumber;
        BitmapRecord bitmap{};
        bitmap.Width = info.Width;
        bitmap.Height = info.Height;
        bitmap.BitsPerPixel = info.BitsPerPixel;
        bitmap.BytesPerLine = storedRowBytes(bitmap.Width, bitmap.BitsPerPixel);
        canvas.rowBytes = packedRowBytes(bitmap.Width, bitmap.BitsPerPixel);
        canvas.pixels.resize(canvas.rowBytes * bitmap.Height);
        LoadRequest request{};
        request.FileName = path.c_str();
        request.Bitmap = &bitmap;
        request.Callback = &storeRow;
        request.DirectRows = 1;
        request.UserData = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&canvas));
        request.Holder = &holder;
        if (gif::loadPage(request) != ResultOk) {
            pixels = -1;
            break;
        }
        pixels += static_cast<int64_t>(bitmap.Width) * bitmap.Height;
    }
    kernelFree(holder.State);
    kernelClose(handle);
    return pixels;
}

// giflib: records walked, each image's rows read with DGifGetLine and stored in file order.
int64_t decodeWithGiflib(const std::string& path, Canvas& canvas) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return -1;
    int64_t pixels = 0;
    std::vector<GifPixelType> row;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) break;
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
            while (block && DGifGetExtensionNext(gif, &block) == GIF_OK) {}
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) break;
        const int width = gif->Image.Width, height = gif->Image.Height;
        row.resize(width);
        canvas.rowBytes = static_cast<size_t>(width);
        canvas.pixels.resize(canvas.rowBytes * height);
        const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        int pass = 0, y = 0;
        for (int k = 0; k < height; ++k) {
            if (DGifGetLine(gif, row.data(), width) != GIF_OK) {
                DGifCloseFile(gif, &error);
                return -1;
            }
            std::memcpy(canvas.pixels.data() + static_cast<size_t>(y) * width, row.data(), width);
            if (!gif->Image.Interlace) {
                ++y;
                continue;
            }
            y += step[pass];
            while (y >= height && ++pass < 4) y = first[pass];
        }
        pixels += static_cast<int64_t>(width) * height;
    }
    DGifCloseFile(gif, &error);
    return pixels;
}

#if defined(IMGKERNEL_TESTING)
// A kernel whose files are read from memory: the same calls, without a system call for each
// read, to show the decoder's own cost apart from the kernel's file reading.
struct MemoryFiles {
    KernelServices real;
    const std::vector<uint8_t>* bytes = nullptr;
    std::map<int32_t, size_t> positions;  // by handle
    int32_t nextHandle = 7000;
};
MemoryFiles gMemory;

int32_t KERNEL_CALL memoryOpen(const char*, int32_t, int32_t) {
    gMemory.positions[gMemory.nextHandle] = 0;
    return gMemory.nextHandle++;
}
int32_t KERNEL_CALL memoryClose(int32_t handle) { return gMemory.positions.erase(handle) ? 0 : -1; }
int32_t KERNEL_CALL memoryRead(int32_t handle, void* dst, int32_t count) {
    size_t& at = gMemory.positions[handle];
    const size_t n = std::min(static_cast<size_t>(count), gMemory.bytes->size() - std::min(at, gMemory.bytes->size()));
    std::memcpy(dst, gMemory.bytes->data() + at, n);
    at += n;
    return static_cast<int32_t>(n);
}
int32_t KERNEL_CALL memorySeek(int32_t handle, int32_t offset, int32_t origin) {
    size_t& at = gMemory.positions[handle];
    const int64_t base = origin == kSeekFromCurrent ? static_cast<int64_t>(at) : 0;
    at = static_cast<size_t>(std::max<int64_t>(0, base + offset));
    return static_cast<int32_t>(at);
}

void installMemoryFiles(const std::vector<uint8_t>& bytes) {
    kernelBuiltinServices(&gMemory.real);
    gMemory.bytes = &bytes;
    KernelServices table = gMemory.real;
    table.open = memoryOpen;
    table.close = memoryClose;
    table.read = memoryRead;
    table.seek = memorySeek;
    kernelInstallServices(&table);
}
#endif

enum class Decoder { Filter, FilterMemory, Giflib };

#if defined(IMGKERNEL_TESTING)
const std::pair<Decoder, const char*> kDecoders[] = {{Decoder::FilterMemory, "filter-memory/"},
                                                     {Decoder::Giflib, "giflib/"}};
#else
const std::pair<Decoder, const char*> kDecoders[] = {{Decoder::Filter, "filter/"}, {Decoder::Giflib, "giflib/"}};
#endif

void decodeFile(benchmark::State& state, const std::string& name, Decoder decoder) {
    const std::string path = gFolder + "/" + name;
    const std::vector<uint8_t> bytes = fileBytes(path);
    if (bytes.size() < 13) {
        state.SkipWithError(("missing " + path + ": run bench/make-files").c_str());
        return;
    }
    Canvas canvas;
    int64_t pixels = 0;
#if defined(IMGKERNEL_TESTING)
    if (decoder == Decoder::FilterMemory) installMemoryFiles(bytes);
#endif
    for (auto _ : state) {
        pixels = decoder == Decoder::Giflib ? decodeWithGiflib(path, canvas) : decodeWithFilter(path, canvas);
        if (pixels <= 0) break;
        benchmark::DoNotOptimize(canvas.pixels.data());
    }
#if defined(IMGKERNEL_TESTING)
    if (decoder == Decoder::FilterMemory) kernelInstallServices(nullptr);
#endif
    if (pixels <= 0) {
        state.SkipWithError("decoding failed");
        return;
    }
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps each run's rate so that the ratio of the two decoders can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto found = run.counters.find("MPix/s");
            if (found != run.counters.end() && !run.error_occurred) rates[run.benchmark_name()] = found->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string defaultFolder() {
    // The program lives in build/linux/bin; the files in build/bench-files.
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    for (int up = 0; up < 3 && !path.empty(); ++up) path = path.substr(0, path.find_last_of('/'));
    return path.empty() ? "build/bench-files" : path + "/bench-files";
}

}  // namespace

// One decode, separate so that callgrind can count just it.
extern "C" __attribute__((noinline)) int64_t benchDecodeOnce(const char* decoder, const char* path,
                                                            const std::vector<uint8_t>* bytes) {
    Canvas canvas;
#if defined(IMGKERNEL_TESTING)
    if (std::strcmp(decoder, "filter-memory") == 0) {
        installMemoryFiles(*bytes);
        const int64_t pixels = decodeWithFilter(path, canvas);
        kernelInstallServices(nullptr);
        return pixels;
    }
#else
    (void)bytes;
    if (std::strcmp(decoder, "filter") == 0) return decodeWithFilter(path, canvas);
#endif
    if (std::strcmp(decoder, "giflib") == 0) return decodeWithGiflib(path, canvas);
    return 0;
}

int main(int argc, char** argv) {
    gFolder = defaultFolder();
    std::string once;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0) gFolder = argv[i] + 8;
        else if (std::strncmp(argv[i], "--once=", 7) == 0) once = argv[i] + 7;
        else rest.push_back(argv[i]);
    }
    if (!once.empty()) {
        const size_t colon = once.find(':');
        const std::string decoder = once.substr(0, colon);
        const std::string path = gFolder + "/" + once.substr(colon + 1);
        const std::vector<uint8_t> bytes = fileBytes(path);
        if (bytes.size() < 13) {
            std::fprintf(stderr, "missing %s: run bench/make-files\n", path.c_str());
            return 1;
        }
        const int64_t pixels = benchDecodeOnce(decoder.c_str(), path.c_str(), &bytes);
        std::printf("%s %s: %lld pixels\n", decoder.c_str(), path.c_str(), static_cast<long long>(pixels));
        return pixels < 0 ? 1 : 0;
    }
    for (const char* name : kFiles) {
        for (const auto& [decoder, prefix] : kDecoders) {
            const std::string label = std::string(prefix) + name;
            const Decoder which = decoder;
            benchmark::RegisterBenchmark(label.c_str(), [name, which](benchmark::State& state) {
                decodeFile(state, name, which);
            })->Unit(benchmark::kMillisecond);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // With --benchmark_repetitions the medians are taken.
    auto rate = [&](const std::string& name) {
        auto median = reporter.rates.find(name + "_median");
        return median != reporter.rates.end() ? median->second : reporter.rates[name];
    };
    const std::string ours = kDecoders[0].second;
    std::printf("\n%-16s %14s %14s %8s\n", "MPix/s", ours.substr(0, ours.size() - 1).c_str(), "giflib", "ratio");
    for (const char* name : kFiles) {
        const double mine = rate(ours + name);
        const double theirs = rate(std::string("giflib/") + name);
        std::printf("%-16s %14.1f %14.1f %8.2f\n", name, mine, theirs, theirs > 0 ? mine / theirs : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
