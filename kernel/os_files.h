// Files straight through the operating system, one call each, with no buffering: the layer
// under the kernel's buffered file handles.
#pragma once

#include <cstdint>

namespace kernel::os {

// Which file an open handle refers to, so that handles on the same file can be told apart
// from handles on other files, and whether its name still leads to the same file as it was.
// `known` is false when the system could not say which file it is.
struct FileIdentity {
    bool known = false;
    bool regular = false;  // a plain file on disk, where positions and buffering make sense
    uint64_t device = 0;
    uint64_t index = 0;
    uint32_t mode = 0;  // type and permissions
    int64_t size = 0;
    int32_t blockSize = 0;  // of the file system's allocation, where the system says
    int64_t changed = 0;    // the status change time in nanoseconds, as the system keeps it
};

// What an open found. `identity` is the status of the handle the open made (on Windows without
// the file's number: see addFileIndex).
struct OpenedFile {
    int32_t handle = -1;
    FileIdentity identity;
    bool outOfHandles = false;  // the process or the system has no descriptor left
};

bool sameFile(const FileIdentity& a, const FileIdentity& b);
// The same file, with the same type, permissions and status change time: nothing replaced it,
// and nothing changed who may read it.
bool sameState(const FileIdentity& a, const FileIdentity& b);

// Opens with the runtime's flags. An open for writing never empties the file here: the caller
// takes the writer lock first and then calls truncateFile. It never waits for a reader either:
// a FIFO asked for reading and writing is opened for writing only, and fails when no reader
// has it open (bytes written into a FIFO that only this handle reads would go nowhere). A
// folder fails on both systems.
OpenedFile openFile(const char* name, int32_t flags, int32_t permission);
FileIdentity identify(int32_t handle);
// Windows: asks the system for the file's volume and number, which its runtime's status lacks
// (a slow call: made only where handles must be matched). Elsewhere the identity has them.
void addFileIndex(int32_t handle, FileIdentity& identity);
// Another descriptor of the same open file, or -1 (Windows: always -1).
int32_t duplicate(int32_t handle);
// Empties the file; false when the system refused.
bool truncateFile(int32_t handle);

// The writer lock of a file: exclusive between every handle of every process using the kernel
// (open-file-description locks on Linux, a lock on one byte far beyond any data on Windows, so
// that the file's own bytes stay readable by others). Readers never take it.
enum class Lock { taken, busy, failed };
Lock tryLockWriter(int32_t handle);
void unlockWriter(int32_t handle);
// Waits a little, for a lock that is busy.
void pause(int32_t microseconds);
// The identity of a named file without opening it; `known` is false when it does not exist.
FileIdentity identifyName(const char* name);
int32_t closeFile(int32_t handle);
// Reads at the system's position until `count` bytes, the end of the file or a failure; stops
// early once `enough` bytes have arrived. Returns the bytes read, or -1 when a failure came
// before any byte.
int32_t readFile(int32_t handle, char* dst, int32_t count, int32_t enough);
// The same at a given position, leaving the system's position alone where the system can.
int32_t readFileAt(int32_t handle, int64_t position, char* dst, int32_t count, int32_t enough);
// Writes at the system's position until all `count` bytes have gone; returns the bytes
// written, or -1 when a failure came before any byte.
int32_t writeFile(int32_t handle, const char* src, int32_t count);
// The same at a given position.
int32_t writeFileAt(int32_t handle, int64_t position, const char* src, int32_t count);
int32_t seekFile(int32_t handle, int32_t offset, int32_t origin);
// The system's position, wide; -1 when it cannot say.
int64_t systemPosition(int32_t handle);

// Space on disk held for bytes not yet written, so that writing them later cannot fail for
// want of room. Only Linux can reserve; elsewhere every reservation is unsupported.
enum class Reserve { done, refused, unsupported };
// Whether the handle's file system allocates in place, so that a reservation really holds for
// every later write into the range (a copy-on-write system needs new room for an overwrite).
bool reservationsHold(int32_t handle);
// Reserves [position, position + length) without changing the file's length.
Reserve reserveSpace(int32_t handle, int64_t position, int64_t length);
// The largest file this process may write (its own limit), or INT64_MAX.
int64_t fileSizeLimit();
// Gives back reserved space past the end of the file; the length stays.
void releaseSpaceAfter(int32_t handle, int64_t end);

#if defined(IMGKERNEL_TESTING)
// What the test build counts of the calls that reached the system, so that tests can check
// how much a handle read and how often it wrote.
struct SystemCounts {
    int64_t reads = 0;
    int64_t bytesRead = 0;
    int64_t writes = 0;
    int64_t bytesWritten = 0;
    int64_t reservations = 0;
    int64_t bytesReserved = 0;
};
SystemCounts systemCounts();
// Makes every later reservation answer as a file system without them would.
void refuseReservationsAsUnsupported(bool refuse);
#endif

// The open flags that create a missing file, that empty the file and that append every write
// at its end.
constexpr int32_t kCrtCreate = 0x0100;
constexpr int32_t kCrtTruncate = 0x0200;
constexpr int32_t kCrtAppend = 0x0008;

}  // namespace kernel::os
