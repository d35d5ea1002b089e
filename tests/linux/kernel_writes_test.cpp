// The kernel's held-back writes against the system's own unbuffered writes: under a file-size
// limit and on a full disk every write call must return what a plain write() sequence returns
// for the same call (never report success and fail only at close), and the file must hold
// exactly the bytes the plain sequence leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/kernel_services.h"
#include "kernel/kernel_testing.h"
#include "tests/linux/file_size_limit.h"
#include "tests/support/test_files.h"

namespace {

std::vector<uint8_t> patternBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed * 2654435761u + 7;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// The sizes of a save: the filter writes a count byte and a packet of up to 254 bytes, blocks
// of a few bytes, and now and then something large.
std::vector<int32_t> writeSizes(int calls, uint32_t seed) {
    const int32_t kSizes[] = {1, 254, 1, 254, 7, 1, 100, 13, 4096, 1, 254, 70000, 3, 65536, 65535};
    std::vector<int32_t> sizes;
    uint32_t state = seed;
    for (int i = 0; i < calls; ++i) {
        state = state * 1103515245u + 12345u;
        sizes.push_back(kSizes[(state >> 16) % (sizeof(kSizes) / sizeof(kSizes[0]))]);
    }
    return sizes;
}

// What plain write() calls return, each looping as the kernel's unbuffered write does.
std::vector<int32_t> plainWrites(const std::string& path, const std::vector<uint8_t>& bytes,
                                 const std::vector<int32_t>& sizes) {
    std::vector<int32_t> results;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return results;
    size_t at = 0;
    for (const int32_t size : sizes) {
        int32_t done = 0;
        while (done < size) {
            const ssize_t put =
                write(fd, bytes.data() + at + done, static_cast<size_t>(size - done));
            if (put <= 0) break;
            done += static_cast<int32_t>(put);
        }
        results.push_back(done > 0 ? done : -1);
        at += static_cast<size_t>(size);
        if (done < size) break;  // a save stops at its first failure
    }
    close(fd);
    return results;
}

std::vector<int32_t> kernelWrites(const std::string& path, const std::vector<uint8_t>& bytes,
                                  const std::vector<int32_t>& sizes) {
    std::vector<int32_t> results;
    const int32_t handle = kernelOpen(path.c_str(), kOpenCreateTruncate, kPermissionWrite);
    if (handle < 0) return results;
    size_t at = 0;
    for (const int32_t size : sizes) {
        const int32_t put = kernelWrite(handle, bytes.data() + at, size);
        results.push_back(put);
        at += static_cast<size_t>(size);
        if (put != size) break;
    }
    kernelClose(handle);  // its result is not what callers look at
    return results;
}

KernelSystemCounts systemCounts() {
    KernelSystemCounts counts{};
    kernelTestingSystemCounts(&counts);
    return counts;
}

// A save of `total` bytes as the filter writes its image data: a count byte, then a packet of
// 254 bytes. Returns the system's write calls it took, or -1 when a call failed.
int64_t systemWritesOfASave(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int64_t before = systemCounts().writes;
    const int32_t handle = kernelOpen(path.c_str(), kOpenCreateTruncate, kPermissionWrite);
    if (handle < 0) return -1;
    bool failed = false;
    for (size_t at = 0; at < bytes.size() && !failed; at += 255) {
        const int32_t packet = static_cast<int32_t>(std::min<size_t>(254, bytes.size() - at - 1));
        failed = kernelWrite(handle, bytes.data() + at, 1) != 1 ||
                 kernelWrite(handle, bytes.data() + at + 1, packet) != packet;
    }
    if (kernelClose(handle) != 0) failed = true;
    return failed ? -1 : systemCounts().writes - before;
}

std::string describe(const std::vector<int32_t>& results) {
    std::string text;
    for (const int32_t result : results) text += std::to_string(result) + " ";
    return text;
}

}  // namespace

TEST(KernelWrites, UnderAFileSizeLimitEachCallReturnsWhatAPlainWriteReturns) {
    const std::vector<int32_t> sizes = writeSizes(3000, 5);
    size_t total = 0;
    for (const int32_t size : sizes) total += static_cast<size_t>(size);
    const std::vector<uint8_t> bytes = patternBytes(total, 3);
    // Limits inside the first packet, at a packet's end, inside a large write, and far on.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{255}, rlim_t{4000}, rlim_t{65536},
                               rlim_t{70001}, rlim_t{300000}, rlim_t{1000003}}) {
        TempFile plain(".bin"), kernel(".bin");
        std::vector<int32_t> expected, got;
        {
            FileSizeLimit scope(limit);
            ASSERT_TRUE(scope.active());
            expected = plainWrites(plain.path(), bytes, sizes);
            got = kernelWrites(kernel.path(), bytes, sizes);
        }
        EXPECT_EQ(got, expected) << "limit " << limit << "\nkernel: " << describe(got)
                                 << "\nplain:  " << describe(expected);
        ASSERT_FALSE(expected.empty());
        EXPECT_NE(expected.back(), sizes[expected.size() - 1]) << "the limit was never reached";
        EXPECT_EQ(readFileBytes(kernel.path()), readFileBytes(plain.path())) << "limit " << limit;
    }
}

TEST(KernelWrites, AFailedWriteLeavesEveryByteAcknowledgedBefore) {
    // An append that fails part way: the old bytes and every byte the kernel acknowledged are
    // in the file, nothing after.
    const std::vector<uint8_t> old = patternBytes(10000, 9);
    TempFile file(old, ".bin");
    const std::vector<uint8_t> page = patternBytes(50000, 10);
    const rlim_t limit = 10000 + 30000 + 17;
    std::vector<uint8_t> expected = old;
    {
        FileSizeLimit scope(limit);
        ASSERT_TRUE(scope.active());
        const int32_t handle = kernelOpen(file.name(), kOpenReadWrite, kPermissionWrite);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(kernelSeek(handle, 0, 2), 10000);
        size_t at = 0;
        int32_t put = 0;
        while (at < page.size()) {
            const int32_t size = at % 255 == 0 ? 1 : 254;
            put = kernelWrite(handle, page.data() + at,
                              std::min<int32_t>(size, static_cast<int32_t>(page.size() - at)));
            if (put <= 0) break;
            expected.insert(expected.end(), page.begin() + static_cast<long>(at),
                            page.begin() + static_cast<long>(at) + put);
            at += static_cast<size_t>(put);
            if (put != size) break;
        }
        EXPECT_EQ(at, limit - 10000);  // every byte below the limit acknowledged, none beyond
        kernelClose(handle);
    }
    EXPECT_EQ(readFileBytes(file.path()), expected);
}

TEST(KernelWrites, ReservedSpaceIsGivenBackAtClose) {
    TempFile file(".bin");
    const int32_t handle = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
    ASSERT_GE(handle, 0);
    const uint8_t bytes[3] = {'G', 'I', 'F'};
    EXPECT_EQ(kernelWrite(handle, bytes, 3), 3);
    EXPECT_EQ(kernelClose(handle), 0);
    struct stat status;
    ASSERT_EQ(stat(file.name(), &status), 0);
    EXPECT_EQ(status.st_size, 3);
    EXPECT_LE(status.st_blocks * 512, 16 * 1024) << "space reserved for writes stays taken";
}

// A disk that fills up: a tmpfs of 64 KiB mounted for the test (root only; skipped elsewhere).
TEST(KernelWrites, OnAFullDiskEachCallReturnsWhatAPlainWriteReturns) {
    TempFile folderName(".mnt");
    const std::string folder = folderName.path();
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
        rmdir(folder.c_str());
        GTEST_SKIP() << "cannot mount a small tmpfs here (errno " << errno << ")";
    }
    const std::vector<int32_t> sizes = writeSizes(2000, 11);
    size_t total = 0;
    for (const int32_t size : sizes) total += static_cast<size_t>(size);
    const std::vector<uint8_t> bytes = patternBytes(total, 4);
    const std::string plain = folder + "/plain.bin", kernel = folder + "/kernel.bin";
    // Each run on an empty disk, so both see the same room.
    const std::vector<int32_t> expected = plainWrites(plain, bytes, sizes);
    const std::vector<uint8_t> plainBytes = readFileBytes(plain);
    unlink(plain.c_str());
    const std::vector<int32_t> got = kernelWrites(kernel, bytes, sizes);
    const std::vector<uint8_t> kernelBytes = readFileBytes(kernel);
    unlink(kernel.c_str());
    umount(folder.c_str());
    rmdir(folder.c_str());
    EXPECT_EQ(got, expected) << "kernel: " << describe(got) << "\nplain:  " << describe(expected);
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(expected.back(), sizes[expected.size() - 1]) << "the disk never filled";
    EXPECT_EQ(kernelBytes, plainBytes);
}

TEST(KernelWrites, ASaveOf2500KilobytesTakesAtMostOneSystemWritePer32Kilobytes) {
    const std::vector<uint8_t> bytes = patternBytes(2500 * 1024, 12);
    TempFile file(".gif");
    const int64_t writes = systemWritesOfASave(file.path(), bytes);
    EXPECT_GT(writes, 0);
    EXPECT_LE(writes, 2500 / 32) << "system writes for 2500 KiB";
    EXPECT_EQ(readFileBytes(file.path()) == bytes, true);
}

TEST(KernelWrites, ReservationsGrowWithWhatIsWritten) {
    // A small save reserves little (on tmpfs every reserved page is zeroed); a larger one a few
    // times, each reaching twice as far ahead as the last, never more than the largest stretch
    // past its bytes.
    struct Case {
        size_t bytes;
        int64_t mostReserved;
        int64_t mostReservations;
    };
    const Case kCases[] = {{500, 500 + 4096, 1},
                           {20 * 1024, 2 * 20 * 1024 + 8192, 4},
                           {2500 * 1024, 2500 * 1024 + 256 * 1024, 20}};
    for (const Case& c : kCases) {
        const std::vector<uint8_t> bytes = patternBytes(c.bytes, 14);
        TempFile file(".gif");
        const KernelSystemCounts before = systemCounts();
        ASSERT_GT(systemWritesOfASave(file.path(), bytes), 0);
        const KernelSystemCounts after = systemCounts();
        EXPECT_LE(after.bytesReserved - before.bytesReserved, c.mostReserved) << c.bytes;
        EXPECT_LE(after.reservations - before.reservations, c.mostReservations) << c.bytes;
        EXPECT_EQ(readFileBytes(file.path()) == bytes, true) << c.bytes;
    }
}

TEST(KernelWrites, WithoutReservationsEveryWriteGoesStraightToTheSystem) {
    // As on a file system whose fallocate says EOPNOTSUPP: nothing is held back, so nothing
    // could fail later than its own call.
    const std::vector<uint8_t> bytes = patternBytes(100 * 1024, 13);
    TempFile file(".gif");
    kernelTestingRefuseReservations(1);
    const int64_t writes = systemWritesOfASave(file.path(), bytes);
    kernelTestingRefuseReservations(0);
    EXPECT_EQ(writes, static_cast<int64_t>(2 * ((bytes.size() + 254) / 255)));
    EXPECT_EQ(readFileBytes(file.path()) == bytes, true);
    // Reservations back: held back again.
    EXPECT_LT(systemWritesOfASave(file.path(), bytes), 10);
}
