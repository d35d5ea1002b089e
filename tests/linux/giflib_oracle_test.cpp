// The oracle itself: what giflib writes, giflib reads back the same.
#include <gtest/gtest.h>

#include "tests/linux/giflib_oracle.h"
#include "tests/support/test_files.h"

TEST(GiflibOracle, RoundTripsPagesCommentsAndLoop) {
    OracleFile file;
    file.screenWidth = 7;
    file.screenHeight = 5;
    file.globalColors = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    file.loopCount = 3;
    OraclePage page;
    page.width = 7;
    page.height = 5;
    // Makes the writer send rows as 0, 4, 2, 1, 3, while the pixels read back must be in
    // top-to-bottom order.
    page.interlace = true;
    page.comments = {"hello"};
    page.control = OracleControl{2, false, 10, 1};
    // 7 × 5 = 35 indices, all within the four global colours. As 7 % 4 is 3, neighbouring rows
    // start at different values, so swapping them would show.
    for (int i = 0; i < 35; ++i) page.pixels.push_back(static_cast<uint8_t>(i % 4));
    file.pages.push_back(page);
    TempFile gif;
    ASSERT_TRUE(writeWithGiflib(gif.path(), file));
    auto back = readWithGiflib(gif.path());
    ASSERT_TRUE(back);
    // Stops the test here if the count is wrong, since the checks below index page 0.
    ASSERT_EQ(back->pages.size(), 1u);
    EXPECT_EQ(back->pages[0].pixels, page.pixels);
    EXPECT_EQ(back->pages[0].comments, page.comments);
    EXPECT_EQ(back->loopCount, 3);
    ASSERT_TRUE(back->pages[0].control);
    EXPECT_EQ(back->pages[0].control->transparent, 1);
}
