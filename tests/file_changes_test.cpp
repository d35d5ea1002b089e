// Files that another program changes while a host reads them: rewritten in place at the same
// length with the modification time put back, emptied and written shorter, extended, replaced
// by a rename. A host loads every page again and again, each load with a new handle and an
// empty holder, while 0, 1 or 2 other handles on the file stay open (as a host's walk keeps
// one); every load that starts after a change has finished, with no change during it, shows
// exactly the file as it then is, never the one before it or a mix of both. On Linux the
// changes come from another process (and the files' pages are checked against giflib); on
// Windows from another thread, outside the kernel, and a rename over a file the kernel has
// open is not possible there, so that change writes the file anew instead.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/linux/giflib_oracle.h"
#endif

#include "tests/append_pages.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_files.h"

namespace {

using namespace append_pages;
namespace fs = std::filesystem;

struct PageSize {
    uint32_t width, height;
};

// Pages of literal codes: a file's length follows from its pages' sizes alone, so two files of
// the same sizes and other pixels have the same length.
Bytes animation(const std::vector<PageSize>& pages, uint32_t seed) {
    GifBuilder gif;
    gif.header(64, 48, 0xF7).colorTable(256);
    for (const PageSize& page : pages) {
        gif.graphicControl(0x04, 3, 0);
        gif.image(0, 0, page.width, page.height, noiseIndices(page.width * page.height, 8, ++seed));
    }
    return gif.trailer().bytes;
}

enum class Change { inPlaceSameTime, emptyAndWrite, inPlace, rename };

struct Step {
    Change change;
    int variant;
};

// From variant 0 round to variant 0 again: the same length and time (0 to 1 and back), shorter
// (2), longer over it (3), another file by a rename (4), then 0 written anew.
const Step kSteps[] = {
    {Change::inPlaceSameTime, 1}, {Change::inPlaceSameTime, 0}, {Change::emptyAndWrite, 2},
    {Change::inPlace, 3},         {Change::rename, 4},          {Change::emptyAndWrite, 0},
};

// What the reader and the changer share: how many changes began and finished, and the variant
// the last finished one wrote. In memory both processes see, on Linux.
struct ChangeCounts {
    std::atomic<int32_t> started{0};
    std::atomic<int32_t> finished{0};
    std::atomic<int32_t> current{0};
    std::atomic<int32_t> stop{0};
};

void writeInPlace(const std::string& path, const Bytes& bytes) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void change(const std::string& path, const Step& step, const Bytes& bytes) {
    switch (step.change) {
        case Change::inPlaceSameTime: {
            const fs::file_time_type before = fs::last_write_time(path);
            writeInPlace(path, bytes);
            fs::last_write_time(path, before);
            break;
        }
        case Change::inPlace: writeInPlace(path, bytes); break;
        case Change::rename:
#if !defined(_WIN32)
        {
            const std::string next = path + ".next";
            writeFileBytes(next, bytes);
            fs::rename(next, path);
            break;
        }
#endif
        case Change::emptyAndWrite: writeFileBytes(path, bytes); break;
    }
}

// Changes the file step after step, a millisecond apart, until told to stop.
void changeUntilStopped(const std::string& path, const std::vector<Bytes>& variants,
                        ChangeCounts& counts) {
    for (int32_t n = 0; !counts.stop.load(); ++n) {
        const Step& step = kSteps[n % (sizeof kSteps / sizeof kSteps[0])];
        counts.started.store(n + 1);
        change(path, step, variants[static_cast<size_t>(step.variant)]);
        counts.current.store(step.variant);
        counts.finished.store(n + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The changer: another process on Linux, another thread on Windows.
class Changer {
  public:
    Changer(const std::string& path, const std::vector<Bytes>& variants) {
#if defined(_WIN32)
        counts_ = new ChangeCounts;
        thread_ =
            std::thread([this, path, &variants] { changeUntilStopped(path, variants, *counts_); });
#else
        void* shared = mmap(nullptr, sizeof(ChangeCounts), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        counts_ = new (shared) ChangeCounts;
        child_ = fork();
        if (child_ == 0) {
            changeUntilStopped(path, variants, *counts_);
            _exit(0);
        }
#endif
    }
    ~Changer() {
        counts_->stop.store(1);
#if defined(_WIN32)
        thread_.join();
        delete counts_;
#else
        int status = 0;
        if (child_ > 0) waitpid(child_, &status, 0);
        munmap(counts_, sizeof(ChangeCounts));
#endif
    }
    Changer(const Changer&) = delete;
    Changer& operator=(const Changer&) = delete;

    bool running() const {
#if defined(_WIN32)
        return true;
#else
        return child_ > 0;
#endif
    }
    ChangeCounts& counts() { return *counts_; }

  private:
    ChangeCounts* counts_ = nullptr;
#if defined(_WIN32)
    std::thread thread_;
#else
    pid_t child_ = -1;
#endif
};

bool sameView(const FilterView& a, const FilterView& b) {
    if (a.pageCount != b.pageCount) return false;
    for (size_t i = 0; i < a.pages.size(); ++i) {
        if (a.pages[i].result != b.pages[i].result || a.pages[i].rows != b.pages[i].rows)
            return false;
    }
    return true;
}

}  // namespace

TEST(FileChanges, EveryLoadAfterAChangeShowsTheFileAsItNowIs) {
    const std::vector<std::vector<PageSize>> pages = {{{40, 30}, {30, 20}},
                                                      {{40, 30}, {30, 20}},
                                                      {{20, 10}},
                                                      {{20, 10}, {40, 30}, {64, 48}},
                                                      {{30, 30}, {10, 40}}};
    std::vector<Bytes> variants;
    for (size_t v = 0; v < pages.size(); ++v)
        variants.push_back(animation(pages[v], 10 * static_cast<uint32_t>(v)));
    ASSERT_EQ(variants[0].size(), variants[1].size());
    std::vector<FilterView> expected;
    for (const Bytes& variant : variants) {
        TempFile alone(variant);
        expected.push_back(viewThroughFilter(alone.path()));
#if !defined(_WIN32)
        const std::optional<OracleFile> oracle = readWithGiflib(alone.path());
        ASSERT_TRUE(oracle.has_value());
        ASSERT_EQ(oracle->pages.size(), static_cast<size_t>(expected.back().pageCount));
        for (size_t i = 0; i < oracle->pages.size(); ++i)
            ASSERT_EQ(expected.back().pages[i].rows, oracle->pages[i].pixels);
#endif
    }
    for (size_t i = 1; i < expected.size(); ++i) ASSERT_FALSE(sameView(expected[i], expected[0]));

    for (int kept = 0; kept <= 2; ++kept) {
        TempFile file(variants[0]);
        std::vector<std::unique_ptr<reliability::PageSession>> keptHandles;
        for (int k = 0; k < kept; ++k) {
            keptHandles.push_back(std::make_unique<reliability::PageSession>(file.path()));
            ASSERT_TRUE(keptHandles.back()->isOpen());
        }
        Changer changer(file.path(), variants);
        ASSERT_TRUE(changer.running());
        ChangeCounts& counts = changer.counts();
        int checked = 0, wrong = 0;
        std::string firstWrong;
        const auto start = std::chrono::steady_clock::now();
        const auto since = [&] { return std::chrono::steady_clock::now() - start; };
        // Long enough for many loads between changes and many changes; on a loaded machine,
        // until enough loads fell between changes.
        while (since() < std::chrono::milliseconds(700) ||
               (checked < 20 && since() < std::chrono::seconds(30))) {
            const int32_t began = counts.started.load();
            const int32_t done = counts.finished.load();
            const int32_t variant = counts.current.load();
            // The kept handles read through their own windows, from the start again (after a
            // rename they read the file that was replaced, as the system keeps it for them).
            for (auto& session : keptHandles) {
                session->release();
                session->locate(1);
            }
            const FilterView view = viewThroughFilter(file.path());
            if (began != done || counts.started.load() != began)
                continue;  // a change ran meanwhile
            ++checked;
            const FilterView& want = expected[static_cast<size_t>(variant)];
            if (!sameView(view, want) && wrong++ == 0) {
                firstWrong = "load " + std::to_string(checked) + " after change " +
                             std::to_string(done) + " (variant " + std::to_string(variant) + ")";
            }
        }
        EXPECT_GT(counts.finished.load(), 20) << kept << " handles kept open";
        EXPECT_EQ(wrong, 0) << kept << " handles kept open, of " << checked
                            << " loads checked; first: " << firstWrong;
    }
}

TEST(FileChanges, AKeptHandleGoingBackToTheStartReadsTheFileAsItNowIs) {
    // A zeroed file that another program then fills with a GIF of the same length: fltInfo
    // through the handle the host kept open finds the GIF, as a plain read would.
    const Bytes gif = animation({{40, 30}}, 60);
    TempFile file(Bytes(gif.size(), 0));
    reliability::PageSession session(file.path());
    ASSERT_TRUE(session.isOpen());
    EXPECT_EQ(session.locate(1), ResultBadFormat);
    writeInPlace(file.path(), gif);
    session.release();
    EXPECT_EQ(session.locate(1), ResultOk);
    EXPECT_EQ(session.info.Width, 40);
}
