#include "kernel/handle_table.h"

#include <atomic>

namespace kernel {

namespace {

// The system hands out the lowest free numbers, so a process rarely comes near the end; one
// place per number, zero at load, about 256 KiB of address space of which only the pages in
// use are ever touched.
constexpr int32_t kTableSize = 1 << 16;
std::atomic<Stream*> gStreams[kTableSize];

}  // namespace

bool tableHolds(int32_t handle) { return handle >= 0 && handle < kTableSize; }

Stream* streamFor(int32_t handle) {
    return tableHolds(handle) ? gStreams[handle].load(std::memory_order_acquire) : nullptr;
}

Stream* installStream(int32_t handle, Stream* stream) {
    return gStreams[handle].exchange(stream, std::memory_order_acq_rel);
}

Stream* removeStream(int32_t handle) {
    return tableHolds(handle) ? gStreams[handle].exchange(nullptr, std::memory_order_acq_rel) : nullptr;
}

}  // namespace kernel
