// The file services. A handle on a plain file has a record of its own (handle_table.h), found
// by its number without a lock: reads go through a window of the file kept in memory
// (read_window.h) of its own, writes through a buffer whose failures are all reported by the
// write calls themselves (write_buffer.h), and handles on the same file see each other's writes
// at once (shared_files.h). A writer holds the file's writer lock while it is open
// (writer_lock.h), so two writers never mix their bytes. A reader's descriptor stays open for a
// moment after its close, for the next open of the same name (kept_files.h). Every result is
// the one the unbuffered system calls would give.
//
// Handles that are not plain files (pipes, devices) and handles the kernel did not open pass
// straight through.
#include <atomic>
#include <new>

#include "host/kernel_services.h"

#include "kernel/builtin.h"
#include "kernel/file_records.h"
#include "kernel/handle_table.h"
#include "kernel/kept_files.h"
#include "kernel/os_files.h"
#include "kernel/read_window.h"
#include "kernel/shared_files.h"
#include "kernel/write_buffer.h"
#include "kernel/writer_lock.h"

namespace kernel {

namespace {

constexpr int32_t kFromStart = 0;
constexpr int32_t kFromCurrent = 1;
constexpr int32_t kFromEnd = 2;
constexpr int32_t kAccessModes = 0x0003;  // the runtime's write-only and read-write bits
constexpr int32_t kReadWrite = 0x0002;

// A record whose number was closed outside the kernel: its number is another file's now, so
// nothing of it may reach the system.
void discardStream(Stream* stream) {
    if (!stream) return;
    {
        std::lock_guard<std::mutex> guard(stream->file->lock);
        stream->buffer.length = 0;
        if (stream->file->buffered.load(std::memory_order_relaxed) == stream) {
            stream->file->buffered.store(nullptr, std::memory_order_release);
        }
    }
    // Its writer lock went with the system's handle, and its number is not ours to reuse.
    if (stream->writable) noteWriter(*stream->file, false);
    forgetNoted(stream->namedShard, stream->handle);
    detachFile(stream->file);
    delete stream;
}

// Writers open in the process; on Windows a reader's file is asked for its number only while
// there are any (the query is slow, and only writers' records must be matched).
std::atomic<int32_t> gWritersOpen{0};

int32_t seekStream(Stream& stream, int32_t offset, int32_t origin) {
    int64_t target;
    if (origin == kFromStart) {
        target = offset;
    } else if (origin == kFromCurrent) {
        target = stream.position + offset;
    } else if (origin == kFromEnd) {
        // The end counts every byte written so far, held back or not.
        flushBeforeUse(*stream.file);
        const int32_t end = os::seekFile(stream.handle, offset, kFromEnd);
        if (end < 0) return -1;
        target = end;
    } else {
        return -1;
    }
    // The system refuses a position before the start or past the largest offset and leaves the
    // position where it was.
    if (target < 0 || target > kLastPosition) return -1;
    if (target != stream.position && stream.file->buffered.load(std::memory_order_acquire))
        flushBeforeUse(*stream.file);
    // A host going back, to the start above all, reads the file as it is now.
    if (target < stream.position) dropWindow(stream);
    stream.position = target;
    return static_cast<int32_t>(target);
}

}  // namespace

namespace {

// What a writer does once open, before its first byte: shut other writers out, then empty the
// file when asked (unless the open found it empty), so a writer that has to wait or gives up
// has changed nothing. 0 when done, else the open's failure.
int32_t becomeWriter(Stream& stream, int32_t flags, bool foundEmpty) {
    SharedFile& file = *stream.file;
    // A second writer of the thread that holds one would wait for itself.
    if (writerOnThisThread(file) || !takeWriterLock(stream.handle)) return kOpenBusy;
    if ((flags & os::kCrtTruncate) && !foundEmpty && !os::truncateFile(stream.handle)) {
        os::unlockWriter(stream.handle);
        return -1;
    }
    noteWriter(file, true);
    if (flags & os::kCrtTruncate) {
        std::lock_guard<std::mutex> guard(file.lock);
        // Readers' windows and reservations past the old end hold nothing of the file now.
        noteWritten(file);
        ++file.spaceEpoch;
    }
    return 0;
}

// A reader's record goes; its file's record stays attached. A reader holds no bytes and no
// reservation of its own, but another handle's held bytes go before its descriptor may be
// kept (without the file's lock when there are none).
void finishReader(Stream* stream) {
    flushBeforeUse(*stream->file);
    delete stream;
}

// The handle's record leaves the process's tables; the writer lock goes last, once every
// byte reached the system.
bool finishStream(Stream* stream) {
    SharedFile* file = stream->file;
    if (!stream->writable) {
        finishReader(stream);
        detachFile(file);
        return true;
    }
    const bool kept = finishWrites(*stream);
    noteWriter(*file, false);
    os::unlockWriter(stream->handle);
    gWritersOpen.fetch_sub(1, std::memory_order_acq_rel);
    detachFile(file);
    delete stream;
    return kept;
}

// The system's open, once more after giving back the kept descriptors when it has none left.
os::OpenedFile openBySystem(const char* name, int32_t flags, int32_t permission) {
    os::OpenedFile opened = os::openFile(name, flags, permission);
    if (opened.handle < 0 && opened.outOfHandles) {
        giveBackKept();
        opened = os::openFile(name, flags, permission);
    }
    return opened;
}

// A read-only open: a kept or duplicated descriptor where the name still leads to the same
// file, else the system's open, noted for the next.
os::OpenedFile openForReading(const char* name, int32_t flags, int32_t permission,
                              int32_t& namedShard, SharedFile*& keptFile) {
    os::OpenedFile opened = reuseForReading(name, namedShard, keptFile);
    if (opened.handle >= 0) return opened;
    opened = openBySystem(name, flags, permission);
    if (opened.handle < 0) return opened;
    if (gWritersOpen.load(std::memory_order_acquire) > 0)
        os::addFileIndex(opened.handle, opened.identity);
    namedShard = tableHolds(opened.handle) ? noteOpened(name, opened) : -1;
    return opened;
}

}  // namespace

int32_t KERNEL_CALL fileOpen(const char* name, int32_t flags, int32_t permission) {
    if (!name) return -1;
    giveBackIdle();
    const bool writable = (flags & kAccessModes) != 0;
    int32_t namedShard = -1;
    SharedFile* keptFile = nullptr;  // the record that came with a kept descriptor
    os::OpenedFile opened = writable
                                ? openBySystem(name, flags, permission)
                                : openForReading(name, flags, permission, namedShard, keptFile);
    const int32_t handle = opened.handle;
    if (handle < 0) return handle;
    if (!opened.identity.regular) {
        // Reading and writing a device or a pipe without asking to create a file is what the
        // walk to a page's end does: only a plain file can take a page that way.
        if (writable && (flags & kAccessModes) == kReadWrite && !(flags & os::kCrtCreate)) {
            os::closeFile(handle);
            return -1;
        }
        discardStream(removeStream(handle));
        return handle;
    }
    if (!tableHolds(handle)) {
        // Beyond the table: straight through, the writer lock still taken.
        const int32_t refused = !writable                 ? 0
                                : !takeWriterLock(handle) ? kOpenBusy
                                : (flags & os::kCrtTruncate) && !os::truncateFile(handle) ? -1
                                                                                          : 0;
        if (refused == 0) return handle;
        os::closeFile(handle);
        return refused;
    }
    if (writable) {
        // Counted before the query, so that a reader opened meanwhile asks too.
        gWritersOpen.fetch_add(1, std::memory_order_acq_rel);
        os::addFileIndex(handle, opened.identity);
    }
    auto* stream = new (std::nothrow) Stream;
    SharedFile* file = keptFile ? keptFile : stream ? attachFile(opened.identity) : nullptr;
    if (!stream || !file) {
        if (file) detachFile(file);
        if (writable) gWritersOpen.fetch_sub(1, std::memory_order_acq_rel);
        forgetNoted(namedShard, handle);
        delete stream;
        os::closeFile(handle);
        return -1;
    }
    stream->handle = handle;
    stream->namedShard = namedShard;
    stream->file = file;
    stream->appending = (flags & os::kCrtAppend) != 0;
    const int32_t refused = writable ? becomeWriter(*stream, flags, opened.identity.size == 0) : 0;
    if (refused != 0) {
        gWritersOpen.fetch_sub(1, std::memory_order_acq_rel);
        detachFile(file);
        delete stream;
        os::closeFile(handle);
        return refused;
    }
    stream->writable = writable;
    stream->buffer.off = !canHoldWrites(*stream);
    discardStream(installStream(handle, stream));
    return handle;
}

int32_t KERNEL_CALL fileClose(int32_t handle) {
    if (handle < 0) return -1;
    giveBackIdle();
    // The record goes before the system's handle: once the number is free, another thread's
    // open may receive it and install a record of its own.
    Stream* stream = removeStream(handle);
    if (!stream) return os::closeFile(handle);
    const int32_t namedShard = stream->namedShard;
    if (namedShard >= 0) {
        // A reader noted by its name: its descriptor may stay for the next open of the name,
        // and then its file's record stays with it.
        SharedFile* file = stream->file;
        finishReader(stream);
        if (keepAtClose(namedShard, handle, file)) return 0;
        detachFile(file);
        return os::closeFile(handle);
    }
    const bool kept = finishStream(stream);
    const int32_t closed = os::closeFile(handle);
    return kept ? closed : -1;
}

int32_t KERNEL_CALL fileRead(int32_t handle, void* dst, int32_t count) {
    if (handle < 0 || count < 0 || (count > 0 && !dst)) return -1;
    if (count == 0) return 0;
    auto* bytes = static_cast<char*>(dst);
    Stream* stream = streamFor(handle);
    if (!stream) return os::readFile(handle, bytes, count, count);
    return readStream(*stream, bytes, count);
}

int32_t KERNEL_CALL fileWrite(int32_t handle, const void* src, int32_t count) {
    if (handle < 0 || count < 0 || (count > 0 && !src)) return -1;
    if (count == 0) return 0;
    const auto* bytes = static_cast<const char*>(src);
    Stream* stream = streamFor(handle);
    if (!stream) return os::writeFile(handle, bytes, count);
    return writeStream(*stream, bytes, count);
}

// Origins 0, 1 and 2 are the same on both systems: start, current position, end.
int32_t KERNEL_CALL fileSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (handle < 0) return -1;
    Stream* stream = streamFor(handle);
    if (!stream) return os::seekFile(handle, offset, origin);
    return seekStream(*stream, offset, origin);
}

}  // namespace kernel
