// The example hosts (examples/), run as a user runs them on the corpus: every page list_pages
// writes holds the colours giflib reads for that page, its listing gives the page's place and
// timing as giflib reads them, and a page append_page adds is read back by giflib after the
// pages that were there.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"
#include "tests/support/test_files.h"

namespace {

// Each argument is quoted by itself, so a path or a text with spaces, such as "added by a host",
// reaches the program as one argument.
std::string exampleCommand(const std::string& name, const std::vector<std::string>& arguments) {
    std::string command = quoted(std::string(GIF_BINARY_DIR) + "/bin/" + name);
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    return command;
}

// A PPM (P6) or PAM (P7) file: its size, samples per pixel and samples.
struct Netpbm {
    int width = 0, height = 0, depth = 0;
    std::vector<uint8_t> samples;
};

// Gives false for any other magic, a maximum other than 255, or fewer sample bytes than the header
// promises; `picture` may then be partly filled. Bytes after the samples are not looked at.
bool readNetpbm(const std::string& path, Netpbm& picture) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    int maxValue = 0;
    if (magic == "P6") {
        in >> picture.width >> picture.height >> maxValue;
        picture.depth = 3;
        // Exactly one whitespace byte ends the header. Skipping more would lose leading samples
        // whose values happen to be those of whitespace characters.
        in.get();
    } else if (magic == "P7") {
        std::string key;
        // PAM header lines are read as key and value words, in whatever order they come, up to
        // ENDHDR.
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH") in >> picture.width;
            if (key == "HEIGHT") in >> picture.height;
            if (key == "DEPTH") in >> picture.depth;
            if (key == "MAXVAL") in >> maxValue;
            // The tuple type's value is read over `key` so that the loop doesn't take it for the
            // next key. This test stays last because it changes `key`.
            if (key == "TUPLTYPE") in >> key;
        }
        in.get();
    } else {
        return false;
    }
    // Also refuses a header that ended early, since `maxValue` is then still 0.
    if (maxValue != 255) return false;
    // The cast comes first so that the whole product is computed in size_t, not in int.
    picture.samples.resize(static_cast<size_t>(picture.width) * picture.height * picture.depth);
    in.read(reinterpret_cast<char*>(picture.samples.data()),
            static_cast<std::streamsize>(picture.samples.size()));
    return static_cast<size_t>(in.gcount()) == picture.samples.size();
}

// Page `p` of what giflib read, as list_pages writes it: each index's colour from the page's
// table (black beyond it), and an alpha sample when the page has a transparent index.
Netpbm expectedPicture(const OracleFile& file, size_t p) {
    const OraclePage& page = file.pages[p];
    // A page's own table replaces the global one entirely; the two are never mixed.
    const std::vector<Rgb>& table = page.localColors.empty() ? file.globalColors : page.localColors;
    // -1 stands for no transparent index, and serves for a page without a graphic control too. No
    // uint8_t index equals it.
    const int transparent = page.control ? page.control->transparent : -1;
    Netpbm picture;
    picture.width = page.width;
    picture.height = page.height;
    picture.depth = transparent >= 0 ? 4 : 3;
    for (const uint8_t index : page.pixels) {
        const Rgb color = index < table.size() ? table[index] : Rgb{0, 0, 0};
        // A transparent pixel keeps its table colour and only its alpha is 0: with transparent
        // index 2 and colour 10,20,30, index 2 gives 10,20,30,0 and other indices end in 255.
        picture.samples.insert(picture.samples.end(), color.begin(), color.end());
        if (transparent >= 0) picture.samples.push_back(index == transparent ? 0 : 255);
    }
    return picture;
}

// The corpus files giflib reads whose pages are all images (giflib reads no text page).
std::vector<std::string> imageOnlyCorpus() {
    std::vector<std::string> files = corpusGifs("gif-test-suite/gifs");
    const std::vector<std::string> conformance = corpusGifs("conformance");
    files.insert(files.end(), conformance.begin(), conformance.end());
    std::vector<std::string> readable;
    for (const std::string& path : files) {
        if (path.find("plain-text") != std::string::npos) continue;
        const auto oracle = readWithGiflib(path);
        // Only files that giflib read with at least one page are kept, which is why the listing
        // test uses its oracle without checking it first.
        if (oracle && !oracle->pages.empty()) readable.push_back(path);
    }
    return readable;
}

TEST(ExampleHosts, ListPagesWritesEveryPageAsGiflibReadsIt) {
    const std::vector<std::string> files = imageOnlyCorpus();
    // Without this, a missing corpus would leave the loop with nothing to do and the test would
    // pass.
    ASSERT_GT(files.size(), 20u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const auto oracle = readWithGiflib(path);
        // A new folder for each file, because the picture names depend only on page number and
        // depth: one file's page-1.ppm could otherwise stand in for another's.
        ScratchFolder folder;
        const GifkitRun run = runShell(exampleCommand("list_pages", {path, folder.path()}));
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream lines(run.out);
        std::string line;
        // The first line is the summary with the page count; the page lines start after it.
        std::getline(lines, line);
        EXPECT_NE(line.find(std::to_string(oracle->pages.size()) + " pages"), std::string::npos)
            << line;
        // Declared outside the loop because the count of lines read is compared with giflib's page
        // count at the end, which catches a listing that stops early.
        size_t p = 0;
        for (; std::getline(lines, line); ++p) {
            ASSERT_LT(p, oracle->pages.size()) << line;
            const OraclePage& page = oracle->pages[p];
            int number = 0, width = 0, height = 0, left = 0, top = 0, disposal = 0;
            unsigned delay = 0;
            // All seven numbers must be converted. The page number counts from 1, while `p` counts
            // from 0.
            ASSERT_EQ(std::sscanf(line.c_str(), "page %d: %dx%d at %d,%d, delay %u ms, disposal %d",
                                  &number, &width, &height, &left, &top, &delay, &disposal),
                      7)
                << line;
            EXPECT_EQ(number, static_cast<int>(p + 1));
            EXPECT_EQ(width, page.width);
            EXPECT_EQ(height, page.height);
            EXPECT_EQ(left, page.left);
            EXPECT_EQ(top, page.top);
            // GIF delays are in hundredths of a second and the listing is in milliseconds, so a
            // delay of 7 is listed as 70. A page without a graphic control has delay 0.
            EXPECT_EQ(delay, page.control ? static_cast<unsigned>(page.control->delay) * 10 : 0u);
            EXPECT_EQ(disposal, page.control ? page.control->disposal : 0);

            const Netpbm expected = expectedPicture(*oracle, p);
            // The extension follows the depth: four samples need PAM, since P6 holds only three.
            const std::string picturePath = folder / ("page-" + std::to_string(p + 1) +
                                                      (expected.depth == 4 ? ".pam" : ".ppm"));
            Netpbm written;
            ASSERT_TRUE(readNetpbm(picturePath, written)) << picturePath;
            EXPECT_EQ(written.width, expected.width);
            EXPECT_EQ(written.height, expected.height);
            EXPECT_EQ(written.depth, expected.depth);
            EXPECT_TRUE(written.samples == expected.samples) << "page " << p + 1;
        }
        EXPECT_EQ(p, oracle->pages.size());
    }
}

// The stripes append_page draws, at `bits` per pixel.
std::vector<uint8_t> stripes(int width, int height, int bits) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<uint8_t>((x / 4 + y / 4) % (1 << bits)));
    return pixels;
}

// Depth of a file's pages as the filter sees it: the size field of the global table.
int screenDepth(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    // Byte 10 follows the 6-byte signature and the two 16-bit screen sizes. Its low three bits
    // hold the depth less one: 0x81 gives 2, a table of four colours. A file too short for it
    // gives 0.
    return bytes.size() > 10 ? (bytes[10] & 7) + 1 : 0;
}

TEST(ExampleHosts, AppendPageAddsOnePageAfterThePagesThatWereThere) {
    const std::vector<std::string> files = corpusGifs("gif-test-suite/gifs");
    ASSERT_FALSE(files.empty());
    for (const std::string& original : files) {
        SCOPED_TRACE(original);
        const auto before = readWithGiflib(original);
        if (!before || before->pages.empty()) continue;
        ScratchFolder folder;
        const std::string path = folder / "copy.gif";
        // append_page changes the file it is given, so it works on a copy and the corpus stays as
        // it was.
        writeFileBytes(path, readFileBytes(original));
        const GifkitRun run = runShell(exampleCommand("append_page", {path, "added by a host"}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("appended page " + std::to_string(before->pages.size() + 1)),
                  std::string::npos)
            << run.out;

        const auto after = readWithGiflib(path);
        ASSERT_TRUE(after);
        // Must hold before the loop below, which indexes both page lists by the old count.
        ASSERT_EQ(after->pages.size(), before->pages.size() + 1);
        for (size_t p = 0; p < before->pages.size(); ++p)
            EXPECT_TRUE(after->pages[p].pixels == before->pages[p].pixels) << "page " << p + 1;
        const OraclePage& added = after->pages.back();
        EXPECT_EQ(added.width, before->screenWidth);
        EXPECT_EQ(added.height, before->screenHeight);
        // The depth is taken from the original file, so the expected stripes don't depend on
        // anything append_page wrote.
        EXPECT_TRUE(added.pixels == stripes(added.width, added.height, screenDepth(original)));
        ASSERT_FALSE(added.comments.empty());
        EXPECT_EQ(added.comments.back(), "added by a host");
        ASSERT_TRUE(added.control);
        // In hundredths of a second, as the file stores it: 100 ms.
        EXPECT_EQ(added.control->delay, 10);
    }
}

TEST(ExampleHosts, AppendPageMakesANewFileWhenThereIsNone) {
    ScratchFolder folder;
    // The folder is new, so nothing exists at this path when the program starts.
    const std::string path = folder / "new.gif";
    const GifkitRun run = runShell(exampleCommand("append_page", {path}));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto file = readWithGiflib(path);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->pages.size(), 1u);
    EXPECT_EQ(file->screenWidth, 64);
    EXPECT_EQ(file->screenHeight, 48);
    // Four colours make 2 bits per pixel, the depth given to `stripes` below; the check also
    // guards the index into the table on the next line.
    ASSERT_EQ(file->globalColors.size(), 4u);
    EXPECT_EQ(file->globalColors[1], (Rgb{255, 0, 0}));
    EXPECT_EQ(file->loopCount, 0);
    EXPECT_TRUE(file->pages[0].pixels == stripes(64, 48, 2));
}

}  // namespace
