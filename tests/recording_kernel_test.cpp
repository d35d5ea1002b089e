// The recording kernel that the other tests lean on: it must log every call with its
// arguments, see every leak, fail exactly the calls it is told to and stay right when many
// threads call at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel_services.h"
#include "kernel/kernel_control.h"
#include "tests/support/filter_module.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

// The recorder logs every argument and result as int64_t, so a pointer has to become the same kind
// of integer before it can be compared with a log entry.
int64_t address(const void* pointer) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A 4x3 record at 8 bits per pixel, so a row is 4 bytes. Zeroing it first leaves no stray values
// in the other fields. It has no storage of its own: a test calls kernelAllocBitmap on it before
// storing or fetching rows.
BitmapRecord smallBitmap() {
    BitmapRecord bitmap;
    std::memset(&bitmap, 0, sizeof(bitmap));
    bitmap.Width = 4;
    bitmap.Height = 3;
    bitmap.BitsPerPixel = 8;
    bitmap.BytesPerLine = 4;
    return bitmap;
}

}  // namespace

// Makes one call each to eight services in a fixed order, then compares the log with kExpected
// entry by entry, so adding or moving a call here means changing the table in the same way.
TEST(RecordingKernel, LogsEveryCallWithItsArgumentsAndResult) {
    TempFile file(std::vector<uint8_t>{1, 2, 3, 4, 5}, ".bin");
    RecordingKernel recorder;
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(handle, 0);
    // The buffer is larger than the 5-byte file on purpose: the request of 8 comes back as 5,
    // which shows that the log keeps the asked size as an argument and the delivered size as the
    // result.
    uint8_t buffer[8];
    EXPECT_EQ(kernelRead(handle, buffer, 8), 5);
    EXPECT_EQ(kernelSeek(handle, 2, kSeekFromStart), 2);
    void* block = kernelAllocZero(1093, 1);
    kernelFree(block);
    const PaletteEntry palette[2] = {};
    const uint32_t paletteHandle = kernelCreatePalette(palette, 2);
    // Both entries are zero and so equally near to (1, 2, 3); the expected answer is the first
    // index.
    EXPECT_EQ(kernelNearestColor(palette, 2, 1, 2, 3), 0);
    kernelClose(handle);

    const std::vector<KernelCall> calls = recorder.calls();
    // This must stop the test when it fails: the loop below runs over the calls and indexes
    // kExpected with the same number, so a ninth call would read past the table's end.
    ASSERT_EQ(calls.size(), 8u) << recorder.describe();
    struct Expected {
        Service service;
        std::vector<int64_t> args;
        int64_t result;
    };
    // Arguments stand in the order the service takes them. The addresses are those of this test's
    // own variables, so the table can only be built after the calls have been made.
    const Expected kExpected[] = {
        {Service::Open, {address(file.name()), kOpenReadOnly, kPermissionRead}, handle},
        {Service::Read, {handle, address(buffer), 8}, 5},
        {Service::Seek, {handle, 2, kSeekFromStart}, 2},
        {Service::AllocZero, {1093, 1}, address(block)},
        {Service::Free, {address(block)}, 1},
        {Service::CreatePalette, {address(palette), 2}, paletteHandle},
        {Service::NearestColor, {address(palette), 2, 1, 2, 3}, 0},
        {Service::Close, {handle}, 0},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].service, kExpected[i].service) << i;
        EXPECT_EQ(calls[i].args, kExpected[i].args) << serviceName(calls[i].service);
        EXPECT_EQ(calls[i].result, kExpected[i].result) << serviceName(calls[i].service);
        EXPECT_FALSE(calls[i].failed);
    }
    // Besides the pointer among the arguments, the log keeps the name as text, which can still be
    // compared once the caller's string is gone.
    EXPECT_EQ(calls[0].name, file.path());
    EXPECT_EQ(recorder.callsOf(Service::Read).size(), 1u);
    EXPECT_EQ(recorder.count(Service::Free), 1);
    EXPECT_EQ(recorder.bytesRead(), 5);
    // The searched text ends at the equals sign because the result after it is an address that
    // differs from run to run.
    EXPECT_NE(recorder.describe().find("allocZero(1093,1)="), std::string::npos)
        << recorder.describe();
    EXPECT_NE(recorder.describe().find(file.path()), std::string::npos);
}

// Holds two blocks, a handle and a bitmap at once, then releases them in stages to show that each
// release takes away only its own entry.
TEST(RecordingKernel, TracksBlocksHandlesAndStoragesUntilTheyAreReleased) {
    TempFile file(".bin");
    RecordingKernel recorder;
    void* small = kernelAlloc(100);
    void* large = kernelAllocZero(300, 1);
    const int32_t handle = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
    BitmapRecord bitmap = smallBitmap();
    ASSERT_EQ(kernelAllocBitmap(&bitmap, 1), 1);
    EXPECT_EQ(recorder.liveBlocks(), 2u);
    EXPECT_EQ(recorder.liveBytes(), 400);
    EXPECT_EQ(recorder.liveHandles(), 1u);
    EXPECT_EQ(recorder.liveBitmaps(), 1u);

    EXPECT_EQ(kernelWrite(handle, "GIF", 3), 3);
    EXPECT_EQ(recorder.bytesWritten(), 3);
    // The large block stays alive past the other releases, so the live bytes must fall from 400 to
    // exactly 300 while the handle and bitmap counts reach zero.
    kernelFree(small);
    kernelClose(handle);
    kernelFreeBitmap(&bitmap);
    EXPECT_EQ(recorder.liveBlocks(), 1u);
    EXPECT_EQ(recorder.liveBytes(), 300);
    EXPECT_EQ(recorder.liveHandles(), 0u);
    EXPECT_EQ(recorder.liveBitmaps(), 0u);
    kernelFree(large);
    EXPECT_EQ(recorder.liveBlocks(), 0u);
    // Zero here means that each release above was matched to something the recorder was tracking.
    EXPECT_EQ(recorder.unknownReleases(), 0);
}

// The order matters: 100 + 200 gives the peak of 300, and freeing the first block before taking 50
// more leaves 250 alive. Were the 50 taken before that release, the peak would be 350.
TEST(RecordingKernel, PeakIsTheMostBytesAliveAtOnce) {
    RecordingKernel recorder;
    void* a = kernelAlloc(100);
    void* b = kernelAlloc(200);
    kernelFree(a);
    void* c = kernelAlloc(50);
    EXPECT_EQ(recorder.peakBytes(), 300);
    EXPECT_EQ(recorder.liveBytes(), 250);
    recorder.reset();  // a new measurement starts from what is alive
    EXPECT_EQ(recorder.peakBytes(), 250);
    EXPECT_EQ(recorder.liveBlocks(), 2u);
    kernelFree(b);
    kernelFree(c);
    // After the reset nothing is allocated, only released, so the peak stays at the 250 bytes that
    // were alive when the new measurement began.
    EXPECT_EQ(recorder.peakBytes(), 250);
    EXPECT_EQ(recorder.liveBytes(), 0);
}

// A successful reallocation replaces the old entry, wherever the heap puts the block: the live
// bytes become 100000, not 100010, and there is still one block.
TEST(RecordingKernel, ReallocationMovesTheTrackingAndAFailureKeepsTheBlock) {
    RecordingKernel recorder;
    auto* block = static_cast<uint8_t*>(kernelAlloc(10));
    std::memcpy(block, "0123456789", 10);
    auto* grown = static_cast<uint8_t*>(kernelRealloc(block, 100000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
    EXPECT_EQ(recorder.liveBlocks(), 1u);
    EXPECT_EQ(recorder.liveBytes(), 100000);
    // Only a lower bound, so a recorder that counts the old and the new block together during the
    // move, 100010 bytes, passes as well.
    EXPECT_GE(recorder.peakBytes(), 100000);

    // Calls are numbered from the start of the recording, not from this line: the growth above was
    // Realloc call 1, so the next one is call 2 and fails.
    recorder.failCall(Service::Realloc, 2);
    EXPECT_EQ(kernelRealloc(grown, 200000), nullptr);
    EXPECT_EQ(recorder.liveBlocks(), 1u);
    EXPECT_EQ(recorder.liveBytes(), 100000);
    // A failed reallocation leaves the old block with its bytes intact and still the caller's to
    // free, which is why grown is used again and released at the end.
    EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);

    EXPECT_EQ(kernelRealloc(grown, -1), nullptr);  // refused by the kernel itself: still tracked
    EXPECT_EQ(recorder.liveBytes(), 100000);

    void* fresh = kernelRealloc(nullptr, 7);  // from nothing, like an allocation
    EXPECT_EQ(recorder.liveBlocks(), 2u);
    EXPECT_EQ(recorder.liveBytes(), 100007);
    kernelFree(fresh);
    kernelFree(grown);
    EXPECT_EQ(recorder.liveBlocks(), 0u);
    EXPECT_EQ(recorder.unknownReleases(), 0);
}

namespace {

// One service, called through the recorder, and whether that call came back as a failure.
struct FailureCase {
    Service service;
    // Makes one call of the service and returns true when the result is that service's failure
    // value. Blocks and handles that were obtained are put aside for the clean-up after the plan.
    std::function<bool()> callFails;
};

}  // namespace

// Runs each service through each plan with a new recorder every time, and checks three views of
// the failures against each other: what the caller saw, what the log marks as failed and what the
// recorder counted.
TEST(RecordingKernel, FailsExactlyTheNthCallOrEveryCallFromTheNth) {
    // Sixty-four bytes are plenty for the four 4-byte reads of a plan, so a short read at the
    // file's end cannot pass for an injected failure.
    TempFile file(std::vector<uint8_t>(64, 9), ".bin");
    const std::string name = file.path();
    std::vector<void*> blocks;
    std::vector<int32_t> handles;
    // The cases capture this by reference, so Read, Write and Seek use the handle that each plan
    // opens anew, although the lambdas are built before any handle exists.
    int32_t handle = -1;
    BitmapRecord bitmap = smallBitmap();
    const PaletteEntry palette[1] = {};
    uint8_t buffer[4];

    const std::vector<FailureCase> cases = {
        {Service::Open,
         [&] {
             // Read-only: the set-up's handle is the file's one writer.
             const int32_t opened = kernelOpen(name.c_str(), kOpenReadOnly, kPermissionRead);
             if (opened >= 0) handles.push_back(opened);
             return opened < 0;
         }},
        {Service::Read, [&] { return kernelRead(handle, buffer, 4) != 4; }},
        {Service::Write, [&] { return kernelWrite(handle, "abcd", 4) != 4; }},
        {Service::Seek, [&] { return kernelSeek(handle, 1, kSeekFromStart) != 1; }},
        {Service::Alloc,
         [&] {
             void* block = kernelAlloc(16);
             if (block) blocks.push_back(block);
             return block == nullptr;
         }},
        {Service::AllocZero,
         [&] {
             void* block = kernelAllocZero(16, 1);
             if (block) blocks.push_back(block);
             return block == nullptr;
         }},
        {Service::Realloc,
         [&] {
             // Growing from null acts as an allocation, so an injected failure has no old block
             // that would need looking after.
             void* block = kernelRealloc(nullptr, 16);
             if (block) blocks.push_back(block);
             return block == nullptr;
         }},
        {Service::CreatePalette, [&] { return kernelCreatePalette(palette, 1) == 0; }},
        {Service::RowSize, [&] { return kernelRowSize(8, 1, 8, 8) == 0; }},
        {Service::AllocBitmap,
         [&] {
             const int32_t result = kernelAllocBitmap(&bitmap, 1);
             // Freed at once because the next call allocates into the same record.
             if (result == 1) kernelFreeBitmap(&bitmap);
             return result != 1;
         }},
    };

    // One failure plan: from chooses failFrom over failCall, nth counts from 1, and fails holds
    // the expected outcome of each call. The length of fails also sets how many calls are made.
    struct Plan {
        bool from;
        int nth;
        std::vector<bool> fails;
    };
    // The second plan lets calls 1 and 2 through, fails call 3 and lets call 4 through, so a
    // single failure must not stick. The third fails call 2 and every call after it.
    const Plan kPlans[] = {
        {false, 1, {true, false, false, false}},
        {false, 3, {false, false, true, false}},
        {true, 2, {false, true, true, true}},
        {true, 1, {true, true, true, true}},
    };
    for (const FailureCase& c : cases) {
        for (const Plan& plan : kPlans) {
            RecordingKernel recorder;
            // Opened under the recorder so that the handle is tracked and its close is a known
            // release. The reset then clears the counts but not the tracking; without it, this
            // open would be call 1 in the Open case and a plan to fail call 1 would never strike.
            handle = kernelOpen(name.c_str(), kOpenReadWrite, 0);
            ASSERT_GE(handle, 0);
            recorder.reset();  // the count starts here, after the set-up
            if (plan.from)
                recorder.failFrom(c.service, plan.nth);
            else
                recorder.failCall(c.service, plan.nth);
            std::vector<bool> fails;
            for (size_t i = 0; i < plan.fails.size(); ++i) fails.push_back(c.callFails());
            EXPECT_EQ(fails, plan.fails)
                << serviceName(c.service) << (plan.from ? " from " : " at ") << plan.nth;
            int failedInLog = 0;
            for (const KernelCall& call : recorder.callsOf(c.service))
                failedInLog += call.failed ? 1 : 0;
            int expectedFailures = 0;
            for (const bool f : plan.fails) expectedFailures += f ? 1 : 0;
            EXPECT_EQ(failedInLog, expectedFailures) << serviceName(c.service);
            EXPECT_EQ(recorder.failuresInjected(), expectedFailures) << serviceName(c.service);
            // Failed calls count as calls too, so the total is the number made, whatever the plan.
            EXPECT_EQ(recorder.count(c.service), static_cast<int>(plan.fails.size()));

            // The lists are emptied after the releases, or the next plan would release the same
            // blocks and handles again. All of this must happen while this plan's recorder still
            // exists, since the zero checks below read its tracking.
            for (void* block : blocks) kernelFree(block);
            blocks.clear();
            for (const int32_t opened : handles) kernelClose(opened);
            handles.clear();
            kernelClose(handle);
            EXPECT_EQ(recorder.liveBlocks(), 0u) << serviceName(c.service);
            EXPECT_EQ(recorder.liveHandles(), 0u) << serviceName(c.service);
            EXPECT_EQ(recorder.liveBitmaps(), 0u) << serviceName(c.service);
        }
    }
}

// An injected failure of a release changes only the value returned: the caller sees -1 or 0, yet
// the handle, block or storage is gone. A caller that ignores the result therefore leaks nothing.
TEST(RecordingKernel, FailedReleasesStillReleaseSoNothingLeaks) {
    TempFile file(".bin");
    RecordingKernel recorder;
    recorder.failCall(Service::Close, 1);
    recorder.failCall(Service::Free, 1);
    recorder.failCall(Service::FreeBitmap, 1);

    const int32_t handle = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(kernelClose(handle), -1);
    EXPECT_EQ(recorder.liveHandles(), 0u);
    EXPECT_LT(kernelWrite(handle, "x", 1), 0) << "the handle was closed all the same";

    void* block = kernelAlloc(64);
    EXPECT_EQ(kernelFree(block), 0);
    EXPECT_EQ(recorder.liveBlocks(), 0u);

    BitmapRecord bitmap = smallBitmap();
    ASSERT_EQ(kernelAllocBitmap(&bitmap, 1), 1);
    EXPECT_EQ(kernelFreeBitmap(&bitmap), 0);
    EXPECT_EQ(recorder.liveBitmaps(), 0u);
    EXPECT_EQ(kernelBeginAccess(&bitmap), 0) << "the storage was released all the same";
    EXPECT_EQ(recorder.failuresInjected(), 3);
}

// Unlike the releases, a failed row service must leave its target as it was: the stored row, the
// caller's buffer and the row converted in place.
TEST(RecordingKernel, FailedRowServicesDoNothing) {
    RecordingKernel recorder;
    BitmapRecord bitmap = smallBitmap();
    ASSERT_EQ(kernelAllocBitmap(&bitmap, 1), 1);
    const uint8_t first[4] = {1, 2, 3, 4};
    const uint8_t second[4] = {5, 6, 7, 8};
    // This is StoreRow call 1 and goes through, so the failure planned for call 2 strikes the next
    // store. The fetch below is likewise FetchRow call 1, before the plan for its second call.
    kernelStoreRow(&bitmap, first, 0, 4);
    recorder.failCall(Service::StoreRow, 2);
    EXPECT_EQ(kernelStoreRow(&bitmap, second, 0, 4), 0);
    uint8_t back[4] = {};
    kernelFetchRow(&bitmap, back, 0, 4);
    EXPECT_EQ(std::memcmp(back, first, 4), 0);

    recorder.failCall(Service::FetchRow, 2);
    uint8_t untouched[4] = {9, 9, 9, 9};
    EXPECT_EQ(kernelFetchRow(&bitmap, untouched, 0, 4), 0);
    EXPECT_EQ(untouched[0], 9);
    kernelFreeBitmap(&bitmap);

    recorder.failCall(Service::ConvertRow, 1);
    // Eight pixels at 1 bit fit in the first byte, and the other seven make room for one byte per
    // pixel. 0xF0 is 11110000 in binary, so the conversion that works gives 1 for pixel 0 and 0
    // for pixel 4, while the failed one leaves 0xF0.
    uint8_t row[8] = {0xF0, 0, 0, 0, 0, 0, 0, 0};
    kernelConvertRow(row, 8, 1, 8, 1, 1, nullptr, nullptr);
    EXPECT_EQ(row[0], 0xF0);
    kernelConvertRow(row, 8, 1, 8, 1, 1, nullptr, nullptr);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[4], 0);
}

// The count of 2 is made up of one repeated free and one attempt to grow a released block; the
// first, proper release adds nothing.
TEST(RecordingKernel, ReleasingABlockTwiceIsCountedAndKeptFromTheHeap) {
    RecordingKernel recorder;
    void* block = kernelAlloc(32);
    kernelFree(block);
    EXPECT_EQ(kernelFree(block), 0);               // a second release never reaches the heap
    EXPECT_EQ(kernelRealloc(block, 64), nullptr);  // nor does growing a released block
    EXPECT_EQ(recorder.unknownReleases(), 2);
    kernelFree(nullptr);
    EXPECT_EQ(recorder.unknownReleases(), 2);  // null is no block
}

// The block is really freed, but the recorder never saw it allocated, so the live bytes must stay
// at 0 and not drop to -40.
TEST(RecordingKernel, BlocksFromBeforeTheRecordingAreReleasedButCounted) {
    void* earlier = kernelAlloc(40);
    RecordingKernel recorder;
    kernelFree(earlier);
    EXPECT_EQ(recorder.unknownReleases(), 1);
    EXPECT_EQ(recorder.liveBlocks(), 0u);
    EXPECT_EQ(recorder.liveBytes(), 0);
}

TEST(RecordingKernel, OnlyOneRecordsAtATimeAndTheKernelIsItselfAfterwards) {
    {
        RecordingKernel recorder;
        // The refused second recorder must not disturb the first, which goes on to count the
        // allocation on the next line.
        EXPECT_THROW(RecordingKernel second, std::logic_error);
        kernelFree(kernelAlloc(8));
        EXPECT_EQ(recorder.count(Service::Alloc), 1);
    }
    // The inner block ended the first recorder's life, so the kernel's services are no longer
    // being watched at this point.
    EXPECT_EQ(RecordingKernel::current(), nullptr);
    void* unseen = kernelAlloc(8);  // no recorder: the built-in service
    RecordingKernel later;
    EXPECT_EQ(later.count(Service::Alloc), 0);
    kernelFree(unseen);
    EXPECT_EQ(later.unknownReleases(), 1);
}

// The reset clears what was measured and planned, not what is alive: the block taken before it
// still counts among the two live ones, and its release at the end is a known one.
TEST(RecordingKernel, ResetForgetsTheLogAndPlansButKeepsTracking) {
    RecordingKernel recorder;
    recorder.failFrom(Service::Alloc, 2);
    void* kept = kernelAlloc(10);
    EXPECT_EQ(kernelAlloc(10), nullptr);
    recorder.reset();
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_EQ(recorder.count(Service::Alloc), 0);
    EXPECT_EQ(recorder.failuresInjected(), 0);
    void* next = kernelAlloc(10);
    EXPECT_NE(next, nullptr);
    EXPECT_EQ(recorder.liveBlocks(), 2u);
    kernelFree(next);
    kernelFree(kept);
    EXPECT_EQ(recorder.unknownReleases(), 0);
}

// Each of 8 workers makes 200 rounds, and a round calls each of eight services exactly once. That
// gives 1600 calls per service and 12800 in all, and a single lost update would show in the
// totals.
TEST(RecordingKernel, ManyThreadsAreCountedAndTrackedExactly) {
    constexpr int kWorkers = 8;
    constexpr int kRounds = 200;
    std::vector<std::unique_ptr<TempFile>> files;
    // Made before the recorder starts and one for each worker, so no two threads open the same
    // file.
    for (int worker = 0; worker < kWorkers; ++worker) {
        files.push_back(std::make_unique<TempFile>(std::vector<uint8_t>(32, 1), ".bin"));
    }
    RecordingKernel recorder;
    std::atomic<int> ready{0};
    // Workers only count mismatches here; the one expectation on the total runs on the main thread
    // after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int worker = 0; worker < kWorkers; ++worker) {
        threads.emplace_back([&, worker] {
            // Each worker announces itself and then waits for the rest, so that the rounds overlap
            // instead of running one thread after another.
            ready.fetch_add(1);
            while (ready.load() < kWorkers) std::this_thread::yield();
            BitmapRecord bitmap = smallBitmap();
            for (int round = 0; round < kRounds; ++round) {
                auto* block = static_cast<uint8_t*>(kernelAlloc(64 + round));
                // The worker's number marks the block. It must survive the move to a larger size,
                // and another number found there would mean that two threads were given the same
                // memory.
                block[0] = static_cast<uint8_t>(worker);
                block = static_cast<uint8_t*>(kernelRealloc(block, 4096 + round));
                if (block[0] != worker) wrong.fetch_add(1);
                const int32_t handle =
                    kernelOpen(files[worker]->name(), kOpenReadOnly, kPermissionRead);
                uint8_t byte = 0;
                if (kernelRead(handle, &byte, 1) != 1 || byte != 1) wrong.fetch_add(1);
                kernelClose(handle);
                kernelAllocBitmap(&bitmap, 1);
                kernelFreeBitmap(&bitmap);
                kernelFree(block);
            }
        });
    }
    // All totals below are read after the last join, when no call can still be under way.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const Service service :
         {Service::Alloc, Service::Realloc, Service::Free, Service::Open, Service::Read,
          Service::Close, Service::AllocBitmap, Service::FreeBitmap}) {
        EXPECT_EQ(recorder.count(service), kWorkers * kRounds) << serviceName(service);
    }
    EXPECT_EQ(recorder.calls().size(), static_cast<size_t>(8 * kWorkers * kRounds));
    EXPECT_EQ(recorder.liveBlocks(), 0u);
    EXPECT_EQ(recorder.liveBytes(), 0);
    EXPECT_EQ(recorder.liveHandles(), 0u);
    EXPECT_EQ(recorder.liveBitmaps(), 0u);
    EXPECT_EQ(recorder.unknownReleases(), 0);
    EXPECT_EQ(recorder.bytesRead(), kWorkers * kRounds);
}

// Checks that calls made inside the filter module reach the same recorder as calls made by the
// tests, which tests of the module need in order to see its leaks and inject failures.
TEST(RecordingKernel, SeesTheCallsOfTheLoadedFilterModule) {
    const FilterModule& module = filterModule();
    ASSERT_NE(module.comment, nullptr);
    // Kept in a variable because the request holds only a pointer to its characters, which must
    // stay valid through the call.
    const std::string name = corpusPath("conformance/comment.gif");
    uint8_t text[64] = {};
    CommentRequest request;
    std::memset(&request, 0, sizeof(request));
    request.FileName = name.c_str();
    request.Kind = 3;
    request.Buffer = text;
    request.BufferSize = sizeof(text);
    request.PageNumber = 1;

    // Started after the module and the request are ready, so the log holds just what the comment
    // call does.
    RecordingKernel recorder;
    module.comment(&request);  // what it returns is the comment reader's business
    const std::vector<KernelCall> opens = recorder.callsOf(Service::Open);
    // Stops the test on failure, since opens[0] is read next and an empty list has no such
    // element.
    ASSERT_EQ(opens.size(), 1u) << recorder.describe();
    EXPECT_EQ(opens[0].name, name);
    EXPECT_EQ(opens[0].args[1], kOpenReadOnly);
    EXPECT_GT(recorder.bytesRead(), 0);
    EXPECT_EQ(recorder.count(Service::Close), 1);
    EXPECT_EQ(recorder.liveHandles(), 0u);
    // Whatever the module allocated for the call must be released by the time it returns.
    EXPECT_EQ(recorder.liveBlocks(), 0u) << recorder.describe();
}
