#include "kernel/read_window.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/os_files.h"
#include "kernel/write_buffer.h"

namespace kernel {

namespace {

// Copies what the window holds at the handle's position.
int32_t takeFromWindow(Stream& stream, char* dst, int32_t count) {
    const ReadWindow& window = stream.window;
    const int64_t offset = stream.position - window.start;
    if (offset < 0 || offset >= window.length) return 0;
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(count, window.length - offset));
    std::memcpy(dst, window.bytes.get() + offset, static_cast<size_t>(take));
    stream.position += take;
    return take;
}

// How much the next read from the system takes: more after a read that carried on where the
// last one ended (or skipped less than a window ahead of it), the least after a jump.
int32_t nextFillSize(Stream& stream, int32_t wanted) {
    const int64_t at = stream.position;
    const bool carriesOn = stream.lastFillEnd >= 0 && at >= stream.lastFillEnd &&
                           at - stream.lastFillEnd <= stream.nextFill;
    if (!carriesOn) stream.nextFill = kSmallestWindow;
    const int32_t size = std::max(wanted, stream.nextFill);
    stream.nextFill = std::min(kLargestWindow, std::max(stream.nextFill, size) * 2);
    return std::min(size, kLargestWindow);
}

// What fillWindow gives back when there is no memory for the window: the read goes straight to
// the caller's memory instead.
constexpr int32_t kNoWindow = 2;

// Makes the window hold the handle's position: 1 when it does, 0 at the end of the file, -1 on
// a failure, kNoWindow without memory for a window.
int32_t fillWindow(Stream& stream, uint32_t version, int32_t wanted) {
    ReadWindow& window = stream.window;
    const int64_t at = stream.position;
    const int32_t size = nextFillSize(stream, wanted);
    window.length = 0;
    if (window.capacity < size) {
        window.bytes.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
        window.capacity = window.bytes ? size : 0;
        if (!window.bytes) return kNoWindow;
    }
    const int32_t got =
        os::readFileAt(stream.handle, at, window.bytes.get(), size, std::min(size, wanted));
    if (got <= 0) return got;
    window.start = at;
    window.length = got;
    window.version = version;
    stream.lastFillEnd = at + got;
    return 1;
}

// What the window cannot give: the rest from the system.
int32_t readBeyondWindow(Stream& stream, uint32_t version, char* dst, int32_t count) {
    if (stream.window.version != version) stream.window.length = 0;
    int32_t done = 0;
    while (done < count) {
        done += takeFromWindow(stream, dst + done, count - done);
        if (done == count) break;
        const int32_t wanted = count - done;
        const int32_t filled =
            wanted >= kLargestWindow ? kNoWindow : fillWindow(stream, version, wanted);
        if (filled == kNoWindow) {
            // Larger than a window, or no memory for one: straight into the caller's memory.
            const int32_t got =
                os::readFileAt(stream.handle, stream.position, dst + done, wanted, wanted);
            if (got < 0) return done > 0 ? done : -1;
            stream.position += got;
            stream.lastFillEnd = stream.position;
            return done + got;
        }
        if (filled < 0) return done > 0 ? done : -1;
        if (filled == 0) break;
    }
    return done;
}

}  // namespace

void dropWindow(Stream& stream) {
    stream.window.length = 0;
    stream.lastFillEnd = -1;
}

int32_t readStream(Stream& stream, char* dst, int32_t count) {
    SharedFile& file = *stream.file;
    // The version first: bytes another handle holds are flushed after it was read, so a window
    // filled now is never newer than the version it is marked with.
    const uint32_t version = file.version.load(std::memory_order_acquire);
    if (file.buffered.load(std::memory_order_acquire)) flushBeforeUse(file);
    // The usual case, a walk's count byte or a sub-block: all of it in the window.
    const ReadWindow& window = stream.window;
    if (window.version == version) {
        const int64_t offset = stream.position - window.start;
        if (offset >= 0 && offset <= window.length - count) {
            if (count == 1)
                *dst = window.bytes[static_cast<size_t>(offset)];
            else
                std::memcpy(dst, window.bytes.get() + offset, static_cast<size_t>(count));
            stream.position += count;
            return count;
        }
    }
    return readBeyondWindow(stream, version, dst, count);
}

}  // namespace kernel
