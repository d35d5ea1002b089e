// gifkit on damaged and demanding files: files cut at block boundaries and inside a page's data,
// a page whose codes are damaged, huge text pages in a tiny file, ten thousand pages, comments
// in UTF-8 and Latin-1, and the comments of one walk against fltComment page by page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "filter/records.h"
#include "tests/linux/gifkit_runner.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_files.h"
#include "tools/gifkit/filter_module.h"
#include "tools/gifkit/gif_reading.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 8, kHeight = 12;

// Pages 1 and 2 are filled with their own number. Page 3 has diagonal stripes of indices 1 to 3,
// for instance 3 at x 2, y 3, and never uses 0, so a row filled in with index 0 can be told from
// one that was decoded.
std::vector<uint8_t> pageIndices(int page) {
    std::vector<uint8_t> indices;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            indices.push_back(static_cast<uint8_t>(page == 3 ? 1 + (x + y) % 3 : page));
    return indices;
}

// Three full-screen pages with delays, and the offsets at which a cut means something.
struct ThreePages {
    std::vector<uint8_t> bytes;
    size_t afterHeader = 0, afterPage2 = 0, afterControl3 = 0, inDescriptor3 = 0, inData3 = 0,
           beforeTrailer = 0;
    ThreePages() {
        GifBuilder gif;
        // The table is black, red, green, blue. The salvage test below repeats it in `colors` to
        // check pixels, so the two must change together.
        gif.header(kWidth, kHeight, 0x81).colorTable(4, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
        afterHeader = gif.bytes.size();
        gif.graphicControl(0x04, 5, 0).image(0, 0, kWidth, kHeight, pageIndices(1), 2);
        gif.graphicControl(0x04, 5, 0).image(0, 0, kWidth, kHeight, pageIndices(2), 2);
        afterPage2 = gif.bytes.size();
        gif.graphicControl(0x04, 5, 0);
        afterControl3 = gif.bytes.size();
        // An image descriptor takes 10 bytes with its separator, so four bytes in leaves it
        // incomplete.
        inDescriptor3 = afterControl3 + 4;
        // Short sub-blocks: the filter takes in a whole sub-block at a time, so only complete
        // ones before a cut give rows.
        gif.descriptor(0, 0, kWidth, kHeight, 0)
            .imageData(2, lzwLiteralStream(pageIndices(3), 2), 8);
        beforeTrailer = gif.bytes.size();
        // Skips the 10 descriptor bytes and the one byte of minimum code size, then goes halfway
        // into what remains, the sub-blocks with their length bytes and terminator. With 40 bytes
        // of these the cut would keep 20.
        inData3 = afterControl3 + 10 + 1 + (beforeTrailer - afterControl3 - 11) / 2;
        gif.trailer();
        bytes = gif.bytes;
    }
    // The first `length` bytes of the file; `length` must not exceed its size.
    std::vector<uint8_t> cut(size_t length) const {
        return {bytes.begin(), bytes.begin() + length};
    }
};

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Runs info and extract on the same cut file and expects them to agree on status and warning. A
// missing trailer alone still gives status 0, while a page that has begun and is incomplete, or a
// file without any page, gives 1.
TEST(GifkitSalvage, CutFilesShowWhatReads) {
    const ThreePages file;
    struct Case {
        const char* name;
        size_t length;
        int status;         // of info and extract alike
        int pages;          // listed by info, written by extract --pages; -1: the file fails
        const char* warns;  // in the one line on standard error; "" for none
    };
    // A page counts once its data has begun: the cut inside the data still lists three pages,
    // while a cut in the control extension or the descriptor lists two. Ten bytes end inside the
    // 13 that the signature and the screen descriptor take.
    const Case cases[] = {
        {"whole", file.bytes.size(), 0, 3, ""},
        {"only the trailer missing", file.beforeTrailer, 0, 3, "trailer"},
        {"cut right after a complete page", file.afterPage2, 0, 2, "trailer"},
        {"a control extension with no page after it", file.afterControl3, 1, 2, "page 3"},
        {"inside a descriptor", file.inDescriptor3, 1, 2, "page 3"},
        {"inside a page's data", file.inData3, 1, 3, "cut short"},
        {"inside the header", 10, 1, -1, "cut short"},
        {"after the header, before any page", file.afterHeader, 1, -1, "cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that output of an earlier case cannot satisfy the checks
        // on a later one.
        ScratchFolder folder;
        const std::string gif = folder / "cut.gif";
        writeFileBytes(gif, file.cut(c.length));
        const GifkitRun info = runGifkitWith({"info", "--json", gif});
        EXPECT_EQ(info.status, c.status) << info.err;
        const GifkitRun extract = runGifkitWith({"extract", "--pages", "-o", folder / "out", gif});
        EXPECT_EQ(extract.status, c.status) << extract.err;
        for (const GifkitRun* run : {&info, &extract}) {
            const auto lines = run->errLines();
            // An empty expectation means standard error must be silent; the continue only moves on
            // to the other of the two runs.
            if (*c.warns == 0) {
                EXPECT_TRUE(lines.empty()) << run->err;
                continue;
            }
            // Must stop the test on failure, because the next line reads the first element.
            ASSERT_EQ(lines.size(), 1u) << run->err;
            EXPECT_NE(lines[0].find(c.warns), std::string::npos) << lines[0];
        }
        // For a file that fails as a whole, info still prints JSON with an error entry, and the
        // page checks below do not apply.
        if (c.pages < 0) {
            EXPECT_NE(info.out.find("\"error\""), std::string::npos) << info.out;
            EXPECT_FALSE(fs::exists(folder / "out")) << "a failed extract left its folder";
            continue;
        }
        EXPECT_NE(info.out.find("\"pageCount\": " + std::to_string(c.pages)), std::string::npos)
            << info.out;
        EXPECT_EQ(listing(folder / "out").size(), static_cast<size_t>(c.pages));
        // The warning on standard error also appears in the JSON, exactly once, so a damaged page
        // must not be reported twice.
        EXPECT_EQ(countOf(info.out, "\"warning\""), *c.warns ? 1 : 0) << info.out;
    }
}

// The rows that arrived before the data broke off are kept: in the page as written, the rest
// index 0; in the frame, the rest shows what lay below (page 2), as if transparent.
TEST(GifkitSalvage, APageCutInsideItsDataKeepsItsRows) {
    const ThreePages file;
    ScratchFolder folder;
    const std::string gif = folder / "cut.gif";
    writeFileBytes(gif, file.cut(file.inData3));
    const GifkitRun run =
        runGifkitWith({"extract", "--pages", "--frames", "-o", folder.path(), gif});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("page 3"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("rows kept"), std::string::npos) << run.err;
    Picture page, frame;
    ASSERT_TRUE(readRgbaFile(folder / "cut-page-3.png", page));
    ASSERT_TRUE(readRgbaFile(folder / "cut-frame-3.png", frame));
    // The sizes are checked before the loops below index into both pictures with the page's own
    // dimensions.
    ASSERT_EQ(page.rgba.size(), static_cast<size_t>(kWidth * kHeight * 4));
    ASSERT_EQ(frame.rgba.size(), page.rgba.size());
    const std::vector<uint8_t> whole = pageIndices(3);
    const uint8_t colors[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    int kept = 0;
    for (int y = 0; y < kHeight; ++y) {
        // Both flags start true and are narrowed pixel by pixel. As page 3 has no index 0, at most
        // one can survive a row; if neither does, the row is a mixture and the test stops.
        bool rowWhole = true, rowZero = true;
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* got = &page.rgba[(y * kWidth + x) * 4];
            rowWhole = rowWhole && std::memcmp(got, colors[whole[y * kWidth + x]], 3) == 0;
            rowZero = rowZero && std::memcmp(got, colors[0], 3) == 0;
        }
        ASSERT_TRUE(rowWhole || rowZero) << "row " << y;
        if (rowWhole) {
            // Holds only while no gap has occurred: if row 2 were blank and row 3 whole, `kept`
            // would be 2 at y 3.
            EXPECT_EQ(kept, y) << "the kept rows are the first ones";
            ++kept;
        }
        // The frame: page 3's row where it arrived, page 2 (colour 2) below it elsewhere.
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* got = &frame.rgba[(y * kWidth + x) * 4];
            const uint8_t* want = rowWhole ? colors[whole[y * kWidth + x]] : colors[2];
            EXPECT_EQ(std::memcmp(got, want, 3), 0) << "frame row " << y;
            EXPECT_EQ(got[3], 255);
        }
    }
    // The cut lies in the middle of the data, so some rows must have arrived but not all. Without
    // these two checks a run that kept nothing, or a cut that lost nothing, would pass.
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kHeight);
    const GifkitRun plain = runGifkitWith({"info", gif});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("page 3: its data is cut short"), std::string::npos) << plain.err;
    // Checking marks each page as partial or not, so the two counts must add up to the three
    // pages.
    const GifkitRun check = runGifkitWith({"info", "--check", "--json", gif});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(countOf(check.out, "\"partial\": true"), 1) << check.out;
    EXPECT_EQ(countOf(check.out, "\"partial\": false"), 2) << check.out;
}

// A complete file whose second page has an invalid code: that page keeps what it decoded, the
// third page reads in full, and the one warning names page 2.
TEST(GifkitSalvage, DamagedCodesSpoilOnlyTheirPage) {
    GifBuilder gif;
    gif.header(4, 2, 0x81).colorTable(4);
    // A sound page before the damaged one, so the test shows that damage affects neither its
    // predecessor nor its successor. In the damaged page all codes are 3 bits wide: 4 clears, 5
    // ends, and 6 is the highest code a decoder could accept after the first literal.
    gif.image(0, 0, 4, 2, {1, 1, 1, 1, 1, 1, 1, 1}, 2);
    // Clear, one literal, then code 7 where the next free entry is 6.
    gif.descriptor(0, 0, 4, 2, 0).imageData(2, packCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}}));
    gif.image(0, 0, 4, 2, {2, 2, 2, 2, 3, 3, 3, 3}, 2).trailer();
    ScratchFolder folder;
    writeFileBytes(folder / "codes.gif", gif.bytes);
    // The sub-blocks of the damaged page are well formed, so only a run that decodes the codes can
    // notice anything.
    const GifkitRun plain = runGifkitWith({"info", folder / "codes.gif"});
    EXPECT_EQ(plain.status, 0) << "plain info decodes no pixel data: " << plain.err;
    const GifkitRun check = runGifkitWith({"info", "--check", "--json", folder / "codes.gif"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("\"pageCount\": 3"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("\"warning\": \"page 2: the image data is damaged"), std::string::npos)
        << check.out;
    const GifkitRun run = runGifkitWith({"extract", "-o", folder.path(), folder / "codes.gif"});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    Picture third;
    ASSERT_TRUE(readRgbaFile(folder / "codes-page-3.png", third));
    // Offset 4 * 4 is the first pixel of the second row in a picture 4 wide, where the indices
    // change from 2 to 3; reading it shows that decoding went past the first row.
    EXPECT_EQ(third.rgba[4 * 4], 3);  // entry 3 of the builder's table: (3, 252, 21)
    // The damaged page is written as well, and not dropped.
    EXPECT_TRUE(fs::exists(folder / "codes-page-2.png"));
}

// Each page covers 16384 * 16384 = 268,435,456 pixels, which is 1 GiB as RGBA, yet costs only a
// few bytes in the file because a text page stores its grid and its characters but no pixels.
std::vector<uint8_t> hugeTextPages(int pages) {
    GifBuilder gif;
    gif.header(16384, 16384, 0x80).colorTable(2, {0, 0, 0, 255, 255, 255});
    for (int i = 0; i < pages; ++i) gif.plainText(0, 0, 16384, 16384, 8, 16, 1, 0, "Hi");
    return gif.trailer().bytes;
}

// Twenty text pages of 16384 x 16384 in a file of a few hundred bytes: info answers at once,
// frames are refused in one line, and pages are written one at a time.
TEST(GifkitLimits, HugeTextPagesInATinyFile) {
    ScratchFolder folder;
    writeFileBytes(folder / "huge.gif", hugeTextPages(20));
    const GifkitRun info = runGifkitWith({"info", "--json", folder / "huge.gif"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(countOf(info.out, "\"width\": 16384, \"height\": 16384"), 20);
    const GifkitRun frames =
        runGifkitWith({"extract", "--frames", "-o", folder / "f", folder / "huge.gif"});
    EXPECT_EQ(frames.status, 1);
    EXPECT_EQ(frames.errLines().size(), 1u) << frames.err;
    // The refusal must come before the output folder is created, or must remove it again.
    EXPECT_FALSE(fs::exists(folder / "f"));

    // Two pages are enough to show that writing works at this size, and keep the test shorter than
    // twenty would.
    writeFileBytes(folder / "two.gif", hugeTextPages(2));
    const GifkitRun pages = runGifkitWith({"extract", "-o", folder / "p", folder / "two.gif"});
    ASSERT_EQ(pages.status, 0) << pages.err;
    ASSERT_EQ(listing(folder / "p"),
              (std::vector<std::string>{"two-page-1.png", "two-page-2.png"}));
    const auto png = readFileBytes(folder / "p/two-page-2.png");
    // The 24 bytes are the 8 of the signature, 8 for the chunk's length and type, then width and
    // height as big-endian 32-bit numbers. The check keeps the range below inside the file.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin() + 16, png.begin() + 24),
              (std::vector<uint8_t>{0, 0, 0x40, 0, 0, 0, 0x40, 0}));  // IHDR: 16384 x 16384
}

TEST(GifkitLimits, TenThousandPages) {
    GifBuilder gif;
    gif.header(2, 1, 0x80).colorTable(2);
    for (int page = 1; page <= 10000; ++page) {
        // Puts comments before pages 1, 1001 and so on up to 9001. Each one holds for the pages
        // after it until the next comment replaces it.
        if (page % 1000 == 1) gif.comment("from page " + std::to_string(page));
        gif.graphicControl(0, 1, 0).image(0, 0, 2, 1, {0, 1}, 2);
    }
    ScratchFolder folder;
    writeFileBytes(folder / "many.gif", gif.trailer().bytes);
    const GifkitRun run = runGifkitWith({"info", "--json", folder / "many.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"pageCount\": 10000"), std::string::npos);
    // A delay of 1 is a hundredth of a second, so 10000 pages last 10000 * 10 ms.
    EXPECT_NE(run.out.find("\"durationMs\": 100000"), std::string::npos);
    // Pages 9001 to 10000 carry the last comment, which makes 1000.
    EXPECT_EQ(countOf(run.out, "\"comment\": \"from page 9001\""), 1000);
    EXPECT_NE(run.out.find("{\"number\": 1000, \"kind\": \"image\""), std::string::npos);
    // Page 1000 is the last one under the first comment. Searching from its entry onwards can
    // therefore match only there, and the closing quote keeps "from page 1001" from matching.
    const size_t page1000 = run.out.find("{\"number\": 1000,");
    EXPECT_NE(run.out.find("\"comment\": \"from page 1\"}", page1000), std::string::npos);
}

// Twelve pages give files numbered 01 to 12, so that a shell glob lists them in order.
TEST(GifkitNames, NumbersArePaddedToThePageCount) {
    GifBuilder gif;
    gif.header(2, 1, 0x80).colorTable(2);
    for (int page = 1; page <= 12; ++page) gif.graphicControl(0, 1, 0).image(0, 0, 2, 1, {0, 1}, 2);
    ScratchFolder folder;
    writeFileBytes(folder / "a.gif", gif.trailer().bytes);
    ASSERT_EQ(
        runGifkitWith({"extract", "--pages", "--frames", "-o", folder / "o", folder / "a.gif"})
            .status,
        0);
    const auto names = listing(folder / "o");
    // Twelve pages as both pages and frames give 24 files. In sorted order the frames come first,
    // so index 11 is the last frame and index 12 the first page.
    ASSERT_EQ(names.size(), 24u);
    EXPECT_EQ(names.front(), "a-frame-01.png");
    EXPECT_EQ(names[11], "a-frame-12.png");
    EXPECT_EQ(names[12], "a-page-01.png");
    EXPECT_EQ(names.back(), "a-page-12.png");
}

// Each comment is checked twice: in full in the JSON, and in the table, where control characters
// become dots and long text is shortened.
TEST(GifkitText, CommentsAreUtf8OrLatin1) {
    struct Case {
        const char* name;
        std::string comment;
        std::string json;   // as the JSON string shows it
        std::string table;  // as the text table shows it
    };
    // The literals are split because a hex escape takes in every hex digit after it: \xAF followed
    // directly by c would be read as one escape. In the stray byte case the lone 0x80 makes the
    // whole comment invalid UTF-8, so C3 and A9 are converted one by one into C3 83 and C2 A9
    // instead of staying one character.
    const Case cases[] = {
        {"UTF-8 stays",
         "\xC3\xBCn\xC3\xAF"
         "c\xC3\xB8"
         "d\xC3\xA9",
         "\"\xC3\xBCn\xC3\xAF"
         "c\xC3\xB8"
         "d\xC3\xA9\"",
         "\"\xC3\xBCn\xC3\xAF"
         "c\xC3\xB8"
         "d\xC3\xA9\""},
        {"Latin-1 becomes UTF-8", "caf\xE9 \xA9", "\"caf\xC3\xA9 \xC2\xA9\"",
         "\"caf\xC3\xA9 \xC2\xA9\""},
        {"a stray continuation byte makes it Latin-1", "a\x80\xC3\xA9",
         "\"a\\u0080\xC3\x83\xC2\xA9\"", "\"a.\xC3\x83\xC2\xA9\""},
        {"controls are escaped",
         "a\x01"
         "b\"c\\",
         "\"a\\u0001b\\\"c\\\\\"", "\"a.b\"c\\\""},
        {"a long one is cut by characters", std::string(40, 'x') + "\xC3\xA9",
         "\"" + std::string(40, 'x') + "\xC3\xA9\"", "\"" + std::string(30, 'x') + "...\""},
        {"four-byte characters", "\xF0\x9F\x99\x82!", "\"\xF0\x9F\x99\x82!\"",
         "\"\xF0\x9F\x99\x82!\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifBuilder gif;
        gif.header(2, 1, 0x80)
            .colorTable(2)
            .comment(c.comment)
            .image(0, 0, 2, 1, {0, 1}, 2)
            .trailer();
        ScratchFolder folder;
        writeFileBytes(folder / "c.gif", gif.bytes);
        const GifkitRun json = runGifkitWith({"info", "--json", folder / "c.gif"});
        ASSERT_EQ(json.status, 0) << json.err;
        // The closing brace in the searched text ties the match to the end of the comment, so
        // extra characters after it would fail; the line break does the same for the table below.
        EXPECT_NE(json.out.find("\"comment\": " + c.json + "}"), std::string::npos) << json.out;
        const GifkitRun text = runGifkitWith({"info", folder / "c.gif"});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find(" " + c.table + "\n"), std::string::npos) << text.out;
    }
}

TEST(GifkitText, InfoShowsVersionBackgroundAndDuration) {
    GifBuilder gif;
    gif.header(4, 4, 0x81, 3, "87a").colorTable(4);
    gif.graphicControl(0, 5, 0).image(0, 0, 4, 4, std::vector<uint8_t>(16, 1), 2);
    // The delays of 5 and 120 hundredths add up to 125, shown as 1.250s in the text and as 1250 in
    // the JSON.
    gif.graphicControl(0, 120, 0).image(0, 0, 4, 4, std::vector<uint8_t>(16, 2), 2).trailer();
    ScratchFolder folder;
    writeFileBytes(folder / "v.gif", gif.bytes);
    const GifkitRun text = runGifkitWith({"info", folder / "v.gif"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(
        text.out.find(
            "GIF 87a, screen 4x4, background 3, global palette 4, loop none, 2 pages, 1.250s"),
        std::string::npos)
        << text.out;
    const GifkitRun json = runGifkitWith({"info", "--json", folder / "v.gif"});
    for (const char* expected :
         {"\"version\": \"87a\"", "\"backgroundIndex\": 3", "\"durationMs\": 1250"})
        EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n" << json.out;
}

// The comments that gifkit collects in one walk are exactly what fltComment gives, page by page,
// on every file of the corpus that reads, and on a file with comments in awkward places.
TEST(GifkitComments, OneWalkGivesWhatFltCommentGives) {
    std::vector<std::string> files = corpusGifs("conformance");
    for (const std::string& file : corpusGifs("gif-test-suite/gifs")) files.push_back(file);
    GifBuilder gif;
    gif.header(2, 1, 0x80).colorTable(2).comment("first").comment("second, split", 3);
    // Covers a comment split into short sub-blocks, two comments in a row, an empty comment after
    // a text page, one between a page and the next control extension, and one with no page after
    // it.
    gif.image(0, 0, 2, 1, {0, 1}, 2).plainText(0, 0, 2, 1, 1, 1, 1, 0, "t").comment("");
    gif.image(0, 0, 2, 1, {1, 1}, 2).comment("after a page").graphicControl(0, 1, 0);
    gif.image(0, 0, 2, 1, {1, 0}, 2).comment("after the last page").trailer();
    // Only the path goes into the list, so this object has to stay in scope until the loop is
    // done.
    TempFile awkward(gif.bytes);
    files.push_back(awkward.path());

    std::string error;
    const FilterEntryPoints* filter = filterEntryPoints(&error);
    ASSERT_NE(filter, nullptr) << error;
    int pages = 0, withComment = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        GifDocument document;
        ReadOptions options;
        // Comments need no pixel data, so decoding is left off. Salvage is on, and files that
        // still cannot be read are skipped below.
        options.decode = false;
        options.salvage = true;
        if (!readGif(path, document, error, options)) continue;
        for (const GifPage& page : document.pages) {
            CommentRequest request{};
            request.FileName = path.c_str();
            request.Kind = kCommentKind;
            request.PageNumber = page.number;
            // Called with no buffer, since the request starts zeroed, it returns the length
            // needed. The second call, with a buffer of that size, must return the same length; an
            // empty comment needs no second call.
            const int32_t length = filter->comment(&request);
            ASSERT_GE(length, 0) << "page " << page.number;
            std::vector<uint8_t> text(static_cast<size_t>(length));
            request.Buffer = text.data();
            request.BufferSize = static_cast<uint32_t>(text.size());
            if (length > 0) { ASSERT_EQ(filter->comment(&request), length); }
            EXPECT_EQ(page.comment, std::string(text.begin(), text.end()))
                << "page " << page.number;
            ++pages;
            withComment += length > 0 ? 1 : 0;
        }
    }
    // Guards against a pass with nothing compared, as would happen if the corpus were not found or
    // hardly any file could be read.
    EXPECT_GT(pages, 100);
    EXPECT_GE(withComment, 4);
}

}  // namespace
