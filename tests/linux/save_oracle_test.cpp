// Every kind of file the writer makes, read back by giflib: pixels, palettes, descriptors and
// extensions must be what was saved.
#include <gtest/gtest.h>

#include <string>

#include "filter/results.h"
#include "tests/linux/giflib_oracle.h"
#include "tests/support/filter_module.h"
#include "tests/support/save_host.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Saves pages through the filter, parses the resulting file with giflib and compares what comes
// back with what was asked for. One PageToSave serves both as the input to saveWithFilter and as
// the expectation in expectPage, so a field changed between the two calls changes only the
// expectation. Each save builds its own host and request, which leaves the file at the path as the
// link between successive saves. The tests cover depths and sizes, then row orders, then several
// pages with extensions in one file.
struct PageToSave {
    int width = 1, height = 1, bits = 8;
    Bytes pixels;
    std::vector<Rgb3> colors;
    uint32_t flags = 0;        // SaveRequest.Flags
    uint32_t bitmapFlags = 0;  // prepared BitmapRecord.Flags
    uint32_t delay = 0;        // milliseconds
    int32_t disposal = 0;
    uint32_t transparent = 0;
    int32_t left = 0, top = 0;
    int32_t rowOrder = 0;
    std::string comment;
    int32_t loopCount = 0;
    int32_t pageNumber = 1;
};

int32_t saveWithFilter(const std::string& path, const PageToSave& wanted) {
    SaveHost host;
    host.setPage(wanted.width, wanted.height, wanted.bits, wanted.pixels, wanted.colors);
    host.prepared.Flags = wanted.bitmapFlags;
    host.prepared.Delay = wanted.delay;
    host.prepared.Disposal = wanted.disposal;
    host.prepared.TransparentColor = wanted.transparent;
    host.prepared.Left = wanted.left;
    host.prepared.Top = wanted.top;
    host.source.RowOrder = wanted.rowOrder;
    // An empty comment is handed over as null with length 0. Otherwise the host borrows the
    // string's buffer, so wanted must stay alive and unchanged until the save returns.
    host.comment.Text =
        wanted.comment.empty() ? nullptr : reinterpret_cast<const uint8_t*>(wanted.comment.data());
    host.comment.Length = static_cast<int32_t>(wanted.comment.size());
    SaveRequest request = makeSaveRequest(host, path.c_str());
    request.Flags = wanted.flags;
    request.LoopCount = wanted.loopCount;
    request.PageNumber = wanted.pageNumber;
    return filterModule().save(&request);
}

// Gives the full table of 2^bits entries that giflib reports, with black after the given colours:
// 5 bits gives 32 entries. A longer list would be cut to that size.
std::vector<Rgb3> padded(const std::vector<Rgb3>& colors, int bits) {
    std::vector<Rgb3> all = colors;
    all.resize(static_cast<size_t>(1) << bits, Rgb3{0, 0, 0});
    return all;
}

// Pixels that fill the table again and again (noise) or make long strings (flat areas).
Bytes noisePage(int width, int height, int bits, uint32_t seed) {
    return noiseIndices(static_cast<size_t>(width) * height, bits, seed);
}
Bytes flatPage(int width, int height, int bits) {
    Bytes pixels(static_cast<size_t>(width) * height);
    // Blocks 37 pixels wide and 23 high share one index, and the modulo keeps it inside the
    // palette. At x=80, y=25 the index is 2 ^ 1 = 3, which becomes 1 when bits is 1.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(((x / 37) ^ (y / 23)) % (1 << bits));
    return pixels;
}

void expectPage(const OraclePage& page, const PageToSave& wanted) {
    EXPECT_EQ(page.width, wanted.width);
    EXPECT_EQ(page.height, wanted.height);
    EXPECT_EQ(page.left, wanted.left);
    EXPECT_EQ(page.top, wanted.top);
    EXPECT_EQ(page.interlace, (wanted.flags & kSaveInterlaced) != 0);
    // Compared as a bool so that a mismatch does not print both pixel arrays.
    EXPECT_TRUE(page.pixels == wanted.pixels) << "pixels differ";
    // Every page must carry a graphic control block, even with no delay or transparency. A failure
    // returns from this function before the dereferences below, but the calling test goes on.
    ASSERT_TRUE(page.control);
    // GIF counts delays in hundredths of a second: 250 ms is read back as 25, and a remainder
    // below 10 ms is dropped.
    EXPECT_EQ(page.control->delay, static_cast<int>(wanted.delay / 10));
    // Disposal is a three-bit field in the file.
    EXPECT_EQ(page.control->disposal, wanted.disposal & 7);
    EXPECT_EQ(page.control->userInput, (wanted.bitmapFlags & kBitmapUserInput) != 0);
    // Only the low byte is the expected palette index; -1 stands for a page without transparency.
    EXPECT_EQ(page.control->transparent, (wanted.bitmapFlags & kBitmapTransparent)
                                             ? static_cast<int>(wanted.transparent & 0xFF)
                                             : -1);
    if (wanted.comment.empty()) {
        EXPECT_TRUE(page.comments.empty());
    } else {
        EXPECT_EQ(page.comments, std::vector<std::string>{wanted.comment});
    }
}

}  // namespace

TEST(SaveOracle, GiflibReadsEveryDepthSizeAndContent) {
    for (int bits = 1; bits <= 8; ++bits) {
        const std::pair<int, int> sizes[] = {{1, 1}, {7, 3}, {301, 257}, {1023, 2}};
        for (const auto& [width, height] : sizes) {
            for (const bool noise : {true, false}) {
                PageToSave wanted;
                wanted.width = width;
                wanted.height = height;
                wanted.bits = bits;
                // The seed varies with depth and width, so the cases get different seeds: 8 bits
                // at width 301 gives 88 + 301 = 389.
                wanted.pixels = noise ? noisePage(width, height, bits, 11u * bits + width)
                                      : flatPage(width, height, bits);
                wanted.colors = rampPalette(1 << bits);
                TempFile file;
                ASSERT_EQ(saveWithFilter(file.path(), wanted), ResultOk);
                int error = 0;
                const auto read = readWithGiflib(file.path(), &error);
                // Depth and size are spelled out here because the trace that names the case is
                // only set up below.
                ASSERT_TRUE(read) << "giflib error " << error << " at " << bits << " bits, "
                                  << width << "x" << height;
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + "x" +
                             std::to_string(height) + (noise ? " noise" : " flat"));
                EXPECT_EQ(read->screenWidth, width);
                EXPECT_EQ(read->screenHeight, height);
                EXPECT_EQ(read->globalColors, padded(wanted.colors, bits));
                EXPECT_FALSE(read->loopCount);
                ASSERT_EQ(read->pages.size(), 1u);
                EXPECT_TRUE(read->pages[0].localColors.empty());
                expectPage(read->pages[0], wanted);
            }
        }
    }
}

TEST(SaveOracle, InterlacedAndBottomUpPagesComeBackInPictureOrder) {
    // Interlacing starts its passes at rows 0, 4, 2 and 1, so heights under 5 leave at least one
    // pass empty. Height 17 goes two full groups of eight rows and one row further.
    for (int height = 1; height <= 17; ++height) {
        PageToSave wanted;
        wanted.width = 13;
        wanted.height = height;
        wanted.bits = 5;
        wanted.pixels = noisePage(13, height, 5, 100u + height);
        wanted.colors = rampPalette(32);
        wanted.flags = kSaveInterlaced;
        TempFile file;
        ASSERT_EQ(saveWithFilter(file.path(), wanted), ResultOk);
        const auto read = readWithGiflib(file.path());
        ASSERT_TRUE(read) << height;
        ASSERT_EQ(read->pages.size(), 1u);
        SCOPED_TRACE("height " + std::to_string(height));
        expectPage(read->pages[0], wanted);
    }
    // A bottom-up source: the host's row r is picture row h - 1 - r, so the file shows the
    // picture the right way up.
    PageToSave wanted;
    wanted.width = 40;
    wanted.height = 31;
    wanted.pixels = noisePage(40, 31, 8, 5);
    wanted.colors = rampPalette(256);
    wanted.rowOrder = kRowOrderBottomUp;
    // Interlacing reorders rows too, so the flip is checked both alone and combined with it.
    for (const uint32_t flags : {0u, kSaveInterlaced}) {
        wanted.flags = flags;
        TempFile file;
        ASSERT_EQ(saveWithFilter(file.path(), wanted), ResultOk);
        const auto read = readWithGiflib(file.path());
        ASSERT_TRUE(read);
        expectPage(read->pages[0], wanted);
    }
}

TEST(SaveOracle, ExtensionsAndAppendedPagesReadBack) {
    PageToSave first;
    first.width = 120;
    first.height = 90;
    first.pixels = noisePage(120, 90, 8, 1);
    first.colors = rampPalette(256);
    first.flags = kSaveLoop;
    first.loopCount = 9;
    // At 703 bytes the comment needs three sub-blocks (255 + 255 + 193) and must come back as one
    // string; the distinct ending exposes a lost tail.
    first.comment = std::string(700, 'a') + "end";
    first.bitmapFlags = kBitmapTransparent | kBitmapUserInput;
    // The low byte, 0x11, selects palette entry 17.
    first.transparent = 0x01000011;
    first.delay = 250;
    first.disposal = 2;
    TempFile file;
    ASSERT_EQ(saveWithFilter(file.path(), first), ResultOk);

    PageToSave second;
    second.width = 33;
    second.height = 21;
    second.pixels = flatPage(33, 21, 8);
    second.colors = rampPalette(256);
    second.colors[200] = {1, 2, 3};  // differs from the global table: a local table
    // The loop flag is set again with a count of 0, yet the file must still report the first
    // page's 9.
    second.flags = kSaveInterlaced | kSaveLoop;
    second.left = 50;
    second.top = 40;
    second.delay = 1000;
    second.disposal = 3;
    second.comment = "second page";
    second.pageNumber = 2;
    ASSERT_EQ(saveWithFilter(file.path(), second), ResultOk);

    // Size, position, delay and disposal carry over from the second page; the fields that matter
    // here are reset below.
    PageToSave third = second;
    third.colors = rampPalette(256);  // the global table again: no local table
    third.flags = 0;
    third.comment.clear();
    third.pixels = noisePage(33, 21, 8, 3);
    third.bitmapFlags = kBitmapTransparent;
    // Red 200, green 55, blue 120, since 1400 & 0xFF is 120. The writer has to find the matching
    // palette entry.
    third.transparent = 200 | (255 - 200) << 8 | ((200 * 7) & 0xFF) << 16;  // ramp entry 200 as RGB
    // The number skips ahead, but the page is still expected as the third in the file.
    third.pageNumber = 9;
    ASSERT_EQ(saveWithFilter(file.path(), third), ResultOk);
    // From here on the field holds the expected index instead of the colour that was saved.
    third.transparent = 200;

    const auto read = readWithGiflib(file.path());
    ASSERT_TRUE(read);
    // The screen keeps the first page's width after the smaller pages are appended.
    EXPECT_EQ(read->screenWidth, 120);
    EXPECT_EQ(read->loopCount, 9);
    EXPECT_EQ(read->globalColors, padded(first.colors, 8));
    ASSERT_EQ(read->pages.size(), 3u);
    expectPage(read->pages[0], first);
    expectPage(read->pages[1], second);
    expectPage(read->pages[2], third);
    EXPECT_TRUE(read->pages[0].localColors.empty());
    EXPECT_EQ(read->pages[1].localColors, second.colors);
    EXPECT_TRUE(read->pages[2].localColors.empty());
    // Each comment must be attached to its own page, with none left after the last image.
    EXPECT_TRUE(read->trailingComments.empty());
}
