// Encoding speed and size: the filter's writer against giflib's encoder on the shared benchmark
// images, rows fed from memory (the filter's packed at the page's depth, giflib's as indices, all
// made before timing). Prints Google Benchmark's table, then the paired comparison: rounds that
// alternate the two encoders on each image (filter, giflib, giflib, filter, ...), so that both
// meet the same load of a shared machine; per image the median time of each and the median,
// lowest and highest ratio of the rounds, with the output bytes.
//
//   encode_bench [benchmark flags] [--rounds=N]   both (N paired rounds per image, default 21)
//   encode_bench --rounds=N --rounds-only         the paired comparison alone
//   encode_bench --once=IMAGE:ENCODER       one encode, for instruction and branch counts:
//     valgrind --tool=callgrind --branch-sim=yes --collect-atstart=no
//              --toggle-collect=measuredEncode encode_bench --once=photo:filter
//   or for the system calls it makes: strace -c -f -e trace=write encode_bench --once=photo:filter
//   IMAGE is photo, flat or lines; ENCODER is filter or giflib.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/support/bench_images.h"
#include "bench/support/giflib_files.h"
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
    return std::string(folder && *folder ? folder : "/tmp") + "/encode_bench-" +
           std::to_string(getpid()) + "-" + encoder + ".gif";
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

const BenchImage& image(const std::string& name) {
    static std::map<std::string, BenchImage> images;
    auto found = images.find(name);
    if (found != images.end()) return found->second;
    BenchImage made = name == "photo"  ? benchPhoto(2048)
                      : name == "flat" ? benchFlatGraphic(2048)
                                       : benchLineDrawing(4096);
    return images.emplace(name, std::move(made)).first->second;
}

const char* const kImages[] = {"photo", "flat", "lines"};

// The best rate over all runs of a benchmark (repetitions included) and the output size.
struct Measured {
    double mpixPerSecond = 0;
    long bytes = 0;
};
std::map<std::string, Measured> gResults;

void runEncoder(benchmark::State& state, const std::string& name, bool filter) {
    const BenchImage& picture = image(name);
    SaveHost host;
    if (filter) makeHost(picture, host);
    const std::string path = outputPath(filter ? "filter" : "giflib");
    bool failed = false;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const bool ok =
            filter ? encodeWithFilter(host, picture, path) : saveWithGiflib(picture, path);
        if (!ok) {
            state.SkipWithError("encoding failed");
            failed = true;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double pixels = static_cast<double>(picture.width) * picture.height;
    state.counters["MPix/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(fileSize(path));
    // The closing comparison is kept here, from the wall-clock time of the run itself, so that it
    // does not depend on which runs and aggregates the reporter is shown (filters, aggregates
    // only, other formats) nor on the counters' rates, which the library takes over CPU time.
    Measured& measured = gResults[name + (filter ? ":filter" : ":giflib")];
    measured.bytes = fileSize(path);
    if (!failed && seconds > 0 && state.iterations() > 0)
        measured.mpixPerSecond =
            std::max(measured.mpixPerSecond,
                     pixels * static_cast<double>(state.iterations()) / seconds / 1e6);
    std::remove(path.c_str());
}

extern "C" __attribute__((noinline)) int measuredEncode(const BenchImage* picture, SaveHost* host,
                                                        bool filter, const char* path) {
    return filter ? encodeWithFilter(*host, *picture, path) : saveWithGiflib(*picture, path);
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

// Paired rounds on one image: each round times one encode of each, the order turning every
// round, and the ratio of the round is giflib's time over the filter's.
struct Paired {
    double filterMs = 0, giflibMs = 0, ratioMedian = 0, ratioLow = 0, ratioHigh = 0;
    long filterBytes = 0, giflibBytes = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool runPaired(const std::string& name, int rounds, Paired& out) {
    const BenchImage& picture = image(name);
    SaveHost host;
    makeHost(picture, host);
    const std::string filterPath = outputPath("filter"), giflibPath = outputPath("giflib");
    const auto timed = [&](bool filter, double& ms) {
        const auto started = std::chrono::steady_clock::now();
        const bool ok = filter ? encodeWithFilter(host, picture, filterPath)
                               : saveWithGiflib(picture, giflibPath);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                 .count();
        return ok;
    };
    double warm = 0;
    if (!timed(true, warm) || !timed(false, warm)) return false;
    std::vector<double> filterTimes, giflibTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        double ours = 0, theirs = 0;
        const bool filterFirst = round % 2 == 0;
        if (!(filterFirst ? timed(true, ours) && timed(false, theirs)
                          : timed(false, theirs) && timed(true, ours)))
            return false;
        filterTimes.push_back(ours);
        giflibTimes.push_back(theirs);
        ratios.push_back(theirs / ours);
    }
    out.filterMs = median(filterTimes);
    out.giflibMs = median(giflibTimes);
    out.ratioMedian = median(ratios);
    out.ratioLow = *std::min_element(ratios.begin(), ratios.end());
    out.ratioHigh = *std::max_element(ratios.begin(), ratios.end());
    out.filterBytes = fileSize(filterPath);
    out.giflibBytes = fileSize(giflibPath);
    std::remove(filterPath.c_str());
    std::remove(giflibPath.c_str());
    return true;
}

void printPaired(int rounds) {
    std::printf("\npaired rounds: %d per image, order alternating\n", rounds);
    std::printf("%-8s %10s %10s %14s %14s %8s %16s %12s %12s\n", "image", "filter ms", "giflib ms",
                "filter MPix/s", "giflib MPix/s", "ratio", "ratio low-high", "filter bytes",
                "giflib bytes");
    for (const char* name : kImages) {
        Paired paired;
        if (!runPaired(name, rounds, paired)) {
            std::printf("%-8s encoding failed\n", name);
            continue;
        }
        const BenchImage& picture = image(name);
        const double megapixels = static_cast<double>(picture.width) * picture.height / 1e6;
        std::printf("%-8s %10.2f %10.2f %14.1f %14.1f %7.2fx %7.2f-%.2fx %12ld %12ld\n", name,
                    paired.filterMs, paired.giflibMs, megapixels / paired.filterMs * 1e3,
                    megapixels / paired.giflibMs * 1e3, paired.ratioMedian, paired.ratioLow,
                    paired.ratioHigh, paired.filterBytes, paired.giflibBytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 21;
    bool roundsOnly = false;
    std::vector<char*> benchmarkArgs;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--once=", 7) == 0) return runOnce(argv[i] + 7);
        if (i > 0 && std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (i > 0 && std::strcmp(argv[i], "--rounds-only") == 0) {
            roundsOnly = true;
        } else {
            benchmarkArgs.push_back(argv[i]);
        }
    }
    if (roundsOnly) {
        printPaired(rounds);
        return 0;
    }

    for (const char* name : kImages) {
        benchmark::RegisterBenchmark((std::string("encode/") + name + ":filter").c_str(),
                                     [name](benchmark::State& s) { runEncoder(s, name, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("encode/") + name + ":giflib").c_str(),
                                     [name](benchmark::State& s) { runEncoder(s, name, false); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    int benchmarkArgc = static_cast<int>(benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-8s %14s %14s %8s %12s %12s %8s\n", "image", "filter MPix/s", "giflib MPix/s",
                "speed", "filter bytes", "giflib bytes", "size");
    for (const char* name : kImages) {
        const Measured ours = gResults[std::string(name) + ":filter"];
        const Measured theirs = gResults[std::string(name) + ":giflib"];
        if (ours.mpixPerSecond <= 0 || theirs.mpixPerSecond <= 0) continue;
        std::printf("%-8s %14.1f %14.1f %7.2fx %12ld %12ld %7.3fx\n", name, ours.mpixPerSecond,
                    theirs.mpixPerSecond, ours.mpixPerSecond / theirs.mpixPerSecond, ours.bytes,
                    theirs.bytes,
                    static_cast<double>(ours.bytes) / static_cast<double>(theirs.bytes));
    }
    printPaired(rounds);
    return 0;
}
