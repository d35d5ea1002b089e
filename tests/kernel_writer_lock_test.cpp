// Writers kept apart: a handle open for writing holds the file's writer lock until it closes. A
// second writer on another thread waits for it and gets the file once it closes, or fails after
// the kernel's wait with nothing truncated; on the thread that holds the first it fails at once
// (it would wait for itself). Readers take no lock and are never kept out. fltSave reports a
// busy file as a failed creation and leaves it as it was, for a new file and an append alike.
// (Writers in other processes: linux/append_processes_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "filter/results.h"
#include "gif/write/gif_writer.h"
#include "host/kernel_services.h"
#include "kernel/kernel_testing.h"
#include "tests/append_pages.h"
#include "tests/support/test_files.h"

namespace {

using namespace append_pages;
using Clock = std::chrono::steady_clock;

// The kernel's wait for a busy file, for one test.
struct WriterWait {
    explicit WriterWait(int32_t milliseconds) { kernelTestingWriterWait(milliseconds); }
    ~WriterWait() { kernelTestingWriterWait(-1); }
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Opens on another thread, as a second writer of this process does.
int32_t openOnAnotherThread(const TempFile& file, int32_t flags) {
    int32_t handle = -1;
    std::thread([&] { handle = kernelOpen(file.name(), flags, kPermissionWrite); }).join();
    return handle;
}

}  // namespace

TEST(KernelWriterLock, ASecondWriterOnTheSameThreadFailsAtOnceAndTruncatesNothing) {
    // A wait long enough that having waited could not go unnoticed.
    WriterWait wait(60000);
    const Bytes bytes = noiseIndices(5000, 8, 1);
    TempFile file(bytes, ".bin");
    const int32_t writer = kernelOpen(file.name(), kOpenReadWrite, kPermissionWrite);
    ASSERT_GE(writer, 0);
    for (const int32_t flags : {kOpenReadWrite, kOpenCreateTruncate}) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(kernelOpen(file.name(), flags, kPermissionWrite), kOpenBusy) << flags;
        EXPECT_LT(secondsSince(start), 30.0) << flags;
    }
    EXPECT_EQ(readFileBytes(file.path()), bytes);
    // Readers are never kept out, and see the writer's bytes.
    const uint8_t mark = 0x5A;
    EXPECT_EQ(kernelWrite(writer, &mark, 1), 1);
    const int32_t reader = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(reader, 0);
    uint8_t got = 0;
    EXPECT_EQ(kernelRead(reader, &got, 1), 1);
    EXPECT_EQ(got, mark);
    EXPECT_EQ(kernelClose(reader), 0);
    EXPECT_EQ(kernelClose(writer), 0);
    // Once the writer is closed the next one gets the file.
    const int32_t next = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
    EXPECT_GE(next, 0);
    EXPECT_EQ(kernelClose(next), 0);
    EXPECT_TRUE(readFileBytes(file.path()).empty());
}

TEST(KernelWriterLock, AWriterOnAnotherThreadWaitsForTheFirstOrFailsWithNothingTruncated) {
    const Bytes bytes = noiseIndices(5000, 8, 2);
    TempFile file(bytes, ".bin");
    {
        // The first writer stays open past the wait: the second fails, the file untouched.
        WriterWait wait(150);
        const int32_t writer = kernelOpen(file.name(), kOpenReadWrite, kPermissionWrite);
        ASSERT_GE(writer, 0);
        for (const int32_t flags : {kOpenReadWrite, kOpenCreateTruncate})
            EXPECT_EQ(openOnAnotherThread(file, flags), kOpenBusy) << flags;
        EXPECT_EQ(readFileBytes(file.path()), bytes);
        EXPECT_EQ(kernelClose(writer), 0);
    }
    {
        // The first writer closes during the wait: the second gets the file then.
        WriterWait wait(30000);
        const int32_t writer = kernelOpen(file.name(), kOpenReadWrite, kPermissionWrite);
        ASSERT_GE(writer, 0);
        std::atomic<bool> closed{false};
        std::atomic<bool> openedBeforeClose{false};
        int32_t second = -1;
        std::thread waiter([&] {
            second = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
            openedBeforeClose = !closed.load();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(readFileBytes(file.path()), bytes) << "emptied while the first writer was open";
        closed = true;
        EXPECT_EQ(kernelClose(writer), 0);
        waiter.join();
        EXPECT_GE(second, 0);
        EXPECT_FALSE(openedBeforeClose.load());
        EXPECT_EQ(kernelClose(second), 0);
        EXPECT_TRUE(readFileBytes(file.path()).empty());
    }
}

TEST(KernelWriterLock, SavingToAFileABusyWriterHoldsFailsAndLeavesIt) {
    WriterWait wait(100);
    const Bytes animation = threePageAnimation();
    for (const bool append : {false, true}) {
        TempFile file(animation);
        const int32_t writer = openOnAnotherThread(file, kOpenReadWrite);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(savePageTo(file.path(), kAppended, append), ResultCreateFailed) << append;
        EXPECT_EQ(readFileBytes(file.path()), animation) << append;
        EXPECT_EQ(kernelClose(writer), 0);
        EXPECT_EQ(savePageTo(file.path(), kAppended, append), ResultOk) << append;
    }
}
