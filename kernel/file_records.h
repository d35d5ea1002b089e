// The kernel's records of open files: one per handle (its position, read window and write
// buffer) and one per file that handles on it share (its version, the handle holding unwritten
// bytes, and which thread holds the file's writer lock). No bytes of a file are shared between
// handles: each reads through a window of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/os_files.h"

namespace kernel {

// A fresh handle, or one that moved far, reads this much; each read that carries on where the
// last one from the system ended doubles it, up to the largest window.
constexpr int32_t kSmallestWindow = 4 * 1024;
constexpr int32_t kLargestWindow = 64 * 1024;
// Written bytes held back before they go to the system in one call.
constexpr int32_t kWriteBufferBytes = 64 * 1024;
// Room reserved on disk beyond what the buffered bytes need, so that one reservation serves
// many writes: none at a handle's first reservation (a small save reserves only the blocks its
// bytes take, so nothing lies past its end to give back at close, which costs a journalled
// truncation on ext4, and on tmpfs every reserved page is zeroed), then 4 KiB, twice as much
// at each next one, up to the most.
constexpr int64_t kSecondReserveAhead = 4 * 1024;
constexpr int64_t kReserveAhead = 256 * 1024;
// Positions the services can report.
constexpr int64_t kLastPosition = 0x7FFFFFFF;

struct Stream;

struct SharedFile {
    // Under the registry's lock.
    os::FileIdentity identity;  // as the first open saw it
    int32_t handles = 0;
    int32_t shard = -1;  // of the registry, whose lock guards the fields above
    // Whether a handle of this process holds the file's writer lock, and the thread that
    // opened it: a second writer on that thread would wait for itself.
    bool writerOpen = false;
    std::thread::id writerThread;
    // Bumped by every write and truncation through the kernel, after the bytes reached the
    // system or the writer's buffer: a window filled at an older version is never served.
    // Read by every read of every handle on the file, so on a cache line of its own, apart from
    // the lock that other handles take.
    alignas(64) std::atomic<uint32_t> version{1};
    // The one handle whose buffer holds bytes the system has not seen, or null. Set before its
    // version bump, cleared after its bytes reached the system, both under `lock`.
    std::atomic<Stream*> buffered{nullptr};
    alignas(64) std::mutex lock;  // guards `spaceEpoch` and every write buffer of the handles
    // Bumped whenever the file may have lost space reserved past its end (emptied, or a handle
    // gave its reservation back): a buffer's reservation of an older epoch holds nothing.
    uint32_t spaceEpoch = 0;
};

// Bytes of the file as the handle's last read from the system found them, for the reads that
// follow. Serves only its own handle; a write through any handle on the file in this process
// (a newer version) or a seek backwards drops it, so a host that goes back to the start reads
// the file as it is now.
struct ReadWindow {
    std::unique_ptr<char[]> bytes;  // kept across fills, grown as the window grows
    int32_t capacity = 0;
    int64_t start = 0;
    int32_t length = 0;  // 0: nothing held
    uint32_t version = 0;
};

// Bytes written through a handle that have not gone to the system yet. Before they are
// acknowledged, the disk space they will take is reserved, so that writing them later cannot
// fail for want of room and every such failure is reported by the write call itself.
struct WriteBuffer {
    std::unique_ptr<char[]> bytes;  // made at the first buffered write
    int64_t start = 0;              // the file position of bytes[0]
    int32_t length = 0;
    int64_t reservedFrom = 0;  // space held for writes: [reservedFrom, reservedTo)
    int64_t reservedTo = 0;
    int64_t reserveAhead = 0;    // beyond the bytes, at the next reservation
    uint32_t reservedEpoch = 0;  // the file's space epoch the reservation was made in
    bool off = false;            // writes go straight to the system (see canHoldWrites)
    bool lost = false;           // a flush outside a write call failed; the next write says so
};

// One open handle on a plain file. Used by one thread at a time, as the holder rules require,
// so its position and window need no lock; its buffer is also flushed by other handles' calls
// and is touched only under the file's lock.
struct Stream {
    int32_t handle = -1;
    int32_t namedShard = -1;  // where a read-only handle is noted by its name (kept_files.h)
    bool writable = false;
    bool appending = false;  // every write lands at the end, wherever the position stands
    SharedFile* file = nullptr;
    int64_t position = 0;  // wide: a file on Windows can be read past the largest offset
    ReadWindow window;
    int64_t lastFillEnd = -1;  // where the window last made ended
    int32_t nextFill = kSmallestWindow;
    WriteBuffer buffer;
};

}  // namespace kernel
