// Processes appending to one file at once, as several hosts saving into the same animation: the
// writer lock of the kernel's handles lets one append at a time, so every acknowledged page is
// in the file exactly once, whatever the order, and a process reading the file meanwhile never
// loads a page that no writer wrote. Each writer is a child process with the kernel of its own.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/numbered_pages.h"
#include "tests/support/test_files.h"

namespace {

using namespace numbered_pages;

constexpr int kMostWriters = 4;
constexpr int kPagesEach = 150;

// What the writers report, in memory every process sees: the pages acknowledged, in order.
struct Acknowledged {
    std::atomic<int32_t> count[kMostWriters];
    int32_t numbers[kMostWriters][kPagesEach];
    std::atomic<int32_t> writing;
};

}  // namespace

TEST(AppendProcesses, EveryAcknowledgedPageOfTwoAndFourProcessesIsKeptOnce) {
    for (const int writers : {2, 4}) {
        TempFile file;
        ASSERT_EQ(savePage(file.path(), {kFirstWriter, 0}), ResultOk);
        void* memory = mmap(nullptr, sizeof(Acknowledged), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        auto* shared = new (memory) Acknowledged();
        shared->writing = writers;
        std::vector<pid_t> children;
        for (int w = 0; w < writers; ++w) {
            const pid_t child = fork();
            if (child == 0) {
                for (int n = 0; n < kPagesEach; ++n) {
                    if (savePage(file.path(), {w, n}) == ResultOk) {
                        const int32_t at = shared->count[w].load();
                        shared->numbers[w][at] = n;
                        shared->count[w].store(at + 1);
                    }
                }
                shared->writing.fetch_sub(1);
                _exit(0);
            }
            ASSERT_GT(child, 0);
            children.push_back(child);
        }
        std::string strange;
        int loads = 0;
        while (shared->writing.load() > 0 && strange.empty()) {
            strange = strangePages(append_pages::viewThroughFilter(file.path()));
            ++loads;
        }
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(strange, "") << writers << " writers, after " << loads << " loads";
        std::vector<PageId> all;
        for (int w = 0; w < writers; ++w) {
            const int32_t count = shared->count[w].load();
            EXPECT_GT(count, 0) << "writer " << w;
            for (int32_t i = 0; i < count; ++i) all.push_back({w, shared->numbers[w][i]});
        }
        expectExactly(file.path(), all);
        // giflib reads the same number of pages, each one of the writers'.
        const std::optional<OracleFile> oracle = readWithGiflib(file.path());
        ASSERT_TRUE(oracle.has_value()) << writers << " writers";
        EXPECT_EQ(oracle->pages.size(), all.size() + 1) << writers << " writers";
        for (const OraclePage& page : oracle->pages)
            EXPECT_TRUE(idOf(page.pixels).has_value()) << writers << " writers";
        munmap(memory, sizeof(Acknowledged));
    }
}
