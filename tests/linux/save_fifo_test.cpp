// Saving into a FIFO. Opened for reading and writing, a FIFO would never wait for a reader and
// would take bytes that nobody reads; the kernel opens it for writing only, without waiting, so
// a save with no reader fails at once (fltSave's failed creation) and with a reader every byte
// reaches it. An append never walks a FIFO: only a plain file can take a page that way, so the
// save creates a new file in the FIFO as it would in place of any file it cannot append to.
// Each save runs in a child process, so that a save that waits for ever fails the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/append_pages.h"
#include "tests/linux/giflib_oracle.h"
#include "tests/support/test_files.h"

namespace {

using namespace append_pages;

struct FifoSave {
    int32_t result = 0;  // what fltSave returned, or 0 when the save never ended
    Bytes received;      // what a reader got, when there was one
};

// A save of `page` into a new FIFO, with a reader on it or none.
FifoSave saveIntoFifo(const PageToSave& page, bool append, bool withReader) {
    FifoSave outcome;
    TempFile fifo(".fifo");
    if (mkfifo(fifo.name(), 0600) != 0) return outcome;
    // Opened before the writer, without waiting for one; reads then never wait either.
    const int reader = withReader ? open(fifo.name(), O_RDONLY | O_NONBLOCK) : -1;
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);  // a save that waits for ever ends here, and is a failure
        _exit(100 + savePageTo(fifo.path(), page, append));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(child, &status, WNOHANG) == child;
        char chunk[4096];
        ssize_t got;
        while (reader >= 0 && (got = read(reader, chunk, sizeof chunk)) > 0)
            outcome.received.insert(outcome.received.end(), chunk, chunk + got);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    if (reader >= 0) close(reader);
    if (ended && WIFEXITED(status)) outcome.result = WEXITSTATUS(status) - 100;
    return outcome;
}

std::optional<OracleFile> giflibReading(const Bytes& bytes) {
    TempFile copy(bytes);
    return readWithGiflib(copy.path());
}

}  // namespace

TEST(SaveIntoFifo, WithoutAReaderFailsAtOnce) {
    for (const bool append : {false, true}) {
        const FifoSave save = saveIntoFifo(kAppended, append, false);
        EXPECT_EQ(save.result, ResultCreateFailed) << (append ? "append" : "new file");
    }
}

TEST(SaveIntoFifo, WithAReaderEveryByteReachesIt) {
    const PageToSave large = {400, 300, 21, 0};  // well over what a pipe holds
    struct Case {
        const char* what;
        PageToSave page;
        bool append;
    };
    const Case kCases[] = {
        {"small page", kAppended, false},
        {"page larger than the pipe", large, false},
        {"append: a new file", kAppended, true},
    };
    for (const Case& c : kCases) {
        const FifoSave save = saveIntoFifo(c.page, c.append, true);
        ASSERT_EQ(save.result, ResultOk) << c.what;
        // The same bytes as the same save to a plain file that does not exist yet.
        TempFile plain;
        ASSERT_EQ(savePageTo(plain.path(), c.page, c.append), ResultOk);
        EXPECT_EQ(save.received, readFileBytes(plain.path())) << c.what;
        const std::optional<OracleFile> read = giflibReading(save.received);
        ASSERT_TRUE(read.has_value()) << c.what;
        EXPECT_EQ(read->pages.size(), 1u) << c.what;
    }
}
