// A lock that many readers may hold at once and a writer alone, for std::shared_lock and
// std::unique_lock.
//
// On Linux the standard library's std::shared_mutex. On Windows the system's slim
// reader/writer lock: the MinGW runtime builds std::shared_mutex on a POSIX emulation whose
// statically initialised lock is set up at its first use, and threads that use a fresh lock
// for the first time at once can all get in, readers and writer together. The kernel makes a
// fresh lock for every file its threads open at the same moment, so that is the common case
// here. The system's lock needs no setup: it is ready as it stands, zeroed.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // the standard library's std::min and std::max, not the macros
#endif
#include <windows.h>
#else
#include <shared_mutex>
#endif

namespace kernel {

#if defined(_WIN32)
class ReadWriteLock {
  public:
    ReadWriteLock() = default;
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void lock() { AcquireSRWLockExclusive(&state_); }
    void unlock() { ReleaseSRWLockExclusive(&state_); }
    void lock_shared() { AcquireSRWLockShared(&state_); }
    void unlock_shared() { ReleaseSRWLockShared(&state_); }

  private:
    SRWLOCK state_ = SRWLOCK_INIT;
};
#else
using ReadWriteLock = std::shared_mutex;
#endif

}  // namespace kernel
