// Reads through a handle's window: a block of the file read from the system at once, or one
// that another handle on the unchanged file read already. The window starts small and doubles
// while reads carry on where the last one ended, so a walk that jumps about reads little more
// than it asks for and a long sequential read costs one system call per 64 KiB.
#pragma once

#include <cstdint>

#include "kernel/file_records.h"

namespace kernel {

int32_t readStream(Stream& stream, char* dst, int32_t count);

}  // namespace kernel
