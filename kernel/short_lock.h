// A lock around a few dozen instructions of bookkeeping that many threads take at once (the
// records of files opened and closed by name), for std::lock_guard.
//
// On Linux the C library's adaptive mutex: a thread that finds it taken spins for a moment
// before it sleeps, since the holder lets go within a few hundred nanoseconds and a sleep and
// a wake-up cost the system many microseconds. It is a POSIX mutex like any other, so the
// thread checker follows it. Elsewhere the standard mutex.
#pragma once

#if defined(_WIN32)
#include <mutex>
#else
#include <pthread.h>
#endif

namespace kernel {

#if defined(_WIN32)
using ShortLock = std::mutex;
#else
class ShortLock {
  public:
    ShortLock() = default;
    ShortLock(const ShortLock&) = delete;
    ShortLock& operator=(const ShortLock&) = delete;
    ~ShortLock() { pthread_mutex_destroy(&state_); }

    void lock() { pthread_mutex_lock(&state_); }
    void unlock() { pthread_mutex_unlock(&state_); }

  private:
    pthread_mutex_t state_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};
#endif

}  // namespace kernel
