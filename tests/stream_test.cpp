// The five reading operations on small files: what they deliver, where they leave the file,
// and what they leave behind when the file is short or wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter/results.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives a test a file with chosen bytes, opened through the kernel while a recorder watches the
// calls. TearDown closes the handle before the members are destroyed, so the recorder is still in
// force for that close and the temporary file goes away only afterwards.
class StreamTest : public ::testing::Test {
  protected:
    // May be called again within one test: the previous handle is closed before its file is
    // replaced, which lets a loop open one file per case.
    void open(const Bytes& bytes) {
        close();
        file_ = std::make_unique<TempFile>(bytes);
        handle = kernelOpen(file_->name(), kOpenReadOnly, kPermissionRead);
        ASSERT_GE(handle, 0);
    }
    // Setting the handle to -1 makes a repeated call do nothing, as when open runs for the first
    // time in a test.
    void close() {
        if (handle >= 0) kernelClose(handle);
        handle = -1;
    }
    void TearDown() override { close(); }
    // A seek by 0 from the current place returns the offset without moving it.
    int32_t position() { return kernelSeek(handle, 0, kSeekFromCurrent); }

    // Only one recorder can exist at a time, so a test in this fixture uses this one and cannot
    // make its own.
    RecordingKernel kernel;
    int32_t handle = -1;

  private:
    std::unique_ptr<TempFile> file_;
};

// Pads with 0x5A up to the total size. A head longer than the total would be cut.
Bytes withTail(Bytes head, size_t total) {
    head.resize(total, 0x5A);
    return head;
}

struct HeaderCase {
    const char* name;
    Bytes bytes;
    int32_t result;
};

TEST_F(StreamTest, HeaderChecksTheSignatureOnly) {
    // The 12-byte file has a good signature but is one byte short of a header, so it must give the
    // read error and not the format error.
    const HeaderCase cases[] = {
        {"version 87a", withTail({'G', 'I', 'F', '8', '7', 'a'}, 13), ResultOk},
        {"version 89a", withTail({'G', 'I', 'F', '8', '9', 'a'}, 13), ResultOk},
        {"any version bytes", withTail({'G', 'I', 'F', 0x78, 0x79, 0x7A}, 13), ResultOk},
        {"signature GIT", withTail({'G', 'I', 'T', '8', '9', 'a'}, 13), ResultBadFormat},
        {"lower case", withTail({'g', 'i', 'f', '8', '9', 'a'}, 13), ResultBadFormat},
        {"12 bytes", withTail({'G', 'I', 'F', '8', '9', 'a'}, 12), ResultReadFailed},
        {"empty file", {}, ResultReadFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.bytes);
        // Starts from offset 0 wherever the handle stood.
        kernelSeek(handle, 5, kSeekFromStart);
        uint8_t header[13];
        std::memset(header, 0xEE, sizeof(header));
        EXPECT_EQ(gif::readHeader(handle, header), c.result);
        // The bytes are compared for a refused signature too: the 13 bytes are delivered before
        // the signature is judged.
        if (c.bytes.size() >= 13) {
            EXPECT_EQ(0, std::memcmp(header, c.bytes.data(), 13)) << "header bytes stored";
        }
    }
}

TEST_F(StreamTest, ColorTableReadsTheTableOfItsSizeField) {
    for (int field = 0; field < 8; ++field) {
        SCOPED_TRACE("size field " + std::to_string(field));
        // Field 0 stands for 2 entries, field 7 for 256.
        const int entries = 2 << field;
        Bytes triples;
        // The three channels of an entry are computed differently, so a swapped channel shows:
        // entry 0 is (0, 0x55, 255).
        for (int i = 0; i < entries; ++i) {
            triples.insert(triples.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i ^ 0x55),
                                           static_cast<uint8_t>(255 - i)});
        }
        triples.push_back(0x3B);  // the byte after the table stays unread
        open(triples);
        PaletteEntry palette[256];
        // The 0xEE fill tells entries that were written from those left alone.
        std::memset(palette, 0xEE, sizeof(palette));
        // Clears the counts, so the checks below see the calls of readColorTable alone.
        kernel.reset();
        ASSERT_EQ(gif::readColorTable(handle, field, palette), ResultOk);
        EXPECT_EQ(kernel.bytesRead(), 3 * entries);
        EXPECT_EQ(kernel.count(Service::Read), 1) << "one read for the whole table";
        for (int i = 0; i < 256; ++i) {
            const PaletteEntry& e = palette[i];
            if (i < entries) {
                ASSERT_EQ(e.Red, i);
                ASSERT_EQ(e.Green, i ^ 0x55);
                ASSERT_EQ(e.Blue, 255 - i);
                // A zero here was written by the reader, since the fill left 0xEE.
                ASSERT_EQ(e.Reserved, 0);
            } else {
                ASSERT_EQ(e.Red, 0xEE) << "entry " << i << " beyond the table is not touched";
                ASSERT_EQ(e.Reserved, 0xEE);
            }
        }
    }
}

// Checks the layout in memory as raw bytes: red 0x30, green 0x20 and blue 0x10 in the file become
// 0x10, 0x20, 0x30 and a zero byte.
TEST_F(StreamTest, ColorTableTripleBecomesBlueGreenRedZero) {
    open({0x30, 0x20, 0x10, 0x01, 0x02, 0x03});
    PaletteEntry palette[256] = {};
    // The palette starts as zeros, so one reserved byte is set to another value to show that the
    // reader clears it.
    palette[0].Reserved = 0x77;
    ASSERT_EQ(gif::readColorTable(handle, 0, palette), ResultOk);
    uint8_t expected[8] = {0x10, 0x20, 0x30, 0x00, 0x03, 0x02, 0x01, 0x00};
    EXPECT_EQ(0, std::memcmp(palette, expected, sizeof(expected)));
}

// The file has 767 bytes where field 7 needs 768. No entry may be filled from the part that was
// there.
TEST_F(StreamTest, CutColorTableLeavesThePaletteUnchanged) {
    open(Bytes(3 * 256 - 1, 0x44));
    PaletteEntry palette[256];
    std::memset(palette, 0xEE, sizeof(palette));
    EXPECT_EQ(gif::readColorTable(handle, 7, palette), ResultReadFailed);
    for (const PaletteEntry& e : palette) ASSERT_EQ(e.Red, 0xEE);
}

struct IntroducerCase {
    Bytes bytes;
    int32_t result;
};

TEST_F(StreamTest, IntroducerAcceptsOnlyTheThreeBlockBytes) {
    const IntroducerCase cases[] = {
        {{0x21}, ResultOk},        {{0x2C}, ResultOk},        {{0x3B}, ResultOk},
        {{0x00}, ResultBadFormat}, {{0x20}, ResultBadFormat}, {{0xFF}, ResultBadFormat},
        {{}, ResultReadFailed},
    };
    for (const auto& c : cases) {
        // The empty case has no first byte to show, so its trace says -1.
        SCOPED_TRACE(c.bytes.empty() ? -1 : c.bytes[0]);
        open(c.bytes);
        uint8_t introducer = 0;
        EXPECT_EQ(gif::readIntroducer(handle, &introducer), c.result);
        if (!c.bytes.empty()) {
            // The byte is handed over even when it is refused, so a caller can still see what
            // stood there.
            EXPECT_EQ(introducer, c.bytes[0]);
            EXPECT_EQ(position(), 1) << "the byte is consumed, accepted or not";
        }
    }
}

struct SizedCase {
    const char* name;
    Bytes bytes;
    // The count the caller demands, while the first of the bytes is the count the file claims.
    int size;
    int32_t result;
    int32_t positionAfter;
};

// A wrong count leaves the file at 1, just behind the count byte. Data that ends early leaves it
// where the bytes ran out: count 3 with two bytes behind it ends at 3.
TEST_F(StreamTest, SizedBlockNeedsItsExactCount) {
    // A block that is whole in itself, count 11 and 11 bytes, but refused because 12 are demanded.
    const Bytes eleven = withTail({0x0B}, 12);
    const SizedCase cases[] = {
        {"count 12 for 12", withTail({0x0C}, 13), 12, ResultOk, 13},
        {"count 11 for 12", eleven, 12, ResultBadFormat, 1},
        {"count 3 for 3", {0x03, 1, 2, 3, 0}, 3, ResultOk, 4},
        {"count 4 for 3", {0x04, 1, 2, 3, 4, 0}, 3, ResultBadFormat, 1},
        {"count 0 for 3", {0x00, 1, 2, 3}, 3, ResultBadFormat, 1},
        {"bytes cut short", {0x03, 1, 2}, 3, ResultReadFailed, 3},
        {"no count byte", {}, 11, ResultReadFailed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.bytes);
        uint8_t block[16];
        std::memset(block, 0xEE, sizeof(block));
        EXPECT_EQ(gif::readSizedBlock(handle, c.size, block), c.result);
        EXPECT_EQ(position(), c.positionAfter);
        if (c.result == ResultOk) {
            // The block holds the data only, so the comparison starts behind the count byte.
            EXPECT_EQ(0, std::memcmp(block, c.bytes.data() + 1, static_cast<size_t>(c.size)));
        }
        if (c.result == ResultBadFormat) {
            EXPECT_EQ(block[0], 0xEE) << "nothing read after the count";
        }
    }
}

struct ChainCase {
    const char* name;
    Bytes bytes;
    int32_t result;
    Bytes data;      // expected collected bytes
    int32_t endsAt;  // position after a successful read
};

// Shared by the collecting and the skipping test, which must agree on result, length and final
// position. In the first chain 1 + 3 + 1 + 2 + 1 bytes lead to position 8, with the 0x3B behind
// the terminator left unread.
const ChainCase kChains[] = {
    {"two sub-blocks",
     {0x03, 0x41, 0x42, 0x43, 0x02, 0x44, 0x45, 0x00, 0x3B},
     ResultOk,
     {0x41, 0x42, 0x43, 0x44, 0x45},
     8},
    {"terminator alone", {0x00, 0x3B}, ResultOk, {}, 1},
    {"one full sub-block",
     [] {
         // 255 is the largest count a byte can hold, so count, data and terminator make 257 bytes.
         Bytes b{0xFF};
         for (int i = 0; i < 255; ++i) b.push_back(static_cast<uint8_t>(i));
         b.push_back(0x00);
         return b;
     }(),
     ResultOk,
     [] {
         Bytes b;
         for (int i = 0; i < 255; ++i) b.push_back(static_cast<uint8_t>(i));
         return b;
     }(),
     257},
    {"cut inside a sub-block", {0x03, 0x41, 0x42}, ResultReadFailed, {}, 0},
    {"cut before the terminator", {0x02, 0x41, 0x42}, ResultReadFailed, {}, 0},
    {"empty file", {}, ResultReadFailed, {}, 0},
};

TEST_F(StreamTest, SubBlocksCollected) {
    for (const auto& c : kChains) {
        SCOPED_TRACE(c.name);
        open(c.bytes);
        // A made-up address that is never followed. It shows whether a failed read left the
        // caller's pointer alone, which a null start value could not.
        uint8_t* data = reinterpret_cast<uint8_t*>(uintptr_t{0x1234});
        uint32_t length = 0xDEAD;
        const int32_t result = gif::readSubBlocks(handle, &data, &length);
        ASSERT_EQ(result, c.result);
        if (result != ResultOk) {
            EXPECT_EQ(data, reinterpret_cast<uint8_t*>(uintptr_t{0x1234}))
                << "the caller receives nothing";
            EXPECT_EQ(length, 0xDEADu);
            EXPECT_EQ(kernel.liveBlocks(), 0u) << kernel.describe();
            continue;
        }
        EXPECT_EQ(length, c.data.size());
        EXPECT_EQ(position(), c.endsAt);
        // A chain with only a terminator succeeds with length 0 and a null pointer, so null alone
        // does not mean failure.
        if (c.data.empty()) {
            EXPECT_EQ(data, nullptr);
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(Bytes(data, data + length), c.data);
            // The collected block belongs to the caller, who gives it back with kernelFree.
            // Without this the live block check below would fail.
            kernelFree(data);
        }
        EXPECT_EQ(kernel.liveBlocks(), 0u);
    }
}

// A null data pointer asks for the length only. The result, length and position must match those
// of collecting, without an allocation.
TEST_F(StreamTest, SubBlocksSkippedWithSeeks) {
    for (const auto& c : kChains) {
        SCOPED_TRACE(c.name);
        open(c.bytes);
        kernel.reset();
        uint32_t length = 0xDEAD;
        const int32_t result = gif::readSubBlocks(handle, nullptr, &length);
        ASSERT_EQ(result, c.result);
        EXPECT_EQ(kernel.count(Service::Alloc) + kernel.count(Service::Realloc), 0);
        if (result != ResultOk) {
            EXPECT_EQ(length, 0xDEADu);
            continue;
        }
        EXPECT_EQ(length, c.data.size());
        EXPECT_EQ(position(), c.endsAt);
        // Only the count bytes are read.
        int counts = 0;
        // Hops from count byte to count byte up to the terminator. The first chain is visited at
        // offsets 0, 4 and 7, so three bytes may be read.
        for (size_t at = 0; at < c.bytes.size(); at += c.bytes[at] + 1u) {
            ++counts;
            if (c.bytes[at] == 0) break;
        }
        EXPECT_EQ(kernel.bytesRead(), counts);
    }
    // Without a place for the length as well.
    open(kChains[0].bytes);
    EXPECT_EQ(gif::readSubBlocks(handle, nullptr, nullptr), ResultOk);
    EXPECT_EQ(position(), 8);
}

// The first allocation has the size of the first sub-block, and later ones grow to the running
// total: 3, then 3 + 2 = 5, then 5 + 1 = 6. It also shows that the length pointer may be null
// while data is collected.
TEST_F(StreamTest, CollectedBlockGrowsToExactlyTheData) {
    open({0x03, 0x41, 0x42, 0x43, 0x02, 0x44, 0x45, 0x01, 0x46, 0x00});
    uint8_t* data = nullptr;
    ASSERT_EQ(gif::readSubBlocks(handle, &data, nullptr), ResultOk);
    const auto allocs = kernel.callsOf(Service::Alloc);
    const auto reallocs = kernel.callsOf(Service::Realloc);
    ASSERT_EQ(allocs.size(), 1u);
    EXPECT_EQ(allocs[0].args[0], 3);
    ASSERT_EQ(reallocs.size(), 2u);
    EXPECT_EQ(reallocs[0].args[1], 5);
    EXPECT_EQ(reallocs[1].args[1], 6);
    EXPECT_EQ(Bytes(data, data + 6), (Bytes{0x41, 0x42, 0x43, 0x44, 0x45, 0x46}));
    kernelFree(data);
}

struct CollectFailure {
    const char* name;
    Service service;
    // Counted from 1 among the calls of that service since the last reset.
    int nth;
    int32_t result;
};

TEST_F(StreamTest, CollectingReleasesWhatItGatheredOnFailure) {
    // Three sub-blocks and a terminator take seven reads: odd ones fetch a count byte, even ones
    // the data. That is why read 6 is the data of the last sub-block and read 7 the terminator.
    const Bytes chain{0x03, 0x41, 0x42, 0x43, 0x02, 0x44, 0x45, 0x02, 0x46, 0x47, 0x00};
    const CollectFailure failures[] = {
        {"first allocation", Service::Alloc, 1, ResultNoMemory},
        {"first reallocation", Service::Realloc, 1, ResultNoMemory},
        {"second reallocation", Service::Realloc, 2, ResultNoMemory},
        {"first read", Service::Read, 1, ResultReadFailed},
        {"data of the first sub-block", Service::Read, 2, ResultReadFailed},
        {"second count byte", Service::Read, 3, ResultReadFailed},
        {"data of the last sub-block", Service::Read, 6, ResultReadFailed},
        {"terminator", Service::Read, 7, ResultReadFailed},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        open(chain);
        // Must come after open and before failCall: it starts the counting afresh, but it also
        // wipes a failure planned earlier.
        kernel.reset();
        kernel.failCall(f.service, f.nth);
        uint8_t* data = nullptr;
        uint32_t length = 0xDEAD;
        EXPECT_EQ(gif::readSubBlocks(handle, &data, &length), f.result);
        // Shows that the planned call was reached. Otherwise a case could go by without its
        // failure having happened.
        EXPECT_EQ(kernel.failuresInjected(), 1);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0xDEADu);
        EXPECT_EQ(kernel.liveBlocks(), 0u) << kernel.describe();
    }
}

TEST_F(StreamTest, CurrentOffsetTellsThePosition) {
    open(Bytes(40, 0));
    // Moves away from 0 first, so an answer of 17 cannot come from a fresh handle.
    kernelSeek(handle, 17, kSeekFromStart);
    EXPECT_EQ(gif::currentOffset(handle), 17);
    EXPECT_EQ(gif::currentOffset(handle), 17) << "telling does not move";
}

}  // namespace
