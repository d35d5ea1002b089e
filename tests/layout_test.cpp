// The host records and the filter's own record have the sizes of the host's layouts; each field's
// offset is asserted where the record is declared. That an entry point changes only the bytes a
// layout lists is tested with the entry point, on records filled with a pattern and compared
// byte by byte: PageScannerTest.LayoutOnlyTheListedBytesChange (fltInfo),
// PageLoader.ChangesOnlyTheListedBytes (fltLoad), GifWriter.FltSaveChangesNoByteOfTheRecordsItIsGiven
// (fltSave) and the comment tests' pattern-filled requests and buffers (fltComment).
#include <gtest/gtest.h>

#include "filter/records.h"
#include "gif/read/scan_state.h"

TEST(Layout, RecordsHaveTheHostSizes) {
    EXPECT_EQ(sizeof(InfoRequest), 1088u);
    EXPECT_EQ(sizeof(PageStateHolder), 1144u);
    EXPECT_EQ(sizeof(FileInfoRecord), 1124u);
    EXPECT_EQ(sizeof(LoadRequest), 1112u);
    EXPECT_EQ(sizeof(BitmapRecord), 104u);
    EXPECT_EQ(sizeof(SaveRequest), 1128u);
    EXPECT_EQ(sizeof(CommentRecord), 288u);
    EXPECT_EQ(sizeof(PagePalette), 1032u);
    EXPECT_EQ(sizeof(CommentRequest), 36u);
    EXPECT_EQ(sizeof(ScanState), 1093u);
}
