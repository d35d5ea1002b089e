// The way from a handle's number to its record: a fixed table with a place for each number, read
// without a lock, so that calls on different handles never wait for each other.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/file_records.h"

namespace kernel {

// The system hands out the lowest free numbers, so a process rarely comes near the end; one
// place per number, zero at load, 256 KiB of address space of which only the pages in use are
// ever touched.
constexpr int32_t kHandleTableSize = 1 << 16;
// Reached only through the functions below.
extern std::atomic<Stream*> gStreams[kHandleTableSize];

// Whether the table has a place for the number; handles beyond it pass straight through.
inline bool tableHolds(int32_t handle) { return handle >= 0 && handle < kHandleTableSize; }

// The place of a number the table holds. The system hands out neighbouring numbers to threads
// that work at once; side by side, their places would share a cache line, which every open and
// close writes, and it would go from processor to processor. The number's bits turned by four
// give each of the first 4,096 numbers a line of its own, the first 64 of them one page.
inline int32_t placeOf(int32_t handle) {
    static_assert(kHandleTableSize == 1 << 16, "the turn covers 16 bits");
    return ((handle << 4) | (handle >> 12)) & (kHandleTableSize - 1);
}

// The record of a handle the kernel opened on a plain file, or null (any other handle passes
// straight through to the system).
inline Stream* streamFor(int32_t handle) {
    return tableHolds(handle) ? gStreams[placeOf(handle)].load(std::memory_order_acquire) : nullptr;
}
// Puts the record in the handle's place and returns what was there: a record whose number was
// closed outside the kernel and handed out again.
Stream* installStream(int32_t handle, Stream* stream);
// Empties the handle's place and returns what was there.
Stream* removeStream(int32_t handle);

}  // namespace kernel
