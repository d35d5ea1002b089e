// Files through the operating system. Open flags and permissions arrive as the C runtime's
// values; every file is binary, without text translation, on both systems.
#include <cerrno>
#include <fcntl.h>

#include "kernel/builtin.h"

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kernel {

namespace {

// The C runtime's open flags and permission bits.
constexpr int32_t kCrtWriteOnly = 0x0001;
constexpr int32_t kCrtReadWrite = 0x0002;
constexpr int32_t kCrtAppend = 0x0008;
constexpr int32_t kCrtCreate = 0x0100;
constexpr int32_t kCrtTruncate = 0x0200;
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

int32_t KERNEL_CALL fileOpen(const char* name, int32_t flags, int32_t permission) {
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

int32_t KERNEL_CALL fileClose(int32_t handle) {
    if (handle < 0) return -1;
#if defined(_WIN32)
    return _close(handle);
#else
    return close(handle);
#endif
}

// Reads and writes loop until the whole count has moved, so that a short count means the end
// of the file or a failure, never a pipe or a signal cutting a transfer short.
int32_t KERNEL_CALL fileRead(int32_t handle, void* dst, int32_t count) {
    if (handle < 0 || count < 0 || (count > 0 && !dst)) return -1;
    auto* bytes = static_cast<char*>(dst);
    int32_t done = 0;
    while (done < count) {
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

int32_t KERNEL_CALL fileWrite(int32_t handle, const void* src, int32_t count) {
    if (handle < 0 || count < 0 || (count > 0 && !src)) return -1;
    const auto* bytes = static_cast<const char*>(src);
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
int32_t KERNEL_CALL fileSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (handle < 0) return -1;
#if defined(_WIN32)
    return _lseek(handle, offset, origin);
#else
    const off_t position = lseek(handle, offset, origin);
    return position > 0x7FFFFFFF ? -1 : static_cast<int32_t>(position);
#endif
}

}  // namespace kernel
