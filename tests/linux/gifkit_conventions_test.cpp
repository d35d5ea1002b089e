// What users of other GIF tools expect of gifkit's command lines (make -o, - as an input,
// crop and resize forms, help, -q), the small faults they ran into, and hostile files: each
// command refuses what it cannot compose in one line, at once, and never aborts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_files.h"

namespace {

// A `width` x `height` screen with one 8x8 page of two colours at 0,0.
std::vector<uint8_t> screenWithPage(uint32_t width, uint32_t height, int side = 8) {
    std::vector<uint8_t> indices(static_cast<size_t>(side) * side);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i % 2);
    GifBuilder gif;
    gif.header(width, height, 0x80).colorTable(2, {0, 0, 0, 255, 255, 255});
    gif.image(0, 0, side, side, indices, 2).trailer();
    return gif.bytes;
}

std::string sizesOf(const std::string& path) {
    const auto file = readWithGiflib(path);
    if (!file) return "none";
    return std::to_string(file->screenWidth) + "x" + std::to_string(file->screenHeight);
}

TEST(GifkitConventions, MakeTakesOutWithOAndStandardInput) {
    ScratchFolder folder;
    const std::string gif = folder / "in.gif";
    writeFileBytes(gif, screenWithPage(8, 8));
    ASSERT_EQ(runGifkitWith({"make", "-o", folder / "a.gif", gif, gif}).status, 0);
    const auto made = readWithGiflib(folder / "a.gif");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->pages.size(), 2u);
    // A GIF file or a PNG file from standard input, told by its signature.
    ASSERT_EQ(runGifkitWith({"extract", "-o", folder.path(), gif}).status, 0);
    for (const std::string& input : {gif, folder / "in-page-1.png"}) {
        SCOPED_TRACE(input);
        const GifkitRun run =
            runGifkitWith({"make", "--force", "-o", folder / "b.gif", "-", gif}, input);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(sizesOf(folder / "b.gif"), "8x8");
    }
    EXPECT_EQ(runGifkitWith({"make", "-o", folder / "c.gif", "-", "-"}, gif).status, 2);
    // edit from standard input to standard output, which needs no --force.
    const GifkitRun piped =
        runShell(gifkitCommand({"edit", "-", "-o", "/dev/stdout", "--delay", "9"}) + " >" +
                     quoted(folder / "d.gif"),
                 gif);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const auto edited = readWithGiflib(folder / "d.gif");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->pages[0].control->delay, 9);
}

TEST(GifkitConventions, CropAndResizeForms) {
    ScratchFolder folder;
    const std::string gif = folder / "in.gif";
    writeFileBytes(gif, screenWithPage(40, 30, 8));
    struct Case {
        std::vector<std::string> options;
        const char* size;  // of the output, or the start of the usage error
        int status;
    };
    const Case cases[] = {
        {{"--crop", "2,3,10x20"}, "10x20", 0},
        {{"--crop", "10x20+2+3"}, "10x20", 0},
        {{"--crop", "2,3+10x20"}, "10x20", 0},
        {{"--crop", "30,10,10x20"}, "10x20", 0},
        {{"--crop", "31,10,10x20"}, "--crop 31,10,10x20 reaches outside the picture, 40x30", 2},
        {{"--crop", "0,0,100x100"}, "--crop 0,0,100x100 reaches outside the picture, 40x30", 2},
        {{"--crop", "2x3+4"}, "--crop wants X,Y,WxH", 2},
        {{"--resize", "20x_"}, "20x15", 0},
        {{"--resize", "_x15"}, "20x15", 0},
        {{"--crop", "0,0,40x20", "--resize", "_x10"}, "20x10", 0},
        {{"--resize", "_x_"}, "--resize wants WxH", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> arguments = {"edit", gif, "-o", folder / "out.gif", "--force"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const GifkitRun run = runGifkitWith(arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0)
            EXPECT_EQ(sizesOf(folder / "out.gif"), c.size);
        else
            EXPECT_NE(run.err.find(std::string("gifkit edit: ") + c.size), std::string::npos)
                << run.err;
    }
}

TEST(GifkitConventions, SmallFaults) {
    ScratchFolder folder;
    const std::string gif = folder / "in.gif";
    writeFileBytes(gif, screenWithPage(8, 8));
    // help COMMAND is COMMAND --help.
    const GifkitRun help = runGifkitWith({"help", "make"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, runGifkitWith({"make", "--help"}).out);
    // extract -o - is a usage error, and makes no folder named -.
    const GifkitRun dash = runShell("cd " + quoted(folder.path()) + " && " +
                                    gifkitCommand({"extract", "-o", "-", gif}));
    EXPECT_EQ(dash.status, 2);
    EXPECT_NE(access((folder / "-").c_str(), F_OK), 0);
    // A folder that cannot hold the temporary file: the system's reason.
    const GifkitRun noFolder = runGifkitWith({"make", "/proc/version-gifkit/out.gif", gif});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.err.find("result -14"), std::string::npos) << noFolder.err;
    EXPECT_NE(noFolder.err.find("does not exist"), std::string::npos) << noFolder.err;
    const GifkitRun readOnly = runGifkitWith({"make", "/proc/gifkit-out.gif", gif});
    EXPECT_EQ(readOnly.status, 1);
    EXPECT_EQ(readOnly.errLines().size(), 1u) << readOnly.err;
    EXPECT_EQ(readOnly.err.find("result -14"), std::string::npos) << readOnly.err;
    // An output that is a loop of links is refused with --force, and the links stay.
    const std::string a = folder / "loop-a.gif", b = folder / "loop-b.gif";
    ASSERT_EQ(symlink(b.c_str(), a.c_str()), 0);
    ASSERT_EQ(symlink(a.c_str(), b.c_str()), 0);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"make", "--force", a, gif},
          {"edit", gif, "-o", a, "--force", "--delay", "3"}}) {
        SCOPED_TRACE(command[0]);
        const GifkitRun loop = runGifkitWith(command);
        EXPECT_EQ(loop.status, 1);
        EXPECT_NE(loop.err.find("symbolic links"), std::string::npos) << loop.err;
        struct stat status;
        ASSERT_EQ(lstat(a.c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
    }
    // -q keeps warnings to itself; errors still show.
    std::vector<uint8_t> cut = screenWithPage(8, 8);
    cut.pop_back();  // the trailer: a warning, exit status 0
    writeFileBytes(folder / "cut.gif", cut);
    EXPECT_NE(runGifkitWith({"info", folder / "cut.gif"}).err, "");
    EXPECT_EQ(runGifkitWith({"info", "-q", folder / "cut.gif"}).err, "");
    EXPECT_NE(runGifkitWith({"info", "-q", folder / "none.gif"}).err, "");
    // -v says what was written.
    EXPECT_EQ(runGifkitWith({"make", "-v", folder / "v.gif", gif}).err,
              "gifkit: " + folder / "v.gif" + ": written: 1 page\n");
    EXPECT_EQ(runGifkitWith({"make", "-q", "-v", folder / "w.gif", gif}).status, 2);
}

// A PNG file of a few bytes that claims a picture of 30000x30000 (or 5000x5000, which would fit
// in memory): refused in one line before its rows are made room for, since its data cannot
// hold them.
TEST(GifkitHostileFiles, PngFilesClaimNoMoreThanTheirDataHolds) {
    ScratchFolder folder;
    const auto chunk = [](std::vector<uint8_t>& png, const char* type,
                          const std::vector<uint8_t>& data) {
        const uint32_t length = static_cast<uint32_t>(data.size());
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(length >> shift));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), body.size()));
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(crc >> shift));
    };
    for (const uint32_t side : {30000u, 5000u}) {
        SCOPED_TRACE(side);
        std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::vector<uint8_t> header;
        for (int i = 0; i < 2; ++i)
            for (int shift = 24; shift >= 0; shift -= 8) header.push_back(uint8_t(side >> shift));
        header.insert(header.end(), {8, 6, 0, 0, 0});
        chunk(png, "IHDR", header);
        std::vector<uint8_t> rows(100, 0), packed(200);
        uLongf packedSize = packed.size();
        ASSERT_EQ(compress(packed.data(), &packedSize, rows.data(), rows.size()), Z_OK);
        packed.resize(packedSize);
        chunk(png, "IDAT", packed);
        chunk(png, "IEND", {});
        writeFileBytes(folder / "claim.png", png);
        const GifkitRun run = runGifkitWith({"make", folder / "out.gif", folder / "claim.png"});
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(run.errLines().size(), 1u) << run.err;
        EXPECT_NE(run.err.find("claims " + std::to_string(side) + "x" + std::to_string(side) +
                               " pixels, more than its"),
                  std::string::npos)
            << run.err;
    }
}

// Screens of no size or of a size too large to compose, with one small page: every command
// answers in one line and at once, and those that need no frames still work.
TEST(GifkitHostileFiles, ScreensOfNoSizeOrHuge) {
    ScratchFolder folder;
    struct Case {
        const char* name;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"zero", 0, 8}, {"flat", 8, 0}, {"huge", 65535, 65535}, {"large", 18177, 12337}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gif = folder / (std::string(c.name) + ".gif");
        writeFileBytes(gif, screenWithPage(c.width, c.height));
        EXPECT_EQ(runGifkitWith({"info", "--check", gif}).status, 0);
        for (const std::vector<std::string>& edit : {std::vector<std::string>{"--optimize"},
                                                     {"--unoptimize"},
                                                     {"--scale", "0.5"},
                                                     {"--resize", "4x4"}}) {
            SCOPED_TRACE(edit[0]);
            std::vector<std::string> arguments = {"edit", gif, "-o", folder / "out.gif", "--force"};
            arguments.insert(arguments.end(), edit.begin(), edit.end());
            const GifkitRun run = runGifkitWith(arguments);
            EXPECT_EQ(run.status, 1);
            ASSERT_EQ(run.errLines().size(), 1u) << run.err;
            EXPECT_NE(run.err.find("the logical screen"), std::string::npos) << run.err;
        }
        const GifkitRun made = runGifkitWith({"make", "--force", folder / "m.gif", gif});
        EXPECT_EQ(made.status, 1);
        EXPECT_NE(made.err.find("the logical screen"), std::string::npos) << made.err;
        // Without frames, edit keeps the page as it is.
        const GifkitRun kept =
            runGifkitWith({"edit", gif, "-o", folder / "kept.gif", "--force", "--delay", "4"});
        EXPECT_EQ(kept.status, 0) << kept.err;
    }
}

}  // namespace

namespace {

// The colour type of a PNG file, from its header: 3 indexed, 6 RGBA.
int pngColorType(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return bytes.size() > 25 ? bytes[25] : -1;
}

// PNG width and height, from its header.
std::string pngSize(const std::string& path) {
    const std::vector<uint8_t> b = readFileBytes(path);
    if (b.size() < 24) return "none";
    const auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
    };
    return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

// Frames of few colours are indexed PNG files; a sheet too large for whole frames is drawn in
// smaller tiles; a sheet that cannot be made at all leaves the frames written.
TEST(GifkitExtractOutputs, IndexedFramesAndSheetsThatFit) {
    ScratchFolder folder;
    const std::string gif = folder / "wide.gif";
    GifBuilder wide;
    wide.header(800, 600, 0x80).colorTable(2, {0, 0, 0, 255, 255, 255});
    for (int page = 0; page < 150; ++page)
        wide.graphicControl(0, 1, 0).image(page, page, 1, 1, {1}, 2);
    writeFileBytes(gif, wide.trailer().bytes);
    const GifkitRun sheet = runGifkitWith({"extract", "--sheet", "-o", folder.path(), gif});
    ASSERT_EQ(sheet.status, 0) << sheet.err;
    const std::string size = pngSize(folder / "wide-sheet.png");
    EXPECT_NE(size, "none");
    EXPECT_LT(std::stoi(size), 13 * 802) << size;  // thirteen columns of smaller tiles

    const std::string small = folder / "small.gif";
    writeFileBytes(small, screenWithPage(8, 8));
    const GifkitRun tiles = runGifkitWith({"extract", "--frames", "--sheet", "--tile", "4x2",
                                           "--png-level", "9", "-o", folder.path(), small});
    ASSERT_EQ(tiles.status, 0) << tiles.err;
    EXPECT_EQ(pngSize(folder / "small-sheet.png"), "4x2");
    EXPECT_EQ(pngColorType(folder / "small-frame-1.png"), 3);
    Picture frame;
    ASSERT_TRUE(readRgbaFile(folder / "small-frame-1.png", frame));
    EXPECT_EQ(frame.rgba[0], 0);
    EXPECT_EQ(frame.rgba[4], 255);

    const GifkitRun refused = runGifkitWith(
        {"extract", "--frames", "--sheet", "--tile", "60000x60000", "-o", folder / "r", small});
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_NE(refused.err.find("warning: the contact sheet"), std::string::npos) << refused.err;
    EXPECT_EQ(listing(folder / "r"), std::vector<std::string>{"small-frame-1.png"});
    EXPECT_EQ(runGifkitWith({"extract", "--png-level", "10", small}).status, 2);
}

}  // namespace

#include "tools/gifkit/gif_reading.h"

namespace {

// A file of one text page whose grid is 65535x65535 cells of pixels, behind a graphic control
// extension (delay 7, disposal 2, transparent index 1).
std::vector<uint8_t> hugeTextPage() {
    GifBuilder gif;
    gif.header(16, 16, 0x80).colorTable(2, {0, 0, 0, 255, 255, 255});
    gif.graphicControl(0x09, 7, 1).plainText(3, 4, 65535, 65535, 8, 16, 1, 0, "hello");
    return gif.trailer().bytes;
}

// info reads a page's attributes without drawing it: a text page that would take a gigabyte to
// draw is shown within a few hundred megabytes of address space, with the attributes that
// decoding it gives.
TEST(GifkitHostileFiles, InfoDrawsNoPage) {
    ScratchFolder folder;
    const std::string gif = folder / "text.gif";
    writeFileBytes(gif, hugeTextPage());
    // Sanitizers need the whole address space for their shadow memory.
#if defined(__SANITIZE_ADDRESS__)
    const std::string bound = "";
#else
    const std::string bound = "ulimit -v 300000 && ";
#endif
    const GifkitRun run = runShell(bound + gifkitCommand({"info", "--json", "-j", "1", gif}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"kind\": \"text\", \"loaded\": true, \"left\": 3, \"top\": 4, "
                           "\"width\": 65535, \"height\": 65535"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"delayMs\": 70, \"delayCs\": 7, \"disposal\": 2, "
                           "\"transparentIndex\": 1"),
              std::string::npos)
        << run.out;
    // The same attributes as loading the pages gives, on the corpus's text pages.
    for (const char* name : {"plain-text.gif"}) {
        const std::string path = corpusPath(std::string("conformance/") + name);
        if (access(path.c_str(), R_OK) != 0) continue;
        SCOPED_TRACE(name);
        const GifkitRun plain = runGifkitWith({"info", "--json", path});
        const GifkitRun checked = runGifkitWith({"info", "--json", "--check", path});
        std::string withoutPartial = checked.out;
        for (size_t at; (at = withoutPartial.find(", \"partial\": false")) != std::string::npos;)
            withoutPartial.erase(at, 18);
        EXPECT_EQ(plain.out, withoutPartial);
    }
}

// info --check holds one page at a time: a page's pixels are given back, room and all, once
// it is checked.
TEST(GifkitHostileFiles, CheckingKeepsNoPagesPixels) {
    ScratchFolder folder;
    GifBuilder gif;
    gif.header(64, 64, 0x80).colorTable(2, {0, 0, 0, 255, 255, 255});
    for (int page = 0; page < 3; ++page) gif.image(0, 0, 64, 64, std::vector<uint8_t>(4096, 1), 2);
    writeFileBytes(folder / "pages.gif", gif.trailer().bytes);
    GifDocument document;
    std::string error;
    ReadOptions check;
    check.salvage = true;
    check.keepPixels = false;
    ASSERT_TRUE(readGif(folder / "pages.gif", document, error, check)) << error;
    ASSERT_EQ(document.pages.size(), 3u);
    for (const GifPage& page : document.pages) EXPECT_EQ(page.picture.indices.capacity(), 0u);
}

}  // namespace
