/*
 * Builds GIF data in memory for tests. The builder's methods append to one byte vector and return
 * the builder, so the order of the calls is the order in the file, and nothing checks that the
 * order or the values make sense. Pixels travel through lzwLiteralStream, which picks codes and
 * widths, then packCodes, which turns them into bytes, and last subBlocks, which cuts those into
 * counted pieces.
 */
#include "tests/support/gif_builder.h"

// Codes 4, 1 and 5 at three bits each give 4 + (1 << 3) + (5 << 6) = 332, written as 0x4C and
// 0x01. A code must fit its width, since higher bits would run into the next code.
std::vector<uint8_t> packCodes(const std::vector<std::pair<int, int>>& codesAndWidths) {
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int bits = 0;
    for (const auto& [code, width] : codesAndWidths) {
        buffer |= static_cast<uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(buffer));
            buffer >>= 8;
            bits -= 8;
        }
    }
    // The last byte is filled up with zero bits.
    if (bits > 0) out.push_back(static_cast<uint8_t>(buffer));
    return out;
}

std::vector<uint8_t> lzwLiteralStream(const std::vector<uint8_t>& indices, int minCodeSize) {
    const int clear = 1 << minCodeSize;
    std::vector<std::pair<int, int>> codes;
    int width = minCodeSize + 1;
    // The two codes from clear on are the clear and end codes, so the first free entry is clear +
    // 2.
    int next = clear + 2;
    bool first = true;
    codes.push_back({clear, width});
    for (uint8_t index : indices) {
        // The mask keeps a literal below the clear code, so an index that is too large cannot turn
        // into a control code.
        codes.push_back({index & (clear - 1), width});
        // The first code after a clear has no predecessor to extend, so the decoder makes no entry
        // for it.
        if (first) {
            first = false;
            continue;
        }
        // The decoder makes an entry for every code after the first one; its width grows
        // when the next code reaches 2^width.
        if (next < 4096) {
            // With minCodeSize 2 the table starts at 6 with width 3. The second and third literals
            // bring it to 8, so the fourth is written with 4 bits.
            ++next;
            if (next == (1 << width) && width < 12) ++width;
        }
        if (next == 4096) {
            // The clear still goes out at the full width of 12; only codes after it start small
            // again. With minCodeSize 8 this happens after 3839 literals.
            codes.push_back({clear, width});
            width = minCodeSize + 1;
            next = clear + 2;
            first = true;
        }
    }
    codes.push_back({clear + 1, width});
    return packCodes(codes);
}

GifBuilder& GifBuilder::raw(std::initializer_list<uint8_t> values) {
    bytes.insert(bytes.end(), values.begin(), values.end());
    return *this;
}

GifBuilder& GifBuilder::raw(const std::vector<uint8_t>& values) {
    bytes.insert(bytes.end(), values.begin(), values.end());
    return *this;
}

// Low byte first, as GIF stores its numbers. Bits above the sixteenth are dropped.
GifBuilder& GifBuilder::u16(uint32_t value) {
    return raw({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

GifBuilder& GifBuilder::header(uint32_t width, uint32_t height, uint8_t packed, uint8_t background,
                               const char* version) {
    raw({'G', 'I', 'F', static_cast<uint8_t>(version[0]), static_cast<uint8_t>(version[1]),
         static_cast<uint8_t>(version[2])});
    u16(width).u16(height);
    return raw({packed, background, 0});
}

GifBuilder& GifBuilder::colorTable(int entries, const std::vector<uint8_t>& rgb) {
    for (int i = 0; i < entries; ++i) {
        // A colour list that is too short is completed by the formula: two given colours for four
        // entries leave entry 2 as (2, 253, 14).
        if (static_cast<size_t>(3 * i + 2) < rgb.size()) {
            raw({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
        } else {
            raw({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                 static_cast<uint8_t>(i * 7)});
        }
    }
    return *this;
}

// 600 bytes at the default size become pieces of 255, 255 and 90. The block size must lie between
// 1 and 255, as the count is a single byte and 0 would never advance. Empty data leaves just the
// terminator.
GifBuilder& GifBuilder::subBlocks(const std::vector<uint8_t>& data, int blockSize) {
    size_t at = 0;
    while (at < data.size()) {
        const size_t n = std::min(data.size() - at, static_cast<size_t>(blockSize));
        bytes.push_back(static_cast<uint8_t>(n));
        bytes.insert(bytes.end(), data.begin() + static_cast<long>(at),
                     data.begin() + static_cast<long>(at + n));
        at += n;
    }
    bytes.push_back(0);
    return *this;
}

GifBuilder& GifBuilder::graphicControl(uint8_t packed, uint32_t delay, uint8_t transparentIndex) {
    raw({0x21, 0xF9, 0x04, packed});
    u16(delay);
    return raw({transparentIndex, 0x00});
}

GifBuilder& GifBuilder::comment(const std::string& text, int blockSize) {
    raw({0x21, 0xFE});
    return subBlocks(std::vector<uint8_t>(text.begin(), text.end()), blockSize);
}

GifBuilder& GifBuilder::loop(uint32_t count) {
    // 0x0B counts the eleven letters of the identifier, and 0x03 the sub-block made of 0x01 and
    // the 16-bit loop count.
    raw({0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01});
    u16(count);
    return raw({0x00});
}

GifBuilder& GifBuilder::descriptor(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                                   uint8_t packed) {
    raw({0x2C});
    u16(left).u16(top).u16(width).u16(height);
    return raw({packed});
}

GifBuilder& GifBuilder::imageData(int minCodeSize, const std::vector<uint8_t>& codeStream,
                                  int blockSize) {
    // The code size stands in front of the sub-blocks and is not part of their counts.
    bytes.push_back(static_cast<uint8_t>(minCodeSize));
    return subBlocks(codeStream, blockSize);
}

GifBuilder& GifBuilder::image(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                              const std::vector<uint8_t>& indices, int minCodeSize,
                              uint8_t packed) {
    // The data follows the descriptor at once. A page with its own colour table needs descriptor,
    // colorTable and imageData as separate calls.
    descriptor(left, top, width, height, packed);
    return imageData(minCodeSize, lzwLiteralStream(indices, minCodeSize));
}

GifBuilder& GifBuilder::plainText(uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                                  uint8_t cellWidth, uint8_t cellHeight, uint8_t foreground,
                                  uint8_t background, const std::string& text) {
    // 0x0C covers the twelve bytes up to the text: four 16-bit numbers and four single bytes.
    raw({0x21, 0x01, 0x0C});
    u16(left).u16(top).u16(width).u16(height);
    raw({cellWidth, cellHeight, foreground, background});
    return subBlocks(std::vector<uint8_t>(text.begin(), text.end()));
}

GifBuilder& GifBuilder::trailer() { return raw({0x3B}); }
