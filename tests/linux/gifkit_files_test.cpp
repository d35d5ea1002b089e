// What gifkit does to the files around it: outputs through links, into devices, FIFOs and
// standard output; the outputs make refuses; standard input as an input; an interrupted run.
// Results are read back with giflib and libpng.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include "tests/linux/giflib_oracle.h"
#include "tests/linux/gifkit_runner.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Two small indexed PNG files: a 4x3 one of colour 1 and a 5x2 one of colour 2.
struct Inputs {
    ScratchFolder folder;
    std::string a, b;
    Inputs() : a(folder / "a.png"), b(folder / "b.png") {
        const std::vector<Rgba8> palette = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}};
        EXPECT_TRUE(writeIndexedFile(a, 4, 3, std::vector<uint8_t>(12, 1), palette));
        EXPECT_TRUE(writeIndexedFile(b, 5, 2, std::vector<uint8_t>(10, 2), palette));
    }
};

// The page sizes giflib reads from a GIF file, e.g. "4x3 5x2"; "none" when it refuses it.
std::string pageSizes(const std::string& path) {
    const auto file = readWithGiflib(path);
    if (!file) return "none";
    std::string sizes;
    for (const OraclePage& page : file->pages)
        sizes += (sizes.empty() ? "" : " ") + std::to_string(page.width) + "x" +
                 std::to_string(page.height);
    return sizes;
}

TEST(GifkitOutputs, ALinkIsWrittenThroughAndStays) {
    Inputs in;
    const std::string target = in.folder / "target.gif", link = in.folder / "link.gif";
    ASSERT_EQ(runGifkitWith({"make", target, in.a}).status, 0);
    ASSERT_EQ(symlink("target.gif", link.c_str()), 0);
    const GifkitRun run = runGifkitWith({"make", "--force", link, in.b, in.a});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(pageSizes(target), "5x2 4x3");
    EXPECT_FALSE(hasTemporaryFile(in.folder.path()));
    // A link to a file that is not there yet creates the file it names.
    const std::string dangling = in.folder / "dangling.gif";
    ASSERT_EQ(symlink("later.gif", dangling.c_str()), 0);
    ASSERT_EQ(runGifkitWith({"make", "--force", dangling, in.a}).status, 0);
    EXPECT_EQ(pageSizes(in.folder / "later.gif"), "4x3");
    ASSERT_EQ(lstat(dangling.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// Links and files planted at every name an earlier, predictable scheme used for temporary files
// (".NAME.tmp-PID-N" beside the output, ".gifkit-NAME.tmp-PID-N" in TMPDIR), in a folder anyone
// may write to and that is not sticky: gifkit's PID is the shell's, which exec hands over.
// Nothing outside the outputs may change.
TEST(GifkitOutputs, PlantedLinksAndFilesAtTemporaryNamesAreLeftAlone) {
    Inputs in;
    const std::string shared = in.folder / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const std::string victim = in.folder / "victim";
    const std::vector<uint8_t> precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    writeFileBytes(victim, precious);
    const std::string gif = in.folder / "in.gif";
    ASSERT_EQ(runGifkitWith({"make", gif, in.a, in.b}).status, 0);
    const std::string names[] = {".out.gif.tmp-", ".gifkit-stdout.tmp-",
                                 ".gifkit-gifkit-input.tmp-", ".in-page-1.png.tmp-",
                                 ".gifkit-out.gif.tmp-"};
    std::string plant = "cd " + quoted(shared) + " && for n in 0 1 2 3 4 5; do for name in";
    for (const std::string& name : names) plant += " " + name + "$$-$n";
    plant += "; do ln -s " + quoted(victim) +
             " \"$name\"; done; done; echo planted >.out.gif.tmp-$$-6; ";
    struct Case {
        const char* name;
        std::string command;
    };
    const std::string out = shared + "/out.gif";
    const std::string tmp = "TMPDIR=" + quoted(shared) + " exec ";
    const Case cases[] = {
        {"make beside the output", tmp + gifkitCommand({"make", out, in.a, in.b})},
        {"make to standard output", tmp + gifkitCommand({"make", "-", in.a}) + " >/dev/null"},
        {"edit from standard input",
         tmp + gifkitCommand({"edit", "-", "-o", out, "--force", "--delay", "3"}) + " <" +
             quoted(gif)},
        {"extract from standard input",
         tmp + gifkitCommand({"extract", "-o", shared, "--force", "-"}) + " <" + quoted(gif)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GifkitRun run = runShell(plant + c.command);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readFileBytes(victim), precious);
        for (const std::string& name : listing(shared)) {
            const std::string path = shared + "/" + name;
            struct stat status;
            ASSERT_EQ(lstat(path.c_str(), &status), 0);
            if (name.find(".tmp-") == std::string::npos) continue;
            EXPECT_TRUE(S_ISLNK(status.st_mode) || name.find("-6") != std::string::npos)
                << name << " is no longer the link planted there";
            if (!S_ISLNK(status.st_mode)) {
                EXPECT_EQ(readFileBytes(path),
                          std::vector<uint8_t>({'p', 'l', 'a', 'n', 't', 'e', 'd', '\n'}));
            }
            std::remove(path.c_str());
        }
    }
    EXPECT_EQ(pageSizes(out), "4x3 5x2");
}

// The finished file is flushed before it takes its name and its folder after, and it is made in
// a private folder (mode 0700) that goes afterwards: the system calls, as strace sees them.
TEST(GifkitOutputs, TheFileReachesTheDiskBeforeItsName) {
    Inputs in;
    const std::string out = in.folder / "out.gif", trace = in.folder / "trace";
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        std::vector<std::string> make = {"make", out, in.a, in.b};
        if (force) make.insert(make.begin() + 1, "--force");
        // The leak check of a sanitizer build cannot run under ptrace.
        const GifkitRun run = runShell(
            "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -qq -o " + quoted(trace) +
            " -e trace=mkdir,openat,fsync,rename,link,rmdir " + gifkitCommand(make));
        ASSERT_EQ(run.status, 0) << run.err;
        const auto bytes = readFileBytes(trace);
        const std::string calls(bytes.begin(), bytes.end());
        const size_t made = calls.find(".out.gif.tmp-");
        ASSERT_NE(made, std::string::npos) << calls;
        EXPECT_NE(calls.find(", 0700) = 0", made), std::string::npos) << calls;
        const size_t named = calls.find(force ? "rename(" : "link(", made);
        ASSERT_NE(named, std::string::npos) << calls;
        const size_t before = calls.rfind("fsync(", named), after = calls.find("fsync(", named);
        EXPECT_TRUE(before != std::string::npos && before > made) << calls;
        EXPECT_NE(after, std::string::npos) << calls;
        EXPECT_NE(calls.find("rmdir(", named), std::string::npos) << calls;
        EXPECT_EQ(pageSizes(out), "4x3 5x2");
    }
}

// Outputs that are not regular files get the finished GIF copied into them.
TEST(GifkitOutputs, StreamsGetAWholeGif) {
    Inputs in;
    const std::string got = in.folder / "got.gif";
    struct Case {
        const char* name;
        std::string command;
    };
    const Case cases[] = {
        {"- to a pipe", gifkitCommand({"make", "-", in.a, in.b}) + " | cat >" + quoted(got)},
        {"- to a file", gifkitCommand({"make", "-", in.a, in.b}) + " >" + quoted(got)},
        {"/dev/stdout to a pipe",
         gifkitCommand({"make", "--force", "/dev/stdout", in.a, in.b}) + " | cat >" + quoted(got)},
        {"/dev/stdout to a file",
         gifkitCommand({"make", "/dev/stdout", in.a, in.b}) + " >" + quoted(got)},
        {"a FIFO read by cat", "mkfifo " + quoted(in.folder / "fifo") + " && { cat " +
                                   quoted(in.folder / "fifo") + " >" + quoted(got) + " & } && " +
                                   gifkitCommand({"make", in.folder / "fifo", in.a, in.b}) +
                                   " && wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(got.c_str());
        const GifkitRun run = runShell(c.command);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(pageSizes(got), "4x3 5x2");
        EXPECT_FALSE(hasTemporaryFile(in.folder.path()));
        std::remove((in.folder / "fifo").c_str());
    }
    struct stat status;
    ASSERT_EQ(lstat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(runGifkitWith({"make", "--force", "/dev/null", in.a}).status, 0);
    ASSERT_EQ(lstat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device node was replaced";
}

// An OUT that would eat an input, is named like a PNG file, or is some other file is refused
// with one line, even with --force, and stays as it was.
TEST(GifkitOutputs, MakeRefusesAnOutThatIsNotItsToReplace) {
    Inputs in;
    writeFileBytes(in.folder / "notes.txt", {'k', 'e', 'e', 'p'});
    ASSERT_EQ(symlink("a.png", (in.folder / "alias.gif").c_str()), 0);
    ASSERT_EQ(link((in.folder / "b.png").c_str(), (in.folder / "hard.gif").c_str()), 0);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string untouched;
        const char* mentions;
    };
    const Case cases[] = {
        {"a forgotten OUT: the first PNG", {"make", "--force", in.a, in.b}, in.a, ".png"},
        {"OUT is an input through a link",
         {"make", "--force", in.folder / "alias.gif", in.a},
         in.a,
         "input"},
        {"OUT is an input by another name",
         {"make", "--force", in.folder / "hard.gif", in.a, in.b},
         in.b,
         "input"},
        {"an existing file that is not a GIF",
         {"make", "--force", in.folder / "notes.txt", in.a},
         in.folder / "notes.txt",
         "not a GIF"},
        {"a folder that does not exist",
         {"make", in.folder / "nowhere/x.gif", in.a},
         "",
         "does not exist"},
        {"a directory", {"make", "--force", in.folder.path(), in.a}, "", "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before =
            c.untouched.empty() ? std::vector<uint8_t>() : readFileBytes(c.untouched);
        const GifkitRun run = runGifkitWith(c.arguments);
        EXPECT_EQ(run.status, 1);
        const auto lines = run.errLines();
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << lines[0];
        if (!c.untouched.empty()) { EXPECT_EQ(readFileBytes(c.untouched), before); }
    }
    EXPECT_EQ(listing(in.folder.path()),
              (std::vector<std::string>{"a.png", "alias.gif", "b.png", "hard.gif", "notes.txt"}));
}

TEST(GifkitInputs, StandardInputIsReadLikeAFile) {
    Inputs in;
    const std::string gif = in.folder / "anim.gif";
    ASSERT_EQ(runGifkitWith({"make", "--comment", "from stdin", gif, in.a, in.b}).status, 0);
    const GifkitRun file = runGifkitWith({"info", "--json", gif});
    ASSERT_EQ(file.status, 0) << file.err;
    // The copies of standard input go into TMPDIR, and go away again.
    const std::string tmp = in.folder / "tmp";
    fs::create_directory(tmp);
    const std::string env = "TMPDIR=" + quoted(tmp) + " ";
    for (const std::string& name : {std::string("-"), std::string("/dev/stdin")}) {
        SCOPED_TRACE(name);
        const GifkitRun piped =
            runShell("cat " + quoted(gif) + " | " + env + gifkitCommand({"info", "--json", name}));
        ASSERT_EQ(piped.status, 0) << piped.err;
        std::string expected = file.out;
        expected.replace(expected.find(gif), gif.size(), name);
        EXPECT_EQ(piped.out, expected);
    }
    EXPECT_TRUE(listing(tmp).empty());
    // A reader that stops early leaves no temporary file either.
    runShell(env + gifkitCommand({"make", "-", in.a, in.b}) + " | head -c 1 >/dev/null");
    EXPECT_TRUE(listing(tmp).empty());
    const std::string out = in.folder / "out";
    const GifkitRun extracted = runGifkitWith({"extract", "-o", out, "-"}, gif);
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(listing(out), (std::vector<std::string>{"stdin-page-1.png", "stdin-page-2.png"}));
    Picture page;
    ASSERT_TRUE(readRgbaFile(out + "/stdin-page-2.png", page));
    EXPECT_EQ(page.width, 5);
}

TEST(GifkitInputs, MessagesNameTheSystemsReason) {
    Inputs in;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* mentions;
    };
    const Case cases[] = {
        {"a directory given as a file", {"info", in.folder.path()}, "is a directory"},
        {"a directory to extract",
         {"extract", "-o", in.folder / "o", in.folder.path()},
         "is a directory"},
        {"a missing file", {"info", in.folder / "missing.gif"}, "does not exist"},
        {"an output folder under a missing one",
         {"extract", "-o", in.folder / "no/such", in.a},
         "does not exist"},
        {"--each-page alone", {"extract", "--each-page", in.a}, "--each-page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GifkitRun run = runGifkitWith(c.arguments);
        EXPECT_NE(run.status, 0);
        const auto lines = run.errLines();
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << lines[0];
    }
    EXPECT_EQ(runGifkitWith({"extract", "--each-page", in.a}).status, 2);
    EXPECT_FALSE(fs::exists(in.folder / "o")) << "a failed extract left the folder it made";
}

// A signal in the middle of an extract of a large file: the temporary files go, the folder
// made for the outputs goes, and the exit status says which signal it was.
TEST(GifkitInterruption, LeavesNoTemporaryFileBehind) {
    ScratchFolder folder;
    ASSERT_TRUE(writeNoisePng(folder / "noise.png", 1200, 12345));
    const std::string gif = folder / "large.gif";
    ASSERT_EQ(runGifkitWith({"make", gif, folder / "noise.png", folder / "noise.png",
                             folder / "noise.png", folder / "noise.png", folder / "noise.png",
                             folder / "noise.png"})
                  .status,
              0);
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const std::string out = folder / "out";
        const InterruptedRun run =
            interruptGifkit({"extract", "--pages", "--frames", "-o", out, gif}, out, c.signal);
        ASSERT_TRUE(run.started);
        EXPECT_TRUE(run.temporarySeen);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status);
        EXPECT_FALSE(fs::exists(out)) << (fs::exists(out) ? listing(out).size() : 0u);
        std::error_code ignored;
        fs::remove_all(out, ignored);
    }
}

}  // namespace
