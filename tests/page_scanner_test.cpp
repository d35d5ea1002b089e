// fltInfo through the loaded module: the fields it reports, the pages it counts, where each walk
// starts with a kept scan state, and what it leaves behind when the file is short or wrong.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/results.h"
#include "gif/read/scan_state.h"
#include "host/kernel_services.h"
#include "tests/support/filter_module.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The pattern has the negative value 0xA5A5A5A5 in a 32-bit field, so a test that finds this
// number knows the filter did not write there.
constexpr uint8_t kHostByte = 0xA5;

// Copies the object's memory, padding and unnamed bytes included. Two copies taken around a call
// therefore show a change anywhere in a record, even where no field is declared.
template <typename T>
Bytes bytesOf(const T& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof(T));
}

// The host's side of fltInfo: an open file, the records it passes, and a holder when asked
// for. Records start filled with a pattern so that any byte the filter should not touch shows.
class InfoHost {
  public:
    // Without a holder the request carries a null Holder, and a call then has nowhere to keep its
    // scan state.
    explicit InfoHost(const Bytes& bytes, bool withHolder = true)
        : file_(bytes),
          request(new InfoRequest),
          info(new FileInfoRecord),
          holder(withHolder ? new PageStateHolder : nullptr) {
        // The fill has to come before the field assignments below, which it would otherwise
        // overwrite.
        std::memset(request.get(), kHostByte, sizeof(InfoRequest));
        std::memset(info.get(), kHostByte, sizeof(FileInfoRecord));
        handle = kernelOpen(file_.name(), kOpenReadOnly, kPermissionRead);
        request->FileHandle = handle;
        request->Info = info.get();
        request->Holder = holder.get();
        if (holder) {
            std::memset(holder.get(), kHostByte, sizeof(PageStateHolder));
            // State is the one holder field that must not keep the pattern. Null says that no
            // record is kept yet, and both the filter and the destructor would otherwise follow
            // 0xA5A5A5A5 as a pointer.
            holder->State = nullptr;
        }
    }
    // A record the filter left in the holder belongs to the host, which gives it back through the
    // kernel service. A failed call must therefore leave State null, or the record would be freed
    // twice here.
    ~InfoHost() {
        if (holder && holder->State) kernelFree(holder->State);
        kernelClose(handle);
    }

    // Asks for a page as the host does: the holder names the kept page and the target, and a
    // success makes the reported page the kept one.
    int32_t locate(int32_t page) {
        // TargetPage is written before the call and stays written when the call fails, while
        // CachedPage follows only a success. CachedPage takes the reported number, not the asked
        // one: asking a four-page file for 99 stores 4.
        request->PageNumber = page;
        if (holder) holder->TargetPage = page;
        const int32_t result = filterModule().info(request.get());
        if (result == ResultOk && holder) holder->CachedPage = info->PageNumber;
        return result;
    }
    // What a load of the kept page leaves: the position just after its data.
    void loaded(int32_t endOfData) { state()->ResumePos = endOfData; }
    // Null has two causes here: there is no holder, or the holder has no record.
    ScanState* state() const { return holder ? holder->State : nullptr; }

    int32_t handle = -1;

  private:
    // Declared ahead of the records and destroyed after the destructor's body, so the file exists
    // for as long as its handle is open.
    TempFile file_;

  public:
    std::unique_ptr<InfoRequest> request;
    std::unique_ptr<FileInfoRecord> info;
    std::unique_ptr<PageStateHolder> holder;
};

// Offsets from the start of the file, taken while the file is built, against which the scan state
// and the start of each walk are compared.
struct PageMark {
    int32_t pos;      // its 0x2C, or the 0x21 of its plain text extension
    int32_t data;     // just after the descriptor or the plain text header
    int32_t end;      // just after its block terminator
    int32_t control;  // block size byte of its graphic control extension, 0 if none
};

// pages[0] describes page 1, so tests subtract one from a page number before they index.
struct Crafted {
    Bytes bytes;
    std::vector<PageMark> pages;
};

// The offset at which the next append will land. Taken before an append it is the start of a
// block, taken after it the end.
int32_t at(const GifBuilder& b) { return static_cast<int32_t>(b.bytes.size()); }

// The values run 0, 1, 2, 3, 0, 1 and so on, which fit the 2-bit pixels of the four-entry tables.
Bytes indices(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(i % 4));
    return out;
}

// Four pages: an image with a control extension; a looping extension and a comment; an image
// with a local table and a control extension; an interlaced image without one; a plain text
// extension with one.
Crafted fourPages() {
    Crafted c;
    GifBuilder b;
    // 0xF1 has the table bit set and a size field of 1, which means 2 bits per pixel and 2 << 1 =
    // 4 entries. The 3 is the background index that comes back in BackgroundColor.
    b.header(20, 10, 0xF1, 3).colorTable(4);
    // Two bytes on from the introducer 0x21 and the label 0xF9 lies the block size byte, which is
    // the position the scan state keeps.
    const int32_t control1 = at(b) + 2;
    b.graphicControl(0x04, 10, 1);
    const int32_t page1 = at(b);
    b.image(0, 0, 4, 2, indices(8), 2);
    // An image's head is 10 bytes: the 0x2C and nine descriptor bytes.
    c.pages.push_back({page1, page1 + 10, at(b), control1});
    // These stand after page 1's data, so a walk that stops at page 1 does not meet the loop, and
    // one that resumes at the end of page 1 has to pass both extensions.
    b.loop(5).comment("between");
    const int32_t control2 = at(b) + 2;
    b.graphicControl(0x08, 20, 0);
    const int32_t page2 = at(b);
    // 0x81 announces a local table of four entries. It follows the descriptor, so the data mark of
    // this page points at the table and not at the compressed data.
    b.descriptor(2, 1, 3, 3, 0x81).colorTable(4).imageData(2, lzwLiteralStream(indices(9), 2));
    c.pages.push_back({page2, page2 + 10, at(b), control2});
    const int32_t page3 = at(b);
    b.image(1, 2, 5, 4, indices(20), 2, 0x40);
    // The 0 records that no control extension stands before this page. A position left over from
    // page 2 would show up as a mismatch.
    c.pages.push_back({page3, page3 + 10, at(b), 0});
    const int32_t control4 = at(b) + 2;
    b.graphicControl(0x00, 30, 0);
    const int32_t page4 = at(b);
    b.plainText(0, 0, 16, 8, 8, 8, 1, 0, "AB");
    // A plain text head is 15 bytes: introducer, label and block size, then the 12 header bytes.
    c.pages.push_back({page4, page4 + 15, at(b), control4});
    b.trailer();
    c.bytes = b.bytes;
    return c;
}

class PageScannerTest : public ::testing::Test {
  protected:
    // The first seek from the file's start in the log, before which nothing may have been read:
    // where the walk began.
    int64_t walkStart() const {
        // Seeks from other origins are passed over, while a read met first gives -1, as it would
        // come from wherever the handle happened to stand. The log has to be reset just before the
        // call under test, or an earlier walk is found.
        for (const KernelCall& call : kernel.calls()) {
            if (call.service == Service::Read) return -1;
            if (call.service == Service::Seek && call.args[2] == kSeekFromStart)
                return call.args[1];
        }
        // No expected start is negative, so a call that did not seek from the start of the file
        // fails the comparison.
        return -1;
    }

    // GoogleTest builds a new fixture for each test, so every test begins with an empty log.
    // reset() clears the log within a test but not the tally of live blocks, which is how a record
    // allocated before a reset still counts afterwards.
    RecordingKernel kernel;
};

// In flags, 0x18 goes with a global table, 0x20 with a loop already seen and 0x01 with an
// interlaced image; page 3 has all of them, 0x39. imageSize pads rows to 4 bytes: page 2 has 3
// pixels of 2 bits, so 6 bits take 4 bytes, and three rows take 12.
struct PageExpectation {
    int32_t width, height, imageSize;
    const char* compression;
    uint32_t flags;
};

TEST_F(PageScannerTest, ReportsEachPageOfAFreshWalk) {
    const Crafted file = fourPages();
    // A fresh walk sees the looping extension only once it has passed it, after page 1.
    const PageExpectation expected[] = {
        {4, 2, 8, "LZW", 0x18},
        {3, 3, 12, "LZW", 0x38},
        {5, 4, 16, "LZW", 0x39},
        {16, 8, 32, "None", 0x38},
    };
    for (int page = 1; page <= 4; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const PageExpectation& e = expected[page - 1];
        const PageMark& mark = file.pages[static_cast<size_t>(page - 1)];
        // A new host for each page means no kept state, so every walk covers the file from its
        // beginning up to the wanted page.
        InfoHost host(file.bytes);
        // The filter adds bits to Flags and clears none. The pattern 0xA5 already contains 0x20
        // and 0x01, which would hide whether the filter had set them.
        std::memset(&host.info->Flags, 0, sizeof(host.info->Flags));
        ASSERT_EQ(host.locate(page), ResultOk);
        const FileInfoRecord& info = *host.info;
        EXPECT_EQ(info.Format, 2);
        EXPECT_EQ(info.Width, e.width);
        EXPECT_EQ(info.Height, e.height);
        EXPECT_EQ(info.BitsPerPixel, 2);
        EXPECT_EQ(info.ImageSize, e.imageSize);
        EXPECT_STREQ(info.Compression, e.compression);
        EXPECT_EQ(info.Field60, 0);
        EXPECT_EQ(info.Field64, 0);
        EXPECT_EQ(info.PageNumber, page);
        EXPECT_EQ(info.Flags, e.flags);
        if (e.flags & 0x20) {
            EXPECT_EQ(info.LoopCount, 5);
        } else {
            // With no loop seen the field is left alone, rather than set to 0, which would be a
            // valid count.
            EXPECT_EQ(static_cast<uint32_t>(info.LoopCount), 0xA5A5A5A5u);
        }
        EXPECT_EQ(info.ScreenWidth, 20);
        EXPECT_EQ(info.ScreenHeight, 10);
        // The low byte is the background index 3 from the header, and the top byte is 0x01.
        EXPECT_EQ(info.BackgroundColor, 0x01000003u);
        // These are the colours colorTable() makes up when it is given none.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(info.Palette[i].Red, i);
            EXPECT_EQ(info.Palette[i].Green, 255 - i);
            EXPECT_EQ(info.Palette[i].Blue, i * 7);
            EXPECT_EQ(info.Palette[i].Reserved, 0);
        }
        // The record was filled with 0xA5, so zeros here show that the filter writes all 256
        // entries and not just the four in the file.
        for (int i = 4; i < 256; ++i) {
            ASSERT_EQ(std::memcmp(&info.Palette[i], "\0\0\0\0", 4), 0) << "entry " << i;
        }

        const ScanState& state = *host.state();
        // The braces make a copy of the field. EXPECT_EQ takes its arguments by reference, which a
        // field at an unaligned offset in the record may not allow.
        EXPECT_EQ(int32_t{state.IsTextPage}, page == 4 ? 1 : 0);
        EXPECT_EQ(int32_t{state.PagePos}, mark.pos);
        EXPECT_EQ(int32_t{state.DataPos}, mark.data);
        EXPECT_EQ(int32_t{state.ControlPos}, mark.control);
        EXPECT_EQ(int32_t{state.FirstPagePos}, file.pages[0].pos);
        EXPECT_EQ(int32_t{state.FirstControlPos}, file.pages[0].control);
        // A locate leaves no resume position; that comes from a load, which loaded() imitates.
        EXPECT_EQ(int32_t{state.ResumePos}, 0);
        // The 13 bytes are the signature and version (6) and the logical screen descriptor (7).
        EXPECT_EQ(0, std::memcmp(state.Header, file.bytes.data(), 13));
        // Left, top, width and height have the same eight-byte layout in both kinds of page. They
        // begin after the 0x2C of an image, and after introducer, label and block size in a text
        // page.
        EXPECT_EQ(0, std::memcmp(state.Descriptor,
                                 file.bytes.data() + mark.pos + (page == 4 ? 3 : 1), 8));
        // The ninth descriptor byte is the packed byte of an image. A text page has no such byte
        // and gets 0.
        const uint8_t packed = page == 4 ? 0 : file.bytes[static_cast<size_t>(mark.pos) + 9];
        EXPECT_EQ(state.Descriptor[8], packed);
        // The walk for page 4 stops at that page's head, so the number of pages in the file is
        // still unknown and PageCount keeps the pattern.
        EXPECT_EQ(host.holder->PageCount, static_cast<int32_t>(0xA5A5A5A5)) << "no trailer reached";
    }
}

TEST_F(PageScannerTest, PageNumbersOutsideTheFileMeanTheFirstOrTheLast) {
    const Crafted file = fourPages();
    struct Case {
        int32_t asked, reported;
        bool reachesTrailer;
    };
    // Numbers below 1 give page 1. Asking for 4 stops at the last page without learning that it is
    // the last; asking for 5 has to run on to the trailer, and that is what makes the page count
    // known.
    const Case cases[] = {{INT_MIN, 1, false}, {-5, 1, false}, {0, 1, false},     {1, 1, false},
                          {4, 4, false},       {5, 4, true},   {INT_MAX, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.asked));
        InfoHost host(file.bytes);
        ASSERT_EQ(host.locate(c.asked), ResultOk);
        EXPECT_EQ(host.info->PageNumber, c.reported);
        EXPECT_EQ(int32_t{host.state()->PagePos},
                  file.pages[static_cast<size_t>(c.reported - 1)].pos);
        if (c.reachesTrailer) {
            EXPECT_EQ(host.holder->PageCount, 4);
            // The page beyond the end is the last page with its own control extension.
            EXPECT_EQ(int32_t{host.state()->ControlPos}, file.pages[3].control);
        } else {
            EXPECT_EQ(host.holder->PageCount, static_cast<int32_t>(0xA5A5A5A5));
        }
    }
}

TEST_F(PageScannerTest, KeptStateStartsEachWalkWhereItShould) {
    // The steps below share one host and build on each other: each depends on the page kept and
    // the resume position left by the step before, so their order can't be changed.
    const Crafted file = fourPages();
    InfoHost host(file.bytes);

    // A new record: the walk starts at the file's beginning.
    ASSERT_EQ(host.locate(1), ResultOk);
    EXPECT_EQ(kernel.callsOf(Service::AllocZero).size(), 1u);
    // One zeroed record of 1093 bytes. The later steps expect this same block to be used again.
    EXPECT_EQ(kernel.callsOf(Service::AllocZero)[0].args, (std::vector<int64_t>{1093, 1}));
    ScanState* const record = host.state();
    ASSERT_NE(record, nullptr);
    // Imitates the load that normally follows, so that page 2 is both the next page and has a
    // position to resume from.
    host.loaded(file.pages[0].end);

    // b: the next page after a load walks on from the end of that load.
    kernel.reset();
    ASSERT_EQ(host.locate(2), ResultOk);
    EXPECT_EQ(walkStart(), file.pages[0].end);
    // The limit is the stretch from the end of page 1 to the end of page 2's head. Reading more
    // would mean that the walk went back or looked into page 2's data.
    EXPECT_LE(kernel.bytesRead(), file.pages[1].data - file.pages[0].end);
    EXPECT_EQ(host.info->PageNumber, 2);
    EXPECT_EQ(int32_t{host.state()->ControlPos}, file.pages[1].control);
    EXPECT_EQ(host.state(), record) << "the kept record is reused";
    EXPECT_EQ(kernel.count(Service::AllocZero) + kernel.count(Service::Free), 0);

    // a: the kept page again reads nothing, and the load position is forgotten.
    host.loaded(file.pages[1].end);
    kernel.reset();
    ASSERT_EQ(host.locate(2), ResultOk);
    EXPECT_EQ(kernel.count(Service::Read) + kernel.count(Service::Seek), 0);
    EXPECT_EQ(host.info->PageNumber, 2);
    // Clearing the position matters for the next step: the handle is no longer assumed to have a
    // load behind it, so the walk has to start from the kept page.
    EXPECT_EQ(int32_t{host.state()->ResumePos}, 0);

    // c: a later page walks from the kept page's first byte, which keeps its control extension.
    kernel.reset();
    ASSERT_EQ(host.locate(4), ResultOk);
    // Page 4 isn't the page after 2 and no resume position is left, so the walk begins at page 2's
    // 0x2C. That page's control extension lies before this point and isn't met again.
    EXPECT_EQ(walkStart(), file.pages[1].pos);
    EXPECT_EQ(host.info->PageNumber, 4);
    EXPECT_STREQ(host.info->Compression, "None");
    EXPECT_EQ(int32_t{host.state()->ControlPos}, file.pages[3].control);

    // d: an earlier page walks from page 1, which gets its control extension back; the loop
    // seen before stays seen.
    kernel.reset();
    ASSERT_EQ(host.locate(1), ResultOk);
    EXPECT_EQ(walkStart(), file.pages[0].pos);
    EXPECT_EQ(host.info->PageNumber, 1);
    EXPECT_EQ(int32_t{host.state()->PagePos}, file.pages[0].pos);
    // The walk starts at the 0x2C of page 1, behind its control extension, so the position can't
    // be found again by reading. It has to come from FirstControlPos.
    EXPECT_EQ(int32_t{host.state()->ControlPos}, file.pages[0].control);
    EXPECT_EQ(host.info->Flags & 0x20, 0x20u);
    EXPECT_EQ(kernel.liveBlocks(), 1u) << "only the kept record";
}

TEST_F(PageScannerTest, WithoutALoadTheNextPageWalksFromTheKeptPage) {
    const Crafted file = fourPages();
    struct Case {
        int32_t resumeAfterPage;  // 0: page 1 not loaded
        int32_t target;
        int32_t start;
    };
    // A resume position is used when it is set and the target is exactly the kept page plus one.
    // Each row breaks one of these conditions, so each walk starts at page 1's 0x2C.
    const Case cases[] = {
        {0, 2, file.pages[0].pos},  // located, not loaded
        {1, 3, file.pages[0].pos},  // loaded, but not the next page
        {1, 99, file.pages[0].pos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("target " + std::to_string(c.target));
        InfoHost host(file.bytes);
        ASSERT_EQ(host.locate(1), ResultOk);
        // resumeAfterPage serves as a yes or no here; the position given is the end of page 1.
        if (c.resumeAfterPage) host.loaded(file.pages[0].end);
        // Removes the first locate from the log, so that walkStart() sees the second walk alone.
        kernel.reset();
        ASSERT_EQ(host.locate(c.target), ResultOk);
        EXPECT_EQ(walkStart(), c.start);
        // 99 lies beyond the end and is answered with the last page, 4.
        const int32_t expectedPage = c.target > 4 ? 4 : c.target;
        EXPECT_EQ(host.info->PageNumber, expectedPage);
        EXPECT_EQ(int32_t{host.state()->PagePos},
                  file.pages[static_cast<size_t>(expectedPage - 1)].pos);
        EXPECT_EQ(int32_t{host.state()->ControlPos},
                  file.pages[static_cast<size_t>(expectedPage - 1)].control);
    }
}

TEST_F(PageScannerTest, LoadedLastPageReachesTheTrailerWithoutLosingIt) {
    const Crafted file = fourPages();
    InfoHost host(file.bytes);
    ASSERT_EQ(host.locate(4), ResultOk);
    host.loaded(file.pages[3].end);
    kernel.reset();
    // 5 is the kept page plus one and page 4 was loaded, so the walk resumes at the trailer. It
    // meets no page on the way, which means page 4's positions have to survive from the kept
    // record.
    ASSERT_EQ(host.locate(5), ResultOk);
    EXPECT_EQ(walkStart(), file.pages[3].end);
    EXPECT_EQ(kernel.bytesRead(), 1) << "only the trailer";
    EXPECT_EQ(host.info->PageNumber, 4);
    EXPECT_EQ(host.holder->PageCount, 4);
    EXPECT_EQ(int32_t{host.state()->PagePos}, file.pages[3].pos);
    EXPECT_EQ(int32_t{host.state()->ControlPos}, file.pages[3].control);
}

// Host page numbers at the ends of the 32-bit range choose their case without wrapping: the
// page after INT_MAX is not INT_MIN.
TEST_F(PageScannerTest, HostNumbersAtTheEndsOfTheRangeDoNotWrap) {
    const Crafted file = fourPages();
    struct Case {
        const char* name;
        int32_t cached, target;
        int64_t start;  // where the walk must begin; -2 for no walk at all
    };
    // With 32-bit wrapping, INT_MAX + 1 is INT_MIN, so the first row would pass for the next page
    // and resume at page 2's end instead of going back to page 1. In the second, INT_MAX - INT_MIN
    // would wrap to -1 and look like an earlier page, though it is a later one and starts from the
    // kept page.
    const Case cases[] = {
        {"INT_MAX then INT_MIN, after a load", INT_MAX, INT_MIN, file.pages[0].pos},
        {"INT_MIN then INT_MAX, after a load", INT_MIN, INT_MAX, file.pages[1].pos},
        {"INT_MAX again", INT_MAX, INT_MAX, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoHost host(file.bytes);
        ASSERT_EQ(host.locate(2), ResultOk);
        host.loaded(file.pages[1].end);
        // The record still describes page 2; only the host's number for it is changed. The
        // expected starts are therefore positions of pages 1 and 2, whatever the numbers say.
        host.holder->CachedPage = c.cached;
        host.holder->TargetPage = c.target;
        host.request->PageNumber = c.target;
        kernel.reset();
        EXPECT_EQ(filterModule().info(host.request.get()), ResultOk);
        // -2 is kept apart from the -1 of walkStart(), which means that no usable start was found.
        if (c.start == -2) {
            EXPECT_EQ(kernel.count(Service::Read) + kernel.count(Service::Seek), 0);
        } else {
            EXPECT_EQ(walkStart(), c.start);
        }
        EXPECT_NE(host.state(), nullptr);
    }
}

TEST_F(PageScannerTest, WithoutAHolderEveryCallStartsAtTheBeginningAndKeepsNothing) {
    const Crafted file = fourPages();
    InfoHost host(file.bytes, false);
    // The order holds a repeat, a next page and steps back, each of which would start elsewhere if
    // a record were kept.
    for (int32_t page : {3, 3, 4, 1, 2}) {
        SCOPED_TRACE("page " + std::to_string(page));
        kernel.reset();
        ASSERT_EQ(host.locate(page), ResultOk);
        EXPECT_EQ(walkStart(), 0);
        // The record still exists during the call, but it is allocated and freed within it.
        EXPECT_EQ(kernel.count(Service::AllocZero), 1);
        EXPECT_EQ(kernel.count(Service::Free), 1);
        EXPECT_EQ(kernel.liveBlocks(), 0u);
        EXPECT_EQ(host.info->PageNumber, page);
    }
}

TEST_F(PageScannerTest, PassesOverDataWithSeeksNotReads) {
    // A page of 3000 data bytes and a long comment lie between the start and page 2.
    GifBuilder b;
    b.header(64, 64, 0x87).colorTable(256).comment(std::string(2000, 'c'));
    // Page 1 carries a 768-byte local table and 3000 data bytes. Reading either would go far past
    // the limit below.
    b.descriptor(0, 0, 64, 64, 0x87).colorTable(256).imageData(8, Bytes(3000, 0x11));
    b.image(0, 0, 1, 1, {0}).trailer();
    InfoHost host(b.bytes, false);
    ASSERT_EQ(host.locate(2), ResultOk);
    EXPECT_EQ(host.info->PageNumber, 2);
    // Header and global table (781), two descriptors (20), and introducers, labels and count bytes.
    EXPECT_LT(kernel.bytesRead(), 781 + 20 + 40);
}

// Small files for single rules; each a header with a 2-entry global table unless it says so.
GifBuilder screen(uint8_t packed = 0x80) {
    GifBuilder b;
    b.header(8, 8, packed, 1);
    // 0x80 gives 2 << 0 = 2 entries and 0x87 gives 2 << 7 = 256. With the top bit clear no table
    // is written, although the size field still counts for the depth.
    if (packed & 0x80) b.colorTable(2 << (packed & 7));
    return b;
}

TEST_F(PageScannerTest, GraphicControlBelongsToTheNextPageOnly) {
    {
        SCOPED_TRACE("two before a page, none before the next");
        GifBuilder b = screen();
        b.graphicControl(0, 1, 0);
        // Taken after the first extension is written, so this is the position of the second, the
        // one nearest the page, which is expected to win.
        const int32_t second = at(b) + 2;
        b.graphicControl(0, 2, 0).image(0, 0, 1, 1, {0}).image(0, 0, 1, 1, {0}).trailer();
        InfoHost host(b.bytes);
        ASSERT_EQ(host.locate(1), ResultOk);
        EXPECT_EQ(int32_t{host.state()->ControlPos}, second);
        EXPECT_EQ(int32_t{host.state()->FirstControlPos}, second);
        ASSERT_EQ(host.locate(2), ResultOk);
        // The 0 shows that page 1's extension isn't carried over to a page without one, while
        // FirstControlPos stays as it was for a later return to page 1.
        EXPECT_EQ(int32_t{host.state()->ControlPos}, 0);
        EXPECT_EQ(int32_t{host.state()->FirstControlPos}, second);
    }
    {
        // A control extension after the last page belongs to no page: the last page, asked for
        // by a number beyond it, keeps its own or none.
        SCOPED_TRACE("after the last page");
        for (bool lastHasOne : {false, true}) {
            GifBuilder b = screen();
            b.image(0, 0, 1, 1, {0});
            // Computed before it is known whether the extension will be written, and used below
            // only when it was.
            const int32_t own = at(b) + 2;
            if (lastHasOne) b.graphicControl(0, 3, 0);
            b.image(0, 0, 1, 1, {0}).graphicControl(0, 4, 0).trailer();
            SCOPED_TRACE(lastHasOne ? "the last page has one" : "the last page has none");
            InfoHost host(b.bytes);
            // 9 drives the walk past the last page and over the trailing extension to the trailer.
            // A scanner that stored each control position as it met it would report the trailing
            // one here.
            ASSERT_EQ(host.locate(9), ResultOk);
            EXPECT_EQ(host.info->PageNumber, 2);
            EXPECT_EQ(int32_t{host.state()->ControlPos}, lastHasOne ? own : 0);
        }
    }
}

TEST_F(PageScannerTest, LoopingExtension) {
    struct Case {
        const char* name;
        Bytes extension;
        int32_t result;
        bool loops;
        int32_t count;
    };
    // Introducer, label, a block size of 11 and the eleven identifier bytes. What follows is left
    // to each case.
    const Bytes netscape{0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // The tail begins at the loop sub-block: size 3, the byte 0x01, the count with its low byte
    // first, and the terminator. So 0x34, 0x12 is read as 0x1234, and 0xFF, 0xFF as 65535 and not
    // -1.
    auto with = [&](Bytes tail) {
        Bytes b = netscape;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // An identifier that differs, even in its last character, makes the block an ordinary
    // extension to be skipped. Once the identifier matches, the first sub-block must have size 3,
    // and anything else ends the walk with ResultBadFormat. An application block whose size isn't
    // 11 is refused before its name matters.
    const Case cases[] = {
        {"count 0", with({0x03, 0x01, 0x00, 0x00, 0x00}), ResultOk, true, 0},
        {"count 0x1234", with({0x03, 0x01, 0x34, 0x12, 0x00}), ResultOk, true, 0x1234},
        {"count 65535", with({0x03, 0x01, 0xFF, 0xFF, 0x00}), ResultOk, true, 65535},
        {"further sub-blocks skipped", with({0x03, 0x01, 0x02, 0x00, 0x02, 0xAA, 0xBB, 0x00}),
         ResultOk, true, 2},
        {"another application",
         {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '1', 0x03, 0x01, 0x05,
          0x00, 0x00},
         ResultOk,
         false,
         0},
        {"another identifier",
         {0x21, 0xFF, 0x0B, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 0x01, 0x33,
          0x00},
         ResultOk,
         false,
         0},
        {"loop sub-block of 4", with({0x04, 0x01, 0x00, 0x00, 0x00, 0x00}), ResultBadFormat, false,
         0},
        {"loop sub-block of 5", with({0x05, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00}), ResultBadFormat,
         false, 0},
        {"no loop sub-block", with({0x00}), ResultBadFormat, false, 0},
        {"identifier block of 10",
         {0x21, 0xFF, 0x0A, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', 0x00},
         ResultBadFormat,
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifBuilder b = screen();
        b.raw(c.extension).image(0, 0, 1, 1, {0}).trailer();
        InfoHost host(b.bytes);
        host.info->Flags = 0;
        // -7 can't come from the file, as counts there are unsigned, so finding it again proves
        // that the field was not written.
        host.info->LoopCount = -7;
        ASSERT_EQ(host.locate(1), c.result);
        if (c.result != ResultOk) {
            // The failed call has freed its new record and left the holder empty, so there is
            // nothing further to compare.
            EXPECT_EQ(host.state(), nullptr);
            continue;
        }
        EXPECT_EQ(host.info->Flags & 0x20, c.loops ? 0x20u : 0u);
        EXPECT_EQ(host.info->LoopCount, c.loops ? c.count : -7);
    }
}

TEST_F(PageScannerTest, LoopAfterPageOneIsSeenOnceAWalkPassesIt) {
    GifBuilder b = screen();
    b.image(0, 0, 1, 1, {0}).loop(7).image(0, 0, 1, 1, {0}).trailer();
    InfoHost host(b.bytes);
    host.info->Flags = 0;
    // This walk ends at page 1's head, ahead of the loop extension, so the flag can't be known
    // yet.
    ASSERT_EQ(host.locate(1), ResultOk);
    EXPECT_EQ(host.info->Flags & 0x20, 0u);
    ASSERT_EQ(host.locate(2), ResultOk);
    EXPECT_EQ(host.info->Flags & 0x20, 0x20u);
    // Cleared by hand, because the filter doesn't clear bits; the 0x20 found after the next call
    // must have been set by that call.
    host.info->Flags = 0;
    ASSERT_EQ(host.locate(1), ResultOk);  // case d: the record remembers
    EXPECT_EQ(host.info->Flags & 0x20, 0x20u);
    EXPECT_EQ(host.info->LoopCount, 7);
}

TEST_F(PageScannerTest, DepthComesFromTheGlobalSizeFieldWithOrWithoutTheTable) {
    struct Case {
        uint8_t packed;
        int32_t bitsPerPixel;
        bool table;
    };
    // The depth is the size field plus one: 0x05 gives 6 and 0xF3 gives 4. The first three rows
    // have the table bit clear, and the depth is still taken from the field.
    const Case cases[] = {{0x00, 1, false}, {0x05, 6, false}, {0x07, 8, false},
                          {0x80, 1, true},  {0xF3, 4, true},  {0x87, 8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("packed " + std::to_string(c.packed));
        // The local table would suggest 8 bits per pixel, which is a wrong answer in four of the
        // six cases.
        GifBuilder b = screen(c.packed);
        // The page's local table of 256 entries changes nothing.
        b.descriptor(0, 0, 2, 2, 0x87)
            .colorTable(256)
            .imageData(8, lzwLiteralStream(indices(4), 8))
            .trailer();
        InfoHost host(b.bytes, false);
        host.info->Flags = 0;
        ASSERT_EQ(host.locate(1), ResultOk);
        EXPECT_EQ(host.info->BitsPerPixel, c.bitsPerPixel);
        // Both bits of 0x18 come and go with the global table.
        EXPECT_EQ(host.info->Flags, c.table ? 0x18u : 0u);
        if (c.table) {
            EXPECT_EQ(host.info->BackgroundColor, 0x01000001u);
            EXPECT_EQ(host.info->Palette[1].Red, 1);
        } else {
            // Without a global table neither the background nor the palette is written, not even
            // with zeros.
            EXPECT_EQ(host.info->BackgroundColor, 0xA5A5A5A5u);
            for (const PaletteEntry& e : host.info->Palette)
                ASSERT_EQ(std::memcmp(&e, "\xA5\xA5\xA5\xA5", 4), 0);
        }
    }
}

TEST_F(PageScannerTest, SizesAreUnsignedAndRowsRoundUpToWords) {
    struct Case {
        uint32_t width, height;
        uint8_t packed;
        uint32_t imageSize;
    };
    // Widths and heights above 32767 would turn negative if read as signed 16-bit values. The
    // largest case needs 65536 * 65535 = 4294901760 bytes, which exceeds INT_MAX but still fits in
    // 32 unsigned bits.
    const Case cases[] = {
        {33, 3, 0x80, 8 * 3},  // 1 bit: 33 pixels take two words
        {32, 1, 0x80, 4},
        {1, 1, 0x87, 4},
        {40000, 2, 0x80, 5000 * 2},  // 1250 words of 32 pixels
        {32768, 1, 0x87, 32768},
        {65535, 65535, 0x87, 65536u * 65535u},
        {0, 0, 0x80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        GifBuilder b = screen(c.packed);
        // Empty image data is enough, since a walk stops at the head of the page it reports.
        b.descriptor(0, 0, c.width, c.height, 0).imageData(2, {}).trailer();
        InfoHost host(b.bytes, false);
        ASSERT_EQ(host.locate(1), ResultOk);
        EXPECT_EQ(host.info->Width, static_cast<int32_t>(c.width));
        EXPECT_EQ(host.info->Height, static_cast<int32_t>(c.height));
        // ImageSize is a signed field; the cast compares its bits as the unsigned number they
        // stand for.
        EXPECT_EQ(static_cast<uint32_t>(host.info->ImageSize), c.imageSize);
    }
    GifBuilder wideScreen;
    wideScreen.header(65535, 40000, 0).image(0, 0, 1, 1, {0}).trailer();
    InfoHost host(wideScreen.bytes, false);
    ASSERT_EQ(host.locate(1), ResultOk);
    EXPECT_EQ(host.info->ScreenWidth, 65535);
    EXPECT_EQ(host.info->ScreenHeight, 40000);
}

TEST_F(PageScannerTest, FlagsAreOnlyEverSet) {
    // No global table, no loop and no interlacing, so the filter has no bit to add.
    GifBuilder b = screen(0x00);
    b.image(0, 0, 1, 1, {0}).trailer();
    // The values cover an empty field, the bits the filter can set, a full field and bits that it
    // doesn't use.
    for (uint32_t before : {0u, 0x39u, 0xFFFFFFFFu, 0x40000002u}) {
        InfoHost host(b.bytes, false);
        host.info->Flags = before;
        ASSERT_EQ(host.locate(1), ResultOk);
        EXPECT_EQ(host.info->Flags, before) << "nothing to set, nothing cleared";
    }
}

TEST_F(PageScannerTest, TextPageIsDescribedByItsGrid) {
    GifBuilder b = screen();
    const int32_t page = at(b);
    b.plainText(3, 4, 48, 16, 8, 8, 1, 0, "hello").trailer();
    InfoHost host(b.bytes);
    host.info->Flags = 0;
    ASSERT_EQ(host.locate(1), ResultOk);
    EXPECT_STREQ(host.info->Compression, "None");
    EXPECT_EQ(host.info->Width, 48);
    EXPECT_EQ(host.info->Height, 16);
    // The 0x18 comes from the file's global table; being a text page adds no bit.
    EXPECT_EQ(host.info->Flags, 0x18u);
    const ScanState& state = *host.state();
    EXPECT_EQ(int32_t{state.IsTextPage}, 1);
    EXPECT_EQ(int32_t{state.PagePos}, page);
    EXPECT_EQ(int32_t{state.DataPos}, page + 15);
    // Left 3, top 4, width 48 and height 16 as 16-bit values with the low byte first, then a 0
    // where an image would have its packed byte.
    const uint8_t descriptor[9] = {3, 0, 4, 0, 48, 0, 16, 0, 0};
    EXPECT_EQ(0, std::memcmp(state.Descriptor, descriptor, 9));
    // The 12 header bytes are also kept whole, starting after introducer, label and block size.
    EXPECT_EQ(0, std::memcmp(state.TextHeader, b.bytes.data() + page + 3, 12));
}

TEST_F(PageScannerTest, VersionsAndOtherExtensionsDoNotMatter) {
    for (const char* version : {"87a", "89a", "xyz"}) {
        SCOPED_TRACE(version);
        GifBuilder b;
        b.header(8, 8, 0x80, 0, version).colorTable(2);
        // An extension with a label the scanner doesn't know, a comment, and a control extension
        // holding nothing but its terminator. All three have to be passed over without ending the
        // walk.
        b.raw({0x21, 0x42, 0x02, 0xAA, 0xBB, 0x00}).comment("note").raw({0x21, 0xF9, 0x00});
        const int32_t page = at(b);
        b.image(0, 0, 2, 2, indices(4), 2).trailer();
        InfoHost host(b.bytes, false);
        ASSERT_EQ(host.locate(1), ResultOk);
        EXPECT_EQ(host.info->Width, 2);
        // The first host has no holder and so no state to look into. This second one shows where
        // the page was found, and that a walk to the trailer counts the extensions as no page.
        InfoHost kept(b.bytes);
        ASSERT_EQ(kept.locate(5), ResultOk);
        EXPECT_EQ(int32_t{kept.state()->PagePos}, page);
        EXPECT_EQ(kept.holder->PageCount, 1);
    }
}

// Files that go wrong, and the page whose walk meets the fault. Where a good page comes before
// the fault, a kept record of page 1 meets it too.
struct BadFile {
    const char* name;
    Bytes bytes;
    int32_t page;
    int32_t result;
    // True when page 1 can be located although the file is faulty. That includes files where page
    // 1 itself is damaged behind its head, because locating it doesn't look that far.
    bool pageBeforeFault;
};

// The expected results follow one rule: a file that ends too early gives ResultReadFailed, while
// bytes that are present but not allowed give ResultBadFormat. A missing page counts as the second
// kind, as the trailer was read correctly.
std::vector<BadFile> badFiles() {
    auto good = [] {
        GifBuilder b = screen();
        b.image(0, 0, 1, 1, {0});
        return b;
    };
    // Puts the tail after one complete page and adds no trailer, so the walk to page 2 begins
    // directly at the tail. "cut plain text" asks for page 3 because its text extension has a
    // whole head and counts as page 2; only a walk beyond it meets the cut.
    auto after = [&](Bytes tail) {
        GifBuilder b = good();
        return b.raw(tail).bytes;
    };
    GifBuilder cutData = screen();
    // The sub-block promises 0x10 = 16 bytes and one follows. Page 2 has to be asked for, since
    // page 1 would be reported before its data matters.
    cutData.descriptor(0, 0, 4, 4, 0).raw({0x02, 0x10, 0x01});
    GifBuilder cutTable = screen();
    // The descriptor announces 256 entries, 768 bytes, and ten are present, so the file ends
    // inside the table the walk has to cross.
    cutTable.descriptor(0, 0, 4, 4, 0x87).colorTable(10);
    GifBuilder onlyControl = screen();
    onlyControl.graphicControl(0, 0, 0).comment("x").trailer();
    return {
        {"12 bytes", Bytes{'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0, 0}, 1, ResultReadFailed,
         false},
        {"empty", {}, 1, ResultReadFailed, false},
        {"signature",
         [] {
             GifBuilder b = screen();
             // The third letter becomes T, and the rest of the file is in order.
             b.bytes[2] = 'T';
             return b.image(0, 0, 1, 1, {0}).trailer().bytes;
         }(),
         1, ResultBadFormat, false},
        {"cut global table",
         [] {
             GifBuilder b;
             // 0x82 announces 2 << 2 = 8 entries; one is missing.
             b.header(8, 8, 0x82).colorTable(7);
             return b.bytes;
         }(),
         1, ResultReadFailed, false},
        {"no page", screen().trailer().bytes, 1, ResultBadFormat, false},
        {"only extensions", onlyControl.bytes, 1, ResultBadFormat, false},
        {"end where an introducer is due", after({}), 2, ResultReadFailed, true},
        {"introducer 0x00", after({0x00}), 2, ResultBadFormat, true},
        {"introducer 0x2D", after({0x2D, 0, 0, 0, 0, 1, 0, 1, 0, 0}), 2, ResultBadFormat, true},
        {"no label", after({0x21}), 2, ResultReadFailed, true},
        {"cut descriptor", after({0x2C, 0, 0, 0, 0, 1}), 2, ResultReadFailed, true},
        {"plain text block of 11", after({0x21, 0x01, 0x0B, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0}), 2,
         ResultBadFormat, true},
        {"plain text block of 13",
         after({0x21, 0x01, 0x0D, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 0, 0}), 2, ResultBadFormat,
         true},
        {"cut plain text header", after({0x21, 0x01, 0x0C, 0, 0, 0, 0, 8}), 2, ResultReadFailed,
         true},
        {"application block of 10",
         after({0x21, 0xFF, 0x0A, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0}), 2,
         ResultBadFormat, true},
        {"cut application block", after({0x21, 0xFF, 0x0B, 'N', 'E', 'T'}), 2, ResultReadFailed,
         true},
        {"loop sub-block of 2",
         after({0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x02, 1, 0,
                0}),
         2, ResultBadFormat, true},
        {"cut loop sub-block",
         after({0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 1}),
         2, ResultReadFailed, true},
        {"cut comment", after({0x21, 0xFE, 0x05, 'a', 'b'}), 2, ResultReadFailed, true},
        {"comment without terminator", after({0x21, 0xFE, 0x02, 'a', 'b'}), 2, ResultReadFailed,
         true},
        {"cut control extension", after({0x21, 0xF9, 0x04, 0, 0}), 2, ResultReadFailed, true},
        {"cut plain text", after({0x21, 0x01, 0x0C, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 0x03, 'a'}),
         3, ResultReadFailed, true},
        {"cut image data", cutData.bytes, 2, ResultReadFailed, true},
        {"local table past the end", cutTable.bytes, 2, ResultReadFailed, true},
    };
}

// infoBefore has to be taken directly before the failing call. A block count of zero means that
// the call also freed a record kept from earlier calls, so no other host may hold one when this
// runs.
void expectNothingKept(const InfoHost& host, const Bytes& infoBefore,
                       const RecordingKernel& kernel) {
    if (host.holder) { EXPECT_EQ(host.holder->State, nullptr); }
    EXPECT_EQ(bytesOf(*host.info), infoBefore) << "the file information stays untouched";
    EXPECT_EQ(kernel.liveBlocks(), 0u) << kernel.describe();
}

TEST_F(PageScannerTest, BadFilesKeepNothing) {
    for (const BadFile& bad : badFiles()) {
        SCOPED_TRACE(bad.name);
        for (bool withHolder : {false, true}) {
            SCOPED_TRACE(withHolder ? "new record in a holder" : "no holder");
            InfoHost host(bad.bytes, withHolder);
            const Bytes before = bytesOf(*host.info);
            const Bytes holderBefore = withHolder ? bytesOf(*host.holder) : Bytes{};
            EXPECT_EQ(host.locate(bad.page), bad.result);
            expectNothingKept(host, before, kernel);
            if (withHolder) {
                Bytes holderAfter = bytesOf(*host.holder);
                // locate() writes TargetPage itself before the call, so its four bytes are taken
                // out of the comparison. PageCount stays in, which shows that a failed walk
                // doesn't store a count even if it reached the trailer.
                for (size_t i = 1136; i < 1140; ++i)
                    holderAfter[i] = holderBefore[i];  // TargetPage
                EXPECT_EQ(holderAfter, holderBefore);
            }
        }
        if (!bad.pageBeforeFault) continue;
        SCOPED_TRACE("kept record");
        InfoHost host(bad.bytes);
        ASSERT_EQ(host.locate(1), ResultOk);
        // Taken after the first locate, which has filled the record; the failing call must leave
        // that earlier answer in place.
        const Bytes before = bytesOf(*host.info);
        EXPECT_EQ(host.locate(bad.page), bad.result);
        expectNothingKept(host, before, kernel);
    }
}

TEST_F(PageScannerTest, DataCutShortInTheReportedPageIsNotNoticed) {
    GifBuilder b = screen();
    // The 16 promised bytes are missing altogether. The walk ends after the descriptor, so neither
    // the table nor the data is checked, and a fault in them is left for whoever reads them.
    b.descriptor(0, 0, 4, 4, 0x81).colorTable(4).raw({0x02, 0x10});
    InfoHost host(b.bytes);
    EXPECT_EQ(host.locate(1), ResultOk);
    EXPECT_EQ(host.info->Width, 4);
}

TEST_F(PageScannerTest, NoMemoryForANewRecordChangesNothing) {
    const Crafted file = fourPages();
    for (bool withHolder : {false, true}) {
        InfoHost host(file.bytes, withHolder);
        const Bytes infoBefore = bytesOf(*host.info);
        kernel.reset();
        // The count of calls begins at the reset above, so this is the first allocation made by
        // locate().
        kernel.failCall(Service::AllocZero, 1);
        EXPECT_EQ(host.locate(2), ResultNoMemory);
        // The record is allocated before the file is touched, so a failure leaves even the
        // position of the handle unchanged.
        EXPECT_EQ(kernel.count(Service::Read) + kernel.count(Service::Seek), 0);
        expectNothingKept(host, infoBefore, kernel);
    }
}

// Each read of a walk, made to fail in turn, ends the call with ResultReadFailed and nothing
// kept; for new records and for kept ones in every starting case.
TEST_F(PageScannerTest, EveryFailedReadReleasesTheRecord) {
    const Crafted file = fourPages();
    struct Scenario {
        const char* name;
        bool withHolder;
        // The list brings the host into the wanted starting case: {1, -1} locates and loads page
        // 1, so that 2 is the next page; {2} then 99 walks forward from page 2; {4} then 2 goes
        // back to page 1.
        std::vector<int32_t> before;  // pages located first, page 1 loaded when listed as -1
        int32_t page;
    };
    const Scenario scenarios[] = {
        {"no holder", false, {}, 99}, {"new record", true, {}, 99}, {"case b", true, {1, -1}, 2},
        {"case c", true, {2}, 99},    {"case d", true, {4}, 2},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // There is no upper bound: the number rises until the walk has fewer than nth reads, which
        // shows as a call with no failure injected.
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("read " + std::to_string(nth));
            kernel.reset();
            InfoHost host(file.bytes, s.withHolder);
            for (int32_t page : s.before) {
                if (page < 0) {
                    host.loaded(file.pages[0].end);
                } else {
                    ASSERT_EQ(host.locate(page), ResultOk);
                }
            }
            const Bytes before = bytesOf(*host.info);
            // Drops the reads of the preparation, so that nth counts the reads of the call under
            // test.
            kernel.reset();
            kernel.failCall(Service::Read, nth);
            const int32_t result = host.locate(s.page);
            if (kernel.failuresInjected() == 0) {
                EXPECT_EQ(result, ResultOk);
                // Guards against a loop that ends at once: at least three reads must have been
                // made to fail before a walk got through.
                EXPECT_GT(nth, 3);
                break;
            }
            EXPECT_EQ(result, ResultReadFailed);
            expectNothingKept(host, before, kernel);
        }
    }
}

// Seek results are not examined: a failed seek leaves the handle where it was, and whatever
// the walk then meets must end in a clear result with nothing leaked.
TEST_F(PageScannerTest, FailedSeeksEndInAClearResult) {
    const Crafted file = fourPages();
    for (bool withHolder : {false, true}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("seek " + std::to_string(nth));
            kernel.reset();
            InfoHost host(file.bytes, withHolder);
            // With a holder the failing walk starts from a kept page 1, without one at the start
            // of the file, so the seeks of both ways are covered.
            if (withHolder) { ASSERT_EQ(host.locate(1), ResultOk); }
            const Bytes before = bytesOf(*host.info);
            kernel.reset();
            kernel.failCall(Service::Seek, nth);
            const int32_t result = host.locate(99);
            if (kernel.failuresInjected() == 0) break;
            // A success is possible, because the bytes at the wrong position may happen to look
            // like blocks. The page number then can't be foretold, only that it is at least 1.
            if (result == ResultOk) {
                EXPECT_GE(host.info->PageNumber, 1);
                EXPECT_EQ(kernel.liveBlocks(), withHolder ? 1u : 0u);
            } else {
                EXPECT_TRUE(result == ResultReadFailed || result == ResultBadFormat) << result;
                expectNothingKept(host, before, kernel);
            }
        }
    }
}

// Every prefix of the four-page file, for a few pages: the call succeeds exactly when the
// prefix holds the wanted page's head (or the trailer, for a page beyond the end), and
// otherwise fails with ResultReadFailed, keeping nothing.
TEST_F(PageScannerTest, EveryPrefixOfAFileFailsCleanlyOrFindsItsPage) {
    const Crafted file = fourPages();
    for (size_t length = 0; length <= file.bytes.size(); ++length) {
        SCOPED_TRACE("prefix " + std::to_string(length));
        const Bytes prefix(file.bytes.begin(), file.bytes.begin() + static_cast<long>(length));
        for (int32_t page : {1, 2, 3, 4, 99}) {
            SCOPED_TRACE("page " + std::to_string(page));
            const bool beyond = page > 4;
            // A page needs the file up to the end of its head, and a number beyond the end needs
            // the trailer, the last byte. Page 1 starts at 13 + 12 + 8 = 33 after header, table
            // and control extension and its head ends at 43, so a prefix of 42 bytes fails and one
            // of 43 succeeds.
            const size_t needed =
                beyond ? file.bytes.size()
                       : static_cast<size_t>(file.pages[static_cast<size_t>(page - 1)].data);
            for (bool withHolder : {false, true}) {
                InfoHost host(prefix, withHolder);
                const Bytes before = bytesOf(*host.info);
                const int32_t result = host.locate(page);
                if (length >= needed) {
                    ASSERT_EQ(result, ResultOk);
                    EXPECT_EQ(host.info->PageNumber, beyond ? 4 : page);
                } else {
                    // A cut file has to give ResultReadFailed and not ResultBadFormat, since every
                    // byte that is present is correct.
                    ASSERT_EQ(result, ResultReadFailed);
                    expectNothingKept(host, before, kernel);
                }
            }
        }
        // A kept page 1 walking on to page 3.
        InfoHost host(prefix);
        // The length is tested first, so page 1 isn't asked for in a prefix too short to hold its
        // head.
        if (length >= static_cast<size_t>(file.pages[0].data) && host.locate(1) == ResultOk) {
            const Bytes before = bytesOf(*host.info);
            const int32_t result = host.locate(3);
            if (length >= static_cast<size_t>(file.pages[2].data)) {
                EXPECT_EQ(result, ResultOk);
            } else {
                EXPECT_EQ(result, ResultReadFailed);
                expectNothingKept(host, before, kernel);
            }
        }
    }
    // Every host made in the loops has been destroyed by now and has closed its handle.
    EXPECT_EQ(kernel.liveHandles(), 0u);
}

// Damaged copies of the four-page file (bytes changed at random, fixed seed): every call gives
// one of the three results, keeps a record only on success and leaks nothing.
TEST_F(PageScannerTest, DamagedFilesNeverBreakTheScanner) {
    const Crafted file = fourPages();
    // The standard fixes the output of mt19937 for a given seed, so a failing variant number names
    // the same sequence of values on every run.
    std::mt19937 random(4242);
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE("variant " + std::to_string(n));
        Bytes bytes = file.bytes;
        // One to four changes. Two may hit the same byte, and a change may write the value that
        // was there already.
        for (int changes = 1 + static_cast<int>(random() % 4); changes > 0; --changes) {
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        }
        InfoHost host(bytes);
        // One host serves all five calls, so they mix walks onward, beyond the end and back. After
        // a failure the holder is empty and the next call starts with a new record.
        for (int32_t page : {1, 3, 99, 2, 1}) {
            const Bytes before = bytesOf(*host.info);
            const int32_t result = host.locate(page);
            if (result == ResultOk) {
                ASSERT_NE(host.state(), nullptr);
                EXPECT_GE(host.info->PageNumber, 1);
                EXPECT_EQ(kernel.liveBlocks(), 1u);
                // The position is used only if the next page asked for is the kept one plus one.
                // That needs a file with fewer pages than before: if 99 is answered with page 1,
                // the request for 2 resumes here, in the middle of that page's data.
                host.loaded(host.state()->DataPos);  // a load that ended anywhere after the head
            } else {
                ASSERT_TRUE(result == ResultReadFailed || result == ResultBadFormat) << result;
                expectNothingKept(host, before, kernel);
            }
        }
    }
}

// Through the module, only the listed bytes of the host's records change, and to exactly these
// values.
TEST_F(PageScannerTest, LayoutOnlyTheListedBytesChange) {
    GifBuilder b;
    // The bytes of each number differ, so a swapped byte order would show in the comparison.
    b.header(0x1234, 0x0056, 0x80, 1)
        .colorTable(2, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60})
        .loop(0x0102);
    // 33 * 3 = 99 pixels, and 0x40 marks the image as interlaced.
    b.image(0, 0, 33, 3, Bytes(99, 1), 2, 0x40).trailer();
    InfoHost host(b.bytes);
    host.holder->CachedPage = 0;
    // Taken before locate() writes the page number, which is why that field is put into the
    // expectation separately.
    const Bytes requestBefore = bytesOf(*host.request);
    Bytes holderExpected = bytesOf(*host.holder);
    ASSERT_EQ(host.locate(1), ResultOk);
    {
        Bytes requestAfter = bytesOf(*host.request);
        Bytes expected = requestBefore;
        std::memcpy(expected.data() + 28, "\x01\0\0\0", 4);  // the page number the test set
        EXPECT_EQ(requestAfter, expected);
    }

    // Starts as all pattern and receives just the bytes listed below. An offset that isn't listed,
    // such as 32, must still hold 0xA5 after the call.
    Bytes expected(sizeof(FileInfoRecord), kHostByte);
    auto put = [&](size_t offset, Bytes value) {
        std::copy(value.begin(), value.end(), expected.begin() + static_cast<long>(offset));
    };
    put(0, {0x02, 0, 0, 0});
    put(20, {0x21, 0, 0, 0});
    put(24, {0x03, 0, 0, 0});
    put(28, {0x01, 0, 0, 0});
    // At 1 bit per pixel, 33 pixels take two words or 8 bytes, and three rows take 24 = 0x18.
    put(36, {0x18, 0, 0, 0});
    put(40, {'L', 'Z', 'W', 0});
    put(60, {0, 0, 0, 0, 0, 0, 0, 0});
    put(68, {0x01, 0, 0, 0});
    // The filter's bits are added to the pattern: 0x18 for the table, 0x20 for the loop and 0x01
    // for interlacing make 0x39, and 0xA5 | 0x39 is 0xBD.
    put(80, {0xA5 | 0x39, 0xA5, 0xA5, 0xA5});
    put(84, {0x02, 0x01, 0, 0});
    put(88, {0x34, 0x12, 0, 0});
    put(92, {0x56, 0, 0, 0});
    put(96, {0x01, 0, 0, 0x01});
    // The file stores red, green, blue; the record stores blue, green, red and a zero, so 10 20 30
    // becomes 30 20 10 00.
    put(100, {0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0});
    // The other 254 entries of 4 bytes each, 1016 in all, are cleared.
    put(108, Bytes(1016, 0));
    EXPECT_EQ(bytesOf(*host.info), expected);

    // Only PageStateHolder.State was written (PageCount too, below, once the trailer is met).
    ScanState* const state = host.state();
    std::memcpy(holderExpected.data() + 1136, "\x01\0\0\0", 4);
    // Copies four bytes of the pointer, so this comparison relies on 32-bit pointers.
    std::memcpy(holderExpected.data() + 1140, &state, 4);
    Bytes holderAfter = bytesOf(*host.holder);
    std::memcpy(holderAfter.data() + 76, holderExpected.data() + 76, 4);  // CachedPage, the test's
    EXPECT_EQ(holderAfter, holderExpected);

    // Fills in the pattern again, so that the next comparison shows what the second call writes
    // and not what the first one left.
    std::memset(host.info.get(), kHostByte, sizeof(FileInfoRecord));
    // The walk starts at page 1's 0x2C, behind the loop extension, so the loop count expected
    // again here has to come from the kept record.
    ASSERT_EQ(host.locate(3), ResultOk);
    EXPECT_EQ(host.holder->PageCount, 1);
    // The reported page is 1, although 3 was asked for, because the file has no other.
    expected[68] = 0x01;
    EXPECT_EQ(bytesOf(*host.info), expected);
    std::memcpy(holderExpected.data() + 1132, "\x01\0\0\0", 4);
    // State isn't updated in the expectation, so the comparison also requires the same record to
    // be still in use.
    std::memcpy(holderExpected.data() + 1136, "\x03\0\0\0", 4);
    holderAfter = bytesOf(*host.holder);
    std::memcpy(holderAfter.data() + 76, holderExpected.data() + 76, 4);
    EXPECT_EQ(holderAfter, holderExpected);

    // A text page: "None" and its zero, and nothing after it.
    GifBuilder t;
    t.header(8, 8, 0).plainText(0, 0, 8, 8, 8, 8, 1, 0, "x").trailer();
    InfoHost text(t.bytes, false);
    ASSERT_EQ(text.locate(1), ResultOk);
    const Bytes info = bytesOf(*text.info);
    // "None" and its zero fill bytes 40 to 44. The 15 bytes up to 60 must keep the pattern, so the
    // rest of the text field isn't padded with zeros.
    EXPECT_EQ(Bytes(info.begin() + 40, info.begin() + 60),
              (Bytes{'N',  'o',  'n',  'e',  0,    0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                     0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5}));
}

}  // namespace
