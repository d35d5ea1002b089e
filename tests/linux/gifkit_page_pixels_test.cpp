// The colour each pixel of an input page stands for, indexed or true-colour: the alpha
// threshold, an index beyond the palette, and entries that differ only in alpha. A pixel is
// 0 where the screen shows through, else 0xFF000000 | blue << 16 | green << 8 | red.
#include <gtest/gtest.h>

#include <vector>

#include "tools/gifkit/make_inputs.h"

namespace {

TEST(GifkitPagePixels, IndexedAndTrueColourPagesShowTheSameColours) {
    struct Case {
        Rgba colour;
        uint32_t shown;
    };
    const std::vector<Case> cases = {
        {{10, 20, 30, 255}, 0xFF1E140Au},
        {{10, 20, 30, 128}, 0xFF1E140Au},  // the lowest alpha that shows
        {{10, 20, 30, 127}, 0u},
        {{0, 0, 0, 0}, 0u},
        {{255, 255, 255, 0}, 0u},  // a clear pixel's colour says nothing
        {{0, 0, 0, 255}, 0xFF000000u},
    };
    PngImage indexed;
    indexed.indexed = true;
    PngImage trueColour;
    for (size_t i = 0; i < cases.size(); ++i) {
        indexed.palette.push_back(cases[i].colour);
        indexed.indices.push_back(static_cast<uint8_t>(i));
        trueColour.rgba.insert(trueColour.rgba.end(), cases[i].colour.begin(),
                               cases[i].colour.end());
    }
    indexed.width = trueColour.width = static_cast<int>(cases.size());
    indexed.height = trueColour.height = 1;
    const PagePixels fromPalette(indexed), fromRgba(trueColour);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(fromPalette.at(i), cases[i].shown) << "entry " << i;
        EXPECT_EQ(fromRgba.at(i), cases[i].shown) << "pixel " << i;
    }
}

// An index past the end of a short palette is black, as a decoder shows it; the entries
// before it keep their own colours.
TEST(GifkitPagePixels, AnIndexBeyondThePaletteIsBlack) {
    PngImage image;
    image.indexed = true;
    image.width = 4;
    image.height = 1;
    image.palette = {Rgba{200, 100, 50, 255}, Rgba{1, 2, 3, 0}};
    image.indices = {0, 1, 2, 255};
    const PagePixels pixels(image);
    EXPECT_EQ(pixels.at(0), 0xFF3264C8u);
    EXPECT_EQ(pixels.at(1), 0u);
    EXPECT_EQ(pixels.at(2), 0xFF000000u);
    EXPECT_EQ(pixels.at(3), 0xFF000000u);
}

}  // namespace
