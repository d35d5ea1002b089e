/*
 * Workers draw item numbers from one atomic counter, so a slow job holds up only its own worker,
 * and runParallel returns after all have finished.
 */
#include "tools/gifkit/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

void runParallel(int count, int threads, const std::function<void(int)>& job) {
    // A count of 0 still gives one worker, which finds no item.
    const int workers = std::max(1, std::min(threads, count));
    std::atomic<int> next{0};
    auto work = [&] {
        for (int item = next++; item < count; item = next++) job(item);
    };
    if (workers == 1) {
        work();
        return;
    }
    std::vector<std::thread> pool;
    for (int i = 0; i < workers; ++i) pool.emplace_back(work);
    for (std::thread& thread : pool) thread.join();
}

int defaultThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}
