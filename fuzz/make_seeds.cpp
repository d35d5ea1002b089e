// Writes the hand-made seed files for the fuzz targets into the folder given: well-formed
// files of every page kind, and files broken the ways a reader meets in the wild (cut short,
// wrong block sizes, stray introducers, odd code sizes, unterminated chains, a code table
// whose prefix chain loops).
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/gif_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Masks each index to `depth` bits, so it stays inside a table of 1 << depth colours. The i / 5
// term shifts the sequence every five pixels: at depth 2 the first six indices are 0, 3, 2, 1, 0,
// 0.
Bytes pattern(int count, int depth) {
    Bytes indices(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        indices[static_cast<size_t>(i)] =
            static_cast<uint8_t>((i * 7 + i / 5) & ((1 << depth) - 1));
    return indices;
}

// The low three bits n of the header's packed byte announce 2^(n + 1) colours and must match the
// table written next: 0xF7 gives n = 7, so 256 entries. The cut lengths in seeds() depend on this
// layout.
Bytes singlePage() {
    GifBuilder gif;
    gif.header(8, 6, 0xF7).colorTable(256).image(0, 0, 8, 6, pattern(48, 8)).trailer();
    return gif.bytes;
}

Bytes multiPage() {
    GifBuilder gif;
    gif.header(12, 10, 0x91).colorTable(4).loop(0).comment("first page");
    gif.graphicControl(0x09, 10, 3).image(0, 0, 12, 10, pattern(120, 2), 2);
    gif.comment("second").graphicControl(0x04, 65535, 0);
    // 0xC2 announces a local table (0x80) of 2^(2 + 1) = 8 colours and interlaced rows (0x40).
    // With nine rows, each of the four interlace passes has at least one row.
    gif.descriptor(2, 1, 5, 9, 0xC2)
        .colorTable(8)
        .imageData(3, lzwLiteralStream(pattern(45, 3), 3), 7);
    gif.plainText(0, 0, 16, 8, 8, 8, 1, 0, "Hi");
    gif.image(0, 0, 3, 5, pattern(15, 2), 2, 0x40);
    // This control extension has no image after it, so a reader looking for another page meets the
    // trailer instead.
    gif.graphicControl(0, 0, 0).trailer();
    return gif.bytes;
}

// The 40-pixel grid holds five 8-pixel cells, one for each letter. The image has 1-bit indices but
// uses code size 2, the smallest that GIF allows.
Bytes textPage() {
    GifBuilder gif;
    gif.header(40, 8, 0x80).colorTable(2).plainText(0, 0, 40, 8, 8, 8, 1, 0, "Hello");
    gif.image(0, 0, 40, 8, pattern(320, 1), 2).trailer();
    return gif.bytes;
}

// A packed byte of 0 announces no global colour table, so the image follows the header directly.
Bytes version87() {
    GifBuilder gif;
    gif.header(3, 3, 0x00, 0, "87a").image(0, 0, 3, 3, pattern(9, 1), 2).trailer();
    return gif.bytes;
}

// An image whose code stream is `codes` at minimum code size `minCodeSize`.
Bytes codeStreamPage(int width, int height, int minCodeSize, const Bytes& stream) {
    GifBuilder gif;
    gif.header(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0xF7).colorTable(256);
    gif.descriptor(0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0)
        .imageData(minCodeSize, stream);
    return gif.trailer().bytes;
}

// After a clear code the first code may name an entry left from before the clear; the next
// entry then takes it as prefix, and that stale entry's prefix is the new entry: a loop.
Bytes loopingCodeTable() {
    // At code size 2, clear is 4, end is 5 and the first free entry is 6. Codes 1, 6, 2 make entry
    // 6 (prefix 1) and entry 7 (prefix 6), which widens codes to 4 bits for the second clear. Then
    // 7 names the stale entry, 0 rewrites entry 6 with prefix 7, and expanding 6 goes 6, 7, 6
    // without end.
    const Bytes stream =
        packCodes({{4, 3}, {1, 3}, {6, 3}, {2, 3}, {4, 4}, {7, 3}, {0, 3}, {6, 3}, {5, 3}});
    return codeStreamPage(64, 64, 2, stream);
}

// Works on its own copy, so the caller's seed is unchanged; an offset past the end changes
// nothing.
Bytes withByteChanged(Bytes bytes, size_t at, uint8_t value) {
    if (at < bytes.size()) bytes[at] = value;
    return bytes;
}

Bytes cut(const Bytes& bytes, size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(length, bytes.size())));
}

// Each name becomes a file name in main(), so names must be unique or a later seed overwrites an
// earlier one. The builder accumulates bytes, hence the fresh GifBuilder before each reuse.
std::vector<std::pair<std::string, Bytes>> seeds() {
    std::vector<std::pair<std::string, Bytes>> all;
    const Bytes one = singlePage();
    const Bytes many = multiPage();
    all.push_back({"single", one});
    all.push_back({"multi", many});
    all.push_back({"text", textPage()});
    all.push_back({"version87", version87()});

    // Cut short at every kind of place.
    for (size_t length : {0, 3, 6, 12, 13, 100, 781, 785, 790, 795}) {
        // In the single page, 6 ends the signature, 13 the screen header and 781 (13 + 768) the
        // colour table; 785 and 790 fall inside the 10-byte image descriptor.
        all.push_back({"cut-single-" + std::to_string(length), cut(one, length)});
    }
    for (size_t length = 20; length < many.size(); length += 23) {
        all.push_back({"cut-multi-" + std::to_string(length), cut(many, length)});
    }

    // Wrong block sizes.
    GifBuilder gif;
    gif.header(4, 4, 0x80)
        .colorTable(2)
        .raw({0x21, 0xF9, 0x03, 0, 0, 0, 0})
        .image(0, 0, 4, 4, pattern(16, 1), 2)
        .trailer();
    all.push_back({"control-size-3", gif.bytes});
    gif = GifBuilder{};
    gif.header(4, 4, 0x80)
        .colorTable(2)
        .raw({0x21, 0xF9, 0x05, 0, 0, 0, 0, 0, 0})
        .image(0, 0, 4, 4, pattern(16, 1), 2)
        .trailer();
    all.push_back({"control-size-5", gif.bytes});
    gif = GifBuilder{};
    // A plain text block has 12 bytes, but this one declares and holds 11. A reader that takes 12
    // regardless swallows the terminator as the last field.
    gif.header(4, 4, 0x80)
        .colorTable(2)
        .raw({0x21, 0x01, 0x0B, 0, 0, 0, 0, 4, 0, 4, 0, 4, 4, 1})
        .raw({0})
        .trailer();
    all.push_back({"text-size-11", gif.bytes});
    gif = GifBuilder{};
    gif.header(4, 4, 0x80)
        .colorTable(2)
        .raw({0x21, 0xFF, 0x0A, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', 0});
    gif.image(0, 0, 4, 4, pattern(16, 1), 2).trailer();
    all.push_back({"application-size-10", gif.bytes});
    gif = GifBuilder{};
    // The loop sub-block normally holds three bytes, a 1 and a 16-bit count; here the count has
    // only its low byte.
    gif.header(4, 4, 0x80)
        .colorTable(2)
        .raw({0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x02, 1, 0,
              0});
    gif.image(0, 0, 4, 4, pattern(16, 1), 2).trailer();
    all.push_back({"loop-subblock-2", gif.bytes});

    // Stray introducers, and an extension cut after its introducer.
    for (uint8_t stray : {0x00, 0x2B, 0x3A, 0xFF}) {
        gif = GifBuilder{};
        gif.header(4, 4, 0x80)
            .colorTable(2)
            .image(0, 0, 4, 4, pattern(16, 1), 2)
            .raw({stray})
            .image(0, 0, 4, 4, pattern(16, 1), 2)
            .trailer();
        // The suffix is decimal: 0x2B gives "stray-43". 0x2B and 0x3A sit just below the image
        // separator 0x2C and the trailer 0x3B.
        all.push_back({"stray-" + std::to_string(stray), gif.bytes});
    }
    gif = GifBuilder{};
    gif.header(4, 4, 0x80).colorTable(2).raw({0x21});
    all.push_back({"lone-extension-introducer", gif.bytes});
    gif = GifBuilder{};
    gif.header(4, 4, 0x80).colorTable(2).trailer();
    all.push_back({"no-page", gif.bytes});
    all.push_back({"not-gif", withByteChanged(one, 0, 'J')});

    // Odd LZW minimum code sizes.
    for (int codeSize : {0, 1, 12, 255}) {
        all.push_back(
            {"code-size-" + std::to_string(codeSize),
             codeStreamPage(5, 5, codeSize, Bytes{0x00, 0x01, 0xFF, 0x80, 0x44, 0x12, 0x7F})});
    }
    // Streams that end early, run past the table, or never end.
    all.push_back({"no-end-code",
                   codeStreamPage(4, 1, 8, packCodes({{256, 9}, {1, 9}, {2, 9}, {3, 9}, {4, 9}}))});
    // Read as 9-bit codes from the low bit up, these bytes are 256, 0, 0, 257: the end code comes
    // after two of the six pixels.
    all.push_back({"end-code-early", codeStreamPage(2, 3, 8, Bytes{0x00, 0x01, 0x00, 0x08, 0x08})});
    // After the clear and the literal 1, the next free entry is 6, so code 7 names one that does
    // not exist yet.
    all.push_back(
        {"code-above-next", codeStreamPage(6, 1, 2, packCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}}))});
    all.push_back({"looping-code-table", loopingCodeTable()});
    {
        // 4096 literal codes without a clear: the table fills, then 12-bit codes go on.
        std::vector<std::pair<int, int>> codes{{256, 9}};
        int width = 9;
        for (int next = 258, i = 0; i < 4200; ++i) {
            codes.push_back({i & 0xFF, width});
            // The first literal adds no entry, so `next` reaches 512 at i = 254 and i = 255 is the
            // first 10-bit code. At 4096 the count stops and the width stays 12. The 4200 literals
            // fill the 70 x 60 page.
            if (i > 0 && next < 4096 && ++next == (1 << width) && width < 12) ++width;
        }
        codes.push_back({257, 12});
        all.push_back({"full-table", codeStreamPage(70, 60, 8, packCodes(codes))});
    }

    // Sub-block chains without their terminator.
    gif = GifBuilder{};
    gif.header(4, 4, 0x80).colorTable(2).raw({0x21, 0xFE, 5, 'a', 'b', 'c', 'd', 'e'});
    all.push_back({"comment-unterminated", gif.bytes});
    gif = GifBuilder{};
    // The block claims nine bytes but only two letters follow, so the trailer falls inside the
    // claimed length.
    gif.header(4, 4, 0x80).colorTable(2).raw({0x21, 0xFE, 9, 'a', 'b'}).trailer();
    all.push_back({"comment-block-too-long", gif.bytes});
    gif = GifBuilder{};
    // The 3-bit codes in 0x44, 0x01 are 4, 0, 5: clear, one pixel, end. The final 0x3B is the
    // third data byte of the sub-block, not a trailer.
    gif.header(4, 4, 0x80).colorTable(2).descriptor(0, 0, 4, 4, 0).raw({2, 3, 0x44, 0x01, 0x3B});
    all.push_back({"data-unterminated", gif.bytes});
    gif = GifBuilder{};
    gif.header(4, 4, 0x80).colorTable(2).plainText(0, 0, 4, 4, 4, 4, 1, 0, "x");
    gif.bytes.pop_back();
    all.push_back({"text-unterminated", gif.bytes});

    // Large and empty pages, and comments around pages.
    all.push_back({"wide", codeStreamPage(65535, 1, 8, lzwLiteralStream(pattern(300, 8), 8))});
    all.push_back({"tall", codeStreamPage(1, 65535, 8, lzwLiteralStream(pattern(300, 8), 8))});
    all.push_back({"empty-page", codeStreamPage(0, 0, 8, lzwLiteralStream({}, 8))});
    gif = GifBuilder{};
    // The grid has 65535 * 65535 = 4294836225 pixels, more than a signed 32-bit integer holds, and
    // a cell size of 0, which cannot be used as a divisor.
    gif.header(40000, 40000, 0x80)
        .colorTable(2)
        .plainText(0, 0, 65535, 65535, 0, 0, 1, 0, "large grid");
    all.push_back({"text-huge-grid", gif.trailer().bytes});
    gif = GifBuilder{};
    // 600 characters exceed the 255 bytes one sub-block can hold, so this comment spans a chain.
    // The raw extension below is a comment with no text, only its terminator.
    gif.header(4, 4, 0x80).colorTable(2).comment("A").comment(std::string(600, 'B'), 200);
    gif.image(0, 0, 4, 4, pattern(16, 1), 2)
        .raw({0x21, 0xFE, 0})
        .image(0, 0, 4, 4, pattern(16, 1), 2)
        .comment("C")
        .trailer();
    all.push_back({"comments", gif.bytes});
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    for (const auto& [name, bytes] : seeds()) {
        const std::string path = std::string(argv[1]) + "/" + name + ".gif";
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        // An empty vector's data() may be null, so the write is skipped; fopen has already created
        // the zero-length file that "cut-single-0" needs.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return 0;
}
