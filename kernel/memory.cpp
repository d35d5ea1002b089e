// Memory from the heap. A request for 0 bytes still gives a distinct block, so that every
// successful allocation can be released.
//
// Callers grow blocks a little at a time (a comment grows by one sub-block of at most 255
// bytes per reallocation), and some C runtimes copy the whole block on every reallocation, so
// growing to n bytes that way costs O(n^2). A block that has to grow is therefore given half
// as much again as it asks for: the heap's own record of the block's usable size says how much
// room it has, and a later request that fits is answered with the same block, untouched. Every
// block still holds at least what its caller asked for, so the caller sees no difference.
//
// Mid-sized blocks given back go to the releasing thread's cache (block_cache.h), and a request
// that one of them fits takes it instead of going to the heap: the filter allocates and
// releases the same few tables at every page it decodes and every page it saves. A cached
// block handed out zero-filled is cleared once, over the size asked for (zero_fill.h).
#include <cstdlib>

#include <malloc.h>  // the heap's usable size of a block: _msize on Windows, malloc_usable_size

#include "kernel/block_cache.h"
#include "kernel/builtin.h"
#include "kernel/zero_fill.h"

namespace kernel {

namespace {

size_t requested(int32_t size) { return size > 0 ? static_cast<size_t>(size) : 1; }

// The bytes a heap block can hold, at least the size it was last given. Sanitizers and
// Valgrind report the exact size asked for, so the slack of the heap's size classes is used
// only where the heap itself says it is there.
size_t usableSize(void* block) {
#if defined(_WIN32)
    return _msize(block);
#else
    return malloc_usable_size(block);
#endif
}

// A 32-bit process cannot hold more than this in one block; growth ahead of need stops here.
constexpr size_t kLargestAhead = 0x7FFFFFFFu;

}  // namespace

void* KERNEL_CALL memoryAlloc(int32_t size) {
    if (size < 0) return nullptr;
    const size_t wanted = requested(size);
    if (void* cached = takeCachedBlock(wanted)) return cached;
    return std::malloc(wanted);
}

void* KERNEL_CALL memoryAllocZero(int32_t size, int32_t /*one*/) {
    if (size < 0) return nullptr;
    const size_t wanted = requested(size);
    if (void* cached = takeCachedBlock(wanted)) return zeroFill(cached, wanted);
    return std::calloc(wanted, 1);
}

void* KERNEL_CALL memoryRealloc(void* block, int32_t size) {
    if (size < 0) return nullptr;
    if (!block) return memoryAlloc(size);
    const size_t wanted = requested(size);
    const size_t room = usableSize(block);
    if (wanted <= room) {
        // A block that shrinks to less than half its room gives the rest back; a smaller
        // shrink keeps it, so that growing again costs nothing. Giving back never fails in a
        // way that matters: the old block still holds the wanted bytes.
        if (wanted >= room / 2) return block;
        void* smaller = std::realloc(block, wanted);
        return smaller ? smaller : block;
    }
    // Half as much again as the room it had, so n bytes grown a little at a time are copied
    // O(n) times in all; when that much is not to be had, exactly what was asked.
    size_t ahead = room + room / 2;
    if (ahead < wanted || ahead > kLargestAhead) ahead = wanted;
    if (ahead > wanted) {
        if (void* grown = std::realloc(block, ahead)) return grown;
    }
    return std::realloc(block, wanted);
}

int32_t KERNEL_CALL memoryFree(void* block) {
    if (block && keepCachedBlock(block, usableSize(block))) return 1;
    std::free(block);
    return 1;
}

}  // namespace kernel
