// The records that handles on the same file share, found by the file's identity at open: they
// let a handle see bytes another handle of this process still holds back, and keep two
// writers of one thread from waiting for each other.
#pragma once

#include "kernel/file_records.h"

namespace kernel {

// The shared record of the file a new handle is open on: the one other open handles on it
// use, or a new one; for a handle whose file is not known by its number, the one record of all
// such handles. Null when memory ran out.
SharedFile* attachFile(const os::FileIdentity& identity);
// The handle is gone; with the file's last handle goes its record.
void detachFile(SharedFile* file);
// Whether the calling thread already holds a writer on the file: a second one would wait for
// the first, which that thread can never close meanwhile.
bool writerOnThisThread(SharedFile& file);
// The file's writer lock was taken by a handle of the calling thread, or given back.
void noteWriter(SharedFile& file, bool open);
// Bytes were written to the file or it was emptied: windows of an older version are not served,
// on this file and on handles whose file is not known by its number (it may be this one).
void noteWritten(SharedFile& file);

}  // namespace kernel
