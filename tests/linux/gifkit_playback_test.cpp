// How make's animations play and how large they show: the defaults that play (more than one
// page loops endlessly, 10 cs a page), --loop, --delay, --fps with its rounding said, and
// --width/--height fitting the frames in a box, exactly at whole factors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"

namespace {

// Stripes of four colours, different in each frame: pixel art that scales exactly.
Picture stripes(int width, int height, int frame, int scale = 1) {
    static const Rgba8 colors[] = {
        {200, 30, 30, 255}, {30, 200, 30, 255}, {30, 30, 200, 255}, {240, 240, 240, 255}};
    Picture picture{width * scale, height * scale, {}};
    for (int y = 0; y < height * scale; ++y)
        for (int x = 0; x < width * scale; ++x) {
            // Dividing by the scale gives every pixel of a block the colour of its pixel in the
            // small picture. At scale 3, (7, 4) falls in block (2, 1) and frame 0 gives entry 3,
            // the same as (2, 1) at scale 1. Adding the frame number shifts the stripes by one, so
            // every pixel changes from one frame to the next.
            const Rgba8& c = colors[(x / scale + y / scale + frame) % 4];
            picture.rgba.insert(picture.rgba.end(), c.begin(), c.end());
        }
    return picture;
}

// The two lists run in parallel: paths[f] is the file that holds pictures[f].
struct Inputs {
    std::vector<std::string> paths;
    std::vector<Picture> pictures;
};

// EXPECT is used here because ASSERT returns without a value, which a function with a result does
// not allow.
Inputs writeFrames(const ScratchFolder& folder, int count) {
    Inputs inputs;
    for (int f = 0; f < count; ++f) {
        inputs.pictures.push_back(stripes(12, 8, f));
        inputs.paths.push_back(folder / ("f" + std::to_string(f) + ".png"));
        EXPECT_TRUE(writeRgbaFile(inputs.paths.back(), inputs.pictures.back()));
    }
    return inputs;
}

}  // namespace

// Each case makes a file and reads its loop count and delays back with giflib, so what is checked
// is what was written and not what the tool reports. Combinations that must be refused follow at
// the end.
TEST(GifkitPlayback, DefaultsThatPlayAndTheOptionsThatChangeThem) {
    ScratchFolder folder;
    const Inputs inputs = writeFrames(folder, 3);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int frames;
        std::optional<int> loop;  // the loop count written, none: no loop extension
        int delay;
        bool warned;  // the rounding of --fps said
    };
    // Delays are whole hundredths of a second, so a rate becomes 100 / fps: 25 gives 4 and 12.5
    // gives 8, both exact, while 30 gives 3.33, is written as 3 and has to be announced. A single
    // frame gets neither a loop extension nor a delay.
    const Case cases[] = {
        {"defaults", {}, 3, 0, 10, false},
        {"one frame plays once, at once", {}, 1, std::nullopt, 0, false},
        {"once", {"--loop", "once"}, 3, std::nullopt, 10, false},
        {"forever", {"--loop", "forever"}, 3, 0, 10, false},
        {"three times", {"--loop", "3"}, 3, 3, 10, false},
        {"delay", {"--delay", "7"}, 3, 0, 7, false},
        {"25 fps is 4 cs", {"--fps", "25"}, 3, 0, 4, false},
        {"30 fps is rounded to 3 cs", {"--fps", "30"}, 3, 0, 3, true},
        {"12.5 fps", {"--fps", "12.5"}, 3, 0, 8, false},
        {"-O0 too", {"-O0"}, 3, 0, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"make", "--force", folder / "out.gif"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // Only the first `frames` inputs are passed, which is how the single-frame case comes
        // about.
        arguments.insert(arguments.end(), inputs.paths.begin(), inputs.paths.begin() + c.frames);
        const GifkitRun run = runGifkitWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("each frame shows for") != std::string::npos, c.warned) << run.err;
        const std::optional<OracleFile> made = readWithGiflib(folder / "out.gif");
        ASSERT_TRUE(made);
        // An absent loop count and a count of 0 are different here: without the extension the
        // animation plays once, and 0 means endlessly.
        EXPECT_EQ(made->loopCount, c.loop);
        ASSERT_EQ(made->pages.size(), static_cast<size_t>(c.frames));
        for (const OraclePage& page : made->pages) {
            // Every page must have a control block, even the single frame whose delay is 0.
            ASSERT_TRUE(page.control);
            EXPECT_EQ(page.control->delay, c.delay);
        }
    }
    // The first entry spells out its type so that the type of the whole list can be deduced. --fps
    // 30 with --delay 3 is refused although both come to 3 cs. Each entry needs at least two
    // elements, since the trace reads wrong[1].
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--fps", "30", "--delay", "3"},
          {"--fps", "0"},
          {"--fps", "101"},
          {"--fps", "fast"},
          {"--loop", "twice"},
          {"--width", "0"}}) {
        SCOPED_TRACE(wrong[0] + " " + wrong[1]);
        std::vector<std::string> arguments = {"make", "--force", folder / "out.gif"};
        arguments.insert(arguments.end(), wrong.begin(), wrong.end());
        // A valid frame is passed, so the usage error has to come from the options and not from a
        // missing input.
        arguments.push_back(inputs.paths[0]);
        EXPECT_EQ(runGifkitWith(arguments).status, 2);
    }
}

// The screen fits the box keeping its aspect; at whole factors up every pixel keeps its colour.
TEST(GifkitPlayback, FramesFitWithinTheWidthAndHeightGiven) {
    ScratchFolder folder;
    const Inputs inputs = writeFrames(folder, 3);
    struct Case {
        std::vector<std::string> options;
        int width, height;
        int exactScale;  // 0: not a whole factor
    };
    // The inputs are 12 by 8, and the tighter side of the box decides. Width 100 with height 16
    // allows factors of 8.33 and 2, so the result is 24 by 16; width 6 with height 100 allows 0.5
    // and 12.5, so it is 6 by 4.
    const Case cases[] = {
        {{"--width", "36"}, 36, 24, 3},
        {{"--height", "16"}, 24, 16, 2},
        {{"--width", "100", "--height", "16"}, 24, 16, 2},
        {{"--width", "6", "--height", "100"}, 6, 4, 0},
        {{"--width", "12", "-O0"}, 12, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> arguments = {"make", "--force", folder / "out.gif"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), inputs.paths.begin(), inputs.paths.end());
        const GifkitRun run = runGifkitWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::optional<OracleFile> made = readWithGiflib(folder / "out.gif");
        ASSERT_TRUE(made);
        EXPECT_EQ(made->screenWidth, c.width);
        EXPECT_EQ(made->screenHeight, c.height);
        // Halving has no exact counterpart in the stripes, so for that case only the screen size
        // is checked.
        if (c.exactScale == 0) continue;
        const std::vector<Picture> shown = giflibFrames(*made);
        ASSERT_EQ(shown.size(), 3u);
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(differingPixels(stripes(12, 8, f, c.exactScale), shown[f]), 0)
                << "frame " << f + 1;
    }
}

namespace {

// A smooth gradient of far more than 256 colours with a small square moving over it.
Picture gradientFrame(int frame) {
    Picture picture{96, 64, {}};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            // The square is 12 by 12 and moves 8 pixels to the right each frame: columns 10 to 21
            // in frame 0, 34 to 45 in frame 3, always in rows 20 to 31.
            const bool square = x >= 10 + frame * 8 && x < 22 + frame * 8 && y >= 20 && y < 32;
            // No channel leaves its range, so the gradient has no wrapped edges: red ends at 95 *
            // 2 + 63 = 253, green at 63 * 3 + 31 = 220, and blue falls no lower than 65.
            const Rgba8 color =
                square ? Rgba8{250, 250, 20, 255}
                       : Rgba8{static_cast<uint8_t>(x * 2 + y), static_cast<uint8_t>(y * 3 + x / 3),
                               static_cast<uint8_t>(255 - x * 2), 255};
            picture.rgba.insert(picture.rgba.end(), color.begin(), color.end());
        }
    return picture;
}

}  // namespace

// Every dithering and quality: frames close to the input, the colours asked for, and still
// areas still (later pages cover only what the square changes); an explicit --colors wins.
TEST(GifkitPlayback, DitheringAndQuality) {
    ScratchFolder folder;
    std::vector<std::string> paths;
    std::vector<Picture> pictures;
    for (int f = 0; f < 4; ++f) {
        pictures.push_back(gradientFrame(f));
        paths.push_back(folder / ("g" + std::to_string(f) + ".png"));
        ASSERT_TRUE(writeRgbaFile(paths.back(), pictures.back()));
    }
    struct Case {
        std::vector<std::string> options;
        size_t mostColors;
        double leastPsnr;
    };
    // The least PSNR drops as colours get fewer, and mostly for dithering too, which accepts
    // larger errors in single pixels. Quality 25 alone allows 16 colours; with --colors 64 beside
    // it the limit is 64 and the frames must come out closer.
    const Case cases[] = {
        {{"--dither=none"}, 256, 34},
        {{"--dither"}, 256, 32},
        {{"--dither=fs:0.5"}, 256, 32},
        {{"--dither=ordered"}, 256, 30},
        {{"--dither=ordered:0.3"}, 256, 32},
        {{"-Q", "100"}, 256, 32},
        {{"-Q", "25"}, 16, 20},
        {{"--quality=25", "--colors", "64"}, 64, 24},
        {{"-Q", "25", "-O0"}, 16, 20},
        {{"--dither=ordered", "-O0"}, 256, 30},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& option : c.options) name += option + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> arguments = {"make", "--force", folder / "out.gif"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        const GifkitRun run = runGifkitWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::optional<OracleFile> made = readWithGiflib(folder / "out.gif");
        ASSERT_TRUE(made);
        const std::vector<Picture> shown = giflibFrames(*made);
        ASSERT_EQ(shown.size(), pictures.size());
        for (size_t f = 0; f < shown.size(); ++f)
            EXPECT_GE(psnrOf(pictures[f], shown[f]), c.leastPsnr) << "frame " << f + 1;
        for (size_t p = 0; p < made->pages.size(); ++p) {
            const OraclePage& page = made->pages[p];
            // A page without a local table is drawn with the global one, so that is the table
            // whose size counts for it.
            const size_t colors =
                page.localColors.empty() ? made->globalColors.size() : page.localColors.size();
            EXPECT_LE(colors, c.mostColors) << "page " << p + 1;
            // A moved square touches its old and new place together, 12 + 8 = 20 columns by 12
            // rows. The limit of 24 by 14 leaves a small margin, far below the full 96 by 64. The
            // first page has to cover everything and is left out, as are the -O0 runs, which are
            // recognised by that option being last in their row.
            if (p > 0 && c.options.back() != "-O0") {
                EXPECT_LE(page.width * page.height, 24 * 14) << "page " << p + 1;
            }
        }
    }
    // These cover an unknown method, a strength out of range, a strength for "none", which takes
    // none, both ends of the quality range, and the two spellings of quality together even though
    // their values agree.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--dither=dots"},
                                                  {"--dither=fs:2"},
                                                  {"--dither=none:1"},
                                                  {"-Q", "0"},
                                                  {"--quality", "101"},
                                                  {"-Q", "50", "--quality", "50"}}) {
        // Some of these lists hold a single element, so only the first is named in the trace.
        SCOPED_TRACE(wrong[0]);
        std::vector<std::string> arguments = {"make", "--force", folder / "out.gif"};
        arguments.insert(arguments.end(), wrong.begin(), wrong.end());
        arguments.push_back(paths[0]);
        EXPECT_EQ(runGifkitWith(arguments).status, 2);
    }
}
