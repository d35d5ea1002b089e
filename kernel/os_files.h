// Files straight through the operating system, one call each, with no buffering: the layer
// under the kernel's buffered file handles.
#pragma once

#include <cstdint>

namespace kernel::os {

// Which file an open handle refers to, so that handles on the same file can be told apart
// from handles on other files. `known` is false when the system could not say.
struct FileIdentity {
    bool known = false;
    bool regular = false;  // a plain file on disk, where positions and buffering make sense
    uint64_t device = 0;
    uint64_t index = 0;
};

bool sameFile(const FileIdentity& a, const FileIdentity& b);

int32_t openFile(const char* name, int32_t flags, int32_t permission);
FileIdentity identify(int32_t handle);
int32_t closeFile(int32_t handle);
// Reads until `count` bytes, the end of the file or a failure; stops early once `enough` bytes
// have arrived. Returns the bytes read, or -1 when a failure came before any byte.
int32_t readFile(int32_t handle, char* dst, int32_t count, int32_t enough);
// Writes until all `count` bytes have gone; returns the bytes written, or -1 when a failure
// came before any byte.
int32_t writeFile(int32_t handle, const char* src, int32_t count);
int32_t seekFile(int32_t handle, int32_t offset, int32_t origin);

// The open flag that empties the file.
constexpr int32_t kCrtTruncate = 0x0200;

}  // namespace kernel::os
