// Crafting GIF files byte by byte for tests, well-formed or broken on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An LZW code stream for the indices that uses no string longer than one index: a clear code,
// then one literal code per pixel with the code width a decoder expects, a clear whenever the
// table fills, and the end code. Independent of the filter's encoder.
std::vector<uint8_t> lzwLiteralStream(const std::vector<uint8_t>& indices, int minCodeSize);

// Packs codes of the given widths least significant bit first.
std::vector<uint8_t> packCodes(const std::vector<std::pair<int, int>>& codesAndWidths);

struct GifBuilder {
    std::vector<uint8_t> bytes;

    GifBuilder& raw(std::initializer_list<uint8_t> values);
    GifBuilder& raw(const std::vector<uint8_t>& values);
    GifBuilder& u16(uint32_t value);
    // "GIF" + version, screen size, packed field, background index, aspect 0.
    GifBuilder& header(uint32_t width, uint32_t height, uint8_t packed, uint8_t background = 0,
                       const char* version = "89a");
    // `entries` triples; entry i is (i, 255 - i, i * 7) unless colours are given.
    GifBuilder& colorTable(int entries, const std::vector<uint8_t>& rgb = {});
    // The data as sub-blocks of at most `blockSize` bytes, then the terminator.
    GifBuilder& subBlocks(const std::vector<uint8_t>& data, int blockSize = 255);
    GifBuilder& graphicControl(uint8_t packed, uint32_t delay, uint8_t transparentIndex);
    GifBuilder& comment(const std::string& text, int blockSize = 255);
    GifBuilder& loop(uint32_t count);
    // Image descriptor (packed as given; a local table must follow with colorTable), then, when
    // `codeStream` is not empty or minCodeSize is given, the code size byte and the data.
    GifBuilder& descriptor(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                           uint8_t packed);
    GifBuilder& imageData(int minCodeSize, const std::vector<uint8_t>& codeStream,
                          int blockSize = 255);
    // A whole image page of literal codes for the indices (width × height of them).
    GifBuilder& image(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                      const std::vector<uint8_t>& indices, int minCodeSize = 8, uint8_t packed = 0);
    GifBuilder& plainText(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                          uint8_t cellWidth, uint8_t cellHeight, uint8_t foreground,
                          uint8_t background, const std::string& text);
    GifBuilder& trailer();
};
