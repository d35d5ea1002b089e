// fltInfo and fltComment against giflib, on the shared corpus and on files giflib's encoder
// writes: page sizes and positions, interlacing, the page count, the loop count, the global
// palette and the comment of every page. Plain text extensions are pages for the filter and
// not for giflib, so they are left out of the page-by-page comparison.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "filter/results.h"
#include "gif/read/scan_state.h"
#include "host/kernel_services.h"
#include "tests/linux/giflib_oracle.h"
#include "tests/support/filter_module.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One located page as the filter reports it.
struct Located {
    int32_t result = 0;
    FileInfoRecord info{};
    ScanState state{};
    int32_t pageCount = -1;
};

// An open file and a holder, driven as the host drives them: through the host helper, or with
// no holder at all, straight through the entry point.
class InfoSession {
  public:
    explicit InfoSession(const std::string& path) {
        if (gifhostOpen(path.c_str(), &file_) != ResultOk) file_ = nullptr;
        if (file_) gifhostHolder(file_)->PageCount = -1;
    }
    ~InfoSession() { gifhostClose(file_); }
    bool opened() const { return file_ != nullptr; }

    Located locate(int32_t page, bool withHolder) {
        Located out;
        std::memset(&out.info, 0, sizeof(out.info));
        if (!withHolder) {
            InfoRequest request;
            std::memset(&request, 0, sizeof(request));
            request.FileHandle = gifhostFileHandle(file_);
            request.Info = &out.info;
            request.PageNumber = page;
            out.result = filterModule().info(&request);
            return out;
        }
        out.result = gifhostLocate(file_, page, &out.info);
        if (out.result == ResultOk) {
            const PageStateHolder& holder = *gifhostHolder(file_);
            out.state = *holder.State;
            out.pageCount = holder.PageCount;
        }
        return out;
    }
    // What a load of the kept page would record: the offset just after its data.
    void loaded(int32_t endOfData) { gifhostHolder(file_)->State->ResumePos = endOfData; }

  private:
    GifHostFile* file_ = nullptr;
};

// The end of a page's data, found from the bytes: past any local table and the code size of an
// image, then along the sub-blocks.
int32_t endOfPage(const Bytes& bytes, const ScanState& state) {
    size_t at = static_cast<size_t>(state.DataPos);
    if (!state.IsTextPage) {
        const uint8_t packed = state.Descriptor[8];
        if (packed & 0x80) at += 3u * (2u << (packed & 7));
        at += 1;
    }
    while (at < bytes.size() && bytes[at] != 0) at += bytes[at] + 1u;
    return static_cast<int32_t>(at + 1);
}

std::string commentOf(const std::string& path, int32_t page, int32_t* result) {
    std::vector<uint8_t> buffer(1 << 16);
    CommentRequest request;
    std::memset(&request, 0, sizeof(request));
    request.FileName = path.c_str();
    request.Kind = 3;
    request.Buffer = buffer.data();
    request.BufferSize = static_cast<uint32_t>(buffer.size());
    request.PageNumber = page;
    *result = filterModule().comment(&request);
    if (*result <= 0) return {};
    return std::string(
        buffer.begin(),
        buffer.begin() + std::min<int32_t>(*result, static_cast<int32_t>(buffer.size())));
}

int log2Of(size_t n) {
    int bits = 0;
    while ((size_t{1} << bits) < n) ++bits;
    return bits;
}

// Compares everything the filter reports about one file with what giflib read from it.
void compareWithGiflib(const std::string& path, const OracleFile& oracle) {
    const Bytes bytes = readFileBytes(path);
    InfoSession session(path);
    ASSERT_TRUE(session.opened());

    // Walk to the end first: the page count, and the loop once every block has been passed.
    const Located last = session.locate(INT_MAX, true);
    ASSERT_EQ(last.result, ResultOk);
    const int32_t pages = last.pageCount;
    ASSERT_GE(pages, 1);
    EXPECT_EQ(last.info.PageNumber, pages);
    EXPECT_EQ((last.info.Flags & 0x20) != 0, oracle.loopCount.has_value());
    if (oracle.loopCount) { EXPECT_EQ(last.info.LoopCount, *oracle.loopCount); }

    // Then page by page, fresh and stepping forward with the kept record as a host does
    // after each load; both must agree exactly.
    InfoSession stepping(path);
    size_t imageIndex = 0;
    bool textPages = false;
    for (int32_t page = 1; page <= pages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        InfoSession fresh(path);
        const Located alone = fresh.locate(page, false);
        const Located kept = stepping.locate(page, true);
        ASSERT_EQ(alone.result, ResultOk);
        ASSERT_EQ(kept.result, ResultOk);
        EXPECT_EQ(0, std::memcmp(&alone.info, &kept.info, sizeof(FileInfoRecord)));
        stepping.loaded(endOfPage(bytes, kept.state));

        const FileInfoRecord& info = kept.info;
        EXPECT_EQ(info.PageNumber, page);
        EXPECT_EQ(info.ScreenWidth, oracle.screenWidth);
        EXPECT_EQ(info.ScreenHeight, oracle.screenHeight);
        if (oracle.globalColors.empty()) {
            EXPECT_EQ(info.Flags & 0x18, 0u);
        } else {
            EXPECT_EQ(info.Flags & 0x18, 0x18u);
            EXPECT_EQ(info.BitsPerPixel, log2Of(oracle.globalColors.size()));
            EXPECT_EQ(info.BackgroundColor, 0x01000000u + static_cast<uint32_t>(oracle.background));
            for (size_t i = 0; i < oracle.globalColors.size(); ++i) {
                const Rgb& c = oracle.globalColors[i];
                const PaletteEntry& e = info.Palette[i];
                ASSERT_TRUE(e.Red == c[0] && e.Green == c[1] && e.Blue == c[2] && e.Reserved == 0)
                    << "entry " << i;
            }
        }
        if (kept.state.IsTextPage) {
            textPages = true;
            EXPECT_STREQ(info.Compression, "None");
            continue;
        }
        ASSERT_LT(imageIndex, oracle.pages.size());
        const OraclePage& expected = oracle.pages[imageIndex++];
        EXPECT_STREQ(info.Compression, "LZW");
        EXPECT_EQ(info.Width, expected.width);
        EXPECT_EQ(info.Height, expected.height);
        const uint8_t* d = kept.state.Descriptor;
        EXPECT_EQ(d[0] | (d[1] << 8), expected.left);
        EXPECT_EQ(d[2] | (d[3] << 8), expected.top);
        EXPECT_EQ((info.Flags & 0x01) != 0, expected.interlace);
        EXPECT_EQ(int32_t{kept.state.ControlPos} != 0, expected.control.has_value());
    }
    EXPECT_EQ(imageIndex, oracle.pages.size()) << "image pages";

    // Going back and jumping ahead again with the kept record gives the same pages.
    for (int32_t page : {1, pages, (pages + 1) / 2}) {
        const Located kept = stepping.locate(page, true);
        InfoSession fresh(path);
        const Located alone = fresh.locate(page, false);
        ASSERT_EQ(kept.result, ResultOk);
        EXPECT_EQ(kept.info.Width, alone.info.Width);
        EXPECT_EQ(kept.info.Height, alone.info.Height);
        EXPECT_EQ(kept.info.PageNumber, page);
        EXPECT_EQ(int32_t{kept.state.ControlPos},
                  int32_t{fresh.locate(page, true).state.ControlPos});
    }

    // Comments: the last one before each page, or in the whole file beyond the last page.
    // giflib files its comments by the image they precede, so text pages blur the picture.
    if (textPages) return;
    std::optional<std::string> current;
    for (size_t i = 0; i <= oracle.pages.size(); ++i) {
        const bool beyond = i == oracle.pages.size();
        const auto& comments = beyond ? oracle.trailingComments : oracle.pages[i].comments;
        if (!comments.empty()) current = comments.back();
        SCOPED_TRACE("comment of page " + std::to_string(i + 1));
        int32_t result = 0;
        const std::string text = commentOf(path, static_cast<int32_t>(i + 1), &result);
        EXPECT_EQ(result, current ? static_cast<int32_t>(current->size()) : 0);
        if (current) { EXPECT_EQ(text, *current); }
    }
}

TEST(InfoOracle, CorpusAgreesWithGiflib) {
    int compared = 0;
    for (const char* folder : {"conformance", "gif-test-suite/gifs"}) {
        const auto files = corpusGifs(folder);
        ASSERT_FALSE(files.empty()) << folder;
        for (const std::string& path : files) {
            SCOPED_TRACE(path);
            const std::optional<OracleFile> oracle = readWithGiflib(path);
            if (!oracle || oracle->pages.empty()) continue;
            RecordingKernel kernel;
            compareWithGiflib(path, *oracle);
            EXPECT_EQ(kernel.liveBlocks(), 0u);
            EXPECT_EQ(kernel.liveHandles(), 0u);
            ++compared;
        }
    }
    EXPECT_GT(compared, 60);
}

// The corpus's one plain text extension is a page of its own before the image.
TEST(InfoOracle, CorpusPlainTextIsAPage) {
    RecordingKernel kernel;
    InfoSession session(corpusPath("conformance/plain-text.gif"));
    const Located text = session.locate(1, true);
    ASSERT_EQ(text.result, ResultOk);
    EXPECT_STREQ(text.info.Compression, "None");
    // Its grid fields hold 5 and 1, as written, with cells of 8 by 8.
    EXPECT_EQ(text.info.Width, 5);
    EXPECT_EQ(text.info.Height, 1);
    EXPECT_EQ(int32_t{text.state.IsTextPage}, 1);
    EXPECT_EQ(text.state.TextHeader[8], 8);
    EXPECT_EQ(text.state.TextHeader[9], 8);
    const Located image = session.locate(2, true);
    ASSERT_EQ(image.result, ResultOk);
    EXPECT_STREQ(image.info.Compression, "LZW");
    EXPECT_EQ(image.info.Width, 40);
    EXPECT_EQ(session.locate(3, true).pageCount, 2);
}

// Every corpus file, whatever giflib thinks of it, gets a clear answer for every page.
TEST(InfoOracle, CorpusNeverBreaksTheScanner) {
    for (const char* folder : {"conformance", "gif-test-suite/gifs"}) {
        for (const std::string& path : corpusGifs(folder)) {
            SCOPED_TRACE(path);
            RecordingKernel kernel;
            {
                InfoSession session(path);
                for (int32_t page : {1, 2, 3, 1000}) {
                    const int32_t result = session.locate(page, true).result;
                    EXPECT_TRUE(result == ResultOk || result == ResultReadFailed ||
                                result == ResultBadFormat)
                        << result;
                    int32_t comment = 0;
                    commentOf(path, page, &comment);
                    EXPECT_TRUE(comment >= 0 || comment == ResultReadFailed ||
                                comment == ResultBadFormat)
                        << comment;
                }
            }
            EXPECT_EQ(kernel.liveBlocks(), 0u);
            EXPECT_EQ(kernel.liveHandles(), 0u);
        }
    }
}

std::vector<Rgb> randomColors(std::mt19937& random, size_t count) {
    std::vector<Rgb> colors(count);
    for (Rgb& c : colors) {
        for (uint8_t& v : c) v = static_cast<uint8_t>(random());
    }
    return colors;
}

std::string randomText(std::mt19937& random, size_t length) {
    std::string text(length, ' ');
    for (char& c : text) c = static_cast<char>(random() % 256);
    return text;
}

OracleFile randomFile(std::mt19937& random) {
    auto below = [&](uint32_t n) { return static_cast<int>(random() % n); };
    OracleFile file;
    file.screenWidth = 1 + below(400);
    file.screenHeight = 1 + below(300);
    const bool global = below(5) != 0;
    if (global) {
        file.globalColors = randomColors(random, size_t{2} << below(8));
        file.background = below(static_cast<uint32_t>(file.globalColors.size()));
    }
    if (below(2)) file.loopCount = below(3) == 0 ? 0 : below(65536);
    const int pages = 1 + below(6);
    // giflib's encoder loses a page's local colour map when the next page has none, so once a
    // page has one every later page does too (the crafted files of the scanner's own tests
    // cover a global page after a local one).
    bool local = !global;
    for (int p = 0; p < pages; ++p) {
        OraclePage page;
        page.width = 1 + below(40);
        page.height = 1 + below(40);
        page.left = below(static_cast<uint32_t>(file.screenWidth));
        page.top = below(static_cast<uint32_t>(file.screenHeight));
        page.interlace = below(3) == 0;
        local = local || below(3) == 0;
        if (local) page.localColors = randomColors(random, size_t{2} << below(8));
        const size_t colors =
            page.localColors.empty() ? file.globalColors.size() : page.localColors.size();
        page.pixels.resize(static_cast<size_t>(page.width) * page.height);
        for (uint8_t& px : page.pixels) px = static_cast<uint8_t>(random() % colors);
        if (below(2))
            page.control = OracleControl{below(4), below(2) == 1, below(500), below(2) ? -1 : 0};
        for (int c = below(4) == 0 ? 2 : below(2); c > 0; --c) {
            page.comments.push_back(randomText(random, 1 + static_cast<size_t>(below(600))));
        }
        file.pages.push_back(page);
    }
    if (below(3) == 0)
        file.trailingComments.push_back(randomText(random, 1 + static_cast<size_t>(below(300))));
    return file;
}

TEST(InfoOracle, FilesFromGiflibsEncoderAgree) {
    std::mt19937 random(20261222);
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE("file " + std::to_string(n));
        const OracleFile written = randomFile(random);
        TempFile file;
        ASSERT_TRUE(writeWithGiflib(file.path(), written));
        const std::optional<OracleFile> oracle = readWithGiflib(file.path());
        ASSERT_TRUE(oracle.has_value());
        ASSERT_EQ(oracle->pages.size(), written.pages.size());
        RecordingKernel kernel;
        compareWithGiflib(file.path(), *oracle);
        EXPECT_EQ(kernel.liveBlocks(), 0u);
        EXPECT_EQ(kernel.liveHandles(), 0u);
    }
}

}  // namespace
