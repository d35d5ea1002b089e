// fltInfo + fltLoad against giflib: files that giflib's encoder writes (every depth, odd
// widths, small and large heights, interlaced or not, local or global tables, streams that fill
// the code table), the same files re-cut into other sub-block sizes, and the shared corpus
// against its expected frames.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "kernel/kernel_control.h"
#include "tests/decode_support.h"
#include "tests/linux/giflib_oracle.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using decodetest::LoadedPage;
using decodetest::loadEveryPage;

// The generator is seeded on entry, so the same seed gives the same table in every run. Each
// channel keeps the low byte of one draw, and entries may repeat.
std::vector<Rgb> colors(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Rgb> table(count);
    for (auto& c : table)
        c = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
             static_cast<uint8_t>(random())};
    return table;
}

// Pictures with some structure (runs, repeats) and some noise, so that strings of every length
// and, on large pages, full code tables occur.
Bytes pictureFor(int width, int height, int colorsUsed, unsigned seed) {
    std::mt19937 random(seed);
    Bytes pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Rolls 0 to 3 repeat the pixel before, 4 and 5 the pixel above, and 6 to 9 draw a new
        // index. The first pixel has nothing to copy, nor has the first row for rolls 4 and 5, so
        // those draw one too. Copies only repeat drawn values, so every index stays below
        // colorsUsed.
        const unsigned roll = random() % 10;
        if (roll < 4 && i > 0)
            pixels[i] = pixels[i - 1];
        else if (roll < 6 && i >= static_cast<size_t>(width))
            pixels[i] = pixels[i - width];
        else
            pixels[i] = static_cast<uint8_t>(random() % colorsUsed);
    }
    return pixels;
}

// The file with every image's data re-cut into sub-blocks of `size` bytes.
Bytes reblocked(const Bytes& gif, int size) {
    GifBuilder out;
    // A GIF starts with a 6-byte signature and a 7-byte screen descriptor; these 13 bytes are
    // copied as they are, and `at` stays on the next unread byte from here on.
    size_t at = 13;
    out.raw(Bytes(gif.begin(), gif.begin() + 13));
    if (gif[kScreenPackedAt] & kColorTableFlag) {
        const size_t table = 3 * colorTableEntries(gif[kScreenPackedAt]);
        out.raw(Bytes(gif.begin() + at, gif.begin() + at + table));
        at += table;
    }
    // Walks one chain of sub-blocks, with `at` on its first length byte. Given a buffer it
    // collects the payload without the length bytes; given null it copies the chain to the output
    // unchanged. Either way `at` ends just past the zero terminator.
    auto chain = [&](Bytes* data) {
        while (gif[at] != 0) {
            if (data)
                data->insert(data->end(), gif.begin() + at + 1, gif.begin() + at + 1 + gif[at]);
            else
                out.raw(Bytes(gif.begin() + at, gif.begin() + at + 1 + gif[at]));
            at += 1 + gif[at];
        }
        // Only a copied chain ends here. A collected one has written nothing yet; its bytes go out
        // through subBlocks.
        if (!data) out.raw({0});
        ++at;
    };
    while (at < gif.size()) {
        const uint8_t introducer = gif[at++];
        out.raw({introducer});
        if (introducer == kTrailer) break;
        // An extension is a label byte followed by an ordinary chain, so graphic controls,
        // comments and loop blocks are all copied without looking at their kind.
        if (introducer == kExtensionIntroducer) {
            out.raw({gif[at++]});
            chain(nullptr);
            continue;
        }
        // `at` is past the introducer, so four 16-bit fields (left, top, width, height) come
        // before the packed byte at offset 8.
        const uint8_t packed = gif[at + 8];
        // The 9 descriptor bytes, the local table if there is one, and the LZW minimum code size.
        // With a local table of 4 colours that is 9 + 12 + 1 = 22 bytes.
        size_t head = 9 + ((packed & kColorTableFlag) ? 3 * colorTableEntries(packed) : 0) + 1;
        out.raw(Bytes(gif.begin() + at, gif.begin() + at + head));
        at += head;
        Bytes data;
        chain(&data);
        out.subBlocks(data, size);
    }
    return out.bytes;
}

struct OracleCase {
    int depth;
    int width, height;
    // The setting of the first page; the pages after it alternate.
    bool interlace;
    // Pages after the first bring a colour table of their own.
    bool local;
    int pages;
};

// The ASSERTs leave this function only, so a mismatch is recorded and the calling test goes on to
// its next file.
void expectSameAsGiflib(const std::string& path, const std::string& what, int32_t directRows) {
    const auto oracle = readWithGiflib(path);
    ASSERT_TRUE(oracle) << what;
    const auto pages = loadEveryPage(path, 0, directRows);
    ASSERT_EQ(pages.size(), oracle->pages.size()) << what;
    for (size_t p = 0; p < pages.size(); ++p) {
        const LoadedPage& page = pages[p];
        ASSERT_EQ(page.infoResult, ResultOk) << what;
        ASSERT_EQ(page.loadResult, ResultOk) << what << " page " << p + 1;
        // The filter's indices are compared within its own bit depth: at 2 bits per pixel the mask
        // is 3, and an index of 5 from giflib would count as 1.
        const int mask = (1 << page.info.BitsPerPixel) - 1;
        Bytes expected = oracle->pages[p].pixels;
        for (auto& pixel : expected) pixel &= mask;
        ASSERT_EQ(page.picture, expected) << what << " page " << p + 1;
        // A page's local table, where present, takes the place of the global one, so it decides
        // the expected colour count.
        const auto& table = oracle->pages[p].localColors.empty() ? oracle->globalColors
                                                                 : oracle->pages[p].localColors;
        EXPECT_EQ(page.bitmap.ColorCount, static_cast<int32_t>(table.size())) << what;
    }
}

TEST(DecodeOracle, GiflibFilesOfEveryShape) {
    std::vector<OracleCase> cases;
    for (int depth = 1; depth <= 8; ++depth) {
        for (int width : {1, 3, 7, 33, 101}) {
            for (int height : {1, 2, 3, 4, 5, 6, 7, 8, 9, 61}) {
                // All five widths are odd, so the even heights are interlaced and the odd ones are
                // not. Interlacing sends rows 0, 4, 2 and 1 first in its four passes, so a height
                // of 2 leaves the second and third passes empty and a height of 4 the second.
                cases.push_back({depth, width, height, (width + height) % 2 == 1, false, 1});
            }
        }
        cases.push_back({depth, 1023, 700, false, false, 1});
        cases.push_back({depth, 517, 389, true, false, 1});
        // Three small pages, so that a switch from the global table to a local one and a change of
        // interlacing both happen inside one file.
        cases.push_back({depth, 40, 30, depth % 2 == 0, true, 3});
    }
    // Advances once per page, which gives each page its own picture and also picks the sub-block
    // size further down.
    unsigned seed = 1;
    for (const auto& c : cases) {
        OracleFile file;
        file.screenWidth = c.width;
        file.screenHeight = c.height;
        file.globalColors = colors(1 << c.depth, seed);
        for (int p = 0; p < c.pages; ++p) {
            OraclePage page;
            page.width = c.width;
            page.height = c.height;
            // The second page has the opposite setting to the first and third.
            page.interlace = c.interlace ^ (p % 2 == 1);
            if (c.local && p > 0) page.localColors = colors(1 << c.depth, seed + 99);
            page.pixels = pictureFor(c.width, c.height, 1 << c.depth, ++seed);
            // Only the second page has a graphic control, so state left over from it would show on
            // the third.
            if (p == 1) page.control = OracleControl{1, false, 5, 0};
            file.pages.push_back(page);
        }
        TempFile gif;
        ASSERT_TRUE(writeWithGiflib(gif.path(), file));
        std::ostringstream what;
        what << "depth " << c.depth << " " << c.width << "x" << c.height
             << (c.interlace ? " interlaced" : "") << (c.local ? " local" : "");
        expectSameAsGiflib(gif.path(), what.str(), 0);
        if (c.interlace || c.pages > 1) expectSameAsGiflib(gif.path(), what.str() + " direct", 1);
        // Other sub-block sizes, one per file in turn; single bytes only on small pages.
        if (c.width * c.height >= 100) {
            const int sizes[] = {1, 2, 3, 100, 254};
            // The seed has moved on by the number of pages, so one-page cases step through the
            // sizes: a seed of 7 gives sizes[2], which is 3.
            int size = sizes[seed % 5];
            // The 517x389 page has 201113 pixels and so never gets single-byte blocks; 101x61,
            // with 6161, may.
            if (size == 1 && c.width * c.height > 20000) size = 2;
            // Giflib reads the re-cut file afresh as well, so a mistake in the cutting cannot hide
            // behind the first reading.
            TempFile cut(reblocked(readFileBytes(gif.path()), size));
            expectSameAsGiflib(cut.path(), what.str() + " sub-blocks of " + std::to_string(size),
                               0);
        }
    }
}

TEST(DecodeOracle, LargeTableFillingPages) {
    // Noise at 8 bits fills the 4096 codes again and again; giflib clears at the full table.
    OracleFile file;
    file.screenWidth = 997;
    file.screenHeight = 613;
    file.globalColors = colors(256, 3);
    OraclePage page;
    page.width = 997;
    page.height = 613;
    std::mt19937 random(9);
    page.pixels.resize(997 * 613);
    for (auto& p : page.pixels) p = static_cast<uint8_t>(random());
    file.pages.push_back(page);
    TempFile gif;
    ASSERT_TRUE(writeWithGiflib(gif.path(), file));
    {
        // Fixed memory whatever the height: the row buffer, the two tables, the ScanState.
        RecordingKernel kernel;
        expectSameAsGiflib(gif.path(), "noise", 0);
        // The sum is 103385 bytes, about a sixth of the page's 611161 pixels, so holding the whole
        // page in kernel memory would break the bound.
        EXPECT_LE(kernel.peakBytes(), 4 * 997 + 32768 + 65536 + 1093);
    }
    // Seven bytes are 56 bits, not a multiple of 12, so many of the longest codes straddle two
    // sub-blocks.
    TempFile cut(reblocked(readFileBytes(gif.path()), 7));
    expectSameAsGiflib(cut.path(), "noise, sub-blocks of 7", 0);
}

// ---- corpus

std::map<std::string, std::map<std::string, std::string>> readConf(const std::string& path) {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // "[config]" has its bracket at 7, so 6 characters from position 1 give "config".
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        // The first equals sign splits the line, so a value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string text) {
            text.erase(0, text.find_first_not_of(" \t"));
            // For blank text the search returns npos, and adding 1 wraps to 0, which erases
            // everything. The carriage return is in the set for files with CRLF line ends.
            text.erase(text.find_last_not_of(" \t\r") + 1);
            return text;
        };
        sections[section][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return sections;
}

// A raw .rgba file states no size, so width and height keep what the caller put in them; a PNG
// overwrites both.
bool readExpected(const std::string& path, int* width, int* height, Bytes* rgba) {
    if (path.size() > 5 && path.substr(path.size() - 5) == ".rgba") {
        *rgba = readFileBytes(path);
        return !rgba->empty();
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format must be set between the two libpng calls: PNG_IMAGE_SIZE depends on it, and the
    // second call converts to it.
    image.format = PNG_FORMAT_RGBA;
    rgba->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) return false;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}

// Page 1 drawn on a transparent canvas of the screen's size, clipped, its transparent index
// left transparent.
Bytes canvasOfFirstPage(const LoadedPage& page) {
    const int sw = page.info.ScreenWidth, sh = page.info.ScreenHeight;
    // All zero is transparent black, which remains wherever the page does not draw.
    Bytes canvas(static_cast<size_t>(sw) * sh * 4, 0);
    std::vector<PaletteEntry> palette(256);
    kernelPaletteEntries(page.bitmap.PaletteHandle, palette.data(), 256);
    const bool transparent = page.bitmap.Flags & kBitmapTransparent;
    const int w = page.bitmap.Width;
    for (int y = 0; y < page.bitmap.Height; ++y) {
        for (int x = 0; x < w; ++x) {
            const int cx = page.bitmap.Left + x, cy = page.bitmap.Top + y;
            // GIF offsets are unsigned, so a page can only run over the right and bottom edges.
            if (cx >= sw || cy >= sh) continue;
            const uint8_t index = page.picture[static_cast<size_t>(y) * w + x];
            if (transparent && index == (page.bitmap.TransparentColor & 0xFF)) continue;
            // Four bytes per pixel: on a screen 10 wide, the pixel at (3, 2) starts at (2 * 10 +
            // 3) * 4 = 92.
            uint8_t* out = &canvas[(static_cast<size_t>(cy) * sw + cx) * 4];
            out[0] = palette[index].Red;
            out[1] = palette[index].Green;
            out[2] = palette[index].Blue;
            out[3] = 255;
        }
    }
    return canvas;
}

// Every corpus file loads page by page without a leak; a file of one page, or whose first
// expected frame is its first page alone, matches that frame.
TEST(DecodeOracle, CorpusFiles) {
    // onePage: the expected frame is of a file of one frame; perImage: frames are drawn per
    // image (else images without a delay merge into the next frame).
    struct Entry {
        std::string gif, expected;
        bool onePage;
        bool perImage;
    };
    std::vector<Entry> entries;
    std::ifstream tests(corpusPath("conformance/TESTS"));
    std::string name;
    while (tests >> name) {
        auto conf = readConf(corpusPath("conformance/" + name + ".conf"));
        // A missing section or key reads as an empty string here, since the map's operator[]
        // creates it.
        const std::string frames = conf["config"]["frames"];
        std::string expected;
        if (!frames.empty()) {
            const std::string first = frames.substr(0, frames.find(','));
            expected = conf[first].count("pixels") ? conf[first]["pixels"] : conf[first]["image"];
        }
        // An entry without an expected picture still goes through the leak checks below.
        entries.push_back({"conformance/" + conf["config"]["input"],
                           expected.empty() ? "" : "conformance/" + expected,
                           frames.find(',') == std::string::npos, false});
    }
    for (const char* suite :
         {"animated_loop", "animated_loop_interlaced", "animated_noloop",
          "animated_transparent_loop", "static_nontransparent", "static_transparent"}) {
        const std::string base = suite;
        const bool still = base.rfind("static", 0) == 0;
        entries.push_back({"gif-test-suite/gifs/" + base + ".gif",
                           "gif-test-suite/gifs/frames/" + base + (still ? ".png" : "-0.png"),
                           still, true});
    }
    int compared = 0;
    std::vector<std::string> differing;
    for (const Entry& entry : entries) {
        RecordingKernel kernel;
        const auto pages = loadEveryPage(corpusPath(entry.gif), 8, 0, 400);
        EXPECT_EQ(kernel.liveHandles(), 0u) << entry.gif;
        EXPECT_EQ(kernel.liveBlocks(), 0u) << entry.gif;
        EXPECT_EQ(kernel.liveBitmaps(), 0u) << entry.gif;
        if (entry.expected.empty() || pages.empty() || pages[0].loadResult != ResultOk) continue;
        // A one-frame file of several pages composes them; only its first page alone is compared
        // when the first expected frame is the first image drawn.
        if (entry.onePage && pages.size() != 1) continue;
        if (!entry.onePage && !entry.perImage && pages[0].bitmap.Delay == 0) continue;
        // Set beforehand for readExpected, which leaves them alone for a raw .rgba file.
        int width = pages[0].info.ScreenWidth, height = pages[0].info.ScreenHeight;
        Bytes expected;
        ASSERT_TRUE(readExpected(corpusPath(entry.expected), &width, &height, &expected))
            << entry.expected;
        if (width != pages[0].info.ScreenWidth || height != pages[0].info.ScreenHeight) continue;
        ++compared;
        // Names are gathered rather than failed one by one, so a single run lists every file that
        // differs.
        if (canvasOfFirstPage(pages[0]) != expected) differing.push_back(entry.gif);
    }
    // Files are skipped for several reasons above; the floor keeps the test from passing with
    // hardly anything compared.
    EXPECT_GE(compared, 40);
    EXPECT_EQ(differing, std::vector<std::string>{});
}

// ---- paging

TEST(DecodeOracle, PagingForwardReadsEachByteAboutOnce) {
    OracleFile file;
    file.screenWidth = 64;
    file.screenHeight = 48;
    file.globalColors = colors(16, 5);
    for (int p = 0; p < 100; ++p) {
        OraclePage page;
        page.width = 64;
        page.height = 48;
        page.pixels = pictureFor(64, 48, 16, 100 + p);
        page.control = OracleControl{1, false, 4, -1};
        page.interlace = p % 3 == 0;
        file.pages.push_back(page);
    }
    TempFile gif;
    ASSERT_TRUE(writeWithGiflib(gif.path(), file));
    const auto size = static_cast<int64_t>(readFileBytes(gif.path()).size());
    RecordingKernel kernel;
    const auto pages = loadEveryPage(gif.path(), 0, 1);
    ASSERT_EQ(pages.size(), 100u);
    for (const auto& page : pages) EXPECT_EQ(page.loadResult, ResultOk);
    // Each page's graphic control block is read twice (by the walk's skip and by the load);
    // everything else once.
    EXPECT_LE(kernel.bytesRead(), size + 100 * 8);
    EXPECT_GE(kernel.bytesRead(), size - 1);
    auto oracle = readWithGiflib(gif.path());
    ASSERT_TRUE(oracle);
    // No mask is needed: 16 colours keep each index within 4 bits.
    for (size_t p = 0; p < pages.size(); ++p)
        EXPECT_EQ(pages[p].picture, oracle->pages[p].pixels) << p;
}

}  // namespace
