#include "kernel/writer_lock.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "kernel/os_files.h"
#if defined(IMGKERNEL_TESTING)
#include "kernel/kernel_testing.h"
#endif

namespace kernel {

namespace {

#if defined(IMGKERNEL_TESTING)
std::atomic<int32_t> gWaitMilliseconds{kWriterWaitMilliseconds};
int32_t waitMilliseconds() { return gWaitMilliseconds.load(std::memory_order_relaxed); }
#else
int32_t waitMilliseconds() { return kWriterWaitMilliseconds; }
#endif

// The system queues no waiter for a lock that is tried, so the lock is tried again after pauses
// that start short (a save of a small file holds it for a fraction of a millisecond) and grow.
constexpr int32_t kFirstPauseMicroseconds = 50;
constexpr int32_t kLongestPauseMicroseconds = 5000;

}  // namespace

bool takeWriterLock(int32_t handle) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds());
    int32_t pause = kFirstPauseMicroseconds;
    for (;;) {
        const os::Lock lock = os::tryLockWriter(handle);
        if (lock != os::Lock::busy) return true;
        if (Clock::now() >= deadline) return false;
        os::pause(pause);
        pause = std::min(kLongestPauseMicroseconds, pause * 2);
    }
}

}  // namespace kernel

#if defined(IMGKERNEL_TESTING)
extern "C" void kernelTestingWriterWait(int32_t milliseconds) {
    kernel::gWaitMilliseconds.store(milliseconds < 0 ? kernel::kWriterWaitMilliseconds
                                                     : milliseconds);
}
#endif
