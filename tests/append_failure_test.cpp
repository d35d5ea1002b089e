// A failed append costs the file nothing: the page goes after the old trailer, which keeps
// ending the file until the page and its own trailer are complete, and only then does the
// page's first byte go over it. Whatever stops the appended page (a short write, a table that
// cannot be had, the host's row fetch), the file reads as before the call, and a later append
// goes where the failed one would have gone. Failures come from the recording kernel and the
// save host here; the Linux suite fails the real kernel's writes with a file-size limit and
// kills appending processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/records.h"
#include "filter/results.h"
#include "tests/append_pages.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using namespace append_pages;

struct AppendFailureTest : ::testing::Test {
    void SetUp() override {
        original = threePageAnimation();
        ASSERT_GT(original.size(), 1u);
        ASSERT_EQ(original.back(), 0x3B);
        appendPos = original.size() - 1;
        TempFile file(original);
        originalView = viewThroughFilter(file.path());
        ASSERT_EQ(originalView.pageCount, 3);
        ASSERT_EQ(savePageTo(file.path(), kAppended, true), ResultOk);
        appended = readFileBytes(file.path());
    }

    // After a failed append: the bytes before the append point as they were, the old trailer
    // still at it, the same pages for the filter; then an append with nothing failing writes the
    // same file as an append to the untouched original.
    void expectTakenBack(const TempFile& file, const std::string& what) {
        const Bytes bytes = readFileBytes(file.path());
        ASSERT_GT(bytes.size(), appendPos) << what;
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + static_cast<long>(appendPos),
                               bytes.begin()))
            << what;
        EXPECT_EQ(bytes[appendPos], 0x3B) << what;
        expectSameView(viewThroughFilter(file.path()), originalView, what);
        EXPECT_EQ(savePageTo(file.path(), kAppended, true), ResultOk) << what;
        EXPECT_EQ(readFileBytes(file.path()), appended) << what;
    }

    Bytes original, appended;
    size_t appendPos = 0;
    FilterView originalView;
};

int callsInASuccessfulAppend(const Bytes& original, Service service) {
    TempFile file(original);
    RecordingKernel kernel;
    EXPECT_EQ(savePageTo(file.path(), kAppended, true), ResultOk);
    return kernel.count(service);
}

}  // namespace

TEST_F(AppendFailureTest, TheOldTrailerIsOverwrittenLastByOneByte) {
    TempFile file(original);
    RecordingKernel kernel;
    ASSERT_EQ(savePageTo(file.path(), kAppended, true), ResultOk);
    const std::vector<KernelCall> calls = kernel.calls();
    std::vector<KernelCall> fileCalls;
    for (const KernelCall& call : calls) {
        if (call.service == Service::Write || call.service == Service::Seek)
            fileCalls.push_back(call);
    }
    // The walk ends by asking where it stands: just after the trailer, where the page's second
    // byte goes (its comment's label).
    const auto firstWrite = std::find_if(fileCalls.begin(), fileCalls.end(),
                                         [](const auto& c) { return c.service == Service::Write; });
    ASSERT_NE(firstWrite, fileCalls.end());
    ASSERT_NE(firstWrite, fileCalls.begin());
    const KernelCall& tell = *(firstWrite - 1);
    EXPECT_EQ(tell.service, Service::Seek);
    EXPECT_EQ(tell.args[1], 0);
    EXPECT_EQ(tell.args[2], kSeekFromCurrent);
    EXPECT_EQ(tell.result, static_cast<int64_t>(appendPos + 1));
    EXPECT_EQ(firstWrite->args[2], 1) << "the comment's label alone";
    // Then the block terminator and trailer, the way back to the old trailer, and one byte.
    ASSERT_GE(fileCalls.size(), 3u);
    const KernelCall& ending = fileCalls[fileCalls.size() - 3];
    const KernelCall& back = fileCalls[fileCalls.size() - 2];
    const KernelCall& introducer = fileCalls.back();
    EXPECT_EQ(ending.service, Service::Write);
    EXPECT_EQ(ending.args[2], 2);
    EXPECT_EQ(back.service, Service::Seek);
    EXPECT_EQ(back.args[1], static_cast<int64_t>(appendPos));
    EXPECT_EQ(back.args[2], kSeekFromStart);
    EXPECT_EQ(introducer.service, Service::Write);
    EXPECT_EQ(introducer.args[2], 1);
    EXPECT_EQ(readFileBytes(file.path()), appended);
}

TEST_F(AppendFailureTest, EveryFailedWriteLeavesTheOldTrailer) {
    const int writes = callsInASuccessfulAppend(original, Service::Write);
    ASSERT_GT(writes, 40);  // the page's blocks, two writes a packet, the ending
    for (int n = 1; n <= writes; ++n) {
        const std::string what = "write " + std::to_string(n) + " of " + std::to_string(writes);
        TempFile file(original);
        {
            RecordingKernel kernel;
            kernel.failCall(Service::Write, n);
            EXPECT_EQ(savePageTo(file.path(), kAppended, true), ResultWriteFailed) << what;
            EXPECT_EQ(kernel.liveHandles(), 0u) << what;
            EXPECT_EQ(kernel.liveBlocks(), 0u) << what;
            // Nothing is written after the failure: no write goes back to the old trailer.
            const std::vector<KernelCall> writesMade = kernel.callsOf(Service::Write);
            EXPECT_EQ(writesMade.size(), static_cast<size_t>(n)) << what;
        }
        expectTakenBack(file, what);
    }
}

TEST_F(AppendFailureTest, FailedTablesAndFetchesLeaveTheOldTrailer) {
    struct Case {
        std::string what;
        int failAlloc;  // nth allocation, 0 for none
        int failFetch;  // nth row fetch, 0 for none
        int32_t result;
    };
    std::vector<Case> cases;
    const int allocs = callsInASuccessfulAppend(original, Service::Alloc);
    for (int n = 1; n <= allocs; ++n)
        cases.push_back({"allocation " + std::to_string(n), n, 0, ResultNoMemory});
    for (const int row : {1, 2, kAppended.height / 2, kAppended.height})
        cases.push_back({"fetch of row " + std::to_string(row), 0, row, -66});
    for (const Case& c : cases) {
        TempFile file(original);
        {
            RecordingKernel kernel;
            if (c.failAlloc) kernel.failCall(Service::Alloc, c.failAlloc);
            EXPECT_EQ(savePageTo(file.path(), kAppended, true, c.failFetch), c.result) << c.what;
            EXPECT_EQ(kernel.liveHandles(), 0u) << c.what;
            EXPECT_EQ(kernel.liveBlocks(), 0u) << c.what;
        }
        expectTakenBack(file, c.what);
    }
}

TEST_F(AppendFailureTest, EveryWriteFailingFromTheNthLeavesTheFileReadingAsBefore) {
    // Every write from the nth on fails: the call reports the failure, the file holds the old
    // bytes with their trailer, then whatever the writes before the failure put after it.
    for (const int first : {1, 2, 10}) {
        const std::string what = "from write " + std::to_string(first);
        TempFile file(original);
        {
            RecordingKernel kernel;
            kernel.failFrom(Service::Write, first);
            EXPECT_EQ(savePageTo(file.path(), kAppended, true), ResultWriteFailed) << what;
            EXPECT_EQ(kernel.liveHandles(), 0u) << what;
        }
        const Bytes bytes = readFileBytes(file.path());
        if (first == 1) { EXPECT_EQ(bytes, original); }
        expectTakenBack(file, what);
    }
}

// A new file whose page fails is left as the writer got it, ended after the failure; the host
// removes it.
TEST(AppendFailure, FailedNewFileIsEndedAsBefore) {
    TempFile file;
    EXPECT_EQ(savePageTo(file.path(), kAppended, false, 3), -66);
    const Bytes bytes = readFileBytes(file.path());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0x00);
    EXPECT_EQ(bytes.back(), 0x3B);
}
