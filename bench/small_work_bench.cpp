// The fixed costs of small work, beside giflib and Wuffs in one process: pages of 8×8, icons,
// an animation of small changed rectangles, one-bit pages with their own tables, small saves
// on tmpfs and on ext4, and threads loading small files at once. Each decoder (or encoder)
// does the whole case in turn, round after round (the first of a round moves on each time);
// the table gives each one's median time per unit of work and the filter's speed against the
// others (above 1: the filter is faster).
//
//   small_work_bench [--rounds=N] [--only=CASE] [--tmpfs=DIR] [--ext4=DIR] [--threads=1,8,16]
//       CASE: tiny-pages, icons, rectangles, one-bit, saves-tmpfs, saves-ext4, threads;
//       DIR defaults: /dev/shm and the folder of build/bench-files. The files are written
//       there before timing (with giflib's encoder) and removed at the end.
//   small_work_bench --once=CASE:DECODER   one pass, for callgrind:
//       valgrind --tool=callgrind --toggle-collect=benchSmallWorkOnce small_work_bench --once=tiny-pages:filter
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/support/giflib_files.h"
#include "bench/support/page_decoders.h"
#include "bench/support/small_images.h"
#include "filter/results.h"
#include "gif/write/gif_writer.h"
#include "tests/support/save_host.h"
#ifdef GIF_BENCH_WUFFS
#include "bench/wuffs_peer.h"
#endif

namespace {

enum class Worker { Filter, Giflib, Wuffs };
const char* nameOf(Worker worker) {
    return worker == Worker::Filter ? "filter" : worker == Worker::Giflib ? "giflib" : "wuffs";
}

// What each decoder keeps from one file to the next, as a host keeps it.
struct Kept {
    Canvas canvas;
#ifdef GIF_BENCH_WUFFS
    WuffsCanvasHolder wuffs;
#endif
};

int64_t decodeWith(Worker worker, const std::string& path, Kept& kept) {
    switch (worker) {
        case Worker::Filter: return decodeWithFilter(path, kept.canvas);
        case Worker::Giflib: return decodeWithGiflib(path, kept.canvas);
        case Worker::Wuffs:
#ifdef GIF_BENCH_WUFFS
            return wuffsDecodeFile(path.c_str(), &kept.wuffs.canvas);
#else
            return -1;
#endif
    }
    return -1;
}

// The host's page in memory, its rows packed before timing, so that a fetch only copies one.
std::unique_ptr<SaveHost> hostOf(const BenchImage& image) {
    auto host = std::make_unique<SaveHost>();
    host->setPage(image.width, image.height, image.bitsPerPixel, image.indices, image.palette);
    host->keepPackedRows();
    return host;
}

bool saveWithFilter(SaveHost& host, const std::string& path) {
    host.forgetCalls();  // the records of one save at a time
    SaveRequest request = makeSaveRequest(host, path.c_str());
    return gif::savePage(request) == ResultOk;  // what fltSave runs
}

// One case: its files, the unit its times are given in, and one pass of each worker.
struct Case {
    std::string name;
    std::string unit;  // "page" or "file"
    int64_t units = 0;
    std::vector<Worker> workers;
    std::function<int64_t(Worker)> pass;  // pixels decoded or saved, -1 on failure
    std::vector<std::string> written;     // removed at the end
};

struct Settings {
    int rounds = 5;
    std::string only;
    std::string tmpfs = "/dev/shm";
    std::string ext4;
    std::vector<int> threads = {1, 8, 16};
};

std::vector<Worker> decoders() {
    std::vector<Worker> all = {Worker::Filter, Worker::Giflib};
#ifdef GIF_BENCH_WUFFS
    all.push_back(Worker::Wuffs);
#endif
    return all;
}

std::string folderOf(const std::string& dir, const char* name) {
    return dir + "/small_work_bench-" + std::to_string(getpid()) + "-" + name;
}

// A case that decodes the same files again on every pass.
Case decodeCase(const std::string& name, const std::string& unit, int64_t units,
                std::vector<std::string> files) {
    Case c;
    c.name = name;
    c.unit = unit;
    c.units = units;
    c.workers = decoders();
    c.written = files;
    auto kept = std::make_shared<Kept>();
    c.pass = [files, kept](Worker worker) {
        int64_t pixels = 0;
        for (const std::string& path : files) {
            const int64_t decoded = decodeWith(worker, path, *kept);
            if (decoded < 0) return int64_t{-1};
            pixels += decoded;
        }
        return pixels;
    };
    return c;
}

bool writeFiles(const std::string& prefix, const std::vector<std::vector<BenchImage>>& files,
                std::vector<std::string>& paths, const GiflibFileLayout& layout = {}) {
    for (size_t i = 0; i < files.size(); ++i) {
        paths.push_back(prefix + "-" + std::to_string(i) + ".gif");
        if (!writeGiflibFile(paths.back(), files[i], layout)) return false;
    }
    return true;
}

Case saveCase(const std::string& name, const std::string& dir) {
    Case c;
    c.name = name;
    c.unit = "file";
    auto icons = std::make_shared<std::vector<BenchImage>>(benchIcons(2000));
    c.units = static_cast<int64_t>(icons->size());
    c.workers = {Worker::Filter, Worker::Giflib};
    const std::string prefix = folderOf(dir, "save");
    for (size_t i = 0; i < icons->size(); ++i) {
        c.written.push_back(prefix + "-filter-" + std::to_string(i) + ".gif");
        c.written.push_back(prefix + "-giflib-" + std::to_string(i) + ".gif");
    }
    const std::vector<std::string> paths = c.written;
    auto hosts = std::make_shared<std::vector<std::unique_ptr<SaveHost>>>();
    for (const BenchImage& icon : *icons) hosts->push_back(hostOf(icon));
    c.pass = [icons, hosts, paths](Worker worker) {
        const size_t offset = worker == Worker::Filter ? 0 : 1;
        int64_t pixels = 0;
        for (size_t i = 0; i < icons->size(); ++i) {
            const std::string& path = paths[2 * i + offset];
            const BenchImage& icon = (*icons)[i];
            const bool ok = worker == Worker::Filter ? saveWithFilter(*(*hosts)[i], path)
                                                     : saveWithGiflib(icon, path);
            if (!ok) return int64_t{-1};
            pixels += static_cast<int64_t>(icon.width) * icon.height;
        }
        return pixels;
    };
    return c;
}

std::vector<Case> makeCases(const Settings& settings) {
    std::vector<Case> cases;
    const auto wanted = [&](const char* name) {
        return settings.only.empty() || settings.only == name;
    };
    const std::string dir = settings.tmpfs;
    if (wanted("tiny-pages")) {
        std::vector<std::string> paths;
        if (writeFiles(folderOf(dir, "tiny"), {benchTinyPages(1000)}, paths))
            cases.push_back(decodeCase("tiny-pages", "page", 1000, paths));
    }
    if (wanted("icons")) {
        std::vector<std::vector<BenchImage>> files;
        for (BenchImage& icon : benchIcons(2000)) files.push_back({std::move(icon)});
        std::vector<std::string> paths;
        if (writeFiles(folderOf(dir, "icon"), files, paths))
            cases.push_back(decodeCase("icons", "file", 2000, paths));
    }
    if (wanted("rectangles")) {
        std::vector<std::string> paths;
        GiflibFileLayout layout;
        layout.screenWidth = 640;
        layout.screenHeight = 360;
        if (writeFiles(folderOf(dir, "rectangles"), {benchChangedRectangles(500, 640, 360)}, paths,
                       layout))
            cases.push_back(decodeCase("rectangles", "page", 500, paths));
    }
    if (wanted("one-bit")) {
        std::vector<std::string> paths;
        if (writeFiles(folderOf(dir, "one-bit"), {benchOneBitPages(400, 320, 240)}, paths))
            cases.push_back(decodeCase("one-bit", "page", 400, paths));
    }
    if (wanted("saves-tmpfs")) cases.push_back(saveCase("saves-tmpfs", settings.tmpfs));
    if (wanted("saves-ext4")) cases.push_back(saveCase("saves-ext4", settings.ext4));
    return cases;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double secondsOf(const std::function<bool()>& work) {
    const auto started = std::chrono::steady_clock::now();
    if (!work()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void runCase(Case& c, int rounds) {
    const size_t n = c.workers.size();
    std::vector<std::vector<double>> times(n);
    bool failed = false;
    for (size_t w = 0; w < n; ++w) failed |= c.pass(c.workers[w]) < 0;  // warm up
    for (int round = 0; round < rounds && !failed; ++round) {
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t w = (turn + static_cast<size_t>(round)) % n;
            const double seconds = secondsOf([&] { return c.pass(c.workers[w]) >= 0; });
            if (seconds < 0) failed = true;
            times[w].push_back(seconds);
        }
    }
    if (failed) {
        std::printf("%-12s failed\n", c.name.c_str());
        return;
    }
    std::vector<double> perUnit(n);
    std::printf("%-12s %6lld %-4s", c.name.c_str(), static_cast<long long>(c.units),
                c.unit.c_str());
    for (size_t w = 0; w < n; ++w) {
        perUnit[w] = median(times[w]) / static_cast<double>(c.units) * 1e6;
        std::printf("  %s %9.2f", nameOf(c.workers[w]), perUnit[w]);
    }
    for (size_t w = 1; w < n; ++w)
        std::printf("  vs %s %5.2fx", nameOf(c.workers[w]), perUnit[w] / perUnit[0]);
    std::printf("\n");
}

// Threads loading 40 small files over and over, each thread with its own holders and canvas:
// files loaded per second against one thread doing the same.
void runThreads(const Settings& settings) {
    std::vector<std::vector<BenchImage>> icons;
    for (BenchImage& icon : benchIcons(40)) icons.push_back({std::move(icon)});
    std::vector<std::string> paths;
    if (!writeFiles(folderOf(settings.tmpfs, "thread-icon"), icons, paths)) {
        std::printf("threads      failed to write the files\n");
        return;
    }
    constexpr int kPasses = 100;
    const auto rate = [&](int threads) {
        std::vector<std::thread> running;
        std::vector<int> failures(static_cast<size_t>(threads), 0);
        const auto started = std::chrono::steady_clock::now();
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                Canvas canvas;
                for (int pass = 0; pass < kPasses; ++pass)
                    for (const std::string& path : paths)
                        if (decodeWithFilter(path, canvas) < 0) ++failures[t];
            });
        }
        for (std::thread& thread : running) thread.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (int f : failures)
            if (f) return -1.0;
        return static_cast<double>(threads) * kPasses * static_cast<double>(paths.size()) / seconds;
    };
    std::vector<std::vector<double>> rates(settings.threads.size());
    for (int round = 0; round < settings.rounds; ++round)
        for (size_t k = 0; k < settings.threads.size(); ++k)
            rates[k].push_back(rate(settings.threads[k]));
    const double single = median(rates[0]);
    std::printf("threads: 40 files, %d passes each; files/s (median of %d) and speed-up over %d\n",
                kPasses, settings.rounds, settings.threads[0]);
    for (size_t k = 0; k < settings.threads.size(); ++k) {
        const double r = median(rates[k]);
        std::printf("  %3d threads %10.0f files/s %6.2fx\n", settings.threads[k], r, r / single);
    }
    for (const std::string& path : paths) std::remove(path.c_str());
}

std::string defaultExt4() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    for (int up = 0; up < 3 && !path.empty(); ++up) path = path.substr(0, path.find_last_of('/'));
    return path.empty() ? "/tmp" : path;
}

}  // namespace

// One pass of one worker over one case, separate so that callgrind can count just it.
extern "C" __attribute__((noinline)) int64_t benchSmallWorkOnce(Case* c, Worker worker) {
    return c->pass(worker);
}

int main(int argc, char** argv) {
    Settings settings;
    settings.ext4 = defaultExt4();
    std::string once;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* key) {
            const size_t length = std::strlen(key);
            return arg.compare(0, length, key) == 0 ? arg.substr(length) : std::string();
        };
        if (!value("--rounds=").empty())
            settings.rounds = std::max(1, std::stoi(value("--rounds=")));
        else if (!value("--only=").empty())
            settings.only = value("--only=");
        else if (!value("--tmpfs=").empty())
            settings.tmpfs = value("--tmpfs=");
        else if (!value("--ext4=").empty())
            settings.ext4 = value("--ext4=");
        else if (!value("--once=").empty())
            once = value("--once=");
        else if (!value("--threads=").empty()) {
            settings.threads.clear();
            std::string list = value("--threads=");
            for (size_t at = 0; at < list.size();) {
                const size_t comma = list.find(',', at);
                settings.threads.push_back(std::stoi(list.substr(at, comma - at)));
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!once.empty()) {
        const size_t colon = once.find(':');
        settings.only = once.substr(0, colon);
        const std::string worker = colon == std::string::npos ? "filter" : once.substr(colon + 1);
        std::vector<Case> cases = makeCases(settings);
        int result = 1;
        if (!cases.empty()) {
            const Worker which = worker == "giflib"  ? Worker::Giflib
                                 : worker == "wuffs" ? Worker::Wuffs
                                                     : Worker::Filter;
            cases[0].pass(which);  // the files in the page cache, the kept buffers made
            const int64_t pixels = benchSmallWorkOnce(&cases[0], which);
            std::printf("%s %s: %lld %ss, %lld pixels\n", cases[0].name.c_str(), worker.c_str(),
                        static_cast<long long>(cases[0].units), cases[0].unit.c_str(),
                        static_cast<long long>(pixels));
            result = pixels < 0 ? 1 : 0;
        }
        for (const Case& c : cases)
            for (const std::string& path : c.written) std::remove(path.c_str());
        return result;
    }
    std::printf(
        "median of %d rounds; microseconds per unit; speed of the filter against each "
        "(>1: the filter is faster)\n",
        settings.rounds);
    std::vector<Case> cases = makeCases(settings);
    for (Case& c : cases) runCase(c, settings.rounds);
    for (const Case& c : cases)
        for (const std::string& path : c.written) std::remove(path.c_str());
    if (settings.only.empty() || settings.only == "threads") runThreads(settings);
    return 0;
}
