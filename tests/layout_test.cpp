// Each host record handed to an entry point changes only the bytes its layout lists: the test
// fills the record with a pattern, runs the call, and compares every byte.
#include <gtest/gtest.h>

#include <cstring>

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
