// The GIF writer as the host sees it: whole files against literal bytes, the blocks each
// request option adds, the three callbacks with their arguments and the release that always
// comes last, appending to a file of the same depth, replacing any other, and every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "filter/results.h"
#include "gif/write/gif_writer.h"
#include "tests/support/filter_module.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/save_host.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The eight bytes of a graphic control extension with no flags, delay or transparent index. The
// writer puts one before a page even when the prepared bitmap asks for nothing, so nearly every
// expected file contains it.
const Bytes kGraphicControlNone = {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};

// LZW minimum code size, data and terminator of a page of four zero indices.
Bytes zeroPageData(int bits) {
    // GIF does not allow an LZW minimum code size below 2, so a 1-bit page is coded as if it had 2
    // bits.
    const int minCode = bits == 1 ? 2 : bits;
    // The end code is clear + 1 and the first free table code is clear + 2. For 8 bits these are
    // 256, 257 and 258, each written in 9 bits.
    const int clear = 1 << minCode, width = minCode + 1;
    GifBuilder data;
    // The codes are clear, 0, clear + 2, 0, end. Code clear + 2 is used in the very step that
    // defines it and stands for two zeros, so the page is 0, 00, 0. At 8 bits that is 5 x 9 = 45
    // bits, which fill six bytes.
    data.imageData(
        minCode,
        packCodes(
            {{clear, width}, {0, width}, {clear + 2, width}, {0, width}, {clear + 1, width}}));
    return data.bytes;
}

// Sets up a 2 x 2 page whose four indices are zero, the page that zeroPageData encodes. The two
// must change together. The palette has exactly 1 << bits entries, the size of the colour table in
// the file.
void setZeroPage(SaveHost& host, int bits) {
    host.setPage(2, 2, bits, Bytes(4, 0), rampPalette(1 << bits));
}

// Saves and hands back what is then on disk. The result goes through the pointer because a failed
// save can leave bytes worth checking too.
Bytes saveTo(const TempFile& file, SaveRequest& request, int32_t* result) {
    *result = gif::savePage(request);
    // A missing file gives empty bytes, so a test compares contents instead of failing on the
    // read.
    return fileExists(file.path()) ? readFileBytes(file.path()) : Bytes{};
}

// What a save of the same request writes as a new file.
Bytes freshFile(SaveHost& host, SaveRequest request) {
    // The request is a copy, so the new name, page number and options stay in here and the
    // caller's request still points to its own file.
    TempFile file;
    request.FileName = file.name();
    request.PageNumber = 1;
    // Page 1 without the append bit is the combination that creates a file, so both have to be set
    // to rule out an append.
    request.Options &= ~kOptionAppend;
    int32_t result = 0;
    Bytes bytes = saveTo(file, request, &result);
    EXPECT_EQ(result, ResultOk);
    // The host is shared with the caller. Without the clearing, a later check for exactly one
    // release would also count the one made here. The count in host.callbacks is not reset.
    host.prepares.clear();
    host.fetches.clear();
    host.releases.clear();
    return bytes;
}

// The bytes that rampPalette(entries) must become in a file: three per entry, with no fourth byte.
Bytes rampTriples(int entries) {
    GifBuilder table;
    table.colorTable(entries);
    return table.bytes;
}

}  // namespace

// The expected file is spelled out byte by byte, so this test also anchors the helpers that the
// later tests build their files with.
TEST(GifWriter, WritesAWholeNew8BitFile) {
    SaveHost host;
    setZeroPage(host, 8);
    host.prepared.Left = 3;
    // 258 is 0x0102 and has a high byte that is not zero, so a swapped byte order would show: the
    // file must hold 02 01.
    host.prepared.Top = 258;
    TempFile file;
    SaveRequest request = makeSaveRequest(host, file.name());
    int32_t result = 0;
    const Bytes bytes = saveTo(file, request, &result);
    EXPECT_EQ(result, ResultOk);
    // No screen size is requested, so the logical screen takes the page's 2 x 2. The packed byte
    // 0xF7 is 1 111 0 111 in bits: a global table is present, 8 bits of colour resolution, 2 to
    // the power 7 + 1 = 256 entries.
    Bytes expected = {'G', 'I', 'F', '8', '9', 'a', 0x02, 0x00, 0x02, 0x00, 0xF7, 0x00, 0x00};
    const Bytes table = rampTriples(256);
    expected.insert(expected.end(), table.begin(), table.end());
    // In order: the graphic control (8 bytes), the descriptor from 0x2C (10 bytes), minimum code
    // size 8, one sub-block of 6 bytes, its terminator and the trailer 0x3B. A descriptor flag
    // byte of 0 means the page uses the global table.
    expected.insert(expected.end(), {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x03,
                                     0x00, 0x02, 0x01, 0x02, 0x00, 0x02, 0x00, 0x00, 0x08, 0x06,
                                     0x00, 0x01, 0x08, 0x04, 0x10, 0x10, 0x00, 0x3B});
    EXPECT_EQ(bytes, expected);
}

// The smallest depth: packed byte 0x80 announces a table of two entries, while the minimum code
// size is still 2. The data codes are 4 (clear), 1, 1, 5 (end) in 3 bits each, which packed from
// the lowest bit up give 4C 0A.
TEST(GifWriter, WritesAWholeNew1BitFile) {
    SaveHost host;
    host.setPage(2, 1, 1, {1, 1}, {{0x00, 0xFF, 0x00}, {0x01, 0xFE, 0x07}});
    TempFile file;
    SaveRequest request = makeSaveRequest(host, file.name());
    int32_t result = 0;
    const Bytes bytes = saveTo(file, request, &result);
    EXPECT_EQ(result, ResultOk);
    EXPECT_EQ(bytes, (Bytes{'G',  'I',  'F',  '8',  '9',  'a',  0x02, 0x00, 0x01, 0x00, 0x80,
                            0x00, 0x00, 0x00, 0xFF, 0x00, 0x01, 0xFE, 0x07, 0x21, 0xF9, 0x04,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02,
                            0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x4C, 0x0A, 0x00, 0x3B}));
}

// Each case changes one thing in a plain 2 x 2 save and states the whole file that must result, so
// a block in the wrong place fails as surely as a missing one.
TEST(GifWriter, RequestOptionsAddTheirBlocks) {
    const std::string longComment(300, 'c');
    PaletteEntry greys[256];
    for (int i = 0; i < 256; ++i)
        greys[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    Bytes greyTriples;
    for (int i = 0; i < 256; ++i)
        greyTriples.insert(greyTriples.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                               static_cast<uint8_t>(i)});
    const Bytes ramp = rampTriples(256);

    // setUp runs after the default request is made and may override anything in it. The expected
    // callback stops before the trailer, which the loop at the end adds for all cases.
    struct Case {
        const char* name;
        int bits;
        std::function<void(SaveHost&, SaveRequest&)> setUp;
        std::function<void(GifBuilder&)> expected;
    };
    // The file when an option has no effect. The packed byte is passed in because it depends on
    // the depth: 0x91 is 1 001 0 001 for 4 entries, 0xC4 is 1 100 0 100 for 32.
    const auto plain = [&](GifBuilder& g, int bits, uint8_t packed) {
        g.header(2, 2, packed)
            .colorTable(1 << bits)
            .raw(kGraphicControlNone)
            .descriptor(0, 0, 2, 2, 0)
            .raw(zeroPageData(bits));
    };
    const Case cases[] = {
        {"2-bit page", 2, [](SaveHost&, SaveRequest&) {},
         [&](GifBuilder& g) { plain(g, 2, 0x91); }},
        {"5-bit page", 5, [](SaveHost&, SaveRequest&) {},
         [&](GifBuilder& g) { plain(g, 5, 0xC4); }},
        {"screen size given", 8,
         [](SaveHost&, SaveRequest& r) {
             // The field in the file has 16 bits, so only the low half counts: 0x10140 becomes
             // 0x0140, which is 320.
             r.ScreenWidth = 0x10140;
             // A requested screen size counts only when both sides are given. In the next case the
             // width stands alone, and the page's own 2 x 2 is written.
             r.ScreenHeight = 200;
         },
         [&](GifBuilder& g) {
             g.header(0x140, 200, 0xF7)
                 .raw(ramp)
                 .raw(kGraphicControlNone)
                 .descriptor(0, 0, 2, 2, 0)
                 .raw(zeroPageData(8));
         }},
        {"only the screen width given", 8, [](SaveHost&, SaveRequest& r) { r.ScreenWidth = 300; },
         [&](GifBuilder& g) { plain(g, 8, 0xF7); }},
        {"background in palette-index form", 8,
         [](SaveHost&, SaveRequest& r) {
             r.Flags = kSaveBackgroundGiven;
             // A top byte of 1 marks the value as a palette index instead of a colour, so
             // 0x01000005 is written as background index 5 with no search.
             r.BackgroundColor = 0x01000005;
         },
         [&](GifBuilder& g) {
             g.header(2, 2, 0xF7, 5)
                 .raw(ramp)
                 .raw(kGraphicControlNone)
                 .descriptor(0, 0, 2, 2, 0)
                 .raw(zeroPageData(8));
         }},
        {"background as a colour", 8,
         [](SaveHost&, SaveRequest& r) {
             r.Flags = kSaveBackgroundGiven;
             // Red is in the lowest byte: 77, 178, 27. The writer has to search the global table
             // for it and arrives at entry 77.
             r.BackgroundColor = 77 | (178 << 8) | (27 << 16);
         },
         [&](GifBuilder& g) {
             g.header(2, 2, 0xF7, 77)
                 .raw(ramp)
                 .raw(kGraphicControlNone)
                 .descriptor(0, 0, 2, 2, 0)
                 .raw(zeroPageData(8));
         }},
        {"background without its flag", 8,
         [](SaveHost&, SaveRequest& r) { r.BackgroundColor = 0x01000005; },
         [&](GifBuilder& g) { plain(g, 8, 0xF7); }},
        {"global palette given", 8,
         [&](SaveHost&, SaveRequest& r) {
             // The given palette becomes the global table. The page's own ramp differs from it and
             // therefore has to follow as a local table, announced by 0x87: the local flag plus
             // size bits 7 for 256 entries.
             r.Flags = kSavePaletteGiven;
             std::memcpy(r.Palette, greys, sizeof greys);
         },
         [&](GifBuilder& g) {
             g.header(2, 2, 0xF7)
                 .raw(greyTriples)
                 .raw(kGraphicControlNone)
                 .descriptor(0, 0, 2, 2, 0x87)
                 .raw(ramp)
                 .raw(zeroPageData(8));
         }},
        {"background searched in the given palette", 4,
         [&](SaveHost&, SaveRequest& r) {
             r.Flags = kSavePaletteGiven | kSaveBackgroundGiven;
             // The colour is grey 12, which must be found in the given palette and not in the
             // page's. At 4 bits only the first 16 given entries go into the file, which is 48
             // bytes, and the local table flag byte is 0x83.
             r.BackgroundColor = 0x000C0C0C;
             std::memcpy(r.Palette, greys, sizeof greys);
         },
         [&](GifBuilder& g) {
             g.header(2, 2, 0xB3, 12)
                 .raw(Bytes(greyTriples.begin(), greyTriples.begin() + 48))
                 .raw(kGraphicControlNone)
                 .descriptor(0, 0, 2, 2, 0x83)
                 .raw(rampTriples(16))
                 .raw(zeroPageData(4));
         }},
        {"given palette equal to the page's but for the fourth byte", 8,
         [](SaveHost& h, SaveRequest& r) {
             r.Flags = kSavePaletteGiven;
             std::memcpy(r.Palette, h.palette.Entries, sizeof r.Palette);
             // This happens after the copy, so the two palettes now differ in the fourth byte
             // alone. That byte never reaches the file, so the difference must not cause a local
             // table.
             for (auto& entry : h.palette.Entries) entry.Reserved = 0x55;
         },
         [&](GifBuilder& g) { plain(g, 8, 0xF7); }},
        {"looping", 8,
         [](SaveHost&, SaveRequest& r) {
             // The loop extension applies to the whole file, so it stands right after the global
             // table and ahead of the page's blocks.
             r.Flags = kSaveLoop;
             r.LoopCount = 7;
         },
         [&](GifBuilder& g) {
             g.header(2, 2, 0xF7)
                 .raw(ramp)
                 .loop(7)
                 .raw(kGraphicControlNone)
                 .descriptor(0, 0, 2, 2, 0)
                 .raw(zeroPageData(8));
         }},
        {"interlaced", 8, [](SaveHost&, SaveRequest& r) { r.Flags = kSaveInterlaced; },
         [&](GifBuilder& g) {
             // Interlacing sets 0x40 in the descriptor. The data stays the same because all four
             // pixels are zero, whatever order the rows are taken in.
             g.header(2, 2, 0xF7)
                 .raw(ramp)
                 .raw(kGraphicControlNone)
                 .descriptor(0, 0, 2, 2, 0x40)
                 .raw(zeroPageData(8));
         }},
        {"comment of 300 bytes", 8,
         [&](SaveHost& h, SaveRequest&) {
             h.comment.Text = reinterpret_cast<const uint8_t*>(longComment.data());
             // A sub-block holds at most 255 bytes, so 300 bytes need two: 255 and 45. The text
             // must outlive the save, which is why longComment belongs to the test and not to this
             // lambda.
             h.comment.Length = 300;
         },
         [&](GifBuilder& g) {
             g.header(2, 2, 0xF7)
                 .raw(ramp)
                 .comment(longComment)
                 .raw(kGraphicControlNone)
                 .descriptor(0, 0, 2, 2, 0)
                 .raw(zeroPageData(8));
         }},
        {"empty comment", 8,
         [&](SaveHost& h, SaveRequest&) {
             h.comment.Text = reinterpret_cast<const uint8_t*>(longComment.data());
             // A text pointer with length 0 still counts as a comment: the extension is written
             // with nothing but its terminator.
             h.comment.Length = 0;
         },
         [&](GifBuilder& g) {
             g.header(2, 2, 0xF7)
                 .raw(ramp)
                 .raw({0x21, 0xFE, 0x00})
                 .raw(kGraphicControlNone)
                 .descriptor(0, 0, 2, 2, 0)
                 .raw(zeroPageData(8));
         }},
        {"no comment record", 8, [](SaveHost&, SaveRequest& r) { r.CommentSource = nullptr; },
         [&](GifBuilder& g) { plain(g, 8, 0xF7); }},
        {"graphic control from the prepared bitmap", 8,
         [](SaveHost& h, SaveRequest&) {
             // The packed byte 0x0F is put together from disposal 3 shifted left by two (0x0C),
             // user input (0x02) and transparency (0x01). The delay goes to the file in hundredths
             // of a second, so 1239 becomes 123, rounded down.
             h.prepared.Flags = kBitmapTransparent | kBitmapUserInput;
             h.prepared.Delay = 1239;
             h.prepared.Disposal = 3;
             h.prepared.TransparentColor = 0x01000009;
         },
         [&](GifBuilder& g) {
             g.header(2, 2, 0xF7)
                 .raw(ramp)
                 .graphicControl(0x0F, 123, 9)
                 .descriptor(0, 0, 2, 2, 0)
                 .raw(zeroPageData(8));
         }},
        {"position and size as their low 16 bits", 8,
         [](SaveHost& h, SaveRequest&) {
             // Positions are cut to 16 bits, not refused: 0x10005 becomes 5 and -1 becomes 0xFFFF.
             h.prepared.Left = 0x10005;
             h.prepared.Top = -1;
         },
         [&](GifBuilder& g) {
             g.header(2, 2, 0xF7)
                 .raw(ramp)
                 .raw(kGraphicControlNone)
                 .descriptor(5, 0xFFFF, 2, 2, 0)
                 .raw(zeroPageData(8));
         }},
    };
    for (const Case& c : cases) {
        // Cases change the host's records as well as the request, so each one gets its own host
        // and file.
        SaveHost host;
        setZeroPage(host, c.bits);
        TempFile file;
        SaveRequest request = makeSaveRequest(host, file.name());
        c.setUp(host, request);
        int32_t result = 0;
        const Bytes bytes = saveTo(file, request, &result);
        EXPECT_EQ(result, ResultOk) << c.name;
        GifBuilder expected;
        c.expected(expected);
        expected.trailer();
        EXPECT_EQ(bytes, expected.bytes) << c.name;
    }
}

// Follows one save from the first callback to the last and ties the pointers together: what
// prepare filled in and the buffer the rows were fetched into must be the very ones that release
// gets.
TEST(GifWriter, CallsTheHostWithTheStatedArgumentsAndReleasesLast) {
    // The recorder has to exist before the save so that it sees every kernel call. It also
    // outlives the host, being destroyed after it.
    RecordingKernel kernel;
    SaveHost host;
    host.setPage(7, 5, 4, noiseIndices(35, 4, 8), rampPalette(16));
    // Seven pixels would need far less, so the first allocation of 100 bytes checked below can
    // only come from this value.
    host.source.BytesPerLine = 100;  // the row buffer must hold the largest row
    TempFile file;
    SaveRequest request = makeSaveRequest(host, file.name());
    request.Options = 0x12345670;
    request.CallbackArg1 = 0x0BADF00D;
    request.CallbackArg2 = -2;
    ASSERT_EQ(gif::savePage(request), ResultOk);

    ASSERT_EQ(host.prepares.size(), 1u);
    const PrepareCall& prepare = host.prepares[0];
    EXPECT_EQ(prepare.source, &host.source);
    EXPECT_EQ(prepare.bitsPerPixel, 4);
    // The host gets the address of the request's own field, not of a copy, so the pointer itself
    // is compared. FetchRows gets the value instead.
    EXPECT_EQ(prepare.options, &request.Options);
    EXPECT_EQ(prepare.zero, 0);
    EXPECT_EQ(prepare.one, 1);
    EXPECT_EQ(prepare.arg1, 0x0BADF00D);
    EXPECT_EQ(prepare.arg2, -2);
    // One fetch for each of the five rows.
    ASSERT_EQ(host.fetches.size(), 5u);
    EXPECT_EQ(host.fetches[0].options, 0x12345670u);

    ASSERT_EQ(host.releases.size(), 1u);
    const ReleaseCall& release = host.releases[0];
    EXPECT_EQ(release.source, &host.source);
    EXPECT_EQ(release.prepared, prepare.prepared);
    EXPECT_EQ(release.palette, prepare.palette);
    EXPECT_EQ(release.options, &request.Options);
    // The row buffer passes to the host with the release, and the host frees it. The writer must
    // not free it as well.
    EXPECT_EQ(release.rowBufferValue, host.fetches[0].row);
    // The index counts from 0, so this says that no callback came after the release.
    EXPECT_EQ(release.callIndex, host.callbacks - 1);
    // The release comes after every kernel call of the save: only the host's own free follows.
    EXPECT_EQ(kernel.calls().size(), release.kernelCallsBefore + 1);
    const auto allocations = kernel.callsOf(Service::Alloc);
    ASSERT_EQ(allocations.size(), 3u);
    // The row buffer is allocated first; the two equal blocks after it belong to the encoding.
    // Tests that fail the n-th allocation depend on this order and number.
    EXPECT_EQ(allocations[0].args[0], 100);
    EXPECT_EQ(allocations[1].args[0], 20012);
    EXPECT_EQ(allocations[2].args[0], 20012);
    const auto opens = kernel.callsOf(Service::Open);
    // A save of page 1 without the append bit creates the file at once, with no earlier attempt to
    // open an existing one.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].args[1], 0x8302);
    EXPECT_EQ(opens[0].args[2], 0x80);
    // Holds only because the host's free during the release is counted too.
    EXPECT_EQ(kernel.liveBlocks(), 0u);
    EXPECT_EQ(kernel.liveHandles(), 0u);
}

TEST(GifWriter, RowBufferHoldsOneBytePerPixelEvenForPackedRows) {
    RecordingKernel kernel;
    SaveHost host;
    host.setPage(33, 2, 1, noiseIndices(66, 1, 3), rampPalette(2));
    TempFile file;
    SaveRequest request = makeSaveRequest(host, file.name());
    ASSERT_EQ(gif::savePage(request), ResultOk);
    // A row of 33 one-bit pixels packs into 5 bytes, yet the buffer must have 33.
    EXPECT_EQ(kernel.callsOf(Service::Alloc)[0].args[0], 33);
}

// The checks look only at the request, the source bitmap and the comment record, so they can all
// run before the first callback. That order is why a refusal owes the host no release.
TEST(GifWriter, RefusesBadRequestsBeforeTheHostOrTheFileIsTouched) {
    struct Case {
        const char* name;
        std::function<void(SaveHost&, SaveRequest&)> spoil;
        int32_t result;
    };
    const Case cases[] = {
        {"9 bits per pixel", [](SaveHost&, SaveRequest& r) { r.BitsPerPixel = 9; },
         ResultBadBitsPerPixel},
        {"0 bits per pixel", [](SaveHost&, SaveRequest& r) { r.BitsPerPixel = 0; },
         ResultBadBitsPerPixel},
        {"negative bits per pixel", [](SaveHost&, SaveRequest& r) { r.BitsPerPixel = -8; },
         ResultBadBitsPerPixel},
        {"no columns", [](SaveHost& h, SaveRequest&) { h.source.Width = 0; }, ResultBadFormat},
        {"no rows", [](SaveHost& h, SaveRequest&) { h.source.Height = 0; }, ResultBadFormat},
        {"negative height", [](SaveHost& h, SaveRequest&) { h.source.Height = -4; },
         ResultBadFormat},
        {"wider than a GIF can say", [](SaveHost& h, SaveRequest&) { h.source.Width = 65536; },
         ResultBadFormat},
        {"taller than a GIF can say", [](SaveHost& h, SaveRequest&) { h.source.Height = 70000; },
         ResultBadFormat},
        {"negative comment length",
         [](SaveHost& h, SaveRequest&) {
             // Static, because the record keeps the pointer after this lambda has returned.
             static const uint8_t text[] = "x";
             h.comment.Text = text;
             h.comment.Length = -1;
         },
         ResultBadFormat},
    };
    const Bytes existing = {'k', 'e', 'e', 'p'};
    for (const Case& c : cases) {
        TempFile file(existing);
        RecordingKernel kernel;
        SaveHost host;
        setZeroPage(host, 8);
        SaveRequest request = makeSaveRequest(host, file.name());
        // Page 3 would make the writer open the existing file to see whether it can take a page. A
        // refusal must come before even that.
        request.PageNumber = 3;
        c.spoil(host, request);
        EXPECT_EQ(gif::savePage(request), c.result) << c.name;
        EXPECT_EQ(host.callbacks, 0u) << c.name << ": no callback, so no release either";
        EXPECT_TRUE(kernel.calls().empty()) << c.name;
        EXPECT_EQ(readFileBytes(file.path()), existing) << c.name;
    }
}

// The source passes the early checks here, so the mismatch shows only once prepare has run. From
// then on a release is owed, although no buffer was allocated and no file opened.
TEST(GifWriter, APreparedBitmapThatIsNotTheSourcesSizeIsRefusedAndReleased) {
    // The source is 2 x 2; the pairs are too wide, too tall and without columns.
    for (const auto& [width, height] : {std::pair{3, 2}, std::pair{2, 3}, std::pair{0, 2}}) {
        TempFile file(Bytes{'k', 'e', 'e', 'p'});
        RecordingKernel kernel;
        SaveHost host;
        setZeroPage(host, 8);
        host.prepared.Width = width;
        host.prepared.Height = height;
        SaveRequest request = makeSaveRequest(host, file.name());
        EXPECT_EQ(gif::savePage(request), ResultBadFormat);
        ASSERT_EQ(host.releases.size(), 1u);
        EXPECT_EQ(host.releases[0].rowBufferValue, nullptr);
        EXPECT_EQ(kernel.count(Service::Open), 0);
        EXPECT_EQ(kernel.count(Service::Alloc), 0);
        EXPECT_EQ(readFileBytes(file.path()), (Bytes{'k', 'e', 'e', 'p'}));
    }
}

TEST(GifWriter, AFailedPrepareIsReleasedAndReturnedUnchanged) {
    // Zero counts as a failure as well: success starts at 1. Each value must come back as it is,
    // not mapped to one of the writer's own results.
    for (const int32_t failure : {0, -1, -1234}) {
        TempFile file(Bytes{'k'});
        RecordingKernel kernel;
        SaveHost host;
        setZeroPage(host, 8);
        host.prepareResult = failure;
        host.prepareGivesBitmap = failure == -1;  // with or without pointers filled in
        SaveRequest request = makeSaveRequest(host, file.name());
        EXPECT_EQ(gif::savePage(request), failure);
        ASSERT_EQ(host.releases.size(), 1u);
        EXPECT_EQ(host.releases[0].rowBufferValue, nullptr);
        // Release gets whatever prepare left in the pointer, filled in or not, so a host can clean
        // up a half-finished prepare.
        EXPECT_EQ(host.releases[0].prepared, host.prepares[0].prepared);
        EXPECT_TRUE(kernel.calls().empty());
        EXPECT_EQ(readFileBytes(file.path()), Bytes{'k'});
    }
    // Any result of 1 or more is success.
    SaveHost host;
    setZeroPage(host, 8);
    host.prepareResult = 5;
    TempFile file;
    SaveRequest request = makeSaveRequest(host, file.name());
    EXPECT_EQ(gif::savePage(request), ResultOk);
}

TEST(GifWriter, AppendsAPageToAFileOfTheSameDepth) {
    const std::string text = "second";
    // Either the append bit or a page number above 1 asks for an append. The number does not say
    // where the page goes: 5 on a file of one page simply adds the second.
    for (const bool byOption : {false, true}) {
        SaveHost first;
        setZeroPage(first, 8);
        TempFile file;
        SaveRequest request = makeSaveRequest(first, file.name());
        request.Flags = kSaveLoop;
        ASSERT_EQ(gif::savePage(request), ResultOk);
        const Bytes before = readFileBytes(file.path());

        SaveHost second;
        setZeroPage(second, 8);
        second.prepared.Left = 9;
        second.comment.Text = reinterpret_cast<const uint8_t*>(text.data());
        second.comment.Length = static_cast<int32_t>(text.size());
        SaveRequest append = makeSaveRequest(second, file.name());
        // Loop, background and the screen size below belong to the file's start, which an append
        // leaves alone. Of these only interlacing belongs to the page, and it shows as 0x40 in the
        // new descriptor.
        append.Flags = kSaveLoop | kSaveBackgroundGiven | kSaveInterlaced;
        append.BackgroundColor = 0x01000003;
        append.ScreenWidth = append.ScreenHeight = 500;
        if (byOption)
            append.Options = kOptionAppend;
        else
            append.PageNumber = 5;
        int32_t result = 0;
        const Bytes after = saveTo(file, append, &result);
        EXPECT_EQ(result, ResultOk);
        GifBuilder expected;
        // Everything but the old trailer byte is kept. The first byte of the new page's blocks
        // takes its place, and a new trailer ends the file.
        expected.raw(Bytes(before.begin(), before.end() - 1))
            .comment(text)
            .raw(kGraphicControlNone)
            .descriptor(9, 0, 2, 2, 0x40)
            .raw(zeroPageData(8))
            .trailer();
        EXPECT_EQ(after, expected.bytes) << (byOption ? "append option" : "page number");
    }
}

TEST(GifWriter, AnAppendedPageGetsALocalTableWhenItsPaletteDiffers) {
    SaveHost first;
    setZeroPage(first, 3);
    TempFile file;
    SaveRequest request = makeSaveRequest(first, file.name());
    ASSERT_EQ(gif::savePage(request), ResultOk);
    const Bytes before = readFileBytes(file.path());

    SaveHost second;
    setZeroPage(second, 3);
    // One changed bit in one colour is enough: the page's palette is compared with the global
    // table already in the file.
    second.palette.Entries[6].Red ^= 1;
    second.palette.Entries[7].Reserved = 9;  // ignored
    SaveRequest append = makeSaveRequest(second, file.name());
    append.PageNumber = 2;
    int32_t result = 0;
    const Bytes after = saveTo(file, append, &result);
    EXPECT_EQ(result, ResultOk);
    Bytes local = rampTriples(8);
    // Three bytes per entry put the red of entry 6 at offset 18. The flag byte 0x82 announces 2 to
    // the power 2 + 1 = 8 local entries.
    local[18] ^= 1;
    GifBuilder expected;
    expected.raw(Bytes(before.begin(), before.end() - 1))
        .raw(kGraphicControlNone)
        .descriptor(0, 0, 2, 2, 0x82)
        .raw(local)
        .raw(zeroPageData(3))
        .trailer();
    EXPECT_EQ(after, expected.bytes);
}

TEST(GifWriter, AppendingWalksEveryKindOfBlock) {
    // A same-depth file written by others: 87a, extensions of all kinds, a local table.
    GifBuilder file;
    // The 87a signature has to survive the append, even though the added page brings a graphic
    // control extension: the old bytes are not rewritten.
    file.header(4, 4, 0xF7, 0, "87a")
        .colorTable(256)
        .comment("hi")
        .raw({0x21, 0x42, 0x02, 0xAA, 0xBB, 0x00})
        .plainText(0, 0, 8, 8, 8, 8, 1, 0, "T")
        .graphicControl(0x04, 10, 0)
        .descriptor(0, 0, 2, 2, 0x81)
        .colorTable(4)
        .imageData(8, lzwLiteralStream({1, 2, 3, 0}, 8))
        .loop(0)
        .trailer();
    TempFile gif(file.bytes);
    SaveHost host;
    setZeroPage(host, 8);
    SaveRequest append = makeSaveRequest(host, gif.name());
    // The walk has to step over each block by its own length to reach the trailer: sub-block
    // chains for the extensions, including the unknown label 0x42, and 4 x 3 = 12 bytes for the
    // local table.
    append.PageNumber = 2;
    int32_t result = 0;
    const Bytes after = saveTo(gif, append, &result);
    EXPECT_EQ(result, ResultOk);
    GifBuilder expected;
    expected.raw(Bytes(file.bytes.begin(), file.bytes.end() - 1))
        .raw(kGraphicControlNone)
        .descriptor(0, 0, 2, 2, 0)
        .raw(zeroPageData(8))
        .trailer();
    EXPECT_EQ(after, expected.bytes);
}

// When an existing file cannot take the page, the save does not fail: it creates the file anew,
// exactly as if there had been none.
TEST(GifWriter, ReplacesFilesThatCannotTakeThePage) {
    GifBuilder sameDepth;
    // Left without a trailer on purpose. It is the first damaged case itself and the base for the
    // others; with a trailer added it could take the page, as the end of this test shows.
    sameDepth.header(2, 2, 0xF7).colorTable(256).image(0, 0, 2, 2, {0, 1, 2, 3});
    GifBuilder fourBits;
    fourBits.header(2, 2, 0xB3).colorTable(16).image(0, 0, 2, 2, {0, 1, 2, 3}, 4).trailer();
    GifBuilder noGlobalTable;
    // The packed byte 0 means no global table. The 256 local entries do not make up for it, since
    // the depth is judged by the global one.
    noGlobalTable.header(2, 2, 0x00)
        .descriptor(0, 0, 2, 2, 0x87)
        .colorTable(256)
        .imageData(8, lzwLiteralStream({0, 1, 2, 3}, 8))
        .trailer();
    GifBuilder badIntroducer = sameDepth;
    // A 0x00 where a block should begin, with a trailer after it: the walk must stop at the
    // unknown byte and not search on for 0x3B.
    badIntroducer.raw({0x00, 0x3B});
    GifBuilder cutChain = sameDepth;
    // Takes away the terminator and the last two data bytes, so the sub-block's length points past
    // the end of the file.
    cutChain.bytes.resize(cutChain.bytes.size() - 3);
    GifBuilder cutTable;
    // The header promises 256 entries and only 100 follow.
    cutTable.header(2, 2, 0xF7).colorTable(100);
    struct Case {
        const char* name;
        std::optional<Bytes> existing;
    };
    const Case cases[] = {
        {"a file of 4 bits", fourBits.bytes},
        {"a file without a global table", noGlobalTable.bytes},
        {"not a GIF", Bytes{'P', 'N', 'G', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"shorter than a header", Bytes{'G', 'I', 'F', '8'}},
        {"no trailer", sameDepth.bytes},
        {"an unknown introducer", badIntroducer.bytes},
        {"a broken sub-block chain", cutChain.bytes},
        {"a global table cut short", cutTable.bytes},
        {"no file", std::nullopt},
    };
    for (const Case& c : cases) {
        // Stays in place for the fresh file as well, so the open count below includes that save.
        RecordingKernel kernel;
        SaveHost host;
        setZeroPage(host, 8);
        TempFile file;
        if (c.existing) writeFileBytes(file.path(), *c.existing);
        SaveRequest request = makeSaveRequest(host, file.name());
        request.PageNumber = 2;
        // The loop block is written only when a file is created, so it also tells a new file from
        // an appended one.
        request.Flags = kSaveLoop;
        int32_t result = 0;
        const Bytes after = saveTo(file, request, &result);
        EXPECT_EQ(result, ResultOk) << c.name;
        EXPECT_EQ(after, freshFile(host, request)) << c.name;
        EXPECT_EQ(kernel.liveHandles(), 0u) << c.name;
        EXPECT_EQ(kernel.callsOf(Service::Open).size(), 3u)
            << c.name << ": tried, created, then the fresh file";
    }
    // Page 1 without the append bit truncates a file that could have taken the page.
    SaveHost host;
    setZeroPage(host, 8);
    GifBuilder appendable = sameDepth;
    appendable.trailer();
    TempFile file(appendable.bytes);
    SaveRequest request = makeSaveRequest(host, file.name());
    int32_t result = 0;
    EXPECT_EQ(saveTo(file, request, &result), freshFile(host, request));
}

// A first run without failures counts the calls to each service; then each of those calls is made
// to fail once, in a save of its own. A new kernel call in the writer is thus covered without
// changing the loops.
TEST(GifWriter, EveryFailedAllocationOpenAndWriteIsReportedAndCleanedUp) {
    const std::string text(400, 't');
    const auto setUp = [&](SaveHost& host, SaveRequest& request) {
        // Noise compresses badly, so the encoder has to write many times and the write failures
        // fall into the middle of the data too.
        host.setPage(64, 48, 8, noiseIndices(64 * 48, 8, 21), rampPalette(256));
        host.comment.Text = reinterpret_cast<const uint8_t*>(text.data());
        host.comment.Length = static_cast<int32_t>(text.size());
        request.Flags = kSaveLoop | kSavePaletteGiven;  // a zero global palette: local table too
    };
    int counts[3] = {};
    const Service services[3] = {Service::Alloc, Service::Open, Service::Write};
    const int32_t expected[3] = {ResultNoMemory, ResultCreateFailed, ResultWriteFailed};
    {
        RecordingKernel kernel;
        SaveHost host;
        TempFile file;
        SaveRequest request = makeSaveRequest(host, file.name());
        setUp(host, request);
        ASSERT_EQ(gif::savePage(request), ResultOk);
        for (int s = 0; s < 3; ++s) counts[s] = kernel.count(services[s]);
    }
    // Fixed numbers guard the loops below: with a count of zero they would test nothing and still
    // pass.
    ASSERT_EQ(counts[0], 3);
    ASSERT_EQ(counts[1], 1);
    ASSERT_GT(counts[2], 20);
    for (int s = 0; s < 3; ++s) {
        for (int n = 1; n <= counts[s]; ++n) {
            RecordingKernel kernel;
            kernel.failCall(services[s], n);
            SaveHost host;
            TempFile file;
            SaveRequest request = makeSaveRequest(host, file.name());
            setUp(host, request);
            const std::string what =
                std::string(serviceName(services[s])) + " " + std::to_string(n);
            EXPECT_EQ(gif::savePage(request), expected[s]) << what;
            ASSERT_EQ(host.releases.size(), 1u) << what;
            EXPECT_EQ(host.releases[0].callIndex, host.callbacks - 1) << what;
            // If the row buffer's own allocation failed, release gets null and the host frees
            // nothing. Otherwise its one free is the only kernel call allowed after the release.
            const size_t hostFree = host.releases[0].rowBufferValue ? 1 : 0;
            EXPECT_EQ(kernel.calls().size(), host.releases[0].kernelCallsBefore + hostFree) << what;
            EXPECT_EQ(kernel.liveBlocks(), 0u) << what;
            EXPECT_EQ(kernel.liveHandles(), 0u) << what;
            // Write failures in the header come before the encoder's two blocks exist, and nothing
            // is ended then. Three allocations, none of them failing, show that the encoding was
            // reached.
            const bool tablesAllocated =
                kernel.count(Service::Alloc) == 3 && !(services[s] == Service::Alloc);
            if (services[s] == Service::Write && tablesAllocated) {
                // After the encoder started, the file is still ended with terminator and trailer.
                const auto writes = kernel.callsOf(Service::Write);
                // The third argument of a write is its length. The last one must be the two ending
                // bytes, attempted even though an earlier write failed; the result still reports
                // the failure.
                EXPECT_EQ(writes.back().args[2], 2) << what;
            }
        }
    }
}

TEST(GifWriter, AFailedFetchIsReturnedAfterTheFileIsEnded) {
    // The first row fails before any data is coded, the 17th in the middle of the page.
    for (const int fetch : {1, 17}) {
        RecordingKernel kernel;
        SaveHost host;
        host.setPage(100, 40, 8, noiseIndices(4000, 8, 5), rampPalette(256));
        host.failFetchAt = fetch;
        // A value unlike the writer's own results, so it can only have come from the callback.
        host.fetchFailure = -66;
        TempFile file;
        SaveRequest request = makeSaveRequest(host, file.name());
        int32_t result = 0;
        const Bytes bytes = saveTo(file, request, &result);
        EXPECT_EQ(result, -66);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes[bytes.size() - 2], 0x00);
        EXPECT_EQ(bytes.back(), 0x3B);
        if (fetch == 1) {
            // Header 13, table 256 x 3 = 768, graphic control 8, descriptor 10, minimum code size
            // 1, terminator and trailer 2: 802 bytes in all.
            EXPECT_EQ(bytes.size(), 13u + 768 + 8 + 10 + 1 + 2) << "no data before the first row";
        }
        EXPECT_EQ(host.releases.size(), 1u);
        EXPECT_EQ(kernel.liveBlocks(), 0u);
        EXPECT_EQ(kernel.liveHandles(), 0u);
    }
}

TEST(GifWriter, ReadFailuresWhileCheckingAFileMeanCreatingIt) {
    GifBuilder existing;
    existing.header(2, 2, 0xF7)
        .colorTable(256)
        .comment("c")
        .image(0, 0, 2, 2, {0, 1, 2, 3})
        .trailer();
    // Filled by one append without failures, so that each read and seek of that run can be made to
    // fail in turn.
    int reads = 0, seeks = 0;
    {
        RecordingKernel kernel;
        SaveHost host;
        setZeroPage(host, 8);
        TempFile file(existing.bytes);
        SaveRequest request = makeSaveRequest(host, file.name());
        request.PageNumber = 2;
        ASSERT_EQ(gif::savePage(request), ResultOk);
        reads = kernel.count(Service::Read);
        seeks = kernel.count(Service::Seek);
    }
    ASSERT_GT(reads, 4);
    for (int n = 1; n <= reads; ++n) {
        SaveHost host;
        setZeroPage(host, 8);
        TempFile file(existing.bytes);
        SaveRequest request = makeSaveRequest(host, file.name());
        request.PageNumber = 2;
        // Made before the recorder exists, so its calls are neither counted nor failed. It also
        // clears the host's lists, so the single release checked below is that of the save under
        // test.
        const Bytes fresh = freshFile(host, request);
        RecordingKernel kernel;
        kernel.failCall(Service::Read, n);
        int32_t result = 0;
        EXPECT_EQ(saveTo(file, request, &result), fresh) << "read " << n;
        EXPECT_EQ(result, ResultOk);
        EXPECT_EQ(kernel.liveHandles(), 0u);
        EXPECT_EQ(host.releases.size(), 1u);
    }
    // The walk's seek results are not examined: whatever it makes of a failed seek, the save
    // ends cleanly. The last seek goes back to the old trailer to put the page's first byte
    // over it: failing, the page is not added and the file reads as before.
    for (int n = 1; n <= seeks; ++n) {
        RecordingKernel kernel;
        kernel.failCall(Service::Seek, n);
        SaveHost host;
        setZeroPage(host, 8);
        TempFile file(existing.bytes);
        SaveRequest request = makeSaveRequest(host, file.name());
        request.PageNumber = 2;
        const bool last = n == seeks;
        EXPECT_EQ(gif::savePage(request), last ? ResultWriteFailed : ResultOk) << "seek " << n;
        if (last) {
            const Bytes after = readFileBytes(file.path());
            // The file may have grown, since the page's other bytes can already stand behind the
            // old trailer. A reader stops at that trailer, so only the old bytes have to be
            // unchanged.
            ASSERT_GE(after.size(), existing.bytes.size());
            EXPECT_TRUE(std::equal(existing.bytes.begin(), existing.bytes.end(), after.begin()));
        }
        EXPECT_EQ(kernel.liveHandles(), 0u);
        EXPECT_EQ(kernel.liveBlocks(), 0u);
        EXPECT_EQ(host.releases.size(), 1u);
    }
    // The append open failing means creating; the create failing is reported.
    for (const bool both : {false, true}) {
        // Two opens in both runs: the attempt to append, then the creation. Failing from the first
        // on hits both; failing the first alone lets the creation succeed.
        RecordingKernel kernel;
        if (both)
            kernel.failFrom(Service::Open, 1);
        else
            kernel.failCall(Service::Open, 1);
        SaveHost host;
        setZeroPage(host, 8);
        TempFile file(existing.bytes);
        SaveRequest request = makeSaveRequest(host, file.name());
        request.PageNumber = 2;
        EXPECT_EQ(gif::savePage(request), both ? ResultCreateFailed : ResultOk);
        EXPECT_EQ(kernel.callsOf(Service::Open).size(), 2u);
        EXPECT_EQ(kernel.liveHandles(), 0u);
        EXPECT_EQ(host.releases.size(), 1u);
    }
}

// The save goes through the module's exported function here, and the records are compared as raw
// bytes, so a write to a field no other test looks at would show too.
TEST(GifWriter, FltSaveChangesNoByteOfTheRecordsItIsGiven) {
    const auto& module = filterModule();
    ASSERT_NE(module.save, nullptr);
    SaveHost host;
    const std::string text = "layout";
    TempFile file;
    SaveRequest request{};
    // Fields that are not set afterwards keep this filler, so a change to any of them can be seen;
    // in zeroed memory a stray zero would go unnoticed.
    std::memset(&request, 0xA5, sizeof request);
    for (void* record : {static_cast<void*>(&host.source), static_cast<void*>(&host.prepared),
                         static_cast<void*>(&host.palette), static_cast<void*>(&host.comment)}) {
        std::memset(record, 0x5A,
                    record == &host.palette ? sizeof host.palette : sizeof(BitmapRecord));
    }
    std::memset(&host.comment, 0x5A, sizeof host.comment);
    host.setPage(9, 7, 8, noiseIndices(63, 8, 6), rampPalette(256));
    // These two fields steer the save, so they need real values in place of the filler.
    host.source.RowOrder = 0;
    host.prepared.Disposal = 1;
    // Serves only as a source for the file name, bitmap and callback pointers. Copying it whole
    // would wipe out the filler.
    const SaveRequest defaults = makeSaveRequest(host, file.name());
    request.FileName = defaults.FileName;
    request.Bitmap = defaults.Bitmap;
    request.BitsPerPixel = 8;
    request.PrepareBitmap = defaults.PrepareBitmap;
    request.ReleaseBitmap = defaults.ReleaseBitmap;
    request.FetchRows = defaults.FetchRows;
    request.CommentSource = &host.comment;
    host.comment.Text = reinterpret_cast<const uint8_t*>(text.data());
    host.comment.Length = static_cast<int32_t>(text.size());

    // The copies are taken after the last assignment and before the save; anything set later would
    // be reported as a change.
    const SaveRequest requestBefore = request;
    const BitmapRecord sourceBefore = host.source, preparedBefore = host.prepared;
    const PagePalette paletteBefore = host.palette;
    const CommentRecord commentBefore = host.comment;
    EXPECT_EQ(module.save(&request), ResultOk);
    EXPECT_EQ(std::memcmp(&request, &requestBefore, sizeof request), 0);
    EXPECT_EQ(std::memcmp(&host.source, &sourceBefore, sizeof host.source), 0);
    EXPECT_EQ(std::memcmp(&host.prepared, &preparedBefore, sizeof host.prepared), 0);
    EXPECT_EQ(std::memcmp(&host.palette, &paletteBefore, sizeof host.palette), 0);
    EXPECT_EQ(std::memcmp(&host.comment, &commentBefore, sizeof host.comment), 0);
    EXPECT_EQ(host.releases.size(), 1u);
    // Fields still holding filler also reach the writer, so the exact contents are not compared,
    // just that a file with a trailer came out.
    const Bytes bytes = readFileBytes(file.path());
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bytes.back(), 0x3B);
}

// 65535 is 0xFFFF, the largest value the 16-bit width fields can hold. One column more is refused
// before any callback.
TEST(GifWriter, APageOf65535ColumnsIsTheWidestWritten) {
    SaveHost host;
    host.setPage(65535, 2, 8, Bytes(65535 * 2, 0), rampPalette(256));
    TempFile file;
    SaveRequest request = makeSaveRequest(host, file.name());
    int32_t result = 0;
    const Bytes bytes = saveTo(file, request, &result);
    EXPECT_EQ(result, ResultOk);
    ASSERT_GT(bytes.size(), 13u + 768 + 8 + 10);
    // Header 13, global table 768 and graphic control 8 put the descriptor at offset 789. Its
    // width is in bytes 5 and 6, after the separator, left and top.
    const size_t descriptor = 13 + 768 + 8;
    EXPECT_EQ(bytes[descriptor], 0x2C);
    EXPECT_EQ(bytes[descriptor + 5], 0xFF);
    EXPECT_EQ(bytes[descriptor + 6], 0xFF);
    // No screen size was given, so the screen width at offsets 6 and 7 must be the page's width as
    // well.
    EXPECT_EQ(bytes[6], 0xFF);
    EXPECT_EQ(bytes[7], 0xFF);
}
