// The way from a handle's number to its record: a fixed table indexed by the number, read
// without a lock, so that calls on different handles never wait for each other.
#pragma once

#include <cstdint>

#include "kernel/file_records.h"

namespace kernel {

// The record of a handle the kernel opened on a plain file, or null (any other handle passes
// straight through to the system).
Stream* streamFor(int32_t handle);
// Whether the table has a place for the number; handles beyond it pass straight through.
bool tableHolds(int32_t handle);
// Puts the record in the handle's place and returns what was there: a record whose number was
// closed outside the kernel and handed out again.
Stream* installStream(int32_t handle, Stream* stream);
// Empties the handle's place and returns what was there.
Stream* removeStream(int32_t handle);

}  // namespace kernel
