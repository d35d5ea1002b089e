// The size the optimiser measures is the size the writer writes, byte for byte; lossy pages
// (--lossy, -Q) show every frame within the bound of the lossless one, keep transparency exact
// and still areas still, and are smaller. Frames are compared as giflib reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"
#include "tests/support/test_files.h"
#include "tools/gifkit/encoded_size.h"
#include "tools/gifkit/frame_canvas.h"
#include "tools/gifkit/gif_writing.h"
#include "tools/gifkit/lossy_lzw.h"

namespace {

// The bytes of the first page's image data in a GIF file: the LZW minimum code size, the
// sub-blocks and their terminator. 0 when the file does not walk that far.
size_t imageDataBytes(const std::vector<uint8_t>& file) {
    size_t at = 13;
    if (file.size() < at) return 0;
    if (file[10] & 0x80) at += 3u << ((file[10] & 7) + 1);
    const auto skipSubBlocks = [&](size_t from) {
        while (from < file.size() && file[from] != 0) from += file[from] + 1u;
        return from + 1;
    };
    while (at < file.size()) {
        if (file[at] == 0x21) {
            at = skipSubBlocks(at + 2);
        } else if (file[at] == 0x2C) {
            if (at + 10 > file.size()) return 0;
            const uint8_t flags = file[at + 9];
            size_t data = at + 10;
            if (flags & 0x80) data += 3u << ((flags & 7) + 1);
            const size_t end = skipSubBlocks(data + 1);
            return end <= file.size() ? end - data : 0;
        } else {
            return 0;
        }
    }
    return 0;
}

std::vector<Rgba> greyPalette(int entries) {
    std::vector<Rgba> palette;
    for (int i = 0; i < entries; ++i) {
        const uint8_t level = static_cast<uint8_t>(i * 255 / std::max(1, entries - 1));
        palette.push_back({level, level, level, 255});
    }
    return palette;
}

// Indices of each kind of page the encoder treats apart: runs, noise that fills the table
// (and so clears it) again and again, a single pixel, 1- and 2-bit pages (the pair index), and
// a photograph: a dithered smooth field with patches of index 0, whose short strings take the
// dictionary after the first clear, and whose "0 0" hands generations back to the table.
TEST(GifkitEncodedSize, IsTheSizeOfTheImageDataTheWriterWrites) {
    struct SizeCase {
        const char* name;
        int width, height, bits;
        int pattern;  // 0 runs, 1 noise, 2 stripes, 3 photograph
    };
    const SizeCase cases[] = {
        {"runs", 97, 31, 8, 0},         {"noise", 300, 200, 8, 1}, {"one pixel", 1, 1, 8, 1},
        {"1-bit", 130, 40, 1, 1},       {"2-bit", 64, 64, 2, 2},   {"4-bit", 200, 90, 4, 1},
        {"photograph", 800, 600, 8, 3},
    };
    std::mt19937 random(7);
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PageToWrite page;
        page.picture.width = c.width;
        page.picture.height = c.height;
        page.picture.palette = greyPalette(1 << c.bits);
        const auto photograph = [&](int x, int y) {
            if ((x / 50 + y / 40) % 7 == 3 && random() % 4 != 0) return 0;
            const double field = 120 + 90 * std::sin(x / 37.0) * std::cos(y / 23.0);
            return std::clamp(static_cast<int>(field) + static_cast<int>(random() % 9) - 4, 1, 255);
        };
        for (int p = 0; p < c.width * c.height; ++p) {
            const int value = c.pattern == 0   ? (p / 37) % 3
                              : c.pattern == 1 ? static_cast<int>(random() % (1u << c.bits))
                              : c.pattern == 2 ? (p % c.width) / 5
                                               : photograph(p % c.width, p / c.width);
            page.picture.indices.push_back(static_cast<uint8_t>(value % (1 << c.bits)));
        }
        WriteSettings settings;
        settings.bitsPerPixel = c.bits;
        settings.screenWidth = c.width;
        settings.screenHeight = c.height;
        TempFile gif;
        std::string error;
        ASSERT_TRUE(writeGif(gif.path(), {page}, settings, error)) << error;
        const size_t written = imageDataBytes(readFileBytes(gif.path()));
        ASSERT_GT(written, 0u);
        EXPECT_EQ(encodedSize(page.picture.indices, c.width, c.height, c.bits), written);
    }
}

double distance(const uint8_t* a, const uint8_t* b) {
    const double dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// The step on its own, over pages of every depth: each pixel within the bound of its colour,
// transparent pixels kept, a drawn pixel transparent only over a colour within the bound; and
// the page smaller.
TEST(GifkitLossyStep, MovesPixelsOnlyWithinTheBound) {
    std::mt19937 random(11);
    for (int bits : {1, 2, 5, 8}) {
        for (int level : {20, 80, 200}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + ", level " + std::to_string(level));
            const int width = 120, height = 50, entries = 1 << bits;
            const std::vector<Rgba> palette = greyPalette(entries);
            const int transparent = entries - 1;
            std::vector<uint8_t> indices;
            std::vector<uint32_t> beneath;
            for (int p = 0; p < width * height; ++p) {
                // A ramp with noise, a block of transparency, and something beneath half of it.
                const int ramp = (p % width) * (entries - 1) / width;
                int index = std::clamp(ramp + static_cast<int>(random() % 5) - 2, 0, entries - 2);
                if ((p / width) % 10 == 3 && p % width < 40) index = transparent;
                indices.push_back(static_cast<uint8_t>(index));
                const uint8_t grey = static_cast<uint8_t>(random() % 256);
                beneath.push_back(p % 2 ? kClear : opaquePixel(grey, grey, grey));
            }
            const LossyPage page{indices, width, height, palette, transparent, bits, &beneath};
            const std::vector<uint8_t> chosen = lossyIndices(page, level);
            ASSERT_EQ(chosen.size(), indices.size());
            const double bound = lossyBound(level);
            for (size_t p = 0; p < indices.size(); ++p) {
                SCOPED_TRACE(p);
                if (indices[p] == transparent) {
                    ASSERT_EQ(chosen[p], transparent);
                } else if (chosen[p] == transparent) {
                    ASSERT_NE(beneath[p], kClear);
                    const uint8_t shown[3] = {redOf(beneath[p]), greenOf(beneath[p]),
                                              blueOf(beneath[p])};
                    ASSERT_LE(distance(shown, palette[indices[p]].data()), bound);
                } else {
                    ASSERT_LT(chosen[p], entries);
                    ASSERT_LE(distance(palette[chosen[p]].data(), palette[indices[p]].data()),
                              bound);
                }
            }
            EXPECT_LE(encodedSize(chosen, width, height, bits),
                      encodedSize(indices, width, height, bits));
        }
    }
}

// The size the step hands back for the indices it chose is what the encoder makes of them, on
// pages that the lossy form pays on: noise long enough to fill the table and clear it several
// times, a smooth ramp of long strings, a 4-bit page, and a page whose first strings take the
// hashed table's slot of "0 0" before "0 0" is made, so that the table forgets it (kept still
// so that they stay as drawn).
TEST(GifkitLossyStep, HandsBackTheEncodedSizeOfWhatItChose) {
    struct SizeCase {
        const char* name;
        int width, height, bits, level;
        int pattern;  // 0 noise, 1 ramp, 2 noise after strings that make the table forget "0 0"
    };
    const SizeCase cases[] = {
        {"noise", 400, 300, 8, 28, 0},
        {"ramp", 256, 64, 8, 40, 1},
        {"4-bit", 150, 80, 4, 200, 0},
        {"slot of 0 0", 200, 100, 8, 28, 2},
    };
    std::mt19937 random(13);
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int entries = 1 << c.bits;
        const std::vector<Rgba> palette = greyPalette(entries);
        std::vector<uint8_t> indices;
        std::vector<int16_t> still;
        for (int p = 0; p < c.width * c.height; ++p) {
            const int x = p % c.width, spread = c.pattern == 1 ? 2 : entries / 8;
            const int base = c.pattern == 1 ? x * (entries - 1) / c.width : entries / 2;
            const int index = base + static_cast<int>(random() % (2 * spread + 1)) - spread;
            indices.push_back(static_cast<uint8_t>(std::clamp(index, 0, entries - 1)));
            still.push_back(kMoves);
        }
        if (c.pattern == 2) {
            // "16 1" takes slot 0, so "0 0" lands at 5002; "21 157" takes slot 2501, from
            // which "5 156" probes on to 5002 and stores itself over "0 0".
            const uint8_t first[] = {16, 1, 0, 0, 21, 157, 5, 156, 0, 0, 0, 0, 0};
            for (size_t p = 0; p < sizeof first; ++p) {
                indices[p] = first[p];
                still[p] = kKeeps;
            }
        }
        const LossyPage page{indices, c.width, c.height, palette, -1, c.bits, nullptr, &still};
        size_t bytes = 0;
        const std::vector<uint8_t> chosen = lossyIndices(page, c.level, &bytes);
        ASSERT_NE(chosen, indices);
        EXPECT_EQ(bytes, encodedSize(chosen, c.width, c.height, c.bits));
        EXPECT_LT(bytes, encodedSize(indices, c.width, c.height, c.bits));
    }
}

// A page whose moved pixels would stay on the screen for many frames keeps its lossless
// indices: the bytes the lossy form saves do not pay for an error shown that long. The same
// page, shown for one frame, moves; either way the size handed back is that of the indices.
TEST(GifkitLossyStep, KeepsTheLosslessPageWhereItsErrorWouldLast) {
    std::mt19937 random(5);
    const int width = 160, height = 40, level = 80;
    const std::vector<Rgba> palette = greyPalette(256);
    std::vector<uint8_t> indices;
    for (int p = 0; p < width * height; ++p)
        indices.push_back(static_cast<uint8_t>(p % width + random() % 7));
    const size_t losslessBytes = encodedSize(indices, width, height, 8);
    const struct {
        uint16_t frames;
        bool moves;
    } cases[] = {{1, true}, {1000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("lasting " + std::to_string(c.frames));
        const std::vector<uint16_t> lasting(indices.size(), c.frames);
        const LossyPage page{indices, width, height, palette, -1, 8, nullptr, nullptr, 1, &lasting};
        size_t bytes = 0;
        const std::vector<uint8_t> chosen = lossyIndices(page, level, &bytes);
        EXPECT_EQ(chosen != indices, c.moves);
        EXPECT_EQ(bytes, encodedSize(chosen, width, height, 8));
        if (c.moves) { EXPECT_LT(bytes, losslessBytes * 3 / 4); }
    }
}

// Frames of a noisy picture that drifts, over a still band and with a transparent corner that
// the later frames leave as it is.
std::vector<Picture> driftingFrames(int count) {
    std::vector<Picture> frames;
    std::mt19937 random(3);
    const int width = 96, height = 64;
    for (int f = 0; f < count; ++f) {
        Picture picture{width, height, {}};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                Rgba8 color;
                if (x < 12 && y < 12) {
                    color = {0, 0, 0, 0};
                } else if (y >= 48) {
                    color = {static_cast<uint8_t>(x * 2), 90, static_cast<uint8_t>(y * 3), 255};
                } else {
                    const int noise = static_cast<int>(random() % 24);
                    color = {static_cast<uint8_t>((x + f * 3) * 2 + noise),
                             static_cast<uint8_t>(y * 3 + noise),
                             static_cast<uint8_t>(150 + (x + y + f) % 60), 255};
                }
                picture.rgba.insert(picture.rgba.end(), color.begin(), color.end());
            }
        frames.push_back(picture);
    }
    return frames;
}

std::vector<Picture> framesOfFile(const std::string& path) {
    const auto file = readWithGiflib(path);
    return file ? giflibFrames(*file) : std::vector<Picture>{};
}

// The promises of a lossy file against the lossless one of the same frames.
void expectWithinTheBound(const std::vector<Picture>& lossless, const std::vector<Picture>& lossy,
                          double bound, bool somethingMoves = true) {
    ASSERT_EQ(lossy.size(), lossless.size());
    double largest = 0;
    for (size_t f = 0; f < lossless.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        ASSERT_EQ(lossy[f].rgba.size(), lossless[f].rgba.size());
        for (size_t i = 0; i < lossless[f].rgba.size(); i += 4) {
            const uint8_t* exact = &lossless[f].rgba[i];
            const uint8_t* shown = &lossy[f].rgba[i];
            ASSERT_EQ(shown[3], exact[3]) << "transparency at pixel " << i / 4;
            if (exact[3] == 0) continue;
            largest = std::max(largest, distance(exact, shown));
            ASSERT_LE(distance(exact, shown), bound) << "pixel " << i / 4;
            // A pixel the frame before showed the same stays exactly as it was shown.
            if (f > 0 && std::equal(exact, exact + 4, &lossless[f - 1].rgba[i])) {
                ASSERT_TRUE(std::equal(shown, shown + 4, &lossy[f - 1].rgba[i]))
                    << "still pixel " << i / 4 << " changed";
            }
        }
    }
    if (somethingMoves) { EXPECT_GT(largest, 0) << "nothing moved"; }
}

// Flat frames, where writing unchanged pixels in their own colour compresses best: a lossy file
// is never larger than the lossless one.
TEST(GifkitLossy, FlatFramesAreNoLargerThanLossless) {
    ScratchFolder folder;
    const std::string drawer = quoted(std::string(GIF_BINARY_DIR) + "/bin/gifkit-demo-frames");
    ASSERT_EQ(runShell(drawer + " --scene cartoon " + quoted(folder / "frames") + " 16").status, 0);
    std::vector<std::string> make = {"make", "-q", folder / "lossless.gif"};
    for (const std::string& name : listing(folder / "frames"))
        make.push_back(folder / "frames/" + name);
    ASSERT_EQ(runGifkitWith(make).status, 0);
    make[2] = folder / "lossy.gif";
    make.insert(make.begin() + 1, {"--lossy", "25"});
    ASSERT_EQ(runGifkitWith(make).status, 0);
    EXPECT_LE(readFileBytes(folder / "lossy.gif").size(),
              readFileBytes(folder / "lossless.gif").size());
    expectWithinTheBound(framesOfFile(folder / "lossless.gif"), framesOfFile(folder / "lossy.gif"),
                         lossyBound(25), false);
}

TEST(GifkitLossy, MakeAndEditKeepEveryFrameWithinTheBound) {
    ScratchFolder folder;
    std::vector<std::string> inputs;
    const std::vector<Picture> frames = driftingFrames(6);
    for (size_t f = 0; f < frames.size(); ++f) {
        inputs.push_back(folder / ("f" + std::to_string(f) + ".png"));
        ASSERT_TRUE(writeRgbaFile(inputs.back(), frames[f]));
    }
    const auto make = [&](const std::string& out, std::vector<std::string> options) {
        options.insert(options.begin(), "make");
        options.push_back(out);
        options.insert(options.end(), inputs.begin(), inputs.end());
        return runGifkitWith(options);
    };
    const std::string lossless = folder / "lossless.gif", lossy = folder / "lossy.gif";
    ASSERT_EQ(make(lossless, {"-q"}).status, 0);
    ASSERT_EQ(make(lossy, {"-q", "--lossy", "80"}).status, 0);
    const std::vector<Picture> exact = framesOfFile(lossless);
    {
        SCOPED_TRACE("make");
        expectWithinTheBound(exact, framesOfFile(lossy), lossyBound(80));
        EXPECT_LT(readFileBytes(lossy).size(), readFileBytes(lossless).size());
        // The same bytes on one thread as on many: each page's lossy search, its exact ways
        // and the lossless size measured beside them run at once, and the smallest is taken
        // the same way whatever finishes first.
        const std::string single = folder / "lossy-j1.gif", many = folder / "lossy-j8.gif";
        ASSERT_EQ(make(single, {"-q", "--lossy", "80", "-j", "1"}).status, 0);
        ASSERT_EQ(make(many, {"-q", "--lossy", "80", "-j", "8"}).status, 0);
        EXPECT_EQ(readFileBytes(single), readFileBytes(many));
        EXPECT_EQ(readFileBytes(many), readFileBytes(lossy));
    }
    {
        SCOPED_TRACE("edit");
        const std::string edited = folder / "edited.gif";
        ASSERT_EQ(runGifkitWith({"edit", "-q", lossless, "-o", edited, "--lossy", "120"}).status,
                  0);
        expectWithinTheBound(exact, framesOfFile(edited), lossyBound(120));
        EXPECT_LT(readFileBytes(edited).size(), readFileBytes(lossless).size());
    }
    {
        // -Q below 90 is lossy as well, unless --lossy says otherwise; from 90 up it is not.
        SCOPED_TRACE("quality");
        const std::string q50 = folder / "q50.gif", q50exact = folder / "q50-exact.gif";
        const std::string q95 = folder / "q95.gif", q95exact = folder / "q95-exact.gif";
        ASSERT_EQ(make(q50, {"-q", "-Q", "50"}).status, 0);
        ASSERT_EQ(make(q50exact, {"-q", "-Q", "50", "--lossy", "0"}).status, 0);
        ASSERT_EQ(make(q95, {"-q", "-Q", "95"}).status, 0);
        ASSERT_EQ(make(q95exact, {"-q", "-Q", "95", "--lossy", "0"}).status, 0);
        expectWithinTheBound(framesOfFile(q50exact), framesOfFile(q50), lossyBound(80));
        EXPECT_LT(readFileBytes(q50).size(), readFileBytes(q50exact).size());
        EXPECT_EQ(readFileBytes(q95), readFileBytes(q95exact));
    }
    {
        // Indexed PNG frames keep their indices when lossless; lossy, they move within the
        // bound of their palette's colours just the same.
        SCOPED_TRACE("indexed");
        std::vector<Rgba8> greys;
        for (int i = 0; i < 64; ++i)
            greys.push_back({static_cast<uint8_t>(i * 4), static_cast<uint8_t>(i * 4), 90, 255});
        std::mt19937 random(5);
        std::vector<std::string> indexed;
        for (int f = 0; f < 4; ++f) {
            std::vector<uint8_t> indices;
            for (int p = 0; p < 80 * 60; ++p)
                indices.push_back(static_cast<uint8_t>(
                    std::clamp((p % 80) * 63 / 80 + static_cast<int>(random() % 7) - 3, 0, 63)));
            indexed.push_back(folder / ("i" + std::to_string(f) + ".png"));
            ASSERT_TRUE(writeIndexedFile(indexed.back(), 80, 60, indices, greys));
        }
        const std::string exactIndexed = folder / "indexed.gif", lossyIndexed = folder / "i80.gif";
        std::vector<std::string> arguments = {"make", "-q", exactIndexed};
        arguments.insert(arguments.end(), indexed.begin(), indexed.end());
        ASSERT_EQ(runGifkitWith(arguments).status, 0);
        arguments[2] = lossyIndexed;
        arguments.insert(arguments.begin() + 1, {"--lossy", "80"});
        ASSERT_EQ(runGifkitWith(arguments).status, 0);
        expectWithinTheBound(framesOfFile(exactIndexed), framesOfFile(lossyIndexed),
                             lossyBound(80));
        EXPECT_LT(readFileBytes(lossyIndexed).size(), readFileBytes(exactIndexed).size());
    }
    for (const char* level : {"201", "-1", "x"}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(make(folder / "bad.gif", {"--lossy", level}).status, 2);
        EXPECT_EQ(
            runGifkitWith({"edit", lossless, "-o", folder / "bad.gif", "--lossy", level}).status,
            2);
    }
}

}  // namespace
