// Plain-text pages: which cells get ink, how the one-bit drawing becomes rows at every depth,
// the rows and flags the host receives, where the next page resumes, and what every failure
// leaves behind. The glyph shapes are the system's (GDI on Windows, the FreeType stand-in on
// Linux), so the checks ask where ink is, never which pixels a glyph has.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/linux/text_page_harness.h"
#include "tests/support/filter_module.h"

namespace {

using namespace text_page_harness;

void expectCleanEnding(const RenderedPage& page, const std::string& name) {
    EXPECT_EQ(page.liveBlocks, 0u) << name;
    EXPECT_EQ(page.liveHandles, 0u) << name;
    EXPECT_EQ(page.closes, 0) << name;  // the loader closes the file
}

struct GeometryCase {
    const char* name;
    TextPageInput input;
    std::vector<Cell> inked;  // every other pixel stays background
};

// Lower-case letters: their glyphs fit an 8-pixel cell in every fixed-pitch face met so far,
// so the system's font cannot blur where the cells are.
const GeometryCase kGeometryCases[] = {
    {"two cells on one row", {16, 8, 8, 8, 1, 0, textOf("ab")}, {{0, 0}, {1, 0}}},
    {"grid not a multiple of the cell", {20, 10, 8, 8, 1, 0, textOf("abcd")}, {{0, 0}, {1, 0}}},
    {"text fills rows left to right, top to bottom",
     {16, 24, 8, 8, 1, 0, textOf("abcde")},
     {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}}},
    {"text shorter than the grid", {32, 16, 8, 8, 1, 0, textOf("ow")}, {{0, 0}, {1, 0}}},
    {"text longer than the grid",
     {16, 16, 8, 8, 1, 0, textOf("abcdefghij")},
     {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
    {"empty text", {16, 8, 8, 8, 1, 0, {}}, {}},
    {"bytes outside 0x20 to 0xF7 drawn as spaces",
     {100, 20, 10, 20, 1, 0, {'a', 0x0A, 0xF8, 0x20, 0xF7, 0x00, 0xFF, 0x1F, 0xF9, 'b'}},
     {{0, 0}, {4, 0}, {9, 0}}},
    {"one row, no whole cell", {16, 1, 8, 8, 1, 0, textOf("ab")}, {}},
    {"cell wider than the grid", {6, 8, 8, 8, 1, 0, textOf("ab")}, {}},
    {"cells of 7 by 10",
     {35, 20, 7, 10, 1, 0, textOf("hijklno")},
     {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {1, 1}}},
    {"cell width 0", {16, 8, 0, 8, 1, 0, textOf("ab")}, {}},
    {"cell height 0", {16, 8, 8, 0, 1, 0, textOf("ab")}, {}},
    {"cell of 0 by 0", {16, 8, 0, 0, 1, 0, textOf("ab")}, {}},
    {"grid wider than 2^15", {40000, 8, 8, 8, 1, 0, textOf("ab")}, {{0, 0}, {1, 0}}},
    {"background index not 0", {16, 8, 8, 8, 7, 3, textOf("ab")}, {{0, 0}, {1, 0}}},
};

TEST(TextPage, InkOnlyInTheCellsTheTextFills) {
    for (const auto& c : kGeometryCases) {
        const RenderedPage page = renderTextFile(c.input);
        ASSERT_EQ(page.result, ResultOk) << c.name;
        ASSERT_EQ(page.log.rows.size(), c.input.height) << c.name;
        EXPECT_TRUE(page.log.argumentsRight) << c.name;
        const InkCount ink = countInk(page, c.input, c.inked);
        for (size_t i = 0; i < c.inked.size(); ++i) {
            EXPECT_GT(ink.perCell[i], 0)
                << c.name << ": cell " << c.inked[i].column << ", " << c.inked[i].row;
        }
        EXPECT_EQ(ink.outside, 0) << c.name;
        EXPECT_EQ(page.resumePos, page.textEnd) << c.name;
        expectCleanEnding(page, c.name);
    }
}

TEST(TextPage, RowsComeInOrderWithFirstAndLastFlags) {
    const struct {
        uint32_t height;
        std::vector<int32_t> flags;
    } cases[] = {
        {1, {0x0F}},
        {2, {0x07, 0x0B}},
        {8, {0x07, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x0B}},
    };
    for (const auto& c : cases) {
        const RenderedPage page = renderTextFile({16, c.height, 8, 8, 1, 0, textOf("AB")});
        EXPECT_EQ(page.result, ResultOk);
        EXPECT_EQ(page.log.flags, c.flags) << "height " << c.height;
        std::vector<int32_t> indices;
        for (uint32_t r = 0; r < c.height; ++r) indices.push_back(static_cast<int32_t>(r));
        EXPECT_EQ(page.log.indices, indices);
    }
}

TEST(TextPage, PageWithoutRowsCallsNothingAndSucceeds) {
    const TextPageInput input{16, 0, 8, 8, 1, 0, textOf("AB")};
    const RenderedPage page = renderTextFile(input);
    EXPECT_EQ(page.result, ResultOk);
    EXPECT_TRUE(page.log.rows.empty());
    EXPECT_EQ(page.resumePos, page.textEnd);
    expectCleanEnding(page, "height 0");
}

TEST(TextPage, RowsHaveTheGridWidthWhateverTheBitmapSays) {
    // The bitmap record's own size is not consulted: a 24-pixel grid gives 24-pixel rows.
    const TextPageInput input{24, 8, 8, 8, 1, 0, textOf("ABC")};
    const RenderedPage page = renderTextFile(input);
    ASSERT_EQ(page.log.rows.size(), 8u);
    const InkCount ink = countInk(page, input, {{0, 0}, {1, 0}, {2, 0}});
    EXPECT_GT(ink.perCell[2], 0);
}

// The drawing at one bit with indices 1 and 0 is the surface itself; every other depth and
// pair of indices must give the same picture, each pixel's field cut to the depth.
TEST(TextPage, ExpandsForegroundAndBackgroundAtEveryDepth) {
    // 30 pixels: at 3, 5, 6 and 7 bits several fields run across a byte boundary.
    TextPageInput input{30, 10, 6, 10, 1, 0, textOf("W#@MX")};
    input.bitsPerPixel = 1;
    const RenderedPage reference = renderTextFile(input);
    ASSERT_EQ(reference.result, ResultOk);
    int inkPixels = 0;
    for (uint32_t y = 0; y < input.height; ++y) {
        for (uint32_t x = 0; x < input.width; ++x) inkPixels += reference.inkAt(x, y, 1, 0) ? 1 : 0;
    }
    ASSERT_GT(inkPixels, 0);
    ASSERT_LT(inkPixels, static_cast<int>(input.width * input.height));

    const std::pair<uint8_t, uint8_t> colours[] = {{1, 0},       {0, 1}, {5, 2}, {0xFF, 0x00},
                                                   {0xA5, 0x5A}, {3, 3}, {2, 4}};
    for (int32_t bits = 1; bits <= 8; ++bits) {
        for (const auto& [fg, bg] : colours) {
            TextPageInput deep = input;
            deep.bitsPerPixel = bits;
            deep.foreground = fg;
            deep.background = bg;
            const RenderedPage page = renderTextFile(deep);
            ASSERT_EQ(page.result, ResultOk);
            ASSERT_EQ(page.log.rows.size(), input.height);
            const uint32_t mask = bits == 8 ? 0xFF : (1u << bits) - 1;
            int wrong = 0;
            for (uint32_t y = 0; y < input.height; ++y) {
                for (uint32_t x = 0; x < input.width; ++x) {
                    const uint32_t expected = (reference.inkAt(x, y, 1, 0) ? fg : bg) & mask;
                    if (pixelOf(page.log.rows[y].data(), bits, static_cast<int32_t>(x)) != expected)
                        ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0) << "bits " << bits << ", fg " << int(fg) << ", bg " << int(bg);
        }
    }
}

TEST(TextPage, DeeperThanEightBitsIsOneIndexPerByte) {
    for (int32_t bits : {0, 9, 24, 32, -1}) {
        TextPageInput input{16, 8, 8, 8, 0xC3, 0x3C, textOf("AB")};
        input.bitsPerPixel = bits;
        const RenderedPage page = renderTextFile(input);
        ASSERT_EQ(page.result, ResultOk) << bits;
        std::set<uint8_t> values;
        for (const auto& row : page.log.rows) values.insert(row.begin(), row.end());
        EXPECT_EQ(values, (std::set<uint8_t>{0x3C, 0xC3})) << "bits " << bits;
    }
}

TEST(TextPage, CallbackResultOtherThanOneStopsTheRows) {
    const struct {
        int32_t row;
        int32_t value;
    } cases[] = {{0, 2}, {3, 0}, {7, -4}, {2, 1000}};
    for (const auto& c : cases) {
        RenderOptions options;
        options.stopAtRow = c.row;
        options.stopValue = c.value;
        const RenderedPage page = renderTextFile({16, 8, 8, 8, 1, 0, textOf("AB")}, options);
        EXPECT_EQ(page.result, c.value);
        EXPECT_EQ(page.log.rows.size(), static_cast<size_t>(c.row + 1)) << "value " << c.value;
        // The text was read, so the next page starts after its terminator.
        EXPECT_EQ(page.resumePos, page.textEnd);
        expectCleanEnding(page, "callback " + std::to_string(c.value));
    }
}

TEST(TextPage, ResumesAfterTheTextsTerminatorWhateverItsSubBlocks) {
    for (int blockSize : {1, 3, 255}) {
        TextPageInput input{64, 8, 8, 8, 1, 0, textOf("ABCDEFGH")};
        input.subBlockSize = blockSize;
        const RenderedPage page = renderTextFile(input);
        EXPECT_EQ(page.result, ResultOk);
        EXPECT_EQ(page.resumePos, page.textEnd) << "sub-blocks of " << blockSize;
        std::vector<Cell> cells;
        for (uint32_t i = 0; i < 8; ++i) cells.push_back({i, 0});
        const InkCount ink = countInk(page, input, cells);
        for (size_t i = 0; i < cells.size(); ++i)
            EXPECT_GT(ink.perCell[i], 0) << blockSize << " cell " << i;
    }
}

// The kernel's row size is only a lower bound: the buffer always holds the one-bit row and the
// expanded row, so a kernel that answers too little (here nothing at all) cannot cause an
// overrun.
TEST(TextPage, RowBufferCoversBothRowsWhateverTheKernelAnswers) {
    for (int32_t bits : {1, 3, 8, 24}) {
        TextPageInput input{100, 8, 8, 8, 1, 0, textOf("ABCDEFGHIJKL")};
        input.bitsPerPixel = bits;
        RenderOptions options;
        options.arrange = [](RecordingKernel& kernel) { kernel.failCall(Service::RowSize, 1); };
        const RenderedPage page = renderTextFile(input, options);
        ASSERT_EQ(page.result, ResultOk);
        const size_t needed = std::max<size_t>(
            2 * ((input.width + 15) / 16), packedRowBytes(static_cast<int32_t>(input.width), bits));
        ASSERT_FALSE(page.calls.empty());
        bool sawRowBuffer = false;
        for (const auto& call : page.calls) {
            if (call.service != Service::Alloc) continue;
            EXPECT_GE(call.args[0], static_cast<int64_t>(needed)) << "bits " << bits;
            sawRowBuffer = true;
            break;
        }
        EXPECT_TRUE(sawRowBuffer);
        EXPECT_EQ(page.log.rows.size(), 8u);
        expectCleanEnding(page, "row size 0");
    }
}

TEST(TextPage, AsksTheKernelForTheRowSizeAndTheSurfaceCopy) {
    TextPageInput input{40, 8, 8, 8, 1, 0, textOf("Hello")};
    input.bitsPerPixel = 4;
    const RenderedPage page = renderTextFile(input);
    ASSERT_EQ(page.result, ResultOk);
    std::vector<KernelCall> rowSizes, allocations;
    for (const auto& call : page.calls) {
        if (call.service == Service::RowSize) rowSizes.push_back(call);
        if (call.service == Service::Alloc) allocations.push_back(call);
    }
    ASSERT_EQ(rowSizes.size(), 1u);
    EXPECT_EQ(rowSizes[0].args, (std::vector<int64_t>{40, 1, 40, 4}));
    ASSERT_EQ(allocations.size(), 3u);  // row buffer, surface copy, text
    EXPECT_EQ(allocations[0].args[0], rowSizes[0].result);
    EXPECT_EQ(allocations[1].args[0], 8 * 6);  // 8 rows of 40 bits padded to 48
    EXPECT_EQ(allocations[2].args[0], 5);
}

struct FailureCase {
    const char* name;
    std::function<void(RecordingKernel&)> arrange;
    std::function<void(Bytes&)> alterFile;
    int32_t result;
    bool resumeRecorded;
};

TEST(TextPage, FailuresReleaseEverythingAndCloseTheFile) {
    const FailureCase cases[] = {
        {"no row buffer", [](RecordingKernel& k) { k.failCall(Service::Alloc, 1); }, nullptr,
         ResultNoMemory, false},
        {"no surface copy", [](RecordingKernel& k) { k.failCall(Service::Alloc, 2); }, nullptr,
         ResultNoMemory, false},
        {"no memory for the text", [](RecordingKernel& k) { k.failCall(Service::Alloc, 3); },
         nullptr, ResultNoMemory, false},
        {"text cannot grow", [](RecordingKernel& k) { k.failCall(Service::Realloc, 1); }, nullptr,
         ResultNoMemory, false},
        {"first count byte unread", [](RecordingKernel& k) { k.failCall(Service::Read, 1); },
         nullptr, ResultReadFailed, false},
        {"text bytes unread", [](RecordingKernel& k) { k.failCall(Service::Read, 4); }, nullptr,
         ResultReadFailed, false},
        {"file ends inside the text", nullptr, [](Bytes& b) { b.resize(kTextDataAt + 5); },
         ResultReadFailed, false},
        {"file ends before the terminator", nullptr, [](Bytes& b) { b.resize(b.size() - 2); },
         ResultReadFailed, false},
    };
    for (const auto& c : cases) {
        TextPageInput input{32, 8, 8, 8, 1, 0, textOf("ABCD")};
        input.subBlockSize = 2;  // two sub-blocks, so the text is grown once
        RenderOptions options;
        options.arrange = c.arrange;
        options.alterFile = c.alterFile;
        const RenderedPage page = renderTextFile(input, options);
        EXPECT_EQ(page.result, c.result) << c.name;
        EXPECT_TRUE(page.log.rows.empty()) << c.name;
        EXPECT_EQ(page.resumePos, c.resumeRecorded ? page.textEnd : kResumeUntouched) << c.name;
        expectCleanEnding(page, c.name);
    }
}

// Every cell of the alphabet holds a glyph of its own, inside its cell. These cell sizes leave
// room for the glyphs of any fixed-pitch face (Wine's GDI substitutes a scalable one whose
// glyphs reach one pixel into the next cell at 8 pixels of width); the Linux layer is also
// checked at smaller cells.
TEST(TextPage, AlphabetGivesOneGlyphPerCellAndNoInkOutside) {
    const std::pair<uint8_t, uint8_t> cellSizes[] = {{10, 20}, {12, 24}, {16, 24}};
    for (const auto& [cw, ch] : cellSizes) {
        const AlphabetInk ink = alphabetInk(cw, ch);
        ASSERT_EQ(ink.result, ResultOk);
        EXPECT_EQ(ink.emptyCells, "") << int(cw) << "x" << int(ch);
        EXPECT_EQ(ink.fullCells, "") << int(cw) << "x" << int(ch);
        EXPECT_EQ(ink.outside, 0) << int(cw) << "x" << int(ch);
        // Distinct letters look different, so each byte reached a glyph of its own.
        EXPECT_EQ(ink.distinctShapes, 52u) << int(cw) << "x" << int(ch);
    }
}

// A host's view: fltInfo locates the page (through the host helper's open file), fltLoad draws
// it through the module into the host's own bitmap, and the next fltInfo goes on from where the
// text ended.
struct Host {
    explicit Host(const std::string& path) : fileName(path), file(open(path)) {}
    ~Host() { gifhostClose(file); }
    static GifHostFile* open(const std::string& path) {
        GifHostFile* opened = nullptr;
        return gifhostOpen(path.c_str(), &opened) == ResultOk ? opened : nullptr;
    }
    int32_t info(int32_t page) { return gifhostLocate(file, page, &fileInfo); }
    int32_t load() {
        bitmap = BitmapRecord{};
        bitmap.Width = fileInfo.Width;
        bitmap.Height = fileInfo.Height;
        bitmap.BitsPerPixel = fileInfo.BitsPerPixel;
        bitmap.BytesPerLine = storedRowBytes(fileInfo.Width, fileInfo.BitsPerPixel);
        log = RowLog{};
        log.bytesPerRow = packedRowBytes(fileInfo.Width, fileInfo.BitsPerPixel);
        log.expectedBitmap = &bitmap;
        log.expectedArg = 77;
        LoadRequest request{};
        request.FileName = fileName.c_str();
        request.Bitmap = &bitmap;
        request.Callback = keepRow;
        request.CallbackArg = 77;
        request.UserData = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&log));
        request.Holder = &holder;
        return filterModule().load(&request);
    }

    std::string fileName;
    GifHostFile* file;
    PageStateHolder spareHolder{};  // for a file that did not open
    PageStateHolder& holder = file ? *gifhostHolder(file) : spareHolder;
    FileInfoRecord fileInfo{};
    BitmapRecord bitmap{};
    RowLog log;
};

// The corpus's text page gives its grid as 5 by 1 pixels with cells of 8 by 8, so no whole
// cell fits: one row of background, and the image after it is found from where the text ended.
TEST(TextPageThroughTheModule, CorpusTextPageIsOneRowOfBackground) {
    Host host(corpusPath("conformance/plain-text.gif"));
    ASSERT_NE(host.file, nullptr);
    ASSERT_EQ(host.info(1), ResultOk);
    EXPECT_STREQ(host.fileInfo.Compression, "None");
    EXPECT_EQ(host.fileInfo.Width, 5);
    EXPECT_EQ(host.fileInfo.Height, 1);
    EXPECT_EQ(host.fileInfo.BitsPerPixel, 3);
    ASSERT_EQ(host.load(), ResultOk);
    ASSERT_EQ(host.log.rows.size(), 1u);
    EXPECT_EQ(host.log.flags[0], 0x0F);
    for (uint32_t x = 0; x < 5; ++x)
        EXPECT_EQ(pixelOf(host.log.rows[0].data(), 3, static_cast<int32_t>(x)), 0) << x;
    EXPECT_EQ(host.bitmap.ColorCount, 8);
    const int32_t resume = host.holder.State->ResumePos;  // a packed field: copied, not bound
    EXPECT_EQ(resume, 0x3B);                              // the image separator after "Hello"

    ASSERT_EQ(host.info(2), ResultOk);
    EXPECT_STREQ(host.fileInfo.Compression, "LZW");
    EXPECT_EQ(host.fileInfo.Width, 40);
    EXPECT_EQ(host.fileInfo.Height, 8);
    EXPECT_EQ(host.load(), ResultOk);
    EXPECT_EQ(host.log.rows.size(), 8u);
}

// A grid without rows is a page of no rows: the host's empty bitmap is no reason to refuse it,
// and the scan goes on after the text.
TEST(TextPageThroughTheModule, EmptyGridLoadsWithoutRows) {
    GifBuilder gif;
    gif.header(16, 8, 0x80).colorTable(2);
    gif.plainText(0, 0, 16, 0, 8, 8, 1, 0, "ab");
    gif.image(0, 0, 1, 1, {1}, 2);
    gif.trailer();
    TempFile file(gif.bytes);
    Host host(file.path());
    ASSERT_EQ(host.info(1), ResultOk);
    EXPECT_EQ(host.fileInfo.Height, 0);
    EXPECT_EQ(host.load(), ResultOk);
    EXPECT_TRUE(host.log.rows.empty());
    ASSERT_EQ(host.info(2), ResultOk);
    EXPECT_STREQ(host.fileInfo.Compression, "LZW");
    EXPECT_EQ(host.load(), ResultOk);
    EXPECT_EQ(host.log.rows.size(), 1u);
}

TEST(TextPageThroughTheModule, DrawsTheTextWithTheControlExtensionAndPalette) {
    GifBuilder gif;
    gif.header(40, 30, 0x83).colorTable(16);
    gif.graphicControl(0x09, 7, 5);
    gif.plainText(3, 4, 24, 16, 8, 16, 9, 2, "abc");
    gif.image(0, 0, 2, 2, {1, 2, 3, 4}, 4);
    gif.trailer();
    TempFile file(gif.bytes);
    Host host(file.path());
    ASSERT_EQ(host.info(1), ResultOk);
    EXPECT_STREQ(host.fileInfo.Compression, "None");
    EXPECT_EQ(host.fileInfo.Width, 24);
    EXPECT_EQ(host.fileInfo.Height, 16);
    EXPECT_EQ(host.fileInfo.BitsPerPixel, 4);
    ASSERT_EQ(host.load(), ResultOk);
    EXPECT_TRUE(host.log.argumentsRight);
    EXPECT_EQ(host.bitmap.Left, 3);
    EXPECT_EQ(host.bitmap.Top, 4);
    EXPECT_EQ(host.bitmap.ColorCount, 16);
    EXPECT_EQ(host.bitmap.Flags & kBitmapTransparent, kBitmapTransparent);
    EXPECT_EQ(host.bitmap.TransparentColor, kPaletteIndexForm | 5);
    EXPECT_EQ(host.bitmap.Delay, 70u);
    ASSERT_EQ(host.log.rows.size(), 16u);
    EXPECT_EQ(host.log.flags.front(), 0x07);
    EXPECT_EQ(host.log.flags.back(), 0x0B);

    RenderedPage page;
    page.log = host.log;
    const TextPageInput input{24, 16, 8, 16, 9, 2, textOf("abc")};
    std::set<uint32_t> values;
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 24; ++x)
            values.insert(pixelOf(host.log.rows[y].data(), 4, static_cast<int32_t>(x)));
    }
    EXPECT_EQ(values, (std::set<uint32_t>{2, 9}));
    TextPageInput deep = input;
    deep.bitsPerPixel = 4;
    const InkCount ink = countInk(page, deep, {{0, 0}, {1, 0}, {2, 0}});
    EXPECT_GT(ink.perCell[0], 0);
    EXPECT_GT(ink.perCell[1], 0);
    EXPECT_GT(ink.perCell[2], 0);

    // The next page is found from the end of the text.
    ASSERT_EQ(host.info(2), ResultOk);
    EXPECT_STREQ(host.fileInfo.Compression, "LZW");
    EXPECT_EQ(host.fileInfo.Width, 2);
    ASSERT_EQ(host.load(), ResultOk);
    EXPECT_EQ(host.log.rows.size(), 2u);
}

}  // namespace
