// Memory from the heap. A request for 0 bytes still gives a distinct block, so that every
// successful allocation can be released.
#include <cstdlib>

#include "kernel/builtin.h"

namespace kernel {

void* KERNEL_CALL memoryAlloc(int32_t size) {
    if (size < 0) return nullptr;
    return std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
}

void* KERNEL_CALL memoryAllocZero(int32_t size, int32_t /*one*/) {
    if (size < 0) return nullptr;
    return std::calloc(size > 0 ? static_cast<size_t>(size) : 1, 1);
}

void* KERNEL_CALL memoryRealloc(void* block, int32_t size) {
    if (size < 0) return nullptr;
    return std::realloc(block, size > 0 ? static_cast<size_t>(size) : 1);
}

int32_t KERNEL_CALL memoryFree(void* block) {
    std::free(block);
    return 1;
}

}  // namespace kernel
