// gifkit make and edit hold only a few frames at a time, however many there are: the peak
// resident memory of a long animation stays that of a short one, and its frames still show the
// inputs exactly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"

namespace {

constexpr int kWidth = 200, kHeight = 150;

// A still background of 100 colours and a square that moves and changes colour: few enough
// colours in all for the animation to be lossless.
Picture movingSquare(int frame) {
    Picture picture{kWidth, kHeight, {}};
    const int left = (frame * 3) % (kWidth - 20), top = (frame * 2) % (kHeight - 20);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool square = x >= left && x < left + 20 && y >= top && y < top + 20;
            const Rgba8 color = square ? Rgba8{250, static_cast<uint8_t>((frame % 50) * 5), 30, 255}
                                       : Rgba8{static_cast<uint8_t>(x / 20 * 25),
                                               static_cast<uint8_t>(y / 15 * 25), 120, 255};
            picture.rgba.insert(picture.rgba.end(), color.begin(), color.end());
        }
    return picture;
}

// `count` frames of the moving square as PNG files in `folder`, their names added to `names`.
bool writeFrames(const ScratchFolder& folder, int count, std::vector<Picture>& pictures,
                 std::vector<std::string>& names) {
    for (int f = 0; f < count; ++f) {
        pictures.push_back(movingSquare(f));
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.png", f);
        names.push_back(folder / name);
        if (!writeRgbaFile(names.back(), pictures.back())) return false;
    }
    return true;
}

// The peak resident memory, in KiB, of `command` run by the shell (the shell replaced by the
// command), and its exit status.
long peakKilobytes(const std::string& command, int& status) {
    const std::string line = "exec " + command + " >/dev/null 2>&1";
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    rusage usage{};
    int raw = 0;
    if (child < 0 || wait4(child, &raw, 0, &usage) != child) return -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return usage.ru_maxrss;
}

// Runs both gifkit commands: the long one's peak resident memory stays within the room of a
// few frames (left for the allocator) of the short one's.
void expectTheSamePeak(const std::vector<std::string>& shortArguments,
                       const std::vector<std::string>& longArguments) {
    int shortStatus = -1, longStatus = -1;
    const long shortPeak = peakKilobytes(gifkitCommand(shortArguments), shortStatus);
    const long longPeak = peakKilobytes(gifkitCommand(longArguments), longStatus);
    ASSERT_EQ(shortStatus, 0);
    ASSERT_EQ(longStatus, 0);
    const long frameKilobytes = kWidth * kHeight * 4 / 1024;
    EXPECT_LT(longPeak, shortPeak + 50 * frameKilobytes)
        << "short " << shortPeak << " KiB, long " << longPeak << " KiB";
}

}  // namespace

TEST(GifkitMemory, FiveHundredFramesNeedNoMoreThanThirtyTwo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
    ScratchFolder folder;
    std::vector<Picture> pictures;
    std::vector<std::string> inputs;
    ASSERT_TRUE(writeFrames(folder, 500, pictures, inputs));
    // A fixed number of threads: each keeps its own pool of freed memory.
    std::vector<std::string> shortArguments = {"make", "-j", "4", folder / "short.gif"};
    shortArguments.insert(shortArguments.end(), inputs.begin(), inputs.begin() + 32);
    std::vector<std::string> longArguments = {"make", "-j", "4", folder / "long.gif"};
    longArguments.insert(longArguments.end(), inputs.begin(), inputs.end());
    // Holding every frame would take 468 more frames of RGBA at least (55 MiB).
    ASSERT_NO_FATAL_FAILURE(expectTheSamePeak(shortArguments, longArguments));

    const std::optional<OracleFile> made = readWithGiflib(folder / "long.gif");
    ASSERT_TRUE(made);
    const std::vector<Picture> shown = giflibFrames(*made);
    ASSERT_EQ(shown.size(), pictures.size());
    for (size_t f = 0; f < shown.size(); ++f)
        ASSERT_EQ(differingPixels(pictures[f], shown[f]), 0) << "frame " << f + 1;
}

// Every kind of edit reads the file a page at a time: optimising whole frames, changing only
// the delays, and taking the pages backwards (put aside on disk) need no more memory for 500
// pages than for 32 of them.
TEST(GifkitMemory, EditingFiveHundredPagesNeedsNoMoreThanThirtyTwo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
    ScratchFolder folder;
    std::vector<Picture> pictures;
    std::vector<std::string> make = {"make", "-O0", "-j", "4", folder / "whole.gif"};
    ASSERT_TRUE(writeFrames(folder, 500, pictures, make));
    int status = -1;
    ASSERT_GE(peakKilobytes(gifkitCommand(make), status), 0);
    ASSERT_EQ(status, 0);
    const std::vector<std::vector<std::string>> edits = {
        {"--optimize"}, {"--delay", "5"}, {"--pages", "500-1"}};
    for (const std::vector<std::string>& edit : edits) {
        SCOPED_TRACE(edit[0]);
        std::vector<std::string> shortArguments = {
            "edit", "-j", "4", folder / "whole.gif", "-o", folder / "short.gif", "--force"};
        std::vector<std::string> longArguments = shortArguments;
        longArguments[5] = folder / "long.gif";
        longArguments.insert(longArguments.end(), edit.begin(), edit.end());
        shortArguments.insert(shortArguments.end(), edit.begin(), edit.end());
        if (edit[0] == "--pages") {
            shortArguments.back() = "32-1";
        } else {
            shortArguments.insert(shortArguments.end(), {"--pages", "1-32"});
        }
        ASSERT_NO_FATAL_FAILURE(expectTheSamePeak(shortArguments, longArguments));
        const std::optional<OracleFile> made = readWithGiflib(folder / "long.gif");
        ASSERT_TRUE(made);
        const std::vector<Picture> shown = giflibFrames(*made);
        ASSERT_EQ(shown.size(), pictures.size());
        const bool backwards = edit[0] == "--pages";
        for (size_t f = 0; f < shown.size(); ++f)
            ASSERT_EQ(differingPixels(pictures[backwards ? shown.size() - 1 - f : f], shown[f]), 0)
                << "frame " << f + 1;
    }
}
