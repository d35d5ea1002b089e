// Writers kept apart: a handle opened for writing holds the file's writer lock from before its
// first byte is written or the file is emptied until it closes. A second writer, in this
// process or another, waits a few seconds at most for the first to close, then its open fails
// with nothing changed.
#pragma once

#include <cstdint>

namespace kernel {

// How long a second writer waits before its open fails.
constexpr int32_t kWriterWaitMilliseconds = 4000;

// True once the handle holds the lock, or when the file's system keeps no such locks (a save
// there goes on as it always could); false when the wait ran out.
bool takeWriterLock(int32_t handle);

}  // namespace kernel
