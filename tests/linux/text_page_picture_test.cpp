// Pictures of rendered text pages for people to look at, written to the build's test-output
// folder: the letters, digits, punctuation and some of the OEM set's line drawing at two cell
// sizes. The test checks what can be checked without eyes: the pictures are written and every
// cell with a visible character has ink.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/linux/text_page_harness.h"

namespace {

using namespace text_page_harness;

// Grey PNG, ink white on black, each page pixel drawn as scale × scale.
bool writePicture(const std::string& path, const RenderedPage& page, const TextPageInput& input,
                  int scale) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    const uint32_t width = input.width * scale;
    const uint32_t height = input.height * scale;
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> line(width);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            line[x] =
                page.inkAt(x / scale, y / scale, input.bitsPerPixel, input.background) ? 255 : 0;
        }
        png_write_row(png, line.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

std::string outputFolder() {
    const std::string folder = std::string(GIF_BINARY_DIR) + "/test-output";
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(TextPagePicture, WritesTheAlphabetAtTwoCellSizes) {
    const uint32_t columns = 32;
    Bytes text;
    const std::string lines[] = {
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ      ",
        "abcdefghijklmnopqrstuvwxyz      ",
        "0123456789 !\"#$%&'()*+,-./:;<=>?",
        "@[\\]^_`{|}~ Hello, world!       ",
    };
    for (const auto& line : lines) text.insert(text.end(), line.begin(), line.end());
    // A box of the OEM set's line drawing around a few of its letters and signs.
    const Bytes oem = {0xC9, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xBB, 0x20, 0x80, 0x81,
                       0x82, 0x84, 0x8E, 0x94, 0x99, 0x9A, 0xE0, 0xE1, 0xE3, 0xEA, 0xF1,
                       0xF6, 0xF7, 0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xF0, 0x20};
    text.insert(text.end(), oem.begin(), oem.end());
    const std::pair<uint8_t, uint8_t> cellSizes[] = {{8, 16}, {8, 8}};
    for (const auto& [cw, ch] : cellSizes) {
        const uint32_t rows = static_cast<uint32_t>(text.size()) / columns;
        const TextPageInput input{columns * cw, rows * ch, cw, ch, 1, 0, text};
        const RenderedPage page = renderTextFile(input);
        ASSERT_EQ(page.result, ResultOk);
        const std::string name =
            outputFolder() + "/text_page_" + std::to_string(cw) + "x" + std::to_string(ch) + ".png";
        ASSERT_TRUE(writePicture(name, page, input, 3)) << name;
        EXPECT_TRUE(std::filesystem::file_size(name) > 0);
        std::vector<Cell> visible;
        for (uint32_t i = 0; i < text.size(); ++i) {
            if (text[i] != ' ') visible.push_back({i % columns, i / columns});
        }
        const InkCount ink = countInk(page, input, visible);
        for (size_t i = 0; i < visible.size(); ++i) {
            EXPECT_GT(ink.perCell[i], 0)
                << cw << "x" << ch << " cell " << visible[i].column << ", " << visible[i].row;
        }
        EXPECT_EQ(ink.outside, 0);
    }
}

}  // namespace
