// Palettes are found by their content: equal entries give the handle made the first time, any
// difference in an entry (the reserved byte too) or in the count gives another, and every
// handle reads back exactly the entries it was made from, from many threads at once as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "host/kernel_services.h"
#include "kernel/kernel_control.h"

namespace {

// Entries no other test makes: a seed of this file's own in every reserved byte.
std::vector<PaletteEntry> distinctPalette(uint32_t seed, int count) {
    // The generator is seeded from the argument alone, so the same seed and count give the same
    // entries on every run and in every thread.
    std::mt19937 random(seed);
    std::vector<PaletteEntry> entries(static_cast<size_t>(count));
    for (PaletteEntry& e : entries) {
        // Braced initialisers are evaluated left to right, so the three random bytes always land
        // in the same fields. Only the low six bits of the seed reach the reserved byte: seed 1
        // gives 0xC1, and seeds 64 apart share it and differ through their colours.
        e = PaletteEntry{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                         static_cast<uint8_t>(random()),
                         static_cast<uint8_t>(0xC0 | (seed & 0x3F))};
    }
    return entries;
}

std::vector<PaletteEntry> readBack(uint32_t handle, int32_t* held) {
    // One slot more than a full palette, so the buffer never cuts a palette short and the count
    // returned matches what was copied.
    std::vector<PaletteEntry> entries(kPaletteEntries + 1);
    *held = kernelPaletteEntries(handle, entries.data(), static_cast<int32_t>(entries.size()));
    // A refused handle reports a negative count, which becomes an empty vector instead of a huge
    // size.
    entries.resize(*held > 0 ? static_cast<size_t>(*held) : 0);
    return entries;
}

// The sizes are compared first, so memcmp never runs past the shorter vector. Comparing raw bytes
// takes in the reserved byte as well as the colours.
bool sameEntries(const std::vector<PaletteEntry>& a, const std::vector<PaletteEntry>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(PaletteEntry)) == 0;
}

}  // namespace

TEST(KernelPaletteSharing, EqualContentSharesAHandleAndAnyDifferenceMakesAnother) {
    const std::vector<PaletteEntry> base = distinctPalette(1, 16);
    const uint32_t handle = kernelCreatePalette(base.data(), 16);
    ASSERT_NE(handle, 0u);
    std::vector<PaletteEntry> copy = base;  // the same content from another place in memory
    EXPECT_EQ(kernelCreatePalette(copy.data(), 16), handle);

    struct Variant {
        const char* what;
        int entry;
        int byte;
        int count;
    };
    const Variant kVariants[] = {
        {"first entry's blue", 0, 0, 16},
        {"last entry's red", 15, 2, 16},
        {"a reserved byte", 7, 3, 16},
        {"fewer entries", -1, 0, 15},
        {"one entry", -1, 0, 1},
        // Differences away from the first, middle and last entries, which place a palette in
        // the thread's table of recent ones: such palettes meet at the same place there.
        {"an early entry", 3, 1, 16},
        {"a late entry", 12, 0, 16},
    };
    std::vector<uint32_t> handles = {handle};
    for (const Variant& v : kVariants) {
        std::vector<PaletteEntry> changed = base;
        if (v.entry >= 0)
            reinterpret_cast<uint8_t*>(&changed[static_cast<size_t>(v.entry)])[v.byte] ^= 1;
        const uint32_t other = kernelCreatePalette(changed.data(), v.count);
        ASSERT_NE(other, 0u) << v.what;
        EXPECT_EQ(std::count(handles.begin(), handles.end(), other), 0) << v.what;
        handles.push_back(other);
        int32_t held = 0;
        EXPECT_TRUE(
            sameEntries(readBack(other, &held),
                        std::vector<PaletteEntry>(changed.begin(), changed.begin() + v.count)))
            << v.what;
        EXPECT_EQ(held, v.count) << v.what;
        EXPECT_EQ(kernelCreatePalette(changed.data(), v.count), other) << v.what;
    }
    int32_t held = 0;
    EXPECT_TRUE(sameEntries(readBack(handle, &held), base));
    EXPECT_EQ(held, 16);
}

TEST(KernelPaletteSharing, APaletteHoldsTheEntriesItWasGivenUpTo256) {
    for (const int count : {1, 2, 3, 255, 256}) {
        const std::vector<PaletteEntry> entries =
            distinctPalette(100 + static_cast<uint32_t>(count), count);
        const uint32_t handle = kernelCreatePalette(entries.data(), count);
        int32_t held = 0;
        EXPECT_TRUE(sameEntries(readBack(handle, &held), entries)) << count;
        EXPECT_EQ(held, count);
    }
    // More than 256 entries: the first 256 make the palette, the same one as 256 alone.
    const std::vector<PaletteEntry> many = distinctPalette(7, 300);
    // The 256-entry palette is made first, so the call with 300 entries has to find it. It can do
    // so only if the entries past 256 play no part in the comparison.
    const uint32_t first256 = kernelCreatePalette(many.data(), 256);
    EXPECT_EQ(kernelCreatePalette(many.data(), 300), first256);
}

TEST(KernelPaletteSharing, ThreadsAskingForTheSamePalettesAtOnceGetTheSameHandles) {
    constexpr int kThreads = 8;
    constexpr int kPalettes = 300;
    std::vector<std::vector<PaletteEntry>> palettes;
    // Sizes run from 1 to 256 and start over at i = 256. Palettes 0 and 256 both hold one entry
    // and share a reserved byte, because their seeds are 256 apart, so only their colours tell
    // them apart.
    for (int i = 0; i < kPalettes; ++i)
        palettes.push_back(distinctPalette(5000 + static_cast<uint32_t>(i), 1 + i % 256));
    // Both levels are sized before the threads start. Each thread writes just its own row, so the
    // table needs no lock.
    std::vector<std::vector<uint32_t>> handles(kThreads, std::vector<uint32_t>(kPalettes));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread goes through the palettes in an order of its own, twice.
            std::vector<int> order(kPalettes);
            for (int i = 0; i < kPalettes; ++i) order[static_cast<size_t>(i)] = i;
            // The thread number seeds the shuffle, so the orders differ between threads but repeat
            // from run to run.
            std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<uint32_t>(t)));
            // In the first round threads may race to make a palette; by the second this thread has
            // asked for each one already. The second round's handle replaces the first in the
            // table.
            for (int round = 0; round < 2; ++round) {
                for (const int i : order) {
                    const std::vector<PaletteEntry>& p = palettes[static_cast<size_t>(i)];
                    handles[static_cast<size_t>(t)][static_cast<size_t>(i)] =
                        kernelCreatePalette(p.data(), static_cast<int32_t>(p.size()));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<uint32_t> seen = handles[0];
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(handles[static_cast<size_t>(t)], handles[0]) << "thread " << t;
    // adjacent_find sees only neighbouring duplicates, so the handles must be sorted first.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());  // one handle per palette
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0u), 0);
    for (int i = 0; i < kPalettes; ++i) {
        int32_t held = 0;
        EXPECT_TRUE(sameEntries(readBack(handles[0][static_cast<size_t>(i)], &held),
                                palettes[static_cast<size_t>(i)]))
            << i;
    }
}
