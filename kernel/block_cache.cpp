// The cache holds plain heap blocks, so a block may be kept by one thread and later reused or
// freed by any: the heap does not care which thread frees what. Each thread's cache is its own
// (no lock) and bounded in blocks and bytes; whatever it holds goes back to the heap when the
// thread ends. Only mid-sized blocks are kept: small ones the heap's own per-thread lists
// already serve quickly, and large ones (bitmaps) are rare and would pin much memory.
#include "kernel/block_cache.h"

#include <cstdint>
#include <cstdlib>

#if defined(IMGKERNEL_TESTING)
#include <atomic>

#include "kernel/kernel_testing.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CACHE_POISON(block, bytes) ASAN_POISON_MEMORY_REGION(block, bytes)
#define CACHE_UNPOISON(block, bytes) ASAN_UNPOISON_MEMORY_REGION(block, bytes)
#else
#define CACHE_POISON(block, bytes) ((void)(block), (void)(bytes))
#define CACHE_UNPOISON(block, bytes) ((void)(block), (void)(bytes))
#endif

namespace kernel {

namespace {

constexpr size_t kSmallestCached = 1024;
constexpr size_t kLargestCached = 256 * 1024;
constexpr int kBlocksPerThread = 8;
constexpr size_t kBytesPerThread = 512 * 1024;

// A block serves a request of up to an eighth less than it holds, so that a block is not
// spent on a much smaller request. Under the address sanitizer a block's usable size is
// exactly what was asked for and the sanitizer checks that bound: only the same size fits.
bool fits(size_t room, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    return room == size;
#else
    return room >= size && room - size <= size / 8;
#endif
}

#if defined(IMGKERNEL_TESTING)
// Over all threads, for the tests' bound and leak checks.
std::atomic<int32_t> gCachedBlocks{0};
std::atomic<int64_t> gCachedBytes{0};
void count(int32_t blocks, int64_t bytes) {
    gCachedBlocks += blocks;
    gCachedBytes += bytes;
}
#else
void count(int32_t, int64_t) {}
#endif

struct ThreadBlocks {
    void* blocks[kBlocksPerThread] = {};
    size_t rooms[kBlocksPerThread] = {};
    int count = 0;
    size_t bytes = 0;

    ThreadBlocks() = default;
    ThreadBlocks(const ThreadBlocks&) = delete;
    ThreadBlocks& operator=(const ThreadBlocks&) = delete;
    ~ThreadBlocks() {
        for (int i = 0; i < count; ++i) {
            CACHE_UNPOISON(blocks[i], rooms[i]);
            std::free(blocks[i]);
            kernel::count(-1, -static_cast<int64_t>(rooms[i]));
        }
    }
};

thread_local ThreadBlocks tBlocks;

}  // namespace

void* takeCachedBlock(size_t size) {
    if (size < kSmallestCached || size > kLargestCached) return nullptr;
    ThreadBlocks& cache = tBlocks;
    // The latest first: callers give blocks back in the reverse order of taking them.
    for (int i = cache.count - 1; i >= 0; --i) {
        const size_t room = cache.rooms[i];
        if (!fits(room, size)) continue;
        void* const block = cache.blocks[i];
        --cache.count;
        cache.blocks[i] = cache.blocks[cache.count];
        cache.rooms[i] = cache.rooms[cache.count];
        cache.bytes -= room;
        count(-1, -static_cast<int64_t>(room));
        CACHE_UNPOISON(block, room);
        return block;
    }
    return nullptr;
}

bool keepCachedBlock(void* block, size_t room) {
    if (room < kSmallestCached || room > kLargestCached) return false;
    ThreadBlocks& cache = tBlocks;
    if (cache.count == kBlocksPerThread || cache.bytes + room > kBytesPerThread) return false;
    CACHE_POISON(block, room);
    cache.blocks[cache.count] = block;
    cache.rooms[cache.count] = room;
    ++cache.count;
    cache.bytes += room;
    count(1, static_cast<int64_t>(room));
    return true;
}

}  // namespace kernel

#if defined(IMGKERNEL_TESTING)
extern "C" void kernelTestingCachedBlocks(int32_t* blocks, int64_t* bytes) {
    *blocks = kernel::gCachedBlocks.load();
    *bytes = kernel::gCachedBytes.load();
}
#endif
