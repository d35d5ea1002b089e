// The Linux text-drawing layer on its own (surfaces, clearing, one-character drawing, fonts by
// cell size, the OEM character set), and the plain-text renderer on top of it where only this
// layer can help: a surface or a font that cannot be had, objects left alive, many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_drawing.h"
#include "platform/text_drawing_control.h"
#include "tests/linux/text_page_harness.h"

namespace {

using namespace text_page_harness;

constexpr uint32_t kBlackness = 0x42;
constexpr uint32_t kWhiteness = 0xFF0062;
constexpr uint32_t kOem = 255;
constexpr uint32_t kAnsi = 0;

struct Surface {
    int width;
    int height;
    std::vector<uint8_t> bits;
    int rowBytes() const { return 2 * ((width + 15) / 16); }
    bool at(int x, int y) const { return (bits[y * rowBytes() + x / 8] >> (7 - x % 8)) & 1; }
    int inkIn(int left, int top, int right, int bottom) const {
        int count = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, height); ++y) {
            for (int x = std::max(left, 0); x < std::min(right, width); ++x)
                count += at(x, y) ? 1 : 0;
        }
        return count;
    }
    int ink() const { return inkIn(0, 0, width, height); }
};

Surface bitsOf(HBITMAP bitmap, int width, int height) {
    Surface surface{width, height, {}};
    surface.bits.assign(static_cast<size_t>(surface.rowBytes()) * height + 4, 0xAA);
    const long copied =
        GetBitmapBits(bitmap, static_cast<long>(surface.rowBytes() * height), surface.bits.data());
    EXPECT_EQ(copied, surface.rowBytes() * height);
    EXPECT_EQ(surface.bits[surface.rowBytes() * height], 0xAA)
        << "copied beyond the count asked for";
    surface.bits.resize(static_cast<size_t>(surface.rowBytes()) * height);
    return surface;
}

// One memory context drawing white text without background in a font of the given cell.
struct Drawing {
    Drawing(int width, int height, int cellWidth, int cellHeight, uint32_t charSet = kOem)
        : width(width), height(height) {
        surface = CreateBitmap(width, height, 1, 1, nullptr);
        font = CreateFontA(cellHeight, cellWidth, 0, 0, 400, 0, 0, 0, charSet, 0, 0, 0, 1, nullptr);
        display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
        memory = CreateCompatibleDC(display);
        oldSurface = SelectObject(memory, surface);
        oldFont = SelectObject(memory, font);
        SetTextColor(memory, 0xFFFFFF);
        SetBkMode(memory, 1);
        SetTextAlign(memory, 0);
        PatBlt(memory, 0, 0, width, height, kBlackness);
    }
    ~Drawing() {
        SelectObject(memory, oldSurface);
        SelectObject(memory, oldFont);
        DeleteDC(memory);
        DeleteDC(display);
        DeleteObject(font);
        DeleteObject(surface);
    }
    void text(int x, int y, const std::string& characters) {
        TextOutA(memory, x, y, characters.data(), static_cast<int>(characters.size()));
    }
    Surface bits() const { return bitsOf(surface, width, height); }

    int width, height;
    HBITMAP surface;
    HFONT font;
    HDC display, memory;
    HGDIOBJ oldSurface, oldFont;
};

TEST(TextDrawing, SurfaceRowsArePaddedTo16BitsMostSignificantBitFirst) {
    const int before = textDrawingLiveObjects();
    {
        Drawing drawing(20, 3, 8, 8);
        ASSERT_NE(drawing.surface, nullptr);
        EXPECT_EQ(drawing.bits().bits.size(), 12u);      // 3 rows of 20 bits padded to 32
        EXPECT_EQ(drawing.bits().ink(), 0);              // cleared; the padding bits are not pixels
        PatBlt(drawing.memory, 3, 1, 7, 1, kWhiteness);  // pixels 3 to 9 of row 1
        Surface bits = drawing.bits();
        EXPECT_EQ(bits.bits[4], 0x1F);
        EXPECT_EQ(bits.bits[5], 0xC0);
        EXPECT_EQ(bits.ink(), 7);
        PatBlt(drawing.memory, 18, 2, 10, 10, kWhiteness);  // clipped at the right and bottom
        bits = drawing.bits();
        EXPECT_EQ(bits.bits[8 + 2] & 0xF0, 0x30);
        EXPECT_EQ(bits.ink(), 9);
    }
    EXPECT_EQ(textDrawingLiveObjects(), before);
}

TEST(TextDrawing, NewSurfaceIsNotClearUntilCleared) {
    // The content of a new surface is not defined; this layer makes it all 1 bits so that a
    // renderer that forgets to clear is caught.
    HBITMAP surface = CreateBitmap(16, 2, 1, 1, nullptr);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(bitsOf(surface, 16, 2).bits, std::vector<uint8_t>(4, 0xFF));
    DeleteObject(surface);
    EXPECT_EQ(CreateBitmap(16, 2, 1, 8, nullptr), nullptr);  // one bit per pixel only
}

TEST(TextDrawing, CharacterStaysInsideItsCellAndTheSurface) {
    const struct {
        int x, y;
    } places[] = {{0, 0},  {8, 0},  {-3, -5}, {27, 12},
                  {-8, 0}, {32, 0}, {0, 16},  {1000000, -1000000}};
    for (const auto& place : places) {
        Drawing drawing(32, 16, 8, 12);
        drawing.text(place.x, place.y, "\xDB");  // the full block: ink over the whole cell
        const Surface bits = drawing.bits();
        const int inside = bits.inkIn(place.x, place.y, place.x + 8, place.y + 12);
        EXPECT_EQ(bits.ink(), inside) << place.x << ", " << place.y;
        const int visible = std::max(0, std::min(place.x + 8, 32) - std::max(place.x, 0)) *
                            std::max(0, std::min(place.y + 12, 16) - std::max(place.y, 0));
        EXPECT_GE(inside, visible * 3 / 4) << place.x << ", " << place.y;
    }
}

TEST(TextDrawing, TransparentDrawingOnlyAddsInkAndOpaqueFillsTheCell) {
    Drawing drawing(16, 16, 8, 16);
    PatBlt(drawing.memory, 0, 0, 16, 16, kWhiteness);
    drawing.text(0, 0, "AB");
    EXPECT_EQ(drawing.bits().ink(), 256);  // white text on white: nothing changes

    PatBlt(drawing.memory, 0, 0, 16, 16, kBlackness);
    SetBkMode(drawing.memory, 2);
    SetTextColor(drawing.memory, 0x000000);
    drawing.text(8, 0, "A");  // black glyph on a white cell
    const Surface bits = drawing.bits();
    EXPECT_EQ(bits.inkIn(0, 0, 8, 16), 0);
    EXPECT_GT(bits.inkIn(8, 0, 16, 16), 64);
    EXPECT_LT(bits.inkIn(8, 0, 16, 16), 128);
}

TEST(TextDrawing, FontCellFollowsTheAskedWidthAndHeight) {
    const struct {
        int cellWidth, cellHeight;
    } cells[] = {{6, 8}, {8, 8}, {8, 16}, {12, 24}, {24, 24}, {5, 40}};
    for (const auto& cell : cells) {
        Drawing drawing(4 * cell.cellWidth, cell.cellHeight, cell.cellWidth, cell.cellHeight);
        ASSERT_NE(drawing.font, nullptr);
        drawing.text(0, 0, "MWMW");  // one string: each character one cell further right
        const Surface bits = drawing.bits();
        for (int i = 0; i < 4; ++i) {
            const int left = i * cell.cellWidth;
            // The broad letters reach across most of the cell's width and half its height.
            int columns = 0, rows = 0;
            for (int x = left; x < left + cell.cellWidth; ++x)
                columns += bits.inkIn(x, 0, x + 1, cell.cellHeight) ? 1 : 0;
            for (int y = 0; y < cell.cellHeight; ++y)
                rows += bits.inkIn(left, y, left + cell.cellWidth, y + 1) ? 1 : 0;
            EXPECT_GE(columns, cell.cellWidth * 2 / 3)
                << cell.cellWidth << "x" << cell.cellHeight << " char " << i;
            EXPECT_GE(rows, cell.cellHeight / 2)
                << cell.cellWidth << "x" << cell.cellHeight << " char " << i;
        }
    }
    // Proportions of the face when one side is left open; silly sizes give nothing.
    for (int height : {0, -12, 20}) {
        HFONT font = CreateFontA(height, 0, 0, 0, 400, 0, 0, 0, kOem, 0, 0, 0, 1, nullptr);
        EXPECT_NE(font, nullptr) << height;
        DeleteObject(font);
    }
    EXPECT_EQ(CreateFontA(100000, 8, 0, 0, 400, 0, 0, 0, kOem, 0, 0, 0, 1, nullptr), nullptr);
}

// The layer keeps each glyph inside its cell, also where a scalable face would reach past it.
TEST(TextPageDrawing, AlphabetStaysInsideSmallCells) {
    const std::pair<uint8_t, uint8_t> cellSizes[] = {{6, 8},  {8, 8},  {8, 12},
                                                     {8, 16}, {6, 10}, {12, 16}};
    for (const auto& [cw, ch] : cellSizes) {
        const AlphabetInk ink = alphabetInk(cw, ch);
        ASSERT_EQ(ink.result, ResultOk);
        EXPECT_EQ(ink.emptyCells, "") << int(cw) << "x" << int(ch);
        EXPECT_EQ(ink.fullCells, "") << int(cw) << "x" << int(ch);
        EXPECT_EQ(ink.outside, 0) << int(cw) << "x" << int(ch);
        if (ch >= 12) {
            EXPECT_EQ(ink.distinctShapes, 52u) << int(cw) << "x" << int(ch);
        } else {
            EXPECT_GE(ink.distinctShapes, 48u) << int(cw) << "x" << int(ch);
        }
    }
}

TEST(TextDrawing, OemBytesAreCodePage437) {
    // Byte 0x80 of the OEM set is the letter that Latin-1 has at 0xC7; at 0xC7 the OEM set has
    // a piece of line drawing instead.
    Drawing oem(24, 16, 8, 16, kOem);
    oem.text(0, 0, "\x80\xC7");
    Drawing latin(24, 16, 8, 16, kAnsi);
    latin.text(0, 0, "\xC7");
    const Surface o = oem.bits(), l = latin.bits();
    std::string oemFirst, oemSecond, latinFirst;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            oemFirst += o.at(x, y) ? '#' : '.';
            oemSecond += o.at(8 + x, y) ? '#' : '.';
            latinFirst += l.at(x, y) ? '#' : '.';
        }
    }
    EXPECT_EQ(oemFirst, latinFirst);
    EXPECT_NE(oemFirst, oemSecond);
    EXPECT_GT(o.inkIn(8, 0, 16, 16), 0);
}

TEST(TextDrawing, FailureSwitchFailsOnlyTheNextCreations) {
    textDrawingFailNext(DrawingCreation::Bitmap);
    EXPECT_EQ(CreateBitmap(8, 8, 1, 1, nullptr), nullptr);
    HBITMAP surface = CreateBitmap(8, 8, 1, 1, nullptr);
    EXPECT_NE(surface, nullptr);
    DeleteObject(surface);
    textDrawingFailNext(DrawingCreation::Font, 2);
    EXPECT_EQ(CreateFontA(8, 8, 0, 0, 400, 0, 0, 0, kOem, 0, 0, 0, 1, nullptr), nullptr);
    EXPECT_EQ(CreateFontA(8, 8, 0, 0, 400, 0, 0, 0, kOem, 0, 0, 0, 1, nullptr), nullptr);
    HFONT font = CreateFontA(8, 8, 0, 0, 400, 0, 0, 0, kOem, 0, 0, 0, 1, nullptr);
    EXPECT_NE(font, nullptr);
    DeleteObject(font);
}

TEST(TextPageDrawing, SurfaceOrFontThatCannotBeHadEndsThePageCleanly) {
    for (DrawingCreation creation : {DrawingCreation::Bitmap, DrawingCreation::Font}) {
        const int before = textDrawingLiveObjects();
        textDrawingFailNext(creation);
        const RenderedPage page = renderTextFile({16, 8, 8, 8, 1, 0, textOf("AB")});
        const char* name = creation == DrawingCreation::Bitmap ? "surface" : "font";
        EXPECT_EQ(page.result, ResultNoMemory) << name;
        EXPECT_TRUE(page.log.rows.empty()) << name;
        // The text was read before the drawing failed: the next page still starts after it.
        EXPECT_EQ(page.resumePos, page.textEnd) << name;
        EXPECT_EQ(page.liveBlocks, 0u) << name;
        EXPECT_EQ(page.liveHandles, 0u) << name;
        EXPECT_EQ(page.closes, 0) << name;                    // the loader closes the file
        EXPECT_EQ(textDrawingLiveObjects(), before) << name;  // the surface went with the font
    }
}

TEST(TextPageDrawing, LeavesNoDrawingObjectsBehind) {
    const int before = textDrawingLiveObjects();
    RenderOptions stop;
    stop.stopAtRow = 2;
    stop.stopValue = 0;
    renderTextFile({16, 8, 8, 8, 1, 0, textOf("AB")});
    renderTextFile({16, 8, 8, 8, 1, 0, textOf("AB")}, stop);
    renderTextFile({16, 0, 0, 0, 1, 0, {}});
    EXPECT_EQ(textDrawingLiveObjects(), before);
}

TEST(TextPageDrawing, PagesDrawnOnManyThreadsAtOnceMatchOneDrawnAlone) {
    TextPageInput input{96, 32, 8, 16, 1, 0, textOf("The quick brown fox jumps over")};
    RenderOptions options;
    options.record = false;  // the recording kernel serves one test at a time
    const RenderedPage alone = renderTextFile(input, options);
    ASSERT_EQ(alone.result, ResultOk);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            TextPageInput mine = input;
            mine.cellHeight = static_cast<uint8_t>(16 + (t % 2));  // fonts of two sizes in play
            for (int i = 0; i < 20; ++i) {
                const RenderedPage page = renderTextFile(t % 2 ? mine : input, options);
                if (t % 2 == 0 && (page.result != ResultOk || page.log.rows != alone.log.rows))
                    ++mismatches[t];
                if (t % 2 == 1 && page.result != ResultOk) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
