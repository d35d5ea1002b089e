// Appends that run out of space on the real kernel, or whose process dies. A file-size limit
// makes the kernel's writes fail at a byte the test chooses, at every block boundary of the
// appended page and inside its blocks, or kills the process there with SIGXFSZ; a small tmpfs,
// where the test may mount one, runs out of room for real; SIGKILL stops an appending process
// before each of its calls to the kernel's files. After each failure or death giflib and the
// filter read the three original pages exactly, and an append with room again adds the page
// after them. Nothing here depends on when written bytes reach the disk:
// only on what the save returns and what the file holds afterwards.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/append_pages.h"
#include "tests/linux/file_size_limit.h"
#include "kernel/kernel_testing.h"
#include "tests/linux/giflib_oracle.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using namespace append_pages;

// Offsets, from the start of the page, at which the bytes of an appended page can be cut: the
// start of every block and of every sub-block's count and data, and the middle of each of them.
std::vector<size_t> cutsOfPage(const Bytes& file, size_t start) {
    std::set<size_t> cuts;
    auto piece = [&](size_t from, size_t length) {
        cuts.insert(from - start);
        if (length >= 2) cuts.insert(from - start + length / 2);
    };
    auto subBlocks = [&](size_t at) {
        while (at < file.size() && file[at] != 0) {
            piece(at, 1);
            piece(at + 1, file[at]);
            at += 1 + file[at];
        }
        piece(at, 1);  // the terminator
        return at + 1;
    };
    size_t at = start;
    while (at < file.size() && file[at] != 0x3B) {
        if (file[at] == 0x21) {
            piece(at, 2);
            at = subBlocks(at + 2);
        } else {
            piece(at, 1);
            const uint8_t packed = file[at + 9];
            piece(at + 1, 9);
            at += 10;
            if (packed & 0x80) {
                const size_t table = 3u << ((packed & 7) + 1);
                piece(at, table);
                at += table;
            }
            piece(at, 1);  // LZW minimum code size
            at = subBlocks(at + 1);
        }
    }
    piece(at, 1);  // the trailer
    cuts.erase(0);
    return {cuts.begin(), cuts.end()};
}

void expectSameGiflibPage(const OraclePage& actual, const OraclePage& expected,
                          const std::string& what) {
    EXPECT_EQ(actual.left, expected.left) << what;
    EXPECT_EQ(actual.top, expected.top) << what;
    EXPECT_EQ(actual.width, expected.width) << what;
    EXPECT_EQ(actual.height, expected.height) << what;
    EXPECT_EQ(actual.interlace, expected.interlace) << what;
    EXPECT_EQ(actual.localColors, expected.localColors) << what;
    EXPECT_EQ(actual.pixels, expected.pixels) << what;
    EXPECT_EQ(actual.comments, expected.comments) << what;
    EXPECT_EQ(actual.control.has_value(), expected.control.has_value()) << what;
}

// giflib's reading of the file: the original's pages, then `extra` more.
void expectGiflibReads(const std::string& path, const OracleFile& original, size_t extra,
                       const std::string& what) {
    int error = 0;
    const std::optional<OracleFile> file = readWithGiflib(path, &error);
    ASSERT_TRUE(file.has_value()) << what << ": giflib error " << error;
    EXPECT_EQ(file->screenWidth, original.screenWidth) << what;
    EXPECT_EQ(file->screenHeight, original.screenHeight) << what;
    EXPECT_EQ(file->globalColors, original.globalColors) << what;
    EXPECT_EQ(file->loopCount, original.loopCount) << what;
    ASSERT_EQ(file->pages.size(), original.pages.size() + extra) << what;
    for (size_t i = 0; i < original.pages.size(); ++i) {
        expectSameGiflibPage(file->pages[i], original.pages[i],
                             what + ", page " + std::to_string(i + 1));
    }
}

// Runs `work` in a child process and returns how it ended, as waitpid reports it.
template <typename Work>
int inChild(Work work) {
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return status;
}

// The kernel's file services, with the process killing itself before the nth call of write,
// seek or close: a process that dies at that point of a save.
std::atomic<int> gCallsBeforeDeath{0};
KernelServices gBuiltin{};
void dieAtTheNthCall() {
    if (gCallsBeforeDeath.fetch_sub(1) == 1) kill(getpid(), SIGKILL);
}
int32_t KERNEL_CALL dyingWrite(int32_t handle, const void* src, int32_t count) {
    dieAtTheNthCall();
    return gBuiltin.write(handle, src, count);
}
int32_t KERNEL_CALL dyingSeek(int32_t handle, int32_t offset, int32_t origin) {
    dieAtTheNthCall();
    return gBuiltin.seek(handle, offset, origin);
}
int32_t KERNEL_CALL dyingClose(int32_t handle) {
    dieAtTheNthCall();
    return gBuiltin.close(handle);
}
void dieAtCall(int n) {
    kernelBuiltinServices(&gBuiltin);
    KernelServices dying = gBuiltin;
    dying.write = dyingWrite;
    dying.seek = dyingSeek;
    dying.close = dyingClose;
    gCallsBeforeDeath = n;
    kernelInstallServices(&dying);
}

struct AppendSpaceTest : ::testing::Test {
    void SetUp() override {
        original = threePageAnimation();
        ASSERT_EQ(original.back(), 0x3B);
        appendPos = original.size() - 1;
        TempFile file(original);
        const std::optional<OracleFile> read = readWithGiflib(file.path());
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(read->pages.size(), 3u);
        originalGif = *read;
        originalView = viewThroughFilter(file.path());
        ASSERT_EQ(originalView.pageCount, 3);
    }

    // What an append with room writes to the untouched original.
    Bytes appendedTo(const PageToSave& page) {
        TempFile file(original);
        EXPECT_EQ(savePageTo(file.path(), page, true), ResultOk);
        return readFileBytes(file.path());
    }

    // After a failed append: the original for giflib and for the filter, with the trailer back
    // at the append point.
    void expectTakenBack(const std::string& path, const std::string& what) {
        const Bytes bytes = readFileBytes(path);
        ASSERT_GT(bytes.size(), appendPos) << what;
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + static_cast<long>(appendPos),
                               bytes.begin()))
            << what;
        EXPECT_EQ(bytes[appendPos], 0x3B) << what;
        expectGiflibReads(path, originalGif, 0, what);
        expectSameView(viewThroughFilter(path), originalView, what);
    }

    // An append with room again: the page after the originals, the file exactly as an append
    // to the untouched original makes it.
    void expectLaterAppend(const std::string& path, const PageToSave& page, const Bytes& appended,
                           const std::string& what) {
        EXPECT_EQ(savePageTo(path, page, true), ResultOk) << what;
        EXPECT_EQ(readFileBytes(path), appended) << what;
        expectGiflibReads(path, originalGif, 1, what + ", appended later");
    }

    Bytes original;
    size_t appendPos = 0;
    OracleFile originalGif;
    FilterView originalView;
};

}  // namespace

TEST_F(AppendSpaceTest, FileSizeLimitAtEveryBlockBoundaryAndInsideBlocks) {
    const Bytes appended = appendedTo(kAppended);
    const std::vector<size_t> cuts = cutsOfPage(appended, appendPos);
    const size_t pageBytes = appended.size() - appendPos;
    ASSERT_GT(cuts.size(), 60u);
    ASSERT_EQ(cuts.back(), pageBytes - 1);  // the last cut leaves out only the new trailer
    for (const size_t cut : cuts) {
        const std::string what = "limit " + std::to_string(cut) + " of " +
                                 std::to_string(pageBytes) + " bytes into the page";
        TempFile file(original);
        int32_t result = 0;
        {
            FileSizeLimit limit(appendPos + cut);
            if (!limit.active()) GTEST_SKIP() << "the file-size limit cannot be set";
            result = savePageTo(file.path(), kAppended, true);
        }
        EXPECT_EQ(result, ResultWriteFailed) << what;
        expectTakenBack(file.path(), what);
        expectLaterAppend(file.path(), kAppended, appended, what);
    }
}

// A disk that is really full: a small tmpfs in a mount namespace of the test's own, filled up to
// a few free pages of memory. Needs the right to make both; skipped otherwise.
TEST_F(AppendSpaceTest, FullDiskOnASmallTmpfs) {
    char folder[] = "/tmp/gif-full-disk-XXXXXX";
    if (!mkdtemp(folder)) GTEST_SKIP() << "no temporary folder";
    const std::string root = folder;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("gif-full-disk", root.c_str(), "tmpfs", 0, "size=256k") != 0) {
        rmdir(root.c_str());
        GTEST_SKIP() << "cannot mount a tmpfs here (errno " << errno << ")";
    }
    struct Unmount {
        const std::string& root;
        ~Unmount() {
            // The kernel keeps read-only descriptors for a moment after they close.
            kernelTestingGiveBackKept();
            umount(root.c_str());
            rmdir(root.c_str());
        }
    } unmountAtEnd{root};
    const PageToSave large = {200, 100, 15, 5};  // about 25 KB, over several memory pages
    const Bytes appended = appendedTo(large);
    const std::string path = root + "/animation.gif";
    const std::string filler = root + "/filler";
    const long pageSize = sysconf(_SC_PAGESIZE);
    const size_t pageBytes = appended.size() - appendPos;
    int failures = 0;
    for (long freePages = 0; freePages * pageSize < static_cast<long>(pageBytes); ++freePages) {
        const std::string what = std::to_string(freePages) + " free pages of memory";
        writeFileBytes(path, original);
        // Fill the disk to the last page, then give back as many pages as the case leaves free.
        const int fill = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fill, 0);
        const std::vector<char> chunk(static_cast<size_t>(pageSize), 'x');
        long written = 0;
        while (write(fill, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()))
            written += pageSize;
        close(fill);
        ASSERT_EQ(truncate(filler.c_str(), std::max(0L, written - freePages * pageSize)), 0);

        const int32_t result = savePageTo(path, large, true);
        if (result == ResultOk) {
            std::remove(filler.c_str());
            continue;  // the room left happened to hold the whole page
        }
        ++failures;
        EXPECT_EQ(result, ResultWriteFailed) << what;
        expectTakenBack(path, what);
        std::remove(filler.c_str());
        expectLaterAppend(path, large, appended, what);
    }
    EXPECT_GT(failures, 2);
    std::remove(path.c_str());
    std::remove(filler.c_str());
}

TEST_F(AppendSpaceTest, ProcessKilledBySigxfszAtEveryCutLeavesTheFileAsItWas) {
    const Bytes appended = appendedTo(kAppended);
    const std::vector<size_t> cuts = cutsOfPage(appended, appendPos);
    const size_t pageBytes = appended.size() - appendPos;
    int killed = 0;
    for (const size_t cut : cuts) {
        const std::string what = "limit " + std::to_string(cut) + " of " +
                                 std::to_string(pageBytes) + " bytes into the page";
        TempFile file(original);
        // The signal's own action, which ends the process at the write that crosses the limit.
        const int status = inChild([&] {
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = appendPos + cut;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
            _exit(savePageTo(file.path(), kAppended, true) == ResultWriteFailed ? 1 : 3);
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no file-size limit";
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 1))
            << what << ": status " << status;
        killed += WIFSIGNALED(status) ? 1 : 0;
        expectTakenBack(file.path(), what);
        expectLaterAppend(file.path(), kAppended, appended, what);
    }
    EXPECT_GT(killed, 0);
}

TEST_F(AppendSpaceTest, ProcessKilledBeforeAnyOfItsFileCallsLeavesTheFileAsItWas) {
    const Bytes appended = appendedTo(kAppended);
    int calls = 0;
    {
        TempFile file(original);
        RecordingKernel kernel;
        ASSERT_EQ(savePageTo(file.path(), kAppended, true), ResultOk);
        calls = kernel.count(Service::Write) + kernel.count(Service::Seek) +
                kernel.count(Service::Close);
    }
    ASSERT_GT(calls, 40);
    for (int n = 1; n <= calls; ++n) {
        const std::string what =
            "killed before file call " + std::to_string(n) + " of " + std::to_string(calls);
        TempFile file(original);
        const int status = inChild([&] {
            dieAtCall(n);
            savePageTo(file.path(), kAppended, true);
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;
        expectTakenBack(file.path(), what);
        expectLaterAppend(file.path(), kAppended, appended, what);
    }
}
