// Clearing the bytes of a block handed out zero-filled from a thread's cache.
#pragma once

#include <cstddef>

namespace kernel {

// Sets bytes [0, size) of `block` to zero and gives back `block`.
void* zeroFill(void* block, size_t size);

}  // namespace kernel
