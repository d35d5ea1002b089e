// Files through the operating system. Open flags and permissions arrive as the C runtime's
// values; every file is binary, without text translation, on both systems.
#include "kernel/os_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#if defined(IMGKERNEL_TESTING)
#include <atomic>

#include "kernel/kernel_testing.h"
#endif

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace kernel::os {

namespace {

// The C runtime's open flags and permission bits.
constexpr int32_t kCrtWriteOnly = 0x0001;
constexpr int32_t kCrtReadWrite = 0x0002;
constexpr int32_t kCrtExclusive = 0x0400;
constexpr int32_t kCrtPermissionWrite = 0x0080;

#if defined(IMGKERNEL_TESTING)
struct AtomicCounts {
    std::atomic<int64_t> reads{0};
    std::atomic<int64_t> bytesRead{0};
    std::atomic<int64_t> writes{0};
    std::atomic<int64_t> bytesWritten{0};
    std::atomic<int64_t> reservations{0};
    std::atomic<int64_t> bytesReserved{0};
    std::atomic<bool> refuseReservations{false};
};
AtomicCounts gCounts;
void countRead(int64_t bytes) {
    gCounts.reads.fetch_add(1, std::memory_order_relaxed);
    if (bytes > 0) gCounts.bytesRead.fetch_add(bytes, std::memory_order_relaxed);
}
void countWrite(int64_t bytes) {
    gCounts.writes.fetch_add(1, std::memory_order_relaxed);
    if (bytes > 0) gCounts.bytesWritten.fetch_add(bytes, std::memory_order_relaxed);
}
#else
void countRead(int64_t) {}
void countWrite(int64_t) {}
#endif

#if defined(_WIN32)
// Text and Unicode-text modes would translate line ends; the kernel never does.
constexpr int32_t kCrtTextModes = 0x4000 | 0x10000 | 0x20000 | 0x40000;
#else
int posixFlags(int32_t flags) {
    int result = (flags & kCrtReadWrite) ? O_RDWR : (flags & kCrtWriteOnly) ? O_WRONLY : O_RDONLY;
    if (flags & kCrtAppend) result |= O_APPEND;
    if (flags & kCrtCreate) result |= O_CREAT;
    if (flags & kCrtTruncate) result |= O_TRUNC;
    if (flags & kCrtExclusive) result |= O_EXCL;
    return result | O_CLOEXEC;
}
int openRetrying(const char* name, int flags, mode_t mode) {
    int handle;
    do { handle = open(name, flags, mode); } while (handle < 0 && errno == EINTR);
    return handle;
}
#endif

// The byte the writer lock covers: far beyond any data a GIF file can hold, so that locking it
// never keeps a reader (or a mandatory lock on Windows) from the file's bytes.
constexpr int64_t kWriterLockByte = 0x7FFFFFFF00000000LL;

}  // namespace

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.device == b.device && a.index == b.index;
}

bool sameState(const FileIdentity& a, const FileIdentity& b) {
    return sameFile(a, b) && a.mode == b.mode && a.changed == b.changed;
}

namespace {

#if defined(_WIN32)
FileIdentity fromStatus(const struct _stat64& status) {
    FileIdentity identity;
    identity.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    identity.mode = status.st_mode;
    identity.size = status.st_size;
    return identity;
}
#else
FileIdentity fromStatus(const struct stat64& status) {
    FileIdentity identity;
    identity.known = true;
    identity.regular = S_ISREG(status.st_mode);
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.index = static_cast<uint64_t>(status.st_ino);
    identity.mode = status.st_mode;
    identity.size = status.st_size;
    identity.blockSize = static_cast<int32_t>(status.st_blksize);
    identity.changed =
        static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return identity;
}
#endif

}  // namespace

FileIdentity identify(int32_t handle) {
#if defined(_WIN32)
    struct _stat64 status;
    if (_fstat64(handle, &status) != 0) return FileIdentity{};
    return fromStatus(status);
#else
    struct stat64 status;
    if (fstat64(handle, &status) != 0) return FileIdentity{};
    return fromStatus(status);
#endif
}

void addFileIndex(int32_t handle, FileIdentity& identity) {
#if defined(_WIN32)
    // The runtime's own status has no file number on Windows; the system's has.
    BY_HANDLE_FILE_INFORMATION information;
    const auto system = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (system == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(system, &information)) return;
    identity.known = true;
    identity.device = information.dwVolumeSerialNumber;
    identity.index =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.changed = (static_cast<int64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                       information.ftLastWriteTime.dwLowDateTime;
#else
    (void)handle;
    (void)identity;
#endif
}

int32_t duplicate(int32_t handle) {
#if defined(_WIN32)
    (void)handle;
    return -1;
#else
    return fcntl(handle, F_DUPFD_CLOEXEC, 0);
#endif
}

OpenedFile openFile(const char* name, int32_t flags, int32_t permission) {
    OpenedFile opened;
    if (!name) return opened;
    const bool writing = (flags & (kCrtWriteOnly | kCrtReadWrite)) != 0;
    // A writer empties the file only once it holds the lock (truncateFile).
    if (writing) flags &= ~kCrtTruncate;
#if defined(_WIN32)
    // Reading is always allowed; the write bit decides whether a created file is read-only.
    const int mode = (permission & kCrtPermissionWrite) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    opened.handle = _open(name, (flags & ~kCrtTextModes) | _O_BINARY | _O_NOINHERIT, mode);
    if (opened.handle < 0) {
        opened.outOfHandles = errno == EMFILE;
    } else if (writing) {
        opened.identity = identify(opened.handle);
    } else {
        // A reader needs only to know whether it has a plain file: the runtime's status asks the
        // system twice more (under Wine a tenth of an open's cost), for a size no reader uses.
        const auto system = reinterpret_cast<HANDLE>(_get_osfhandle(opened.handle));
        opened.identity.regular = GetFileType(system) == FILE_TYPE_DISK;
    }
    return opened;
#else
    // The same rule, before the process's umask.
    const mode_t mode = (permission & kCrtPermissionWrite) ? 0666 : 0444;
    int posix = posixFlags(flags);
    int handle = openRetrying(name, posix, mode);
    struct stat64 status;
    if (handle >= 0 && fstat64(handle, &status) != 0) {
        close(handle);
        return opened;
    }
    if (handle >= 0 && S_ISFIFO(status.st_mode) && (posix & O_ACCMODE) == O_RDWR) {
        // Read-write never waits for a reader, so bytes nobody reads would be acknowledged:
        // write-only instead, failing at once without a reader.
        close(handle);
        posix = (posix & ~(O_ACCMODE | O_CREAT | O_EXCL)) | O_WRONLY | O_NONBLOCK;
        handle = openRetrying(name, posix, mode);
        if (handle >= 0 && fstat64(handle, &status) != 0) {
            close(handle);
            return opened;
        }
    }
    if (handle < 0) {
        opened.outOfHandles = errno == EMFILE || errno == ENFILE;
        return opened;
    }
    // A folder opens for reading here but not under the Windows runtime; refuse it the same way,
    // so that a folder's name fails at the open on both systems.
    if (S_ISDIR(status.st_mode)) {
        close(handle);
        return opened;
    }
    // Back to blocking, so that every byte reaches a reader or the write fails.
    if ((posix & O_NONBLOCK) && fcntl(handle, F_SETFL, posix & ~O_NONBLOCK) != 0) {
        close(handle);
        return opened;
    }
    opened.handle = handle;
    opened.identity = fromStatus(status);
    return opened;
#endif
}

bool truncateFile(int32_t handle) {
#if defined(_WIN32)
    return _chsize_s(handle, 0) == 0;
#else
    int result;
    do { result = ftruncate64(handle, 0); } while (result != 0 && errno == EINTR);
    return result == 0;
#endif
}

namespace {

#if defined(_WIN32)
// Where the writer lock lies, for LockFileEx and UnlockFileEx.
OVERLAPPED writerLockPlace() {
    OVERLAPPED at{};
    at.Offset = kWriterLockByte & 0xFFFFFFFF;
    at.OffsetHigh = static_cast<DWORD>(kWriterLockByte >> 32);
    return at;
}
#else
// Takes (F_WRLCK) or gives back (F_UNLCK) the writer lock; the system's answer.
int setWriterLock(int32_t handle, short type) {
    struct flock64 lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kWriterLockByte;
    lock.l_len = 1;
    int result;
    do { result = fcntl64(handle, F_OFD_SETLK, &lock); } while (result != 0 && errno == EINTR);
    return result;
}
#endif

}  // namespace

Lock tryLockWriter(int32_t handle) {
#if defined(_WIN32)
    const auto system = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (system == INVALID_HANDLE_VALUE) return Lock::failed;
    OVERLAPPED at = writerLockPlace();
    if (LockFileEx(system, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return Lock::taken;
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Lock::busy : Lock::failed;
#else
    if (setWriterLock(handle, F_WRLCK) == 0) return Lock::taken;
    return errno == EAGAIN || errno == EACCES ? Lock::busy : Lock::failed;
#endif
}

void unlockWriter(int32_t handle) {
#if defined(_WIN32)
    const auto system = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (system == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = writerLockPlace();
    UnlockFileEx(system, 0, 1, 0, &at);
#else
    // Closing would release it too, but a child forked meanwhile shares the open file
    // description and would keep it.
    setWriterLock(handle, F_UNLCK);
#endif
}

void pause(int32_t microseconds) {
#if defined(_WIN32)
    Sleep(static_cast<DWORD>(std::max(1, microseconds / 1000)));
#else
    usleep(static_cast<useconds_t>(microseconds));
#endif
}

FileIdentity identifyName(const char* name) {
#if defined(_WIN32)
    // Windows keeps no file number in a name's status: such a file is never recognised
    // before it is open.
    (void)name;
    return FileIdentity{};
#else
    struct stat64 status;
    if (!name || stat64(name, &status) != 0) return FileIdentity{};
    return fromStatus(status);
#endif
}

int32_t closeFile(int32_t handle) {
    if (handle < 0) return -1;
#if defined(_WIN32)
    return _close(handle);
#else
    return close(handle);
#endif
}

// Reads and writes loop until the whole count has moved, so that a short count means the end
// of the file or a failure, never a pipe or a signal cutting a transfer short.
int32_t readFile(int32_t handle, char* bytes, int32_t count, int32_t enough) {
    int32_t done = 0;
    while (done < count && done < enough) {
#if defined(_WIN32)
        const int got = _read(handle, bytes + done, static_cast<unsigned>(count - done));
#else
        const ssize_t got = read(handle, bytes + done, static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR) continue;
#endif
        countRead(got);
        if (got < 0) return done > 0 ? done : -1;
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

int32_t readFileAt(int32_t handle, int64_t position, char* bytes, int32_t count, int32_t enough) {
#if defined(_WIN32)
    if (_lseeki64(handle, position, SEEK_SET) < 0) return -1;
    return readFile(handle, bytes, count, enough);
#else
    int32_t done = 0;
    while (done < count && done < enough) {
        const ssize_t got =
            pread64(handle, bytes + done, static_cast<size_t>(count - done), position + done);
        if (got < 0 && errno == EINTR) continue;
        countRead(got);
        if (got < 0) return done > 0 ? done : -1;
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
#endif
}

int32_t writeFile(int32_t handle, const char* bytes, int32_t count) {
    int32_t done = 0;
    while (done < count) {
#if defined(_WIN32)
        const int put = _write(handle, bytes + done, static_cast<unsigned>(count - done));
#else
        const ssize_t put = write(handle, bytes + done, static_cast<size_t>(count - done));
        if (put < 0 && errno == EINTR) continue;
#endif
        countWrite(put);
        if (put <= 0) return done > 0 ? done : -1;
        done += static_cast<int32_t>(put);
    }
    return done;
}

int32_t writeFileAt(int32_t handle, int64_t position, const char* bytes, int32_t count) {
#if defined(_WIN32)
    if (_lseeki64(handle, position, SEEK_SET) < 0) return -1;
    return writeFile(handle, bytes, count);
#else
    int32_t done = 0;
    while (done < count) {
        const ssize_t put =
            pwrite64(handle, bytes + done, static_cast<size_t>(count - done), position + done);
        if (put < 0 && errno == EINTR) continue;
        countWrite(put);
        if (put <= 0) return done > 0 ? done : -1;
        done += static_cast<int32_t>(put);
    }
    return done;
#endif
}

// Origins 0, 1 and 2 are the same on both systems: start, current position, end.
int32_t seekFile(int32_t handle, int32_t offset, int32_t origin) {
#if defined(_WIN32)
    return _lseek(handle, offset, origin);
#else
    const off64_t position = lseek64(handle, offset, origin);
    return position > 0x7FFFFFFF ? -1 : static_cast<int32_t>(position);
#endif
}

int64_t systemPosition(int32_t handle) {
#if defined(_WIN32)
    return _lseeki64(handle, 0, SEEK_CUR);
#else
    return lseek64(handle, 0, SEEK_CUR);
#endif
}

bool reservationsHold(int32_t handle) {
#if defined(_WIN32)
    (void)handle;
    return false;
#else
    // ext2/3/4 and tmpfs write over allocated blocks in place. Others may copy on write (btrfs,
    // a shared extent of xfs) or keep no reservation across the network: unbuffered there.
    constexpr long kExtMagic = 0xEF53;
    constexpr long kTmpfsMagic = 0x01021994;
    struct statfs system;
    if (fstatfs(handle, &system) != 0) return false;
    return system.f_type == kExtMagic || system.f_type == kTmpfsMagic;
#endif
}

Reserve reserveSpace(int32_t handle, int64_t position, int64_t length) {
#if defined(_WIN32)
    (void)handle;
    (void)position;
    (void)length;
    return Reserve::unsupported;
#else
#if defined(IMGKERNEL_TESTING)
    gCounts.reservations.fetch_add(1, std::memory_order_relaxed);
    gCounts.bytesReserved.fetch_add(length, std::memory_order_relaxed);
    if (gCounts.refuseReservations.load(std::memory_order_relaxed)) return Reserve::unsupported;
#endif
    int result;
    do {
        result = fallocate64(handle, FALLOC_FL_KEEP_SIZE, position, length);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return Reserve::done;
    return errno == EOPNOTSUPP || errno == ENOSYS ? Reserve::unsupported : Reserve::refused;
#endif
}

int64_t fileSizeLimit() {
#if defined(_WIN32)
    return INT64_MAX;
#else
    struct rlimit64 limit;
    if (getrlimit64(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM64_INFINITY ||
        limit.rlim_cur > static_cast<rlim64_t>(INT64_MAX)) {
        return INT64_MAX;
    }
    return static_cast<int64_t>(limit.rlim_cur);
#endif
}

void releaseSpaceAfter(int32_t handle, int64_t end) {
#if defined(_WIN32)
    (void)handle;
    (void)end;
#else
    // Setting the length it already has drops the blocks reserved beyond it (ext4 and tmpfs
    // truncate past the end even when the length stays).
    while (ftruncate64(handle, end) != 0 && errno == EINTR) {}
#endif
}

#if defined(IMGKERNEL_TESTING)
SystemCounts systemCounts() {
    SystemCounts counts;
    counts.reads = gCounts.reads.load();
    counts.bytesRead = gCounts.bytesRead.load();
    counts.writes = gCounts.writes.load();
    counts.bytesWritten = gCounts.bytesWritten.load();
    counts.reservations = gCounts.reservations.load();
    counts.bytesReserved = gCounts.bytesReserved.load();
    return counts;
}

void refuseReservationsAsUnsupported(bool refuse) { gCounts.refuseReservations.store(refuse); }
#endif

}  // namespace kernel::os

#if defined(IMGKERNEL_TESTING)
extern "C" {

void kernelTestingSystemCounts(KernelSystemCounts* counts) {
    if (!counts) return;
    const kernel::os::SystemCounts now = kernel::os::systemCounts();
    counts->reads = now.reads;
    counts->bytesRead = now.bytesRead;
    counts->writes = now.writes;
    counts->bytesWritten = now.bytesWritten;
    counts->reservations = now.reservations;
    counts->bytesReserved = now.bytesReserved;
}

void kernelTestingRefuseReservations(int32_t refuse) {
    kernel::os::refuseReservationsAsUnsupported(refuse != 0);
}

}  // extern "C"
#endif
