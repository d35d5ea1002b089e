// Read-only files kept open for a moment after their last handle closed, so that opening a file
// that was open a moment ago (a host's fltInfo, then fltLoad by name, page after page) costs the
// system one status query by name instead of an open, a status query and a close. A kept
// descriptor is reused only while the name leads to the same file in the same state (device,
// number, type and permissions, status change time): a file replaced or removed is opened
// afresh. No bytes are kept: a reused descriptor reads the file as it now is. Where a handle
// on the file opened by that name is still open (the host's), its descriptor is duplicated.
//
// What is kept is bounded: a few descriptors for each of the shards that names are spread over,
// each given back after about a second unused, at the next open or close (no timer thread), all
// of them when the process runs out of descriptors and when the kernel is unloaded. Writers are
// never kept (their lock ends at close). Windows keeps nothing: a file open there cannot be
// deleted or replaced by another program, so every close closes.
#pragma once

#include <cstdint>

#include "kernel/os_files.h"

namespace kernel {

struct SharedFile;

// How long a kept descriptor may stay unused, and how many each shard keeps at most.
constexpr int64_t kKeptIdleNanoseconds = 1000000000;
constexpr int kKeptPerShard = 2;
constexpr int kKeptShards = 32;

// A descriptor for reading `name`, from a kept one or as a duplicate of an open one, with the
// file's identity and the shard it is noted in (for keepAtClose); a negative handle when the
// name must be opened by the system. A kept descriptor comes with the record of its file
// (shared_files.h), whose reference it held while kept; `file` is null otherwise.
os::OpenedFile reuseForReading(const char* name, int32_t& shard, SharedFile*& file);
// A handle the system opened for reading under `name`, noted so that later opens may reuse
// it; the shard it is noted in, or -1 when it is not (it is then closed as usual).
int32_t noteOpened(const char* name, const os::OpenedFile& opened);
// The noted read-only handle is closed by its host: true when its descriptor is kept, with the
// handle's reference to its file's record; false when the caller must close the descriptor and
// give the reference back.
bool keepAtClose(int32_t shard, int32_t handle, SharedFile* file);
// The noted handle's number was closed outside the kernel: forgotten, nothing closed.
void forgetNoted(int32_t shard, int32_t handle);
// Gives back every kept descriptor, when the system has none left for an open.
void giveBackKept();
// Gives back what stayed unused too long; cheap when there is nothing to do.
void giveBackIdle();

#if defined(IMGKERNEL_TESTING)
struct KeptCounts {
    int32_t kept = 0;   // descriptors kept for reuse
    int32_t noted = 0;  // handles open and noted under their names
};
KeptCounts keptCounts();
#endif

}  // namespace kernel
