#include "kernel/read_window.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "kernel/os_files.h"
#include "kernel/write_buffer.h"

namespace kernel {

namespace {

// Copies what the window holds at the handle's position.
int32_t takeFromWindow(Stream& stream, char* dst, int32_t count) {
    if (!stream.window) return 0;
    const FileBlock& block = *stream.window;
    const int64_t offset = stream.position - block.start;
    if (offset < 0 || offset >= block.length) return 0;
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(count, block.length - offset));
    std::memcpy(dst, block.bytes.get() + offset, static_cast<size_t>(take));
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

// Under the file's cache lock, shared: a block of `version` holding `at`, the most recent
// first; `limit` shrinks to end where the first such block after `at` starts, so that no byte
// is read from the system twice. Blocks of other versions are never served.
BlockRef findCached(const SharedFile& file, uint32_t version, int64_t at, int32_t& limit) {
    const std::vector<BlockRef>& cache = file.cache;
    for (auto found = cache.rbegin(); found != cache.rend(); ++found) {
        const FileBlock& block = **found;
        if (block.version != version) continue;
        if (at >= block.start && at < block.start + block.length) return *found;
        if (block.start > at && block.start - at < limit)
            limit = static_cast<int32_t>(block.start - at);
    }
    return nullptr;
}

// A block just read joins the cache, under its lock held alone; blocks that a write made
// stale go then, and the oldest while the cache holds too much.
void keepInCache(SharedFile& file, const BlockRef& block) {
    std::unique_lock<ReadWriteLock> changing(file.cacheLock);
    const uint32_t version = file.version.load(std::memory_order_acquire);
    std::vector<BlockRef>& cache = file.cache;
    const auto stale = std::remove_if(cache.begin(), cache.end(), [version](const BlockRef& kept) {
        return kept->version != version;
    });
    for (auto gone = stale; gone != cache.end(); ++gone) file.cachedBytes -= (*gone)->length;
    cache.erase(stale, cache.end());
    // A write since the read began may have changed these bytes.
    if (version != block->version) return;
    try {
        cache.push_back(block);
        file.cachedBytes += block->length;
        size_t dropped = 0;
        while (file.cachedBytes > kCachedBytes && dropped + 1 < cache.size()) {
            file.cachedBytes -= cache[dropped++]->length;
        }
        cache.erase(cache.begin(), cache.begin() + static_cast<long>(dropped));
    } catch (const std::bad_alloc&) {
        // Not kept: only a later handle's read costs more.
    }
}

// What fillWindow gives back when there is no memory for a block: the read goes straight to
// the caller's memory instead.
constexpr int32_t kNoWindow = 2;

// Makes the window hold the handle's position: 1 when it does, 0 at the end of the file, -1 on
// a failure, kNoWindow without memory for a window.
int32_t fillWindow(Stream& stream, uint32_t version, int32_t wanted) {
    SharedFile& file = *stream.file;
    const int64_t at = stream.position;
    int32_t size = nextFillSize(stream, wanted);
    BlockRef hit;
    {
        std::shared_lock<ReadWriteLock> looking(file.cacheLock);
        hit = findCached(file, version, at, size);
    }
    if (hit) {
        stream.window = std::move(hit);
        stream.lastFillEnd = stream.window->start + stream.window->length;
        stream.nextFill =
            std::max(stream.nextFill, std::min(kLargestWindow, stream.window->length));
        return 1;
    }
    stream.window.reset();
    std::shared_ptr<FileBlock> block;
    try {
        block = std::make_shared<FileBlock>();
    } catch (const std::bad_alloc&) {}
    if (block) block->bytes.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!block || !block->bytes) return kNoWindow;
    const int32_t got =
        os::readFileAt(stream.handle, at, block->bytes.get(), size, std::min(size, wanted));
    if (got <= 0) return got;
    block->start = at;
    block->length = got;
    block->version = version;
    stream.lastFillEnd = at + got;
    stream.window = block;
    keepInCache(file, stream.window);
    return 1;
}

// What the window cannot give: the rest from other blocks and the system.
int32_t readBeyondWindow(Stream& stream, uint32_t version, char* dst, int32_t count) {
    if (stream.window && stream.window->version != version) stream.window.reset();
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

int32_t readStream(Stream& stream, char* dst, int32_t count) {
    SharedFile& file = *stream.file;
    // The version first: bytes another handle holds are flushed after it was read, so a block
    // read now is never newer than the version it is kept under claims.
    const uint32_t version = file.version.load(std::memory_order_acquire);
    if (file.buffered.load(std::memory_order_acquire)) flushBeforeUse(file);
    // The usual case, a walk's count byte or a sub-block: all of it in the window.
    const FileBlock* block = stream.window.get();
    if (block && block->version == version) {
        const int64_t offset = stream.position - block->start;
        if (offset >= 0 && offset <= block->length - count) {
            if (count == 1)
                *dst = block->bytes[static_cast<size_t>(offset)];
            else
                std::memcpy(dst, block->bytes.get() + offset, static_cast<size_t>(count));
            stream.position += count;
            return count;
        }
    }
    return readBeyondWindow(stream, version, dst, count);
}

}  // namespace kernel
