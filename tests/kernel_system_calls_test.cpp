// What the kernel's file handles ask of the system, counted by the kernel's test build: the
// read window's growth, bytes another handle read serving the next open, and paging an
// animation through the filter reading each byte about once. (What writes ask of the system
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
    // A jump back into what was read before finds it kept.
    EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readAt(handle, 4096 + 10, 300), 300); }), 0);
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST(KernelSystemCalls, WhatOneHandleReadServesTheNextOpenUntilTheFileChanges) {
    const std::vector<uint8_t> bytes = noiseIndices(200 * 1024, 8, 2);
    TempFile file(bytes, ".bin");
    const int32_t keeper = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(keeper, 0);
    const auto readWhole = [&](int32_t handle) {
        std::vector<uint8_t> back(bytes.size());
        for (size_t at = 0; at < back.size(); at += 255) {
            kernelRead(handle, back.data() + at,
                       static_cast<int32_t>(std::min<size_t>(255, back.size() - at)));
        }
        return back;
    };
    EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readWhole(keeper) == bytes, true); }),
              static_cast<int64_t>(bytes.size()));
    // What the handle read stays while it is open: a new handle reads without the system.
    const int32_t next = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(next, 0);
    EXPECT_EQ(bytesReadDuring([&] {
                  for (int32_t at = 100 * 1024; at < 190 * 1024; at += 255)
                      EXPECT_EQ(readAt(next, at, 255), 255);
              }),
              0);
    EXPECT_EQ(kernelClose(next), 0);
    // A write through the kernel leaves nothing of the old bytes to be served.
    const int32_t writer = kernelOpen(file.name(), kOpenReadWrite, kPermissionWrite);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(readAt(writer, 150 * 1024, 1), 1);
    const uint8_t mark = static_cast<uint8_t>(bytes[150 * 1024 + 1] ^ 0xFF);
    EXPECT_EQ(kernelWrite(writer, &mark, 1), 1);
    std::vector<uint8_t> changed = bytes;
    changed[150 * 1024 + 1] = mark;
    const int32_t after = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(after, 0);
    EXPECT_GT(bytesReadDuring([&] { EXPECT_EQ(readWhole(after) == changed, true); }), 0);
    EXPECT_EQ(kernelClose(after), 0);
    EXPECT_EQ(kernelClose(writer), 0);
    // Once no handle is open on the file the system may hand its number to another file:
    // nothing is kept past that.
    EXPECT_EQ(kernelClose(keeper), 0);
    const int32_t fresh = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(bytesReadDuring([&] { EXPECT_EQ(readAt(fresh, 0, 100), 100); }), 4096);
    EXPECT_EQ(kernelClose(fresh), 0);
}

TEST(KernelSystemCalls, PagingAnAnimationReadsEachByteAboutOnce) {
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
        EXPECT_LE(static_cast<double>(read), 1.25 * static_cast<double>(gif.bytes.size()))
            << animation.name << ": " << read << " bytes read of " << gif.bytes.size();
    }
}
