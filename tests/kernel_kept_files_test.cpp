// Read-only files the kernel keeps open after their handles closed, for the next open of the
// same name: whatever happens to the file meanwhile (replaced by a rename, rewritten in place
// at the same length and time, truncated, removed), the next open reads it as it now is, with
// the host's own handle on it open or not. What is kept is bounded and given back: after a
// second unused, when descriptors run out, and after 100,000 different files nothing has grown.
// Windows keeps nothing, so a file the kernel had open can be deleted and replaced at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/kernel_services.h"
#include "kernel/kernel_testing.h"
#include "tests/support/save_host.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The whole file (the tests' files are small) through a new handle, or nothing when it cannot
// be opened.
Bytes readThroughKernel(const std::string& path, bool* opened = nullptr) {
    const int32_t handle = kernelOpen(path.c_str(), kOpenReadOnly, kPermissionRead);
    if (opened) *opened = handle >= 0;
    if (handle < 0) return {};
    Bytes bytes(8 * 1024);
    const int32_t got = kernelRead(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max(0, got)));
    kernelClose(handle);
    return bytes;
}

int32_t keptFiles() {
    int32_t kept = 0, noted = 0;
    kernelTestingKeptFiles(&kept, &noted);
    return kept;
}

void writeInPlace(const std::string& path, const Bytes& bytes) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

enum class Change { rename, inPlaceSameTime, truncate, remove };

// Changes the file as another program would; what it holds afterwards (empty when removed).
Bytes change(const std::string& path, Change how) {
    const Bytes next = noiseIndices(readFileBytes(path).size(), 8, 99);
    switch (how) {
        case Change::rename: {
            writeFileBytes(path + ".next", next);
            fs::rename(path + ".next", path);
            return next;
        }
        case Change::inPlaceSameTime: {
            const fs::file_time_type before = fs::last_write_time(path);
            writeInPlace(path, next);
            fs::last_write_time(path, before);
            return next;
        }
        case Change::truncate: fs::resize_file(path, 1000); return Bytes(readFileBytes(path));
        case Change::remove: fs::remove(path); return {};
    }
    return {};
}

}  // namespace

TEST(KernelKeptFiles, AFileChangedWhileKeptIsReadAsItNowIs) {
    struct Case {
        const char* what;
        Change how;
    };
    const Case kCases[] = {{"replaced by a rename", Change::rename},
                           {"rewritten in place, same length and time", Change::inPlaceSameTime},
                           {"truncated", Change::truncate},
                           {"removed", Change::remove}};
    for (const bool hostHandleOpen : {false, true}) {
        for (const Case& c : kCases) {
#if defined(_WIN32)
            if (c.how == Change::rename && hostHandleOpen) continue;  // refused by the system
            if (c.how == Change::remove && hostHandleOpen) continue;
#endif
            const std::string what =
                std::string(c.what) + (hostHandleOpen ? ", the host's handle open" : "");
            const Bytes first = noiseIndices(5000, 8, 7);
            TempFile file(first, ".bin");
            const int32_t host =
                hostHandleOpen ? kernelOpen(file.name(), kOpenReadOnly, kPermissionRead) : -1;
            EXPECT_EQ(readThroughKernel(file.path()), first) << what;
            EXPECT_EQ(readThroughKernel(file.path()), first) << what;
            const int32_t keptBefore = keptFiles();
            const Bytes now = change(file.path(), c.how);
            bool opened = false;
            const Bytes read = readThroughKernel(file.path(), &opened);
            EXPECT_EQ(opened, c.how != Change::remove) << what;
            EXPECT_EQ(read, now) << what;
            if (host >= 0) { EXPECT_EQ(kernelClose(host), 0); }
            // A removed file keeps no descriptor: its space comes back. (Windows keeps none.)
            if (c.how == Change::remove && !hostHandleOpen) {
                EXPECT_LT(keptFiles(), std::max(keptBefore, 1)) << what;
            }
        }
    }
}

TEST(KernelKeptFiles, AFileTheKernelHadOpenCanBeDeletedAndReplacedAtOnce) {
    // On Windows a file open anywhere cannot be deleted; nothing the host closed stays open.
    const Bytes first = noiseIndices(3000, 8, 8);
    TempFile file(first, ".bin");
    EXPECT_EQ(readThroughKernel(file.path()), first);
    std::error_code error;
    EXPECT_TRUE(fs::remove(file.path(), error)) << error.message();
    const Bytes second = noiseIndices(4000, 8, 9);
    writeFileBytes(file.path() + ".new", second);
    fs::rename(file.path() + ".new", file.path(), error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(readThroughKernel(file.path()), second);
}

TEST(KernelKeptFiles, AReusedDescriptorSeesTheBytesAWriterStillHolds) {
    // The descriptor kept after the first read is reused by the last two; the writer opened
    // after it was kept must share its file's record with them, or they would not see what
    // it holds back.
    const Bytes first = noiseIndices(5000, 8, 12);
    TempFile file(first, ".bin");
    EXPECT_EQ(readThroughKernel(file.path()), first);
    const int32_t writer =
        kernelOpen(file.name(), kOpenReadWrite, kPermissionRead | kPermissionWrite);
    ASSERT_GE(writer, 0);
    const Bytes written = noiseIndices(100, 8, 13);
    ASSERT_EQ(kernelWrite(writer, written.data(), static_cast<int32_t>(written.size())), 100);
    Bytes expected = first;
    std::copy(written.begin(), written.end(), expected.begin());
    EXPECT_EQ(readThroughKernel(file.path()), expected);
    EXPECT_EQ(kernelClose(writer), 0);
    EXPECT_EQ(readThroughKernel(file.path()), expected);
}

#if !defined(_WIN32)

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

int32_t notedHandles() {
    int32_t kept = 0, noted = 0;
    kernelTestingKeptFiles(&kept, &noted);
    return noted;
}

}  // namespace

TEST(KernelKeptFiles, AKeptFileUnusedForASecondIsClosedAtTheNextCall) {
    TempFile file(noiseIndices(3000, 8, 10), ".bin");
    readThroughKernel(file.path());
    EXPECT_GE(keptFiles(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // Any open or close will do, even one that fails.
    EXPECT_LT(kernelOpen((file.path() + ".missing").c_str(), kOpenReadOnly, kPermissionRead), 0);
    EXPECT_EQ(keptFiles(), 0);
}

TEST(KernelKeptFiles, DescriptorsAndMemoryStayBoundedOverAHundredThousandFiles) {
    const std::string folder = fs::path(TempFile(".d").path()).string();
    fs::create_directory(folder);
    const Bytes bytes = noiseIndices(100, 8, 11);
    // Warm up what the loop uses, then measure.
    for (int i = 0; i < 200; ++i) {
        const std::string path = folder + "/" + std::to_string(i);
        writeFileBytes(path, bytes);
        readThroughKernel(path);
        fs::remove(path);
    }
    const int descriptorsBefore = openDescriptors();
    const long memoryBefore = residentKilobytes();
    bool allRead = true;
    for (int i = 0; i < 100000; ++i) {
        const std::string path = folder + "/" + std::to_string(i);
        writeFileBytes(path, bytes);
        allRead = allRead && readThroughKernel(path) == bytes;
        fs::remove(path);
    }
    EXPECT_TRUE(allRead);
    EXPECT_LE(keptFiles(), 64);
    EXPECT_EQ(notedHandles(), 0);
    EXPECT_LE(openDescriptors(), descriptorsBefore + 64);
    // AddressSanitizer holds freed memory back for a while (and finds leaks itself at exit).
    if (!kAddressSanitizer) {
        EXPECT_LE(residentKilobytes(), memoryBefore + 4096) << "kilobytes resident";
    }
    fs::remove_all(folder);
}

TEST(KernelKeptFiles, OutOfDescriptorsTheKeptOnesAreGivenBack) {
    // In a child, whose descriptor limit the test may lower.
    std::vector<std::unique_ptr<TempFile>> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(std::make_unique<TempFile>(noiseIndices(100, 8, 20u + i), ".bin"));
    TempFile last(noiseIndices(100, 8, 60), ".bin");
    const pid_t child = fork();
    if (child == 0) {
        for (const auto& file : files) readThroughKernel(file->path());
        if (keptFiles() < 2) _exit(3);
        // No descriptor left beyond those open now.
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) >= 0) highest = fd;
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(highest + 1);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(4);
        bool opened = false;
        readThroughKernel(last.path(), &opened);
        _exit(opened ? 0 : 5);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif
