#include "kernel/write_buffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/os_files.h"
#include "kernel/read_window.h"
#include "kernel/shared_files.h"

namespace kernel {

namespace {

// Under the file's lock.
bool flushOwnBytes(SharedFile& file, Stream& stream) {
    WriteBuffer& buffer = stream.buffer;
    if (buffer.length == 0) return true;
    const int32_t put =
        os::writeFileAt(stream.handle, buffer.start, buffer.bytes.get(), buffer.length);
    const bool whole = put == buffer.length;
    buffer.length = 0;
    file.buffered.store(nullptr, std::memory_order_release);
    return whole;
}

// Straight to the system, with the result an unbuffered write gives.
int32_t writeThrough(Stream& stream, const char* src, int32_t count) {
    if (stream.appending) {
        // The system puts the bytes at the end, wherever the handle stood; ask where that was.
        const int32_t put = os::writeFile(stream.handle, src, count);
        const int64_t at = os::systemPosition(stream.handle);
        if (at >= 0) stream.position = at;
        return put;
    }
    const int32_t put = os::writeFileAt(stream.handle, stream.position, src, count);
    if (put > 0) stream.position += put;
    return put;
}

bool reservationCovers(const SharedFile& file, const WriteBuffer& buffer, int64_t from,
                       int64_t to) {
    return buffer.reservedEpoch == file.spaceEpoch && from >= buffer.reservedFrom &&
           to <= buffer.reservedTo;
}

// The end of the file system block that holds the byte before `end`.
int64_t wholeBlocks(const SharedFile& file, int64_t end) {
    const int64_t block = std::max<int64_t>(1, file.identity.blockSize);
    return (end + block - 1) / block * block;
}

// Reserves room for [stream.position, end) and a stretch beyond it. False when the bytes must
// go straight to the system instead: beyond the process's file-size limit (which the system
// checks at the write only, not at a reservation), no room, or no reservations at all.
bool reserveFor(SharedFile& file, Stream& stream, int64_t end) {
    WriteBuffer& buffer = stream.buffer;
    const int64_t limit = os::fileSizeLimit();
    if (end > limit) return false;
    // A reservation that reaches the position grows from its end.
    const bool extends = reservationCovers(file, buffer, stream.position, stream.position);
    const int64_t from = extends ? buffer.reservedTo : stream.position;
    // Whole blocks: the last one holds the end of the bytes.
    int64_t to = std::min(wholeBlocks(file, end + buffer.reserveAhead), limit);
    os::Reserve reserved = os::reserveSpace(stream.handle, from, to - from);
    if (reserved == os::Reserve::refused && to > end) {
        // Near a full disk: just what these bytes need.
        to = end;
        reserved = os::reserveSpace(stream.handle, from, to - from);
    }
    if (reserved == os::Reserve::unsupported) buffer.off = true;
    if (reserved != os::Reserve::done) return false;
    if (!extends) buffer.reservedFrom = from;
    buffer.reservedTo = to;
    buffer.reserveAhead =
        std::min(kReserveAhead, std::max(kSecondReserveAhead, buffer.reserveAhead * 2));
    buffer.reservedEpoch = file.spaceEpoch;
    return true;
}

// Under the file's lock.
int32_t writeHeld(SharedFile& file, Stream& stream, const char* src, int32_t count) {
    WriteBuffer& buffer = stream.buffer;
    if (buffer.length > 0 && buffer.start + buffer.length != stream.position &&
        !flushOwnBytes(file, stream)) {
        return -1;
    }
    // A write as large as the buffer gains nothing from it.
    if (buffer.length == 0 && count >= kWriteBufferBytes) return writeThrough(stream, src, count);
    const int64_t end = stream.position + count;
    if (!reservationCovers(file, buffer, stream.position, end) && !reserveFor(file, stream, end)) {
        // The system decides, as it would for an unbuffered write: after the bytes held so far.
        if (!flushOwnBytes(file, stream)) return -1;
        return writeThrough(stream, src, count);
    }
    if (!buffer.bytes) {
        buffer.bytes.reset(new (std::nothrow) char[kWriteBufferBytes]);
        if (!buffer.bytes) return writeThrough(stream, src, count);
    }
    int32_t done = 0;
    while (done < count) {
        if (buffer.length == 0) {
            // Before the bytes, so that a reader that sees the write's version flushes them.
            buffer.start = stream.position;
            file.buffered.store(&stream, std::memory_order_release);
        }
        const int32_t take = std::min(count - done, kWriteBufferBytes - buffer.length);
        std::memcpy(buffer.bytes.get() + buffer.length, src + done, static_cast<size_t>(take));
        buffer.length += take;
        done += take;
        stream.position += take;
        if (buffer.length == kWriteBufferBytes && !flushOwnBytes(file, stream)) return -1;
    }
    return count;
}

}  // namespace

bool canHoldWrites(const Stream& stream) {
    return stream.writable && !stream.appending && os::reservationsHold(stream.handle);
}

void flushHeldBytes(SharedFile& file) {
    Stream* holder = file.buffered.load(std::memory_order_acquire);
    if (holder && !flushOwnBytes(file, *holder)) holder->buffer.lost = true;
}

void flushBeforeUse(SharedFile& file) {
    if (!file.buffered.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(file.lock);
    flushHeldBytes(file);
}

int32_t writeStream(Stream& stream, const char* src, int32_t count) {
    SharedFile& file = *stream.file;
    std::lock_guard<std::mutex> guard(file.lock);
    Stream* holder = file.buffered.load(std::memory_order_relaxed);
    if (holder && holder != &stream) flushHeldBytes(file);
    dropWindow(stream);
    int32_t result;
    if (stream.buffer.lost) {
        // Bytes this handle acknowledged earlier were lost at a flush outside a write call.
        stream.buffer.lost = false;
        result = -1;
    } else if (stream.buffer.off) {
        result = writeThrough(stream, src, count);
    } else {
        result = writeHeld(file, stream, src, count);
    }
    // After the bytes reached the system or the buffer (which every reader flushes first).
    if (result > 0) noteWritten(file);
    return result;
}

bool finishWrites(Stream& stream) {
    SharedFile& file = *stream.file;
    std::lock_guard<std::mutex> guard(file.lock);
    // Whichever handle holds bytes, they go: giving back the space past the end would take
    // another handle's. A failed flush of this handle's own bytes marks them lost.
    flushHeldBytes(file);
    const bool kept = !stream.buffer.lost;
    WriteBuffer& buffer = stream.buffer;
    if (buffer.reservedTo > buffer.reservedFrom && buffer.reservedEpoch == file.spaceEpoch) {
        const os::FileIdentity now = os::identify(stream.handle);
        // Only blocks wholly past the end hold reserved room; the one the end lies in is the
        // file's own.
        if (now.known && now.regular && buffer.reservedTo > wholeBlocks(file, now.size)) {
            os::releaseSpaceAfter(stream.handle, now.size);
            // Other handles' reservations past the end went with it.
            ++file.spaceEpoch;
        }
    }
    return kept;
}

}  // namespace kernel
