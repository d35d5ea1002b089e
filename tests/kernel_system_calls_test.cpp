// What the kernel's file handles ask of the system, counted by the kernel's test build: the
// read window's growth, a window that serves only its own handle and goes at a seek back, and
// paging an animation through the filter reading each byte about twice (once through the
// host's handle, once through the load's own). (What writes ask of the system
// is tested on Linux, in linux/kernel_writes_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/kernel_services.h"
#include "tests/support/save_host.h"
#include "kernel/kernel_testing.h"
#include "tests/page_session.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_files.h"

namespace {

KernelSystemCounts systemCounts() {
    KernelSystemCounts counts{};
    kernelTestingSystemCounts(&counts);
    return counts;
}

// Bytes the system gave the kernel while `work` ran.
template <typename Work>
int64_t bytesReadDuring(Work work) {
    const int64_t before = systemCounts().bytesRead;
    work();
    return systemCounts().bytesRead - before;
}

int32_t readAt(int32_t handle, int32_t position, int32_t count) {
    std::vector<uint8_t> sink(static_cast<size_t>(count));
    kernelSeek(handle, position, kSeekFromStart);
    return kernelRead(handle, sink.data(), count);
}

}  // namespace

TEST(KernelSystemCalls, TheWindowStartsSmallAndDoublesWhileReadsCarryOn) {
    const std::vector<uint8_t> bytes = noiseIndices(600 * 1024, 8, 1);
    TempFile file(bytes, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(handle, 0);
    uint8_t chunk[255];
    // A fresh handle reads what is asked and a little more.
    EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(kernelRead(handle, chunk, 13), 13); }), 4096);
    // Reading on in sub-blocks, and skipping ahead less than a window, as a walk does: each
    // read from the system twice the last, up to 64 KiB.
    std::vector<int64_t> fills;
    while (kernelSeek(handle, 0, kSeekFromCurrent) < 400 * 1024) {
        const int64_t got = bytesReadDuring([&] {
            kernelRead(handle, chunk, 1);
            if (chunk[0] % 3 == 0)
                kernelSeek(handle, 254, kSeekFromCurrent);
            else
                kernelRead(handle, chunk, 254);
        });
        if (got > 0) fills.push_back(got);
    }
    const std::vector<int64_t> expected = {8192,  16384, 32768, 65536, 65536,
                                           65536, 65536, 65536, 65536};
    EXPECT_EQ(std::vector<int64_t>(fills.begin(),
                                   fills.begin() + std::min(fills.size(), expected.size())),
              expected);
    // A jump far away starts small again; a large read goes straight to the caller.
    EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readAt(handle, 560 * 1024, 100), 100); }), 4096);
    EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readAt(handle, 420 * 1024, 70000), 70000); }), 70000);
    // A jump back reads the file as it is now; a skip forward within the window reads nothing.
    EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readAt(handle, 4096 + 10, 300), 300); }), 4096);
    EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readAt(handle, 4096 + 2000, 300), 300); }), 0);
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST(KernelSystemCalls, NoHandleReadsWhatAnotherReadAndNothingIsKeptPastClose) {
    const std::vector<uint8_t> bytes = noiseIndices(200 * 1024, 8, 2);
    TempFile file(bytes, ".bin");
    const int32_t keeper = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(keeper, 0);
    EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readAt(keeper, 100 * 1024, 255), 255); }), 4096);
    // Another handle, open meanwhile or opened later, asks the system for its own bytes.
    for (int round = 0; round < 2; ++round) {
        const int32_t next = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
        ASSERT_GE(next, 0);
        EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readAt(next, 100 * 1024, 255), 255); }), 4096);
        EXPECT_EQ(kernelClose(next), 0);
    }
    EXPECT_EQ(kernelClose(keeper), 0);
}

TEST(KernelSystemCalls, PagingAnAnimationReadsEachByteAboutTwice) {
    // Pages of noise of about 4 KB to 64 KB (literal codes: about 1.1 bytes per pixel), each
    // located with fltInfo on the handle the host keeps open and loaded with fltLoad, which
    // opens the file anew.
    struct Animation {
        const char* name;
        std::vector<uint32_t> sides;
    };
    const Animation kAnimations[] = {
        {"4 KB pages", std::vector<uint32_t>(30, 60)},
        {"16 KB pages", std::vector<uint32_t>(20, 120)},
        {"64 KB pages", std::vector<uint32_t>(12, 240)},
        {"mixed pages", {60, 240, 85, 170, 120, 60, 240, 240, 85, 60, 170, 120, 60}},
    };
    for (const Animation& animation : kAnimations) {
        GifBuilder gif;
        gif.header(240, 240, 0xF7).colorTable(256);
        uint32_t seed = 10;
        for (const uint32_t side : animation.sides) {
            gif.graphicControl(0x04, 5, 0);
            gif.image(0, 0, side, side, noiseIndices(side * side, 8, ++seed), 8);
        }
        TempFile file(gif.trailer().bytes);
        const int64_t read = bytesReadDuring([&] {
            reliability::PageSession session(file.path());
            ASSERT_TRUE(session.isOpen());
            for (int32_t page = 1; page <= static_cast<int32_t>(animation.sides.size()); ++page) {
                ASSERT_EQ(session.locate(page), ResultOk) << animation.name << " page " << page;
                ASSERT_EQ(session.load(8, true, [](int32_t, const uint8_t*) {}).result, ResultOk);
            }
        });
        // Each byte through the host's handle and through the load's own; a load's window,
        // starting small at its page, may run up to 12 KiB past the page's end.
        const double pages = static_cast<double>(animation.sides.size());
        EXPECT_LE(static_cast<double>(read),
                  2.0 * static_cast<double>(gif.bytes.size()) + pages * 12 * 1024)
            << animation.name << ": " << read << " bytes read of " << gif.bytes.size();
    }
}
