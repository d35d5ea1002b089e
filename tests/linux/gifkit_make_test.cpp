// gifkit make's optimisation, run as a user runs it: every animation made with and without -O0
// must show the same frames (composited here from what giflib reads), indexed inputs keep their
// indices and palettes, and per-page settings and GIF inputs come out as asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"
#include "tests/support/test_files.h"

namespace {

// One input file of an animation: a true-colour picture or an indexed one, and the text
// after its name on the command line ("@X,Y", ":delay=CS", ...).
struct InputFile {
    Picture picture;
    std::vector<uint8_t> indices;
    std::vector<Rgba8> palette;  // not empty: an indexed PNG
    std::string suffix;
};

struct AnimationCase {
    const char* name;
    std::function<std::vector<InputFile>()> inputs;
    std::vector<std::string> options;
    bool smaller;                    // the optimised file must be smaller than the one of -O0
    bool everyPixelChanges = false;  // or every page holds only what changes
};

Picture filled(int width, int height, Rgba8 color) {
    Picture picture{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        picture.rgba.insert(picture.rgba.end(), color.begin(), color.end());
    return picture;
}

void paint(Picture& picture, int left, int top, int width, int height, Rgba8 color) {
    for (int y = top; y < top + height && y < picture.height; ++y)
        for (int x = left; x < left + width && x < picture.width; ++x)
            std::copy(color.begin(), color.end(),
                      picture.rgba.begin() + (static_cast<size_t>(y) * picture.width + x) * 4);
}

Picture stripes(int width, int height) {
    Picture picture = filled(width, height, {30, 60, 90, 255});
    for (int x = 0; x < width; x += 6) paint(picture, x, 0, 3, height, {200, 180, 20, 255});
    return picture;
}

std::vector<InputFile> movingSquare() {
    std::vector<InputFile> files;
    for (int f = 0; f < 6; ++f) {
        Picture picture = stripes(40, 30);
        paint(picture, 3 + f * 5, 4 + f * 3, 8, 8, {250, 20, 20, 255});
        files.push_back({picture, {}, {}, ""});
    }
    return files;
}

// A background page, then small sprites with transparent corners placed over it.
std::vector<InputFile> placedSprites() {
    std::vector<InputFile> files{{stripes(40, 30), {}, {}, ""}};
    for (int f = 0; f < 4; ++f) {
        Picture sprite = filled(10, 10, {20, 220, 40, 255});
        paint(sprite, 0, 0, 3, 3, {0, 0, 0, 0});
        paint(sprite, 7, 7, 3, 3, {9, 9, 9, 0});
        paint(sprite, 4, 4, 2, 2, {250, 250, 250, 255});
        files.push_back(
            {sprite, {}, {}, "@" + std::to_string(2 + f * 7) + "," + std::to_string(f * 5)});
    }
    return files;
}

// Eight entries, 2 and 5 of the same colour, 7 transparent: indices must stay as given.
std::vector<Rgba8> sharedIndexedPalette() {
    return {{0, 0, 0, 255},    {255, 0, 0, 255}, {0, 200, 0, 255},     {0, 0, 255, 255},
            {90, 90, 90, 255}, {0, 200, 0, 255}, {255, 255, 255, 255}, {10, 20, 30, 0}};
}

std::vector<InputFile> indexedFrames(bool palettesOfTheirOwn) {
    std::vector<InputFile> files;
    for (int f = 0; f < 5; ++f) {
        InputFile file;
        file.picture = {24, 16, {}};
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                uint8_t index = static_cast<uint8_t>((x / 4 + y / 4) % 2 ? 2 : 5);
                if (x >= f * 4 && x < f * 4 + 5 && y >= 5 && y < 10)
                    index = static_cast<uint8_t>(1 + f % 3);
                if (y == 0 && x < 3) index = 7;
                file.indices.push_back(index);
            }
        file.palette = sharedIndexedPalette();
        if (palettesOfTheirOwn) file.palette[3] = {static_cast<uint8_t>(f * 50), 0, 255, 255};
        files.push_back(file);
    }
    return files;
}

// Pages that leave the screen transparent again: only the disposal can clear them.
std::vector<InputFile> clearingPages() {
    std::vector<InputFile> files;
    for (int f = 0; f < 5; ++f) {
        Picture picture = filled(30, 20, {0, 0, 0, 0});
        paint(picture, f * 5, f * 3, 9, 7, {40, 120, 250, 255});
        if (f % 2) paint(picture, 0, 0, 30, 2, {250, 250, 0, 255});
        files.push_back({picture, {}, {}, ""});
    }
    return files;
}

std::vector<InputFile> withSuffixes(std::vector<InputFile> files,
                                    const std::vector<std::string>& suffixes) {
    for (size_t i = 0; i < files.size() && i < suffixes.size(); ++i) files[i].suffix += suffixes[i];
    return files;
}

std::vector<InputFile> stillFrames() {
    std::vector<InputFile> files = movingSquare();
    files[2] = files[1];
    files[3] = files[1];
    return files;
}

// Each frame 200 colours of its own: more than one palette holds, each frame exactly.
std::vector<InputFile> manyColours() {
    std::vector<InputFile> files;
    for (int f = 0; f < 3; ++f) {
        Picture picture{20, 10, {}};
        for (int i = 0; i < 200; ++i) {
            const Rgba8 color{static_cast<uint8_t>(i), static_cast<uint8_t>(f * 80),
                              static_cast<uint8_t>(255 - i), 255};
            picture.rgba.insert(picture.rgba.end(), color.begin(), color.end());
        }
        files.push_back({picture, {}, {}, ""});
    }
    return files;
}

// Pages of 200K pixels, which the compositor draws in bands of rows on several threads: holes
// showing the page before, a page put back by its disposal, a cleared one, one placed off the
// corner.
std::vector<InputFile> largePages() {
    std::vector<InputFile> files{{stripes(520, 400), {}, {}, ""}};
    Picture restored = filled(520, 400, {20, 200, 60, 255});
    paint(restored, 100, 50, 200, 300, {0, 0, 0, 0});
    paint(restored, 0, 0, 520, 3, {0, 0, 0, 0});
    files.push_back({restored, {}, {}, ":disposal=3"});
    Picture cleared = filled(500, 390, {40, 40, 230, 255});
    paint(cleared, 10, 130, 480, 137, {0, 0, 0, 0});
    files.push_back({cleared, {}, {}, "@10,5:disposal=2"});
    Picture last = stripes(520, 400);
    paint(last, 260, 0, 260, 400, {0, 0, 0, 0});
    files.push_back({last, {}, {}, ""});
    return files;
}

const AnimationCase kAnimations[] = {
    {"a square moving over stripes", movingSquare, {"--delay", "5"}, true},
    {"sprites with transparent pixels placed over a background",
     placedSprites,
     {"--delay", "5"},
     true,
     true},
    {"indexed frames of one palette", [] { return indexedFrames(false); }, {"--delay", "5"}, true},
    {"indexed frames of palettes of their own",
     [] { return indexedFrames(true); },
     {"--delay", "5"},
     false},
    {"--disposal 2 clears every page", clearingPages, {"--delay", "5", "--disposal", "2"}, false},
    {"disposal per page",
     [] {
         return withSuffixes(clearingPages(), {":disposal=3", "", ":disposal=2", ":disposal=3"});
     },
     {"--delay", "5"},
     false},
    {"frames that do not change", stillFrames, {"--delay", "5"}, true},
    {"large pages drawn in bands", largePages, {"--delay", "5"}, true},
    {"more colours than one palette holds",
     manyColours,
     {"--delay", "5", "--loop", "0"},
     false,
     true},
};

// Writes the inputs and returns the command line's input arguments.
std::vector<std::string> writeInputs(const ScratchFolder& folder,
                                     const std::vector<InputFile>& files) {
    std::vector<std::string> arguments;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = folder / ("in-" + std::to_string(i) + ".png");
        const InputFile& file = files[i];
        const bool written = file.palette.empty()
                                 ? writeRgbaFile(path, file.picture)
                                 : writeIndexedFile(path, file.picture.width, file.picture.height,
                                                    file.indices, file.palette);
        EXPECT_TRUE(written) << path;
        arguments.push_back(path + file.suffix);
    }
    return arguments;
}

OracleFile makeAndRead(const ScratchFolder& folder, const std::string& name,
                       std::vector<std::string> options, const std::vector<std::string>& inputs) {
    std::vector<std::string> arguments = {"make"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(folder / name);
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const GifkitRun run = runGifkitWith(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto file = readWithGiflib(folder / name);
    EXPECT_TRUE(file) << name;
    return file ? *file : OracleFile{};
}

// The promise that an optimised file shows exactly the frames of -O0's, read by giflib: it
// rests on nextFrame (frames.h), which composes the frames the optimiser must show from the
// input pages as a player shows them written whole.
TEST(GifkitMakeOptimised, ShowsTheFramesOfO0) {
    for (const AnimationCase& c : kAnimations) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const std::vector<InputFile> files = c.inputs();
        const std::vector<std::string> inputs = writeInputs(folder, files);
        std::vector<std::string> plainOptions = c.options;
        plainOptions.push_back("-O0");
        const OracleFile plain = makeAndRead(folder, "plain.gif", plainOptions, inputs);
        const OracleFile optimised = makeAndRead(folder, "optimised.gif", c.options, inputs);
        const std::vector<Picture> expected = giflibFrames(plain), shown = giflibFrames(optimised);
        ASSERT_EQ(shown.size(), files.size());
        ASSERT_EQ(expected.size(), files.size());
        for (size_t f = 0; f < files.size(); ++f) {
            EXPECT_EQ(differingPixels(expected[f], shown[f]), 0) << "frame " << f + 1;
        }
        EXPECT_EQ(optimised.screenWidth, plain.screenWidth);
        EXPECT_EQ(optimised.loopCount, plain.loopCount);
        for (const OraclePage& page : optimised.pages) {
            ASSERT_TRUE(page.control);
            EXPECT_EQ(page.control->delay, 5);
        }
        const size_t plainSize = readFileBytes(folder / "plain.gif").size();
        const size_t optimisedSize = readFileBytes(folder / "optimised.gif").size();
        if (c.smaller) { EXPECT_LT(optimisedSize, plainSize); }
        // Where some pixels stay, the pages cover less than the whole pages did.
        auto area = [](const OracleFile& file) {
            long total = 0;
            for (const OraclePage& page : file.pages)
                total += static_cast<long>(page.width) * page.height;
            return total;
        };
        if (!c.everyPixelChanges) { EXPECT_LT(area(optimised), area(plain)); }

        // Explicit disposals are written as given.
        const bool everyPage =
            std::find(c.options.begin(), c.options.end(), "--disposal") != c.options.end();
        for (size_t f = 0; f < files.size(); ++f) {
            const size_t at = files[f].suffix.find(":disposal=");
            if (at != std::string::npos) {
                EXPECT_EQ(optimised.pages[f].control->disposal,
                          std::stoi(files[f].suffix.substr(at + 10)))
                    << f;
            } else if (everyPage) {
                EXPECT_EQ(optimised.pages[f].control->disposal, 2) << f;
            }
        }

        // Indexed inputs: every drawn pixel has the index it had, in a table that starts with
        // the input's palette up to the last entry it uses (the unused end is left out); when
        // the entries it uses fit a smaller table than their indices reach, they are moved
        // together in their order.
        for (size_t f = 0; f < files.size() && !files[f].palette.empty(); ++f) {
            const OraclePage& page = optimised.pages[f];
            const std::vector<Rgb>& colors =
                page.localColors.empty() ? optimised.globalColors : page.localColors;
            std::vector<int> moved(256, -1);
            int usedCount = 0, highest = 0;
            for (uint8_t index : files[f].indices) moved[index] = 0;
            for (int i = 0; i < 256; ++i)
                if (moved[i] == 0) {
                    highest = i;
                    ++usedCount;
                }
            const auto bitsFor = [](int n) {
                int bits = 1;
                while ((1 << bits) < n) ++bits;
                return bits;
            };
            const bool compact = bitsFor(usedCount) < bitsFor(highest + 1);
            for (int i = 0, next = 0; i <= highest; ++i)
                moved[i] = compact ? (moved[i] == 0 ? next++ : -1) : i;
            ASSERT_GE(colors.size(), static_cast<size_t>(compact ? usedCount : highest + 1));
            for (int i = 0; i <= highest; ++i) {
                const Rgba8& given = files[f].palette[i];
                if (given[3] == 255 && moved[i] >= 0) {
                    EXPECT_EQ(colors[moved[i]], (Rgb{given[0], given[1], given[2]}))
                        << "frame " << f + 1 << " entry " << i;
                }
            }
            int wrong = 0;
            for (int y = 0; y < page.height; ++y)
                for (int x = 0; x < page.width; ++x) {
                    const uint8_t index = page.pixels[static_cast<size_t>(y) * page.width + x];
                    if (index == page.control->transparent) continue;
                    const uint8_t given =
                        files[f]
                            .indices[static_cast<size_t>(page.top + y) * files[f].picture.width +
                                     page.left + x];
                    wrong += index == moved[given] ? 0 : 1;
                }
            EXPECT_EQ(wrong, 0) << "frame " << f + 1;
        }
    }
}

// A true-colour animation of many colours: one palette for all its frames, quantised well, and
// the same bytes whatever the number of threads.
TEST(GifkitMakeOptimised, TrueColourSharesOnePaletteWhateverTheThreads) {
    ScratchFolder folder;
    std::vector<InputFile> files;
    std::vector<Picture> pictures;
    for (int f = 0; f < 8; ++f) {
        Picture picture{64, 48, {}};
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool ball = (x - 8 - f * 6) * (x - 8 - f * 6) + (y - 24) * (y - 24) < 64;
                const Rgba8 color =
                    ball ? Rgba8{240, static_cast<uint8_t>(100 + y * 2), 40, 255}
                         : Rgba8{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 5),
                                 static_cast<uint8_t>(128 + (x ^ y)), 255};
                picture.rgba.insert(picture.rgba.end(), color.begin(), color.end());
            }
        pictures.push_back(picture);
        files.push_back({picture, {}, {}, ""});
    }
    const std::vector<std::string> inputs = writeInputs(folder, files);
    const OracleFile one = makeAndRead(folder, "one.gif", {"-j", "1"}, inputs);
    makeAndRead(folder, "eight.gif", {"-j", "8"}, inputs);
    EXPECT_EQ(readFileBytes(folder / "one.gif"), readFileBytes(folder / "eight.gif"));
    const std::vector<Picture> shown = giflibFrames(one);
    ASSERT_EQ(shown.size(), pictures.size());
    for (size_t f = 0; f < shown.size(); ++f) {
        EXPECT_GE(psnrOf(pictures[f], shown[f]), 30.0) << "frame " << f + 1;
    }
    int ownTables = 0;
    for (size_t f = 1; f < one.pages.size(); ++f) {
        ownTables += one.pages[f].localColors.empty() ? 0 : 1;
        EXPECT_LT(one.pages[f].width * one.pages[f].height, 64 * 48 / 2) << "page " << f + 1;
    }
    EXPECT_LE(ownTables, 1);
}

TEST(GifkitMakeSettings, DelaysAndDisposalsPerPage) {
    ScratchFolder folder;
    const std::vector<std::string> inputs = writeInputs(
        folder, withSuffixes(movingSquare(),
                             {":delay=5", "", "@2,1:delay=70:disposal=3", ":disposal=2:delay=0"}));
    const OracleFile file = makeAndRead(folder, "a.gif", {"-O0", "--delay", "10"},
                                        {inputs.begin(), inputs.begin() + 4});
    ASSERT_EQ(file.pages.size(), 4u);
    const int delays[] = {5, 10, 70, 0}, disposals[] = {0, 0, 3, 2};
    for (int p = 0; p < 4; ++p) {
        ASSERT_TRUE(file.pages[p].control);
        EXPECT_EQ(file.pages[p].control->delay, delays[p]) << p;
        EXPECT_EQ(file.pages[p].control->disposal, disposals[p]) << p;
    }
    EXPECT_EQ(file.pages[2].left, 2);
    EXPECT_EQ(file.pages[2].top, 1);
}

// A GIF file as an input gives its frames, with their delays, whatever its pages' disposals.
TEST(GifkitMakeSettings, GifInputsAddTheirFrames) {
    ScratchFolder folder;
    const std::vector<std::string> clearing = writeInputs(
        folder, withSuffixes(clearingPages(), {":delay=3", ":delay=4:disposal=3",
                                               ":delay=5:disposal=2", ":delay=6", ":delay=7"}));
    const OracleFile source = makeAndRead(folder, "source.gif", {"-O0"}, clearing);
    const std::vector<Picture> sourceFrames = giflibFrames(source);
    Picture extra = filled(30, 20, {200, 10, 10, 255});
    ASSERT_TRUE(writeRgbaFile(folder / "extra.png", extra));
    for (const char* optimise : {"-O0", "-O1"}) {
        SCOPED_TRACE(optimise);
        const OracleFile made = makeAndRead(
            folder, std::string("made") + optimise + ".gif", {optimise, "--delay", "9"},
            {folder / "source.gif", folder / "extra.png", folder / "source.gif:delay=2"});
        const std::vector<Picture> frames = giflibFrames(made);
        ASSERT_EQ(frames.size(), sourceFrames.size() * 2 + 1);
        for (size_t f = 0; f < sourceFrames.size(); ++f) {
            EXPECT_EQ(differingPixels(sourceFrames[f], frames[f]), 0) << "frame " << f + 1;
            EXPECT_EQ(made.pages[f].control->delay, source.pages[f].control->delay) << f;
            EXPECT_EQ(made.pages[f + sourceFrames.size() + 1].control->delay, 2) << f;
        }
        EXPECT_EQ(differingPixels(extra, frames[sourceFrames.size()]), 0);
        EXPECT_EQ(made.pages[sourceFrames.size()].control->delay, 9);
    }
}

TEST(GifkitMakeSettings, BadInputNamesAreUsageErrors) {
    ScratchFolder folder;
    ASSERT_TRUE(writeRgbaFile(folder / "a.png", filled(4, 4, {1, 2, 3, 255})));
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{folder / "a.png@3"}, "is not IN.png"},      {{folder / "a.png:delay=soon"}, "delay="},
        {{folder / "a.png:disposal=9"}, "disposal="}, {{"-O2", folder / "a.png"}, "-O"},
        {{"-j", "0", folder / "a.png"}, "-j"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"make", folder / "out.gif"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        if (c.arguments[0][0] == '-')
            std::rotate(arguments.begin() + 1, arguments.begin() + 2, arguments.end() - 1);
        const GifkitRun run = runGifkitWith(arguments);
        EXPECT_EQ(run.status, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fileExists(folder / "out.gif"));
    }
}

}  // namespace

// On a terminal the progress bar names each stage of make as it starts; quiet, or with standard
// error not a terminal, nothing is drawn.
TEST(GifkitProgress, MakeNamesEachStageOnATerminal) {
    if (runShell("command -v script").status != 0) GTEST_SKIP() << "script(1) is not installed";
    ScratchFolder folder;
    std::vector<std::string> arguments = {"make", folder / "out.gif"};
    for (int f = 0; f < 3; ++f) {
        Picture picture = filled(40, 30, Rgba8{20, 40, 60, 255});
        for (int i = 0; i < 40 * 30; ++i) picture.rgba[i * 4] = static_cast<uint8_t>(i * 7 + f);
        const std::string path = folder / ("f" + std::to_string(f) + ".png");
        ASSERT_TRUE(writeRgbaFile(path, picture));
        arguments.push_back(path);
    }
    // script(1) gives the command a terminal and copies what it shows to standard output.
    auto onTerminal = [&](const std::vector<std::string>& options) {
        std::vector<std::string> all = arguments;
        all.insert(all.begin() + 1, options.begin(), options.end());
        return runShell("GIFKIT_PROGRESS_AFTER_MS=0 script -qec " +
                        quoted(gifkitCommand(all) + " --force") + " /dev/null");
    };
    const GifkitRun shown = onTerminal({});
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (const char* stage :
         {"surveying colours", "making the shared palette", "quantising and writing"})
        EXPECT_NE(shown.out.find(stage), std::string::npos) << stage << " in: " << shown.out;
    const GifkitRun whole = onTerminal({"-O0"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("counting colours"), std::string::npos) << whole.out;

    const GifkitRun quiet = onTerminal({"-q"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find("colours"), std::string::npos) << quiet.out;
    std::vector<std::string> forced = arguments;
    forced.push_back("--force");
    const GifkitRun plain = runShell("GIFKIT_PROGRESS_AFTER_MS=0 " + gifkitCommand(forced));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("colours"), std::string::npos) << plain.err;
}
