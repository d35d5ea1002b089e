// The test programs' own file helpers: both builds (the Windows one under Wine, given Unix
// folders in the environment) must reach the corpus and write temporary files.
#include <gtest/gtest.h>

#include "tests/support/test_files.h"

TEST(TestFiles, CorpusIsReachable) {
    const std::vector<uint8_t> bytes = readFileBytes(corpusPath("conformance/255-codes.gif"));
    ASSERT_GE(bytes.size(), 6u) << corpusPath("conformance/255-codes.gif");
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "GIF");
}

TEST(TestFiles, TempFileHoldsItsBytesAndGoesAway) {
    const std::vector<uint8_t> bytes = {0x47, 0x49, 0x46, 0x00, 0x0A, 0x0D, 0x1A, 0xFF};
    std::string path;
    {
        TempFile file(bytes);
        path = file.path();
        EXPECT_EQ(readFileBytes(path), bytes);  // binary: no newline translation
    }
    EXPECT_FALSE(fileExists(path));
}

TEST(TestFiles, TempFilesHaveDistinctNames) {
    TempFile first(".gif");
    TempFile second(".gif");
    EXPECT_NE(first.path(), second.path());
}
