// The records that handles on the same file share, found by the file's identity at open.
#pragma once

#include "kernel/file_records.h"

namespace kernel {

// The shared record of the file a new handle is open on: the one other open handles on it
// use, or a new one. A file that changed since the last open saw it (another length or
// modification time) or that this open emptied starts a new version, so nothing read before
// is served. Null when memory ran out.
SharedFile* attachFile(const os::FileIdentity& identity, bool emptied);
// The handle is gone; with the file's last handle goes its record and what it cached. While a
// handle stays open the system cannot hand the file's number to another file, so the cache
// never outlives that guarantee.
void detachFile(SharedFile* file);
// Before an open empties a file: bytes a handle still holds for it go to the system first, as
// unbuffered writes would have gone before the emptying.
void flushBeforeEmptying(const char* name);

}  // namespace kernel
