// Times a host paging through a 500-page animation one page at a time (the host's open, then for
// every page fltInfo's locate and fltLoad, which opens the file by name again), beside the
// plain runtime's open and close of the same file 500 times: on Windows under Wine an open is
// dear, and the walk should cost little more than its opens and the work the Linux build does.
// A plain program (no benchmark library), built for Windows to run under Wine and for Linux
// beside it; bench/windows/compare-page-walk runs both. Not part of the test run.
//
//   page_walk_time [ROUNDS] [FOLDER] [LINUX-WALK]
//       default 7 rounds (medians), the current folder; LINUX-WALK: the Linux build's walk in
//       microseconds a page, to set the walk against its opens and closes and that walk
//
// The animation is the small-work benchmark's: a 640×360 page, then 499 small rectangles where
// something moved, written by the filter itself (a new file, then each page appended).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "bench/support/small_images.h"
#include "filter/results.h"
#include "gifhost.h"

namespace {

constexpr int kPages = 500;

#if defined(_WIN32)
int openForReading(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }
int closeFile(int handle) { return _close(handle); }
bool statusOf(int handle) {
    struct _stat64 status;
    return _fstat64(handle, &status) == 0;
}
// The system's own record of the file, with its volume and number: what a writer's open asks.
bool fileNumberOf(int handle) {
    BY_HANDLE_FILE_INFORMATION information;
    const auto system = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    return system != INVALID_HANDLE_VALUE && GetFileInformationByHandle(system, &information);
}
#else
int openForReading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }
int closeFile(int handle) { return close(handle); }
bool statusOf(int handle) {
    struct stat status;
    return fstat(handle, &status) == 0;
}
#endif

bool writeAnimation(const std::string& path) {
    const std::vector<BenchImage> pages = benchChangedRectangles(kPages, 640, 360);
    for (size_t p = 0; p < pages.size(); ++p) {
        const BenchImage& image = pages[p];
        GifHostPage page;
        std::memset(&page, 0, sizeof page);
        page.width = image.width;
        page.height = image.height;
        page.bitsPerPixel = image.bitsPerPixel;
        page.pixels = image.indices.data();
        page.stride = image.width;
        for (size_t i = 0; i < image.palette.size() && i < GIFFLT_PALETTE_ENTRIES; ++i) {
            page.palette[i].Red = image.palette[i][0];
            page.palette[i].Green = image.palette[i][1];
            page.palette[i].Blue = image.palette[i][2];
        }
        page.left = image.left;
        page.top = image.top;
        page.delayMs = 40;
        if (gifhostSave(path.c_str(), &page, p > 0 ? 1 : 0) != ResultOk) return false;
    }
    return true;
}

struct Canvas {
    std::vector<uint8_t> pixels;
    int32_t rowBytes = 0;
};

int32_t storeRow(void* context, const uint8_t* row, int32_t index, int32_t) {
    Canvas& canvas = *static_cast<Canvas*>(context);
    std::memcpy(canvas.pixels.data() + static_cast<size_t>(index) * canvas.rowBytes, row,
                static_cast<size_t>(canvas.rowBytes));
    return ResultOk;
}

// Every page located and loaded, each row stored, as a host shows the animation; the pages
// walked, or -1 on a failure.
int walkPages(const std::string& path, Canvas& canvas) {
    GifHostFile* file = nullptr;
    if (gifhostOpen(path.c_str(), &file) != ResultOk) return -1;
    int pages = 0;
    for (int32_t number = 1;; ++number) {
        FileInfoRecord info;
        std::memset(&info, 0, sizeof info);
        if (gifhostLocate(file, number, &info) != ResultOk) {
            pages = -1;
            break;
        }
        if (info.PageNumber < number) break;  // past the last page
        canvas.rowBytes = gifhostRowBytes(info.Width, info.BitsPerPixel);
        canvas.pixels.resize(static_cast<size_t>(canvas.rowBytes) * info.Height);
        if (gifhostLoadRows(file, info.BitsPerPixel, 1, &storeRow, &canvas, nullptr) != ResultOk) {
            pages = -1;
            break;
        }
        ++pages;
    }
    gifhostClose(file);
    return pages;
}

// The file opened and closed once per page by the runtime, `query` asked in between (when
// given); false on a failure.
bool openAndClose(const std::string& path, bool (*query)(int)) {
    for (int page = 0; page < kPages; ++page) {
        const int handle = openForReading(path.c_str());
        if (handle < 0) return false;
        const bool answered = !query || query(handle);
        if (closeFile(handle) != 0 || !answered) return false;
    }
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of one run of `work`; negative when it failed.
double secondsOf(const std::function<bool()>& work) {
    const auto started = std::chrono::steady_clock::now();
    if (!work()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string folder = argc > 2 ? std::string(argv[2]) + "/" : std::string();
    const double linuxWalk = argc > 3 ? std::atof(argv[3]) * 1e-6 * kPages : 0;
    const std::string path = folder + "page_walk_time-animation.gif";
    if (!writeAnimation(path)) {
        std::fprintf(stderr, "page_walk_time: cannot write %s\n", path.c_str());
        return 1;
    }
    // The works alternate within each round, so that a busy moment of the machine (under Wine:
    // of its server, which every open and close goes through) weighs on all of them alike.
    struct Work {
        const char* what;
        std::function<bool()> run;
        std::vector<double> seconds;
    };
    Canvas canvas;
    std::vector<Work> works = {
        {"walk (locate + load)", [&] { return walkPages(path, canvas) == kPages; }, {}},
        {"open + close", [&] { return openAndClose(path, nullptr); }, {}},
        {"open + status + close", [&] { return openAndClose(path, &statusOf); }, {}},
#if defined(_WIN32)
        {"open + file number + close", [&] { return openAndClose(path, &fileNumberOf); }, {}},
#endif
    };
    bool done = true;
    for (int round = 0; round < rounds && done; ++round) {
        for (Work& work : works) {
            const double seconds = secondsOf(work.run);
            if (seconds < 0) {
                std::fprintf(stderr, "page_walk_time: %s failed\n", work.what);
                done = false;
                break;
            }
            work.seconds.push_back(seconds);
        }
    }
    std::remove(path.c_str());
    if (!done) return 1;
    // The walk against the opens and closes it cannot avoid, round by round (a busy moment
    // weighs on both alike), with the Linux build's walk beside them when given.
    std::vector<double> overOpens, overFloor;
    for (int round = 0; round < rounds; ++round) {
        overOpens.push_back(works[0].seconds[round] / works[1].seconds[round]);
        overFloor.push_back(works[0].seconds[round] / (works[1].seconds[round] + linuxWalk));
    }
    std::printf("%d pages of a 640x360 animation, median of %d rounds, microseconds per page:\n",
                kPages, rounds);
    for (const Work& work : works)
        std::printf("  %-28s %9.2f\n", work.what, median(work.seconds) / kPages * 1e6);
    std::printf("  walk / (open + close)        %9.2f\n", median(overOpens));
    if (linuxWalk > 0)
        std::printf("  walk / (open + close + Linux walk %.2f) %6.2f\n", linuxWalk / kPages * 1e6,
                    median(overFloor));
    return 0;
}
