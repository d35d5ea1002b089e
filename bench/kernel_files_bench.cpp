// The kernel's file handles under a host's load.
//
//   kernel_files_bench scaling [SECONDS]  threads, each with holders of its own, walking (fltInfo
//                                         over every page) and paging (fltInfo + fltLoad of every
//                                         page) animations: on files of their own and all on one
//                                         file; the table for 1, 2, 4, 8 and 16 threads
//   kernel_files_bench scaling SECONDS SCENARIO THREADS   one cell of it (SCENARIO 0 to 3), for
//                                         a profiler
//   kernel_files_bench bytes              bytes read from the system while paging animations
//                                         with pages of 4 KB to 64 KB, against each file's size
//   kernel_files_bench encode FILE        one save of a page of about 2.5 MB, for
//                                         strace -c -f -e trace=write,pwrite64 to count writes
//   kernel_files_bench small [ROUNDS]     the fixed costs of small work: a 1,000-page animation
//                                         of 8x8 pages (per page), 2,000 icons of 16 to 64 px
//                                         (per file: open, fltInfo, fltLoad, close), 2,000 saves
//                                         of a 16x16 page (per save, in BENCH_TMPDIR), and 1, 8
//                                         and 16 threads walking and loading 40 small files;
//                                         the best of ROUNDS runs (default 3)
//
// Bytes read come from the process's own count of the system's reads (/proc/self/io, rchar), so
// the same program measures any kernel. Files go to BENCH_TMPDIR (default /tmp).
#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "bench/support/bench_images.h"
#include "bench/support/giflib_files.h"
#include "filter/results.h"
#include "gifhost.h"
#include "gif/decode/page_loader.h"
#include "gif/read/page_scanner.h"
#include "gif/write/gif_writer.h"
#include "host/kernel_services.h"
#include "tests/support/rows.h"
#include "tests/support/save_host.h"

namespace {

std::string benchFolder() {
    const char* folder = std::getenv("BENCH_TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

std::string benchPath(const std::string& name) {
    return benchFolder() + "/kernel_files_bench-" + std::to_string(getpid()) + "-" + name;
}

// An animation written by giflib: frames of the sizes given, the global palette, a control
// extension each.
void writeAnimation(const std::string& path, const std::vector<BenchImage>& frames, int screenWidth,
                    int screenHeight) {
    GiflibFileLayout layout;
    layout.screenWidth = screenWidth;
    layout.screenHeight = screenHeight;
    writeGiflibFile(path, frames, layout);
}

// Frames of noise at 8 bits, which LZW barely shrinks: a page's size follows its area.
BenchImage noiseFrame(int width, int height, uint32_t seed) {
    BenchImage frame;
    frame.width = width;
    frame.height = height;
    frame.indices.resize(static_cast<size_t>(width) * height);
    std::mt19937 random(seed);
    for (uint8_t& index : frame.indices) index = static_cast<uint8_t>(random() & 0x3F);
    frame.palette = rampPalette(256);
    return frame;
}

long fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long>(in.tellg()) : -1;
}

int32_t discardRow(void*, const uint8_t*, int32_t, int32_t) { return ResultOk; }

// As a host pages through a file with the host helper: the file open for fltInfo all along, one
// holder, and for each page fltInfo and then fltLoad, which opens the file by name itself.
// Returns the pages, or -1.
int pageThrough(const std::string& path, bool load) {
    GifHostFile* file = nullptr;
    if (gifhostOpen(path.c_str(), &file) != ResultOk) return -1;
    int pages = 0;
    for (int32_t number = 1;; ++number) {
        FileInfoRecord info{};
        if (gifhostLocate(file, number, &info) != ResultOk) {
            pages = -1;
            break;
        }
        if (info.PageNumber < number) break;  // past the last page
        ++pages;
        if (load && gifhostLoadRows(file, info.BitsPerPixel, 1, &discardRow, nullptr, nullptr) !=
                        ResultOk) {
            pages = -1;
            break;
        }
    }
    gifhostClose(file);
    return pages;
}

// ---------------------------------------------------------------------------------------------
// Scaling

struct Scenario {
    const char* name;
    bool load;
    bool oneFile;
};

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Files paged per second by `threads` threads in `seconds`, each thread paging through the file
// `fileFor` names for its nth round; `busy` receives the cores the run kept busy on average (CPU
// time over wall time), which on a shared machine may be fewer than the threads.
double pagedPerSecond(const std::function<const std::string&(int thread, size_t round)>& fileFor,
                      bool load, int threads, double seconds, double& busy) {
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::atomic<bool> failed{false};
    std::vector<int64_t> done(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            for (size_t round = 0; !stop.load(std::memory_order_relaxed); ++round) {
                if (pageThrough(fileFor(t, round), load) <= 0) failed = true;
                ++done[static_cast<size_t>(t)];
            }
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    const double cpuAtStart = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& worker : workers) worker.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    busy = (processCpuSeconds() - cpuAtStart) / elapsed;
    if (failed) std::fprintf(stderr, "a walk failed\n");
    int64_t total = 0;
    for (const int64_t count : done) total += count;
    return static_cast<double>(total) / elapsed;
}

// The scenario's files: one for all threads, or one of its own for each.
double filesPerSecond(const std::vector<std::string>& files, const Scenario& scenario, int threads,
                      double seconds, double& busy) {
    return pagedPerSecond(
        [&](int thread, size_t) -> const std::string& {
            return scenario.oneFile ? files[0] : files[static_cast<size_t>(thread) % files.size()];
        },
        scenario.load, threads, seconds, busy);
}

int runScaling(double seconds, int onlyScenario, int onlyThreads) {
    // The animation of the other benchmarks, 30 frames of 320×240, copied once per thread.
    const std::string first = benchPath("scaling-0.gif");
    writeAnimation(first, benchAnimation(30), 320, 240);
    std::vector<std::string> files = {first};
    std::ifstream in(first, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 1; i < 16; ++i) {
        files.push_back(benchPath("scaling-" + std::to_string(i) + ".gif"));
        std::ofstream(files.back(), std::ios::binary) << bytes;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf(
        "cores: %u; file: %ld bytes, 30 pages of 320x240; %.1f s per cell; busy: cores kept busy\n",
        cores, fileSize(first), seconds);
    const Scenario kScenarios[] = {
        {"walk, own files", false, false},
        {"walk, one file", false, true},
        {"page, own files", true, false},
        {"page, one file", true, true},
    };
    std::printf("%8s", "threads");
    for (const Scenario& scenario : kScenarios)
        std::printf(" | %16s %6s %5s", scenario.name, "xT1", "busy");
    std::printf("\n");
    std::vector<double> single(4, 0);
    if (onlyScenario >= 0 && onlyScenario < 4) {
        double busy = 0;
        const double rate =
            filesPerSecond(files, kScenarios[onlyScenario], onlyThreads, seconds, busy);
        std::printf("%8d | %14.1f/s %5.1f\n", onlyThreads, rate, busy);
        for (const std::string& path : files) std::remove(path.c_str());
        return 0;
    }
    for (const int threads : {1, 2, 4, 8, 16}) {
        std::printf("%8d", threads);
        for (size_t s = 0; s < 4; ++s) {
            double busy = 0;
            const double rate = filesPerSecond(files, kScenarios[s], threads, seconds, busy);
            if (threads == 1) single[s] = rate;
            std::printf(" | %14.1f/s %6.2f %5.1f", rate, single[s] > 0 ? rate / single[s] : 0.0,
                        busy);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    for (const std::string& path : files) std::remove(path.c_str());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Bytes read

int runBytes() {
    struct PageSize {
        const char* name;
        int side;
    };
    // Sides whose noise pages take about 4, 8, 16, 32 and 64 KB.
    const PageSize kSizes[] = {{"4 KB", 62},   {"8 KB", 88},   {"16 KB", 125},
                               {"32 KB", 177}, {"64 KB", 250}, {"mixed", 0}};
    std::printf("%-8s %7s %10s %12s %12s %7s\n", "pages", "count", "page bytes", "file bytes",
                "bytes read", "ratio");
    for (const PageSize& size : kSizes) {
        std::vector<BenchImage> frames;
        int screen = 0;
        for (int i = 0; i < 60; ++i) {
            const int side = size.side ? size.side : kSizes[i % 5].side;
            frames.push_back(noiseFrame(side, side, 1000u + static_cast<uint32_t>(i)));
            screen = std::max(screen, side);
        }
        const std::string path = benchPath("bytes.gif");
        writeAnimation(path, frames, screen, screen);
        const long bytes = fileSize(path);
        const int64_t before = systemBytesRead();
        const int pages = pageThrough(path, true);
        const int64_t read = systemBytesRead() - before;
        std::printf("%-8s %7d %10ld %12ld %12lld %7.3f\n", size.name, pages,
                    bytes / std::max(1, pages), bytes, static_cast<long long>(read),
                    static_cast<double>(read) / static_cast<double>(bytes));
        std::remove(path.c_str());
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Small work

double secondsOf(const std::function<void()>& work, int rounds) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Small files of a few pages each, as icons and stickers come.
std::vector<std::string> writeSmallFiles(const std::string& prefix, int count, int pages) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const int side = 16 + (i * 7) % 49;
        std::vector<BenchImage> frames;
        for (int p = 0; p < pages; ++p)
            frames.push_back(noiseFrame(side, side, static_cast<uint32_t>(i * 10 + p)));
        paths.push_back(benchPath(prefix + std::to_string(i) + ".gif"));
        writeAnimation(paths.back(), frames, side, side);
    }
    return paths;
}

int32_t saveSmallPage(const std::string& path, SaveHost& host) {
    SaveRequest request = makeSaveRequest(host, path.c_str());
    return gif::savePage(request);
}

int runSmall(int rounds) {
    bool failed = false;
    // 1,000 pages of 8x8.
    const std::string tiny = benchPath("tiny.gif");
    std::vector<BenchImage> frames;
    for (int i = 0; i < 1000; ++i) frames.push_back(noiseFrame(8, 8, static_cast<uint32_t>(i)));
    writeAnimation(tiny, frames, 8, 8);
    const double tinySeconds =
        secondsOf([&] { failed |= pageThrough(tiny, true) != 1000; }, rounds);
    std::printf("%-44s %9.2f us per page\n", "1,000 pages of 8x8 (fltInfo + fltLoad)",
                tinySeconds / 1000 * 1e6);
    std::remove(tiny.c_str());

    // 2,000 icons of one page.
    const std::vector<std::string> icons = writeSmallFiles("icon-", 2000, 1);
    const double iconSeconds = secondsOf(
        [&] {
            for (const std::string& icon : icons) failed |= pageThrough(icon, true) != 1;
        },
        rounds);
    std::printf("%-44s %9.2f us per file\n", "2,000 icons of 16-64 px (open to close)",
                iconSeconds / 2000 * 1e6);

    // 2,000 saves of a 16x16 page, each a new file.
    SaveHost host;
    std::vector<uint8_t> indices(256);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 37);
    host.setPage(16, 16, 8, indices, rampPalette(256));
    std::vector<std::string> saved;
    for (int i = 0; i < 2000; ++i) saved.push_back(benchPath("save-" + std::to_string(i) + ".gif"));
    const double saveSeconds = secondsOf(
        [&] {
            for (const std::string& path : saved) failed |= saveSmallPage(path, host) != ResultOk;
        },
        rounds);
    std::printf("%-44s %9.2f us per save (%ld bytes)\n", "2,000 saves of a 16x16 page",
                saveSeconds / 2000 * 1e6, fileSize(saved[0]));
    for (const std::string& path : saved) std::remove(path.c_str());

    // Threads walking and loading 40 small files of 4 pages, each thread with its own holders.
    const std::vector<std::string> small = writeSmallFiles("small-", 40, 4);
    double single = 0;
    for (const int threads : {1, 8, 16}) {
        double busy = 0;
        // Each thread through every file in turn, from a file of its own onwards.
        const double rate = pagedPerSecond(
            [&](int thread, size_t round) -> const std::string& {
                return small[(static_cast<size_t>(thread) + round) % small.size()];
            },
            true, threads, 1.0, busy);
        if (threads == 1) single = rate;
        std::printf("%2d threads, 40 files of 4 small pages %14.0f files/s  x%.2f  busy %.1f\n",
                    threads, rate, rate / single, busy);
    }
    for (const std::string& path : icons) std::remove(path.c_str());
    for (const std::string& path : small) std::remove(path.c_str());
    if (failed) std::fprintf(stderr, "a load or save failed\n");
    return failed ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// One large save

int32_t KERNEL_CALL prepareBitmap(BitmapRecord* source, BitmapRecord** prepared, int32_t, uint32_t*,
                                  int32_t, int32_t, int32_t, int32_t, PagePalette** palette) {
    static PagePalette grey{};
    for (int i = 0; i < 256; ++i)
        grey.Entries[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                           static_cast<uint8_t>(i), 0};
    *prepared = source;
    *palette = &grey;
    return 1;
}

int32_t KERNEL_CALL fetchRows(BitmapRecord*, BitmapRecord* prepared, uint8_t* row, int32_t rowIndex,
                              int32_t, uint32_t, int32_t, int32_t, PagePalette*) {
    std::mt19937 random(static_cast<uint32_t>(rowIndex));
    for (int32_t x = 0; x < prepared->BytesPerLine; ++x)
        row[x] = static_cast<uint8_t>(random() & 0x3F);
    return 1;
}

int32_t KERNEL_CALL releaseBitmap(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t** rowBuffer,
                                  PagePalette**) {
    kernelFree(*rowBuffer);
    *rowBuffer = nullptr;
    return 1;
}

int runEncode(const char* path) {
    // 1600 × 1600 pixels of 64-colour noise: about 2.5 MB of LZW.
    BitmapRecord bitmap{};
    bitmap.Width = 1600;
    bitmap.Height = 1600;
    bitmap.BitsPerPixel = 8;
    bitmap.BytesPerLine = 1600;
    SaveRequest request{};
    request.FileName = path;
    request.Bitmap = &bitmap;
    request.BitsPerPixel = 8;
    request.PageNumber = 1;
    request.PrepareBitmap = prepareBitmap;
    request.ReleaseBitmap = releaseBitmap;
    request.FetchRows = fetchRows;
    CommentRecord noComment{};
    request.CommentSource = &noComment;
    const int32_t result = gif::savePage(request);
    std::printf("save: result %d, %ld bytes\n", result, fileSize(path));
    return result == ResultOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "scaling") {
        return runScaling(argc > 2 ? std::atof(argv[2]) : 1.5, argc > 4 ? std::atoi(argv[3]) : -1,
                          argc > 4 ? std::atoi(argv[4]) : 1);
    }
    if (mode == "bytes") return runBytes();
    if (mode == "encode" && argc > 2) return runEncode(argv[2]);
    if (mode == "small") return runSmall(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    std::fprintf(stderr,
                 "usage: kernel_files_bench scaling [SECONDS] | bytes | encode FILE | small "
                 "[ROUNDS]\n");
    return 2;
}
