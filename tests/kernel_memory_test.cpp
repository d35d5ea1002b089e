// The kernel's reallocation grows blocks ahead of need, so that a block grown a little at a
// time moves (and is copied) only now and then, while every block still holds what its caller
// asked for and the recording kernel still sees exactly the sizes asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/kernel_services.h"
#include "tests/support/recording_kernel.h"

namespace {

uint8_t patternAt(int32_t i) { return static_cast<uint8_t>(i * 31 + 7); }

}  // namespace

TEST(KernelReallocation, OneByteGrowthsRarelyMoveTheBlockAndKeepEveryByte) {
    constexpr int32_t kGrowths = 100000;
    auto* block = static_cast<uint8_t*>(kernelAlloc(1));
    ASSERT_NE(block, nullptr);
    block[0] = patternAt(0);
    int moves = 0;
    for (int32_t size = 2; size <= kGrowths + 1; ++size) {
        auto* grown = static_cast<uint8_t*>(kernelRealloc(block, size));
        ASSERT_NE(grown, nullptr) << size;
        if (grown != block) {
            ++moves;
            // What was there before the move came along with it.
            for (int32_t i = 0; i < size - 1; ++i)
                ASSERT_EQ(grown[i], patternAt(i)) << size << " at " << i;
        }
        grown[size - 1] = patternAt(size - 1);
        block = grown;
    }
    for (int32_t i = 0; i <= kGrowths; ++i) ASSERT_EQ(block[i], patternAt(i)) << i;
    // Growing by half each time, 100,000 bytes take about 30 moves; a block grown to exactly
    // its size each time would move on most calls of a copying heap.
    EXPECT_LE(moves, 40);
    kernelFree(block);
}

TEST(KernelReallocation, ShrinkingKeepsTheBytesItHoldsAndGrowingAgainWorks) {
    struct ResizeCase {
        int32_t grownTo;
        int32_t shrunkTo;
        int32_t grownAgain;
    };
    const ResizeCase kCases[] = {
        {100000, 10, 200000}, {4096, 3000, 4097}, {64, 0, 64}, {1000, 999, 5000}};
    for (const ResizeCase& c : kCases) {
        auto* block = static_cast<uint8_t*>(kernelAlloc(1));
        ASSERT_NE(block, nullptr);
        for (int32_t size = 1; size <= c.grownTo; size += 1 + size / 3) {
            block = static_cast<uint8_t*>(kernelRealloc(block, size));
            ASSERT_NE(block, nullptr);
        }
        block = static_cast<uint8_t*>(kernelRealloc(block, c.grownTo));
        ASSERT_NE(block, nullptr);
        for (int32_t i = 0; i < c.grownTo; ++i) block[i] = patternAt(i);
        block = static_cast<uint8_t*>(kernelRealloc(block, c.shrunkTo));
        ASSERT_NE(block, nullptr) << c.shrunkTo;
        for (int32_t i = 0; i < c.shrunkTo; ++i)
            ASSERT_EQ(block[i], patternAt(i)) << c.shrunkTo << " at " << i;
        block = static_cast<uint8_t*>(kernelRealloc(block, c.grownAgain));
        ASSERT_NE(block, nullptr) << c.grownAgain;
        for (int32_t i = 0; i < c.shrunkTo; ++i)
            ASSERT_EQ(block[i], patternAt(i)) << c.grownAgain << " at " << i;
        std::memset(block, 0x5A, static_cast<size_t>(c.grownAgain));  // the whole size is ours
        kernelFree(block);
    }
}

TEST(KernelReallocation, TheRecorderSeesTheSizesAskedForAndNothingLeaks) {
    RecordingKernel recorder;
    auto* block = static_cast<uint8_t*>(kernelAlloc(255));
    ASSERT_NE(block, nullptr);
    for (int32_t size = 510; size <= 255 * 400; size += 255) {
        block = static_cast<uint8_t*>(kernelRealloc(block, size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(recorder.liveBytes(), size);
        EXPECT_EQ(recorder.liveBlocks(), 1u);
    }
    block = static_cast<uint8_t*>(kernelRealloc(block, 17));  // shrinking, in place or not
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(recorder.liveBytes(), 17);
    EXPECT_EQ(recorder.peakBytes(), 255 * 400);
    kernelFree(block);
    EXPECT_EQ(recorder.liveBlocks(), 0u);
    EXPECT_EQ(recorder.liveBytes(), 0);
    EXPECT_EQ(recorder.unknownReleases(), 0);
}
