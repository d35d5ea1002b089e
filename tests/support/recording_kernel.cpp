/*
 * Puts a layer between the filter and the kernel services that logs calls, makes chosen ones fail
 * and keeps account of what is still held. While a RecordingKernel exists, its table of rec
 * functions is installed. Such a function asks shouldFail, calls the built-in service unless the
 * plan forbids it, updates the tracking and then adds a log entry. Calls may come from several
 * threads, so the recorder is found through an atomic pointer and its state is guarded by one
 * mutex, taken anew for each step. The mutex is not held while a kernel service runs.
 */
#include "tests/support/recording_kernel.h"

#include <atomic>
#include <sstream>
#include <stdexcept>

#include "kernel/kernel_testing.h"

namespace {

// The one recorder in force, or null. It is atomic because service calls on other threads read it
// while a test creates or destroys the recorder.
std::atomic<RecordingKernel*> gCurrent{nullptr};

// The kernel's own services, read once: every recording forwards to them.
const KernelServices& real() {
    // Taken from the built-in services and not from the installed table: that one holds the rec
    // functions while recording, and they would end up calling themselves.
    static const KernelServices table = [] {
        KernelServices builtin{};
        kernelBuiltinServices(&builtin);
        return builtin;
    }();
    return table;
}

using Args = std::vector<int64_t>;

// Pointers are logged as plain numbers. They serve for comparison and may be stale by the time a
// test looks at them.
int64_t address(const void* pointer) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The recorder in force. A call that was already on its way through the recording table when
// the recorder went away finds none and goes straight to the kernel.
RecordingKernel* recorderOrNull() { return RecordingKernel::current(); }

int32_t KERNEL_CALL recOpen(const char* name, int32_t flags, int32_t permission) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().open(name, flags, permission);
    // This also counts the call, so it has to run exactly once per call, before the result is
    // known.
    const bool fail = recorder->shouldFail(Service::Open);
    // A planned failure never reaches the kernel, so no file is opened that the caller could not
    // close.
    const int32_t handle = fail ? -1 : real().open(name, flags, permission);
    if (handle >= 0) recorder->trackHandle(handle, true);
    // The name is copied as text, because the caller's pointer need not outlive the call. A null
    // name is logged as empty.
    recorder->record(Service::Open, {address(name), flags, permission}, handle, fail,
                     name ? name : "");
    return handle;
}

// A handle stops being tracked before it is closed: once it is closed, another thread may open
// a file under the same number.
int32_t KERNEL_CALL recClose(int32_t handle) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().close(handle);
    const bool fail = recorder->shouldFail(Service::Close);
    // Remembers whether the handle was known, so that a failed close restores exactly the earlier
    // state.
    const bool tracked = recorder->trackHandle(handle, false);
    // The file is closed even when a failure is planned. The caller sees -1, but the test program
    // does not keep a file open because of it.
    const int32_t result = real().close(handle);
    // The kernel kept the file open, so it counts as live again, unless it was not tracked before.
    if (result != 0 && tracked) recorder->trackHandle(handle, true);
    recorder->record(Service::Close, {handle}, fail ? -1 : result, fail);
    return fail ? -1 : result;
}

int32_t KERNEL_CALL recRead(int32_t handle, void* dst, int32_t count) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().read(handle, dst, count);
    const bool fail = recorder->shouldFail(Service::Read);
    // A planned failure looks like a read of 0 bytes: the buffer and the file position stay as
    // they were.
    const int32_t got = fail ? 0 : real().read(handle, dst, count);
    // Adds what was delivered, not what was asked for, and leaves out error results.
    if (got > 0) recorder->addRead(got);
    recorder->record(Service::Read, {handle, address(dst), count}, got, fail);
    return got;
}

int32_t KERNEL_CALL recWrite(int32_t handle, const void* src, int32_t count) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().write(handle, src, count);
    const bool fail = recorder->shouldFail(Service::Write);
    // A planned failure reports 0 bytes written and leaves the file as it is.
    const int32_t put = fail ? 0 : real().write(handle, src, count);
    if (put > 0) recorder->addWritten(put);
    recorder->record(Service::Write, {handle, address(src), count}, put, fail);
    return put;
}

int32_t KERNEL_CALL recSeek(int32_t handle, int32_t offset, int32_t origin) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().seek(handle, offset, origin);
    const bool fail = recorder->shouldFail(Service::Seek);
    // A planned failure returns -1 and does not move the position.
    const int32_t position = fail ? -1 : real().seek(handle, offset, origin);
    recorder->record(Service::Seek, {handle, offset, origin}, position, fail);
    return position;
}

void* KERNEL_CALL recAlloc(int32_t size) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().alloc(size);
    const bool fail = recorder->shouldFail(Service::Alloc);
    // A planned failure returns null without touching the heap, so there is nothing to track.
    void* block = fail ? nullptr : real().alloc(size);
    if (block) recorder->trackBlock(block, size);
    recorder->record(Service::Alloc, {size}, address(block), fail);
    return block;
}

void* KERNEL_CALL recAllocZero(int32_t size, int32_t one) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().allocZero(size, one);
    const bool fail = recorder->shouldFail(Service::AllocZero);
    void* block = fail ? nullptr : real().allocZero(size, one);
    // The size alone is tracked as the block's byte count; the second argument is only logged and
    // passed on.
    if (block) recorder->trackBlock(block, size);
    recorder->record(Service::AllocZero, {size, one}, address(block), fail);
    return block;
}

// The old block stops being tracked, and counts as released, before the heap may free it:
// another thread may be handed the same address at once, and its allocation must find the
// address free. A block that stays where it was, or a reallocation that fails, tracks it again.
void* KERNEL_CALL recRealloc(void* block, int32_t size) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().realloc(block, size);
    const bool fail = recorder->shouldFail(Service::Realloc);
    // Neither case reaches the heap. After a planned failure the old block is still tracked and
    // belongs to the caller as before. A block that was already released is counted as an unknown
    // release, and the caller gets null.
    if (fail || (block && recorder->wasReleased(block))) {
        if (!fail) recorder->noteUnknownRelease();
        recorder->record(Service::Realloc, {address(block), size}, 0, fail);
        return nullptr;
    }
    // The value -1 covers both a null block, where the call acts as an allocation, and a block the
    // recorder never saw. The next line counts only the second as an unknown release.
    const int64_t oldSize = block ? recorder->untrackBlock(block) : -1;
    if (block && oldSize < 0) recorder->noteUnknownRelease();
    if (block) recorder->markReleased(block);
    void* grown = real().realloc(block, size);
    if (grown) {
        // trackBlock also removes the release mark, so a block grown in place is an ordinary live
        // block again. If it moved, the old address stays marked. Growing from 3 to 5 bytes takes
        // the live total from 3 to 0 to 5, so both sizes are never counted together.
        recorder->trackBlock(grown, size);
    } else if (oldSize >= 0) {
        // The heap refused, so the old block still exists with its old size.
        recorder->trackBlock(block, oldSize);
    } else if (block) {
        // The block still exists but was never tracked. Only the mark is taken back, otherwise its
        // later release would be taken for a second one.
        recorder->forgetRelease(block);
    }
    recorder->record(Service::Realloc, {address(block), size}, address(grown), false);
    return grown;
}

int32_t KERNEL_CALL recFree(void* block) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().free(block);
    // As with close, a planned failure changes only what the caller is told. The block is released
    // all the same.
    const bool fail = recorder->shouldFail(Service::Free);
    int32_t result = 1;
    if (block && recorder->wasReleased(block)) {
        recorder->noteUnknownRelease();  // a second release: the heap never sees it
        result = 0;
    } else {
        // A block from before the recording is counted as an unknown release but still goes to the
        // heap. Null is passed on without being counted or marked.
        if (block && recorder->untrackBlock(block) < 0) recorder->noteUnknownRelease();
        if (block) recorder->markReleased(block);
        result = real().free(block);
    }
    recorder->record(Service::Free, {address(block)}, fail ? 0 : result, fail);
    return fail ? 0 : result;
}

uint32_t KERNEL_CALL recCreatePalette(const PaletteEntry* entries, int32_t count) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().createPalette(entries, count);
    const bool fail = recorder->shouldFail(Service::CreatePalette);
    // Palettes are logged but not tracked, so a palette that is never given back does not show in
    // the live counts.
    const uint32_t handle = fail ? 0 : real().createPalette(entries, count);
    recorder->record(Service::CreatePalette, {address(entries), count}, handle, fail);
    return handle;
}

int32_t KERNEL_CALL recRowSize(int32_t width, int32_t one, int32_t width2, int32_t bits) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().rowSize(width, one, width2, bits);
    const bool fail = recorder->shouldFail(Service::RowSize);
    // A planned failure reports a row size of 0.
    const int32_t bytes = fail ? 0 : real().rowSize(width, one, width2, bits);
    recorder->record(Service::RowSize, {width, one, width2, bits}, bytes, fail);
    return bytes;
}

int32_t KERNEL_CALL recAllocBitmap(BitmapRecord* bitmap, int32_t one) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().allocBitmap(bitmap, one);
    const bool fail = recorder->shouldFail(Service::AllocBitmap);
    // The planned failure uses the kernel's own storage error code, where most other services here
    // return 0, -1 or null.
    const int32_t result = fail ? kStorageFailure : real().allocBitmap(bitmap, one);
    // Only the result 1 means that storage was allocated. The bitmap is known by the address of
    // its record, which therefore must be the same when it is freed.
    if (result == 1) recorder->trackBitmap(bitmap, true);
    recorder->record(Service::AllocBitmap, {address(bitmap), one}, result, fail);
    return result;
}

// Services whose results the filter ignores: a planned failure makes them do nothing.
int32_t KERNEL_CALL recBeginAccess(BitmapRecord* bitmap) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().beginAccess(bitmap);
    const bool fail = recorder->shouldFail(Service::BeginAccess);
    const int32_t result = fail ? 0 : real().beginAccess(bitmap);
    recorder->record(Service::BeginAccess, {address(bitmap)}, result, fail);
    return result;
}

int32_t KERNEL_CALL recStoreRow(BitmapRecord* bitmap, const void* src, int32_t row, int32_t bytes) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().storeRow(bitmap, src, row, bytes);
    const bool fail = recorder->shouldFail(Service::StoreRow);
    const int32_t result = fail ? 0 : real().storeRow(bitmap, src, row, bytes);
    recorder->record(Service::StoreRow, {address(bitmap), address(src), row, bytes}, result, fail);
    return result;
}

int32_t KERNEL_CALL recEndAccess(BitmapRecord* bitmap) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().endAccess(bitmap);
    const bool fail = recorder->shouldFail(Service::EndAccess);
    const int32_t result = fail ? 0 : real().endAccess(bitmap);
    recorder->record(Service::EndAccess, {address(bitmap)}, result, fail);
    return result;
}

int32_t KERNEL_CALL recFetchRow(BitmapRecord* bitmap, void* dst, int32_t row, int32_t bytes) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().fetchRow(bitmap, dst, row, bytes);
    const bool fail = recorder->shouldFail(Service::FetchRow);
    // On a planned failure the destination buffer keeps its old contents.
    const int32_t result = fail ? 0 : real().fetchRow(bitmap, dst, row, bytes);
    recorder->record(Service::FetchRow, {address(bitmap), address(dst), row, bytes}, result, fail);
    return result;
}

// Like close, the storage stops being tracked before it is released.
int32_t KERNEL_CALL recFreeBitmap(BitmapRecord* bitmap) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().freeBitmap(bitmap);
    const bool fail = recorder->shouldFail(Service::FreeBitmap);
    const bool tracked = recorder->trackBitmap(bitmap, false);
    // The storage is released even when a failure is planned; the caller is merely told 0.
    const int32_t result = real().freeBitmap(bitmap);
    // A result other than 1 means the storage is still there, so a bitmap that was tracked before
    // is tracked again.
    if (result != 1 && tracked) recorder->trackBitmap(bitmap, true);
    recorder->record(Service::FreeBitmap, {address(bitmap)}, fail ? 0 : result, fail);
    return fail ? 0 : result;
}

int32_t KERNEL_CALL recNearestColor(const PaletteEntry* entries, int32_t count, int32_t red,
                                    int32_t green, int32_t blue) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder) return real().nearestColor(entries, count, red, green, blue);
    const bool fail = recorder->shouldFail(Service::NearestColor);
    const int32_t result = fail ? 0 : real().nearestColor(entries, count, red, green, blue);
    recorder->record(Service::NearestColor, {address(entries), count, red, green, blue}, result,
                     fail);
    return result;
}

int32_t KERNEL_CALL recConvertRow(void* row, int32_t width, int32_t srcBits, int32_t dstBits,
                                  int32_t a, int32_t b, const PaletteEntry* srcPalette,
                                  const PaletteEntry* dstPalette) {
    RecordingKernel* recorder = recorderOrNull();
    if (!recorder)
        return real().convertRow(row, width, srcBits, dstBits, a, b, srcPalette, dstPalette);
    const bool fail = recorder->shouldFail(Service::ConvertRow);
    // The conversion works on the row in place, so a planned failure leaves the row unconverted.
    const int32_t result =
        fail ? 0 : real().convertRow(row, width, srcBits, dstBits, a, b, srcPalette, dstPalette);
    recorder->record(
        Service::ConvertRow,
        {address(row), width, srcBits, dstBits, a, b, address(srcPalette), address(dstPalette)},
        result, fail);
    return result;
}

// Each service's recording layer is rec followed by the service's name in the list.
#define RECORDING_ENTRY(name, number, Name, field, result, params, args, implementation) rec##Name,
// Filled in the order of the service list, which must be the order of the fields in
// KernelServices. A service added to the list without a rec function of the matching type does not
// compile.
const KernelServices kRecording = {KERNEL_SERVICES(RECORDING_ENTRY)};
#undef RECORDING_ENTRY

}  // namespace

const char* serviceName(Service service) {
#define RECORDED_SERVICE_FIELD(name, number, Name, field, result, params, args, implementation) \
#field,
    // Built from the same list as the table above. The enumerators must follow the list's order,
    // and Service::Count is no valid argument because it lies behind the last name.
    static const char* const kNames[] = {KERNEL_SERVICES(RECORDED_SERVICE_FIELD)};
#undef RECORDED_SERVICE_FIELD
    return kNames[static_cast<int>(service)];
}

RecordingKernel::RecordingKernel() {
    RecordingKernel* none = nullptr;
    // Claims the place only if it is empty. If another recorder is there, the exception leaves
    // that one in force, and no destructor runs for this object.
    if (!gCurrent.compare_exchange_strong(none, this)) {
        throw std::logic_error("a RecordingKernel is already recording");
    }
    real();  // read the built-in table before any call can come through the recording one
    // Installed last, so that the first call through the recording table already finds its
    // recorder.
    kernelInstallServices(&kRecording);
}

RecordingKernel::~RecordingKernel() {
    // The reverse of the constructor: the table is withdrawn while the recorder can still be
    // found, and only then is the place given up.
    kernelInstallServices(nullptr);
    gCurrent.store(nullptr);
}

RecordingKernel* RecordingKernel::current() { return gCurrent.load(); }

// Plans the failure of a single call, the nth from the last reset, counted from 1. A second plan
// for the same service replaces the first, and 0 cancels it because the count is at least 1 when
// it is compared.
void RecordingKernel::failCall(Service service, int nth) {
    std::lock_guard<std::mutex> guard(lock_);
    failAt_[static_cast<int>(service)] = nth;
}

// From the nth call on the service keeps failing. A value of 0 turns this off; it works
// independently of a failCall plan.
void RecordingKernel::failFrom(Service service, int nth) {
    std::lock_guard<std::mutex> guard(lock_);
    failFrom_[static_cast<int>(service)] = nth;
}

// Starts a new measurement and also drops the planned failures, so plans have to be made after it.
// Live blocks, handles, bitmaps and release marks stay, since those things still exist.
void RecordingKernel::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    log_.clear();
    for (int i = 0; i < static_cast<int>(Service::Count); ++i)
        counts_[i] = failAt_[i] = failFrom_[i] = 0;
    injected_ = 0;
    read_ = written_ = 0;
    // The new peak starts from what is held now: with 100 bytes live it begins at 100, not at 0.
    peakBytes_ = liveBytes_;
    unknownReleases_ = 0;
}

// Counts the call and decides its fate under one lock, so two threads cannot get the same number.
// With failCall at 2 only the second call fails; with failFrom at 2 the second, third and later
// ones do.
bool RecordingKernel::shouldFail(Service service) {
    std::lock_guard<std::mutex> guard(lock_);
    const int i = static_cast<int>(service);
    const int n = ++counts_[i];
    const bool fail = n == failAt_[i] || (failFrom_[i] > 0 && n >= failFrom_[i]);
    if (fail) ++injected_;
    return fail;
}

// Runs after the service returned. With several threads the log is therefore in the order in which
// calls finished, not in which they began.
void RecordingKernel::record(Service service, std::vector<int64_t> args, int64_t result,
                             bool failed, std::string name) {
    std::lock_guard<std::mutex> guard(lock_);
    log_.push_back({service, std::move(args), result, failed, std::move(name)});
}

void RecordingKernel::trackBlock(void* block, int64_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    // The heap may hand out an address again. The old release mark must go, or the first release
    // of the new block would be refused as a second one.
    released_.erase(block);
    auto found = blocks_.find(block);
    // If the address is still tracked, its old size comes off first, so the total does not count
    // it twice.
    if (found != blocks_.end()) liveBytes_ -= found->second;
    blocks_[block] = size;
    liveBytes_ += size;
    if (liveBytes_ > peakBytes_) peakBytes_ = liveBytes_;
}

// Returns the tracked size so that a failed reallocation can restore it. The answer for an unknown
// block is -1 and not 0, because 0 can be a real size.
int64_t RecordingKernel::untrackBlock(void* block) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = blocks_.find(block);
    if (found == blocks_.end()) return -1;  // a block from before the recording started
    const int64_t size = found->second;
    liveBytes_ -= size;
    blocks_.erase(found);
    return size;
}

// Marks are kept until the address is tracked again or the mark is taken back, and they survive a
// reset. This is how a second release is recognised.
void RecordingKernel::markReleased(void* block) {
    std::lock_guard<std::mutex> guard(lock_);
    released_.insert(block);
}

void RecordingKernel::forgetRelease(void* block) {
    std::lock_guard<std::mutex> guard(lock_);
    released_.erase(block);
}

bool RecordingKernel::wasReleased(void* block) const {
    std::lock_guard<std::mutex> guard(lock_);
    return released_.count(block) != 0;
}

// Counts two kinds of mistakes together: releasing a block again, and releasing or resizing one
// that was never tracked.
void RecordingKernel::noteUnknownRelease() {
    std::lock_guard<std::mutex> guard(lock_);
    ++unknownReleases_;
}

// Sets the state and returns the earlier one in a single locked step. recClose relies on that
// answer to undo its change when the close fails.
bool RecordingKernel::trackHandle(int32_t handle, bool open) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool was = handles_.count(handle) != 0;
    if (open)
        handles_.insert(handle);
    else
        handles_.erase(handle);
    return was;
}

// Works like trackHandle, with the record's address as the key. The record itself is not read.
bool RecordingKernel::trackBitmap(const void* bitmap, bool live) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool was = bitmaps_.count(bitmap) != 0;
    if (live)
        bitmaps_.insert(bitmap);
    else
        bitmaps_.erase(bitmap);
    return was;
}

void RecordingKernel::addRead(int64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    read_ += bytes;
}

void RecordingKernel::addWritten(int64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    written_ += bytes;
}

// Returns a copy, so a test can go through it while other threads are still adding calls.
std::vector<KernelCall> RecordingKernel::calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

std::vector<KernelCall> RecordingKernel::callsOf(Service service) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<KernelCall> matching;
    for (const KernelCall& call : log_)
        if (call.service == service) matching.push_back(call);
    return matching;
}

// The number of calls made since the last reset, planned failures included. It rises before the
// service runs, so it can be ahead of the log while a call is under way.
int RecordingKernel::count(Service service) const {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_[static_cast<int>(service)];
}

int RecordingKernel::failuresInjected() const {
    std::lock_guard<std::mutex> guard(lock_);
    return injected_;
}

// Not affected by reset, so blocks allocated before it still count here.
size_t RecordingKernel::liveBlocks() const {
    std::lock_guard<std::mutex> g(lock_);
    return blocks_.size();
}
size_t RecordingKernel::liveHandles() const {
    std::lock_guard<std::mutex> g(lock_);
    return handles_.size();
}
size_t RecordingKernel::liveBitmaps() const {
    std::lock_guard<std::mutex> g(lock_);
    return bitmaps_.size();
}
int64_t RecordingKernel::liveBytes() const {
    std::lock_guard<std::mutex> g(lock_);
    return liveBytes_;
}
// The highest total of tracked bytes since the last reset or the start of the recording.
int64_t RecordingKernel::peakBytes() const {
    std::lock_guard<std::mutex> g(lock_);
    return peakBytes_;
}
int64_t RecordingKernel::bytesRead() const {
    std::lock_guard<std::mutex> g(lock_);
    return read_;
}
int64_t RecordingKernel::bytesWritten() const {
    std::lock_guard<std::mutex> g(lock_);
    return written_;
}
int RecordingKernel::unknownReleases() const {
    std::lock_guard<std::mutex> g(lock_);
    return unknownReleases_;
}

// Writes the log on one line for failure messages. A planned failure has an exclamation mark
// behind its result, so a 12-byte allocation that was made to fail ends in (12)=0! and a space.
// The lock is held throughout and cannot be taken twice by one thread, so no other locking member
// may be called from here.
std::string RecordingKernel::describe() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::ostringstream text;
    for (const KernelCall& call : log_) {
        text << serviceName(call.service) << '(';
        if (!call.name.empty()) text << '"' << call.name << "\",";
        for (size_t i = 0; i < call.args.size(); ++i) text << (i ? "," : "") << call.args[i];
        text << ")=" << call.result << (call.failed ? "!" : "") << ' ';
    }
    return text.str();
}
