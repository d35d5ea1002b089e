// The small block writers: literal bytes for each block, one write per table and extension,
// nothing written after a short write, and colour references resolved to palette indices.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "filter/results.h"
#include "gif/write/block_writers.h"
#include "host/kernel_services.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs `write` on a fresh file and returns its result and the file's bytes.
Bytes writtenBy(const std::function<int32_t(int32_t)>& write, int32_t* result = nullptr) {
    TempFile file;
    const int32_t handle = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
    EXPECT_GE(handle, 0);
    const int32_t got = write(handle);
    if (result) *result = got;
    kernelClose(handle);
    return readFileBytes(file.path());
}

// The recording kernel keeps call arguments as 64-bit integers, so a table's address takes the
// same form before the two are compared.
int64_t addressOf(const void* pointer) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Values wrap at 256: sequence(300, 1) runs from 1 to 255, then 0, then 1 to 44, so the byte at
// index 255 is 0.
Bytes sequence(size_t count, uint8_t first = 0) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

BitmapRecord bitmapWith(uint32_t flags, uint32_t delay, int32_t disposal, uint32_t transparent,
                        int32_t bits = 8) {
    BitmapRecord bitmap{};
    bitmap.Flags = flags;
    bitmap.Delay = delay;
    bitmap.Disposal = disposal;
    bitmap.TransparentColor = transparent;
    bitmap.BitsPerPixel = bits;
    return bitmap;
}

}  // namespace

TEST(BlockWriters, ColorTableWritesRedGreenBlueTriplesInOneWrite) {
    // An entry holds blue, green, red and a fourth byte, while the file wants red first. 0x10,
    // 0x20, 0x30 therefore comes out reversed, and the 0x77 must not reach the file.
    const PaletteEntry entries[2] = {{0x10, 0x20, 0x30, 0}, {0, 0, 0xFF, 0x77}};
    int32_t result = 0;
    EXPECT_EQ(writtenBy([&](int32_t h) { return gif::writeColorTable(h, 2, entries); }, &result),
              (Bytes{0x30, 0x20, 0x10, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(result, ResultOk);

    PaletteEntry full[256];
    // Entry 200 holds blue 200, green 1 and red 255 - 200 = 55, so its triple at offset 600 reads
    // 55, 1, 200. A swapped channel or a shifted entry would change it.
    for (int i = 0; i < 256; ++i)
        full[i] = {static_cast<uint8_t>(i), 1, static_cast<uint8_t>(255 - i), 9};
    RecordingKernel kernel;
    const Bytes table = writtenBy([&](int32_t h) { return gif::writeColorTable(h, 256, full); });
    ASSERT_EQ(table.size(), 768u);
    EXPECT_EQ(table[3 * 200], 55);
    EXPECT_EQ(table[3 * 200 + 1], 1);
    EXPECT_EQ(table[3 * 200 + 2], 200);
    ASSERT_EQ(kernel.count(Service::Write), 1);
    EXPECT_EQ(kernel.callsOf(Service::Write)[0].args[2], 768);
}

TEST(BlockWriters, SubBlocksCarryAtMost255Bytes) {
    const Bytes data = sequence(300, 1);
    struct Case {
        uint32_t length;
        bool terminate;
        Bytes expected;
    };
    // 300 bytes split into 255 and 45 (0x2D), each part led by its count. Exactly 255 bytes make
    // one full block, and 256 spill a single byte into a second. Without the terminate flag the
    // closing 0x00 is left out, so length 0 then writes nothing and still succeeds.
    const Case cases[] = {
        {300, true,
         concat({{0xFF},
                 Bytes(data.begin(), data.begin() + 255),
                 {0x2D},
                 Bytes(data.begin() + 255, data.end()),
                 {0x00}})},
        {255, true, concat({{0xFF}, Bytes(data.begin(), data.begin() + 255), {0x00}})},
        {256, false, concat({{0xFF}, Bytes(data.begin(), data.begin() + 255), {0x01, data[255]}})},
        {1, true, {0x01, 0x01, 0x00}},
        {0, true, {0x00}},
        {0, false, {}},
    };
    for (const Case& c : cases) {
        int32_t result = 0;
        EXPECT_EQ(writtenBy(
                      [&](int32_t h) {
                          return gif::writeSubBlocks(h, data.data(), c.length, c.terminate);
                      },
                      &result),
                  c.expected)
            << "length " << c.length;
        EXPECT_EQ(result, ResultOk);
    }
}

TEST(BlockWriters, LoopExtensionIsWrittenOnlyWhenAsked) {
    SaveRequest request{};
    request.Flags = kSaveLoop;
    request.LoopCount = 500;
    const Bytes netscape = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    EXPECT_EQ(writtenBy([&](int32_t h) { return gif::writeLoopExtension(h, request); }),
              concat({{0x21, 0xFF, 0x0B}, netscape, {0x03, 0x01, 0xF4, 0x01, 0x00}}));
    request.LoopCount = 0x12345;  // only the low 16 bits are written
    EXPECT_EQ(writtenBy([&](int32_t h) { return gif::writeLoopExtension(h, request); }),
              concat({{0x21, 0xFF, 0x0B}, netscape, {0x03, 0x01, 0x45, 0x23, 0x00}}));
    // A count of 0 still produces the whole extension; the flag alone decides whether it is
    // written.
    request.LoopCount = 0;
    EXPECT_EQ(writtenBy([&](int32_t h) { return gif::writeLoopExtension(h, request); }),
              concat({{0x21, 0xFF, 0x0B}, netscape, {0x03, 0x01, 0x00, 0x00, 0x00}}));

    // Every flag bit except the loop bit is set, so a writer that merely tested for non-zero flags
    // would fail here. Skipping the block counts as success.
    request.Flags = ~kSaveLoop;
    int32_t result = 0;
    EXPECT_EQ(writtenBy([&](int32_t h) { return gif::writeLoopExtension(h, request); }, &result),
              Bytes{});
    EXPECT_EQ(result, ResultOk);
}

TEST(BlockWriters, GraphicControlPacksFlagsDelayDisposalAndIndex) {
    PagePalette palette{};
    struct Case {
        BitmapRecord bitmap;
        Bytes expected;
    };
    // The packed byte holds transparency (0x80 in the record) in bit 0, user input (0x40) in bit 1
    // and the disposal from bit 2 up. The first case gives 1 + 2 + (2 << 2) = 0x0B, and its 500 ms
    // become 50 hundredths, 0x32. Disposal 9 becomes 9 & 7 = 1, packed as 0x04.
    const Case cases[] = {
        // Transparency, user input, disposal 2, 500 ms, index 7 in palette-index form.
        {bitmapWith(0x80 | 0x40, 500, 2, 0x01000007),
         {0x21, 0xF9, 0x04, 0x0B, 0x32, 0x00, 0x07, 0x00}},
        // Only the low three bits of the disposal count.
        {bitmapWith(0, 0, 9, 0), {0x21, 0xF9, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00}},
        // Without the transparency flag the index is 0, whatever the colour says.
        {bitmapWith(0x40, 19, 0, 0x01000009), {0x21, 0xF9, 0x04, 0x02, 0x01, 0x00, 0x00, 0x00}},
        // Delay rounds down to hundredths and keeps its low 16 bits: 1,000,000 ms = 0x186A0.
        {bitmapWith(0, 1000000, 7, 0), {0x21, 0xF9, 0x04, 0x1C, 0xA0, 0x86, 0x00, 0x00}},
        // Other flag bits do not leak into the packed byte.
        {bitmapWith(0xFFFFFF3F, 0, 0, 0), {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            writtenBy([&](int32_t h) { return gif::writeGraphicControl(h, c.bitmap, palette); }),
            c.expected);
    }
}

TEST(BlockWriters, TransparentColourGivenAsRgbIsMatchedInThePagePalette) {
    PagePalette palette{};
    // Blue comes first, so entry i is pure blue at i * 16. Entry 6 is 0x60, just 1 away from the
    // wanted 0x61, while entry 7 is 15 away.
    for (int i = 0; i < 16; ++i) palette.Entries[i] = {static_cast<uint8_t>(i * 16), 0, 0, 0};
    palette.Entries[200] = {0x60, 0x00, 0x00, 0};  // beyond 2^4 entries: must not be searched
    RecordingKernel kernel;
    const BitmapRecord bitmap = bitmapWith(0x80, 0, 0, 0x00610000, 4);  // blue 0x61
    const Bytes bytes =
        writtenBy([&](int32_t h) { return gif::writeGraphicControl(h, bitmap, palette); });
    EXPECT_EQ(bytes, (Bytes{0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x06, 0x00}));
    const auto searches = kernel.callsOf(Service::NearestColor);
    ASSERT_EQ(searches.size(), 1u);
    // The arguments are the table, the number of entries to search (2^4 = 16), then the red, green
    // and blue wanted. The 16 shows that entry 200 was out of reach.
    EXPECT_EQ(searches[0].args, (std::vector<int64_t>{addressOf(palette.Entries), 16, 0, 0, 0x61}));
    EXPECT_EQ(kernel.count(Service::Write), 1);
}

TEST(BlockWriters, ColourReferenceInPaletteIndexFormNeedsNoSearch) {
    PaletteEntry entries[4] = {{0, 0, 0, 0}, {0, 0, 0xFF, 0}, {0, 0xFF, 0, 0}, {0xFF, 0, 0, 0}};
    RecordingKernel kernel;
    // With a top byte of 0x01 the low byte is the index itself. It comes back as given even when
    // it lies past the four entries passed in, as 5 and 255 do.
    EXPECT_EQ(gif::resolveColorIndex(0x01000005, entries, 4), 5);
    EXPECT_EQ(gif::resolveColorIndex(0x010000FF, entries, 4), 255);
    EXPECT_EQ(kernel.count(Service::NearestColor), 0);
    // Any other top byte is an RGB reference: red bits 0-7, green 8-15, blue 16-23.
    EXPECT_EQ(gif::resolveColorIndex(0x000000F0, entries, 4), 1);
    EXPECT_EQ(gif::resolveColorIndex(0x0000F000, entries, 4), 2);
    // Top byte 0x02 is not the index form, so the colour is searched for: blue 0xF0 is nearest to
    // the pure blue at index 3.
    EXPECT_EQ(gif::resolveColorIndex(0x02F00000, entries, 4), 3);
    const auto searches = kernel.callsOf(Service::NearestColor);
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_EQ(searches[2].args, (std::vector<int64_t>{addressOf(entries), 4, 0, 0, 0xF0}));
}

TEST(BlockWriters, NothingIsWrittenAfterAShortWrite) {
    const Bytes data = sequence(600);
    PaletteEntry entries[8] = {};
    PagePalette palette{};
    SaveRequest request{};
    request.Flags = kSaveLoop;
    const BitmapRecord bitmap = bitmapWith(0x80, 100, 1, 0x01000003);
    const std::pair<const char*, std::function<int32_t(int32_t)>> writers[] = {
        {"sub-blocks", [&](int32_t h) { return gif::writeSubBlocks(h, data.data(), 600, true); }},
        {"colour table", [&](int32_t h) { return gif::writeColorTable(h, 8, entries); }},
        {"loop", [&](int32_t h) { return gif::writeLoopExtension(h, request); }},
        {"graphic control",
         [&](int32_t h) { return gif::writeGraphicControl(h, bitmap, palette); }},
    };
    // Each writer first runs undisturbed to learn how many writes it makes, then once for each of
    // those writes with that one failing. The test thus needs no fixed number of calls per block.
    for (const auto& [name, write] : writers) {
        int writes = 0;
        {
            RecordingKernel kernel;
            writtenBy(write);
            writes = kernel.count(Service::Write);
        }
        for (int n = 1; n <= writes; ++n) {
            RecordingKernel kernel;
            kernel.failCall(Service::Write, n);
            int32_t result = 0;
            writtenBy(write, &result);
            EXPECT_EQ(result, ResultWriteFailed) << name << ", write " << n;
            // The failed call is counted too, so a total of n means it was the last one tried.
            EXPECT_EQ(kernel.count(Service::Write), n) << name << ", write " << n;
        }
    }
}
