// gifkit edit, run as a user runs it: with no change every corpus page comes back as it was
// (read back with giflib and with the filter), page lists choose, reorder and repeat pages,
// the settings are written as asked, and the frame edits keep the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_files.h"
#include "tools/gifkit/gif_reading.h"

namespace fs = std::filesystem;

namespace {

// The corpus's two folders of GIF files, in order.
std::vector<std::string> allCorpusGifs() {
    std::vector<std::string> files = corpusGifs("conformance");
    const std::vector<std::string> suite = corpusGifs("gif-test-suite/gifs");
    files.insert(files.end(), suite.begin(), suite.end());
    return files;
}

// An index past the table reads as black, so a shorter table after the edit is compared instead of
// read out of bounds.
Rgb colorAt(const std::vector<Rgb>& colors, uint8_t index) {
    return index < colors.size() ? colors[index] : Rgb{0, 0, 0};
}

// The filter's view: every page that has pixels, with its attributes and the colours its
// indices stand for.
void expectSamePagesThroughTheFilter(const GifDocument& before, const GifDocument& after) {
    std::vector<const GifPage*> pages;
    for (const GifPage& page : before.pages)
        if (page.loaded) pages.push_back(&page);
    ASSERT_EQ(after.pages.size(), pages.size());
    EXPECT_EQ(after.screenWidth, before.screenWidth);
    EXPECT_EQ(after.screenHeight, before.screenHeight);
    EXPECT_EQ(after.hasLoop, before.hasLoop);
    if (before.hasLoop) { EXPECT_EQ(after.loopCount, before.loopCount); }
    for (size_t p = 0; p < pages.size(); ++p) {
        const GifPage& was = *pages[p];
        const GifPage& is = after.pages[p];
        SCOPED_TRACE("page " + std::to_string(was.number));
        EXPECT_EQ(is.left, was.left);
        EXPECT_EQ(is.top, was.top);
        EXPECT_EQ(is.picture.width, was.picture.width);
        EXPECT_EQ(is.picture.height, was.picture.height);
        EXPECT_EQ(is.interlaced, was.interlaced);
        EXPECT_EQ(is.delayCs, was.delayCs);
        EXPECT_EQ(is.disposal, was.disposal);
        EXPECT_EQ(is.picture.transparentIndex, was.picture.transparentIndex);
        EXPECT_EQ(is.userInput, was.userInput);
        ASSERT_EQ(is.picture.indices, was.picture.indices);
        const std::vector<Rgba>& colours = was.picture.palette;
        int wrongColours = 0;
        for (uint8_t index : was.picture.indices) {
            if (index >= colours.size()) continue;  // no colour to keep
            wrongColours +=
                index < is.picture.palette.size() && colours[index] == is.picture.palette[index]
                    ? 0
                    : 1;
        }
        EXPECT_EQ(wrongColours, 0);
    }
}

void expectSamePagesThroughGiflib(const OracleFile& before, const OracleFile& after) {
    ASSERT_EQ(after.pages.size(), before.pages.size());
    for (size_t p = 0; p < before.pages.size(); ++p) {
        const OraclePage &was = before.pages[p], &is = after.pages[p];
        SCOPED_TRACE("giflib page " + std::to_string(p + 1));
        EXPECT_EQ(is.left, was.left);
        EXPECT_EQ(is.top, was.top);
        EXPECT_EQ(is.interlace, was.interlace);
        ASSERT_EQ(is.pixels, was.pixels);
        // A graphic control block of nothing but defaults may be left out.
        EXPECT_EQ(is.control ? is.control->transparent : -1,
                  was.control ? was.control->transparent : -1);
        EXPECT_EQ(is.control ? is.control->delay : 0, was.control ? was.control->delay : 0);
        EXPECT_EQ(is.control ? is.control->disposal : 0, was.control ? was.control->disposal : 0);
        const auto& wasColors = was.localColors.empty() ? before.globalColors : was.localColors;
        const auto& isColors = is.localColors.empty() ? after.globalColors : is.localColors;
        int wrongColours = 0;
        for (uint8_t index : was.pixels)
            if (index < wasColors.size())
                wrongColours += colorAt(wasColors, index) == colorAt(isColors, index) ? 0 : 1;
        EXPECT_EQ(wrongColours, 0);
    }
}

TEST(GifkitEdit, NoChangeKeepsEveryCorpusPage) {
    int edited = 0, throughGiflib = 0;
    for (const std::string& path : allCorpusGifs()) {
        GifDocument before;
        std::string error;
        if (!readGif(path, before, error)) continue;  // broken on purpose
        SCOPED_TRACE(path);
        // A fresh folder for each file, so out.gif does not exist yet and the run needs no
        // --force.
        ScratchFolder folder;
        const GifkitRun run = runGifkitWith({"edit", path, "-o", folder / "out.gif"});
        ASSERT_EQ(run.status, 0) << run.err;
        GifDocument after;
        ASSERT_TRUE(readGif(folder / "out.gif", after, error)) << error;
        expectSamePagesThroughTheFilter(before, after);
        ++edited;

        // A plain-text page is written as an image, and a page without pixels is dropped. Either
        // would put giflib's pages before and after out of step, so such files are checked through
        // the filter only.
        const bool hasText = std::any_of(before.pages.begin(), before.pages.end(),
                                         [](const GifPage& p) { return p.isText; });
        const bool hasEmpty = std::any_of(before.pages.begin(), before.pages.end(),
                                          [](const GifPage& p) { return !p.loaded; });
        const auto oracleBefore = readWithGiflib(path);
        if (!oracleBefore || hasText || hasEmpty) continue;
        const auto oracleAfter = readWithGiflib(folder / "out.gif");
        ASSERT_TRUE(oracleAfter);
        expectSamePagesThroughGiflib(*oracleBefore, *oracleAfter);
        ++throughGiflib;
    }
    // Unreadable and unsuitable files are passed over above; these floors fail the test if that
    // happens to too many.
    EXPECT_GT(edited, 60);
    EXPECT_GT(throughGiflib, 40);
}

// Five pages of their own colours and delays 1 to 5, so that each page is known by its delay.
std::string fivePages(const ScratchFolder& folder) {
    // The loop count of 2 and the comment "five" are set here because later tests look for them in
    // the edited files.
    std::vector<std::string> arguments = {"make",      "-O0",  "--loop",           "2",
                                          "--comment", "five", folder / "five.gif"};
    for (int p = 1; p <= 5; ++p) {
        // Red is 40 times the page number and blue rises by 9 from pixel to pixel, so the 24
        // pixels of a page all differ and no two pages share a colour. The five pages together use
        // 120 colours, which fits one table.
        Picture picture{6, 4, {}};
        for (int i = 0; i < 24; ++i)
            picture.rgba.insert(picture.rgba.end(), {static_cast<uint8_t>(p * 40), 10,
                                                     static_cast<uint8_t>(i * 9), 255});
        const std::string png = folder / ("p" + std::to_string(p) + ".png");
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(writeRgbaFile(png, picture));
        arguments.push_back(png + ":delay=" + std::to_string(p));
    }
    EXPECT_EQ(runGifkitWith(arguments).status, 0);
    return folder / "five.gif";
}

std::vector<int> delaysOf(const OracleFile& file) {
    std::vector<int> delays;
    // -1 keeps a page without a control apart from one whose delay is 0.
    for (const OraclePage& page : file.pages)
        delays.push_back(page.control ? page.control->delay : -1);
    return delays;
}

TEST(GifkitEdit, PageListsChooseOrderAndRepeat) {
    ScratchFolder folder;
    const std::string five = fivePages(folder);
    const auto original = readWithGiflib(five);
    ASSERT_TRUE(original);
    // Each case gives the delays expected afterwards, which name the pages by their origin. A
    // descending range reverses the order and a repeated number repeats the page. "3-1,5" expands
    // to 3, 2, 1, 5, and deleting page 2 leaves 3, 1, 5.
    const struct {
        std::vector<std::string> options;
        std::vector<int> delays;
    } cases[] = {
        {{"--pages", "2-4"}, {2, 3, 4}},
        {{"--pages", "5-1"}, {5, 4, 3, 2, 1}},
        {{"--pages", "1,1,2"}, {1, 1, 2}},
        {{"--delete", "2,4"}, {1, 3, 5}},
        {{"--pages", "3-1,5", "--delete", "2"}, {3, 1, 5}},
        {{"--delay", "9@2-3"}, {1, 9, 9, 4, 5}},
        {{"--delay", "7"}, {7, 7, 7, 7, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        // Every case writes the same out.gif, so from the second one on --force is needed.
        std::vector<std::string> arguments = {"edit", five, "-o", folder / "out.gif", "--force"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const GifkitRun run = runGifkitWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto edited = readWithGiflib(folder / "out.gif");
        ASSERT_TRUE(edited);
        EXPECT_EQ(delaysOf(*edited), c.delays);
        // Each page keeps its pixels and colours wherever it goes.
        for (size_t p = 0; p < edited->pages.size(); ++p) {
            const OraclePage& page = edited->pages[p];
            // Finds the page this one came from. A delay of 3 means the third original page, at
            // index 2. Delays 9 and 7 are set by the edit itself; those cases do not reorder, so
            // the position p is used instead.
            const auto& was = original->pages[page.control->delay == 9 || page.control->delay == 7
                                                  ? p
                                                  : page.control->delay - 1];
            EXPECT_EQ(page.pixels, was.pixels) << p;
            const auto& colors = page.localColors.empty() ? edited->globalColors : page.localColors;
            const auto& wasColors =
                was.localColors.empty() ? original->globalColors : was.localColors;
            // The page may have moved to another table, so colours are compared through the
            // indices. The check is fatal to avoid one failure per pixel.
            for (uint8_t index : page.pixels) {
                ASSERT_EQ(colorAt(colors, index), colorAt(wasColors, index));
            }
        }
        // The loop and the comment belong to the file and not to its first page: they must survive
        // even when page 1 is dropped, as with "2-4".
        EXPECT_EQ(edited->loopCount, 2);
        ASSERT_FALSE(edited->pages[0].comments.empty());
        EXPECT_EQ(edited->pages[0].comments[0], "five");
    }
}

TEST(GifkitEdit, BadListsAreUsageErrorsNamingThePage) {
    ScratchFolder folder;
    const std::string five = fivePages(folder);
    // Status 2 is for a request that is wrong in itself: a page that does not exist, text that is
    // no number, or options that contradict each other. Deleting all five pages is well formed but
    // leaves nothing to write, which gives status 1.
    const struct {
        std::vector<std::string> options;
        const char* says;
        int status;
    } cases[] = {
        {{"--pages", "1-9"}, "page 9", 2},    {{"--pages", "0"}, "'0'", 2},
        {{"--delete", "2,6"}, "page 6", 2},   {{"--delay", "5@7"}, "page 7", 2},
        {{"--pages", "2-x"}, "'x'", 2},       {{"--loop", "1", "--no-loop"}, "contradict", 2},
        {{"--delete", "1-5"}, "no pages", 1},
    };
    for (const auto& c : cases) {
        // No --force: none of these runs may create out.gif, so no case finds one left by the case
        // before.
        std::vector<std::string> arguments = {"edit", five, "-o", folder / "out.gif"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const GifkitRun run = runGifkitWith(arguments);
        EXPECT_EQ(run.status, c.status) << c.says;
        // The message has to quote the offending page or word, not just report a bad list.
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fileExists(folder / "out.gif")) << c.says;
    }
}

TEST(GifkitEdit, LoopCommentAndDisposal) {
    ScratchFolder folder;
    const std::string five = fivePages(folder);
    const struct {
        std::vector<std::string> options;
        int loop;             // -1: none
        const char* comment;  // null: none
        std::vector<int> disposals;
    } cases[] = {
        {{"--no-loop", "--no-comment"}, -1, nullptr, {0, 0, 0, 0, 0}},
        {{"--loop", "0", "--comment", "new words"}, 0, "new words", {0, 0, 0, 0, 0}},
        {{"--disposal", "3@1-2"}, 2, "five", {3, 3, 0, 0, 0}},
        {{"--disposal", "2"}, 2, "five", {2, 2, 2, 2, 2}},
        // The undefined codes are written as given.
        {{"--disposal", "6@2-3"}, 2, "five", {0, 6, 6, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> arguments = {"edit", five, "-o", folder / "out.gif", "--force"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const GifkitRun run = runGifkitWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto edited = readWithGiflib(folder / "out.gif");
        ASSERT_TRUE(edited);
        EXPECT_EQ(edited->loopCount.value_or(-1), c.loop);
        if (c.comment) {
            ASSERT_EQ(edited->pages[0].comments.size(), 1u);
            EXPECT_EQ(edited->pages[0].comments[0], c.comment);
        } else {
            EXPECT_TRUE(edited->pages[0].comments.empty());
        }
        std::vector<int> disposals;
        for (const OraclePage& page : edited->pages) disposals.push_back(page.control->disposal);
        EXPECT_EQ(disposals, c.disposals);
    }
}

// A page's disposal, undefined codes too, is written as given, read as the file says, kept
// by edits that keep the pages, and shown as a player shows it: the undefined codes keep the
// page, as disposal 1 does.
TEST(GifkitEdit, KeepsEveryDisposalCode) {
    ScratchFolder folder;
    auto square = [&](const std::string& name, int size, uint8_t red) {
        Picture picture{size, size, {}};
        for (int i = 0; i < size * size; ++i)
            picture.rgba.insert(picture.rgba.end(), {red, 40, static_cast<uint8_t>(i * 5), 255});
        EXPECT_TRUE(writeRgbaFile(folder / name, picture));
        return folder / name;
    };
    const std::string big = square("big.png", 6, 200), small = square("small.png", 2, 90);
    const std::string coded = folder / "coded.gif";
    ASSERT_EQ(runGifkitWith({"make", "-O0", "--delay", "4", coded, big + ":disposal=5",
                             small + "@1,1:disposal=7", small + "@3,2:disposal=3", small + "@0,4"})
                  .status,
              0);
    const std::vector<int> expected = {5, 7, 3, 0};
    auto disposalsOf = [&](const std::string& path) {
        std::vector<int> disposals;
        const auto file = readWithGiflib(path);
        EXPECT_TRUE(file) << path;
        if (file)
            for (const OraclePage& page : file->pages)
                disposals.push_back(page.control ? page.control->disposal : 0);
        return disposals;
    };
    EXPECT_EQ(disposalsOf(coded), expected);
    const GifkitRun info = runGifkitWith({"info", "--json", coded});
    for (int code : expected)
        EXPECT_NE(info.out.find("\"disposal\": " + std::to_string(code)), std::string::npos);
    ASSERT_EQ(runGifkitWith({"edit", coded, "-o", folder / "again.gif", "--delay", "9"}).status, 0);
    EXPECT_EQ(disposalsOf(folder / "again.gif"), expected);

    const std::string kept = folder / "kept.gif";
    ASSERT_EQ(runGifkitWith({"edit", coded, "-o", kept, "--disposal", "1@1-2"}).status, 0);
    ASSERT_EQ(runGifkitWith({"extract", "--frames", "-o", folder / "coded", coded}).status, 0);
    ASSERT_EQ(runGifkitWith({"extract", "--frames", "-o", folder / "kept", kept}).status, 0);
    for (int frame = 1; frame <= 4; ++frame) {
        SCOPED_TRACE(frame);
        const std::string name = "-frame-" + std::to_string(frame) + ".png";
        const std::vector<uint8_t> shown = readFileBytes(folder / ("coded/coded" + name));
        EXPECT_FALSE(shown.empty());
        EXPECT_EQ(shown, readFileBytes(folder / ("kept/kept" + name)));
    }
}

// A file rewritten in place: only with --force.
TEST(GifkitEdit, TheInputItselfOnlyWithForce) {
    ScratchFolder folder;
    const std::string five = fivePages(folder);
    const auto before = readFileBytes(five);
    // Input and output are the same path. The refused run must leave the file as it was, byte for
    // byte.
    GifkitRun run = runGifkitWith({"edit", five, "-o", five, "--delete", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readFileBytes(five), before);
    run = runGifkitWith({"edit", five, "-o", five, "--delete", "1", "--force"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto edited = readWithGiflib(five);
    ASSERT_TRUE(edited);
    // Delays 2 to 5 show that the pages were read from the original before its content was
    // replaced.
    EXPECT_EQ(delaysOf(*edited), (std::vector<int>{2, 3, 4, 5}));
}

// The frame edits: --optimize and --unoptimize keep the frames exactly, --crop keeps their part.
TEST(GifkitEdit, FrameEditsKeepTheFrames) {
    ScratchFolder folder;
    std::vector<std::string> make = {"make", "-O0", "--delay", "4", folder / "whole.gif"};
    for (int f = 0; f < 6; ++f) {
        Picture picture{32, 24, {}};
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool square = x >= f * 4 && x < f * 4 + 6 && y >= 8 && y < 14;
                const bool clear = x < 3 && y < 3;
                picture.rgba.insert(
                    picture.rgba.end(),
                    {static_cast<uint8_t>(square ? 250 : x / 4 * 30),
                     static_cast<uint8_t>(y / 4 * 40), 90, static_cast<uint8_t>(clear ? 0 : 255)});
            }
        const std::string png = folder / ("f" + std::to_string(f) + ".png");
        ASSERT_TRUE(writeRgbaFile(png, picture));
        make.push_back(png);
    }
    ASSERT_EQ(runGifkitWith(make).status, 0);
    const auto whole = readWithGiflib(folder / "whole.gif");
    ASSERT_TRUE(whole);
    const std::vector<Picture> frames = giflibFrames(*whole);

    ASSERT_EQ(
        runGifkitWith({"edit", folder / "whole.gif", "-o", folder / "small.gif", "--optimize"})
            .status,
        0);
    const auto small = readWithGiflib(folder / "small.gif");
    ASSERT_TRUE(small);
    EXPECT_LT(readFileBytes(folder / "small.gif").size(),
              readFileBytes(folder / "whole.gif").size());
    const std::vector<Picture> smallFrames = giflibFrames(*small);
    ASSERT_EQ(smallFrames.size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(differingPixels(frames[f], smallFrames[f]), 0) << f;
    }
    EXPECT_EQ(delaysOf(*small), delaysOf(*whole));

    const GifkitRun unoptimize =
        runGifkitWith({"edit", folder / "small.gif", "-o", folder / "again.gif", "--unoptimize"});
    ASSERT_EQ(unoptimize.status, 0) << unoptimize.err;
    EXPECT_EQ(unoptimize.err, "");
    const auto again = readWithGiflib(folder / "again.gif");
    ASSERT_TRUE(again);
    const std::vector<Picture> againFrames = giflibFrames(*again);
    ASSERT_EQ(againFrames.size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(differingPixels(frames[f], againFrames[f]), 0) << f;
        EXPECT_EQ(again->pages[f].width * again->pages[f].height, 32 * 24) << f;
        // The colours of every frame fit one table: no page needs its own.
        EXPECT_TRUE(again->pages[f].localColors.empty()) << f;
    }
    // Pages taken backwards are put aside and read back in the order asked.
    ASSERT_EQ(runGifkitWith({"edit", folder / "small.gif", "-o", folder / "back.gif",
                             "--unoptimize", "--pages", "6-1"})
                  .status,
              0);
    const auto back = readWithGiflib(folder / "back.gif");
    ASSERT_TRUE(back);
    const std::vector<Picture> backFrames = giflibFrames(*back);
    ASSERT_EQ(backFrames.size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f)
        EXPECT_EQ(differingPixels(frames[frames.size() - 1 - f], backFrames[f]), 0) << f;

    ASSERT_EQ(runGifkitWith(
                  {"edit", folder / "small.gif", "-o", folder / "crop.gif", "--crop", "2,5,20x10"})
                  .status,
              0);
    const auto cropped = readWithGiflib(folder / "crop.gif");
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->screenWidth, 20);
    EXPECT_EQ(cropped->screenHeight, 10);
    const std::vector<Picture> cropFrames = giflibFrames(*cropped);
    ASSERT_EQ(cropFrames.size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        Picture expected{20, 10, {}};
        for (int y = 0; y < 10; ++y) {
            const auto row = frames[f].rgba.begin() + ((5 + y) * 32 + 2) * 4;
            expected.rgba.insert(expected.rgba.end(), row, row + 20 * 4);
        }
        EXPECT_EQ(differingPixels(expected, cropFrames[f]), 0) << f;
    }
}

// An edit that leaves the pixels as they are copies each page's blocks byte for byte: the
// compressed data in its unusual sub-block sizes and the local table come out as they went
// in, however the pages are ordered and repeated, with the delays and the loop asked for.
TEST(GifkitEdit, MetadataEditsCopyThePagesBlocks) {
    ScratchFolder folder;
    const std::vector<uint8_t> indices = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1, 2, 2, 3, 3,
                                          1, 1, 1, 1, 0, 0, 0, 0, 3, 2, 3, 2, 0, 1, 0, 1};
    const std::vector<uint8_t> small = {3, 3, 0, 1, 2, 2, 1, 0};
    GifBuilder first, second, gif;
    first.descriptor(0, 0, 8, 4, 0x81).colorTable(4).imageData(2, lzwLiteralStream(indices, 2), 7);
    second.descriptor(2, 1, 4, 2, 0).imageData(2, lzwLiteralStream(small, 2), 3);
    gif.header(8, 4, 0x81).colorTable(4).graphicControl(0x04, 3, 0).raw(first.bytes);
    gif.raw(second.bytes).trailer();
    writeFileBytes(folder / "in.gif", gif.bytes);
    const GifkitRun run = runGifkitWith({"edit", folder / "in.gif", "-o", folder / "out.gif",
                                         "--pages", "2,1,2", "--delay", "9@1", "--loop", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> out = readFileBytes(folder / "out.gif");
    const auto found = [&](const std::vector<uint8_t>& blocks, size_t from) {
        return std::search(out.begin() + from, out.end(), blocks.begin(), blocks.end());
    };
    ASSERT_NE(found(first.bytes, 0), out.end());
    const auto once = found(second.bytes, 0);
    ASSERT_NE(once, out.end());
    EXPECT_NE(found(second.bytes, once - out.begin() + 1), out.end()) << "the repeat";
    const auto edited = readWithGiflib(folder / "out.gif");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->loopCount, std::optional<int>(0));
    ASSERT_EQ(edited->pages.size(), 3u);
    EXPECT_EQ(delaysOf(*edited), (std::vector<int>{-1, 9, -1}));  // no delay: no control block
    EXPECT_EQ(edited->pages[0].pixels, small);
    EXPECT_EQ(edited->pages[1].pixels, indices);
    EXPECT_EQ(edited->pages[1].control->disposal, 1);
    EXPECT_EQ(edited->pages[2].pixels, small);
}

// Whole frames share one colour table when all their colours fit it, though the first frame
// has fewer of them: no page of the unoptimised file needs a table of its own, and a page with
// transparent pixels takes a colour it does not draw as its transparent index rather than an
// entry of its own (four colours stay a table of four). Whole opaque frames without delays
// need no graphic control block either: what the page after covers cannot show, whatever the
// disposal, nor does the last page's in a file that does not loop.
TEST(GifkitEdit, UnoptimizedFramesShareOneTableAndSayNothingNeedless) {
    struct Case {
        const char* name;
        int tableEntries;
        std::vector<bool> controls;  // which unoptimised pages keep a graphic control block
    };
    for (const Case& c : {Case{"images-combine.gif", 4, {true, true, true, false}},
                          Case{"animation-no-delays.gif", 2, {false, false, false, false}}}) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string in;
        for (const std::string& file : corpusGifs("conformance"))
            if (fs::path(file).filename() == c.name) in = file;
        ASSERT_FALSE(in.empty());
        const GifkitRun run =
            runGifkitWith({"edit", in, "-o", folder / "whole.gif", "--unoptimize"});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto before = readWithGiflib(in), after = readWithGiflib(folder / "whole.gif");
        ASSERT_TRUE(before && after);
        const std::vector<Picture> frames = giflibFrames(*before), shown = giflibFrames(*after);
        ASSERT_EQ(shown.size(), frames.size());
        ASSERT_EQ(shown.size(), c.controls.size());
        EXPECT_EQ(after->globalColors.size(), static_cast<size_t>(c.tableEntries));
        for (size_t f = 0; f < frames.size(); ++f) {
            EXPECT_EQ(differingPixels(frames[f], shown[f]), 0) << f;
            EXPECT_TRUE(after->pages[f].localColors.empty()) << f;
            EXPECT_EQ(after->pages[f].control.has_value(), c.controls[f]) << f;
        }
    }
}

// An optimised page names a transparent index only where it draws one: a page that covers its
// rectangle says nothing of transparency, which lets small files come out smaller than the
// input (they were kept as they were while every page named one). Frames that never show a
// transparent pixel keep a table of just their colours (two stay two, not four with an entry
// for transparency): a page that needs a transparent index takes a colour it does not draw.
TEST(GifkitEdit, OptimizedPagesNameATransparentIndexOnlyWhereTheyUseIt) {
    struct Case {
        const char* name;
        bool smaller;  // than the input
    };
    for (const Case& c : {Case{"images-overlap.gif", true}, Case{"dispose-keep.gif", false},
                          Case{"animation-multi-image.gif", false}, Case{"animation.gif", true}}) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string in;
        for (const std::string& file : corpusGifs("conformance"))
            if (fs::path(file).filename() == c.name) in = file;
        ASSERT_FALSE(in.empty());
        const GifkitRun run = runGifkitWith({"edit", in, "-o", folder / "out.gif", "--optimize"});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto before = readWithGiflib(in), after = readWithGiflib(folder / "out.gif");
        ASSERT_TRUE(before && after);
        const std::vector<Picture> frames = giflibFrames(*before), shown = giflibFrames(*after);
        ASSERT_EQ(shown.size(), frames.size());
        for (size_t f = 0; f < frames.size(); ++f)
            EXPECT_EQ(differingPixels(frames[f], shown[f]), 0) << f;
        for (size_t p = 0; p < after->pages.size(); ++p) {
            const OraclePage& page = after->pages[p];
            if (!page.control || page.control->transparent < 0) continue;
            EXPECT_NE(std::find(page.pixels.begin(), page.pixels.end(),
                                static_cast<uint8_t>(page.control->transparent)),
                      page.pixels.end())
                << "page " << p + 1;
        }
        if (c.smaller) {
            EXPECT_LT(readFileBytes(folder / "out.gif").size(), readFileBytes(in).size());
        }
    }
}

}  // namespace

namespace {

// Every corpus animation, re-optimised and written as whole frames: the same frames, page for
// page (whole pages take transparent indices of their own, and disposals that cannot show go).
TEST(GifkitEdit, OptimizeAndUnoptimizeKeepTheCorpusFrames) {
    int compared = 0;
    for (const std::string& path : allCorpusGifs())
        for (const char* option : {"--optimize", "--unoptimize"}) {
            GifDocument document;
            std::string error;
            ReadOptions withoutComments;
            withoutComments.comments = false;
            if (!readGif(path, document, error, withoutComments) || document.pages.size() < 2)
                continue;
            if (std::any_of(document.pages.begin(), document.pages.end(),
                            [](const GifPage& p) { return p.isText || !p.loaded; }))
                continue;
            const auto before = readWithGiflib(path);
            if (!before) continue;
            SCOPED_TRACE(path + " " + option);
            ScratchFolder folder;
            const GifkitRun run = runGifkitWith({"edit", path, "-o", folder / "out.gif", option});
            ASSERT_EQ(run.status, 0) << run.err;
            if (run.err.find("quantised") != std::string::npos)
                continue;  // more colours than a table holds
            const auto after = readWithGiflib(folder / "out.gif");
            ASSERT_TRUE(after);
            const std::vector<Picture> was = giflibFrames(*before), is = giflibFrames(*after);
            ASSERT_EQ(is.size(), was.size());
            for (size_t f = 0; f < was.size(); ++f) {
                // Beyond the screen nothing shows; both are cut to it.
                EXPECT_EQ(differingPixels(was[f], is[f]), 0) << "frame " << f + 1;
            }
            ++compared;
        }
    EXPECT_GT(compared, 10);
}

}  // namespace

namespace {

// Frames of 2x2 blocks of one colour (and transparent blocks): halved with the box filter,
// each block becomes its one pixel exactly, whether asked for by factor or by size.
TEST(GifkitEdit, ResizeWithTheBoxFilterAveragesBlocks) {
    ScratchFolder folder;
    std::vector<std::string> make = {"make", "--delay", "3", folder / "blocks.gif"};
    std::vector<Picture> halves;
    for (int f = 0; f < 3; ++f) {
        Picture picture{16, 12, {}}, half{8, 6, {}};
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const int bx = x / 2, by = y / 2;
                const bool clear = bx == 0 && by == f;
                const Rgba8 color = clear ? Rgba8{0, 0, 0, 0}
                                          : Rgba8{static_cast<uint8_t>(bx * 30),
                                                  static_cast<uint8_t>(by * 40 + f * 10), 200, 255};
                picture.rgba.insert(picture.rgba.end(), color.begin(), color.end());
                if (x % 2 == 0 && y % 2 == 0)
                    half.rgba.insert(half.rgba.end(), color.begin(), color.end());
            }
        const std::string png = folder / ("b" + std::to_string(f) + ".png");
        ASSERT_TRUE(writeRgbaFile(png, picture));
        make.push_back(png + ":disposal=2");
        halves.push_back(half);
    }
    ASSERT_EQ(runGifkitWith(make).status, 0);
    for (const std::vector<std::string>& resize :
         {std::vector<std::string>{"--scale", "0.5"}, {"--resize", "8x6"}}) {
        SCOPED_TRACE(resize[0]);
        std::vector<std::string> arguments = {
            "edit", folder / "blocks.gif", "-o", folder / "half.gif", "--force", "--filter", "box"};
        arguments.insert(arguments.end(), resize.begin(), resize.end());
        const GifkitRun run = runGifkitWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto half = readWithGiflib(folder / "half.gif");
        ASSERT_TRUE(half);
        EXPECT_EQ(half->screenWidth, 8);
        EXPECT_EQ(half->screenHeight, 6);
        const std::vector<Picture> frames = giflibFrames(*half);
        ASSERT_EQ(frames.size(), halves.size());
        for (size_t f = 0; f < frames.size(); ++f) {
            EXPECT_EQ(differingPixels(halves[f], frames[f]), 0) << f;
        }
        EXPECT_EQ(delaysOf(*half), (std::vector<int>{3, 3, 3}));
    }
    // Lanczos keeps a flat colour flat.
    const GifkitRun run = runGifkitWith({"edit", folder / "blocks.gif", "-o", folder / "big.gif",
                                         "--resize", "32x24", "--filter", "lanczos"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto big = readWithGiflib(folder / "big.gif");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->screenWidth, 32);
    EXPECT_EQ(giflibFrames(*big).size(), 3u);
}

}  // namespace

namespace {

// The colours of a frame's opaque pixels.
std::set<uint32_t> opaqueColours(const Picture& picture) {
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 3 < picture.rgba.size(); i += 4)
        if (picture.rgba[i + 3] >= 128)
            colours.insert(picture.rgba[i] | picture.rgba[i + 1] << 8 | picture.rgba[i + 2] << 16);
    return colours;
}

// By default a resized frame keeps the colours it had: pixel art scaled by whole factors up is
// exact, and at any factor every colour shown is one the frame had; -v names the filter.
TEST(GifkitEdit, ResizeKeepsTheColoursFramesHadByDefault) {
    ScratchFolder folder;
    const Rgba8 palette[] = {{0, 0, 0, 0},
                             {20, 20, 60, 255},
                             {230, 200, 40, 255},
                             {200, 40, 40, 255},
                             {40, 160, 70, 255}};
    std::vector<std::string> make = {"make", folder / "sprite.gif"};
    std::vector<Picture> sprites;
    for (int f = 0; f < 3; ++f) {
        Picture sprite{16, 12, {}};
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const Rgba8& c = palette[(x * 7 + y * 3 + f * (x > 8 ? 1 : 0)) % 5];
                sprite.rgba.insert(sprite.rgba.end(), c.begin(), c.end());
            }
        sprites.push_back(sprite);
        make.push_back(folder / ("s" + std::to_string(f) + ".png"));
        ASSERT_TRUE(writeRgbaFile(make.back(), sprite));
        make.back() += ":disposal=2";
    }
    ASSERT_EQ(runGifkitWith(make).status, 0);
    const std::set<uint32_t> had = opaqueColours(sprites[0]);
    struct Case {
        std::vector<std::string> resize;
        int scale;  // a whole factor up, 0 for another
    };
    const Case cases[] = {{{"--scale", "2"}, 2},
                          {{"--resize", "48x36"}, 3},
                          {{"--scale", "0.7"}, 0},
                          {{"--resize", "_x5"}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resize[0] + " " + c.resize[1]);
        std::vector<std::string> arguments = {
            "edit", folder / "sprite.gif", "-o", folder / "out.gif", "--force", "-v"};
        arguments.insert(arguments.end(), c.resize.begin(), c.resize.end());
        const GifkitRun run = runGifkitWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("by the box filter, mapped to the colours they had"),
                  std::string::npos)
            << run.err;
        const auto out = readWithGiflib(folder / "out.gif");
        ASSERT_TRUE(out);
        const std::vector<Picture> frames = giflibFrames(*out);
        ASSERT_EQ(frames.size(), sprites.size());
        for (size_t f = 0; f < frames.size(); ++f) {
            for (uint32_t colour : opaqueColours(frames[f]))
                EXPECT_TRUE(had.count(colour)) << "frame " << f + 1 << " colour " << colour;
            if (c.scale == 0) continue;
            Picture expected{16 * c.scale, 12 * c.scale, {}};
            for (int y = 0; y < expected.height; ++y)
                for (int x = 0; x < expected.width; ++x) {
                    const uint8_t* p =
                        sprites[f].rgba.data() + ((y / c.scale) * 16 + x / c.scale) * 4;
                    expected.rgba.insert(expected.rgba.end(), p, p + 4);
                }
            EXPECT_EQ(differingPixels(expected, frames[f]), 0) << "frame " << f + 1;
        }
    }
    const GifkitRun lanczos =
        runGifkitWith({"edit", folder / "sprite.gif", "-o", folder / "out.gif", "--force", "-v",
                       "--scale", "2", "--filter", "lanczos"});
    ASSERT_EQ(lanczos.status, 0) << lanczos.err;
    EXPECT_NE(lanczos.err.find("by Lanczos-3, quantised anew"), std::string::npos) << lanczos.err;
}

}  // namespace

namespace {

// Frames that change in a band of rows, or not at all, over more frames than a batch: every
// frame resized in the animation (rows whose source did not change copied from the frame
// before) is the frame resized alone, and the file is the same at any number of threads.
TEST(GifkitEdit, ResizedAnimationFramesAreEachFrameResizedAlone) {
    ScratchFolder folder;
    const Rgba8 palette[] = {{20, 20, 60, 255},
                             {230, 200, 40, 255},
                             {200, 40, 40, 255},
                             {40, 160, 70, 255},
                             {0, 0, 0, 0}};
    std::vector<std::string> make = {"make", folder / "bands.gif"};
    const int frameCount = 21;
    for (int f = 0; f < frameCount; ++f) {
        Picture picture{24, 20, {}};
        const int band = (f / 2 * 3) % 17;  // every other frame repeats the one before
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) {
                const bool inBand = y >= band && y < band + 3 && x >= 4 + f % 3 && x < 15;
                const Rgba8& c = inBand ? palette[(f + x) % 5] : palette[(x / 3 + y / 2) % 4];
                picture.rgba.insert(picture.rgba.end(), c.begin(), c.end());
            }
        make.push_back(folder / ("f" + std::to_string(f) + ".png"));
        ASSERT_TRUE(writeRgbaFile(make.back(), picture));
        make.back() += ":disposal=2";
    }
    ASSERT_EQ(runGifkitWith(make).status, 0);
    for (const char* scale : {"0.5", "1.5", "0.3"}) {
        SCOPED_TRACE(scale);
        std::vector<uint8_t> bytes;
        for (const char* threads : {"1", "5"}) {
            const std::string out = folder / (std::string("all-") + threads + ".gif");
            const GifkitRun run = runGifkitWith({"edit", folder / "bands.gif", "-o", out, "--force",
                                                 "--scale", scale, "-j", threads});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<uint8_t> written = readFileBytes(out);
            if (bytes.empty()) bytes = written;
            EXPECT_EQ(written, bytes) << threads << " threads";
        }
        const auto all = readWithGiflib(folder / "all-1.gif");
        ASSERT_TRUE(all);
        const std::vector<Picture> frames = giflibFrames(*all);
        ASSERT_EQ(frames.size(), static_cast<size_t>(frameCount));
        for (int f = 0; f < frameCount; ++f) {
            const std::string alone = folder / "alone.gif";
            const GifkitRun run =
                runGifkitWith({"edit", folder / "bands.gif", "-o", alone, "--force", "--pages",
                               std::to_string(f + 1), "--scale", scale});
            ASSERT_EQ(run.status, 0) << run.err;
            const auto one = readWithGiflib(alone);
            ASSERT_TRUE(one);
            const std::vector<Picture> single = giflibFrames(*one);
            ASSERT_EQ(single.size(), 1u);
            EXPECT_EQ(differingPixels(single[0], frames[f]), 0) << "frame " << f + 1;
        }
    }
}

}  // namespace

namespace {

// What the writer cannot keep is said, one warning line each, and the file is still written.
// Comments before later pages are kept; one hidden by a later comment before the same page is
// left out with a warning naming it, as is an application extension; the comment after the
// last page goes before the last page.
GifBuilder commentedFile(const std::vector<uint8_t>& indices,
                         const std::vector<uint8_t>& twoColours) {
    GifBuilder gif;
    gif.header(8, 4, 0x81).colorTable(4).comment("first").image(0, 0, 8, 4, indices, 2);
    const std::string xmp = "XMP DataXMP";
    gif.raw({0x21, 0xFF, 0x0B}).raw(std::vector<uint8_t>(xmp.begin(), xmp.end()));
    gif.subBlocks({'<', 'x', '/', '>'});
    gif.comment("hidden")
        .comment("second")
        .descriptor(0, 0, 8, 4, 0x80)
        .colorTable(2)
        .imageData(2, lzwLiteralStream(twoColours, 2));
    gif.plainText(0, 0, 8, 4, 4, 4, 1, 0, "ab").comment("by the author").trailer();
    return gif;
}

TEST(GifkitEdit, WarnsOfWhatCannotBeKept) {
    ScratchFolder folder;
    const std::vector<uint8_t> indices = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1, 2, 2, 3, 3,
                                          1, 1, 1, 1, 0, 0, 0, 0, 3, 2, 3, 2, 0, 1, 0, 1};
    const std::vector<uint8_t> twoColours(32, 1);
    writeFileBytes(folder / "in.gif", commentedFile(indices, twoColours).bytes);
    const char* comments[] = {
        "warning: the comment \"hidden\" before page 2, hidden by a later one, is left out",
        "warning: the comment \"by the author\" after the last page is written before the last "
        "page (page 3 of the output)",
        "warning: the application extension \"XMP DataXMP\" before page 2 is left out"};
    // The pages' blocks are copied as they are: the text page stays text, each table keeps
    // its size.
    const GifkitRun run =
        runGifkitWith({"edit", folder / "in.gif", "-o", folder / "out.gif", "--delay", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* says : comments)
        EXPECT_NE(run.err.find(says), std::string::npos) << says << "\n" << run.err;
    EXPECT_EQ(run.errLines().size(), 3u) << run.err;
    const auto edited = readWithGiflib(folder / "out.gif");
    ASSERT_TRUE(edited);
    ASSERT_EQ(edited->pages.size(), 2u);  // giflib shows no text pages
    EXPECT_EQ(edited->pages[1].localColors.size(), 2u);
    EXPECT_EQ(edited->pages[1].pixels, twoColours);
    EXPECT_EQ(edited->pages[0].comments, std::vector<std::string>{"first"});
    EXPECT_EQ(edited->pages[1].comments, std::vector<std::string>{"second"});
    GifDocument copied;
    std::string error;
    ASSERT_TRUE(readGif(folder / "out.gif", copied, error)) << error;
    ASSERT_EQ(copied.pages.size(), 3u);
    EXPECT_TRUE(copied.pages[2].isText);
    EXPECT_EQ(copied.pages[2].comment, "by the author");
    // Frames written anew through the filter: the text page becomes the image it draws, in
    // one depth for the whole file.
    const GifkitRun whole = runGifkitWith(
        {"edit", folder / "in.gif", "-o", folder / "whole.gif", "--delay", "5", "--unoptimize"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const char* says : comments)
        EXPECT_NE(whole.err.find(says), std::string::npos) << says << "\n" << whole.err;
    EXPECT_NE(whole.err.find("warning: page 3 is a plain-text page: written as the image it draws"),
              std::string::npos)
        << whole.err;
    const auto rewritten = readWithGiflib(folder / "whole.gif");
    ASSERT_TRUE(rewritten);
    ASSERT_EQ(rewritten->pages.size(), 3u);
    EXPECT_EQ(rewritten->pages[2].comments, std::vector<std::string>{"by the author"});
    // -q keeps the warnings to itself; --no-comment removes every comment without a word.
    const GifkitRun quiet = runGifkitWith(
        {"edit", "-q", folder / "in.gif", "-o", folder / "quiet.gif", "--no-comment"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const auto bare = readWithGiflib(folder / "quiet.gif");
    ASSERT_TRUE(bare);
    for (const OraclePage& page : bare->pages) EXPECT_TRUE(page.comments.empty());
    EXPECT_TRUE(bare->trailingComments.empty());
}

// info shows the comment after the last page and the hidden one, as fields of the file.
TEST(GifkitInfo, ShowsTheCommentsThatBelongToNoPage) {
    ScratchFolder folder;
    writeFileBytes(folder / "in.gif",
                   commentedFile(std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 1)).bytes);
    const GifkitRun text = runGifkitWith({"info", folder / "in.gif"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  end comment: \"by the author\"\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  comment before page 2, hidden by a later one: \"hidden\"\n"),
              std::string::npos)
        << text.out;
    const GifkitRun json = runGifkitWith({"info", "--json", "--check", folder / "in.gif"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"endComments\": [\"by the author\"], \"hiddenComments\": "
                            "[{\"beforePage\": 2, \"comment\": \"hidden\"}]"),
              std::string::npos)
        << json.out;
}

}  // namespace

namespace {

// --optimize of a file already optimised never makes it larger, whatever else is asked, and
// the frames stay exactly as they were.
TEST(GifkitEdit, OptimizingNeverMakesAFileLarger) {
    ScratchFolder folder;
    std::vector<std::string> make = {"make", folder / "in.gif"};
    for (int f = 0; f < 4; ++f) {
        Picture picture{40, 30, {}};
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool moving = x >= f * 8 && x < f * 8 + 10 && y >= 10 && y < 20;
                const Rgba8 c = moving ? Rgba8{250, 40, 40, 255}
                                       : Rgba8{static_cast<uint8_t>((x / 4) * 20),
                                               static_cast<uint8_t>((y / 3) * 20), 90, 255};
                picture.rgba.insert(picture.rgba.end(), c.begin(), c.end());
            }
        make.push_back(folder / ("p" + std::to_string(f) + ".png"));
        ASSERT_TRUE(writeRgbaFile(make.back(), picture));
    }
    ASSERT_EQ(runGifkitWith(make).status, 0);
    const auto before = readWithGiflib(folder / "in.gif");
    ASSERT_TRUE(before);
    const size_t inSize = readFileBytes(folder / "in.gif").size();
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{}, {"--delay", "5"}, {"--no-loop"}}) {
        SCOPED_TRACE(more.empty() ? "alone" : more[0]);
        std::vector<std::string> arguments = {
            "edit", folder / "in.gif", "-o", folder / "out.gif", "--force", "--optimize"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const GifkitRun run = runGifkitWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_LE(readFileBytes(folder / "out.gif").size(), inSize);
        const auto after = readWithGiflib(folder / "out.gif");
        ASSERT_TRUE(after);
        const std::vector<Picture> was = giflibFrames(*before), is = giflibFrames(*after);
        ASSERT_EQ(is.size(), was.size());
        for (size_t f = 0; f < is.size(); ++f)
            EXPECT_EQ(differingPixels(was[f], is[f]), 0) << "frame " << f + 1;
    }
}

}  // namespace
