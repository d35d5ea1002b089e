// The kernel's file handles as many callers use them: threads opening, reading, seeking and
// closing handles on shared and private files at once; a writer and readers on one file, reading
// and writing (held back or not) against a model of a plain file; and a file changed outside the
// kernel, which every later open and every seek back sees as it now is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel_services.h"
#include "tests/support/save_host.h"
#include "tests/support/test_files.h"

namespace {

// Checks the kernel's open, read, seek, write and close calls by predicting every result and
// comparing. One helper makes a seeded random walk over a file of known bytes and returns its
// first mismatch as text, which lets threads run it and leave the asserting to the main thread.
// The mixed read and write test keeps its own byte vector and one position per handle, updates
// them beside each kernel call and stops at the first disagreement. The outside-change test
// rewrites the file between walks while one early handle stays open.
constexpr int32_t kSeekFromEnd = 2;
constexpr int32_t kOpenReadWriteAppend = kOpenReadWrite | 0x0008;  // the runtime's append flag

// Opens the file, jumps and reads about as a page walk and a page load do (small reads, skips
// within and beyond a window, a return to the start, large reads), checks every byte against
// what the file holds, closes. Returns the first difference, or an empty string.
std::string walkFile(const std::string& path, const std::vector<uint8_t>& content, uint32_t seed) {
    const int32_t handle = kernelOpen(path.c_str(), kOpenReadOnly, kPermissionRead);
    if (handle < 0) return "open failed";
    std::mt19937 random(seed);
    const int32_t kReads[] = {1, 1, 3, 9, 255, 768, 4096, 20000, 70000};
    const int32_t kSkips[] = {0, 1, 254, 255, 3000, 70000, -500};
    const int32_t size = static_cast<int32_t>(content.size());
    // As large as the largest entry of kReads; a larger read size needs a larger buffer.
    std::vector<uint8_t> got(70000);
    std::string failure;
    int32_t position = 0;
    for (int step = 0; step < 60 && failure.empty(); ++step) {
        const int kind = static_cast<int>(random() % 8);
        if (kind == 0) {
            position = static_cast<int32_t>(random() % static_cast<uint32_t>(size));
            if (kernelSeek(handle, position, kSeekFromStart) != position) failure = "seek";
        } else if (kind == 1) {
            const int32_t skip = kSkips[random() % (sizeof(kSkips) / sizeof(kSkips[0]))];
            // A skip back stops at the start of the file, while a skip forward may go past its
            // end: at 20000 of 30000 bytes, a skip of 70000 gives 90000, and the kernel must
            // accept it.
            const int32_t target = std::max(0, position + skip);
            if (kernelSeek(handle, target - position, kSeekFromCurrent) != target) failure = "skip";
            position = target;
        } else {
            const int32_t count = kReads[random() % (sizeof(kReads) / sizeof(kReads[0]))];
            // A read stops at the end of the file and gives 0 bytes beyond it: with 30000 bytes,
            // 4096 asked for at 29000 gives 1000, and at 90000 the negative remainder becomes 0.
            const int32_t expected = std::max(0, std::min(count, size - position));
            const int32_t read = kernelRead(handle, got.data(), count);
            if (read != expected) {
                failure = "read of " + std::to_string(count) + " at " + std::to_string(position) +
                          " gave " + std::to_string(read);
            } else if (!std::equal(got.begin(), got.begin() + read, content.begin() + position)) {
                failure = "bytes at " + std::to_string(position) + " differ";
            }
            position += std::max(0, read);
        }
        // A seek of 0 from the current position moves nothing and returns where the handle stands,
        // so each step also checks that the kernel's position agrees with the one kept here.
        if (failure.empty() && kernelSeek(handle, 0, kSeekFromCurrent) != position)
            failure = "tell";
    }
    // The handle is closed after a failed walk too, but a failing close is reported only when
    // nothing went wrong earlier, so the first cause is kept.
    if (kernelClose(handle) != 0 && failure.empty()) failure = "close";
    return failure;
}

// A plain file as the system keeps it, with several positions on it.
struct SharedModel {
    std::vector<uint8_t> bytes;
    // One position per open handle, at the same index as in the test's list of handles; index 0
    // belongs to the writer.
    std::vector<int64_t> positions;
};

}  // namespace

TEST(KernelHandles, ThreadsOpeningReadingAndClosingAtOnceGetTheSameBytesAsAlone) {
    constexpr int kThreads = 16;
    constexpr int kShared = 3;
    std::vector<std::vector<uint8_t>> contents;
    std::vector<std::unique_ptr<TempFile>> files;
    // The first kShared files are for all threads, the rest for one thread each. Every file has
    // its own length and seed, so bytes served from the wrong file would not match.
    for (int f = 0; f < kShared + kThreads; ++f) {
        contents.push_back(noiseIndices(30000 + static_cast<size_t>(f) * 23011, 8,
                                        100u + static_cast<uint32_t>(f)));
        files.push_back(std::make_unique<TempFile>(contents.back(), ".bin"));
    }
    // Alone first: the walks themselves must be right.
    for (int f = 0; f < kShared + kThreads; ++f) {
        ASSERT_EQ(walkFile(files[f]->path(), contents[f], 7), "") << "file " << f;
    }
    // One slot per thread, written by that thread alone and read only after the joins, so no lock
    // is needed.
    std::vector<std::string> failures(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread reports in and then waits for the last one, so that the walks overlap
            // instead of the first threads finishing before the others start.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (uint32_t round = 0; round < 40 && failures[t].empty(); ++round) {
                // Every other walk on a file the other threads walk too.
                const int f =
                    round % 2 ? kShared + t
                              : static_cast<int>((round / 2 + static_cast<uint32_t>(t)) % kShared);
                const std::string failure =
                    walkFile(files[f]->path(), contents[f], round * 31u + static_cast<uint32_t>(t));
                if (!failure.empty()) failures[t] = "file " + std::to_string(f) + ": " + failure;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(KernelHandles, AWriterAndReadersOnOneFileActAsOnePlainFile) {
    // One writer (read-write, or appending after a reopening) and two readers, in a random mix
    // of reads, writes, seeks from every origin, tells, reopenings and emptyings by a new
    // writer in the old one's place; every result and the file at the end as the model has
    // them.
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        TempFile file(".bin");
        SharedModel model;
        model.bytes = noiseIndices(150000, 8, seed);
        writeFileBytes(file.path(), model.bytes);
        // Entry 0 is the writer's and changes as it is reopened, so the array cannot be const; the
        // two readers keep theirs.
        int32_t kFlags[] = {kOpenReadWrite, kOpenReadOnly, kOpenReadOnly};
        bool writerAppends = false;
        std::vector<int32_t> handles;
        for (const int32_t flags : kFlags) {
            handles.push_back(kernelOpen(
                file.name(), flags, flags == kOpenReadOnly ? kPermissionRead : kPermissionWrite));
            ASSERT_GE(handles.back(), 0);
            model.positions.push_back(0);
        }
        std::mt19937 random(seed);
        const int32_t kSizes[] = {1, 2, 13, 254, 255, 4096, 30000, 65536, 70001};
        // Both buffers hold the largest entry of kSizes.
        std::vector<uint8_t> got(70001), want(70001);
        std::string failure;
        std::vector<std::string> recent;  // the steps before a failure, to tell what led to it
        for (int step = 0; step < 1500 && failure.empty(); ++step) {
            const size_t which = random() % handles.size();
            const int32_t handle = handles[which];
            int64_t& position = model.positions[which];
            // Of 20 kinds, 0 to 6 read, 7 to 13 write, 14 to 17 seek and 18 reopens; 19 empties
            // the file for the writer and reopens for a reader.
            const int kind = static_cast<int>(random() % 20);
            const int32_t size = kSizes[random() % (sizeof(kSizes) / sizeof(kSizes[0]))];
            int32_t result = 0, expected = 0;
            std::string what;
            if (kind < 7) {
                what = "read " + std::to_string(size) + " at " + std::to_string(position);
                result = kernelRead(handle, got.data(), size);
                // A handle may stand past the end, after a seek or after the writer emptied the
                // file. The count is then 0, and the copy below starts from the end so that its
                // iterator stays within the vector.
                const int64_t available =
                    std::max<int64_t>(0, static_cast<int64_t>(model.bytes.size()) - position);
                expected = static_cast<int32_t>(std::min<int64_t>(size, available));
                std::copy_n(
                    model.bytes.begin() +
                        std::min<int64_t>(position, static_cast<int64_t>(model.bytes.size())),
                    expected, want.begin());
                // Bytes are compared only when the count is right; a wrong count is reported by
                // the common check after the branches.
                if (result == expected &&
                    !std::equal(got.begin(), got.begin() + result, want.begin())) {
                    const auto where =
                        std::mismatch(got.begin(), got.begin() + result, want.begin());
                    failure = "bytes of step " + std::to_string(step) + " (" + what +
                              ") differ from " +
                              std::to_string(position + (where.first - got.begin()));
                }
                position += expected;
            } else if (kind < 14 && which == 0) {
                // Five of the seven write kinds are cut to 300 bytes, so that small writes, which
                // a kernel may hold back, are frequent among the large ones.
                const int32_t count = kind < 12 ? std::min(size, 300) : size;
                const std::vector<uint8_t> bytes = noiseIndices(
                    static_cast<size_t>(count), 8, seed * 1000u + static_cast<uint32_t>(step));
                what = "write " + std::to_string(count) + " through " + std::to_string(which);
                result = kernelWrite(handle, bytes.data(), count);
                // Added before the model changes, so the text gives the place and file size the
                // write started from.
                what += " at " +
                        std::to_string(writerAppends ? static_cast<int64_t>(model.bytes.size())
                                                     : position) +
                        " size " + std::to_string(model.bytes.size());
                // An appending write goes to the end wherever the handle stood, and leaves the
                // handle at the new end.
                if (writerAppends) position = static_cast<int64_t>(model.bytes.size());
                // A write past the end fills the gap with zeros: 13 bytes at 1500 in a file of
                // 1000 make it 1513 long, with 1000 to 1499 zero.
                if (model.bytes.size() < static_cast<size_t>(position + count))
                    model.bytes.resize(static_cast<size_t>(position + count), 0);
                std::copy(bytes.begin(), bytes.end(), model.bytes.begin() + position);
                position += count;
                expected = count;
            } else if (kind < 14) {
                continue;  // readers do not write
            } else if (kind < 18) {
                // Kinds 14 to 16 stand for origins 0 to 2; kind 17 also seeks from the current
                // position.
                const int32_t origin = kind - 14 < 3 ? kind - 14 : kSeekFromCurrent;
                // From the start, offsets run from -1000 to 198999, otherwise from -100000 to
                // 99999, so targets fall before the start, inside the file and past its end.
                const int32_t offset = static_cast<int32_t>(random() % 200000) -
                                       (origin == kSeekFromStart ? 1000 : 100000);
                what = "seek " + std::to_string(offset) + " from " + std::to_string(origin);
                result = kernelSeek(handle, offset, origin);
                const int64_t base = origin == kSeekFromStart ? 0
                                     : origin == kSeekFromCurrent
                                         ? position
                                         : static_cast<int64_t>(model.bytes.size());
                // A target before the start must give -1 and leave the position alone; one past
                // the end is accepted and does not lengthen the file.
                expected = base + offset < 0 ? -1 : static_cast<int32_t>(base + offset);
                if (expected >= 0) position = expected;
            } else if (kind == 18 || which != 0) {
                what = "reopen " + std::to_string(which);
                result = kernelClose(handle);
                if (which == 0) {
                    // Each reopening of the writer switches between plain and appending writes.
                    // The expected result stays 0, which checks the close; the new handle starts
                    // at 0 in either mode.
                    writerAppends = !writerAppends;
                    kFlags[0] = writerAppends ? kOpenReadWriteAppend : kOpenReadWrite;
                }
                handles[which] = kernelOpen(file.name(), kFlags[which],
                                            which == 0 ? kPermissionWrite : kPermissionRead);
                position = 0;
                if (handles[which] < 0) failure = "reopen failed";
            } else {
                what = "empty by a new writer";
                result = kernelClose(handle);
                handles[0] = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
                kFlags[0] = kOpenReadWrite;
                writerAppends = false;
                position = 0;
                // Only the writer's position is reset. The readers stay open where they were, so
                // they must read nothing until the file grows past them again.
                model.bytes.clear();
                if (handles[0] < 0) failure = "emptying open failed";
            }
            if (failure.empty() && result != expected) {
                failure = "step " + std::to_string(step) + " (" + what + "): kernel " +
                          std::to_string(result) + ", model " + std::to_string(expected);
            }
            // The failing step is recorded as well, so the last line of the trace is the one that
            // disagreed.
            recent.push_back(std::to_string(which) + ": " + what + " -> " + std::to_string(result));
            if (recent.size() > 12) recent.erase(recent.begin());
        }
        if (!failure.empty()) {
            for (const std::string& line : recent) failure += "\n  " + line;
        }
        for (const int32_t handle : handles) EXPECT_EQ(kernelClose(handle), 0);
        EXPECT_EQ(failure, "") << "seed " << seed;
        // Read after every handle is closed, when all the writer held back must have reached the
        // file.
        EXPECT_EQ(readFileBytes(file.path()) == model.bytes, true)
            << "seed " << seed << ": file contents differ";
    }
}

TEST(KernelHandles, AChangeOutsideTheKernelIsSeenByEveryLaterOpenWhateverStaysOpen) {
    namespace fs = std::filesystem;
    const std::vector<uint8_t> first = noiseIndices(100000, 8, 21);
    TempFile file(first, ".bin");
    // A handle that stays open, as a host's walk does, holds a window of the old bytes.
    const int32_t keeper = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    ASSERT_GE(keeper, 0);
    std::vector<uint8_t> got(first.size());
    EXPECT_EQ(kernelRead(keeper, got.data(), 60000), 60000);
    // These 600 single-byte reads leave the handle at 60600, inside the file, where small reads
    // are likely to be served from memory.
    for (int i = 0; i < 60000; i += 100) EXPECT_EQ(kernelRead(keeper, got.data(), 1), 1);
    EXPECT_EQ(walkFile(file.path(), first, 3), "");

    struct Change {
        const char* what;
        size_t size;
        bool sameTime;
    };
    const Change kChanges[] = {
        {"other bytes, same length, later time", first.size(), false},
        {"a shorter file", 50000, false},
        {"a longer file", 150000, true},
        {"other bytes, same length, same time", first.size(), true},
    };
    uint32_t seed = 30;
    for (const Change& change : kChanges) {
        // Taken before the rewrite, which would otherwise replace it. Setting the time explicitly
        // makes it equal or two seconds later, however coarse the file system's clock is.
        const fs::file_time_type before = fs::last_write_time(file.path());
        const std::vector<uint8_t> next = noiseIndices(change.size, 8, ++seed);
        writeFileBytes(file.path(), next);  // outside the kernel, the same file
        fs::last_write_time(file.path(),
                            change.sameTime ? before : before + std::chrono::seconds(2));
        EXPECT_EQ(walkFile(file.path(), next, seed), "") << change.what;
        const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
        ASSERT_GE(handle, 0);
        // One byte more than the file holds, so that a kernel still going by an older, longer
        // length would return too many; the spare byte is dropped before comparing.
        std::vector<uint8_t> whole(next.size() + 1);
        EXPECT_EQ(kernelRead(handle, whole.data(), static_cast<int32_t>(whole.size())),
                  static_cast<int32_t>(next.size()));
        whole.pop_back();
        EXPECT_EQ(whole == next, true) << change.what;
        EXPECT_EQ(kernelClose(handle), 0);
    }

    // A write through the kernel is seen by every later open at once, even at the same time
    // and length.
    const std::vector<uint8_t> current = readFileBytes(file.path());
    const int32_t writer = kernelOpen(file.name(), kOpenReadWrite, kPermissionWrite);
    ASSERT_GE(writer, 0);
    // Taken before the write and put back after the close: three bytes are overwritten in place,
    // so neither length nor time then tells of the change.
    const fs::file_time_type before = fs::last_write_time(file.path());
    EXPECT_EQ(kernelSeek(writer, 1000, kSeekFromStart), 1000);
    const uint8_t marks[3] = {0xA1, 0xB2, 0xC3};
    EXPECT_EQ(kernelWrite(writer, marks, 3), 3);
    std::vector<uint8_t> expected = current;
    std::copy(marks, marks + 3, expected.begin() + 1000);
    EXPECT_EQ(walkFile(file.path(), expected, 77), "") << "while the writer is open";
    EXPECT_EQ(kernelClose(writer), 0);
    fs::last_write_time(file.path(), before);
    EXPECT_EQ(walkFile(file.path(), expected, 78), "") << "after the writer closed";
    // The handle opened before all the changes goes back from 60600 to 999. Its five bytes take in
    // the three marks and one neighbour on each side, so old bytes would show.
    EXPECT_EQ(kernelSeek(keeper, 999, kSeekFromStart), 999);
    EXPECT_EQ(kernelRead(keeper, got.data(), 5), 5);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 5, expected.begin() + 999));
    EXPECT_EQ(kernelClose(keeper), 0);
}
