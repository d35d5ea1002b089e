// Files the writer makes, read back with the filter's own fltInfo, fltLoad and fltComment: the
// pages, their pixels, palettes, screen, loop and comments are what was saved.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filter/results.h"
#include "tests/page_session.h"
#include "tests/support/filter_module.h"
#include "tests/support/save_host.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One page as it goes to the writer and as it must come back. The pixels hold one byte per pixel
// whatever the depth, so their number is width times height.
struct SavedPage {
    int width, height, bits;
    Bytes pixels;
    uint32_t flags;
    std::string comment;
    // The number handed to the writer. The reader counts pages by position instead: the page saved
    // below with 7 is found again as page 3.
    int32_t pageNumber;
};

// Appends one page through the module's save entry, with a new host for the page and a ramp
// palette of 2^bits colours, 2 at one bit and 256 at eight.
int32_t save(const std::string& path, const SavedPage& page, int32_t loopCount = 0) {
    SaveHost host;
    host.setPage(page.width, page.height, page.bits, page.pixels, rampPalette(1 << page.bits));
    // An empty comment goes in as a null pointer with length 0.
    host.comment.Text =
        page.comment.empty() ? nullptr : reinterpret_cast<const uint8_t*>(page.comment.data());
    host.comment.Length = static_cast<int32_t>(page.comment.size());
    SaveRequest request = makeSaveRequest(host, path.c_str());
    request.Flags = page.flags;
    request.LoopCount = loopCount;
    request.PageNumber = page.pageNumber;
    return filterModule().save(&request);
}

// Asks the module for the comment of a page counted from 1. A result of zero or less becomes an
// empty string, so here a failed call looks the same as a page without a comment.
std::string commentOf(const std::string& path, int32_t page) {
    char buffer[2048] = {};
    CommentRequest request;
    std::memset(&request, 0, sizeof request);
    request.FileName = path.c_str();
    request.Kind = kCommentKind;
    request.Buffer = reinterpret_cast<uint8_t*>(buffer);
    // 2048 bytes leave room for the longest comment saved here, 300 characters.
    request.BufferSize = sizeof buffer;
    request.PageNumber = page;
    const int32_t length = filterModule().comment(&request);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

}  // namespace

TEST(SaveReadback, TheFiltersOwnReaderGetsBackEveryPage) {
    ASSERT_NE(filterModule().info, nullptr);
    ASSERT_NE(filterModule().load, nullptr);
    ASSERT_NE(filterModule().comment, nullptr);
    for (int bits = 1; bits <= 8; ++bits) {
        // The second comment is longer than the 255 bytes one sub-block can hold, and the third
        // page is wider than the first. Its 600 pixels are 200 times 3, filled with the highest
        // index of the depth, 1 at one bit and 255 at eight.
        const SavedPage pages[] = {
            {97, 61, bits, noiseIndices(97 * 61, bits, 3u + bits), kSaveLoop, "first page", 1},
            {13, 17, bits, noiseIndices(13 * 17, bits, 40u + bits), kSaveInterlaced,
             std::string(300, 'x'), 2},
            {200, 3, bits, Bytes(600, static_cast<uint8_t>((1 << bits) - 1)), 0, "", 7},
        };
        TempFile file;
        for (const SavedPage& page : pages) ASSERT_EQ(save(file.path(), page, 4), ResultOk) << bits;

        reliability::PageSession session(file.path());
        ASSERT_TRUE(session.isOpen());
        for (int n = 0; n < 3; ++n) {
            const SavedPage& page = pages[n];
            SCOPED_TRACE(std::to_string(bits) + " bits, page " + std::to_string(n + 1));
            // fltInfo only ever sets flag bits: start each page from a clear record.
            std::memset(&session.info, 0, sizeof session.info);
            ASSERT_EQ(session.locate(n + 1), ResultOk);
            const FileInfoRecord& info = session.info;
            EXPECT_EQ(info.PageNumber, n + 1);
            EXPECT_EQ(info.Width, page.width);
            EXPECT_EQ(info.Height, page.height);
            EXPECT_EQ(info.BitsPerPixel, bits);
            // The screen keeps the size of the first page, even for the third, which is 200 pixels
            // wide.
            EXPECT_EQ(info.ScreenWidth, 97);
            EXPECT_EQ(info.ScreenHeight, 61);
            EXPECT_EQ(info.Flags & kInfoGlobalTable, kInfoGlobalTable);
            EXPECT_EQ((info.Flags & kInfoInterlaced) != 0, (page.flags & kSaveInterlaced) != 0);
            // The loop flag goes only with the first page, yet the count is reported for the later
            // ones too.
            EXPECT_EQ(info.LoopCount, 4);
            const std::vector<Rgb3> ramp = rampPalette(1 << bits);
            for (int i = 0; i < (1 << bits); ++i) {
                EXPECT_EQ(info.Palette[i].Red, ramp[i][0]);
                EXPECT_EQ(info.Palette[i].Green, ramp[i][1]);
                EXPECT_EQ(info.Palette[i].Blue, ramp[i][2]);
            }
            const reliability::LoadedPage loaded = session.load(8, false);
            EXPECT_EQ(loaded.result, ResultOk);
            EXPECT_TRUE(loaded.rows == page.pixels) << "pixels differ";
            // A page's comment is the last one written before it.
            std::string lastComment;
            // For the third page the walk takes "first page", then the 300 x's, and skips the
            // empty comment, so the x's are expected again.
            for (int k = 0; k <= n; ++k)
                if (!pages[k].comment.empty()) lastComment = pages[k].comment;
            EXPECT_EQ(commentOf(file.path(), n + 1), lastComment);
        }
    }
}
