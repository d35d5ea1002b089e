// Each thread's cache of heap blocks given back lately, so that a thread that allocates and
// releases the same few blocks again and again (the decoder's tables at every page, the
// writer's at every save) reuses them instead of going to the heap each time.
#pragma once

#include <cstddef>

namespace kernel {

// A cached block that holds `size` bytes and not much more, or null. The block's bytes are as
// its last user left them.
void* takeCachedBlock(size_t size);

// Keeps a heap block of `room` usable bytes in this thread's cache (whichever thread allocated
// it): true; false when the cache does not take it (a size it does not cache, or it is full),
// and the caller gives it back to the heap.
bool keepCachedBlock(void* block, size_t room);

}  // namespace kernel
