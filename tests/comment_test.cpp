// fltComment through the loaded module: which comment belongs to which page, how much of it
// reaches the buffer, and what bad files and failing kernel calls give.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/results.h"
#include "host/kernel_services.h"
#include "tests/support/filter_module.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Buffer and request are filled with this value before a call, so that a byte the module writes
// shows up as a change.
constexpr uint8_t kUntouched = 0xA5;
constexpr size_t kBufferBytes = 1024;

struct CommentResult {
    int32_t result;
    Bytes buffer;  // the whole buffer afterwards, kUntouched where nothing was written
};

CommentResult askComment(const char* name, int32_t page, bool withBuffer = true,
                         uint32_t bufferSize = kBufferBytes, int32_t kind = 3) {
    Bytes buffer(kBufferBytes, kUntouched);
    CommentRequest request;
    // Filling the struct first gives its padding and unset fields known bytes, which lets the
    // memcmp below compare it whole rather than field by field.
    std::memset(&request, kUntouched, sizeof(request));
    request.FileName = name;
    request.Kind = kind;
    request.Buffer = withBuffer ? buffer.data() : nullptr;
    // The size passed on is only a claim and may differ from the vector's real kBufferBytes;
    // several tests depend on that.
    request.BufferSize = bufferSize;
    request.PageNumber = page;
    const CommentRequest before = request;
    const int32_t result = filterModule().comment(&request);
    EXPECT_EQ(0, std::memcmp(&request, &before, sizeof(request))) << "the request is only read";
    return {result, buffer};
}

// The text the buffer should hold: the comment's first bytes, then untouched bytes.
Bytes expectedBuffer(const std::string& text, size_t copied) {
    Bytes buffer(kBufferBytes, kUntouched);
    std::copy(text.begin(), text.begin() + static_cast<long>(copied), buffer.begin());
    return buffer;
}

GifBuilder screen(uint8_t packed = 0x80) {
    GifBuilder b;
    b.header(8, 8, packed, 0);
    // Bit 7 announces the global table and the low three bits give its size as 2 << n: 0x80 has 2
    // entries, 0x81 has 4 and 0x87 has 256.
    if (packed & 0x80) b.colorTable(2 << (packed & 7));
    return b;
}

GifBuilder& page(GifBuilder& b) { return b.image(0, 0, 2, 2, {0, 1, 1, 0}, 2); }

class CommentTest : public ::testing::Test {
  protected:
    // This runs while the recorder is still alive, and also after a test that ended early through
    // an ASSERT, so leaks are looked for there too.
    void TearDown() override {
        EXPECT_EQ(kernel.liveHandles(), 0u) << "the file is closed";
        EXPECT_EQ(kernel.liveBlocks(), 0u) << kernel.describe();
    }
    RecordingKernel kernel;
};

struct PageComment {
    int32_t page;
    std::string text;  // empty: no comment, result 0
};

struct CommentFile {
    const char* name;
    Bytes bytes;
    std::vector<PageComment> pages;
};

std::vector<CommentFile> commentFiles() {
    std::vector<CommentFile> files;
    {
        // A comment holds for later pages until another replaces it, so page 3 still gives "Bee".
        // Page 9 lies past the end and gets the last comment of the file; 0 and -3 act as page 1.
        GifBuilder b = screen();
        b.comment("A");
        page(b).comment("Bee");
        page(b);
        page(b).trailer();
        files.push_back({"A, page, B, page, page",
                         b.bytes,
                         {{1, "A"}, {2, "Bee"}, {3, "Bee"}, {9, "Bee"}, {0, "A"}, {-3, "A"}}});
    }
    {
        // The comment stands after the last page, so page 1 does not get it, yet a page number
        // past the end does: 2 and 100 both give "A".
        GifBuilder b = screen();
        page(b).comment("A").trailer();
        files.push_back({"page, A, trailer", b.bytes, {{1, ""}, {2, "A"}, {100, "A"}}});
    }
    {
        GifBuilder b = screen();
        b.comment("first").comment("second");
        page(b).trailer();
        files.push_back({"two before page 1", b.bytes, {{1, "second"}}});
    }
    {
        GifBuilder b = screen(0x00);
        // The plain text block takes page number 1, which moves the image to page 2. Page 3 is
        // then past the end and gives "B" as well.
        b.comment("A").plainText(0, 0, 8, 8, 8, 8, 1, 0, "x").comment("B");
        page(b).trailer();
        files.push_back({"plain text is a page", b.bytes, {{1, "A"}, {2, "B"}, {3, "B"}}});
    }
    {
        // Long comments in full and in tiny sub-blocks, around a control extension and a page
        // with a local colour table.
        const std::string longText(700, 'q');
        std::string varied;
        for (int i = 0; i < 40; ++i) varied += static_cast<char>('a' + i % 26);
        // The reader has to step over exact lengths here: a 256-entry global table (768 bytes),
        // then a local table of 2 << 2 = 8 entries announced by packed 0x82. The 700-byte comment
        // needs sub-blocks of 255, 255 and 190.
        GifBuilder b = screen(0x87);
        b.comment(longText).graphicControl(4, 10, 0);
        b.descriptor(0, 0, 2, 2, 0x82)
            .colorTable(8)
            .imageData(2, lzwLiteralStream({0, 1, 2, 3}, 2));
        b.comment(varied, 1).loop(0);
        page(b).trailer();
        files.push_back({"long and split comments", b.bytes, {{1, longText}, {2, varied}}});
    }
    {
        GifBuilder b = screen();
        b.raw({0x21, 0xFE, 0x00});
        page(b).trailer();
        files.push_back({"lone terminator", b.bytes, {{1, ""}}});
    }
    {
        // Application blocks are not examined here: a wrong identifier size is just skipped.
        GifBuilder b = screen();
        b.comment("kept").raw({0x21, 0xFF, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x00});
        // The identifier size is right this time, but the data sub-block carries five bytes before
        // its terminator, so the walk has to follow the count byte.
        b.raw({0x21, 0xFF, 0x0B, 'N',  'E', 'T', 'S', 'C', 'A', 'P', 'E',
               '2',  '.',  '0',  0x05, 2,   0,   0,   0,   0,   0});
        page(b).trailer();
        files.push_back({"odd application blocks", b.bytes, {{1, "kept"}}});
    }
    {
        GifBuilder b = screen();
        page(b).trailer();
        files.push_back({"no comment at all", b.bytes, {{1, ""}, {2, ""}}});
    }
    return files;
}

TEST_F(CommentTest, EachPageGetsTheLastCommentBeforeIt) {
    for (const CommentFile& file : commentFiles()) {
        SCOPED_TRACE(file.name);
        TempFile gif(file.bytes);
        for (const PageComment& p : file.pages) {
            SCOPED_TRACE("page " + std::to_string(p.page));
            const CommentResult collected = askComment(gif.name(), p.page);
            EXPECT_EQ(collected.result, static_cast<int32_t>(p.text.size()));
            EXPECT_EQ(collected.buffer, expectedBuffer(p.text, p.text.size()));
            const CommentResult measured = askComment(gif.name(), p.page, false);
            EXPECT_EQ(measured.result, static_cast<int32_t>(p.text.size()));
        }
    }
}

TEST_F(CommentTest, BufferTakesWhatFitsAndTheResultIsTheFullLength) {
    GifBuilder b = screen();
    // Sub-blocks of two bytes split the text as He, ll, o, so size 1 cuts inside the first, 3
    // inside the second, and 4 falls on a boundary.
    b.comment("Hello", 2);
    page(b).trailer();
    TempFile gif(b.bytes);
    // Size 0 copies nothing but still reports 5. With 10, the bytes after the fifth stay
    // untouched, so no terminating zero is added.
    for (uint32_t size : {0u, 1u, 3u, 4u, 5u, 10u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("buffer of " + std::to_string(size));
        const CommentResult r = askComment(gif.name(), 1, true, size);
        EXPECT_EQ(r.result, 5);
        EXPECT_EQ(r.buffer, expectedBuffer("Hello", std::min<uint32_t>(size, 5)));
    }
}

TEST_F(CommentTest, WithoutABufferTheTextIsOnlyMeasured) {
    const std::string text(3000, 'z');
    GifBuilder b = screen(0x87);
    b.comment(text);
    page(b).trailer();
    TempFile gif(b.bytes);
    kernel.reset();
    EXPECT_EQ(askComment(gif.name(), 1, false).result, 3000);
    EXPECT_EQ(kernel.count(Service::Alloc) + kernel.count(Service::Realloc), 0);
    // Header, introducers, labels, count bytes and the descriptor; neither the global table nor
    // the text.
    EXPECT_LT(kernel.bytesRead(), 13 + 60);
    EXPECT_EQ(kernel.callsOf(Service::Open)[0].args[1], 0x8000);
    EXPECT_EQ(kernel.callsOf(Service::Open)[0].args[2], 0x100);
}

TEST_F(CommentTest, OtherKindsReturnZeroWithoutOpening) {
    for (int32_t kind : {2, 0, 4, -3}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        // The path does not exist, so an attempt to open it would give ResultOpenFailed instead of
        // 0.
        const CommentResult r = askComment("/nonexistent/file.gif", 1, true, kBufferBytes, kind);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.buffer, Bytes(kBufferBytes, kUntouched));
    }
    EXPECT_EQ(kernel.count(Service::Open), 0);
}

TEST_F(CommentTest, MissingFileIsOpenFailed) {
    EXPECT_EQ(askComment("/nonexistent/file.gif", 1).result, ResultOpenFailed);
    GifBuilder b = screen();
    b.comment("x");
    page(b).trailer();
    TempFile gif(b.bytes);
    kernel.reset();
    kernel.failCall(Service::Open, 1);
    EXPECT_EQ(askComment(gif.name(), 1).result, ResultOpenFailed);
}

struct BadCommentFile {
    const char* name;
    Bytes bytes;
    int32_t page;
    int32_t result;
};

std::vector<BadCommentFile> badCommentFiles() {
    // In files built this way page 1 and its comment are whole and the tail follows directly, so
    // the failure appears only when a later page is asked for.
    auto after = [](Bytes tail) {
        GifBuilder b = screen();
        b.comment("c");
        page(b).raw(tail);
        return b.bytes;
    };
    GifBuilder cutComment = screen();
    page(cutComment).raw({0x21, 0xFE, 0x05, 'a', 'b'});
    GifBuilder signature = screen();
    signature.bytes[0] = 'J';
    page(signature).trailer();
    // The page asked for decides how far the reader must go. A cut inside page 2's head fails for
    // page 2, but cut text or image data follows a complete head, so those rows ask for page 3.
    return {
        {"empty", {}, 1, ResultReadFailed},
        {"12 bytes", {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0, 0}, 1, ResultReadFailed},
        {"signature", signature.bytes, 1, ResultBadFormat},
        {"no page",
         [] {
             // With no page at all, even a properly ended file gives ResultBadFormat, although it
             // has a comment. With at least one page, a number past the end would get the last
             // comment instead.
             GifBuilder b = screen();
             return b.comment("x").trailer().bytes;
         }(),
         1, ResultBadFormat},
        {"no page, beyond",
         [] {
             GifBuilder b = screen();
             return b.trailer().bytes;
         }(),
         5, ResultBadFormat},
        {"cut comment of page 2", cutComment.bytes, 2, ResultReadFailed},
        {"end where an introducer is due", after({}), 2, ResultReadFailed},
        {"introducer 0x00", after({0x00}), 2, ResultBadFormat},
        {"no label", after({0x21}), 2, ResultReadFailed},
        {"cut descriptor", after({0x2C, 1, 2, 3}), 2, ResultReadFailed},
        {"plain text block of 11", after({0x21, 0x01, 0x0B, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0}), 2,
         ResultBadFormat},
        {"cut plain text header", after({0x21, 0x01, 0x0C, 0, 0, 0}), 2, ResultReadFailed},
        {"cut plain text", after({0x21, 0x01, 0x0C, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 0x04, 'a'}),
         3, ResultReadFailed},
        {"cut image data", after({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x09, 0x01}), 3,
         ResultReadFailed},
        {"cut extension", after({0x21, 0x99, 0x03, 'a'}), 2, ResultReadFailed},
    };
}

TEST_F(CommentTest, BadFilesGiveAClearResultAndWriteNothing) {
    for (const BadCommentFile& bad : badCommentFiles()) {
        SCOPED_TRACE(bad.name);
        TempFile gif(bad.bytes);
        for (bool withBuffer : {true, false}) {
            const CommentResult r = askComment(gif.name(), bad.page, withBuffer);
            EXPECT_EQ(r.result, bad.result);
            EXPECT_EQ(r.buffer, Bytes(kBufferBytes, kUntouched));
        }
    }
    // The page before the cut comment is found without reading it.
    GifBuilder b = screen();
    page(b).raw({0x21, 0xFE, 0x05, 'a', 'b'});
    TempFile gif(b.bytes);
    EXPECT_EQ(askComment(gif.name(), 1).result, 0);
}

TEST_F(CommentTest, FailedKernelCallsReleaseAndClose) {
    GifBuilder b = screen();
    b.comment("before");
    // 600 bytes span three sub-blocks, long enough that collecting the text calls for a second
    // reallocation, which the last row below relies on.
    page(b).comment(std::string(600, 'm'));
    page(b).trailer();
    TempFile gif(b.bytes);
    struct Failure {
        const char* name;
        Service service;
        int nth;
        int32_t result;
    };
    const Failure failures[] = {
        {"allocation", Service::Alloc, 1, ResultNoMemory},
        {"first reallocation", Service::Realloc, 1, ResultNoMemory},
        {"second reallocation", Service::Realloc, 2, ResultNoMemory},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        kernel.reset();
        kernel.failCall(f.service, f.nth);
        const CommentResult r = askComment(gif.name(), 2);
        EXPECT_EQ(r.result, f.result);
        EXPECT_EQ(r.buffer, Bytes(kBufferBytes, kUntouched));
        EXPECT_EQ(kernel.liveBlocks(), 0u);
        EXPECT_EQ(kernel.liveHandles(), 0u);
    }
    for (bool withBuffer : {true, false}) {
        // The loop fails the first read, then the second, and so on. Once nth exceeds the reads
        // the call makes, nothing is injected, the call must return 600 and the loop ends, so the
        // number of reads need not be known.
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("read " + std::to_string(nth));
            kernel.reset();
            kernel.failCall(Service::Read, nth);
            const CommentResult r = askComment(gif.name(), 2, withBuffer);
            if (kernel.failuresInjected() == 0) {
                EXPECT_EQ(r.result, 600);
                break;
            }
            EXPECT_EQ(r.result, ResultReadFailed);
            EXPECT_EQ(r.buffer, Bytes(kBufferBytes, kUntouched));
            EXPECT_EQ(kernel.liveHandles(), 0u);
        }
    }
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("seek " + std::to_string(nth));
        kernel.reset();
        kernel.failCall(Service::Seek, nth);
        const CommentResult r = askComment(gif.name(), 2);
        if (kernel.failuresInjected() == 0) break;
        // A failed seek is not tied to one outcome: either error code or a length is accepted.
        // What must hold each time is that the file is closed and its memory freed.
        EXPECT_TRUE(r.result == ResultReadFailed || r.result == ResultBadFormat || r.result >= 0)
            << r.result;
        EXPECT_EQ(kernel.liveHandles(), 0u);
        EXPECT_EQ(kernel.liveBlocks(), 0u);
    }
}

// Damaged copies of a file with comments and pages: a clear result, the buffer written only
// on success and never beyond its size, nothing left open or allocated.
TEST_F(CommentTest, DamagedFilesNeverBreakTheReader) {
    GifBuilder b = screen(0x81);
    b.comment("one").graphicControl(0, 1, 0);
    page(b).comment(std::string(40, 'x'), 7).plainText(0, 0, 8, 8, 8, 8, 1, 0, "t");
    b.descriptor(0, 0, 2, 2, 0x80).colorTable(2).imageData(2, lzwLiteralStream({0, 1, 1, 0}, 2));
    b.comment("end").trailer();
    // The fixed seed gives the same 300 variants on each run, so a reported variant number can be
    // reproduced.
    std::mt19937 random(777);
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE("variant " + std::to_string(n));
        Bytes bytes = b.bytes;
        for (int changes = 1 + static_cast<int>(random() % 4); changes > 0; --changes) {
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        }
        TempFile gif(bytes);
        // The file as built has three pages, so these numbers ask for the first, the last and one
        // past the end, though damage may change how many are found.
        for (int32_t pageNumber : {1, 3, 99}) {
            // The claimed size is 16 while the real buffer has 1024 bytes, so writing too far is
            // seen as a changed byte. A 40-byte comment returns 40, copies 16 and leaves 1008
            // untouched.
            const CommentResult r = askComment(gif.name(), pageNumber, true, 16);
            if (r.result >= 0) {
                const size_t copied = std::min<size_t>(16, static_cast<size_t>(r.result));
                EXPECT_EQ(Bytes(r.buffer.begin() + static_cast<long>(copied), r.buffer.end()),
                          Bytes(kBufferBytes - copied, kUntouched));
            } else {
                ASSERT_TRUE(r.result == ResultReadFailed || r.result == ResultBadFormat)
                    << r.result;
                EXPECT_EQ(r.buffer, Bytes(kBufferBytes, kUntouched));
            }
        }
        ASSERT_EQ(kernel.liveHandles(), 0u);
        ASSERT_EQ(kernel.liveBlocks(), 0u);
    }
}

// Every prefix of a file: ResultReadFailed until the prefix holds the wanted page's head (or
// the trailer, for a page beyond the end), then the comment of the whole file.
TEST_F(CommentTest, EveryPrefixFailsCleanlyOrGivesTheComment) {
    GifBuilder b = screen();
    b.comment("first").graphicControl(0, 5, 0);
    // A page's comment is settled once its head is complete: one introducer plus nine descriptor
    // bytes, 10 in all. Colour table and pixels are not needed.
    const size_t firstHead = b.bytes.size() + 10;
    page(b);
    const std::string second(300, 's');
    b.comment(second, 100);
    // A plain text head is 15 bytes: introducer, label, the size byte 0x0C and the 12 bytes it
    // counts.
    const size_t textHead = b.bytes.size() + 15;
    b.plainText(0, 0, 8, 8, 8, 8, 1, 0, "t");
    const size_t imageHead = b.bytes.size() + 10;
    b.descriptor(0, 0, 2, 2, 0x80).colorTable(2).imageData(2, lzwLiteralStream({0, 1, 1, 0}, 2));
    b.comment("trailing").trailer();
    struct Want {
        int32_t page;
        size_t needed;
        std::string text;
    };
    // Page 3 shares page 2's comment, since none stands between them. Page 9 does not exist, so
    // only the trailer, the file's last byte, shows that no further page or comment will come.
    const Want wants[] = {{1, firstHead, "first"},
                          {2, textHead, second},
                          {3, imageHead, second},
                          {9, b.bytes.size(), "trailing"}};
    for (size_t length = 0; length <= b.bytes.size(); ++length) {
        SCOPED_TRACE("prefix " + std::to_string(length));
        TempFile gif(Bytes(b.bytes.begin(), b.bytes.begin() + static_cast<long>(length)));
        for (const Want& w : wants) {
            SCOPED_TRACE("page " + std::to_string(w.page));
            for (bool withBuffer : {true, false}) {
                const CommentResult r = askComment(gif.name(), w.page, withBuffer);
                if (length >= w.needed) {
                    ASSERT_EQ(r.result, static_cast<int32_t>(w.text.size()));
                    if (withBuffer) { EXPECT_EQ(r.buffer, expectedBuffer(w.text, w.text.size())); }
                } else {
                    ASSERT_EQ(r.result, ResultReadFailed);
                    // A prefix may already hold the whole comment but end before the page's head.
                    // The text must then stay out of the buffer, so it cannot be copied to the
                    // caller while it is still being collected.
                    EXPECT_EQ(r.buffer, Bytes(kBufferBytes, kUntouched));
                }
            }
        }
    }
}

}  // namespace
