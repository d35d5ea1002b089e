// The file services. A handle on a plain file reads through a window of the file kept in
// memory, so that the many small reads and seeks of a GIF walk cost one system call per window
// instead of one each; every result is the one the unbuffered system calls would give.
//
// Writes go straight to the system, at the handle's position, and are never held back: a
// caller learns of a full disk from the write itself, not from a later close whose result it
// may ignore. A write drops the window of every handle on the same file, so that reads through
// any handle of this process see it at once.
//
// Handles that are not plain files (pipes, devices) and handles the kernel did not open pass
// straight through.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "kernel/builtin.h"
#include "kernel/os_files.h"

namespace kernel {

namespace {

constexpr int32_t kWindowBytes = 64 * 1024;
constexpr int32_t kFromStart = 0;
constexpr int32_t kFromCurrent = 1;
constexpr int64_t kLastPosition = 0x7FFFFFFF;

// One open handle on a plain file. While the window holds bytes, the system's position is just
// past them and the handle's own position is `windowStart + cursor`; without a window the two
// positions are the same, and `windowStart` holds it while `positionKnown` (a write to a file
// opened for appending lands wherever the end is, so the kernel asks after writes).
struct Stream {
    Stream(int32_t handle, const os::FileIdentity& identity) : handle(handle), identity(identity) {}

    std::mutex lock;  // one call at a time on the handle
    const int32_t handle;
    const os::FileIdentity identity;
    std::atomic<bool> stale{false};  // the file was written through another handle
    std::unique_ptr<char[]> window;  // made at the first read, released at close
    int64_t windowStart = 0;  // wide: a file on Windows can be read past the largest offset
    int32_t windowLength = 0;
    int32_t cursor = 0;
    bool positionKnown = true;  // a file opens at its start
};

struct Registry {
    std::mutex lock;
    std::unordered_map<int32_t, std::shared_ptr<Stream>> streams;
};

// Never destroyed, so that a thread still working at exit finds it intact.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

std::shared_ptr<Stream> findStream(int32_t handle) {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    const auto found = all.streams.find(handle);
    return found == all.streams.end() ? nullptr : found->second;
}

// After a write or a truncation, other handles on the file must not serve older bytes.
void markOthersStale(const Stream* writer, const os::FileIdentity& identity) {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    for (const auto& entry : all.streams) {
        Stream* other = entry.second.get();
        if (other != writer && (!identity.known || !other->identity.known ||
                                os::sameFile(other->identity, identity))) {
            other->stale.store(true, std::memory_order_release);
        }
    }
}

// Brings the system's position to the handle's and empties the window.
bool dropWindow(Stream& stream) {
    if (stream.windowLength == 0) return true;
    const int64_t here = stream.windowStart + stream.cursor;
    if (stream.cursor != stream.windowLength &&
        (here > kLastPosition ||
         os::seekFile(stream.handle, static_cast<int32_t>(here), kFromStart) < 0)) {
        return false;
    }
    stream.windowStart += stream.cursor;
    stream.windowLength = stream.cursor = 0;
    return true;
}

bool dropIfStale(Stream& stream) {
    if (!stream.stale.load(std::memory_order_acquire)) return true;
    stream.stale.store(false, std::memory_order_relaxed);
    return dropWindow(stream);
}

int32_t takeFromWindow(Stream& stream, char* dst, int32_t count) {
    const int32_t take = std::min(count, stream.windowLength - stream.cursor);
    if (take > 0) std::memcpy(dst, stream.window.get() + stream.cursor, static_cast<size_t>(take));
    stream.cursor += take;
    return take;
}

int32_t readStream(Stream& stream, char* dst, int32_t count) {
    if (!dropIfStale(stream)) return -1;
    int32_t done = takeFromWindow(stream, dst, count);
    if (done == count) return done;
    // The window is used up: the system stands at the handle's position.
    stream.windowStart += stream.windowLength;
    stream.windowLength = stream.cursor = 0;
    const int32_t wanted = count - done;
    if (!stream.positionKnown) {
        const int32_t position = os::seekFile(stream.handle, 0, kFromCurrent);
        if (position < 0) return done > 0 ? done : -1;
        stream.windowStart = position;
        stream.positionKnown = true;
    }
    if (!stream.window && wanted < kWindowBytes) {
        stream.window.reset(new (std::nothrow) char[kWindowBytes]);
    }
    if (wanted >= kWindowBytes || !stream.window) {
        // Larger than a window: straight into the caller's memory.
        const int32_t got = os::readFile(stream.handle, dst + done, wanted, wanted);
        if (got < 0) return done > 0 ? done : -1;
        stream.windowStart += got;
        return done + got;
    }
    const int32_t got = os::readFile(stream.handle, stream.window.get(), kWindowBytes, wanted);
    if (got < 0) return done > 0 ? done : -1;
    stream.windowLength = got;
    return done + takeFromWindow(stream, dst + done, wanted);
}

int32_t writeStream(Stream& stream, const char* src, int32_t count) {
    if (!dropIfStale(stream) || !dropWindow(stream)) return -1;
    const int32_t put = os::writeFile(stream.handle, src, count);
    stream.positionKnown = false;
    if (put > 0) markOthersStale(&stream, stream.identity);
    return put;
}

int32_t seekStream(Stream& stream, int32_t offset, int32_t origin) {
    if (!dropIfStale(stream)) return -1;
    if (stream.windowLength > 0 && (origin == kFromStart || origin == kFromCurrent)) {
        const int64_t here = stream.windowStart + stream.cursor;
        const int64_t target = origin == kFromStart ? offset : here + offset;
        if (target >= stream.windowStart && target <= stream.windowStart + stream.windowLength &&
            target <= kLastPosition) {
            stream.cursor = static_cast<int32_t>(target - stream.windowStart);
            return static_cast<int32_t>(target);
        }
        // The system would refuse a position before the start or past the largest offset
        // and leave the position where it was.
        if (target < 0 || target > kLastPosition) return -1;
        const int32_t moved = os::seekFile(stream.handle, static_cast<int32_t>(target), kFromStart);
        if (moved >= 0) {
            stream.windowStart = moved;
            stream.windowLength = stream.cursor = 0;
            stream.positionKnown = true;
        }
        return moved;
    }
    // From the end, or without a window: the system's position is the handle's, or a refused
    // seek leaves it as it was.
    const int32_t moved = os::seekFile(stream.handle, offset, origin);
    if (moved >= 0) {
        stream.windowStart = moved;
        stream.windowLength = stream.cursor = 0;
        stream.positionKnown = true;
    }
    return moved;
}

}  // namespace

int32_t KERNEL_CALL fileOpen(const char* name, int32_t flags, int32_t permission) {
    if (!name) return -1;
    const int32_t handle = os::openFile(name, flags, permission);
    if (handle < 0) return handle;
    const os::FileIdentity identity = os::identify(handle);
    std::shared_ptr<Stream> stream;
    try {
        if (identity.regular) stream = std::make_shared<Stream>(handle, identity);
        Registry& all = registry();
        std::lock_guard<std::mutex> guard(all.lock);
        // The number may have belonged to a handle closed outside the kernel.
        if (stream) all.streams[handle] = stream; else all.streams.erase(handle);
    } catch (const std::bad_alloc&) {
        os::closeFile(handle);
        return -1;
    }
    if (stream && (flags & os::kCrtTruncate)) markOthersStale(stream.get(), identity);
    return handle;
}

int32_t KERNEL_CALL fileClose(int32_t handle) {
    if (handle < 0) return -1;
    // The entry goes before the system's handle: once the number is free, another thread's
    // open may receive it and register a stream of its own.
    std::shared_ptr<Stream> stream;
    {
        Registry& all = registry();
        std::lock_guard<std::mutex> guard(all.lock);
        const auto found = all.streams.find(handle);
        if (found != all.streams.end()) {
            stream = std::move(found->second);
            all.streams.erase(found);
        }
    }
    if (!stream) return os::closeFile(handle);
    std::lock_guard<std::mutex> guard(stream->lock);  // a call still under way finishes first
    stream->window.reset();
    return os::closeFile(handle);
}

int32_t KERNEL_CALL fileRead(int32_t handle, void* dst, int32_t count) {
    if (handle < 0 || count < 0 || (count > 0 && !dst)) return -1;
    if (count == 0) return 0;
    auto* bytes = static_cast<char*>(dst);
    const std::shared_ptr<Stream> stream = findStream(handle);
    if (!stream) return os::readFile(handle, bytes, count, count);
    std::lock_guard<std::mutex> guard(stream->lock);
    return readStream(*stream, bytes, count);
}

int32_t KERNEL_CALL fileWrite(int32_t handle, const void* src, int32_t count) {
    if (handle < 0 || count < 0 || (count > 0 && !src)) return -1;
    if (count == 0) return 0;
    const auto* bytes = static_cast<const char*>(src);
    const std::shared_ptr<Stream> stream = findStream(handle);
    if (!stream) return os::writeFile(handle, bytes, count);
    std::lock_guard<std::mutex> guard(stream->lock);
    return writeStream(*stream, bytes, count);
}

// Origins 0, 1 and 2 are the same on both systems: start, current position, end.
int32_t KERNEL_CALL fileSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (handle < 0) return -1;
    const std::shared_ptr<Stream> stream = findStream(handle);
    if (!stream) return os::seekFile(handle, offset, origin);
    std::lock_guard<std::mutex> guard(stream->lock);
    return seekStream(*stream, offset, origin);
}

}  // namespace kernel
