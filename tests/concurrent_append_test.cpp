// Threads of one process appending to one file at once, each through handles of its own: the
// writer lock lets one append at a time, so every acknowledged page is in the file exactly once,
// and a thread reading the file meanwhile never loads a page that no writer wrote. (Processes:
// linux/append_processes_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/numbered_pages.h"
#include "tests/support/test_files.h"

using namespace numbered_pages;

TEST(ConcurrentAppend, EveryAcknowledgedPageOfFourThreadsIsKeptOnce) {
    TempFile file;
    ASSERT_EQ(savePage(file.path(), {kFirstWriter, 0}), ResultOk);
    constexpr int kWriters = 4;
    constexpr int kPagesEach = 150;
    std::vector<std::vector<PageId>> acknowledged(kWriters);
    std::vector<int> refused(kWriters, 0);
    std::atomic<int> writing{kWriters};
    std::string strange;
    int loads = 0;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int n = 0; n < kPagesEach; ++n) {
                const int32_t result = savePage(file.path(), {w, n});
                if (result == ResultOk) {
                    acknowledged[w].push_back({w, n});
                } else {
                    ++refused[w];  // the file stayed busy for the whole wait
                }
            }
            writing.fetch_sub(1);
        });
    }
    while (writing.load() > 0 && strange.empty()) {
        strange = strangePages(append_pages::viewThroughFilter(file.path()));
        ++loads;
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(strange, "") << "after " << loads << " loads";
    std::vector<PageId> all;
    for (int w = 0; w < kWriters; ++w) {
        all.insert(all.end(), acknowledged[w].begin(), acknowledged[w].end());
        EXPECT_GT(acknowledged[w].size(), 0u) << "writer " << w << ", " << refused[w] << " refused";
    }
    expectExactly(file.path(), all);
}
