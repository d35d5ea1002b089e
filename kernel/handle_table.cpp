#include "kernel/handle_table.h"

namespace kernel {

std::atomic<Stream*> gStreams[kHandleTableSize];

Stream* installStream(int32_t handle, Stream* stream) {
    return gStreams[placeOf(handle)].exchange(stream, std::memory_order_acq_rel);
}

Stream* removeStream(int32_t handle) {
    return tableHolds(handle)
               ? gStreams[placeOf(handle)].exchange(nullptr, std::memory_order_acq_rel)
               : nullptr;
}

}  // namespace kernel
