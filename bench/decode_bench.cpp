// Decoding speed: the filter (locating each page, then loading it in direct mode with a
// callback that stores every row) against giflib (DGifGetLine row by row) and, when its C
// release was found at configure time, Wuffs (every frame as palette indices into a canvas), on
// the benchmark files that bench/make-files writes to build/bench-files.
//
//   decode_bench [--files=<folder>] [--rounds=N] [Google Benchmark flags]
//       every decoder on every file, megapixels per second, with the shipped kernel. Then the
//       closing comparison: N alternating rounds (default 7) of every decoder on each file in
//       turn, medians, ratios, and the bytes each one read from the system.
//   decode_memory_bench [the same options]
//       the same program built with the test build of the kernel (test-bin/): "filter-memory"
//       is the filter with the kernel's files served from memory (the same kernel calls, no
//       system call per read), to show the decoder's own cost beside giflib and Wuffs.
//       --benchmark_filter=^$ leaves out Google Benchmark's own table, --rounds=0 the
//       comparison; --only=<file> makes the comparison on that file alone, --best takes each
//       decoder's best round instead of the median (steadier on a loaded machine).
//   decode_bench --once=<filter|giflib|wuffs|none>:<file> [--files=<folder>]
//   decode_memory_bench --once=<filter-memory|giflib|wuffs|none>:<file> [--files=<folder>]
//       one decode of one file, for counting instructions; prints the pixels and the codes:
//       valgrind --tool=callgrind --toggle-collect=benchDecodeOnce decode_bench --once=filter:photo.gif
//       (bench/count-instructions does this for every file and decoder)
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "filter/results.h"
#include "gifhost.h"
#include "host/kernel_services.h"
#include "bench/support/giflib_files.h"
#include "tests/support/rows.h"
#if defined(IMGKERNEL_TESTING)
#include "kernel/kernel_testing.h"
#endif
#ifdef GIF_BENCH_WUFFS
#include "bench/wuffs_peer.h"
#endif

namespace {

const char* const kFiles[] = {"photo.gif", "flat.gif", "animation.gif", "lines.gif",
                              "interlaced.gif"};

std::string gFolder;
std::string gOnly;  // the comparison on this file alone

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// Where the decoded pages go: every row copied into its place, as a host would draw it.
struct Canvas {
    std::vector<uint8_t> pixels;
    size_t rowBytes = 0;
    int64_t pixelCount = 0;
};

int32_t storeRow(void* context, const uint8_t* row, int32_t index, int32_t) {
    Canvas& canvas = *static_cast<Canvas*>(context);
    std::memcpy(canvas.pixels.data() + static_cast<size_t>(index) * canvas.rowBytes, row,
                canvas.rowBytes);
    return ResultOk;
}

// The filter as a host pages through a file with the host helper: fltInfo's scanner locates
// each page on the open file (going on from where the last load ended), then the loader
// delivers it.
int64_t decodeWithFilter(const std::string& path, Canvas& canvas) {
    GifHostFile* file = nullptr;
    if (gifhostOpen(path.c_str(), &file) != ResultOk) return -1;
    int64_t pixels = 0;
    for (int32_t number = 1;; ++number) {
        FileInfoRecord info{};
        if (gifhostLocate(file, number, &info) != ResultOk) {
            pixels = -1;
            break;
        }
        if (info.PageNumber < number) break;  // past the last page
        canvas.rowBytes = packedRowBytes(info.Width, info.BitsPerPixel);
        canvas.pixels.resize(canvas.rowBytes * info.Height);
        if (gifhostLoadRows(file, info.BitsPerPixel, 1, &storeRow, &canvas, nullptr) != ResultOk) {
            pixels = -1;
            break;
        }
        pixels += static_cast<int64_t>(info.Width) * info.Height;
    }
    gifhostClose(file);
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

#ifdef GIF_BENCH_WUFFS
// Wuffs' canvas, kept from one decode to the next as the other decoders keep theirs.
struct WuffsCanvasHolder {
    WuffsCanvas canvas{nullptr, 0};
    ~WuffsCanvasHolder() { std::free(canvas.bytes); }
};
#endif

// The LZW codes of every image in the file, clear and end codes included, read the way a
// decoder reads them (the width grows with the entries made), up to each image's end code.
int64_t codesOf(const std::vector<uint8_t>& file) {
    size_t at = 13;
    if (file.size() < at) return 0;
    if (file[10] & 0x80) at += 3u << ((file[10] & 7) + 1);
    auto subBlocks = [&](std::vector<uint8_t>* data) {
        while (at < file.size() && file[at] != 0) {
            const size_t n = file[at];
            if (data && at + 1 + n <= file.size()) {
                data->insert(data->end(), file.begin() + at + 1, file.begin() + at + 1 + n);
            }
            at += n + 1;
        }
        ++at;
    };
    int64_t codes = 0;
    while (at < file.size() && file[at] != 0x3B) {
        const uint8_t introducer = file[at++];
        if (introducer == 0x21) {
            ++at;
            subBlocks(nullptr);
            continue;
        }
        if (introducer != 0x2C || at + 10 > file.size()) break;
        const uint8_t flags = file[at + 8];
        at += 9;
        if (flags & 0x80) at += 3u << ((flags & 7) + 1);
        if (at >= file.size()) break;
        const int minCodeSize = file[at++];
        std::vector<uint8_t> data;
        subBlocks(&data);
        const int clear = 1 << minCodeSize;
        int width = minCodeSize + 1, next = clear + 2;
        bool first = true;
        const size_t bits = data.size() * 8;
        for (size_t bit = 0; bit + width <= bits;) {
            int code = 0;
            for (int k = 0; k < width; ++k, ++bit) code |= ((data[bit >> 3] >> (bit & 7)) & 1) << k;
            ++codes;
            if (code == clear) {
                width = minCodeSize + 1;
                next = clear + 2;
                first = true;
            } else if (code == clear + 1) {
                break;
            } else if (first) {
                first = false;
            } else if (next < 4096 && ++next >= (1 << width) && width < 12) {
                ++width;
            }
        }
    }
    return codes;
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
    const size_t n = std::min(static_cast<size_t>(count),
                              gMemory.bytes->size() - std::min(at, gMemory.bytes->size()));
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

enum class Decoder { Filter, FilterMemory, Giflib, Wuffs };

struct DecoderName {
    Decoder decoder;
    const char* name;
};
const DecoderName kDecoders[] = {
#if defined(IMGKERNEL_TESTING)
    {Decoder::FilterMemory, "filter-memory"},
#else
    {Decoder::Filter, "filter"},
#endif
    {Decoder::Giflib, "giflib"},
#ifdef GIF_BENCH_WUFFS
    {Decoder::Wuffs, "wuffs"},
#endif
};

// The memory kernel goes in for the filter-memory decoder and out after it (test build only).
void beginDecoder(Decoder decoder, const std::vector<uint8_t>& bytes) {
#if defined(IMGKERNEL_TESTING)
    if (decoder == Decoder::FilterMemory) installMemoryFiles(bytes);
#else
    (void)decoder;
    (void)bytes;
#endif
}

void endDecoder(Decoder decoder) {
#if defined(IMGKERNEL_TESTING)
    if (decoder == Decoder::FilterMemory) kernelInstallServices(nullptr);
#else
    (void)decoder;
#endif
}

// What each decoder keeps from one decode to the next.
struct Canvases {
    Canvas canvas;
#ifdef GIF_BENCH_WUFFS
    WuffsCanvasHolder wuffs;
#endif
};

// One decode of the file; pixels, or -1. The memory kernel must be installed for FilterMemory.
int64_t decodeWith(Decoder decoder, const std::string& path, Canvases& canvases) {
    switch (decoder) {
        case Decoder::Filter:
        case Decoder::FilterMemory: return decodeWithFilter(path, canvases.canvas);
        case Decoder::Giflib: return decodeWithGiflib(path, canvases.canvas);
        case Decoder::Wuffs:
#ifdef GIF_BENCH_WUFFS
            return wuffsDecodeFile(path.c_str(), &canvases.wuffs.canvas);
#else
            return -1;
#endif
    }
    return -1;
}

void decodeFile(benchmark::State& state, const std::string& name, Decoder decoder) {
    const std::string path = gFolder + "/" + name;
    const std::vector<uint8_t> bytes = fileBytes(path);
    if (bytes.size() < 13) {
        state.SkipWithError(("missing " + path + ": run bench/make-files").c_str());
        return;
    }
    Canvases canvases;
    int64_t pixels = 0;
    beginDecoder(decoder, bytes);
    for (auto _ : state) {
        pixels = decodeWith(decoder, path, canvases);
        if (pixels <= 0) break;
        benchmark::DoNotOptimize(canvases.canvas.pixels.data());
    }
    endDecoder(decoder);
    if (pixels <= 0) {
        state.SkipWithError("decoding failed");
        return;
    }
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

std::string defaultFolder() {
    // The program lives in build/linux/bin; the files in build/bench-files.
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    for (int up = 0; up < 3 && !path.empty(); ++up) path = path.substr(0, path.find_last_of('/'));
    return path.empty() ? "build/bench-files" : path + "/bench-files";
}

bool gBest = false;  // the best round instead of the median

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    if (gBest) return values.back();
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

constexpr size_t kDecoderCount = sizeof(kDecoders) / sizeof(kDecoders[0]);

// One file's closing comparison: per round, every decoder in turn (the first of the round moves
// on each time, so that none always follows the same one), each decoding the file again and
// again for at least a tenth of a second of wall-clock time. Medians of the rounds' rates.
struct Compared {
    double rate[kDecoderCount] = {};
    int64_t bytesRead[kDecoderCount] = {};
    int64_t fileSize = 0;
    int64_t pixels = 0;
    int64_t codes = 0;
    bool failed = false;
};

Compared compareOnFile(const std::string& name, int rounds) {
    Compared result;
    const std::string path = gFolder + "/" + name;
    const std::vector<uint8_t> bytes = fileBytes(path);
    result.fileSize = static_cast<int64_t>(bytes.size());
    result.codes = codesOf(bytes);
    if (bytes.size() < 13) {
        result.failed = true;
        return result;
    }
    Canvases canvases;
    std::vector<double> rates[kDecoderCount];
    auto decodeOnce = [&](size_t which) {
        beginDecoder(kDecoders[which].decoder, bytes);
        const int64_t pixels = decodeWith(kDecoders[which].decoder, path, canvases);
        endDecoder(kDecoders[which].decoder);
        return pixels;
    };
    // A first decode by each warms the caches and gives the bytes it reads from the system.
    for (size_t which = 0; which < kDecoderCount; ++which) {
        const int64_t before = systemBytesRead();
        const int64_t pixels = decodeOnce(which);
        result.bytesRead[which] = systemBytesRead() - before;
        if (pixels <= 0) result.failed = true;
        result.pixels = pixels;
    }
    if (result.failed) return result;
    for (int round = 0; round < rounds; ++round) {
        for (size_t turn = 0; turn < kDecoderCount; ++turn) {
            const size_t which = (turn + static_cast<size_t>(round)) % kDecoderCount;
            const auto started = std::chrono::steady_clock::now();
            double seconds = 0;
            int64_t pixels = 0;
            do {
                pixels += decodeOnce(which);
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                              .count();
            } while (seconds < 0.1);
            rates[which].push_back(static_cast<double>(pixels) / seconds / 1e6);
        }
    }
    for (size_t which = 0; which < kDecoderCount; ++which)
        result.rate[which] = median(rates[which]);
    return result;
}

void printComparison(int rounds) {
    std::printf("\nAlternating rounds: %d, %s of MPix/s; read: bytes from the system / file size\n",
                rounds, gBest ? "the best" : "medians");
    std::printf("%-15s %9s %8s", "file", "MPix", "pix/code");
    for (const DecoderName& decoder : kDecoders) std::printf(" %13s", decoder.name);
    std::printf(" %9s %9s", "/giflib", "/wuffs");
    for (const DecoderName& decoder : kDecoders) {
        if (decoder.decoder != Decoder::FilterMemory) std::printf(" %7.7s-rd", decoder.name);
    }
    std::printf("\n");
    for (const char* name : kFiles) {
        if (!gOnly.empty() && gOnly != name) continue;
        const Compared c = compareOnFile(name, rounds);
        if (c.failed) {
            std::printf("%-15s missing or failed (run bench/make-files)\n", name);
            continue;
        }
        std::printf(
            "%-15s %9.2f %8.2f", name, static_cast<double>(c.pixels) / 1e6,
            c.codes > 0 ? static_cast<double>(c.pixels) / static_cast<double>(c.codes) : 0.0);
        double giflib = 0, wuffs = 0;
        for (size_t which = 0; which < kDecoderCount; ++which) {
            std::printf(" %13.1f", c.rate[which]);
            if (kDecoders[which].decoder == Decoder::Giflib) giflib = c.rate[which];
            if (kDecoders[which].decoder == Decoder::Wuffs) wuffs = c.rate[which];
        }
        const double ours = c.rate[0];
        std::printf(" %8.2fx", giflib > 0 ? ours / giflib : 0.0);
        if (wuffs > 0)
            std::printf(" %8.2fx", ours / wuffs);
        else
            std::printf(" %9s", "-");
        for (size_t which = 0; which < kDecoderCount; ++which) {
            if (kDecoders[which].decoder == Decoder::FilterMemory) continue;
            std::printf(" %9.2fx",
                        static_cast<double>(c.bytesRead[which]) / static_cast<double>(c.fileSize));
        }
        std::printf("\n");
    }
}

}  // namespace

// One decode, separate so that callgrind can count just it.
extern "C" __attribute__((noinline)) int64_t benchDecodeOnce(const char* decoder, const char* path,
                                                             const std::vector<uint8_t>* bytes) {
    Canvases canvases;
    for (const DecoderName& known : kDecoders) {
        if (std::strcmp(decoder, known.name) != 0) continue;
        beginDecoder(known.decoder, *bytes);
        const int64_t pixels = decodeWith(known.decoder, path, canvases);
        endDecoder(known.decoder);
        return pixels;
    }
    return 0;
}

int main(int argc, char** argv) {
    gFolder = defaultFolder();
    std::string once;
    int rounds = 7;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0)
            gFolder = argv[i] + 8;
        else if (std::strncmp(argv[i], "--once=", 7) == 0)
            once = argv[i] + 7;
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(0, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--only=", 7) == 0)
            gOnly = argv[i] + 7;
        else if (std::strcmp(argv[i], "--best") == 0)
            gBest = true;
        else
            rest.push_back(argv[i]);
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
        std::printf("%s %s: %lld pixels, %lld codes\n", decoder.c_str(), path.c_str(),
                    static_cast<long long>(pixels), static_cast<long long>(codesOf(bytes)));
        return pixels < 0 ? 1 : 0;
    }
    for (const char* name : kFiles) {
        for (const DecoderName& decoder : kDecoders) {
            const std::string label = std::string(decoder.name) + "/" + name;
            const Decoder which = decoder.decoder;
            benchmark::RegisterBenchmark(label.c_str(), [name, which](benchmark::State& state) {
                decodeFile(state, name, which);
            })->Unit(benchmark::kMillisecond);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (rounds > 0) printComparison(rounds);
    return 0;
}
