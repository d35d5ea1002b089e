// The kernel's reallocation grows blocks ahead of need, so that a block grown a little at a
// time moves (and is copied) only now and then, while every block still holds what its caller
// asked for and the recording kernel still sees exactly the sizes asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "host/kernel_services.h"
#include "kernel/kernel_testing.h"
#include "tests/support/recording_kernel.h"

namespace {

uint8_t patternAt(int32_t i) { return static_cast<uint8_t>(i * 31 + 7); }

bool allZero(const void* block, int32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

struct CachedTotals {
    int32_t blocks = 0;
    int64_t bytes = 0;
};
CachedTotals cachedTotals() {
    CachedTotals totals;
    kernelTestingCachedBlocks(&totals.blocks, &totals.bytes);
    return totals;
}

// Runs `work` on a thread of its own and waits for it to end (and so its cache to go).
template <typename Work>
void onThread(Work work) {
    std::thread thread(work);
    thread.join();
}

// The sizes the decoder and the writer ask for at every page, and some others.
const int32_t kCachedSizes[] = {32768, 65536, 20012, 1024, 4000, 100000};

}  // namespace

TEST(KernelBlockCache, ZeroFilledBlocksAreZeroWhenTheyComeFromTheCache) {
    // Also sizes whose last bytes are cleared apart from the rest (the clear goes in steps of
    // 128 bytes where the processor allows, the bytes after the last step by the library).
    // Each size on a thread of its own, so that its cache has room for the block.
    std::vector<int32_t> sizes(std::begin(kCachedSizes), std::end(kCachedSizes));
    sizes.insert(sizes.end(), {1025, 1151, 4097, 32767});
    for (int32_t size : sizes) {
        onThread([size] {
            // A block released full of bytes, asked for again: the same block, cleared.
            void* first = kernelAllocZero(size, 1);
            ASSERT_NE(first, nullptr);
            ASSERT_TRUE(allZero(first, size)) << size;
            std::memset(first, 0xA5, static_cast<size_t>(size));
            kernelFree(first);
            void* again = kernelAllocZero(size, 1);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(again, first) << size << ": served by the cache";
            EXPECT_TRUE(allZero(again, size)) << size;
            // A plain allocation may take it as it is; zero-filled again, it is cleared again.
            std::memset(again, 0x5A, static_cast<size_t>(size));
            kernelFree(again);
            void* plain = kernelAlloc(size);
            ASSERT_NE(plain, nullptr);
            std::memset(plain, 0x3C, static_cast<size_t>(size));
            kernelFree(plain);
            void* zeroed = kernelAllocZero(size, 1);
            ASSERT_NE(zeroed, nullptr);
            EXPECT_TRUE(allZero(zeroed, size)) << size;
            kernelFree(zeroed);
        });
    }
}

TEST(KernelBlockCache, ASmallerRequestDoesNotTakeAMuchLargerBlock) {
    onThread([] {
        void* large = kernelAlloc(65536);
        ASSERT_NE(large, nullptr);
        kernelFree(large);
        void* small = kernelAllocZero(32768, 1);
        ASSERT_NE(small, nullptr);
        EXPECT_NE(small, large);
        EXPECT_TRUE(allZero(small, 32768));
        void* again = kernelAlloc(65536);
        EXPECT_EQ(again, large);
        kernelFree(again);
        kernelFree(small);
    });
}

TEST(KernelBlockCache, BlocksReleasedByAnotherThreadAndAtThreadEndGoBack) {
    const CachedTotals before = cachedTotals();
    std::vector<void*> made(24);
    onThread([&] {
        for (size_t i = 0; i < made.size(); ++i) {
            made[i] = kernelAllocZero(kCachedSizes[i % 6], 1);
            ASSERT_NE(made[i], nullptr);
            std::memset(made[i], 0xEE, static_cast<size_t>(kCachedSizes[i % 6]));
        }
    });
    // Released here, by a thread that did not allocate them: this thread's cache takes what it
    // has room for, the heap the rest; zero-filled blocks asked for here are still zero.
    onThread([&] {
        for (void* block : made) EXPECT_EQ(kernelFree(block), 1);
        const CachedTotals held = cachedTotals();
        EXPECT_GT(held.blocks, before.blocks);
        EXPECT_LE(held.blocks - before.blocks, 8);
        EXPECT_LE(held.bytes - before.bytes, 512 * 1024);
        for (int32_t size : kCachedSizes) {
            void* block = kernelAllocZero(size, 1);
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(allZero(block, size)) << size;
            kernelFree(block);
        }
    });
    // Both threads ended: their caches went back to the heap.
    const CachedTotals after = cachedTotals();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
}

TEST(KernelBlockCache, ManyThreadsAndSizesStayBoundedAndGiveEverythingBack) {
    const CachedTotals before = cachedTotals();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            std::vector<void*> live;
            for (int i = 0; i < 3000; ++i) {
                const int32_t size = 900 + (i * 7919 + t * 104729) % 300000;
                void* block = (i % 3) ? kernelAlloc(size) : kernelAllocZero(size, 1);
                ASSERT_NE(block, nullptr);
                if (i % 3 == 0) { ASSERT_TRUE(allZero(block, size)) << size; }
                static_cast<uint8_t*>(block)[size - 1] = 1;
                live.push_back(block);
                if (live.size() > 5) {
                    kernelFree(live.front());
                    live.erase(live.begin());
                }
            }
            for (void* block : live) kernelFree(block);
            const CachedTotals held = cachedTotals();
            EXPECT_LE(held.blocks, 8 * 8 + 8);  // every thread's bound, and the main thread's
        });
    }
    for (std::thread& thread : threads) thread.join();
    const CachedTotals after = cachedTotals();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
}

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
