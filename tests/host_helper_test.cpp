// The host helper's own promises, on both builds: a page saved from memory comes back through
// gifhostLoad at every depth with its attributes, an appended page becomes the last, the page
// count and comments are read, and arguments the helper cannot use are refused before the
// filter is called.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gifhost.h"
#include "tests/support/rows.h"
#include "tests/support/test_files.h"

namespace {

// A 13 by 5 page of 3 bits per pixel: index (x + 2y) mod 8, on a palette of its own.
struct HeldPage {
    std::vector<uint8_t> pixels;
    GifHostPage page{};

    explicit HeldPage(int32_t stride = 16) {
        page.width = 13;
        page.height = 5;
        page.bitsPerPixel = 3;
        page.stride = stride;
        pixels.assign(static_cast<size_t>(stride) * page.height, 0xFF);
        for (int32_t y = 0; y < page.height; ++y)
            for (int32_t x = 0; x < page.width; ++x)
                pixels[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>((x + 2 * y) % 8);
        page.pixels = pixels.data();
        for (int i = 0; i < 8; ++i)
            page.palette[i] = PaletteEntry{static_cast<uint8_t>(i * 30), static_cast<uint8_t>(i),
                                           static_cast<uint8_t>(255 - i), 0};
    }
};

TEST(HostHelper, SavedPageLoadsBackAtEveryDepthWithItsAttributes) {
    TempFile file;
    HeldPage held;
    held.page.left = 2;
    held.page.top = 3;
    held.page.delayMs = 70;
    held.page.disposal = 2;
    held.page.transparent = 1;
    held.page.transparentIndex = 5;
    held.page.interlaced = 1;
    held.page.loop = 1;
    held.page.loopCount = 3;
    const char comment[] = "held in memory";
    held.page.comment = reinterpret_cast<const uint8_t*>(comment);
    held.page.commentLength = static_cast<int32_t>(std::strlen(comment));
    ASSERT_EQ(gifhostSave(file.name(), &held.page, 0), GIFFLT_RESULT_OK);

    GifHostFile* opened = nullptr;
    ASSERT_EQ(gifhostOpen(file.name(), &opened), GIFFLT_RESULT_OK);
    int32_t pages = 0;
    ASSERT_EQ(gifhostPageCount(opened, &pages), GIFFLT_RESULT_OK);
    EXPECT_EQ(pages, 1);
    FileInfoRecord info{};
    ASSERT_EQ(gifhostLocate(opened, 1, &info), GIFFLT_RESULT_OK);
    EXPECT_EQ(info.Width, 13);
    EXPECT_EQ(info.Height, 5);
    EXPECT_EQ(info.BitsPerPixel, 3);
    EXPECT_EQ(info.LoopCount, 3);
    EXPECT_NE(info.Flags & GIFFLT_INFO_INTERLACED, 0u);
    for (int32_t bits = 1; bits <= 8; ++bits) {
        const int32_t stride = gifhostRowBytes(13, bits) + 3;  // rows apart by more than a row
        std::vector<uint8_t> buffer(static_cast<size_t>(stride) * 5, 0xEE);
        BitmapRecord bitmap{};
        ASSERT_EQ(gifhostLoad(opened, bits, buffer.data(), stride, &bitmap), GIFFLT_RESULT_OK)
            << bits;
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 13; ++x) {
                EXPECT_EQ(pixelOf(buffer.data() + static_cast<size_t>(y) * stride, bits, x),
                          static_cast<uint32_t>(((x + 2 * y) % 8) & ((1 << bits) - 1)))
                    << bits << " bits, " << x << "," << y;
            }
            EXPECT_EQ(buffer[static_cast<size_t>(y) * stride + stride - 1], 0xEE) << "padding";
        }
        EXPECT_EQ(bitmap.Left, 2);
        EXPECT_EQ(bitmap.Top, 3);
        EXPECT_EQ(bitmap.Delay, 70u);
        EXPECT_EQ(bitmap.Disposal, 2);
        EXPECT_NE(bitmap.Flags & GIFFLT_BITMAP_TRANSPARENT, 0u);
        EXPECT_EQ(bitmap.TransparentColor & 0xFF, 5u);
        PaletteEntry palette[GIFFLT_PALETTE_ENTRIES];
        ASSERT_EQ(gifhostPalette(&bitmap, palette), 8);
        EXPECT_EQ(palette[7].Blue, 210);
        EXPECT_EQ(palette[7].Red, 248);
    }
    gifhostClose(opened);

    uint8_t text[64] = {};
    EXPECT_EQ(gifhostComment(file.name(), 1, text, sizeof text),
              static_cast<int32_t>(std::strlen(comment)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), comment);
}

TEST(HostHelper, AppendedPageBecomesTheLastAndAnotherDepthReplacesTheFile) {
    TempFile file;
    HeldPage held;
    ASSERT_EQ(gifhostSave(file.name(), &held.page, 0), GIFFLT_RESULT_OK);
    held.page.left = 1;
    ASSERT_EQ(gifhostSave(file.name(), &held.page, 1), GIFFLT_RESULT_OK);
    GifHostFile* opened = nullptr;
    ASSERT_EQ(gifhostOpen(file.name(), &opened), GIFFLT_RESULT_OK);
    int32_t pages = 0;
    EXPECT_EQ(gifhostPageCount(opened, &pages), GIFFLT_RESULT_OK);
    EXPECT_EQ(pages, 2);
    gifhostClose(opened);

    // Four bits per pixel do not match the file's three: the file is made anew.
    held.page.bitsPerPixel = 4;
    ASSERT_EQ(gifhostSave(file.name(), &held.page, 1), GIFFLT_RESULT_OK);
    ASSERT_EQ(gifhostOpen(file.name(), &opened), GIFFLT_RESULT_OK);
    EXPECT_EQ(gifhostPageCount(opened, &pages), GIFFLT_RESULT_OK);
    EXPECT_EQ(pages, 1);
    gifhostClose(opened);
}

TEST(HostHelper, RefusesWhatItCannotUse) {
    TempFile file;
    HeldPage held;
    ASSERT_EQ(gifhostSave(file.name(), &held.page, 0), GIFFLT_RESULT_OK);
    GifHostFile* opened = nullptr;
    ASSERT_EQ(gifhostOpen(file.name(), &opened), GIFFLT_RESULT_OK);
    uint8_t buffer[512];
    BitmapRecord bitmap{};
    // Not located yet, then a depth out of range and a stride shorter than a row.
    EXPECT_EQ(gifhostLoad(opened, 8, buffer, 16, &bitmap), GIFHOST_RESULT_BAD_ARGUMENT);
    ASSERT_EQ(gifhostLocate(opened, 1, nullptr), GIFFLT_RESULT_OK);
    ASSERT_NE(gifhostInfo(opened), nullptr);
    EXPECT_EQ(gifhostInfo(opened)->Width, 13);
    EXPECT_EQ(gifhostLoad(opened, 9, buffer, 16, &bitmap), GIFHOST_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(gifhostLoad(opened, 8, buffer, 12, &bitmap), GIFHOST_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(gifhostLoad(opened, 8, buffer, 13, &bitmap), GIFFLT_RESULT_OK);
    gifhostClose(opened);

    struct PageCase {
        const char* what;
        void (*change)(GifHostPage&);
    };
    const PageCase cases[] = {
        {"no pixels", [](GifHostPage& p) { p.pixels = nullptr; }},
        {"no width", [](GifHostPage& p) { p.width = 0; }},
        {"too wide", [](GifHostPage& p) { p.width = GIFFLT_MAX_SIDE + 1; }},
        {"short stride", [](GifHostPage& p) { p.stride = 12; }},
        {"depth 0", [](GifHostPage& p) { p.bitsPerPixel = 0; }},
        {"depth 9", [](GifHostPage& p) { p.bitsPerPixel = 9; }},
        {"length without text", [](GifHostPage& p) { p.commentLength = 3; }},
    };
    for (const PageCase& c : cases) {
        HeldPage bad;
        c.change(bad.page);
        EXPECT_EQ(gifhostSave(file.name(), &bad.page, 0), GIFHOST_RESULT_BAD_ARGUMENT) << c.what;
    }
    EXPECT_EQ(gifhostOpen(nullptr, &opened), GIFHOST_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(gifhostOpen((file.path() + ".none").c_str(), &opened), GIFFLT_RESULT_OPEN_FAILED);
    EXPECT_EQ(opened, nullptr);
    gifhostClose(nullptr);  // allowed
    // The module is loaded by now: another cannot be named.
    EXPECT_EQ(gifhostUseFilter("elsewhere"), GIFHOST_RESULT_BAD_ARGUMENT);
    EXPECT_EQ(gifhostUseEntryPoints(gifhostFilter()), GIFHOST_RESULT_BAD_ARGUMENT);
}

TEST(HostHelper, EveryResultHasAText) {
    for (const int32_t result :
         {GIFFLT_RESULT_OK, GIFFLT_RESULT_NO_MEMORY, GIFFLT_RESULT_WRITE_FAILED,
          GIFFLT_RESULT_READ_FAILED, GIFFLT_RESULT_BAD_FORMAT, GIFFLT_RESULT_OPEN_FAILED,
          GIFFLT_RESULT_CREATE_FAILED, GIFFLT_RESULT_BAD_BITS_PER_PIXEL,
          GIFFLT_RESULT_DECODE_OVERFLOW}) {
        ASSERT_NE(fltResultText(result), nullptr) << result;
        EXPECT_STREQ(gifhostResultText(result), fltResultText(result));
    }
    for (const int32_t result :
         {GIFHOST_RESULT_NO_FILTER, GIFHOST_RESULT_BAD_ARGUMENT, GIFHOST_RESULT_BAD_ROW}) {
        EXPECT_EQ(fltResultText(result), nullptr);
        EXPECT_STRNE(gifhostResultText(result), "unknown result");
    }
    EXPECT_STREQ(gifhostResultText(-2000), "unknown result");
}

}  // namespace
