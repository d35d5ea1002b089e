// The host guide's code examples (docs/host-guide.md, built by docs/CMakeLists.txt), each run on
// the files of the corpus as a reader of the guide would run it: every one must succeed.
#include <gtest/gtest.h>

#include <string>

#include "tests/linux/gifkit_runner.h"
#include "tests/support/test_files.h"

namespace {

TEST(HostGuide, EveryExampleRunsOnTheCorpus) {
    const std::vector<std::string> files = corpusGifs("gif-test-suite/gifs");
    ASSERT_FALSE(files.empty());
    ASSERT_GE(GIF_GUIDE_EXAMPLE_COUNT, 4);
    for (int number = 1; number <= GIF_GUIDE_EXAMPLE_COUNT; ++number) {
        const std::string program =
            std::string(GIF_BINARY_DIR) + "/bin/guide_example_" + std::to_string(number);
        for (const std::string& path : files) {
            ScratchFolder folder;
            const GifkitRun run =
                runShell(quoted(program) + " " + quoted(path) + " " + quoted(folder.path()));
            EXPECT_EQ(run.status, 0) << "example " << number << " on " << path << ": " << run.err;
        }
    }
}

}  // namespace
