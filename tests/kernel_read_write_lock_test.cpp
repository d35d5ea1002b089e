// The kernel's readers-writer lock keeps a writer alone and readers beside each other, also on
// a lock that threads use for the first time at the same moment, as the kernel's threads do
// with the lock of a file they open together.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "kernel/read_write_lock.h"

TEST(KernelReadWriteLock, AFreshLockKeepsAWriterAloneFromItsFirstUse) {
    constexpr int kRounds = 300;
    constexpr int kThreads = 4;
    constexpr int kTurns = 50;
    int overlaps = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto lock = std::make_unique<kernel::ReadWriteLock>();
        std::atomic<int> writers{0}, readers{0}, started{0}, overlapped{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                started.fetch_add(1);
                while (started.load() < kThreads) std::this_thread::yield();
                for (int turn = 0; turn < kTurns; ++turn) {
                    if (t % 2) {
                        std::unique_lock<kernel::ReadWriteLock> alone(*lock);
                        if (writers.fetch_add(1) != 0 || readers.load() != 0)
                            overlapped.fetch_add(1);
                        std::this_thread::yield();
                        writers.fetch_sub(1);
                    } else {
                        std::shared_lock<kernel::ReadWriteLock> beside(*lock);
                        readers.fetch_add(1);
                        if (writers.load() != 0) overlapped.fetch_add(1);
                        std::this_thread::yield();
                        readers.fetch_sub(1);
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        overlaps += overlapped.load();
    }
    EXPECT_EQ(overlaps, 0) << "a writer shared the lock";
}

TEST(KernelReadWriteLock, ReadersHoldItTogether) {
    kernel::ReadWriteLock lock;
    std::shared_lock<kernel::ReadWriteLock> first(lock);
    std::atomic<bool> secondIn{false};
    std::thread second([&] {
        std::shared_lock<kernel::ReadWriteLock> beside(lock);
        secondIn.store(true);
    });
    second.join();  // would never return if a reader kept others out
    EXPECT_TRUE(secondIn.load());
}
