// Writes through a handle. On a file system whose reserved space holds, bytes are held back in
// the handle's buffer and go to the system in large writes; the disk space for them is
// reserved before the write call acknowledges them, so that every failure an unbuffered write
// would have reported (no room, the process's file-size limit) is reported by the write call
// of the same bytes, never only at close. Elsewhere (Windows, other file systems, appending
// handles) every write goes straight to the system.
#pragma once

#include <cstdint>

#include "kernel/file_records.h"

namespace kernel {

// Whether writes through a new handle may be held back.
bool canHoldWrites(const Stream& stream);
int32_t writeStream(Stream& stream, const char* src, int32_t count);
// At a read, a seek or a truncation: bytes any handle holds for the file go to the system
// first, so that the read sees them and the file's end counts them.
void flushBeforeUse(SharedFile& file);
// Under the file's lock: the held bytes of whichever handle holds some go to the system; a
// failure is kept for that handle's next write call to report.
void flushHeldBytes(SharedFile& file);
// At close: the held bytes go to the system and reserved space past the end is given back.
// False when bytes already acknowledged did not reach the system.
bool finishWrites(Stream& stream);

}  // namespace kernel
