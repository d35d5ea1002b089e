// Reads through a handle's own window: a stretch of the file read from the system at once. The
// window starts small and doubles while reads carry on where the last one ended, so a walk that
// jumps about reads little more than it asks for and a long sequential read costs one system
// call per 64 KiB. Nothing read is shared with other handles or kept past the handle: the
// system's own page cache already holds the bytes, and only the system can tell whether they
// changed.
#pragma once

#include <cstdint>

#include "kernel/file_records.h"

namespace kernel {

int32_t readStream(Stream& stream, char* dst, int32_t count);
// What the window holds goes: the next read asks the system again.
void dropWindow(Stream& stream);

}  // namespace kernel
