// A long run of loads of pages with the same colours holds one palette: every load of a page
// of a file with a global colour table gets the same handle, whose entries are the table's,
// and the kernel holds at most one palette more after all the loads than before them (none
// more when an earlier run in the process made it already).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/records.h"
#include "filter/results.h"
#include "host/kernel_services.h"
#include "kernel/kernel_control.h"
#include "kernel/kernel_testing.h"
#include "tests/page_session.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_files.h"

namespace {

int32_t KERNEL_CALL acceptRow(int32_t, BitmapRecord*, uint8_t*, int32_t, int32_t, int32_t,
                              int32_t) {
    return 1;
}

// A 4x2 page of 4 colours in a global table of colours no other test uses.
std::vector<uint8_t> smallPageFile(std::vector<uint8_t>* rgb) {
    *rgb = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE, 0x11, 0x35, 0x79, 0xBD};
    GifBuilder gif;
    gif.header(4, 2, 0x81).colorTable(4, *rgb);
    gif.image(0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, 2);
    return gif.trailer().bytes;
}

}  // namespace

TEST(PaletteFlatMemory, EveryLoadOfAPageWithTheSameColoursGetsTheSameHandle) {
    std::vector<uint8_t> rgb;
    TempFile file(smallPageFile(&rgb));
    reliability::PageSession session(file.path());
    ASSERT_TRUE(session.isOpen());
    ASSERT_EQ(session.locate(1), ResultOk);

    // Each load opens the file anew; under Wine an open costs about half a millisecond, so the
    // Windows run makes fewer loads of the same kind.
#if defined(_WIN32)
    constexpr int kLoads = 5000;
#else
    constexpr int kLoads = 100000;
#endif
    int32_t palettesBefore = 0;
    int64_t bytesBefore = 0;
    kernelTestingPaletteTotals(&palettesBefore, &bytesBefore);
    uint32_t first = 0;
    int differing = 0;
    for (int i = 0; i < kLoads; ++i) {
        BitmapRecord bitmap;
        std::memset(&bitmap, 0, sizeof bitmap);
        bitmap.Width = 4;
        bitmap.Height = 2;
        bitmap.BitsPerPixel = 8;
        bitmap.BytesPerLine = 4;
        LoadRequest request;
        std::memset(&request, 0, sizeof request);
        request.FileName = file.name();
        request.Bitmap = &bitmap;
        request.Callback = acceptRow;
        request.Holder = &session.holder;
        ASSERT_EQ(filterModule().load(&request), ResultOk) << "load " << i;
        if (i == 0) first = bitmap.PaletteHandle;
        if (bitmap.PaletteHandle != first) ++differing;
    }
    EXPECT_NE(first, 0u);
    EXPECT_EQ(differing, 0);
    int32_t palettesAfter = 0;
    int64_t bytesAfter = 0;
    kernelTestingPaletteTotals(&palettesAfter, &bytesAfter);
    EXPECT_LE(palettesAfter - palettesBefore, 1);
    EXPECT_LE(bytesAfter - bytesBefore,
              4 * static_cast<int64_t>(sizeof(PaletteEntry)));  // 4 entries, not 256
    PaletteEntry entries[kPaletteEntries] = {};
    ASSERT_EQ(kernelPaletteEntries(first, entries, kPaletteEntries), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].Red, rgb[static_cast<size_t>(3 * i)]) << i;
        EXPECT_EQ(entries[i].Green, rgb[static_cast<size_t>(3 * i + 1)]) << i;
        EXPECT_EQ(entries[i].Blue, rgb[static_cast<size_t>(3 * i + 2)]) << i;
    }
}
