// gifkit as a user runs it: the built binary, driven through the shell, on PNG files drawn
// here and on the shared corpus. Its results are checked with libpng and with giflib, not with
// gifkit's own code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/gif_writing.h"

namespace fs = std::filesystem;

namespace {

using Color = std::array<uint8_t, 4>;

// Equal where the expectation is opaque; transparent where it is transparent (the colour of a
// transparent pixel carries no meaning).
int countDifferentPixels(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    // Sizes that differ give -1, so a caller expecting 0 fails instead of reading past the shorter
    // buffer. The loop below relies on this check, and on both sizes being multiples of four.
    if (expected.size() != actual.size()) return -1;
    int different = 0;
    for (size_t i = 0; i < expected.size(); i += 4) {
        // Alpha alone decides a pixel whose expectation is transparent. Otherwise all four bytes
        // must match, so an opaque expectation also rejects a transparent result of the same
        // colour.
        const bool same = expected[i + 3] == 0
                              ? actual[i + 3] == 0
                              : std::equal(&expected[i], &expected[i] + 4, &actual[i]);
        different += same ? 0 : 1;
    }
    return different;
}

// ---- make, info, extract with indexed input ---------------------------------------------------

struct IndexedCase {
    // Shown by SCOPED_TRACE when a case fails, since all the cases run inside one test.
    const char* name;
    int colors;  // palette entries of the input PNG
    int width, height, pages;
    // Passed right after "make", before the output path and the PNG files.
    std::vector<std::string> options;
    int transparentIndex;  // -1: opaque palette
    // The table holds 2^expectBits entries even when the PNG has fewer: 5 colours need 3 bits, so
    // giflib must see 8 entries. The case with --bits 8 expects 256 entries for 4 colours.
    int expectBits;        // global palette 2^bits
};

// InfoReportsThePageAttributesThatMakeWrote takes the third entry by its position and depends on
// its 33x7 size, its 16 colours and its transparent entry 3, so new cases belong at the end. A
// transparentIndex must lie below colors, or no palette entry becomes transparent.
const IndexedCase kIndexedCases[] = {
    {"two colours, 1 bit", 2, 9, 5, 1, {}, -1, 1},
    {"five colours become 3 bits, interlaced", 5, 17, 13, 2, {"--interlace"}, -1, 3},
    {"sixteen colours with a transparent entry",
     16,
     33,
     7,
     3,
     {"--delay", "7", "--disposal", "2"},
     3,
     4},
    {"200 colours, interlaced, looping", 200, 64, 40, 2, {"--interlace", "--loop", "3"}, -1, 8},
    {"four colours widened to 8 bits", 4, 10, 10, 2, {"--bits", "8", "--comment", "hello"}, -1, 8},
};

// The casts wrap values modulo 256: entry 7 of page 0 has red 7 * 37 = 259, stored as 3. Since 37
// is odd, up to 256 entries still get different reds, so no two entries of a palette are the same
// colour. The page number shifts every red by 11, which makes the palettes of a case's pages
// differ from one another.
std::vector<Color> casePalette(int colors, int transparentIndex, int page) {
    std::vector<Color> palette;
    for (int i = 0; i < colors; ++i)
        palette.push_back({static_cast<uint8_t>(i * 37 + page * 11),
                           static_cast<uint8_t>(255 - i * 5), static_cast<uint8_t>(i * 13 % 256),
                           static_cast<uint8_t>(i == transparentIndex ? 0 : 255)});
    return palette;
}

// One index a pixel, row by row, always below c.colors. With 5 colours, pixel (1, 1) of page 1
// gets (3 + 7 + 1) % 5 = 1. The result depends on the arguments alone, so the tests call this
// again for the expectation instead of keeping what they wrote.
std::vector<uint8_t> caseIndices(const IndexedCase& c, int page) {
    std::vector<uint8_t> indices;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            indices.push_back(static_cast<uint8_t>((x * 3 + y * 7 + page) % c.colors));
    return indices;
}

// Each case goes through the whole chain: PNG files written with libpng, make, a look at the GIF
// with giflib, info, then extract and a comparison with the first PNG files' colours. The indices
// themselves must survive, not only the colours, so a make that reordered the palette would fail
// here. A failing ASSERT leaves the function, and the cases after it do not run.
TEST(GifkitRoundTrip, IndexedPngsComeBackExactly) {
    for (const IndexedCase& c : kIndexedCases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::vector<std::string> make = {"make"};
        make.insert(make.end(), c.options.begin(), c.options.end());
        const std::string gif = folder / "out.gif";
        make.push_back(gif);
        std::vector<std::vector<uint8_t>> expectedRgba;
        for (int p = 0; p < c.pages; ++p) {
            const std::string png = folder / ("in" + std::to_string(p) + ".png");
            const auto palette = casePalette(c.colors, c.transparentIndex, p);
            const auto indices = caseIndices(c, p);
            EXPECT_TRUE(writeIndexedFile(png, c.width, c.height, indices, palette));
            // The page as extract should give it back: each index replaced by its four palette
            // bytes. Where the palette entry has alpha 0, the later comparison looks only at the
            // transparency.
            std::vector<uint8_t> rgba;
            for (uint8_t index : indices)
                rgba.insert(rgba.end(), palette[index].begin(), palette[index].end());
            expectedRgba.push_back(rgba);
            // Pages after the first carry their position behind the file name: page 1 becomes
            // "in1.png@2,1". The first goes without one, which also checks that a plain name lands
            // at 0,0.
            make.push_back(p == 0 ? png
                                  : png + "@" + std::to_string(p * 2) + "," + std::to_string(p));
        }
        const GifkitRun made = runGifkitWith(make);
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.err, "");

        // giflib reads the file with the same indices and positions.
        const auto oracle = readWithGiflib(gif);
        ASSERT_TRUE(oracle);
        ASSERT_EQ(oracle->pages.size(), static_cast<size_t>(c.pages));
        EXPECT_EQ(oracle->globalColors.size(), size_t{1} << c.expectBits);
        // No screen size is given, so the screen must reach the right edge of the last page. The
        // three pages of width 33 start at 0, 2 and 4, which makes 33 + 2 * 2 = 37.
        EXPECT_EQ(oracle->screenWidth, c.width + (c.pages - 1) * 2);
        for (int p = 0; p < c.pages; ++p) {
            EXPECT_EQ(oracle->pages[p].pixels, caseIndices(c, p)) << "page " << p + 1;
            EXPECT_EQ(oracle->pages[p].left, p * 2);
            EXPECT_EQ(oracle->pages[p].top, p);
        }

        const GifkitRun info = runGifkitWith({"info", "--json", gif});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("\"pageCount\": " + std::to_string(c.pages)), std::string::npos)
            << info.out;
        // The size is reported in entries, not in bits, so 3 bits must show as 8.
        EXPECT_NE(info.out.find("\"globalPaletteSize\": " + std::to_string(1 << c.expectBits)),
                  std::string::npos);

        // The output names come from the GIF's stem and a page number counted from 1: out.gif
        // gives out-page-1.png. The PNG files have the size of their page, not of the larger
        // screen.
        const GifkitRun extracted = runGifkitWith({"extract", "-o", folder.path(), gif});
        ASSERT_EQ(extracted.status, 0) << extracted.err;
        for (int p = 0; p < c.pages; ++p) {
            Picture page;
            ASSERT_TRUE(readRgbaFile(folder / ("out-page-" + std::to_string(p + 1) + ".png"), page))
                << "page " << p + 1;
            EXPECT_EQ(page.width, c.width);
            EXPECT_EQ(page.height, c.height);
            EXPECT_EQ(countDifferentPixels(expectedRgba[p], page.rgba), 0) << "page " << p + 1;
        }
    }
}

// Both forms of info are checked against one file, as they show the same value differently:
// --delay 7 is in hundredths of a second, so the JSON has 70 ms and the text 7cs, and --loop 0 is
// 0 in the JSON but "endless" in the text.
TEST(GifkitRoundTrip, InfoReportsThePageAttributesThatMakeWrote) {
    ScratchFolder folder;
    const IndexedCase& c = kIndexedCases[2];
    std::vector<std::string> make = {
        "make",   "--delay", "7",         "--disposal",           "2",
        "--loop", "0",       "--comment", "a \"quoted\" comment", folder / "a.gif"};
    // Neither page gets a position, so the screen stays 33x7. The second page's palette has its
    // reds shifted by 11 against the first one's, which is why a local palette must appear in the
    // listing.
    for (int p = 0; p < 2; ++p) {
        const std::string png = folder / ("in" + std::to_string(p) + ".png");
        EXPECT_TRUE(writeIndexedFile(png, c.width, c.height, caseIndices(c, p),
                                     casePalette(c.colors, 3, p)));
        make.push_back(png);
    }
    ASSERT_EQ(runGifkitWith(make).status, 0);
    const GifkitRun json = runGifkitWith({"info", "--json", folder / "a.gif"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Each text may stand anywhere in the output, so this shows that some page or the file has the
    // value, not which page. The comment's quotes must come back escaped, or the JSON would end
    // the string early.
    for (const char* expected :
         {"\"loopCount\": 0", "\"delayMs\": 70", "\"disposal\": 2", "\"transparentIndex\": 3",
          "\"comment\": \"a \\\"quoted\\\" comment\"", "\"localPalette\": true",
          "\"screenWidth\": 33", "\"kind\": \"image\""})
        EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n" << json.out;
    const GifkitRun text = runGifkitWith({"info", folder / "a.gif"});
    ASSERT_EQ(text.status, 0);
    // "background" is the worded form of disposal 2.
    for (const char* expected :
         {"screen 33x7", "global palette 16", "loop endless", "2 pages", "7cs", "background"})
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << "\n" << text.out;
}

// A text page, an empty page and an image: info names each; extract writes the two that have
// pixels, the text drawn in its two colours.
TEST(GifkitPages, TextPagesAndEmptyPages) {
    ScratchFolder folder;
    // Built by hand because make takes PNG files and this needs a text page and a page without
    // pixels. In the flags 0x81 the top bit announces a global colour table and the low bits, here
    // 1, give it 2^(1+1) = 4 entries, which must agree with the colorTable call.
    GifBuilder gif;
    gif.header(16, 8, 0x81).colorTable(4, {0, 0, 0, 255, 255, 255, 9, 9, 9, 7, 7, 7});
    // A grid of 16x8 pixels in cells of 8x8 holds two characters, just enough for "Hi". Foreground
    // is entry 1, white, and background is entry 0, black.
    gif.plainText(0, 0, 16, 8, 8, 8, 1, 0, "Hi");
    // A descriptor of size 0x0 still needs an image data block after it, here an LZW stream that
    // codes no pixel, so that the reader can walk on to the third page.
    gif.descriptor(3, 2, 0, 0, 0).imageData(2, lzwLiteralStream({}, 2));
    gif.image(1, 1, 2, 2, {2, 3, 3, 2}, 2).trailer();
    writeFileBytes(folder / "mixed.gif", gif.bytes);

    const GifkitRun info = runGifkitWith({"info", folder / "mixed.gif"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("3 pages"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("   1 text  0,0         16x8"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("   2 image -           0x0"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("   3 image 1,1         2x2"), std::string::npos) << info.out;

    const GifkitRun run = runGifkitWith({"extract", "-o", folder.path(), folder / "mixed.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The empty page gets no PNG but keeps its number, so the image after it is still page 3.
    EXPECT_FALSE(fs::exists(folder / "mixed-page-2.png"));
    Picture text, image;
    ASSERT_TRUE(readRgbaFile(folder / "mixed-page-1.png", text));
    ASSERT_TRUE(readRgbaFile(folder / "mixed-page-3.png", image));
    // The glyph shapes are left open: a pixel must be one of the two colours, and more than four
    // white ones show that something was drawn and not just the background filled in.
    int drawn = 0;
    for (size_t i = 0; i < text.rgba.size(); i += 4) {
        const bool white =
            text.rgba[i] == 255 && text.rgba[i + 1] == 255 && text.rgba[i + 2] == 255;
        const bool black = text.rgba[i] == 0 && text.rgba[i + 1] == 0 && text.rgba[i + 2] == 0;
        EXPECT_TRUE(white || black);
        drawn += white ? 1 : 0;
    }
    EXPECT_GT(drawn, 4);
    // Indices 2, 3, 3, 2 are looked up in the global table, where entry 2 is 9, 9, 9 and entry 3
    // is 7, 7, 7.
    EXPECT_EQ(image.rgba,
              (std::vector<uint8_t>{9, 9, 9, 255, 7, 7, 7, 255, 7, 7, 7, 255, 9, 9, 9, 255}));
}

// Without any colour table the grey ramp follows the file's depth (1 bit: black and white), not
// the 8 bits gifkit loads at.
TEST(GifkitPages, NoColourTableGivesTheFilesGreyRamp) {
    ScratchFolder folder;
    GifBuilder gif;
    // With flags 0x00 there is no global table and the depth is 1 bit. Index 1 is the telling
    // pixel: it is white on a ramp of two greys, but would be almost black on one of 256.
    gif.header(2, 1, 0x00).image(0, 0, 2, 1, {0, 1}, 2).trailer();
    writeFileBytes(folder / "grey.gif", gif.bytes);
    const GifkitRun run = runGifkitWith({"extract", "-o", folder.path(), folder / "grey.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    Picture page;
    ASSERT_TRUE(readRgbaFile(folder / "grey-page-1.png", page));
    EXPECT_EQ(page.rgba, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
}

// ---- true-colour input ---------------------------------------------------------------------------

Picture gradient(int width, int height) {
    // Width and height must be at least 2, or the divisions below are by zero. Red runs from 0 to
    // 255 across and green from 0 to 255 down. Blue reaches (47 + 31) * 2 = 156 at 48x32 and would
    // wrap in a picture where x + y passes 127.
    Picture image{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(x * 255 / (width - 1)),
                                                 static_cast<uint8_t>(y * 255 / (height - 1)),
                                                 static_cast<uint8_t>((x + y) * 2), 255});
    return image;
}

// The 48x32 gradient has 1536 different colours, far more than a GIF palette holds, so make has to
// choose a palette and cannot be exact. The test bounds the error instead of fixing the colours,
// which leaves the quantiser free to change within those limits.
TEST(GifkitRoundTrip, TrueColourStaysWithinTheQuantisersError) {
    struct Case {
        std::vector<std::string> options;
        // An average over all bytes, alpha included. As alpha should not differ, it adds nothing
        // to the sum and lowers the average by a quarter. For the 6144 bytes of the input, a limit
        // of 4.0 allows a total error of 24576.
        double meanLimit;
        // The largest error allowed in any single channel of any pixel, which catches a few badly
        // wrong pixels that the average would hide.
        int maxLimit;
    };
    const Case cases[] = {{{}, 4.0, 40}, {{"--bits", "4"}, 24.0, 96}};
    for (const Case& c : cases) {
        ScratchFolder folder;
        const Picture input = gradient(48, 32);
        EXPECT_TRUE(writeRgbaFile(folder / "in.png", input));
        std::vector<std::string> make = {"make"};
        make.insert(make.end(), c.options.begin(), c.options.end());
        make.insert(make.end(), {folder / "q.gif", folder / "in.png"});
        const GifkitRun made = runGifkitWith(make);
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(runGifkitWith({"extract", "-o", folder.path(), folder / "q.gif"}).status, 0);
        Picture output;
        ASSERT_TRUE(readRgbaFile(folder / "q-page-1.png", output));
        // The loop below indexes both buffers with the same i, so the sizes have to agree first.
        ASSERT_EQ(output.rgba.size(), input.rgba.size());
        double total = 0;
        int largest = 0;
        for (size_t i = 0; i < input.rgba.size(); ++i) {
            // Both bytes are promoted to int before the subtraction, so the difference can be
            // negative and does not wrap.
            const int error = std::abs(input.rgba[i] - output.rgba[i]);
            total += error;
            largest = std::max(largest, error);
        }
        EXPECT_LE(total / input.rgba.size(), c.meanLimit);
        EXPECT_LE(largest, c.maxLimit);
    }
}

// Two opaque colours and transparency fit a palette without loss, so unlike the gradient this
// input must come back exactly.
TEST(GifkitRoundTrip, FewTrueColoursAndAlphaAreKeptExactly) {
    ScratchFolder folder;
    Picture input{12, 9, {}};
    for (int i = 0; i < 12 * 9; ++i) {
        // The multiples of 5 are tested first: pixel 0 is transparent, 1 is red, 3 is dark, and
        // 15, a multiple of both 3 and 5, is transparent.
        const Color color = i % 5 == 0 ? Color{0, 0, 0, 0}
                            : i % 3    ? Color{250, 10, 20, 255}
                                       : Color{1, 2, 3, 255};
        input.rgba.insert(input.rgba.end(), color.begin(), color.end());
    }
    EXPECT_TRUE(writeRgbaFile(folder / "in.png", input));
    ASSERT_EQ(runGifkitWith({"make", folder / "t.gif", folder / "in.png"}).status, 0);
    const auto oracle = readWithGiflib(folder / "t.gif");
    ASSERT_TRUE(oracle);
    EXPECT_EQ(oracle->globalColors.size(), 4u);  // three entries fit two bits
    ASSERT_TRUE(oracle->pages[0].control);
    // Any entry may be the transparent one; a negative value would mean that the page has none.
    EXPECT_GE(oracle->pages[0].control->transparent, 0);
    ASSERT_EQ(runGifkitWith({"extract", "-o", folder.path(), folder / "t.gif"}).status, 0);
    Picture output;
    ASSERT_TRUE(readRgbaFile(folder / "t-page-1.png", output));
    EXPECT_EQ(countDifferentPixels(input.rgba, output.rgba), 0);
}

// ---- frames on the corpus ----------------------------------------------------------------------

TEST(GifkitFrames, GifTestSuiteFramesMatch) {
    // The corpus keeps the expected frames beside the GIFs, in one of two namings: stem.png for a
    // single frame, or stem-0.png, stem-1.png and so on.
    const std::string gifs = corpusPath("gif-test-suite/gifs");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(gifs)) {
        if (entry.path().extension() != ".gif") continue;
        const std::string stem = entry.path().stem().string();
        SCOPED_TRACE(stem);
        ++files;
        ScratchFolder folder;
        const GifkitRun run =
            runGifkitWith({"extract", "--frames", "-o", folder.path(), entry.path().string()});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> expected;
        if (fs::exists(gifs + "/frames/" + stem + ".png"))
            expected.push_back(gifs + "/frames/" + stem + ".png");
        // Stops at the first missing number, so a gap in the corpus would cut the expectation
        // short. The corpus counts from 0 and gifkit from 1: stem-0.png is compared with
        // stem-frame-1.png.
        for (int i = 0; fs::exists(gifs + "/frames/" + stem + "-" + std::to_string(i) + ".png");
             ++i)
            expected.push_back(gifs + "/frames/" + stem + "-" + std::to_string(i) + ".png");
        // Checked before the pictures, so that a surplus frame fails as well as a missing one.
        ASSERT_EQ(listing(folder.path()).size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            Picture want, got;
            ASSERT_TRUE(readRgbaFile(expected[i], want));
            ASSERT_TRUE(
                readRgbaFile(folder / (stem + "-frame-" + std::to_string(i + 1) + ".png"), got));
            // The height needs no check of its own: with equal widths, a different height changes
            // the number of bytes, and the comparison then returns -1.
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(countDifferentPixels(want.rgba, got.rgba), 0) << "frame " << i;
        }
    }
    // Keeps the test from passing on an empty or incomplete corpus folder. The number must follow
    // when files are added.
    EXPECT_EQ(files, 13);
}

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// Reads just what the conformance files use: sections in brackets, key = value lines, and lines
// starting with #. A file that cannot be opened gives an empty map, so the caller's at("config")
// throws and the test fails. A repeated key keeps its last value.
Ini readIni(const std::string& path) {
    Ini ini;
    std::ifstream in(path);
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // For "[config]" the bracket is found at 7, and 6 characters from position 1 give
            // "config".
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Strips spaces only, not tabs. A text of nothing but spaces is emptied by the first
        // erase; the second then finds nothing, and npos + 1 wraps to 0, which is a valid position
        // in the empty string.
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        // The line is split at its first equals sign, so a value may contain others: "a = b = c"
        // gives the key "a" and the value "b = c".
        ini[section][trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
    }
    return ini;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    // Empty items are dropped, so "a,,b" gives two names and an empty text gives none. Items are
    // not trimmed: a space after a comma would become part of the name.
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

// Files whose expected frames this filter does not give, and why.
const std::map<std::string, std::string> kConformanceExceptions = {
    {"no-data", "a file without any page is refused as a bad format"},
    {"image-zero-width",
     "the empty page has no code size byte and no data: walking over it runs out"},
    {"image-zero-height", "the same"},
    {"image-zero-size", "the same"},
    // Two pages without delays that both cover the screen: the expectation shows only the second;
    // gifkit shows a frame for each, since the first would otherwise never be seen (the same
    // rule gives gif87a-animation the four frames it expects).
    {"images-overlap", "one frame per page that the next one hides"},
};

// Each name in TESTS leads to a .conf file, whose config section names the input, the screen size
// and a list of frames, and each of those frames has a section of its own. All the inputs are run
// through gifkit, but the pictures are compared only where frames are listed and the name is not
// an exception.
TEST(GifkitFrames, ConformanceFramesMatch) {
    const std::string folder = corpusPath("conformance");
    std::ifstream list(folder + "/TESTS");
    int compared = 0;
    for (std::string name; list >> name;) {
        SCOPED_TRACE(name);
        const Ini ini = readIni(folder + "/" + name + ".conf");
        const auto& config = ini.at("config");
        ScratchFolder out;
        const GifkitRun run = runGifkitWith(
            {"extract", "--frames", "-o", out.path(), folder + "/" + config.at("input")});
        // A shell reports a command killed by a signal as 128 plus the signal's number, so a
        // status below 128 means that gifkit ended by itself.
        ASSERT_LT(run.status, 128) << "gifkit crashed";
        // A file may be refused, but then with exactly one line of error. This holds for the
        // exceptions too, which is why it comes before they are skipped.
        if (run.status != 0) { EXPECT_EQ(run.errLines().size(), 1u) << run.err; }
        const std::vector<std::string> frames =
            splitList(config.count("frames") ? config.at("frames") : "");
        if (frames.empty() || kConformanceExceptions.count(name))
            continue;  // only must not break the reader
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(listing(out.path()).size(), frames.size());
        const int width = std::stoi(config.at("width")), height = std::stoi(config.at("height"));
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto& frame = ini.at(frames[i]);
            std::vector<uint8_t> want;
            // The expectation is either a file of raw RGBA bytes or a PNG; both end up as four
            // bytes a pixel.
            if (frame.count("pixels")) {
                want = readFileBytes(folder + "/" + frame.at("pixels"));
            } else {
                Picture image;
                ASSERT_TRUE(readRgbaFile(folder + "/" + frame.at("image"), image));
                want = image.rgba;
            }
            // Checks the corpus side: an expectation that does not match the configured size would
            // otherwise look like a fault in gifkit's frame.
            ASSERT_EQ(want.size(), static_cast<size_t>(width) * height * 4);
            Picture got;
            ASSERT_TRUE(readRgbaFile(out / (fs::path(config.at("input")).stem().string() +
                                            "-frame-" + std::to_string(i + 1) + ".png"),
                                     got));
            EXPECT_EQ(countDifferentPixels(want, got.rgba), 0) << "frame " << i;
        }
        ++compared;
    }
    // Skipped names are not counted, so a missing list or a grown set of exceptions cannot make
    // the test pass without comparing anything.
    EXPECT_GT(compared, 40);
}

// ---- many files at once ------------------------------------------------------------------------

TEST(GifkitParallel, EightThreadsGiveWhatOneGives) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(corpusPath("gif-test-suite/gifs")))
        if (entry.path().extension() == ".gif") files.push_back(entry.path().string());
    for (const char* name :
         {"animation", "dispose-restore-previous", "interlace", "high-color", "plain-text",
          "depth3", "local-color-table", "transparent", "comment", "max-width"})
        files.push_back(corpusPath(std::string("conformance/") + name + ".gif"));
    // A directory is iterated in no particular order; sorting gives the same command line on each
    // machine.
    std::sort(files.begin(), files.end());
    ScratchFolder one, eight;
    std::vector<std::string> args1 = {"extract", "--pages", "--frames", "--sheet",
                                      "-j",      "1",       "-o",       one.path()};
    std::vector<std::string> args8 = {"extract", "--pages", "--frames", "--sheet",
                                      "-j",      "8",       "-o",       eight.path()};
    args1.insert(args1.end(), files.begin(), files.end());
    args8.insert(args8.end(), files.begin(), files.end());
    const GifkitRun run1 = runGifkitWith(args1), run8 = runGifkitWith(args8);
    // The status need only be the same, not 0. The whole error text is compared, so messages must
    // come out in an order that does not depend on which thread ends first.
    EXPECT_EQ(run1.status, run8.status);
    EXPECT_EQ(run1.err, run8.err);
    const auto names = listing(one.path());
    // Pages, frames and a sheet were asked for, so more than two outputs a file are expected on
    // average. This keeps the comparison below from running over next to nothing.
    EXPECT_GT(names.size(), files.size() * 2);
    ASSERT_EQ(names, listing(eight.path()));
    for (const std::string& name : names)
        EXPECT_EQ(readFileBytes(one / name), readFileBytes(eight / name)) << name;

    // One run writes the thread count as a separate word and the other attached to -j, so both
    // spellings are covered.
    std::vector<std::string> info1 = {"info", "--json", "-j", "1"},
                             info8 = {"info", "--json", "-j8"};
    info1.insert(info1.end(), files.begin(), files.end());
    info8.insert(info8.end(), files.begin(), files.end());
    const GifkitRun json1 = runGifkitWith(info1), json8 = runGifkitWith(info8);
    EXPECT_EQ(json1.status, json8.status);
    EXPECT_EQ(json1.out, json8.out);
    EXPECT_NE(json1.out.find("\"pageCount\""), std::string::npos);
}

// ---- bad input -----------------------------------------------------------------------------------

TEST(GifkitBadInput, OneLineErrorNonZeroExitAndNoOutput) {
    ScratchFolder folder;
    const std::string good = folder / "good.png";
    EXPECT_TRUE(writeIndexedFile(good, 4, 4, std::vector<uint8_t>(16, 1),
                                 {{0, 0, 0, 255}, {255, 255, 255, 255}}));
    ASSERT_EQ(runGifkitWith({"make", folder / "good.gif", good, good}).status, 0);
    writeFileBytes(folder / "text.gif",
                   {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 0, 0, 0});
    // The PNG signature is right and the header chunk is announced with 13 bytes, but the file
    // ends inside the chunk's name. It therefore passes for a PNG at first sight and fails only
    // when it is read further.
    writeFileBytes(folder / "bad.png",
                   {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'});
    writeFileBytes(folder / "taken.gif", {1, 2, 3});
    const std::string out = folder / "out";
    // Stays empty through all the cases: the runs that could write something aim here, so a
    // leftover output is seen at once.
    fs::create_directory(out);
    // A plain file in the way of the output folder fails for every user, root included.
    writeFileBytes(folder / "file", {1});
    const std::string unwritable = folder / "file/sub";

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // A text that the error line must contain, so that the user learns which file or option
        // was at fault.
        const char* mentions;
    };
    // In the case of the unreadable PNG a good one comes first, so make fails after it has already
    // accepted an input and still must not leave new.gif. In the case of the unwritable folder the
    // GIF itself is good, so only the folder can be the reason.
    const Case cases[] = {
        {"missing GIF", {"info", folder / "missing.gif"}, "missing.gif"},
        {"not a GIF", {"extract", "-o", out, folder / "text.gif"}, "not a GIF"},
        {"unwritable output folder", {"extract", "-o", unwritable, folder / "good.gif"}, "sub"},
        {"unreadable PNG", {"make", out + "/new.gif", good, folder / "bad.png"}, "bad.png"},
        {"missing PNG", {"make", out + "/new.gif", folder / "nothing.png"}, "nothing.png"},
        {"existing output", {"make", folder / "taken.gif", good}, "exists"},
        {"unknown option", {"extract", "--bogus", folder / "good.gif"}, "--bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GifkitRun run = runGifkitWith(c.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_LT(run.status, 128);
        const auto lines = run.errLines();
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << lines[0];
        EXPECT_EQ(run.out, "");
        // The message takes the first name of the listing, which is fine because gtest evaluates
        // it only when the folder is not empty.
        EXPECT_TRUE(listing(out).empty()) << listing(out)[0];
    }
    // The refused make must not have touched the file that was in its way.
    EXPECT_EQ(readFileBytes(folder / "taken.gif"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(GifkitBadInput, ExistingOutputsStayUnlessForced) {
    ScratchFolder folder;
    EXPECT_TRUE(writeIndexedFile(folder / "in.png", 3, 3, std::vector<uint8_t>(9, 0),
                                 {{9, 9, 9, 255}, {1, 1, 1, 255}}));
    ASSERT_EQ(
        runGifkitWith({"make", folder / "x.gif", folder / "in.png", folder / "in.png"}).status, 0);
    // Only the second page's output exists beforehand. That page 1 is not written either shows
    // that all the names are checked before the first file is written.
    writeFileBytes(folder / "x-page-2.png", {7});
    const GifkitRun refused = runGifkitWith({"extract", "-o", folder.path(), folder / "x.gif"});
    EXPECT_EQ(refused.errLines().size(), 1u);
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(fs::exists(folder / "x-page-1.png"));  // nothing at all is written
    EXPECT_EQ(readFileBytes(folder / "x-page-2.png"), std::vector<uint8_t>{7});
    ASSERT_EQ(runGifkitWith({"extract", "--force", "-o", folder.path(), folder / "x.gif"}).status,
              0);
    Picture page;
    // The single byte put there before is no PNG, so a successful read proves that --force
    // replaced it.
    EXPECT_TRUE(readRgbaFile(folder / "x-page-2.png", page));
    const auto names = listing(folder.path());
    for (const std::string& name : names) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(GifkitHelp, EveryCommandDescribesItself) {
    for (const char* command : {"info", "extract", "make"}) {
        const GifkitRun run = runGifkitWith({command, "--help"});
        EXPECT_EQ(run.status, 0);
        // rfind with position 0 can match only at the start, so this asks whether the output
        // begins with the usage line.
        EXPECT_EQ(run.out.rfind(std::string("usage: gifkit ") + command, 0), 0u) << run.out;
    }
    EXPECT_EQ(runGifkitWith({}).status, 2);
}

// The frame drawer makes the folder it is given: help and a mistyped option must not become one.
TEST(GifkitHelp, TheFrameDrawerTakesNoOptionForItsFolder) {
    ScratchFolder folder;
    const std::string drawer = quoted(std::string(GIF_BINARY_DIR) + "/bin/gifkit-demo-frames");
    // Running inside the scratch folder makes a relative folder name, such as a mistaken "--help",
    // show up in its listing.
    const std::string inFolder = "cd " + quoted(folder.path()) + " && " + drawer;
    const GifkitRun help = runShell(inFolder + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: gifkit-demo-frames", 0), 0u) << help.out;
    EXPECT_EQ(runShell(inFolder + " --scene ball -x 3").status, 2);
    EXPECT_EQ(runShell(inFolder + " --frames 3").status, 2);
    // Has to come before the good run below, which does create a folder.
    EXPECT_TRUE(listing(folder.path()).empty());
    EXPECT_EQ(runShell(inFolder + " drawn 2").status, 0);
    EXPECT_EQ(listing(folder / "drawn"), (std::vector<std::string>{"ball-01.png", "ball-02.png"}));
}

// ---- the host's side of the bargain, in-process under the recording kernel ----------------------

std::vector<PageToWrite> hostPages(bool interlace = false) {
    // Three pages that differ in width, position, palette and transparency, so that a mix-up
    // between pages shows. The widths 11, 12 and 13 at 0, 1 and 2 put the right edges at 11, 13
    // and 15.
    std::vector<PageToWrite> pages(3);
    for (int p = 0; p < 3; ++p) {
        IndexedPicture& picture = pages[p].picture;
        picture.width = 11 + p;
        picture.height = 9;
        for (int i = 0; i < picture.width * picture.height; ++i)
            picture.indices.push_back(static_cast<uint8_t>((i + p) % 6));
        for (int c = 0; c < 6; ++c)
            picture.palette.push_back({static_cast<uint8_t>(c * 40 + p), 9, 200, 255});
        picture.transparentIndex = p == 1 ? 2 : -1;
        pages[p].left = p;
        pages[p].interlaced = interlace;
    }
    return pages;
}

// Has to suit hostPages: 3 bits hold its 6 colours, and a 16x9 screen contains its pages, whose
// right edges go up to 15.
WriteSettings hostSettings() {
    WriteSettings settings;
    settings.bitsPerPixel = 3;
    settings.hasComment = true;
    settings.comment = "kept";
    settings.screenWidth = 16;
    settings.screenHeight = 9;
    return settings;
}

// To be called while the kernel still exists and after the host has returned. It fails on releases
// the kernel does not know as well as on blocks, handles and bitmaps that are still held.
void expectNothingLeft(const RecordingKernel& kernel) {
    EXPECT_EQ(kernel.liveBlocks(), 0u) << kernel.describe();
    EXPECT_EQ(kernel.liveHandles(), 0u);
    EXPECT_EQ(kernel.liveBitmaps(), 0u);
    EXPECT_EQ(kernel.unknownReleases(), 0);
}

// The host releases the kept scan state and every save row buffer, closes what it opens, and
// reads back what it wrote.
TEST(GifkitHost, WritesAndReadsWithoutLeavingAnythingBehind) {
    for (bool interlace : {false, true}) {
        SCOPED_TRACE(interlace);
        TempFile gif;
        const auto pages = hostPages(interlace);
        RecordingKernel kernel;
        std::string error;
        ASSERT_TRUE(writeGif(gif.path(), pages, hostSettings(), error)) << error;
        // Checked after the writing and again after the reading, so a leak is put down to the
        // right half.
        expectNothingLeft(kernel);
        GifDocument document;
        ASSERT_TRUE(readGif(gif.path(), document, error)) << error;
        expectNothingLeft(kernel);
        EXPECT_EQ(kernel.callsOf(Service::AllocBitmap).size(),
                  0u);  // direct mode, interlaced or not
        ASSERT_EQ(document.pages.size(), 3u);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(document.pages[p].picture.indices, pages[p].picture.indices);
            EXPECT_EQ(document.pages[p].left, p);
            EXPECT_EQ(document.pages[p].interlaced, interlace);
            // The comment is given once for the file, and reading gives it with each page.
            EXPECT_EQ(document.pages[p].comment, "kept");
        }
        EXPECT_EQ(document.pages[1].picture.transparentIndex, 2);
        EXPECT_EQ(document.pages[0].picture.transparentIndex, -1);
    }
}

// A page's delay (in hundredths of a second, as the file stores it), disposal, interlacing and
// user input are written as the page gives them, whatever the other pages hold, and read back
// the same by giflib and by the host; a page read and written again keeps them.
TEST(GifkitHost, EachPageKeepsItsOwnTimingAndFlags) {
    struct TimingCase {
        int delayCs;
        Disposal disposal;
        bool interlaced, userInput;
    };
    // One entry a page, in order, so the table must be as long as the pages built below.
    // Neighbours differ in delay and disposal, and 65535 is the largest delay that the file's two
    // bytes can hold.
    const TimingCase cases[] = {
        {0, Disposal::None, false, false},
        {7, Disposal::Background, true, false},
        {1, Disposal::Previous, false, true},
        {65535, Disposal::Keep, true, true},
    };
    std::vector<PageToWrite> pages = hostPages();
    // hostPages gives three pages and there are four cases, so the first page is repeated.
    pages.push_back(pages[0]);
    for (size_t p = 0; p < pages.size(); ++p) {
        pages[p].delayCs = cases[p].delayCs;
        pages[p].disposal = cases[p].disposal;
        pages[p].interlaced = cases[p].interlaced;
        pages[p].userInput = cases[p].userInput;
    }
    // Uses the cases and pages of the test by reference, so both files are held against the same
    // expectation. A failing ASSERT leaves only this lambda, and the test goes on after it.
    const auto expectTimings = [&](const std::string& path) {
        const auto oracle = readWithGiflib(path);
        ASSERT_TRUE(oracle);
        ASSERT_EQ(oracle->pages.size(), pages.size());
        GifDocument document;
        std::string error;
        ASSERT_TRUE(readGif(path, document, error)) << error;
        ASSERT_EQ(document.pages.size(), pages.size());
        for (size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            const TimingCase& c = cases[p];
            const OraclePage& seen = oracle->pages[p];
            // Required even of the first page, which has no delay, no disposal and no user input.
            ASSERT_TRUE(seen.control);
            EXPECT_EQ(seen.control->delay, c.delayCs);
            EXPECT_EQ(seen.control->disposal, disposalCode(c.disposal));
            EXPECT_EQ(seen.control->userInput, c.userInput);
            EXPECT_EQ(seen.interlace, c.interlaced);
            const GifPage& read = document.pages[p];
            EXPECT_EQ(read.delayCs, c.delayCs);
            EXPECT_EQ(read.disposal, c.disposal);
            EXPECT_EQ(read.userInput, c.userInput);
            EXPECT_EQ(read.interlaced, c.interlaced);
            EXPECT_EQ(read.picture.indices, pages[p].picture.indices);
        }
    };
    TempFile written, again;
    std::string error;
    ASSERT_TRUE(writeGif(written.path(), pages, hostSettings(), error)) << error;
    expectTimings(written.path());

    GifDocument document;
    ASSERT_TRUE(readGif(written.path(), document, error)) << error;
    std::vector<PageToWrite> copies(document.pages.size());
    // Copies the part that a page read and a page to write have in common. What PageToWrite has
    // beyond it keeps its defaults.
    for (size_t p = 0; p < copies.size(); ++p)
        static_cast<IndexedPage&>(copies[p]) = document.pages[p];
    ASSERT_TRUE(writeGif(again.path(), copies, hostSettings(), error)) << error;
    expectTimings(again.path());
}

// Whatever kernel call fails while reading, the host reports an error in words and leaks
// nothing: the scan state kept in its holder is released on every path.
TEST(GifkitHost, AFailingKernelCallWhileReadingLeaksNothing) {
    TempFile gif;
    std::string error;
    ASSERT_TRUE(writeGif(gif.path(), hostPages(true), hostSettings(), error)) << error;
    for (Service service :
         {Service::Open, Service::Read, Service::Alloc, Service::AllocZero, Service::AllocBitmap}) {
        // Fails the first call of the service, then the second, and so on, until a run ends with
        // no failure injected because it made fewer than nth calls. If reading makes two calls,
        // rounds 1 and 2 fail one each and round 3 ends the loop. A service that is not called at
        // all ends it in round 1.
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(serviceName(service)) + " " + std::to_string(nth));
            RecordingKernel kernel;
            kernel.failCall(service, nth);
            GifDocument document;
            // The string is shared by all the rounds, and the check below takes an empty one to
            // mean success, so a message from the round before must not remain.
            error.clear();
            const bool read = readGif(gif.path(), document, error);
            // Comes before the break, so the round without a failure is checked for leaks too.
            expectNothingLeft(kernel);
            if (kernel.failuresInjected() == 0) {
                EXPECT_TRUE(read) << error;
                break;
            }
            // A failure in the host's own look at the signature only costs the better message,
            // and one in the comment walk after it has passed the last page costs nothing: a
            // read that succeeds must give the whole file.
            EXPECT_EQ(read, error.empty()) << error;
            if (read) {
                ASSERT_EQ(document.pages.size(), 3u);
                for (const GifPage& page : document.pages) EXPECT_EQ(page.comment, "kept");
                // Interlacing changes only the flag in hostPages, not the indices, so the plain
                // pages serve as the expectation for the interlaced file.
                EXPECT_EQ(document.pages[2].picture.indices, hostPages()[2].picture.indices);
            }
        }
    }
}

// The same for writing: the row buffer that the filter hands back is released by the host.
TEST(GifkitHost, AFailingKernelCallWhileWritingLeaksNothing) {
    for (Service service : {Service::Open, Service::Write, Service::Alloc}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(serviceName(service)) + " " + std::to_string(nth));
            // A new file in each round, so that nothing a failed round wrote is there for the
            // next.
            TempFile gif;
            RecordingKernel kernel;
            kernel.failCall(service, nth);
            std::string error;
            const bool written = writeGif(gif.path(), hostPages(), hostSettings(), error);
            expectNothingLeft(kernel);
            if (kernel.failuresInjected() == 0) {
                EXPECT_TRUE(written) << error;
                break;
            }
            // Stricter than for reading: no failed call may be passed over here, since the file
            // could then be incomplete while the host reports success.
            EXPECT_FALSE(written);
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
