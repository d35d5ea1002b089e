// fltLoad on crafted files: graphic control, palette choice, interlaced delivery in both
// modes, callback results, the resume position, and every failure on the recording kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "filter/results.h"
#include "kernel/kernel_control.h"
#include "tests/decode_support.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using decodetest::Load;
using decodetest::pictureOf;

// Bits 0x20, 0x40 and 0x80 are clear here, so when a test finds one of them set after a load, the
// loader set it.
constexpr int32_t kHostFlags = 0x1234500F;  // host bits the loader must keep
// A host colour that no graphic control can produce: the loader writes 0x01000000 plus an index of
// one byte, so this value surviving means the field was left alone.
constexpr uint32_t kHostColor = 0xDEADBEEF;

// Rows of a picture in the order an interlaced file stores them.
std::vector<int> interlacedOrder(int height) {
    // Built from the four GIF passes: rows 0, 8, 16..., then 4, 12..., then 2, 6..., then the odd
    // rows. Height 5 gives 0, then 4, then 2, then 1 and 3. A pass whose first row lies beyond the
    // height adds nothing, so height 1 gives just row 0.
    std::vector<int> order;
    const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = first[pass]; y < height; y += step[pass]) order.push_back(y);
    }
    return order;
}

// Takes a picture stored top to bottom and copies whole rows into the order of interlacedOrder, so
// the picture must hold at least width * height bytes. A picture that is not interlaced comes back
// unchanged.
Bytes fileOrder(const Bytes& picture, int width, int height, bool interlaced) {
    if (!interlaced) return picture;
    Bytes out;
    for (int y : interlacedOrder(height)) {
        out.insert(out.end(), picture.begin() + y * width, picture.begin() + (y + 1) * width);
    }
    return out;
}

// The generator is seeded with a fixed number, so a picture is the same on every run and a failure
// can be repeated. The remainder keeps indices below colors, which must not exceed 256 or the cast
// to a byte would fold them.
Bytes testPicture(int width, int height, int colors, unsigned seed = 1) {
    std::mt19937 random(seed);
    Bytes picture(static_cast<size_t>(width) * height);
    for (auto& p : picture) p = static_cast<uint8_t>(random() % colors);
    return picture;
}

// A file with a global table of 2^(s+1) entries and one page of the picture.
Bytes singlePage(int width, int height, const Bytes& picture, bool interlaced, int sizeField = 7,
                 int minCodeSize = 8) {
    // The packed byte and the table length come from the same field and must agree: sizeField 7
    // gives 0x87 and 2 << 7 = 256 entries, sizeField 1 gives 0x81 and 4 entries. The caller picks
    // a minCodeSize that covers the picture's indices.
    GifBuilder gif;
    gif.header(width, height, static_cast<uint8_t>(0x80 | sizeField)).colorTable(2 << sizeField);
    gif.image(3, 4, width, height, fileOrder(picture, width, height, interlaced), minCodeSize,
              interlaced ? 0x40 : 0x00);
    gif.trailer();
    return gif.bytes;
}

// A load of page 1 of the bytes, written to a temporary file.
struct Loaded {
    // Must stay declared before load: members are built in this order, and load takes its path
    // from the file. Destruction runs the other way, so the file outlives the load that names it.
    TempFile file;
    Load load;
    Loaded(const Bytes& bytes, int32_t width, int32_t height, int32_t bits, int page = 1)
        : file(bytes), load(file.path(), width, height, bits) {
        // Fills the scan state the loader starts from, with pages counted from 1. This is an
        // EXPECT because the ASSERT macros return from the function, which a constructor does not
        // allow.
        EXPECT_TRUE(decodetest::locate(bytes, page, load.state));
        // Every field below gets a value that a load would not give it by chance. A field the
        // loader must leave alone is then compared with its preset, and one it must reset, such as
        // RowOrder 2 or Field48 99, has to become 0.
        load.bitmap.Flags = kHostFlags;
        load.bitmap.TransparentColor = kHostColor;
        load.bitmap.Delay = 777;
        load.bitmap.Disposal = 6;
        load.bitmap.RowOrder = 2;
        load.bitmap.Field48 = 99;
    }
};

// Reads at most 256 entries and shrinks the vector to the number the kernel reports, so its size
// is the palette's size. A negative result becomes an empty vector; cast to size_t it would ask
// for a huge one.
std::vector<PaletteEntry> paletteOf(uint32_t handle) {
    std::vector<PaletteEntry> entries(256);
    const int32_t n = kernelPaletteEntries(handle, entries.data(), 256);
    entries.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return entries;
}

// ---- attributes

struct ControlCase {
    // The extension's packed byte: bit 0 is the transparency flag, bit 1 the user input flag, bits
    // 2 to 4 the disposal method. 0x09 is thus transparent with disposal 2, and 0xFF has both
    // flags and disposal 7.
    uint8_t packed;
    uint32_t delay;
    uint8_t index;
    // Bits of BitmapRecord.Flags expected on and off after the load: transparency shows up as
    // 0x80, user input as 0x40.
    uint32_t flagsSet, flagsClear;
    int32_t disposal;
};

// Runs packed bytes with neither flag, one flag and both through a load, then loads a page with no
// extension to show that the same fields are otherwise untouched.
TEST(PageLoader, AppliesTheGraphicControlExtension) {
    const ControlCase cases[] = {
        {0x09, 10, 5, 0x80, 0x40, 2},
        {0x00, 0, 5, 0, 0xC0, 0},
        {0x02, 65535, 0, 0x40, 0x80, 0},
        {0xFF, 1, 255, 0xC0, 0, 7},
    };
    const Bytes picture = testPicture(3, 2, 256);
    for (const auto& c : cases) {
        GifBuilder gif;
        gif.header(3, 2, 0x87).colorTable(256).graphicControl(c.packed, c.delay, c.index);
        gif.image(0, 0, 3, 2, picture).trailer();
        Loaded page(gif.bytes, 3, 2, 8);
        ASSERT_EQ(page.load.run(), ResultOk);
        const BitmapRecord& b = page.load.bitmap;
        EXPECT_EQ(b.Flags & c.flagsSet, c.flagsSet) << int(c.packed);
        EXPECT_EQ(b.Flags & c.flagsClear, 0u) << int(c.packed);
        // Outside 0x80 and 0x40 the host's flag bits must come through unchanged, so the loader
        // has to merge its two bits in and not assign the whole word.
        EXPECT_EQ(b.Flags & ~0xC0u, kHostFlags & ~0xC0u) << int(c.packed);
        // The index is tagged with 0x01 in the top byte, so index 5 reads 0x01000005. It is
        // recorded even when the transparency flag is off, as in the case with packed byte 0x00.
        EXPECT_EQ(b.TransparentColor, 0x01000000u | c.index);
        // The file counts hundredths of a second and the record holds ten times that, in
        // milliseconds. The largest delay, 65535, becomes 655350 and so needs more than 16 bits.
        EXPECT_EQ(b.Delay, c.delay * 10);
        EXPECT_EQ(b.Disposal, c.disposal);
    }
    // Without one, the host's values stay.
    Loaded page(singlePage(3, 2, picture, false), 3, 2, 8);
    ASSERT_EQ(page.load.run(), ResultOk);
    EXPECT_EQ(page.load.bitmap.Flags, static_cast<uint32_t>(kHostFlags));
    EXPECT_EQ(page.load.bitmap.TransparentColor, kHostColor);
    EXPECT_EQ(page.load.bitmap.Delay, 777u);
    EXPECT_EQ(page.load.bitmap.Disposal, 6);
}

TEST(PageLoader, SetsPositionPaletteAndRowOrder) {
    const Bytes picture = testPicture(5, 3, 8);
    // A local table of 8 entries in a file with a global table of 256.
    GifBuilder gif;
    gif.header(40, 30, 0x87).colorTable(256);
    // 65535 is the largest position the 16-bit field can hold, and it must not come back as -1.
    // The packed byte 0x82 announces a local table of 2^(2+1) = 8 entries.
    gif.descriptor(65535, 300, 5, 3, 0x82).colorTable(8, {9, 8, 7});
    gif.imageData(3, lzwLiteralStream(picture, 3)).trailer();
    Loaded page(gif.bytes, 5, 3, 8);
    ASSERT_EQ(page.load.run(), ResultOk);
    const BitmapRecord& b = page.load.bitmap;
    EXPECT_EQ(b.Left, 65535);
    EXPECT_EQ(b.Top, 300);
    EXPECT_EQ(b.RowOrder, 0);
    EXPECT_EQ(b.Field48, 0);
    // 8 is the local table's size; 256 here would mean that the global table had been used.
    EXPECT_EQ(b.ColorCount, 8);
    const auto palette = paletteOf(b.PaletteHandle);
    ASSERT_EQ(palette.size(), 8u);
    EXPECT_EQ(palette[0].Red, 9);
    EXPECT_EQ(palette[0].Green, 8);
    EXPECT_EQ(palette[0].Blue, 7);
    // Apart from the first colour, which the test chose itself, the builder's entry 5 has red 5
    // and green 255 - 5 = 250, so the two checks catch swapped channels and shifted entries.
    EXPECT_EQ(palette[5].Red, 5);
    EXPECT_EQ(palette[5].Green, 250);
    EXPECT_EQ(palette[5].Reserved, 0);
    EXPECT_EQ(pictureOf(page.load), picture);
}

TEST(PageLoader, GlobalTableAndGreyRamps) {
    // Two colours only, so that the same picture fits every depth tried below, down to 1 bit, and
    // no index is cut at packing.
    const Bytes picture = testPicture(4, 2, 2);
    {
        Loaded page(singlePage(4, 2, picture, false, 1, 2), 4, 2, 2);
        ASSERT_EQ(page.load.run(), ResultOk);
        EXPECT_EQ(page.load.bitmap.ColorCount, 4);
        const auto palette = paletteOf(page.load.bitmap.PaletteHandle);
        ASSERT_EQ(palette.size(), 4u);
        EXPECT_EQ(palette[3].Red, 3);
        EXPECT_EQ(palette[3].Green, 252);
    }
    // No table at all: 2^depth greys, black to white. Depths outside 1 to 8 hand over one
    // index per byte and get the ramp of 256.
    // Entries as (index, grey).
    const struct {
        // The depth asked for, the palette size expected from it, and sample entries. Entry i of n
        // is i * 255 / (n - 1): at 2 bits entry 1 is 255 / 3 = 85, at 4 bits entry 2 is 2 * 17 =
        // 34.
        int bits;
        int count;
        std::vector<std::pair<int, int>> greys;
    } ramps[] = {
        {1, 2, {{0, 0}, {1, 255}}},
        {2, 4, {{0, 0}, {1, 85}, {2, 170}, {3, 255}}},
        {4, 16, {{0, 0}, {1, 17}, {2, 34}, {15, 255}}},
        {8, 256, {{0, 0}, {1, 1}, {200, 200}, {255, 255}}},
        {24, 256, {{0, 0}, {7, 7}, {255, 255}}},
        {0, 256, {{0, 0}, {255, 255}}},
    };
    for (const auto& ramp : ramps) {
        GifBuilder gif;
        gif.header(4, 2, 0x00).image(0, 0, 4, 2, picture, 2).trailer();
        Loaded page(gif.bytes, 4, 2, ramp.bits);
        ASSERT_EQ(page.load.run(), ResultOk) << ramp.bits;
        EXPECT_EQ(page.load.bitmap.ColorCount, ramp.count) << ramp.bits;
        const auto palette = paletteOf(page.load.bitmap.PaletteHandle);
        ASSERT_EQ(palette.size(), static_cast<size_t>(ramp.count));
        for (const auto& [index, grey] : ramp.greys) {
            EXPECT_EQ(palette[index].Red, grey) << ramp.bits << " entry " << index;
            EXPECT_EQ(palette[index].Green, grey) << ramp.bits << " entry " << index;
            EXPECT_EQ(palette[index].Blue, grey) << ramp.bits << " entry " << index;
            EXPECT_EQ(palette[index].Reserved, 0);
        }
        EXPECT_EQ(pictureOf(page.load), picture) << ramp.bits;
    }
}

TEST(PageLoader, TableLargerThanTheDepthIsCutAtPacking) {
    // 256-entry local table, 1-bit bitmap: ColorCount 256, every index cut to its lowest bit.
    const Bytes picture = testPicture(9, 2, 256);
    GifBuilder gif;
    // The global table has just 2 entries and the local one 256, so the count checked below can
    // come only from the local table. Nine pixels at 1 bit also spill one pixel into a second byte
    // of the row.
    gif.header(9, 2, 0x80).colorTable(2).descriptor(0, 0, 9, 2, 0x87).colorTable(256);
    gif.imageData(8, lzwLiteralStream(picture, 8)).trailer();
    Loaded page(gif.bytes, 9, 2, 1);
    ASSERT_EQ(page.load.run(), ResultOk);
    // The count follows the file's table and is not lowered to the 2 colours that a 1-bit bitmap
    // can show.
    EXPECT_EQ(page.load.bitmap.ColorCount, 256);
    Bytes low = picture;
    // Expected result of the cut: index 200 becomes 0 and index 37 becomes 1.
    for (auto& p : low) p &= 1;
    EXPECT_EQ(pictureOf(page.load), low);
    // A 24-bit bitmap gets one index per byte.
    Loaded wide(gif.bytes, 9, 2, 24);
    ASSERT_EQ(wide.load.run(), ResultOk);
    EXPECT_EQ(pictureOf(wide.load), picture);
}

// ---- rows

TEST(PageLoader, RowFlagsAndIndices) {
    // A page of one row is both first and last, so it carries every flag at once: 0x03, which all
    // rows have, 0x04 for the first and 0x08 for the last, together 0x0F.
    const Bytes one = testPicture(3, 1, 256);
    Loaded single(singlePage(3, 1, one, false), 3, 1, 8);
    ASSERT_EQ(single.load.run(), ResultOk);
    ASSERT_EQ(single.load.rows.size(), 1u);
    EXPECT_EQ(single.load.rows[0].flags, 0x0F);

    const Bytes two = testPicture(3, 2, 256);
    Loaded pair(singlePage(3, 2, two, false), 3, 2, 8);
    ASSERT_EQ(pair.load.run(), ResultOk);
    ASSERT_EQ(pair.load.rows.size(), 2u);
    // With two rows the marks separate: 0x03 + 0x04 = 0x07 on the first and 0x03 + 0x08 = 0x0B on
    // the second.
    EXPECT_EQ(pair.load.rows[0].flags, 0x07);
    EXPECT_EQ(pair.load.rows[1].flags, 0x0B);
    EXPECT_EQ(pair.load.rows[1].index, 1);
    EXPECT_EQ(pictureOf(pair.load), two);
}

TEST(PageLoader, PageWhoseDataEndsWithoutEndCode) {
    // Exactly the page's pixels and no end code: one complete row.
    const Bytes codes = packCodes({{4, 3}, {1, 3}, {2, 3}});
    GifBuilder gif;
    gif.header(2, 1, 0x81).colorTable(4).descriptor(0, 0, 2, 1, 0).imageData(2, codes).trailer();
    Loaded page(gif.bytes, 2, 1, 8);
    EXPECT_EQ(page.load.run(), ResultOk);
    ASSERT_EQ(page.load.rows.size(), 1u);
    EXPECT_EQ(page.load.rows[0].flags, 0x0F);
    EXPECT_EQ(page.load.rows[0].bytes, (Bytes{1, 2}));
}

TEST(PageLoader, InterlacedRowsInBothModes) {
    // Heights 1 to 17 cover pages where later passes have no rows, pages where they have one, and,
    // at 17, a first pass of three rows (0, 8 and 16).
    for (int height = 1; height <= 17; ++height) {
        const int width = 3;
        const Bytes picture = testPicture(width, height, 256, height);
        const Bytes bytes = singlePage(width, height, picture, true);
        const std::vector<int> order = interlacedOrder(height);
        // Direct: the file's order, 0x04 on row 0 (the first), 0x08 on the last handed over.
        Loaded direct(bytes, width, height, 8);
        direct.load.request.DirectRows = 1;
        ASSERT_EQ(direct.load.run(), ResultOk);
        ASSERT_EQ(direct.load.rows.size(), order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            EXPECT_EQ(direct.load.rows[k].index, order[k]) << height;
            // The last mark goes by delivery and not by position: at height 5 the file ends with
            // row 3, so row 3 carries 0x08 and row 4, delivered second, does not.
            const int flags = 0x03 | (k == 0 ? 0x04 : 0) | (k + 1 == order.size() ? 0x08 : 0);
            EXPECT_EQ(direct.load.rows[k].flags, flags) << height << " row " << k;
        }
        EXPECT_EQ(pictureOf(direct.load), picture);
        // Direct delivery sets 0x20 in the bitmap's flags, because the host receives the rows out
        // of order. The stored load further down must leave the bit clear, as its rows arrive top
        // to bottom.
        EXPECT_EQ(direct.load.bitmap.Flags, static_cast<uint32_t>(kHostFlags) | 0x20);

        // Stored: top to bottom after the whole page.
        Loaded stored(bytes, width, height, 8);
        ASSERT_EQ(stored.load.run(), ResultOk);
        ASSERT_EQ(stored.load.rows.size(), static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            EXPECT_EQ(stored.load.rows[y].index, y);
            const int flags = 0x03 | (y == 0 ? 0x04 : 0) | (y + 1 == height ? 0x08 : 0);
            EXPECT_EQ(stored.load.rows[y].flags, flags) << height << " row " << y;
        }
        EXPECT_EQ(pictureOf(stored.load), picture);
        EXPECT_EQ(stored.load.bitmap.Flags, static_cast<uint32_t>(kHostFlags));
    }
}

// Keeps the names of the calls on bitmap storage, in order, and drops file reads and memory
// allocations, so a test can compare the storage sequence without fixing how the other calls fall
// between them.
std::vector<std::string> bitmapCalls(const RecordingKernel& kernel) {
    std::vector<std::string> names;
    for (const KernelCall& call : kernel.calls()) {
        switch (call.service) {
            case Service::AllocBitmap:
            case Service::BeginAccess:
            case Service::StoreRow:
            case Service::EndAccess:
            case Service::FetchRow:
            case Service::FreeBitmap: names.push_back(serviceName(call.service)); break;
            default: break;
        }
    }
    return names;
}

// The expected counterpart of bitmapCalls. Rows are stored within one access, which ends before a
// second one opens for the replay; the storage is freed last whether or not a replay took place.
// Without a replay, fetches has no effect.
std::vector<std::string> storedSequence(int stores, int fetches, bool replay) {
    std::vector<std::string> names = {"allocBitmap", "beginAccess"};
    names.insert(names.end(), stores, "storeRow");
    names.push_back("endAccess");
    if (replay) {
        names.push_back("beginAccess");
        names.insert(names.end(), fetches, "fetchRow");
        names.push_back("endAccess");
    }
    names.push_back("freeBitmap");
    return names;
}

TEST(PageLoader, StoredModeCallSequence) {
    const Bytes picture = testPicture(7, 5, 256);
    Loaded page(singlePage(7, 5, picture, true), 7, 5, 8);
    page.load.bitmap.BytesPerLine = 12;
    // Created after the page is set up, so that the calls recorded are those of the load.
    RecordingKernel kernel;
    ASSERT_EQ(page.load.run(), ResultOk);
    EXPECT_EQ(bitmapCalls(kernel), storedSequence(5, 5, true));
    std::vector<int64_t> stores;
    for (const auto& call : kernel.callsOf(Service::StoreRow)) {
        stores.push_back(call.args[2]);
        EXPECT_EQ(call.args[3], 12);
    }
    // Rows are stored in the order the file delivers them but under their true positions, which is
    // what lets the replay fetch them from top to bottom.
    EXPECT_EQ(stores, (std::vector<int64_t>{0, 4, 2, 1, 3}));
    for (const auto& call : kernel.callsOf(Service::AllocBitmap)) EXPECT_EQ(call.args[1], 1);
    EXPECT_EQ(kernel.liveBlocks(), 0u);
    EXPECT_EQ(kernel.liveHandles(), 0u);
    EXPECT_EQ(kernel.liveBitmaps(), 0u);
}

// The same callback answer, 2, has different effects: it ends a plain page and a replay after one
// row, but an interlaced page in direct mode runs through all ten rows and still returns 2.
TEST(PageLoader, CallbackResults) {
    const Bytes picture = testPicture(4, 10, 256);
    // 2 stops a page that is not interlaced.
    Loaded plain(singlePage(4, 10, picture, false), 4, 10, 8);
    plain.load.answer = [](size_t) { return 2; };
    EXPECT_EQ(plain.load.run(), 2);
    EXPECT_EQ(plain.load.rows.size(), 1u);

    // 2 goes on for an interlaced page handed over directly, and is the result at the end.
    const Bytes interlaced = singlePage(4, 10, picture, true);
    Loaded direct(interlaced, 4, 10, 8);
    direct.load.request.DirectRows = 1;
    direct.load.answer = [](size_t) { return 2; };
    EXPECT_EQ(direct.load.run(), 2);
    EXPECT_EQ(direct.load.rows.size(), 10u);

    // In the replay 2 stops.
    Loaded stored(interlaced, 4, 10, 8);
    stored.load.answer = [](size_t) { return 2; };
    RecordingKernel kernel;
    EXPECT_EQ(stored.load.run(), 2);
    EXPECT_EQ(stored.load.rows.size(), 1u);
    // All ten rows were stored before the replay began, and it fetched one. Stopping must still
    // close the second access and free the storage.
    EXPECT_EQ(bitmapCalls(kernel), storedSequence(10, 1, true));
    EXPECT_EQ(kernel.liveBlocks(), 0u);
    EXPECT_EQ(kernel.liveBitmaps(), 0u);
}

TEST(PageLoader, StoppedLoadStillRecordsTheResumePosition) {
    const Bytes picture = testPicture(4, 10, 256);
    Bytes bytes = singlePage(4, 10, picture, false);
    const size_t end = bytes.size() - 1;  // just after the page's terminator
    Loaded page(bytes, 4, 10, 8);
    // Answers are numbered from 0, so the zero comes with the fourth row: four rows are handed
    // over and the load returns that 0.
    page.load.answer = [](size_t n) { return n == 3 ? 0 : 1; };
    RecordingKernel kernel;
    EXPECT_EQ(page.load.run(), 0);
    EXPECT_EQ(page.load.rows.size(), 4u);
    // The callback stopped the load with six rows still to come, yet the position is past the
    // page's data, so the loader has to skip the remaining sub-blocks before it returns. Otherwise
    // the next page would be looked for in the middle of this one.
    EXPECT_EQ(int32_t{page.load.state.ResumePos}, static_cast<int32_t>(end));
    EXPECT_EQ(kernel.liveBlocks(), 0u);
    EXPECT_EQ(kernel.liveHandles(), 0u);

    // A complete load ends there as well; only ResumePos of the ScanState changes.
    Loaded full(bytes, 4, 10, 8);
    ScanState before = full.load.state;
    EXPECT_EQ(full.load.run(), ResultOk);
    EXPECT_EQ(int32_t{full.load.state.ResumePos}, static_cast<int32_t>(end));
    // The one field allowed to differ is copied into the snapshot, so the comparison below covers
    // every other byte of the state.
    before.ResumePos = full.load.state.ResumePos;
    EXPECT_EQ(std::memcmp(&before, &full.load.state, sizeof(ScanState)), 0);
}

TEST(PageLoader, SecondPageOfTheFile) {
    const Bytes first = testPicture(4, 3, 256, 1), second = testPicture(2, 5, 16, 2);
    GifBuilder gif;
    gif.header(10, 10, 0x87).colorTable(256).image(0, 0, 4, 3, first);
    // 0x05 is the transparency flag with disposal 1. The first page has no graphic control, so
    // these values can reach the bitmap only from the extension just before page 2.
    gif.graphicControl(0x05, 3, 9).image(1, 2, 2, 5, second, 4).trailer();
    Loaded page(gif.bytes, 2, 5, 4, 2);
    ASSERT_EQ(page.load.run(), ResultOk);
    EXPECT_EQ(pictureOf(page.load), second);
    EXPECT_EQ(page.load.bitmap.Flags & 0xC0, 0x80u);
    EXPECT_EQ(page.load.bitmap.Disposal, 1);
    // The last page's data ends right before the trailer, which is a single byte.
    EXPECT_EQ(int32_t{page.load.state.ResumePos}, static_cast<int32_t>(gif.bytes.size() - 1));
}

// ---- refusals and failures

TEST(PageLoader, RefusesRequestsThatCannotBeLoaded) {
    const Bytes bytes = singlePage(4, 2, testPicture(4, 2, 256), false);
    struct Refusal {
        const char* what;
        // Damages one part of a load that is otherwise valid, so a refusal can be put down to that
        // part.
        void (*spoil)(Load&);
    };
    const Refusal refusals[] = {
        {"no holder", [](Load& l) { l.request.Holder = nullptr; }},
        {"no state", [](Load& l) { l.holder.State = nullptr; }},
        {"width 0", [](Load& l) { l.bitmap.Width = 0; }},
        {"height 0", [](Load& l) { l.bitmap.Height = 0; }},
        {"negative width", [](Load& l) { l.bitmap.Width = -4; }},
    };
    for (const auto& refusal : refusals) {
        Loaded page(bytes, 4, 2, 8);
        refusal.spoil(page.load);
        // Taken after the damage, so that the width or height just spoiled does not count as a
        // change made by the loader.
        const BitmapRecord before = page.load.bitmap;
        RecordingKernel kernel;
        EXPECT_EQ(page.load.run(), ResultBadFormat) << refusal.what;
        // The request is checked before the file is opened, so a refusal has nothing to close or
        // free.
        EXPECT_TRUE(kernel.calls().empty()) << refusal.what << ": " << kernel.describe();
        EXPECT_EQ(std::memcmp(&before, &page.load.bitmap, sizeof(BitmapRecord)), 0) << refusal.what;
        EXPECT_TRUE(page.load.rows.empty());
    }
}

TEST(PageLoader, RefusesCodeSizesAboveEleven) {
    const Bytes picture = testPicture(4, 2, 256);
    for (bool interlaced : {false, true}) {
        GifBuilder gif;
        gif.header(4, 2, 0x87).colorTable(256).descriptor(0, 0, 4, 2, interlaced ? 0x40 : 0);
        // Codes start one bit wider than this size: 11 gives the format's limit of 12 bits, while
        // 12 would start at 13. The data itself is written for size 8, which does not matter
        // because it is refused before any of it is decoded.
        gif.imageData(12, lzwLiteralStream(picture, 8)).trailer();
        Loaded page(gif.bytes, 4, 2, 8);
        page.load.state.ResumePos = 4321;
        RecordingKernel kernel;
        EXPECT_EQ(page.load.run(), ResultBadFormat);
        EXPECT_TRUE(page.load.rows.empty());
        EXPECT_EQ(int32_t{page.load.state.ResumePos}, 4321);
        EXPECT_EQ(kernel.count(Service::Alloc) + kernel.count(Service::AllocZero), 0);
        // On an interlaced page the storage already exists and its access is open when the code
        // size is refused, so both must be undone although no row was stored.
        if (interlaced) { EXPECT_EQ(bitmapCalls(kernel), storedSequence(0, 0, false)); }
        EXPECT_EQ(kernel.liveHandles(), 0u);
        EXPECT_EQ(kernel.liveBitmaps(), 0u);
    }
}

// What a failed load leaves: the result, the rows handed over, no block, handle or storage.
struct FailureCase {
    const char* what;
    Service service;
    // Which call of that service fails, counted from 1 within the load.
    int nth;
    int32_t result;
    bool interlaced;
    size_t rows;
    bool resumeSet;   // ScanState.ResumePos recorded
    bool attributes;  // ColorCount, palette, position set
};

// Walks the load's steps in order and fails each in turn. The expectations give the order of side
// effects: flags after the control block, storage before the palette and position, these before
// the code size, then the buffers, and the resume position once data is being read. Moving a step
// in the loader changes the columns here.
TEST(PageLoader, EveryFailureOfTheTable) {
    const Bytes picture = testPicture(5, 6, 256);
    GifBuilder gif;
    gif.header(5, 6, 0x80).colorTable(2).graphicControl(0x01, 4, 3);
    gif.descriptor(1, 1, 5, 6, 0x87).colorTable(256).imageData(8, lzwLiteralStream(picture, 8));
    gif.trailer();
    GifBuilder interlacedGif;
    interlacedGif.header(5, 6, 0x80).colorTable(2).graphicControl(0x01, 4, 3);
    interlacedGif.descriptor(1, 1, 5, 6, 0xC7).colorTable(256);
    interlacedGif.imageData(8, lzwLiteralStream(fileOrder(picture, 5, 6, true), 8)).trailer();
    // Reads: 1 control count byte, 2 control block, 3 local table, 4 code size, 5.. data.
    const FailureCase cases[] = {
        {"open", Service::Open, 1, ResultOpenFailed, false, 0, false, false},
        {"control count byte", Service::Read, 1, ResultReadFailed, false, 0, false, false},
        {"control block", Service::Read, 2, ResultReadFailed, false, 0, false, false},
        {"local table", Service::Read, 3, ResultReadFailed, false, 0, false, false},
        {"storage", Service::AllocBitmap, 1, kStorageFailure, true, 0, false, false},
        {"code size", Service::Read, 4, ResultReadFailed, false, 0, false, true},
        {"code size, stored", Service::Read, 4, ResultReadFailed, true, 0, false, true},
        {"row buffer", Service::Alloc, 1, ResultNoMemory, false, 0, false, true},
        {"dictionary", Service::AllocZero, 1, ResultNoMemory, false, 0, false, true},
        {"stack", Service::Alloc, 2, ResultNoMemory, false, 0, false, true},
        {"stack, stored", Service::Alloc, 2, ResultNoMemory, true, 0, false, true},
        {"first data sub-block", Service::Read, 6, ResultReadFailed, false, 0, true, true},
        {"data, stored", Service::Read, 6, ResultReadFailed, true, 0, true, true},
        {"replay buffer", Service::Alloc, 3, ResultNoMemory, true, 0, true, true},
    };
    for (const auto& c : cases) {
        Loaded page(c.interlaced ? interlacedGif.bytes : gif.bytes, 5, 6, 8);
        page.load.state.ResumePos = 4321;
        // No table can give a negative count, so finding 256 afterwards proves that the local
        // table was applied.
        page.load.bitmap.ColorCount = -5;
        RecordingKernel kernel;
        kernel.failCall(c.service, c.nth);
        EXPECT_EQ(page.load.run(), c.result) << c.what << ": " << kernel.describe();
        EXPECT_EQ(page.load.rows.size(), c.rows) << c.what;
        // The position is recorded even when reading the data fails, but a load that fails before
        // the data leaves the preset 4321.
        EXPECT_EQ(int32_t{page.load.state.ResumePos} != 4321, c.resumeSet) << c.what;
        EXPECT_EQ(page.load.bitmap.ColorCount == 256, c.attributes) << c.what;
        // The control block arrives with the second read, so a failed open or either of the first
        // two reads leaves 0x80 clear. Any later failure finds it already set and does not take it
        // back.
        const bool controlRead =
            !(c.service == Service::Open || (c.service == Service::Read && c.nth <= 2));
        EXPECT_EQ((page.load.bitmap.Flags & 0x80) != 0, controlRead) << c.what;
        EXPECT_EQ(kernel.liveBlocks(), 0u) << c.what;
        EXPECT_EQ(kernel.liveHandles(), 0u) << c.what;
        EXPECT_EQ(kernel.liveBitmaps(), 0u) << c.what;
        // When the storage allocation itself fails there is nothing to free; in the other stored
        // cases freeing it must be the last storage call.
        if (c.interlaced && c.service != Service::AllocBitmap) {
            const auto calls = bitmapCalls(kernel);
            ASSERT_FALSE(calls.empty()) << c.what;
            EXPECT_EQ(calls.back(), "freeBitmap") << c.what;
        }
    }
}

// The extension declares 5 bytes of data where the format has 4. The loader must refuse it before
// writing to the bitmap, and still close the file it opened.
TEST(PageLoader, GraphicControlOfTheWrongSize) {
    GifBuilder gif;
    gif.header(2, 1, 0x80)
        .colorTable(2)
        .raw({0x21, 0xF9, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00});
    gif.image(0, 0, 2, 1, {1, 0}, 2).trailer();
    Loaded page(gif.bytes, 2, 1, 8);
    const BitmapRecord before = page.load.bitmap;
    RecordingKernel kernel;
    EXPECT_EQ(page.load.run(), ResultBadFormat);
    EXPECT_EQ(std::memcmp(&before, &page.load.bitmap, sizeof(BitmapRecord)), 0);
    EXPECT_EQ(kernel.liveHandles(), 0u);
}

TEST(PageLoader, DecodingFailuresKeepTheRowsHandedOver) {
    const Bytes picture = testPicture(4, 6, 256);
    // Each code is 9 bits, so the 12 bytes kept below hold 96 / 9 = 10 whole codes: the clear code
    // and 9 pixels. At 4 pixels a row that makes two full rows and one pixel of a third, which is
    // never handed over.
    const Bytes stream = lzwLiteralStream(picture, 8);
    struct Broken {
        const char* what;
        Bytes data;
        bool cut;
        int32_t result;
        size_t rows;
    };
    // 9-bit literals: 4.5 bytes a row. The first 12 data bytes hold the clear and 9 pixels.
    const Broken broken[] = {
        {"file ends in the data", Bytes(stream.begin(), stream.begin() + 12), true,
         ResultReadFailed, 2},
        {"data ends early", Bytes(stream.begin(), stream.begin() + 12), false, ResultBadFormat, 2},
    };
    for (const auto& b : broken) {
        for (bool interlaced : {false, true}) {
            GifBuilder gif;
            gif.header(4, 6, 0x87).colorTable(256).descriptor(0, 0, 4, 6, interlaced ? 0x40 : 0);
            if (b.cut) {
                // Code size 8, a sub-block of 12 bytes, then one that claims 200 bytes with just
                // two present. The file ends inside it, so the failure is a read error; the other
                // branch ends its data properly and the failure is one of format.
                gif.raw({8, 12}).raw(b.data).raw({200, 1, 2});
            } else {
                gif.imageData(8, b.data).trailer();
            }
            Loaded page(gif.bytes, 4, 6, 8);
            page.load.request.DirectRows = 0;
            RecordingKernel kernel;
            EXPECT_EQ(page.load.run(), b.result) << b.what;
            // Stored mode hands nothing over when the page fails.
            EXPECT_EQ(page.load.rows.size(), interlaced ? 0u : b.rows) << b.what;
            if (interlaced) {
                // The two complete rows went into storage before the failure; the storage is then
                // closed and freed with no replay.
                EXPECT_EQ(bitmapCalls(kernel), storedSequence(static_cast<int>(b.rows), 0, false));
            }
            // With the data cut off the position is the end of the file; with a proper terminator
            // it is the byte after it, where the trailer stands.
            EXPECT_EQ(int32_t{page.load.state.ResumePos},
                      b.cut ? static_cast<int32_t>(gif.bytes.size())
                            : static_cast<int32_t>(gif.bytes.size() - 1))
                << b.what;
            EXPECT_EQ(kernel.liveBlocks(), 0u);
            EXPECT_EQ(kernel.liveHandles(), 0u);
            EXPECT_EQ(kernel.liveBitmaps(), 0u);
        }
    }
}

TEST(PageLoader, EveryKernelFailureIsCleanInBothModes) {
    // Each read and each allocation of a load made to fail in turn: a failure code or the
    // full page, the rows handed over a prefix of the page's rows, nothing left behind.
    const Bytes picture = testPicture(30, 9, 256);
    for (bool interlaced : {false, true}) {
        GifBuilder gif;
        gif.header(30, 9, 0x87).colorTable(256).graphicControl(0, 1, 1);
        gif.descriptor(0, 0, 30, 9, interlaced ? 0x40 : 0);
        gif.imageData(8, lzwLiteralStream(fileOrder(picture, 30, 9, interlaced), 8), 20).trailer();
        Loaded reference(gif.bytes, 30, 9, 8);
        // A clean run that counts the reads and allocations to fail later. The lambda ends the
        // recorder's life before the loops create their own, and the rows left in reference serve
        // as the model for every failed load.
        const auto all = [&] {
            RecordingKernel kernel;
            EXPECT_EQ(reference.load.run(), ResultOk);
            return std::make_pair(kernel.count(Service::Read), kernel.count(Service::Alloc));
        }();
        for (Service service : {Service::Read, Service::Alloc, Service::AllocZero, Service::Open,
                                Service::AllocBitmap}) {
            // Services other than Read and Alloc get one attempt. If a load never makes that call,
            // nothing fails and it must deliver the full page, which the check below accepts.
            const int calls = service == Service::Read    ? all.first
                              : service == Service::Alloc ? all.second
                                                          : 1;
            for (int n = 1; n <= calls; ++n) {
                Loaded page(gif.bytes, 30, 9, 8);
                RecordingKernel kernel;
                kernel.failCall(service, n);
                const int32_t result = page.load.run();
                const std::string what = std::string(serviceName(service)) + " " +
                                         std::to_string(n) + (interlaced ? " stored" : "");
                // A failed read while skipping after the last row is not examined.
                EXPECT_TRUE(result < 0 || (result == ResultOk &&
                                           page.load.rows.size() == reference.load.rows.size()))
                    << what << " " << result;
                // Stops the test before the loop below could index past the reference's rows.
                ASSERT_LE(page.load.rows.size(), reference.load.rows.size()) << what;
                for (size_t k = 0; k < page.load.rows.size(); ++k) {
                    EXPECT_EQ(page.load.rows[k].index, reference.load.rows[k].index) << what;
                    EXPECT_EQ(page.load.rows[k].bytes, reference.load.rows[k].bytes) << what;
                }
                EXPECT_EQ(kernel.liveBlocks(), 0u) << what;
                EXPECT_EQ(kernel.liveHandles(), 0u) << what;
                EXPECT_EQ(kernel.liveBitmaps(), 0u) << what;
            }
        }
    }
}

TEST(PageLoader, RowBufferCoversStoredRowsWiderThanFourBytesAPixel) {
    // The row store copies BytesPerLine bytes out of the row buffer: it is never smaller.
    const Bytes picture = testPicture(3, 3, 256);
    Loaded page(singlePage(3, 3, picture, true), 3, 3, 8);
    // Three pixels at four bytes each would need 12 bytes, so a first allocation of 64 can come
    // only from BytesPerLine.
    page.load.bitmap.BytesPerLine = 64;
    RecordingKernel kernel;
    ASSERT_EQ(page.load.run(), ResultOk);
    EXPECT_EQ(kernel.callsOf(Service::Alloc).front().args[0], 64);
    EXPECT_EQ(pictureOf(page.load), picture);
}

// ---- layout

int32_t KERNEL_CALL acceptRow(int32_t, BitmapRecord*, uint8_t*, int32_t, int32_t, int32_t,
                              int32_t) {
    // A result of 1 lets the load go on to the next row.
    return 1;
}

// Lays the records over raw byte arrays filled with patterns, so that writes to padding or to
// fields the test does not name are noticed as well.
TEST(PageLoader, ChangesOnlyTheListedBytes) {
    const Bytes picture = testPicture(6, 4, 256);
    GifBuilder gif;
    gif.header(6, 4, 0x87)
        .colorTable(256)
        .graphicControl(0x0B, 7, 2)
        .image(2, 3, 6, 4, picture)
        .trailer();
    TempFile file(gif.bytes);
    // Kept in a string of its own because the request holds a bare pointer into it for the whole
    // load.
    const std::string name = file.path();

    static uint8_t requestBytes[sizeof(LoadRequest)], bitmapBytes[sizeof(BitmapRecord)];
    static uint8_t holderBytes[sizeof(PageStateHolder)];
    for (size_t i = 0; i < sizeof(requestBytes); ++i)
        requestBytes[i] = static_cast<uint8_t>(0xA0 + i * 7);
    for (size_t i = 0; i < sizeof(bitmapBytes); ++i)
        bitmapBytes[i] = static_cast<uint8_t>(0x30 + i * 13);
    for (size_t i = 0; i < sizeof(holderBytes); ++i)
        holderBytes[i] = static_cast<uint8_t>(0x11 + i * 3);
    auto& request = *reinterpret_cast<LoadRequest*>(requestBytes);
    auto& bitmap = *reinterpret_cast<BitmapRecord*>(bitmapBytes);
    auto& holder = *reinterpret_cast<PageStateHolder*>(holderBytes);
    ScanState state;
    ASSERT_TRUE(decodetest::locate(gif.bytes, 1, state));
    holder.State = &state;
    bitmap.Width = 6;
    bitmap.Height = 4;
    bitmap.BitsPerPixel = 8;
    bitmap.BytesPerLine = 8;
    request.FileName = name.c_str();
    request.Bitmap = &bitmap;
    request.Callback = &acceptRow;
    request.DirectRows = 0;
    request.Holder = &holder;
    // Copied once every field is set, so that any later difference was made by the load.
    uint8_t requestBefore[sizeof(requestBytes)], bitmapBefore[sizeof(bitmapBytes)],
        holderBefore[sizeof(holderBytes)];
    std::memcpy(requestBefore, requestBytes, sizeof(requestBytes));
    std::memcpy(bitmapBefore, bitmapBytes, sizeof(bitmapBytes));
    std::memcpy(holderBefore, holderBytes, sizeof(holderBytes));

    ASSERT_EQ(filterModule().load(&request), ResultOk);
    EXPECT_EQ(std::memcmp(requestBefore, requestBytes, sizeof(requestBytes)), 0);
    EXPECT_EQ(std::memcmp(holderBefore, holderBytes, sizeof(holderBytes)), 0);
    // Flags (bits 0x80 and 0x40 only), ColorCount, PaletteHandle, RowOrder, byte 48, Left, Top,
    // Delay, TransparentColor, Disposal.
    const std::pair<size_t, size_t> written[] = {{36, 52}, {80, 92}, {96, 104}};
    for (size_t i = 0; i < sizeof(bitmapBytes); ++i) {
        // The ranges exclude their upper end: 36 to 51, 80 to 91 and 96 to 103, together 36 bytes
        // or nine fields of four. Listed bytes are free to change here; the values of most of
        // those fields are checked at the end.
        const bool listed =
            std::any_of(std::begin(written), std::end(written),
                        [&](const auto& range) { return i >= range.first && i < range.second; });
        // The low byte of Flags is shared. The packed byte 0x0B has both control flags, so 0x80
        // and 0x40 must be on, while the lower six bits stay the host's. The other three bytes of
        // Flags fall under the rule for unlisted bytes.
        if (i == 32) {
            EXPECT_EQ(bitmapBytes[i] & 0x3F, bitmapBefore[i] & 0x3F);
            EXPECT_EQ(bitmapBytes[i] & 0xC0, 0xC0);
        } else if (!listed) {
            EXPECT_EQ(bitmapBytes[i], bitmapBefore[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(bitmap.ColorCount, 256);
    EXPECT_EQ(bitmap.Left, 2);
    EXPECT_EQ(bitmap.Top, 3);
    EXPECT_EQ(bitmap.Delay, 70u);
    EXPECT_EQ(bitmap.TransparentColor, 0x01000002u);
    EXPECT_EQ(bitmap.Disposal, 2);
    EXPECT_EQ(bitmap.RowOrder, 0);
    EXPECT_EQ(bitmap.Field48, 0);
}

}  // namespace
