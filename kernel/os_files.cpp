// Files through the operating system. Open flags and permissions arrive as the C runtime's
// values; every file is binary, without text translation, on both systems.
#include "kernel/os_files.h"

#include <cerrno>
#include <fcntl.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kernel::os {

namespace {

// The C runtime's open flags and permission bits.
constexpr int32_t kCrtWriteOnly = 0x0001;
constexpr int32_t kCrtReadWrite = 0x0002;
constexpr int32_t kCrtAppend = 0x0008;
constexpr int32_t kCrtCreate = 0x0100;
constexpr int32_t kCrtExclusive = 0x0400;
constexpr int32_t kCrtPermissionWrite = 0x0080;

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
#endif

}  // namespace

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.device == b.device && a.index == b.index;
}

int32_t openFile(const char* name, int32_t flags, int32_t permission) {
    if (!name) return -1;
#if defined(_WIN32)
    // Reading is always allowed; the write bit decides whether a created file is read-only.
    const int mode = (permission & kCrtPermissionWrite) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    return _open(name, (flags & ~kCrtTextModes) | _O_BINARY | _O_NOINHERIT, mode);
#else
    // The same rule, before the process's umask.
    const mode_t mode = (permission & kCrtPermissionWrite) ? 0666 : 0444;
    int handle;
    do {
        handle = open(name, posixFlags(flags), mode);
    } while (handle < 0 && errno == EINTR);
    // A folder opens for reading here but not under the Windows runtime; refuse it the same way,
    // so that a folder's name fails at the open on both systems.
    struct stat status;
    if (handle >= 0 && fstat(handle, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(handle);
        return -1;
    }
    return handle;
#endif
}

FileIdentity identify(int32_t handle) {
    FileIdentity identity;
#if defined(_WIN32)
    // The runtime's own status has no file number on Windows; the system's has.
    struct _stat64 status;
    if (_fstat64(handle, &status) != 0) return identity;
    identity.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    BY_HANDLE_FILE_INFORMATION information;
    const auto system = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (system == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(system, &information)) {
        return identity;
    }
    identity.known = true;
    identity.device = information.dwVolumeSerialNumber;
    identity.index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
                     information.nFileIndexLow;
#else
    struct stat status;
    if (fstat(handle, &status) != 0) return identity;
    identity.known = true;
    identity.regular = S_ISREG(status.st_mode);
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.index = static_cast<uint64_t>(status.st_ino);
#endif
    return identity;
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
        if (got < 0) return done > 0 ? done : -1;
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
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
        if (put <= 0) return done > 0 ? done : -1;
        done += static_cast<int32_t>(put);
    }
    return done;
}

// Origins 0, 1 and 2 are the same on both systems: start, current position, end.
int32_t seekFile(int32_t handle, int32_t offset, int32_t origin) {
#if defined(_WIN32)
    return _lseek(handle, offset, origin);
#else
    const off_t position = lseek(handle, offset, origin);
    return position > 0x7FFFFFFF ? -1 : static_cast<int32_t>(position);
#endif
}

}  // namespace kernel::os
