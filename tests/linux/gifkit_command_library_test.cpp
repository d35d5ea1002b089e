// make and edit run from a library of their own beside the executable, which info and extract
// never load: what the dynamic loader reports for each command, and the interruption cleanup
// of the commands that run from the library.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include "tests/linux/gifkit_runner.h"

namespace fs = std::filesystem;

namespace {

TEST(GifkitCommandLibrary, OnlyMakeAndEditLoadItAndTheQuantisingLibraries) {
    ScratchFolder folder;
    const std::vector<Rgba8> palette = {{0, 0, 0, 255}, {255, 0, 0, 255}};
    const std::string png = folder / "a.png", gif = folder / "a.gif";
    ASSERT_TRUE(writeIndexedFile(png, 4, 3, std::vector<uint8_t>(12, 1), palette));
    ASSERT_EQ(runGifkitWith({"make", gif, png}).status, 0);
    const struct {
        std::vector<std::string> arguments;
        bool loadsLibrary;
    } cases[] = {
        {{"info", gif}, false},
        {{"info", "--check", "--json", gif}, false},
        {{"extract", "--frames", "--sheet", "-o", folder / "out", gif}, false},
        {{"make", "--force", folder / "b.gif", png}, true},
        {{"edit", gif, "-o", folder / "c.gif", "--scale", "2"}, true},
    };
    const char* const quantising[] = {"libimagequant", "libgomp", "libpixman"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        // The loader names every object it maps, one "file=NAME" line each.
        const GifkitRun run = runShell("LD_DEBUG=files " + gifkitCommand(c.arguments));
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_NE(run.err.find("/libgifflt.so"), std::string::npos)
            << "no loader report: " << run.err;
        EXPECT_EQ(run.err.find("libgifkit-make-edit.so") != std::string::npos, c.loadsLibrary);
        for (const char* name : quantising)
            EXPECT_EQ(run.err.find(std::string("file=") + name) != std::string::npos,
                      c.loadsLibrary)
                << name;
        // Pages are measured by the filter's own encoder, compiled into the tool.
        EXPECT_EQ(run.err.find("file=libgif.so"), std::string::npos);
    }
}

// The library starts its own interruption cleanup: a signal in the middle of make or edit
// removes the temporary GIF and ends with the signal's status.
TEST(GifkitCommandLibrary, InterruptedMakeAndEditLeaveNoTemporaryFile) {
    ScratchFolder folder;
    std::vector<std::string> pngs;
    for (uint32_t k = 0; k < 6; ++k) {
        pngs.push_back(folder / ("noise-" + std::to_string(k) + ".png"));
        ASSERT_TRUE(writeNoisePng(pngs.back(), 1200, 777 + k));
    }
    const std::string large = folder / "large.gif";
    std::vector<std::string> makeLarge = {"make", large};
    makeLarge.insert(makeLarge.end(), pngs.begin(), pngs.end());
    ASSERT_EQ(runGifkitWith(makeLarge).status, 0);

    const std::string out = folder / "out";
    ASSERT_TRUE(fs::create_directory(out));
    std::vector<std::string> make = {"make", out + "/made.gif"};
    make.insert(make.end(), pngs.begin(), pngs.end());
    const struct {
        std::vector<std::string> arguments;
        int signal, status;
    } cases[] = {
        {make, SIGINT, 130},
        {{"edit", large, "-o", out + "/edited.gif", "--unoptimize"}, SIGTERM, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const InterruptedRun run = interruptGifkit(c.arguments, out, c.signal);
        ASSERT_TRUE(run.started);
        EXPECT_TRUE(run.temporarySeen) << "the run ended before its temporary file was seen";
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(listing(out).empty()) << listing(out).front();
    }
}

}  // namespace
