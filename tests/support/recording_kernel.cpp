#include "tests/support/recording_kernel.h"

#include <atomic>
#include <sstream>

#include "kernel/kernel_control.h"

namespace {

std::atomic<RecordingKernel*> gCurrent{nullptr};
KernelServices gReal;

using Args = std::vector<int64_t>;

int64_t address(const void* pointer) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer)); }

RecordingKernel& recorder() { return *RecordingKernel::current(); }

int32_t KERNEL_CALL recOpen(const char* name, int32_t flags, int32_t permission) {
    if (recorder().shouldFail(Service::Open)) {
        recorder().record(Service::Open, {address(name), flags, permission}, -1, true);
        return -1;
    }
    const int32_t handle = gReal.open(name, flags, permission);
    if (handle >= 0) recorder().trackHandle(handle, true);
    recorder().record(Service::Open, {address(name), flags, permission}, handle, false);
    return handle;
}

int32_t KERNEL_CALL recClose(int32_t handle) {
    const bool fail = recorder().shouldFail(Service::Close);
    const int32_t result = gReal.close(handle);
    if (result == 0) recorder().trackHandle(handle, false);
    recorder().record(Service::Close, {handle}, fail ? -1 : result, fail);
    return fail ? -1 : result;
}

int32_t KERNEL_CALL recRead(int32_t handle, void* dst, int32_t count) {
    if (recorder().shouldFail(Service::Read)) {
        recorder().record(Service::Read, {handle, address(dst), count}, 0, true);
        return 0;
    }
    const int32_t got = gReal.read(handle, dst, count);
    if (got > 0) recorder().addRead(got);
    recorder().record(Service::Read, {handle, address(dst), count}, got, false);
    return got;
}

int32_t KERNEL_CALL recWrite(int32_t handle, const void* src, int32_t count) {
    if (recorder().shouldFail(Service::Write)) {
        recorder().record(Service::Write, {handle, address(src), count}, 0, true);
        return 0;
    }
    const int32_t put = gReal.write(handle, src, count);
    if (put > 0) recorder().addWritten(put);
    recorder().record(Service::Write, {handle, address(src), count}, put, false);
    return put;
}

int32_t KERNEL_CALL recSeek(int32_t handle, int32_t offset, int32_t origin) {
    if (recorder().shouldFail(Service::Seek)) {
        recorder().record(Service::Seek, {handle, offset, origin}, -1, true);
        return -1;
    }
    const int32_t position = gReal.seek(handle, offset, origin);
    recorder().record(Service::Seek, {handle, offset, origin}, position, false);
    return position;
}

void* KERNEL_CALL recAlloc(int32_t size) {
    if (recorder().shouldFail(Service::Alloc)) {
        recorder().record(Service::Alloc, {size}, 0, true);
        return nullptr;
    }
    void* block = gReal.alloc(size);
    if (block) recorder().trackBlock(block, size);
    recorder().record(Service::Alloc, {size}, address(block), false);
    return block;
}

void* KERNEL_CALL recAllocZero(int32_t size, int32_t one) {
    if (recorder().shouldFail(Service::AllocZero)) {
        recorder().record(Service::AllocZero, {size, one}, 0, true);
        return nullptr;
    }
    void* block = gReal.allocZero(size, one);
    if (block) recorder().trackBlock(block, size);
    recorder().record(Service::AllocZero, {size, one}, address(block), false);
    return block;
}

void* KERNEL_CALL recRealloc(void* block, int32_t size) {
    if (recorder().shouldFail(Service::Realloc)) {
        recorder().record(Service::Realloc, {address(block), size}, 0, true);
        return nullptr;
    }
    void* grown = gReal.realloc(block, size);
    if (grown) {
        if (block) recorder().untrackBlock(block);
        recorder().trackBlock(grown, size);
    }
    recorder().record(Service::Realloc, {address(block), size}, address(grown), false);
    return grown;
}

int32_t KERNEL_CALL recFree(void* block) {
    const bool fail = recorder().shouldFail(Service::Free);
    if (block) recorder().untrackBlock(block);
    const int32_t result = gReal.free(block);
    recorder().record(Service::Free, {address(block)}, fail ? 0 : result, fail);
    return fail ? 0 : result;
}

uint32_t KERNEL_CALL recCreatePalette(const PaletteEntry* entries, int32_t count) {
    if (recorder().shouldFail(Service::CreatePalette)) {
        recorder().record(Service::CreatePalette, {address(entries), count}, 0, true);
        return 0;
    }
    const uint32_t handle = gReal.createPalette(entries, count);
    recorder().record(Service::CreatePalette, {address(entries), count}, handle, false);
    return handle;
}

int32_t KERNEL_CALL recRowSize(int32_t width, int32_t one, int32_t width2, int32_t bits) {
    if (recorder().shouldFail(Service::RowSize)) {
        recorder().record(Service::RowSize, {width, one, width2, bits}, 0, true);
        return 0;
    }
    const int32_t bytes = gReal.rowSize(width, one, width2, bits);
    recorder().record(Service::RowSize, {width, one, width2, bits}, bytes, false);
    return bytes;
}

int32_t KERNEL_CALL recAllocBitmap(BitmapRecord* bitmap, int32_t one) {
    if (recorder().shouldFail(Service::AllocBitmap)) {
        recorder().record(Service::AllocBitmap, {address(bitmap), one}, kStorageFailure, true);
        return kStorageFailure;
    }
    const int32_t result = gReal.allocBitmap(bitmap, one);
    if (result == 1) recorder().trackBitmap(bitmap, true);
    recorder().record(Service::AllocBitmap, {address(bitmap), one}, result, false);
    return result;
}

// Services whose results the filter ignores: a planned failure makes them do nothing.
int32_t KERNEL_CALL recBeginAccess(BitmapRecord* bitmap) {
    const bool fail = recorder().shouldFail(Service::BeginAccess);
    const int32_t result = fail ? 0 : gReal.beginAccess(bitmap);
    recorder().record(Service::BeginAccess, {address(bitmap)}, result, fail);
    return result;
}

int32_t KERNEL_CALL recStoreRow(BitmapRecord* bitmap, const void* src, int32_t row, int32_t bytes) {
    const bool fail = recorder().shouldFail(Service::StoreRow);
    const int32_t result = fail ? 0 : gReal.storeRow(bitmap, src, row, bytes);
    recorder().record(Service::StoreRow, {address(bitmap), address(src), row, bytes}, result, fail);
    return result;
}

int32_t KERNEL_CALL recEndAccess(BitmapRecord* bitmap) {
    const bool fail = recorder().shouldFail(Service::EndAccess);
    const int32_t result = fail ? 0 : gReal.endAccess(bitmap);
    recorder().record(Service::EndAccess, {address(bitmap)}, result, fail);
    return result;
}

int32_t KERNEL_CALL recFetchRow(BitmapRecord* bitmap, void* dst, int32_t row, int32_t bytes) {
    const bool fail = recorder().shouldFail(Service::FetchRow);
    const int32_t result = fail ? 0 : gReal.fetchRow(bitmap, dst, row, bytes);
    recorder().record(Service::FetchRow, {address(bitmap), address(dst), row, bytes}, result, fail);
    return result;
}

int32_t KERNEL_CALL recFreeBitmap(BitmapRecord* bitmap) {
    const bool fail = recorder().shouldFail(Service::FreeBitmap);
    const int32_t result = gReal.freeBitmap(bitmap);
    if (result == 1) recorder().trackBitmap(bitmap, false);
    recorder().record(Service::FreeBitmap, {address(bitmap)}, fail ? 0 : result, fail);
    return fail ? 0 : result;
}

int32_t KERNEL_CALL recNearestColor(const PaletteEntry* entries, int32_t count, int32_t red,
                                    int32_t green, int32_t blue) {
    const bool fail = recorder().shouldFail(Service::NearestColor);
    const int32_t result = fail ? 0 : gReal.nearestColor(entries, count, red, green, blue);
    recorder().record(Service::NearestColor, {address(entries), count, red, green, blue}, result, fail);
    return result;
}

int32_t KERNEL_CALL recConvertRow(void* row, int32_t width, int32_t srcBits, int32_t dstBits,
                                  int32_t a, int32_t b, const PaletteEntry* srcPalette,
                                  const PaletteEntry* dstPalette) {
    const bool fail = recorder().shouldFail(Service::ConvertRow);
    const int32_t result =
        fail ? 0 : gReal.convertRow(row, width, srcBits, dstBits, a, b, srcPalette, dstPalette);
    recorder().record(Service::ConvertRow,
                      {address(row), width, srcBits, dstBits, a, b, address(srcPalette), address(dstPalette)},
                      result, fail);
    return result;
}

const KernelServices kRecording = {
    recOpen,  recClose,      recRead,    recWrite,       recSeek,        recAlloc,
    recAllocZero, recRealloc, recFree,   recCreatePalette, recRowSize,   recAllocBitmap,
    recBeginAccess, recStoreRow, recEndAccess, recFetchRow, recFreeBitmap, recNearestColor,
    recConvertRow,
};

}  // namespace

const char* serviceName(Service service) {
    static const char* const kNames[] = {
        "open", "close", "read", "write", "seek", "alloc", "allocZero", "realloc", "free",
        "createPalette", "rowSize", "allocBitmap", "beginAccess", "storeRow", "endAccess",
        "fetchRow", "freeBitmap", "nearestColor", "convertRow"};
    return kNames[static_cast<int>(service)];
}

RecordingKernel::RecordingKernel() {
    kernelBuiltinServices(&gReal);
    gCurrent.store(this);
    kernelInstallServices(&kRecording);
}

RecordingKernel::~RecordingKernel() {
    kernelInstallServices(nullptr);
    gCurrent.store(nullptr);
}

RecordingKernel* RecordingKernel::current() { return gCurrent.load(); }

void RecordingKernel::failCall(Service service, int nth) {
    std::lock_guard<std::mutex> guard(lock_);
    failAt_[static_cast<int>(service)] = nth;
}

void RecordingKernel::failFrom(Service service, int nth) {
    std::lock_guard<std::mutex> guard(lock_);
    failFrom_[static_cast<int>(service)] = nth;
}

void RecordingKernel::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    log_.clear();
    for (int i = 0; i < static_cast<int>(Service::Count); ++i) counts_[i] = failAt_[i] = failFrom_[i] = 0;
    injected_ = 0;
    read_ = written_ = 0;
}

bool RecordingKernel::shouldFail(Service service) {
    std::lock_guard<std::mutex> guard(lock_);
    const int i = static_cast<int>(service);
    const int n = ++counts_[i];
    const bool fail = n == failAt_[i] || (failFrom_[i] > 0 && n >= failFrom_[i]);
    if (fail) ++injected_;
    return fail;
}

void RecordingKernel::record(Service service, std::vector<int64_t> args, int64_t result, bool failed) {
    std::lock_guard<std::mutex> guard(lock_);
    log_.push_back({service, std::move(args), result, failed});
}

void RecordingKernel::trackBlock(void* block, int64_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    blocks_[block] = size;
    liveBytes_ += size;
    if (liveBytes_ > peakBytes_) peakBytes_ = liveBytes_;
}

void RecordingKernel::untrackBlock(void* block) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = blocks_.find(block);
    if (found == blocks_.end()) return;  // a block from before the recording started
    liveBytes_ -= found->second;
    blocks_.erase(found);
}

void RecordingKernel::trackHandle(int32_t handle, bool open) {
    std::lock_guard<std::mutex> guard(lock_);
    if (open) handles_.insert(handle); else handles_.erase(handle);
}

void RecordingKernel::trackBitmap(const void* bitmap, bool live) {
    std::lock_guard<std::mutex> guard(lock_);
    if (live) bitmaps_.insert(bitmap); else bitmaps_.erase(bitmap);
}

void RecordingKernel::addRead(int64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    read_ += bytes;
}

void RecordingKernel::addWritten(int64_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    written_ += bytes;
}

std::vector<KernelCall> RecordingKernel::calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

std::vector<KernelCall> RecordingKernel::callsOf(Service service) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<KernelCall> matching;
    for (const KernelCall& call : log_) if (call.service == service) matching.push_back(call);
    return matching;
}

int RecordingKernel::count(Service service) const {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_[static_cast<int>(service)];
}

int RecordingKernel::failuresInjected() const {
    std::lock_guard<std::mutex> guard(lock_);
    return injected_;
}

size_t RecordingKernel::liveBlocks() const { std::lock_guard<std::mutex> g(lock_); return blocks_.size(); }
size_t RecordingKernel::liveHandles() const { std::lock_guard<std::mutex> g(lock_); return handles_.size(); }
size_t RecordingKernel::liveBitmaps() const { std::lock_guard<std::mutex> g(lock_); return bitmaps_.size(); }
int64_t RecordingKernel::liveBytes() const { std::lock_guard<std::mutex> g(lock_); return liveBytes_; }
int64_t RecordingKernel::peakBytes() const { std::lock_guard<std::mutex> g(lock_); return peakBytes_; }
int64_t RecordingKernel::bytesRead() const { std::lock_guard<std::mutex> g(lock_); return read_; }
int64_t RecordingKernel::bytesWritten() const { std::lock_guard<std::mutex> g(lock_); return written_; }

std::string RecordingKernel::describe() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::ostringstream text;
    for (const KernelCall& call : log_) {
        text << serviceName(call.service) << '(';
        for (size_t i = 0; i < call.args.size(); ++i) text << (i ? "," : "") << call.args[i];
        text << ")=" << call.result << (call.failed ? "!" : "") << ' ';
    }
    return text.str();
}
