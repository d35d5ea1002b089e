// Encoding speed and size: the filter's writer against giflib's encoder on the shared benchmark
// images, rows fed from memory. Prints Google Benchmark's table, then one line per image with
// megapixels per second, output bytes and the ratios.
//
//   encode_bench [benchmark flags]          throughput and sizes; for steadier ratios:
//     encode_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   encode_bench --once=IMAGE:ENCODER       one encode, for an instruction count:
//     valgrind --tool=callgrind --collect-atstart=no --toggle-collect=measuredEncode
//              encode_bench --once=photo:filter
//   IMAGE is photo, flat or lines; ENCODER is filter or giflib.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "bench/support/bench_images.h"
#include "filter/records.h"
#include "filter/results.h"
#include "gif/write/gif_writer.h"
#include "host/kernel_services.h"
#include "tests/support/save_host.h"

namespace {

// The host's page in memory, its rows packed once so that a fetch only copies one.
void makeHost(const BenchImage& image, SaveHost& host) {
    host.setPage(image.width, image.height, image.bitsPerPixel, image.indices, image.palette);
    host.keepPackedRows();
}

std::string outputPath(const char* encoder) {
    const char* folder = std::getenv("BENCH_TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/encode_bench-" + std::to_string(getpid()) +
           "-" + encoder + ".gif";
}

long fileSize(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

bool encodeWithFilter(SaveHost& host, const BenchImage& image, const std::string& path) {
    host.forgetCalls();  // the records of one save at a time
    SaveRequest request = makeSaveRequest(host, path.c_str());
    if (image.interlaced) request.Flags = kSaveInterlaced;
    return gif::savePage(request) == ResultOk;  // what fltSave runs
}

bool encodeWithGiflib(const BenchImage& image, const std::string& path) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return false;
    std::vector<GifColorType> colors(image.palette.size());
    for (size_t i = 0; i < colors.size(); ++i) colors[i] = {image.palette[i][0], image.palette[i][1], image.palette[i][2]};
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
    bool ok = EGifPutScreenDesc(gif, image.width, image.height, image.bitsPerPixel, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, image.width, image.height, image.interlaced, nullptr) == GIF_OK;
    // giflib takes the rows in file order.
    std::vector<int> order;
    if (image.interlaced) {
        for (const auto& [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
            for (int y = start; y < image.height; y += step) order.push_back(y);
    } else {
        for (int y = 0; y < image.height; ++y) order.push_back(y);
    }
    for (int y : order) {
        if (!ok) break;
        auto* row = const_cast<GifPixelType*>(image.indices.data() + static_cast<size_t>(y) * image.width);
        ok = EGifPutLine(gif, row, image.width) == GIF_OK;
    }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

const BenchImage& image(const std::string& name) {
    static std::map<std::string, BenchImage> images;
    auto found = images.find(name);
    if (found != images.end()) return found->second;
    BenchImage made = name == "photo" ? benchPhoto(2048) : name == "flat" ? benchFlatGraphic(2048) : benchLineDrawing(4096);
    return images.emplace(name, std::move(made)).first->second;
}

const char* const kImages[] = {"photo", "flat", "lines"};

// The best rate over all runs of a benchmark (repetitions included) and the output size.
struct Measured { double mpixPerSecond = 0; long bytes = 0; };
std::map<std::string, Measured> gResults;

void runEncoder(benchmark::State& state, const std::string& name, bool filter) {
    const BenchImage& picture = image(name);
    SaveHost host;
    if (filter) makeHost(picture, host);
    const std::string path = outputPath(filter ? "filter" : "giflib");
    bool failed = false;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const bool ok = filter ? encodeWithFilter(host, picture, path) : encodeWithGiflib(picture, path);
        if (!ok) {
            state.SkipWithError("encoding failed");
            failed = true;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double pixels = static_cast<double>(picture.width) * picture.height;
    state.counters["MPix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(fileSize(path));
    // The closing comparison is kept here, from the wall-clock time of the run itself, so that it
    // does not depend on which runs and aggregates the reporter is shown (filters, aggregates
    // only, other formats) nor on the counters' rates, which the library takes over CPU time.
    Measured& measured = gResults[name + (filter ? ":filter" : ":giflib")];
    measured.bytes = fileSize(path);
    if (!failed && seconds > 0 && state.iterations() > 0)
        measured.mpixPerSecond = std::max(measured.mpixPerSecond,
                                          pixels * static_cast<double>(state.iterations()) / seconds / 1e6);
    std::remove(path.c_str());
}

extern "C" __attribute__((noinline)) int measuredEncode(const BenchImage* picture, SaveHost* host, bool filter,
                                                       const char* path) {
    return filter ? encodeWithFilter(*host, *picture, path) : encodeWithGiflib(*picture, path);
}

int runOnce(const std::string& what) {
    const size_t colon = what.find(':');
    const std::string name = what.substr(0, colon);
    const bool filter = colon == std::string::npos || what.substr(colon + 1) != "giflib";
    const BenchImage& picture = image(name);
    SaveHost host;
    if (filter) makeHost(picture, host);
    const std::string path = outputPath(filter ? "filter" : "giflib");
    const int ok = measuredEncode(&picture, &host, filter, path.c_str());
    std::printf("%s with %s: %ld bytes, %d pixels\n", name.c_str(), filter ? "filter" : "giflib",
                fileSize(path), picture.width * picture.height);
    std::remove(path.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--once=", 7) == 0) return runOnce(argv[i] + 7);

    for (const char* name : kImages) {
        benchmark::RegisterBenchmark((std::string("encode/") + name + ":filter").c_str(),
                                     [name](benchmark::State& s) { runEncoder(s, name, true); })
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark((std::string("encode/") + name + ":giflib").c_str(),
                                     [name](benchmark::State& s) { runEncoder(s, name, false); })
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-8s %14s %14s %8s %12s %12s %8s\n", "image", "filter MPix/s", "giflib MPix/s",
                "speed", "filter bytes", "giflib bytes", "size");
    for (const char* name : kImages) {
        const Measured ours = gResults[std::string(name) + ":filter"];
        const Measured theirs = gResults[std::string(name) + ":giflib"];
        if (ours.mpixPerSecond <= 0 || theirs.mpixPerSecond <= 0) continue;
        std::printf("%-8s %14.1f %14.1f %7.2fx %12ld %12ld %7.3fx\n", name, ours.mpixPerSecond,
                    theirs.mpixPerSecond, ours.mpixPerSecond / theirs.mpixPerSecond, ours.bytes, theirs.bytes,
                    static_cast<double>(ours.bytes) / static_cast<double>(theirs.bytes));
    }
    return 0;
}
