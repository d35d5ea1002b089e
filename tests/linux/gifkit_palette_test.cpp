// --palette FILE: the colours of a GIF (its global table, else its first page's local one) or
// of a PNG of at most 256 colours become the file's table, and every frame shows only them;
// without dithering each pixel is the nearest of them. Read back with giflib.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_files.h"

namespace {

// Six distinct opaque colours. Their order matters, because the table of an output file must begin
// with them in this sequence, and their number is repeated as the 6-pixel width of the palette
// PNGs below.
const std::vector<Rgba8> kPalette = {{250, 20, 20, 255},   {20, 200, 40, 255}, {30, 40, 220, 255},
                                     {240, 240, 240, 255}, {10, 10, 10, 255},  {200, 180, 30, 255}};

// Frames of smooth colours with a transparent corner in the first; the later ones draw over it.
std::vector<Picture> colourfulFrames() {
    std::vector<Picture> frames;
    for (int f = 0; f < 3; ++f) {
        Picture picture{40, 30, {}};
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // Each column has its own blue and each row its own green, so the opaque pixels of
                // one frame all differ. Red passes 255 in the last frame from x = 36 on (36 * 6 +
                // 40 = 256) and wraps to 0, which puts a sharp edge there.
                Rgba8 color = {static_cast<uint8_t>(x * 6 + f * 20), static_cast<uint8_t>(y * 8),
                               static_cast<uint8_t>(255 - x * 5), 255};
                if (f == 0 && x < 8 && y < 8) color = {0, 0, 0, 0};
                picture.rgba.insert(picture.rgba.end(), color.begin(), color.end());
            }
        frames.push_back(picture);
    }
    return frames;
}

// Sums the squared differences of red, green and blue, leaving alpha out. Only a strictly smaller
// distance replaces the best, so ties go to the lowest index. For {20, 0, 255}, entry 2 is at 100
// + 1600 + 1225 = 2925 and the next nearest, entry 4, at 60225, so the result is 2.
int nearestOf(const uint8_t* p) {
    int best = 0;
    long bestDistance = -1;
    for (size_t e = 0; e < kPalette.size(); ++e) {
        long distance = 0;
        for (int k = 0; k < 3; ++k)
            distance += long(p[k] - kPalette[e][k]) * (p[k] - kPalette[e][k]);
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(e);
        }
    }
    return best;
}

// The table begins with the palette, in its order; every frame shows only its colours and is
// transparent exactly where the input is; with `nearest`, each pixel is the input's nearest.
void expectMappedToThePalette(const std::string& path, const std::vector<Picture>& inputs,
                              bool nearest) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
    // to its next case.
    const auto file = readWithGiflib(path);
    ASSERT_TRUE(file);
    // At least as many, not exactly as many: a GIF table holds a power of two entries, so six
    // colours need a table of eight or more.
    ASSERT_GE(file->globalColors.size(), kPalette.size());
    for (size_t e = 0; e < kPalette.size(); ++e)
        EXPECT_EQ(file->globalColors[e], (Rgb{kPalette[e][0], kPalette[e][1], kPalette[e][2]}))
            << "entry " << e;
    // With no local tables, every page draws from the one table checked above.
    for (const OraclePage& page : file->pages) EXPECT_TRUE(page.localColors.empty());
    std::set<std::array<uint8_t, 3>> colours;
    for (const Rgba8& c : kPalette) colours.insert({c[0], c[1], c[2]});
    const std::vector<Picture> frames = giflibFrames(*file);
    ASSERT_EQ(frames.size(), inputs.size());
    for (size_t f = 0; f < frames.size(); ++f)
        for (size_t i = 0; i < frames[f].rgba.size(); i += 4) {
            SCOPED_TRACE("frame " + std::to_string(f) + ", pixel " + std::to_string(i / 4));
            const uint8_t* shown = &frames[f].rgba[i];
            const uint8_t* given = &inputs[f].rgba[i];
            ASSERT_EQ(shown[3] == 0, given[3] == 0);
            // A transparent pixel has no colour to compare; that both sides are transparent has
            // just been checked.
            if (shown[3] == 0) continue;
            ASSERT_TRUE(colours.count({shown[0], shown[1], shown[2]}));
            // Dithering moves pixels away from their nearest entry on purpose, so for those runs
            // belonging to the palette is all that is asked.
            if (nearest) {
                const Rgba8& expected = kPalette[nearestOf(given)];
                ASSERT_TRUE(std::equal(shown, shown + 3, expected.begin()));
            }
        }
}

TEST(GifkitPalette, MakeAndEditMapEveryFrameToTheColoursOfTheFile) {
    ScratchFolder folder;
    const std::vector<Picture> frames = colourfulFrames();
    std::vector<std::string> inputs;
    for (size_t f = 0; f < frames.size(); ++f) {
        inputs.push_back(folder / ("f" + std::to_string(f) + ".png"));
        ASSERT_TRUE(writeRgbaFile(inputs.back(), frames[f]));
    }
    // The same colours as an indexed PNG, as a true-colour PNG, and as GIF tables, global or
    // local to the first page.
    const std::string indexedPng = folder / "palette.png", rgbaPng = folder / "palette-rgba.png";
    // Indices 0 to 5, one pixel for each entry, so the indexed PNG uses its whole palette in
    // order.
    std::vector<uint8_t> order;
    for (size_t e = 0; e < kPalette.size(); ++e) order.push_back(static_cast<uint8_t>(e));
    ASSERT_TRUE(writeIndexedFile(indexedPng, 6, 1, order, kPalette));
    Picture swatch{6, 1, {}};
    for (const Rgba8& c : kPalette) swatch.rgba.insert(swatch.rgba.end(), c.begin(), c.end());
    ASSERT_TRUE(writeRgbaFile(rgbaPng, swatch));
    std::vector<uint8_t> rgb;
    for (const Rgba8& c : kPalette) rgb.insert(rgb.end(), {c[0], c[1], c[2]});
    // Two black entries fill the table up to the eight that its size field can express. Black is
    // not in kPalette, so a pixel mapped to it would fail, but none is: black is nearer than {10,
    // 10, 10} only when the three channels sum to less than 15, and blue alone is never below 60
    // in these frames.
    rgb.resize(8 * 3, 0);
    const std::string globalGif = folder / "global.gif", localGif = folder / "local.gif";
    // 0x82 sets the table flag and a size field of 2, meaning 2^(2+1) = 8 entries; here it
    // describes the global table, in the next file the local one. The image shows only entries 0
    // and 1, so the other colours can reach the output only if the table itself is read.
    writeFileBytes(globalGif, GifBuilder{}
                                  .header(2, 1, 0x82)
                                  .colorTable(8, rgb)
                                  .image(0, 0, 2, 1, {0, 1}, 3)
                                  .trailer()
                                  .bytes);
    writeFileBytes(localGif, GifBuilder{}
                                 .header(2, 1, 0x00)
                                 .descriptor(0, 0, 2, 1, 0x82)
                                 .colorTable(8, rgb)
                                 .imageData(3, lzwLiteralStream({0, 1}, 3))
                                 .trailer()
                                 .bytes);

    const struct {
        std::string palette;
        std::vector<std::string> options;
        bool nearest;
    } cases[] = {
        {indexedPng, {}, true},
        {rgbaPng, {}, true},
        {globalGif, {}, true},
        {localGif, {}, true},
        {indexedPng, {"--dither=fs"}, false},
        {indexedPng, {"--dither=ordered"}, false},
        {indexedPng, {"-O0"}, true},
    };
    // All cases write to the same path, which is why --force is passed. The output name has to
    // come before the input frames.
    for (const auto& c : cases) {
        const std::string out = folder / "out.gif";
        std::vector<std::string> arguments = {"make", "--force", "-q", "--palette", c.palette};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(out);
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        SCOPED_TRACE(gifkitCommand(arguments));
        const GifkitRun run = runGifkitWith(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        expectMappedToThePalette(out, frames, c.nearest);
    }

    // edit maps the frames of a file it is given; what make showed was already transparent.
    const std::string lossless = folder / "lossless.gif", edited = folder / "edited.gif";
    ASSERT_EQ(runGifkitWith({"make", "-q", lossless, inputs[0], inputs[1], inputs[2]}).status, 0);
    ASSERT_EQ(runGifkitWith({"edit", "-q", lossless, "-o", edited, "--palette", indexedPng}).status,
              0);
    // The edited file is compared with what the first GIF shows, not with the PNGs. Each PNG frame
    // has over a thousand different colours, so making the GIF may already have changed some, and
    // the nearest entry must be judged from the colours edit was given.
    const auto made = readWithGiflib(lossless);
    ASSERT_TRUE(made);
    expectMappedToThePalette(edited, giflibFrames(*made), true);
}

TEST(GifkitPalette, APaletteOfMoreThan256ColoursOrBesideColorsIsAUsageError) {
    ScratchFolder folder;
    Picture many{20, 20, {}};
    // Red is p modulo 256 and green is p / 256, so all 400 pixels differ: p = 300 gives {44, 1,
    // 9}. The picture is therefore well over the limit of 256.
    for (int p = 0; p < 400; ++p)
        many.rgba.insert(many.rgba.end(),
                         {static_cast<uint8_t>(p), static_cast<uint8_t>(p / 256), 9, 255});
    const std::string manyPng = folder / "many.png", frame = folder / "frame.png";
    ASSERT_TRUE(writeRgbaFile(manyPng, many));
    ASSERT_TRUE(writeRgbaFile(frame, many));
    const GifkitRun tooMany =
        runGifkitWith({"make", "--palette", manyPng, folder / "out.gif", frame});
    EXPECT_EQ(tooMany.status, 2);
    EXPECT_NE(tooMany.err.find("more than 256 colours"), std::string::npos) << tooMany.err;
    EXPECT_EQ(runGifkitWith({"make", "--palette", frame, "--colors", "8", folder / "o.gif", frame})
                  .status,
              2);
    // A palette file that does not exist is a failure of the run, status 1, unlike the two usage
    // errors above, status 2.
    EXPECT_EQ(
        runGifkitWith({"make", "--palette", folder / "none.png", folder / "o.gif", frame}).status,
        1);
    // The refused run must leave no output file behind.
    EXPECT_FALSE(fileExists(folder / "out.gif"));
}

}  // namespace
