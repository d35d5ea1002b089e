#include "tools/gifkit/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One call of runParallel: its items, taken in order by the caller and by the helpers.
struct Task {
    const std::function<void(int)>* job = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    int helpers = 0;  // helpers still to join or working, guarded by the pool's lock
    std::condition_variable finished;

    void work() {
        for (int item = next++; item < count; item = next++) (*job)(item);
    }
};

// Threads kept for the life of the process, so that the many short parallel steps (a page's
// trial encodings, a batch of decodes) do not each pay for starting threads. The caller
// always works on its own items too, so a call made from inside another's job (or while every
// helper is busy) still finishes.
class Helpers {
  public:
    static Helpers& shared() {
        static Helpers* helpers = new Helpers;  // never destroyed: helpers may outlive main
        return *helpers;
    }

    void run(Task& task, int wanted) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            while (static_cast<int>(threads_.size()) < std::min(wanted, kMost)) {
                threads_.emplace_back([this] { serve(); });
                threads_.back().detach();
            }
            task.helpers = std::min(wanted, kMost);
            for (int i = 0; i < task.helpers; ++i) queue_.push_back(&task);
        }
        // As many helpers woken as the task has places for: waking every idle one for a
        // task of three items made each short step pay for a dozen threads' wake-ups.
        for (int i = 0; i < task.helpers; ++i) wake_.notify_one();
        task.work();
        std::unique_lock<std::mutex> guard(lock_);
        // Helpers that have not started on the task leave it; those working finish their item.
        for (auto at = queue_.begin(); at != queue_.end();)
            if (*at == &task) {
                at = queue_.erase(at);
                --task.helpers;
            } else {
                ++at;
            }
        task.finished.wait(guard, [&] { return task.helpers == 0; });
    }

  private:
    static constexpr int kMost = 64;

    void serve() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return !queue_.empty(); });
            Task* task = queue_.front();
            queue_.pop_front();
            guard.unlock();
            task->work();
            guard.lock();
            if (--task->helpers == 0) task->finished.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Task*> queue_;
    std::vector<std::thread> threads_;
};

}  // namespace

void runParallel(int count, int threads, const std::function<void(int)>& job) {
    const int workers = std::max(1, std::min(threads, count));
    Task task;
    task.job = &job;
    task.count = count;
    if (workers == 1) {
        task.work();
        return;
    }
    Helpers::shared().run(task, workers - 1);
}

int defaultThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}
