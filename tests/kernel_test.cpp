// Our imaging kernel, through the services as the filter calls them: files with the C runtime's
// flag values, memory, palette handles, row sizes, bitmap storage, nearest colours and the
// widening of packed rows, alone and from many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel_services.h"
#include "kernel/kernel_control.h"
#include "kernel/kernel_testing.h"
#include "tests/support/test_files.h"

namespace {

// Bytes that a text-mode runtime would change: line ends, a lone carriage return and the
// end-of-file mark, plus every other byte value.
std::vector<uint8_t> binarySample() {
    // Nine hand-picked bytes come before the 256 plain values, so the sample is 265 bytes long.
    // The 0x1A at index 4 stands before nearly everything else: a text-mode read that stops there
    // would come back with far fewer bytes, and a changed line end would shift what follows, so
    // either shows in the count as well as in the content.
    std::vector<uint8_t> bytes = {'\r', '\n', '\n', '\r', 0x1A, 0x00, '\r', '\n', 0x1A};
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

// Hands back kernelWrite's own result, so a caller compares it with the size it passed to tell a
// full write from a short or refused one.
int32_t writeAll(int32_t handle, const std::vector<uint8_t>& bytes) {
    return kernelWrite(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// An entry lies in memory as blue, green, red, reserved, while tests name colours red first. So
// entry(1, 2, 3) makes the bytes 3, 2, 1, 0; filling a PaletteEntry directly in red-first order
// would swap red and blue.
PaletteEntry entry(uint8_t red, uint8_t green, uint8_t blue, uint8_t reserved = 0) {
    return PaletteEntry{blue, green, red, reserved};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Files

TEST(KernelFiles, CreateTruncateWritesBinaryBytesExactly) {
    // The old content is longer than the 265 bytes written below. Without truncation 735 of the
    // 'x' bytes would stay behind the sample, and the comparison at the end would fail.
    TempFile file(std::vector<uint8_t>(1000, 'x'), ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
    ASSERT_GE(handle, 0);
    const std::vector<uint8_t> sample = binarySample();
    EXPECT_EQ(writeAll(handle, sample), static_cast<int32_t>(sample.size()));
    // The handle is closed before the file is read by its path, so the comparison sees what the
    // file holds once the kernel has let go of it.
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_EQ(readFileBytes(file.path()), sample);  // the old 1000 bytes are gone
}

TEST(KernelFiles, CreateTruncateMakesAMissingFileThatCanBeReopenedForWriting) {
    TempFile file(".bin");
    ASSERT_FALSE(fileExists(file.path()));
    const int32_t handle = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_TRUE(fileExists(file.path()));
    EXPECT_TRUE(readFileBytes(file.path()).empty());

    // The permission is 0 because the file exists by now: it matters to the C runtime's open when
    // a file is created. This open also shows that the creation above left a file that may be
    // written.
    const int32_t again = kernelOpen(file.name(), kOpenReadWrite, 0);
    ASSERT_GE(again, 0);
    EXPECT_EQ(writeAll(again, {1, 2, 3}), 3);
    EXPECT_EQ(kernelClose(again), 0);
    EXPECT_EQ(readFileBytes(file.path()), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(KernelFiles, ReadOnlyReadsBinaryBytesAndRefusesWrites) {
    const std::vector<uint8_t> sample = binarySample();
    TempFile file(sample, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(handle, 0);
    std::vector<uint8_t> back(sample.size());
    EXPECT_EQ(kernelRead(handle, back.data(), static_cast<int32_t>(back.size())),
              static_cast<int32_t>(sample.size()));
    EXPECT_EQ(back, sample);
    // Any result other than the full count passes as a refusal here, whether 0 or negative. The
    // comparison after the close then shows that no byte reached the file.
    EXPECT_NE(writeAll(handle, {7, 7}), 2);
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_EQ(readFileBytes(file.path()), sample);
}

TEST(KernelFiles, ReadWriteChangesBytesInPlaceWithoutTruncating) {
    TempFile file(std::vector<uint8_t>{10, 11, 12, 13, 14, 15}, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadWrite, 0);
    ASSERT_GE(handle, 0);
    // Reading and writing share one position. These two bytes move it from 0 to 2, so the write
    // below replaces 12 and 13, and 14 and 15 must still follow it.
    uint8_t first[2] = {};
    EXPECT_EQ(kernelRead(handle, first, 2), 2);
    EXPECT_EQ(first[1], 11);
    EXPECT_EQ(writeAll(handle, {'\n', '\r'}), 2);  // at position 2
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_EQ(readFileBytes(file.path()), (std::vector<uint8_t>{10, 11, '\n', '\r', 14, 15}));
}

TEST(KernelFiles, OpeningAMissingFileFailsUnlessItIsCreated) {
    TempFile missing(".bin");
    EXPECT_LT(kernelOpen(missing.name(), kOpenReadOnly, kPermissionRead), 0);
    EXPECT_LT(kernelOpen(missing.name(), kOpenReadWrite, 0), 0);
    // A refused open must not leave an empty file behind as a side effect.
    EXPECT_FALSE(fileExists(missing.path()));
    EXPECT_LT(kernelOpen(nullptr, kOpenReadOnly, kPermissionRead), 0);
}

TEST(KernelFiles, AFolderIsNotAFile) {
    // On POSIX systems a plain read-only open of a directory succeeds, unlike a read-write one, so
    // the first case fails unless the kernel looks at what it has opened.
    const std::string folder = corpusPath("conformance");
    EXPECT_LT(kernelOpen(folder.c_str(), kOpenReadOnly, kPermissionRead), 0) << folder;
    EXPECT_LT(kernelOpen(folder.c_str(), kOpenReadWrite, 0), 0) << folder;
}

TEST(KernelFiles, ReadsComeUpShortAtTheEndOfTheFile) {
    TempFile file(std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(handle, 0);
    uint8_t buffer[16];
    EXPECT_EQ(kernelRead(handle, buffer, 4), 4);
    // Ten bytes are asked for with six left after the first read. The result is the six that
    // exist, 4 to 9, placed from the start of the buffer.
    EXPECT_EQ(kernelRead(handle, buffer, 10), 6);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[5], 9);
    // At the end of the file a read gives 0, which is not an error; errors are negative. The
    // request for no bytes below gives 0 as well.
    EXPECT_EQ(kernelRead(handle, buffer, 5), 0);
    EXPECT_EQ(kernelRead(handle, buffer, 0), 0);
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST(KernelFiles, SeekMovesFromEachOriginAndTellsThePosition) {
    std::vector<uint8_t> bytes(100);
    // Multiplying by 3 modulo 256 gives 100 different values, so a byte read from a wrong position
    // cannot match by chance: position 40 holds 120, and position 99 holds 297 - 256 = 41.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 3);
    TempFile file(bytes, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(handle, 0);

    struct SeekCase {
        int32_t offset;
        int32_t origin;
        int32_t position;
    };
    // The cases run in order on one handle, and those relative to the current position build on
    // the case before: 40 plus 7 is 47, and 47 minus 20 is 27. Moving or dropping a case changes
    // the positions expected after it.
    const SeekCase kCases[] = {
        {0, kSeekFromCurrent, 0},  // a fresh handle stands at the start
        {40, kSeekFromStart, 40},
        {0, kSeekFromCurrent, 40},  // telling does not move
        {7, kSeekFromCurrent, 47},
        {-20, kSeekFromCurrent, 27},
        {5, kSeekFromStart, 5},
        {0, 2, 100},  // from the end, the runtime's third origin
        {-1, 2, 99},
        {0, kSeekFromStart, 0},
    };
    for (const SeekCase& c : kCases) {
        EXPECT_EQ(kernelSeek(handle, c.offset, c.origin), c.position)
            << "offset " << c.offset << " origin " << c.origin;
        // Moving 0 from the current position is how a caller asks where it stands. It must agree
        // with what the seek itself returned.
        EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent), c.position);
        // Position 100 is the end of the file and has no byte to read, so the check of the content
        // is left out there.
        if (c.position < 100) {
            uint8_t next = 0;
            EXPECT_EQ(kernelRead(handle, &next, 1), 1);
            EXPECT_EQ(next, bytes[c.position]);
            EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent), c.position + 1);
            // The one-byte read moved the position on, and the next case may be relative. Without
            // this step the case after position 40 would start from 41 and reach 48 in place of
            // 47.
            kernelSeek(handle, c.position, kSeekFromStart);
        }
    }
    EXPECT_LT(kernelSeek(handle, -1, kSeekFromStart), 0);
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST(KernelFiles, ReadsPastAWrittenEndAfterSeekingBack) {
    TempFile file(".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(writeAll(handle, {'G', 'I', 'F', '8', '9', 'a'}), 6);
    EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent), 6);
    // The handle wrote six bytes and now goes back among them without being closed first. Three
    // bytes are left from here, so the request for eight below comes up short at 3.
    EXPECT_EQ(kernelSeek(handle, 3, kSeekFromStart), 3);
    char tail[8] = {};
    EXPECT_EQ(kernelRead(handle, tail, 8), 3);  // create/truncate opens for reading too
    EXPECT_EQ(std::string(tail, 3), "89a");
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST(KernelFiles, ABadHandleFailsEveryOperation) {
    uint8_t byte = 0;
    // The buffer and the counts are good, which leaves the handle as the one reason to fail. Each
    // operation has to report that with a negative result.
    for (const int32_t handle : {-1, -1000}) {
        EXPECT_LT(kernelRead(handle, &byte, 1), 0);
        EXPECT_LT(kernelWrite(handle, &byte, 1), 0);
        EXPECT_LT(kernelSeek(handle, 0, kSeekFromCurrent), 0);
        EXPECT_LT(kernelClose(handle), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Buffered file handles: every result must be the one an unbuffered file gives. The model is a
// plain byte vector with a position, as the system keeps a file.

namespace {

constexpr int32_t kWindow = 64 * 1024;  // the kernel's read window; sizes below straddle it

// The same count and seed give the same bytes, so a test can rebuild what it wrote, and a longer
// run with one seed begins with the shorter one. The unsigned arithmetic wraps modulo 2^32. Bytes
// come from bits 16 to 23 of the state because the low bits of such a generator repeat after very
// few steps.
std::vector<uint8_t> numberedBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

struct FileModel {
    std::vector<uint8_t> bytes;
    // May stand beyond the end of the bytes: seek allows it, read finds nothing there and write
    // fills the gap. It is 64 bits wide, so that base plus offset in seek cannot overflow.
    int64_t position = 0;

    int32_t read(uint8_t* dst, int32_t count) {
        // Past the end the difference is negative and is raised to 0. With 10 bytes and the
        // position at 12, a read returns 0 and the position stays at 12.
        const int64_t available =
            std::max<int64_t>(0, static_cast<int64_t>(bytes.size()) - position);
        const int32_t got = static_cast<int32_t>(std::min<int64_t>(count, available));
        std::copy_n(bytes.begin() + position, got, dst);
        position += got;
        return got;
    }
    int32_t write(const uint8_t* src, int32_t count) {
        // A write past the end fills the gap with zeros; writing nothing changes nothing.
        if (count == 0) return 0;
        // With 10 bytes, the position at 12 and 3 bytes to write, the vector grows to 15 and bytes
        // 10 and 11 become zero. A write that stays within the existing bytes leaves the size
        // alone.
        if (bytes.size() < static_cast<size_t>(position + count))
            bytes.resize(static_cast<size_t>(position + count), 0);
        std::copy_n(src, count, bytes.begin() + position);
        position += count;
        return count;
    }
    // An origin that is neither of the two named ones counts as the end, so the model cannot stand
    // for a kernel that is given an invalid origin. The replay passes it the two named origins and
    // 2.
    int32_t seek(int32_t offset, int32_t origin) {
        const int64_t base = origin == kSeekFromStart     ? 0
                             : origin == kSeekFromCurrent ? position
                                                          : static_cast<int64_t>(bytes.size());
        if (base + offset < 0) return -1;  // refused; the position stays
        position = base + offset;
        return static_cast<int32_t>(position);
    }
};

// A random mix of reads, writes, tells and seeks from every origin, near and far, inside and
// outside the window and past the end, run on a kernel handle and on the model side by side.
// Returns a description of the first difference, or an empty string.
std::string replayAgainstModel(const std::string& path, uint32_t seed, int steps) {
    FileModel model;
    // Three windows and 777 bytes make 197385, so the last stretch of the file is shorter than a
    // window and reads there run into the end.
    model.bytes = numberedBytes(3 * static_cast<size_t>(kWindow) + 777, seed);
    writeFileBytes(path, model.bytes);
    const int32_t handle = kernelOpen(path.c_str(), kOpenReadWrite, 0);
    if (handle < 0) return "open failed";
    std::mt19937 random(seed);
    // The seed alone decides a run: it gives the file's content and the sequence of steps. The
    // choices are made by remainder from mt19937, whose output the standard fixes, so a reported
    // seed replays the same steps on another platform.
    const int32_t sizes[] = {
        0, 1, 2, 7, 254, 255, 4096, kWindow - 1, kWindow, kWindow + 1, 2 * kWindow + 3};
    // Four windows of room, above the largest request of 2 * kWindow + 3 bytes.
    std::vector<uint8_t> got(4 * static_cast<size_t>(kWindow)), want(got.size());
    std::string failure;
    // Stops at the first difference, because the two positions may have parted there and later
    // differences would say nothing new.
    for (int step = 0; step < steps && failure.empty(); ++step) {
        // Of ten kinds, 0 to 3 read, 4 and 5 write, 6 tells the position and 7 to 9 seek from one
        // origin each. Reads are the most frequent, so that a window is filled and then met by the
        // other steps.
        const int kind = static_cast<int>(random() % 10);
        const int32_t size = sizes[random() % (sizeof(sizes) / sizeof(sizes[0]))];
        std::string what;
        int32_t kernelResult = 0, modelResult = 0;
        if (kind < 4) {
            what = "read " + std::to_string(size);
            kernelResult = kernelRead(handle, got.data(), size);
            modelResult = model.read(want.data(), size);
            // Bytes are compared where both sides returned the same positive count. Differing
            // counts are left to the check after the branches, which reports them with both
            // numbers.
            if (kernelResult == modelResult && kernelResult > 0 &&
                !std::equal(got.begin(), got.begin() + kernelResult, want.begin())) {
                failure = "bytes of step " + std::to_string(step) + " (" + what + ") differ";
            }
        } else if (kind < 6) {
            // A write is cut to 3000 bytes, so the sizes from 4096 up all write 3000 and the file
            // grows slowly. The step number goes into the seed, so that successive writes carry
            // different bytes and old data served from a window shows up.
            const std::vector<uint8_t> bytes = numberedBytes(
                static_cast<size_t>(std::min(size, 3000)), seed + static_cast<uint32_t>(step));
            what = "write " + std::to_string(bytes.size());
            kernelResult = writeAll(handle, bytes);
            modelResult = model.write(bytes.data(), static_cast<int32_t>(bytes.size()));
        } else if (kind == 6) {
            what = "tell";
            kernelResult = kernelSeek(handle, 0, kSeekFromCurrent);
            modelResult = model.seek(0, kSeekFromCurrent);
        } else {
            // Small steps stay in the window, large ones leave it, some go before the start
            // or past the end.
            const int32_t offsets[] = {-1,   1,        -254,        300,          -5000,
                                       9000, -kWindow, kWindow + 5, -4 * kWindow, 5 * kWindow};
            const int32_t origin = kind == 7 ? kSeekFromCurrent : kind == 8 ? kSeekFromStart : 2;
            int32_t offset = offsets[random() % (sizeof(offsets) / sizeof(offsets[0]))];
            // A seek from the start takes its own offset, between -10 and 262133, in place of the
            // one from the table. That gives a few refused seeks before the start and some beyond
            // the 197385 bytes the file begins with.
            if (origin == kSeekFromStart)
                offset = static_cast<int32_t>(random() % (4 * kWindow)) - 10;
            what = "seek " + std::to_string(offset) + " from " + std::to_string(origin);
            kernelResult = kernelSeek(handle, offset, origin);
            modelResult = model.seek(offset, origin);
        }
        // A byte difference that was already described keeps its message. The results must be
        // equal exactly, so a refused seek has to give -1, the model's value, and not just some
        // negative number.
        if (failure.empty() && kernelResult != modelResult) {
            failure = "step " + std::to_string(step) + " (" + what + "): kernel " +
                      std::to_string(kernelResult) + ", model " + std::to_string(modelResult);
        }
    }
    kernelClose(handle);
    // Finds writes that returned the right count but landed at the wrong place and were not read
    // again during the run. The handle is closed by then, and the whole file is compared with the
    // model.
    if (failure.empty() && readFileBytes(path) != model.bytes) failure = "file contents differ";
    return failure;
}

// The result is wider than a byte, so -1 cannot be mistaken for a value from 0 to 255. The end of
// the file and a failed read both give -1.
int32_t readOne(int32_t handle) {
    uint8_t byte = 0;
    return kernelRead(handle, &byte, 1) == 1 ? byte : -1;
}

}  // namespace

TEST(KernelFileBuffering, InterleavedReadsWritesAndSeeksMatchAPlainFile) {
    // Fixed seeds make the six runs repeatable. Among 600 steps about 240 read, 120 write, 60 tell
    // and 180 seek.
    for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        TempFile file(".bin");
        EXPECT_EQ(replayAgainstModel(file.path(), seed, 600), "") << "seed " << seed;
    }
}

TEST(KernelFileBuffering, SeeksInsideAndOutsideTheWindowTellTheRightPosition) {
    const std::vector<uint8_t> bytes = numberedBytes(3 * kWindow, 9);
    TempFile file(bytes, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(readOne(handle), bytes[0]);  // fills the window from 0
    struct SeekCase {
        int32_t offset;
        int32_t origin;
        int32_t position;
    };
    // One byte is read after each seek, so a relative case starts one past the previous position.
    // The first read left 1, and 1 + 100 is 101; its read leaves 102, and 102 - 102 is 0. The read
    // at kWindow leaves kWindow + 1, from where -1 gives kWindow again.
    const SeekCase kCases[] = {
        {100, kSeekFromCurrent, 101},  // inside
        {-102, kSeekFromCurrent, 0},   // back to the window's first byte
        {kWindow - 1, kSeekFromStart, kWindow - 1},
        {kWindow, kSeekFromStart, kWindow},  // just past the window
        {-1, kSeekFromCurrent, kWindow},     // after the read below: back by one
        {-kWindow, kSeekFromCurrent, 1},     // out of the new window, backwards
        {2 * kWindow + 5, kSeekFromStart, 2 * kWindow + 5},
        {-10, 2, 3 * kWindow - 10},  // from the end
    };
    for (const SeekCase& c : kCases) {
        EXPECT_EQ(kernelSeek(handle, c.offset, c.origin), c.position)
            << c.offset << " from " << c.origin;
        EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent), c.position);
        EXPECT_EQ(readOne(handle), bytes[static_cast<size_t>(c.position)]) << c.position;
        EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent), c.position + 1);
    }
    // Refused seeks leave the position where it was, inside the window or not.
    EXPECT_LT(kernelSeek(handle, -1, kSeekFromStart), 0);
    EXPECT_LT(kernelSeek(handle, -4 * kWindow, kSeekFromCurrent), 0);
    // The number 7 is none of the three origins, so the seek has no base to count from and must be
    // refused.
    EXPECT_LT(kernelSeek(handle, 0, 7), 0);
    // The last case stood at 3 * kWindow - 10 and its read moved one further. Three refused seeks
    // must leave that position as it was, for telling and for the read that follows.
    EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent), 3 * kWindow - 9);
    EXPECT_EQ(readOne(handle), bytes[3 * kWindow - 9]);
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST(KernelFileBuffering, ReadsAcrossTheEndAndPastIt) {
    const std::vector<uint8_t> bytes = numberedBytes(kWindow + 10, 4);
    TempFile file(bytes, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(handle, 0);
    std::vector<uint8_t> back(2 * kWindow);
    // Stops five bytes short of the window's size. The next read has 15 bytes left, five before
    // that edge and ten after it, and must join them into one result.
    EXPECT_EQ(kernelRead(handle, back.data(), kWindow - 5), kWindow - 5);
    EXPECT_EQ(kernelRead(handle, back.data(), 100), 15);  // short only at the end
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 15, bytes.end() - 15));
    // The end is reported the same way when it is asked for again: 0 each time, with nothing
    // carried over from the first answer.
    EXPECT_EQ(kernelRead(handle, back.data(), 1), 0);
    EXPECT_EQ(kernelRead(handle, back.data(), 1), 0);
    // A seek past the end is allowed; reading there finds nothing and the position holds.
    EXPECT_EQ(kernelSeek(handle, kWindow + 500, kSeekFromStart), kWindow + 500);
    EXPECT_EQ(kernelRead(handle, back.data(), 10), 0);
    EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent), kWindow + 500);
    // The position stood 490 bytes past the end, but this origin counts from the file's size:
    // kWindow + 10 - 20 is kWindow - 10. That leaves 20 bytes, which is what the request for two
    // windows below returns.
    EXPECT_EQ(kernelSeek(handle, -20, 2), kWindow - 10);
    EXPECT_EQ(kernelRead(handle, back.data(), 2 * kWindow), 20);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 20, bytes.end() - 20));
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST(KernelFileBuffering, ReadsLargerThanTheWindowMixWithSmallOnes) {
    const std::vector<uint8_t> bytes = numberedBytes(5 * kWindow + 3, 5);
    TempFile file(bytes, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(handle, 0);
    std::vector<uint8_t> back;
    // Small counts leave a partly used window in front of the large reads, which must first hand
    // over what follows the position and then go on without a gap or a repeated byte. The counts
    // add up to more than the file: the first six take 4 * kWindow + 12 bytes, so the last gets
    // kWindow - 9.
    for (const int32_t count : {1, 2 * kWindow, 3, kWindow, kWindow + 1, 7, 4 * kWindow}) {
        std::vector<uint8_t> part(static_cast<size_t>(count));
        const int32_t got = kernelRead(handle, part.data(), count);
        ASSERT_GE(got, 0);
        back.insert(back.end(), part.begin(), part.begin() + got);
        // The position told must be the number of bytes handed to the caller so far, however far a
        // window has been filled ahead.
        EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent), static_cast<int32_t>(back.size()));
    }
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(kernelClose(handle), 0);
}

TEST(KernelFileBuffering, WritesLandAtTheReadPositionAndAreReadBack) {
    // The saver's walk: read through the file in small steps, step back onto the last byte
    // and write from there.
    std::vector<uint8_t> bytes = numberedBytes(kWindow + 300, 6);
    TempFile file(bytes, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadWrite, kPermissionWrite);
    ASSERT_GE(handle, 0);
    uint8_t chunk[255];
    // Reads until a result is not 255. The file has 65836 bytes, so 258 full steps are followed by
    // one of 46, which leaves the position at the end. If the size were a multiple of 255, a final
    // 0 would end the loop at the same place.
    while (kernelRead(handle, chunk, 255) == 255) {}
    EXPECT_EQ(kernelSeek(handle, -1, kSeekFromCurrent), static_cast<int32_t>(bytes.size()) - 1);
    const std::vector<uint8_t> page = numberedBytes(70000, 7);
    // The write is larger than the window and begins on the last old byte, at 65835, so that byte
    // is replaced and the position ends at 135835.
    EXPECT_EQ(writeAll(handle, page), 70000);
    EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent),
              static_cast<int32_t>(bytes.size()) - 1 + 70000);
    // Brings the expected bytes in line with the write: the old last byte goes, and the page takes
    // its place and follows on.
    bytes.pop_back();
    bytes.insert(bytes.end(), page.begin(), page.end());

    // A write inside a window that was read already is seen by the next read there.
    EXPECT_EQ(kernelSeek(handle, 10, kSeekFromStart), 10);
    // Reads 10 to 109 and leaves the position at 110, so the step back of 50 lands at 60, among
    // bytes that have just been read.
    EXPECT_EQ(kernelRead(handle, chunk, 100), 100);
    EXPECT_EQ(kernelSeek(handle, -50, kSeekFromCurrent), 60);
    EXPECT_EQ(writeAll(handle, {1, 2, 3}), 3);
    std::copy_n(std::vector<uint8_t>{1, 2, 3}.begin(), 3, bytes.begin() + 60);
    // The write covered 60 to 62, so the next byte is 63. Reading it shows that the write moved
    // the shared position and that the byte after it is unchanged.
    EXPECT_EQ(readOne(handle), bytes[63]);
    // From 59, five bytes take in one old byte before the write, the three new ones and one old
    // byte after. A write that landed one place off would show at either side.
    EXPECT_EQ(kernelSeek(handle, 59, kSeekFromStart), 59);
    EXPECT_EQ(kernelRead(handle, chunk, 5), 5);
    EXPECT_TRUE(std::equal(chunk, chunk + 5, bytes.begin() + 59));
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_EQ(readFileBytes(file.path()), bytes);
}

TEST(KernelFileBuffering, AppendingWritesGoToTheEndWhereverTheHandleRead) {
    constexpr int32_t kOpenReadWriteAppend = kOpenReadWrite | 0x0008;  // the runtime's append flag
    std::vector<uint8_t> bytes = numberedBytes(5000, 13);
    TempFile file(bytes, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadWriteAppend, 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(kernelSeek(handle, 100, kSeekFromStart), 100);
    EXPECT_EQ(readOne(handle), bytes[100]);
    // The position is 101 after the read, but in append mode the bytes go to the end of the file,
    // at 5000. The position then stands behind them, at 5003, and not at 104.
    EXPECT_EQ(writeAll(handle, {1, 2, 3}), 3);
    bytes.insert(bytes.end(), {1, 2, 3});
    EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent), 5003);
    EXPECT_EQ(readOne(handle), -1);
    EXPECT_EQ(kernelSeek(handle, -3, kSeekFromCurrent), 5000);
    EXPECT_EQ(readOne(handle), 1);
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_EQ(readFileBytes(file.path()), bytes);
}

TEST(KernelFileBuffering, AFailedWriteIsReportedAndReadingGoesOn) {
    const std::vector<uint8_t> bytes = numberedBytes(1000, 8);
    TempFile file(bytes, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(readOne(handle), bytes[0]);
    EXPECT_LT(writeAll(handle, {7, 7, 7}), 1);  // the handle cannot write: the call says so
    // The position is what the caller has read, one byte, and not how far the window was filled.
    // The refused write must not move it either, or the next read would skip or repeat bytes.
    EXPECT_EQ(kernelSeek(handle, 0, kSeekFromCurrent), 1);
    EXPECT_EQ(readOne(handle), bytes[1]);
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_EQ(readFileBytes(file.path()), bytes);
}

TEST(KernelFileBuffering, TwoHandlesOnOneFileSeeEachOthersWrites) {
    const std::vector<uint8_t> bytes = numberedBytes(2000, 10);
    TempFile file(bytes, ".bin");
    const int32_t reader = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    const int32_t writer = kernelOpen(file.name(), kOpenReadWrite, 0);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(readOne(reader), bytes[0]);  // the whole file is in the reader's window now
    EXPECT_EQ(readOne(writer), bytes[0]);
    EXPECT_EQ(writeAll(writer, {0xAA, 0xBB}), 2);  // at 1
    // The reader took this byte into its window before the writer changed it. It must still see
    // the new value, without a seek and without being opened again.
    EXPECT_EQ(readOne(reader), 0xAA);
    EXPECT_EQ(kernelSeek(writer, 2000, kSeekFromStart), 2000);
    // Written at 2000, just past the old last byte, so the file now has 2001 bytes. The reader,
    // which met an end at 2000 when it filled its window, must go past it.
    EXPECT_EQ(writeAll(writer, {0xCC}), 1);  // the file grows
    EXPECT_EQ(kernelSeek(reader, 1999, kSeekFromStart), 1999);
    EXPECT_EQ(readOne(reader), bytes[1999]);
    EXPECT_EQ(readOne(reader), 0xCC);
    // The writer stands at 2001, the new end, so it finds nothing more to read.
    EXPECT_EQ(readOne(writer), -1);
    // Emptying the file through the next writer empties it for the reader too.
    EXPECT_EQ(kernelClose(writer), 0);
    // The reader is still open while this open empties the file. Its seek to 5 succeeds, as a seek
    // past the end does, and the read there must find nothing in place of an old byte.
    const int32_t truncating = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
    ASSERT_GE(truncating, 0);
    EXPECT_EQ(kernelSeek(reader, 5, kSeekFromStart), 5);
    EXPECT_EQ(readOne(reader), -1);
    EXPECT_EQ(kernelClose(truncating), 0);
    EXPECT_EQ(kernelClose(reader), 0);
}

TEST(KernelFileBuffering, AClosedHandlesNumberStartsAfresh) {
    const std::vector<uint8_t> first = numberedBytes(3000, 11);
    const std::vector<uint8_t> second = numberedBytes(3000, 12);
    // Two files with content from different seeds, so that what a reused number serves can be told
    // from what the closed handle had read.
    TempFile one(first, ".bin"), two(second, ".bin");
    // A writer: its descriptor is never kept after close, so the system hands its number out.
    const int32_t handle = kernelOpen(one.name(), kOpenReadWrite, kPermissionWrite);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(kernelSeek(handle, 1000, kSeekFromStart), 1000);
    EXPECT_EQ(readOne(handle), first[1000]);
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_LT(readOne(handle), 0);  // nothing of the closed handle is served any more
    EXPECT_LT(kernelSeek(handle, 0, kSeekFromCurrent), 0);

    const int32_t again = kernelOpen(two.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(again, 0);
    EXPECT_EQ(again, handle);  // the system hands out the lowest free number
    // The closed handle stood at 1001 when it went. A new handle under the same number must begin
    // at 0, with neither the old position nor the old bytes.
    EXPECT_EQ(kernelSeek(again, 0, kSeekFromCurrent), 0);
    EXPECT_EQ(kernelSeek(again, 1000, kSeekFromStart), 1000);
    EXPECT_EQ(readOne(again), second[1000]);
    EXPECT_EQ(kernelClose(again), 0);
}

TEST(KernelFileBuffering, ManyThreadsEachWithTheirOwnFiles) {
    constexpr int kWorkers = 8;
    std::vector<std::unique_ptr<TempFile>> files;
    for (int worker = 0; worker < kWorkers; ++worker)
        files.push_back(std::make_unique<TempFile>(".bin"));
    // One slot for each worker. A thread writes to its own slot alone, and the slots are compared
    // after the join, so no lock is needed.
    std::vector<std::string> failures(kWorkers);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int worker = 0; worker < kWorkers; ++worker) {
        threads.emplace_back([&, worker] {
            ready.fetch_add(1);
            while (ready.load() < kWorkers) std::this_thread::yield();  // start together
            // Three replays for each worker with seeds of its own, such as 0 to 2 for worker 0 and
            // 100 to 102 for worker 1, so the threads run different mixes. A worker stops at its
            // first failure, which keeps that message.
            for (uint32_t round = 0; round < 3 && failures[worker].empty(); ++round) {
                failures[worker] = replayAgainstModel(
                    files[worker]->path(), 100u * static_cast<uint32_t>(worker) + round, 300);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int worker = 0; worker < kWorkers; ++worker)
        EXPECT_EQ(failures[worker], "") << "worker " << worker;
}

// ---------------------------------------------------------------------------------------------
// Memory

TEST(KernelMemory, BlocksAreDistinctAndWritable) {
    // A request for 0 bytes is among them and must give a real block with an address of its own,
    // not null.
    const int32_t kSizes[] = {0, 1, 3, 17, 1093, 65536, 1 << 20};
    std::vector<uint8_t*> blocks;
    for (const int32_t size : kSizes) {
        auto* block = static_cast<uint8_t*>(kernelAlloc(size));
        ASSERT_NE(block, nullptr) << size;
        if (size > 0) std::memset(block, 0x5C, static_cast<size_t>(size));
        // The earlier blocks are all still held, since nothing is freed until the loop has ended,
        // so an address that comes twice would mean two owners of the same memory.
        for (uint8_t* other : blocks) EXPECT_NE(block, other);
        blocks.push_back(block);
    }
    for (uint8_t* block : blocks) EXPECT_EQ(kernelFree(block), 1);
    kernelFree(nullptr);  // accepted, does nothing
    // A negative size is refused with null, which sets it apart from the size 0 that succeeds
    // above.
    EXPECT_EQ(kernelAlloc(-1), nullptr);
}

TEST(KernelMemory, ZeroFillingAllocationIsZeroEvenOverReusedMemory) {
    const int32_t kSizes[] = {1, 100, 1093, 32768, 65536};
    for (const int32_t size : kSizes) {
        // Dirty a block of the same size first, so the heap has garbage to hand back.
        void* dirty = kernelAlloc(size);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xEE, static_cast<size_t>(size));
        kernelFree(dirty);
        auto* block = static_cast<uint8_t*>(kernelAllocZero(size, 1));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_TRUE(std::all_of(block, block + size, [](uint8_t b) { return b == 0; })) << size;
        kernelFree(block);
    }
    // A zero-filled block of no bytes is not null either, the same rule as for kernelAlloc, so
    // null can stand for failure.
    void* empty = kernelAllocZero(0, 1);
    EXPECT_NE(empty, nullptr);
    kernelFree(empty);
}

TEST(KernelMemory, ReallocationKeepsTheContents) {
    struct ResizeCase {
        int32_t from;
        int32_t to;
    };
    // Growth by one byte, growth by a lot, shrinking, no change, and both directions at 0.
    // Shrinking 1093 to 0 must still give a block to free; C's own realloc may return null in that
    // case.
    const ResizeCase kCases[] = {{16, 17}, {100, 100000}, {100000, 10}, {1, 1}, {1093, 0}, {0, 64}};
    for (const ResizeCase& c : kCases) {
        auto* block = static_cast<uint8_t*>(kernelAlloc(c.from));
        ASSERT_NE(block, nullptr);
        for (int32_t i = 0; i < c.from; ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
        auto* resized = static_cast<uint8_t*>(kernelRealloc(block, c.to));
        ASSERT_NE(resized, nullptr) << c.from << " -> " << c.to;
        // The shorter of the two sizes is what must survive: 100 bytes when going from 100 to
        // 100000, 10 when going from 100000 to 10, none when either side is 0.
        for (int32_t i = 0; i < std::min(c.from, c.to); ++i) {
            ASSERT_EQ(resized[i], static_cast<uint8_t>(i * 7 + 1))
                << c.from << " -> " << c.to << " at " << i;
        }
        if (c.to > 0)
            std::memset(resized, 0, static_cast<size_t>(c.to));  // the whole new size is ours
        kernelFree(resized);
    }
}

TEST(KernelMemory, ReallocationOfNullAllocatesAndAFailureKeepsTheOldBlock) {
    auto* fresh = static_cast<uint8_t*>(kernelRealloc(nullptr, 32));
    ASSERT_NE(fresh, nullptr);
    std::memset(fresh, 0x42, 32);
    // Null here means that nothing changed: the old block is neither moved nor released. The
    // caller still owns it and has to free it, as happens below.
    EXPECT_EQ(kernelRealloc(fresh, -1), nullptr);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(fresh[i], 0x42);  // still ours, still intact
    kernelFree(fresh);
}

// ---------------------------------------------------------------------------------------------
// Palettes

TEST(KernelPalettes, HandlesKeepACopyOfTheirEntries) {
    std::vector<PaletteEntry> full(kPaletteEntries);
    for (int i = 0; i < kPaletteEntries; ++i) {
        // Entry i has red i, green 255 - i and blue i * 5 modulo 256. Red differs from entry to
        // entry, so a shifted or repeated entry cannot go unseen.
        full[i] = entry(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                        static_cast<uint8_t>(i * 5));
    }
    const uint32_t handle = kernelCreatePalette(full.data(), kPaletteEntries);
    ASSERT_NE(handle, 0u);
    // Taken before entry 0 is overwritten below, because it is what the handle must still return
    // afterwards.
    const std::vector<PaletteEntry> original = full;
    full[0] = entry(9, 9, 9);  // the kernel took a copy

    std::vector<PaletteEntry> back(kPaletteEntries);
    EXPECT_EQ(kernelPaletteEntries(handle, back.data(), kPaletteEntries), kPaletteEntries);
    EXPECT_EQ(std::memcmp(back.data(), original.data(), sizeof(PaletteEntry) * kPaletteEntries), 0);

    // These four entries are also the first four of the larger palette. The count belongs to a
    // palette's identity, so a beginning of another palette gets a handle of its own.
    const uint32_t small = kernelCreatePalette(original.data(), 4);
    ASSERT_NE(small, 0u);
    EXPECT_NE(small, handle);
    PaletteEntry few[6];
    std::memset(few, 0xCD, sizeof(few));
    // Six are asked for but the palette has four, so the result is 4. The 0xCD fill shows that the
    // two entries left over are not touched.
    EXPECT_EQ(kernelPaletteEntries(small, few, 6), 4);
    EXPECT_EQ(std::memcmp(few, original.data(), sizeof(PaletteEntry) * 4), 0);
    EXPECT_EQ(few[4].Red, 0xCD);  // nothing written past the palette's own entries

    PaletteEntry one[2];
    std::memset(one, 0xCD, sizeof(one));
    // The result is the palette's own count, 256, even though the caller has room for one. One
    // entry is copied, whose green is 255 - 0, and the second slot keeps its fill.
    EXPECT_EQ(kernelPaletteEntries(handle, one, 1), kPaletteEntries);  // counts, copies one
    EXPECT_EQ(one[0].Green, 255);
    EXPECT_EQ(one[1].Green, 0xCD);
    // Room for no entries needs no buffer, so this asks a palette for its size without copying
    // anything.
    EXPECT_EQ(kernelPaletteEntries(handle, nullptr, 0), kPaletteEntries);
}

TEST(KernelPalettes, HandlesStayValidWhileManyMoreAreMade) {
    const PaletteEntry first[2] = {entry(1, 2, 3), entry(4, 5, 6)};
    const uint32_t kept = kernelCreatePalette(first, 2);
    ASSERT_NE(kept, 0u);
    std::vector<uint32_t> handles = {kept};
    for (int i = 0; i < 2000; ++i) {
        // 2000 palettes that differ from each other and from the kept one (equal ones share).
        const PaletteEntry other[1] = {
            entry(static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7)};
        // The index is spread over two channels, its low byte in red and the rest in green: 1999
        // becomes red 207 and green 7. With red alone, palettes 256 apart would be equal and share
        // a handle.
        handles.push_back(kernelCreatePalette(other, 1));
    }
    // Sorting puts equal handles next to each other and a failed creation, which gives 0, at the
    // front. One look at neighbours and one at the first element then cover all 2001 handles.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end())
        << "handles repeat";
    EXPECT_NE(handles.front(), 0u);
    PaletteEntry back[2] = {};
    EXPECT_EQ(kernelPaletteEntries(kept, back, 2), 2);
    EXPECT_EQ(std::memcmp(back, first, sizeof(first)), 0);
}

TEST(KernelPalettes, UnknownHandlesAndEmptyPalettesAreRefused) {
    PaletteEntry sink[1];
    // A refused creation returns 0, so that value names no palette. The answer for an unknown
    // handle is -1, which cannot be taken for a number of entries.
    EXPECT_EQ(kernelPaletteEntries(0, sink, 1), -1);
    EXPECT_EQ(kernelPaletteEntries(0xFFFFFFF0u, sink, 1), -1);
    const PaletteEntry one[1] = {entry(1, 1, 1)};
    EXPECT_EQ(kernelCreatePalette(one, 0), 0u);
    EXPECT_EQ(kernelCreatePalette(nullptr, 4), 0u);
}

// ---------------------------------------------------------------------------------------------
// Row size

TEST(KernelRowSize, RowsAreWholeFourByteWordsAtTheirDepth) {
    struct RowCase {
        int32_t width;
        int32_t bits;
        int32_t bytes;
    };
    // Sizes are the row's bits rounded up to whole 32-bit words: 11 pixels of 3 bits are 33 bits,
    // so they need two words, 8 bytes, while 32 pixels of 1 bit fit in one. A width of 0 needs no
    // bytes. The widest rows have 65535 pixels.
    const RowCase kCases[] = {
        {0, 1, 0},     {0, 8, 0},     {1, 1, 4},        {32, 1, 4},        {33, 1, 8},
        {7, 3, 4},     {11, 3, 8},    {10, 5, 8},       {13, 5, 12},       {5, 6, 4},
        {6, 6, 8},     {9, 7, 8},     {10, 7, 12},      {3, 8, 4},         {5, 8, 8},
        {640, 8, 640}, {641, 8, 644}, {65535, 1, 8192}, {65535, 4, 32768}, {65535, 8, 65536},
    };
    for (const RowCase& c : kCases) {
        EXPECT_EQ(kernelRowSize(c.width, 1, c.width, c.bits), c.bytes)
            << c.width << " x " << c.bits;
    }
}

TEST(KernelRowSize, EveryRowHoldsItsDepthAndTheSixteenBitMonochromeRow) {
    for (int32_t bits = 1; bits <= 8; ++bits) {
        for (int32_t width = 0; width <= 300; ++width) {
            const int32_t bytes = kernelRowSize(width, 1, width, bits);
            // A lower bound, and not the exact size the table above checks: the bits rounded up to
            // bytes, such as 33 bits to 5.
            EXPECT_GE(bytes, (width * bits + 7) / 8) << width << " x " << bits;
            // The same width at one bit per pixel, rounded up to two-byte units: 17 pixels need 4
            // bytes. A row must have room for that too, whatever its own depth is.
            EXPECT_GE(bytes, (width + 15) / 16 * 2) << width << " x " << bits;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bitmap storage

namespace {

// A host record whose every byte is a known pattern, so that a test can see any change.
BitmapRecord patternedBitmap(int32_t width, int32_t height, int32_t bits, int32_t bytesPerLine) {
    BitmapRecord bitmap;
    // The fill comes before the four fields are set and covers padding as well, so two records can
    // be compared as raw memory. Fields not set below keep 0xA7 bytes, so the kernel gets no
    // sensible value from them.
    std::memset(&bitmap, 0xA7, sizeof(bitmap));
    bitmap.Width = width;
    bitmap.Height = height;
    bitmap.BitsPerPixel = bits;
    bitmap.BytesPerLine = bytesPerLine;
    return bitmap;
}

// Byte i of a row is row * 31 + i * 7 + seed modulo 256, so row 2 has 62 + 21 = 83 at byte 3.
// Neighbouring rows differ by 31 in each byte, which exposes swapped rows, and the seed sets apart
// bitmaps that use the same row numbers.
std::vector<uint8_t> rowPattern(int32_t row, int32_t bytes, int seed = 0) {
    std::vector<uint8_t> pattern(static_cast<size_t>(bytes));
    for (int32_t i = 0; i < bytes; ++i) pattern[i] = static_cast<uint8_t>(row * 31 + i * 7 + seed);
    return pattern;
}

// The order of an interlaced page: rows 0, 8, …; 4, 12, …; 2, 6, …; 1, 3, …
std::vector<int32_t> interlacedOrder(int32_t height) {
    // Gives each row below the height once. A height of 10 gives 0, 8, then 4, then 2, 6, then 1,
    // 3, 5, 7, 9. A pass whose first row lies at or beyond the height adds nothing, so a height of
    // 1 gives row 0 alone.
    std::vector<int32_t> order;
    const int32_t kStart[] = {0, 4, 2, 1};
    const int32_t kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int32_t row = kStart[pass]; row < height; row += kStep[pass]) order.push_back(row);
    }
    return order;
}

}  // namespace

TEST(KernelBitmaps, StoredRowsComeBackAndTheRecordIsUntouched) {
    // A row of 37 pixels at 5 bits is 185 bits, which makes 24 bytes with its padding. The whole
    // 24 bytes are stored and compared, the unused bits at the end too.
    BitmapRecord bitmap = patternedBitmap(37, 29, 5, kernelRowSize(37, 1, 37, 5));
    BitmapRecord before;
    // Copied as raw memory so that padding bytes come along, which the comparison at the end of
    // the test looks at too.
    std::memcpy(&before, &bitmap, sizeof(bitmap));
    const int32_t stride = bitmap.BytesPerLine;

    ASSERT_EQ(kernelAllocBitmap(&bitmap, 1), 1);
    kernelBeginAccess(&bitmap);
    for (const int32_t row : interlacedOrder(bitmap.Height)) {
        // The row is a temporary that is gone after this statement, so the kernel must have taken
        // the bytes by the time the call returns.
        kernelStoreRow(&bitmap, rowPattern(row, stride).data(), row, stride);
    }
    kernelEndAccess(&bitmap);

    // A second round of access for reading. What was stored in the first must still be there after
    // that round has ended.
    kernelBeginAccess(&bitmap);
    std::vector<uint8_t> back(static_cast<size_t>(stride));
    for (int32_t row = 0; row < bitmap.Height; ++row) {
        // Clears the previous row, so a fetch that moved nothing would be seen as zeros and not as
        // old data.
        std::fill(back.begin(), back.end(), 0);
        kernelFetchRow(&bitmap, back.data(), row, stride);
        EXPECT_EQ(back, rowPattern(row, stride)) << "row " << row;
    }
    kernelEndAccess(&bitmap);
    kernelFreeBitmap(&bitmap);
    EXPECT_EQ(std::memcmp(&bitmap, &before, sizeof(bitmap)), 0) << "the kernel changed the record";
}

TEST(KernelBitmaps, StoragesOfDifferentRecordsAreIndependent) {
    BitmapRecord first = patternedBitmap(8, 4, 8, 8);
    BitmapRecord second = patternedBitmap(16, 3, 8, 16);
    ASSERT_EQ(kernelAllocBitmap(&first, 1), 1);
    ASSERT_EQ(kernelAllocBitmap(&second, 1), 1);
    for (int32_t row = 0; row < 4; ++row)
        kernelStoreRow(&first, rowPattern(row, 8, 1).data(), row, 8);
    for (int32_t row = 0; row < 3; ++row)
        kernelStoreRow(&second, rowPattern(row, 16, 2).data(), row, 16);
    // The second storage is released while the first is still in use. The rows read below show
    // that this took nothing from the first.
    EXPECT_EQ(kernelFreeBitmap(&second), 1);

    std::vector<uint8_t> back(8);
    for (int32_t row = 0; row < 4; ++row) {
        EXPECT_EQ(kernelFetchRow(&first, back.data(), row, 8), 1);
        EXPECT_EQ(back, rowPattern(row, 8, 1));
    }
    EXPECT_EQ(kernelFreeBitmap(&first), 1);
}

TEST(KernelBitmaps, RowsOutsideTheStorageAndFreedStoragesMoveNothing) {
    BitmapRecord bitmap = patternedBitmap(4, 2, 8, 4);
    ASSERT_EQ(kernelAllocBitmap(&bitmap, 1), 1);
    const std::vector<uint8_t> row = {1, 2, 3, 4};
    EXPECT_EQ(kernelStoreRow(&bitmap, row.data(), 0, 4), 1);
    // One before the first row, one past the last of two, and one far outside. Both directions
    // return 0 and the fetch leaves its buffer alone.
    for (const int32_t outside : {-1, 2, 1000}) {
        std::vector<uint8_t> untouched(4, 0xEE);
        EXPECT_EQ(kernelStoreRow(&bitmap, row.data(), outside, 4), 0);
        EXPECT_EQ(kernelFetchRow(&bitmap, untouched.data(), outside, 4), 0);
        EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0xEE));
    }
    // A longer count stops at the row's end (the buffer has room for what is asked).
    std::vector<uint8_t> wide(12, 0xEE);
    EXPECT_EQ(kernelFetchRow(&bitmap, wide.data(), 0, 12), 1);
    EXPECT_EQ(std::vector<uint8_t>(wide.begin(), wide.begin() + 4), row);
    EXPECT_EQ(wide[4], 0xEE);

    EXPECT_EQ(kernelFreeBitmap(&bitmap), 1);
    std::vector<uint8_t> after(4, 0xEE);
    EXPECT_EQ(kernelFetchRow(&bitmap, after.data(), 0, 4), 0);
    EXPECT_EQ(after, std::vector<uint8_t>(4, 0xEE));
    // The storage went with the first release, so a second one finds nothing and says so with 0.
    EXPECT_EQ(kernelFreeBitmap(&bitmap), 0);
}

TEST(KernelBitmaps, ImpossibleStoragesAreRefusedWithAFailureResult) {
    BitmapRecord negative = patternedBitmap(10, -1, 8, 12);
    EXPECT_NE(kernelAllocBitmap(&negative, 1), 1);
    // A storage of 65535 rows of 65536 bytes takes 4294901760 bytes, beyond what a signed 32-bit
    // size can hold. A size worked out in 32 bits could turn into a wrong value and let this
    // through.
    BitmapRecord huge = patternedBitmap(65535, 65535, 8, 65536);
    EXPECT_NE(kernelAllocBitmap(&huge, 1), 1);
    EXPECT_NE(kernelAllocBitmap(nullptr, 1), 1);
}

// ---------------------------------------------------------------------------------------------
// Nearest colour

TEST(KernelNearestColor, SmallestSquaredDistanceWithTheLowestIndexOnTies) {
    // Entry 7 tells whether the fourth byte is counted. For pure red its distance is 0; with 0xFF
    // in the sum it would be 65025, and entry 5, at 3025 + 10000 + 2500 = 15525, would win.
    // Entries 5 and 6 are equal, so that the order decides between them.
    const PaletteEntry palette[] = {
        entry(0, 0, 0),          // 0
        entry(10, 0, 0),         // 1
        entry(0, 10, 0),         // 2
        entry(6, 6, 0),          // 3
        entry(0, 0, 9),          // 4
        entry(200, 100, 50),     // 5
        entry(200, 100, 50),     // 6, a copy of 5
        entry(255, 0, 0, 0xFF),  // 7, its fourth byte is not a colour
        entry(0, 0, 255),        // 8
    };
    const int32_t count = static_cast<int32_t>(sizeof(palette) / sizeof(palette[0]));
    struct ColorCase {
        int32_t red, green, blue;
        int32_t index;
        const char* why;
    };
    const ColorCase kCases[] = {
        {0, 0, 0, 0, "exact match"},
        {5, 0, 0, 0, "(0,0,0) and (10,0,0) are both 25 away: the lower index wins"},
        {8, 3, 0, 1, "(10,0,0) and (6,6,0) are both 13 away"},
        {6, 5, 0, 3, "(6,6,0) is 1 away"},
        {9, 1, 0, 1, "nearer to (10,0,0)"},
        {0, 0, 8, 4, "exact neighbour of (0,0,9)"},
        {200, 100, 50, 5, "a colour listed twice: the first"},
        {199, 101, 52, 5, "near the listed-twice colour"},
        {255, 0, 0, 7, "red is the third byte of an entry; the fourth is ignored"},
        {0, 0, 250, 8, "blue is the first byte"},
        {13, 13, 0, 3, "squared: (6,6,0) is 98 away, (10,0,0) is 178"},
    };
    for (const ColorCase& c : kCases) {
        // The low byte is what gets compared, which is enough for an index from 0 to 255.
        EXPECT_EQ(kernelNearestColor(palette, count, c.red, c.green, c.blue) & 0xFF, c.index)
            << c.why;
    }
}

TEST(KernelNearestColor, SquaredDistanceNotTheSumOfDifferences) {
    // From black, (6,6,0) is 72 squared but 12 summed; (0,0,9) is 81 squared but 9 summed.
    const PaletteEntry palette[] = {entry(0, 0, 9), entry(6, 6, 0)};
    // The wrong measure would choose index 0, since 9 is less than 12; the squared one chooses
    // index 1, since 72 is less than 81.
    EXPECT_EQ(kernelNearestColor(palette, 2, 0, 0, 0), 1);
}

TEST(KernelNearestColor, OnlyTheFirstCountEntriesAreSearched) {
    const PaletteEntry palette[] = {entry(100, 100, 100), entry(0, 0, 0), entry(50, 50, 50)};
    // Black is in the palette at index 1, but a count of 1 ends the search before it. With a count
    // of 2 the grey 40 is 4800 from black and 10800 from entry 0, and the third entry, 300 away,
    // wins once it is counted.
    EXPECT_EQ(kernelNearestColor(palette, 1, 0, 0, 0), 0);
    EXPECT_EQ(kernelNearestColor(palette, 2, 40, 40, 40), 1);
    EXPECT_EQ(kernelNearestColor(palette, 3, 40, 40, 40), 2);
}

// ---------------------------------------------------------------------------------------------
// Row conversion

namespace {

// Packs indices most significant bit first, one bit at a time: bit k of pixel x (from its top
// bit) lands at bit position x * bits + k of the row, counted from the top bit of byte 0.
std::vector<uint8_t> packBitByBit(const std::vector<uint8_t>& indices, int bits) {
    // The length is rounded up to whole bytes, 33 bits to 5, and bits after the last field stay 0.
    std::vector<uint8_t> packed((indices.size() * bits + 7) / 8, 0);
    for (size_t x = 0; x < indices.size(); ++x) {
        for (int k = 0; k < bits; ++k) {
            const bool set = (indices[x] >> (bits - 1 - k)) & 1;
            const size_t position = x * bits + k;
            // Pixel 2 at 3 bits starts at position 6. Its index 3, 011 in bits, sets position 7,
            // mask 0x01 in byte 0, and position 8, mask 0x80 in byte 1, so the field crosses from
            // one byte into the next.
            if (set) packed[position / 8] |= static_cast<uint8_t>(0x80 >> (position % 8));
        }
    }
    return packed;
}

}  // namespace

TEST(KernelConvertRow, ThreeBitFieldsCrossBytes) {
    // 001 010 011 100 101 110 111 000 -> 0010 1001, 1100 1011, 1011 1000.
    std::vector<uint8_t> row = {0x29, 0xCB, 0xB8, 0, 0, 0, 0, 0};
    // The widened row goes over the packed one in the same buffer. Written from the left without
    // reading ahead, pixel 1 would land on byte 1 and destroy 0xCB, which pixel 2 still needs.
    kernelConvertRow(row.data(), 8, 3, 8, 1, 1, nullptr, nullptr);
    EXPECT_EQ(row, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 0}));
}

TEST(KernelConvertRow, EveryDepthWidensToOneIndexPerByteInPlace) {
    std::mt19937 random(1234);
    const int32_t kWidths[] = {1, 2, 3, 5, 7, 9, 13, 17, 31, 33, 63, 255, 1001};
    PaletteEntry palette[kPaletteEntries] = {};
    for (int bits = 1; bits <= 8; ++bits) {
        for (const int32_t width : kWidths) {
            std::vector<uint8_t> indices(static_cast<size_t>(width));
            // The mask keeps an index within its depth: 7 at 3 bits, 255 at 8.
            for (uint8_t& index : indices)
                index = static_cast<uint8_t>(random() & ((1u << bits) - 1));
            const std::vector<uint8_t> packed = packBitByBit(indices, bits);
            // The buffer holds the widened row, plus guard bytes that must stay as they are.
            const size_t guard = 8;
            // For 9 pixels at 3 bits the packed row fills bytes 0 to 3. Bytes 4 to 8 have the fill
            // until they are widened over, and 9 to 16 are the guard.
            std::vector<uint8_t> row(static_cast<size_t>(width) + guard, 0xA5);
            std::copy(packed.begin(), packed.end(), row.begin());
            // Real palettes are passed here and null ones in other tests of the conversion. The
            // indices must come out the same, so widening to 8 bits does not depend on them.
            kernelConvertRow(row.data(), width, bits, 8, 1, 1, palette, palette);
            EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + width), indices)
                << bits << " bits, width " << width;
            EXPECT_EQ(std::vector<uint8_t>(row.begin() + width, row.end()),
                      std::vector<uint8_t>(guard, 0xA5))
                << bits << " bits, width " << width;
        }
    }
}

TEST(KernelConvertRow, AllOnesAndAlternatingPatternsAtEveryDepth) {
    for (int bits = 1; bits <= 8; ++bits) {
        // The highest index the depth can hold, all of its bits set. Next to 0 and 1 it shows bits
        // that leak from one field into its neighbour: the indices run top, 1, 0, top, 0, 1 and
        // then repeat.
        const uint8_t top = static_cast<uint8_t>((1u << bits) - 1);
        for (const int32_t width : {11, 16, 24}) {
            std::vector<uint8_t> indices(static_cast<size_t>(width));
            for (int32_t x = 0; x < width; ++x)
                indices[x] = (x % 3 == 0) ? top : static_cast<uint8_t>(x % 2);
            std::vector<uint8_t> row = packBitByBit(indices, bits);
            // The packed row is no longer than the width at 8 bits or fewer, so this lengthens the
            // buffer or leaves it alone and cuts nothing off.
            row.resize(static_cast<size_t>(width));
            kernelConvertRow(row.data(), width, bits, 8, 1, 1, nullptr, nullptr);
            EXPECT_EQ(row, indices) << bits << " bits, width " << width;
        }
    }
}

TEST(KernelConvertRow, EightBitRowsAndEmptyRowsStayAsTheyAre) {
    std::vector<uint8_t> row = {9, 200, 0, 255};
    // At 8 bits the packed form already has one index in each byte, so there is nothing to move.
    kernelConvertRow(row.data(), 4, 8, 8, 1, 1, nullptr, nullptr);
    EXPECT_EQ(row, (std::vector<uint8_t>{9, 200, 0, 255}));
    std::vector<uint8_t> empty = {0xF0};
    kernelConvertRow(empty.data(), 0, 4, 8, 1, 1, nullptr, nullptr);
    EXPECT_EQ(empty[0], 0xF0);
}

// ---------------------------------------------------------------------------------------------
// Many threads at once

namespace {

// One thread's work: a file written and read back, palettes made and read, a bitmap storage
// filled in interlaced order and replayed, and rows widened. The result is what it saw.
std::vector<uint8_t> kernelWorkload(int worker, const std::string& fileName, int rounds) {
    // Collects results and data as bytes, in the order they are met, so two runs can be compared
    // as one vector. Larger numbers keep just their low byte.
    std::vector<uint8_t> seen;
    for (int round = 0; round < rounds; ++round) {
        // With fewer than 101 rounds no two workers share a seed, so each puts its own content
        // into its files and bitmaps.
        const int seed = worker * 101 + round;

        std::vector<uint8_t> content(3000 + static_cast<size_t>(seed % 17));
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<uint8_t>(i * seed + 13);
        const int32_t handle = kernelOpen(fileName.c_str(), kOpenCreateTruncate, kPermissionWrite);
        // An empty result stands for a failure to open the file or to get a bitmap storage. The
        // caller checks for it, because two empty results would otherwise compare as equal.
        if (handle < 0) return {};
        writeAll(handle, content);
        kernelSeek(handle, 100, kSeekFromStart);
        std::vector<uint8_t> back(content.size());
        // The read starts at 100 and asks for the full length, so it comes up 100 short. For seed
        // 0 that is 2900 of 3000 bytes, and the position told afterwards is 3000.
        const int32_t got = kernelRead(handle, back.data(), static_cast<int32_t>(back.size()));
        seen.push_back(static_cast<uint8_t>(got));
        seen.push_back(static_cast<uint8_t>(kernelSeek(handle, 0, kSeekFromCurrent)));
        seen.insert(seen.end(), back.begin(), back.begin() + (got > 0 ? got : 0));
        kernelClose(handle);

        PaletteEntry palette[16];
        for (int i = 0; i < 16; ++i)
            palette[i] = entry(static_cast<uint8_t>(seed + i), static_cast<uint8_t>(i), 7);
        const uint32_t paletteHandle = kernelCreatePalette(palette, 16);
        PaletteEntry paletteBack[16] = {};
        // What the palette reads back is recorded, and not the handle's number, so the comparison
        // does not depend on which number a palette was given.
        seen.push_back(static_cast<uint8_t>(kernelPaletteEntries(paletteHandle, paletteBack, 16)));
        for (const PaletteEntry& e : paletteBack) seen.push_back(e.Red);
        // The colour asked for is exactly entry 5, and no other entry has its green, so the answer
        // is 5 in each round.
        seen.push_back(
            static_cast<uint8_t>(kernelNearestColor(palette, 16, (seed + 5) & 0xFF, 5, 7)));

        BitmapRecord bitmap = patternedBitmap(50, 23, 4, kernelRowSize(50, 1, 50, 4));
        if (kernelAllocBitmap(&bitmap, 1) != 1) return {};
        for (const int32_t row : interlacedOrder(bitmap.Height)) {
            kernelStoreRow(&bitmap, rowPattern(row, bitmap.BytesPerLine, seed).data(), row,
                           bitmap.BytesPerLine);
        }
        // Room for a stored row of 28 bytes and for 50 widened pixels in the same buffer. The
        // stored row alone would be too short once the conversion spreads it out.
        std::vector<uint8_t> stored(static_cast<size_t>(bitmap.BytesPerLine) + 50);
        for (int32_t row = 0; row < bitmap.Height; ++row) {
            kernelFetchRow(&bitmap, stored.data(), row, bitmap.BytesPerLine);
            kernelConvertRow(stored.data(), 50, 4, 8, 1, 1, palette, palette);
            seen.insert(seen.end(), stored.begin(), stored.begin() + 50);
        }
        kernelFreeBitmap(&bitmap);
    }
    return seen;
}

}  // namespace

TEST(KernelThreads, ConcurrentWorkSeesWhatSingleThreadedWorkSees) {
    constexpr int kWorkers = 8;
    constexpr int kRounds = 20;
    std::vector<std::unique_ptr<TempFile>> files;
    for (int worker = 0; worker < kWorkers; ++worker)
        files.push_back(std::make_unique<TempFile>(".bin"));

    std::vector<std::vector<uint8_t>> expected(kWorkers);
    // The expected results come from a run without other threads, on the same files. A round
    // truncates its file first, so what this run leaves there has no effect on the later one.
    for (int worker = 0; worker < kWorkers; ++worker) {
        expected[worker] = kernelWorkload(worker, files[worker]->path(), kRounds);
        ASSERT_FALSE(expected[worker].empty());
    }

    std::vector<std::vector<uint8_t>> results(kWorkers);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int worker = 0; worker < kWorkers; ++worker) {
        threads.emplace_back([&, worker] {
            ready.fetch_add(1);
            while (ready.load() < kWorkers) std::this_thread::yield();  // start together
            results[worker] = kernelWorkload(worker, files[worker]->path(), kRounds);
        });
    }
    // The results are read after the join, when no thread writes to its slot any more.
    for (std::thread& thread : threads) thread.join();
    for (int worker = 0; worker < kWorkers; ++worker) {
        EXPECT_EQ(results[worker], expected[worker]) << "worker " << worker;
    }
}

// ---------------------------------------------------------------------------------------------
// Installed service tables

namespace {

// Atomic because several threads allocate through the counting function at once in the second test
// below.
std::atomic<int> gCountedAllocations{0};

void* KERNEL_CALL countedAlloc(int32_t size) {
    gCountedAllocations.fetch_add(1);
    // Takes the built-in table and not kernelAlloc: that goes through the installed table, which
    // holds this very function, so the call would come back here without end.
    KernelServices builtin;
    kernelBuiltinServices(&builtin);
    return builtin.alloc(size);
}

}  // namespace

TEST(KernelControl, AnInstalledTableTakesOverAndItsGapsStayTheKernelsOwn) {
    KernelServices builtin{};
    kernelBuiltinServices(&builtin);
    EXPECT_NE(builtin.open, nullptr);
    EXPECT_NE(builtin.convertRow, nullptr);

    // The counter is shared by the tests of this program, so it starts from 0 here and the exact
    // count at the end does not depend on what ran before.
    gCountedAllocations = 0;
    // The braces set the other pointers to null. Null is what marks a gap, so a table left without
    // initial values would hold random addresses instead.
    KernelServices onlyAlloc{};
    onlyAlloc.alloc = countedAlloc;
    kernelInstallServices(&onlyAlloc);
    onlyAlloc.alloc = nullptr;  // the kernel keeps its own copy
    void* block = kernelAlloc(8);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(kernelFree(block), 1);  // a gap: the built-in release
    TempFile file(std::vector<uint8_t>{1, 2}, ".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    EXPECT_GE(handle, 0);
    kernelClose(handle);
    // Null takes the installed table away. The allocation that follows goes to the kernel's own
    // function, which is why the count stays at 1. It also keeps the counting function from
    // serving later tests.
    kernelInstallServices(nullptr);
    kernelFree(kernelAlloc(8));
    EXPECT_EQ(gCountedAllocations.load(), 1);
}

TEST(KernelControl, ServicesKeepWorkingWhileTablesChange) {
    KernelServices counting{};
    counting.alloc = countedAlloc;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> rounds{0};
    std::vector<std::thread> callers;
    TempFile file(std::vector<uint8_t>{7, 8, 9}, ".bin");
    for (int worker = 0; worker < 4; ++worker) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                auto* block = static_cast<uint8_t*>(kernelAllocZero(64, 1));
                // The last of the 64 bytes is looked at, which would be missed if the block were
                // cleared too short.
                if (!block || block[63] != 0) wrong.fetch_add(1);
                kernelFree(block);
                block = static_cast<uint8_t*>(kernelAlloc(16));
                if (!block) wrong.fetch_add(1);
                // A table may change between an allocation and its release. That does no harm
                // here, since the counting function gets its memory from the built-in allocator,
                // to which this block then returns.
                kernelFree(block);
                const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
                uint8_t bytes[3] = {};
                // A failed open needs no check of its own: its negative handle makes this read
                // fail, and that counts as wrong.
                if (kernelRead(handle, bytes, 3) != 3 || bytes[2] != 9) wrong.fetch_add(1);
                kernelClose(handle);
                rounds.fetch_add(1);
            }
        });
    }
    // Keep changing tables until the callers have been through them many times.
    for (int round = 0; round < 2000 || rounds.load() < 1000; ++round) {
        // Even rounds install the counting table and odd ones take it away, so callers meet both
        // states and the moments between them.
        kernelInstallServices(round % 2 ? nullptr : &counting);
    }
    // The flag is set before the joins, because the callers loop until they see it.
    stop = true;
    for (std::thread& caller : callers) caller.join();
    // The loop may have ended on either state, so the kernel's own services are put back before
    // the test ends.
    kernelInstallServices(nullptr);
    EXPECT_EQ(wrong.load(), 0);
}
