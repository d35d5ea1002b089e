// A recording layer over the real kernel for tests. While a RecordingKernel lives, every kernel
// service call (from the filter module or from code linked into the test) is logged with its
// arguments and result, blocks, file handles and bitmap storages are tracked so a test can
// assert that nothing leaks, and the n-th call of any service can be made to fail.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/kernel_service_list.h"

// One value per kernel service, in the order of the kernel's list.
#define RECORDED_SERVICE_NAME(name, number, Name, field, result, params, args, implementation) Name,
enum class Service { KERNEL_SERVICES(RECORDED_SERVICE_NAME) Count };
#undef RECORDED_SERVICE_NAME

const char* serviceName(Service service);

struct KernelCall {
    Service service;
    std::vector<int64_t> args;  // pointers as their addresses
    int64_t result;
    bool failed;            // the call was made to fail
    std::string name = {};  // open: the file name asked for
};

// What a failed call gives: open -1, read and write 0 bytes (nothing moved), seek -1 (position
// kept), the allocations null (a failed reallocation leaves the old block as it was), palette
// creation 0, bitmap storage allocation kStorageFailure, row size 0. Close, free and the bitmap
// storage release still do their work, so a sweep of failures leaks nothing of its own, and
// then report failure: close -1, free and storage release 0. The other services (begin and
// end access, row store and fetch, nearest colour, row conversion) return 0 without acting.
constexpr int32_t kStorageFailure = -3;

class RecordingKernel {
  public:
    RecordingKernel();   // installs itself; only one may live at a time (a second throws)
    ~RecordingKernel();  // puts the built-in services back
    RecordingKernel(const RecordingKernel&) = delete;
    RecordingKernel& operator=(const RecordingKernel&) = delete;

    // The nth call (from 1) of `service`, counted from construction or reset(), fails.
    void failCall(Service service, int nth);
    // Every call of `service` from the nth on fails.
    void failFrom(Service service, int nth);
    // Forgets the log, the counts, the failure plans and the byte totals, and starts the peak
    // again from the bytes alive now. The tracked blocks, handles and bitmaps stay.
    void reset();

    std::vector<KernelCall> calls() const;
    std::vector<KernelCall> callsOf(Service service) const;
    int count(Service service) const;
    int failuresInjected() const;

    size_t liveBlocks() const;
    size_t liveHandles() const;
    size_t liveBitmaps() const;
    int64_t liveBytes() const;
    int64_t peakBytes() const;  // most block bytes alive at once
    int64_t bytesRead() const;  // total the read service delivered
    int64_t bytesWritten() const;
    // Releases (and reallocations) of blocks that this recorder did not hand out: blocks from
    // before it was made, or blocks already released. A block released twice is not passed on
    // to the heap, so the test sees the count instead of a crash.
    int unknownReleases() const;
    // "alloc(1093) free ..." — the log as text, for failure messages.
    std::string describe() const;

    // Used by the installed service table.
    static RecordingKernel* current();
    bool shouldFail(Service service);  // counts the call and says whether it fails
    void record(Service service, std::vector<int64_t> args, int64_t result, bool failed,
                std::string name = {});
    void trackBlock(void* block, int64_t size);
    int64_t untrackBlock(void* block);    // the block's size, or -1 if not tracked
    void markReleased(void* block);       // handed back to the heap
    void forgetRelease(void* block);      // the release did not happen after all
    bool wasReleased(void* block) const;  // released here and not handed out since
    void noteUnknownRelease();
    bool trackHandle(int32_t handle, bool open);      // whether the handle was tracked before
    bool trackBitmap(const void* bitmap, bool live);  // whether the bitmap was tracked before
    void addRead(int64_t bytes);
    void addWritten(int64_t bytes);

  private:
    mutable std::mutex lock_;
    std::vector<KernelCall> log_;
    int counts_[static_cast<int>(Service::Count)] = {};
    int failAt_[static_cast<int>(Service::Count)] = {};
    int failFrom_[static_cast<int>(Service::Count)] = {};
    int injected_ = 0;
    std::map<void*, int64_t> blocks_;
    std::set<void*> released_;
    std::set<int32_t> handles_;
    std::set<const void*> bitmaps_;
    int64_t liveBytes_ = 0;
    int64_t peakBytes_ = 0;
    int64_t read_ = 0;
    int64_t written_ = 0;
    int unknownReleases_ = 0;
};
