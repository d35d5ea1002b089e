// gifkit's promise that optimising is lossless: frames whose colours fit one table of 256
// entries (a transparent pixel taking one) come out of make, edit --optimize and edit
// --unoptimize exactly as they went in, compared with what giflib reads; only frames that truly
// need more are quantised, and only they bring the warning. And the same bytes whatever -j is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_files.h"

namespace {

// Colour k of a set of up to 512, every one different.
Rgba8 colorNumber(int k) {
    return {static_cast<uint8_t>(k % 256), static_cast<uint8_t>(40 + (k / 256) * 100), 77, 255};
}

// Two 32x32 frames that use exactly `colors` colours each; with `transparency`, some pixels of
// each are transparent as well (in make, those of the second show the first through them).
std::vector<Picture> framesOf(int colors, bool transparency) {
    std::vector<Picture> frames;
    for (int f = 0; f < 2; ++f) {
        Picture picture{32, 32, {}};
        for (int p = 0; p < 32 * 32; ++p) {
            Rgba8 color = colorNumber((p + f * 5) % colors);
            if (transparency && (f == 0 ? p >= 1000 : p % 97 == 96)) color = {0, 0, 0, 0};
            picture.rgba.insert(picture.rgba.end(), color.begin(), color.end());
        }
        frames.push_back(picture);
    }
    return frames;
}

// What make shows: each picture drawn over the frame before it.
std::vector<Picture> shownByMake(const std::vector<Picture>& pictures) {
    std::vector<Picture> shown = pictures;
    for (size_t f = 1; f < shown.size(); ++f)
        for (size_t i = 0; i < shown[f].rgba.size(); i += 4)
            if (shown[f].rgba[i + 3] == 0)
                std::copy(shown[f - 1].rgba.begin() + i, shown[f - 1].rgba.begin() + i + 4,
                          shown[f].rgba.begin() + i);
    return shown;
}

// The frames of a GIF file by giflib; empty when it does not read.
std::vector<Picture> framesOfFile(const std::string& path) {
    const auto file = readWithGiflib(path);
    return file ? giflibFrames(*file) : std::vector<Picture>{};
}

bool sameFrames(const std::vector<Picture>& expected, const std::vector<Picture>& actual) {
    if (expected.size() != actual.size()) return false;
    for (size_t f = 0; f < expected.size(); ++f)
        if (differingPixels(expected[f], actual[f]) != 0) return false;
    return true;
}

bool warnsOfColours(const GifkitRun& run) {
    return run.err.find("more than 256 colours") != std::string::npos;
}

TEST(GifkitLossless, FramesOfUpTo256EntriesComeOutExactly) {
    struct Case {
        int colors;
        bool transparency;
    };
    const Case cases[] = {{255, false}, {256, false}, {257, false},
                          {254, true},  {255, true},  {256, true}};
    for (const Case& c : cases) {
        const bool fits = c.colors + (c.transparency ? 1 : 0) <= 256;
        SCOPED_TRACE(std::to_string(c.colors) + " colours" +
                     (c.transparency ? " and transparency" : ""));
        ScratchFolder folder;
        const std::vector<Picture> pictures = framesOf(c.colors, c.transparency);
        std::vector<std::string> make = {"make", "--delay", "5", folder / "made.gif"},
                                 makeO0 = {"make", "-O0", "--delay", "5", folder / "o0.gif"};
        for (size_t f = 0; f < pictures.size(); ++f) {
            const std::string png = folder / ("f" + std::to_string(f) + ".png");
            ASSERT_TRUE(writeRgbaFile(png, pictures[f]));
            make.push_back(png);
            makeO0.push_back(png);
        }
        const GifkitRun made = runGifkitWith(make), madeO0 = runGifkitWith(makeO0);
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(madeO0.status, 0) << madeO0.err;
        const std::vector<Picture> expected = shownByMake(pictures);
        const std::vector<Picture> optimised = framesOfFile(folder / "made.gif");
        ASSERT_EQ(optimised.size(), expected.size());
        if (fits) {
            EXPECT_TRUE(sameFrames(framesOfFile(folder / "o0.gif"), optimised));
            EXPECT_TRUE(sameFrames(expected, optimised)) << "make changed a pixel";
        }

        // edit rewrites the frames of a file (every page a frame) without changing one.
        const std::vector<Picture> input = framesOfFile(folder / "o0.gif");
        for (const char* option : {"--optimize", "--unoptimize"}) {
            SCOPED_TRACE(option);
            const std::string out = folder / (std::string(option + 2) + ".gif");
            const GifkitRun edited = runGifkitWith({"edit", folder / "o0.gif", "-o", out, option});
            ASSERT_EQ(edited.status, 0) << edited.err;
            EXPECT_FALSE(warnsOfColours(edited)) << edited.err;
            EXPECT_TRUE(sameFrames(input, framesOfFile(out)));
        }
        // Optimising an optimised file loses nothing either, and costs no bytes.
        const GifkitRun again =
            runGifkitWith({"edit", folder / "made.gif", "-o", folder / "again.gif", "--optimize"});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_FALSE(warnsOfColours(again)) << again.err;
        EXPECT_TRUE(sameFrames(optimised, framesOfFile(folder / "again.gif")));
        if (fits) {
            EXPECT_LE(readFileBytes(folder / "again.gif").size(),
                      readFileBytes(folder / "made.gif").size());
        }
    }
}

// A first frame of all 256 colours over half the screen, the other half transparent, then a
// frame that draws a few pixels into that half and one that changes nothing: the shared table
// has no room for a transparent index, so the frames that need one take tables of their own.
TEST(GifkitLossless, FramesNeedingTransparencyBesideAFullTable) {
    ScratchFolder folder;
    Picture first{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
    for (int p = 0; p < 32 * 16; ++p) {
        const Rgba8 color = colorNumber(p % 256);
        std::copy(color.begin(), color.end(), first.rgba.begin() + p * 4);
    }
    Picture second = first;
    for (int k = 0; k < 10; ++k) {
        const Rgba8 color = colorNumber(k * 20);
        std::copy(color.begin(), color.end(), second.rgba.begin() + ((20 + k) * 32 + 3 * k) * 4);
    }
    std::vector<std::string> make = {"make", "--delay", "5", folder / "made.gif"};
    const Picture pictures[] = {first, second, second};
    for (size_t f = 0; f < 3; ++f) {
        const std::string png = folder / ("f" + std::to_string(f) + ".png");
        ASSERT_TRUE(writeRgbaFile(png, pictures[f]));
        make.push_back(png);
    }
    const GifkitRun made = runGifkitWith(make);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<Picture> frames = framesOfFile(folder / "made.gif");
    EXPECT_TRUE(sameFrames({first, second, second}, frames));
    const auto file = readWithGiflib(folder / "made.gif");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->pages.size(), 3u);
    EXPECT_LT(file->pages[1].width * file->pages[1].height, 32 * 16) << "page 2 is not whole";
}

// A file whose third frame truly changes more than 256 colours: the second page restores the
// first (disposal 3), the third draws 256 new colours over half of it, so that from the second
// frame to the third the new colours and the first frame's other half change. edit says so in
// one warning, and the first two frames stay exact.
TEST(GifkitLossless, OnlyFramesOfMoreThan256ColoursWarn) {
    ScratchFolder folder;
    const auto table = [](int set) {
        std::vector<uint8_t> rgb;
        for (int k = 0; k < 256; ++k) {
            const Rgba8 color = colorNumber(k + 256 * (set % 2));
            rgb.insert(rgb.end(), {color[0], static_cast<uint8_t>(color[1] + set * 3), color[2]});
        }
        return rgb;
    };
    std::vector<uint8_t> whole(32 * 16), half(16 * 16);
    for (size_t p = 0; p < whole.size(); ++p) whole[p] = static_cast<uint8_t>(p * 7 % 256);
    for (size_t p = 0; p < half.size(); ++p) half[p] = static_cast<uint8_t>(p);
    GifBuilder gif;
    gif.header(32, 16, 0xF7).colorTable(256, table(0));
    gif.graphicControl(0x04, 5, 0).image(0, 0, 32, 16, whole, 8);
    gif.graphicControl(0x0C, 5, 0).descriptor(0, 0, 32, 16, 0x87).colorTable(256, table(1));
    gif.imageData(8, lzwLiteralStream(whole, 8));
    gif.graphicControl(0x04, 5, 0).descriptor(0, 0, 16, 16, 0x87).colorTable(256, table(2));
    gif.imageData(8, lzwLiteralStream(half, 8));
    writeFileBytes(folder / "in.gif", gif.trailer().bytes);
    const std::vector<Picture> input = framesOfFile(folder / "in.gif");
    ASSERT_EQ(input.size(), 3u);
    for (const char* option : {"--optimize", "--unoptimize"}) {
        SCOPED_TRACE(option);
        const GifkitRun run =
            runGifkitWith({"edit", folder / "in.gif", "-o", folder / "out.gif", "--force", option});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(warnsOfColours(run)) << run.err;
        EXPECT_EQ(run.errLines().size(), 1u) << run.err;
        const std::vector<Picture> output = framesOfFile(folder / "out.gif");
        ASSERT_EQ(output.size(), 3u);
        EXPECT_EQ(differingPixels(input[0], output[0]), 0);
        EXPECT_EQ(differingPixels(input[1], output[1]), 0);
        EXPECT_GT(psnrOf(input[2], output[2]), 30);
    }
}

// An indexed PNG keeps the colours it uses, not the unused end of its table.
TEST(GifkitLossless, IndexedInputsKeepOnlyTheColoursTheyUse) {
    ScratchFolder folder;
    std::vector<Rgba8> palette;
    for (int k = 0; k < 256; ++k) palette.push_back(colorNumber(k));
    std::vector<uint8_t> low(24 * 24), high(24 * 24);
    for (size_t p = 0; p < low.size(); ++p) {
        low[p] = static_cast<uint8_t>(p % 16);
        high[p] = static_cast<uint8_t>(p % 2 ? 200 : 3);
    }
    ASSERT_TRUE(writeIndexedFile(folder / "low.png", 24, 24, low, palette));
    ASSERT_TRUE(writeIndexedFile(folder / "high.png", 24, 24, high, palette));
    for (const char* name : {"low", "high"}) {
        SCOPED_TRACE(name);
        const std::string out = folder / (std::string(name) + ".gif");
        ASSERT_EQ(runGifkitWith({"make", out, folder / (std::string(name) + ".png")}).status, 0);
        const auto file = readWithGiflib(out);
        ASSERT_TRUE(file);
        // 16 colours in a table of 16; two colours far apart in the table in one of 2.
        EXPECT_EQ(file->globalColors.size(), std::string(name) == "low" ? 16u : 2u);
        Picture original;
        ASSERT_TRUE(readRgbaFile(folder / (std::string(name) + ".png"), original));
        const std::vector<Picture> frames = giflibFrames(*file);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(differingPixels(original, frames[0]), 0);
    }
}

// make and edit give the same bytes whatever the number of threads.
TEST(GifkitLossless, TheSameBytesAtOneThreadAndAtTheDefault) {
    ScratchFolder folder;
    std::vector<std::string> one = {"make", "-j", "1", folder / "one.gif"},
                             all = {"make", folder / "all.gif"};
    for (int f = 0; f < 6; ++f) {
        std::vector<Picture> pictures = framesOf(300 + f * 20, f % 2 == 1);
        const std::string png = folder / ("f" + std::to_string(f) + ".png");
        ASSERT_TRUE(writeRgbaFile(png, pictures[f % 2]));
        one.push_back(png);
        all.push_back(png);
    }
    ASSERT_EQ(runGifkitWith(one).status, 0);
    ASSERT_EQ(runGifkitWith(all).status, 0);
    EXPECT_EQ(readFileBytes(folder / "one.gif"), readFileBytes(folder / "all.gif"));
    for (const std::vector<std::string>& edit : {std::vector<std::string>{"--optimize"},
                                                 {"--unoptimize"},
                                                 {"--scale", "0.5"},
                                                 {"--colors", "40"}}) {
        SCOPED_TRACE(edit[0]);
        std::vector<std::string> editOne = {
            "edit", folder / "one.gif", "-o", folder / "e1.gif", "--force", "-j", "1"};
        std::vector<std::string> editAll = {"edit", folder / "one.gif", "-o", folder / "ea.gif",
                                            "--force"};
        editOne.insert(editOne.end(), edit.begin(), edit.end());
        editAll.insert(editAll.end(), edit.begin(), edit.end());
        ASSERT_EQ(runGifkitWith(editOne).status, 0);
        ASSERT_EQ(runGifkitWith(editAll).status, 0);
        EXPECT_EQ(readFileBytes(folder / "e1.gif"), readFileBytes(folder / "ea.gif"));
    }
}

}  // namespace
