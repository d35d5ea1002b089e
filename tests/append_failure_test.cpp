// A failed append costs the file nothing: whatever stops the appended page (a short write, a
// table that cannot be had, the host's row fetch), the old trailer is put back at the append
// point, the file reads as before the call, and a later append goes where the failed one would
// have gone. Failures come from the recording kernel and the save host here; the Linux suite
// fails the real kernel's writes with a file-size limit.
#include <gtest/gtest.h>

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

    // After a failed append: the bytes before the append point as they were, the trailer back
    // at it, the same pages for the filter; then an append with nothing failing writes the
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

TEST_F(AppendFailureTest, EveryFailedWritePutsTheTrailerBack) {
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
            // The last write is the trailer, one byte at the append point.
            const std::vector<KernelCall> writesMade = kernel.callsOf(Service::Write);
            const std::vector<KernelCall> seeks = kernel.callsOf(Service::Seek);
            ASSERT_FALSE(seeks.empty()) << what;
            EXPECT_EQ(writesMade.back().args[2], 1) << what;
            EXPECT_EQ(seeks.back().args[1], static_cast<int64_t>(appendPos)) << what;
            EXPECT_EQ(seeks.back().args[2], kSeekFromStart) << what;
        }
        expectTakenBack(file, what);
    }
}

TEST_F(AppendFailureTest, FailedTablesAndFetchesPutTheTrailerBack) {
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

TEST_F(AppendFailureTest, TrailerThatCannotBePutBackLeavesTheFailure) {
    // Every write from the nth on fails, the trailer's too: the call reports the failure, and
    // the file holds what the writes before the failure left after the old bytes.
    for (const int first : {1, 10}) {
        TempFile file(original);
        {
            RecordingKernel kernel;
            kernel.failFrom(Service::Write, first);
            EXPECT_EQ(savePageTo(file.path(), kAppended, true), ResultWriteFailed) << first;
            EXPECT_EQ(kernel.liveHandles(), 0u) << first;
        }
        const Bytes bytes = readFileBytes(file.path());
        ASSERT_GE(bytes.size(), original.size()) << first;
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + static_cast<long>(appendPos),
                               bytes.begin()))
            << first;
        if (first == 1) {
            EXPECT_EQ(bytes, original);
        } else {
            EXPECT_NE(bytes[appendPos], 0x3B) << "the partial page stays over the trailer";
        }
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
