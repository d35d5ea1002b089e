// The LZW decoder on literal code streams, and against a plain model of the decoder (32-bit
// dictionary entries, a stack of pending indices, one refill per code) on many streams, valid
// and corrupt: the same pixels, the same results, the same reads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "filter/results.h"
#include "gif/decode/lzw_decoder.h"
#include "host/kernel_services.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The data as sub-blocks of `blockSize`, then the terminator (nothing after it).
Bytes blocked(const Bytes& data, int blockSize = 255) {
    GifBuilder gif;
    gif.subBlocks(data, blockSize);
    return gif.bytes;
}

// Codes with the widths a decoder expects: the width grows when the entry count reaches it.
struct CodeWriter {
    int minCodeSize;
    int clear;
    int width;
    int next;
    bool first = true;
    std::vector<std::pair<int, int>> codes;

    explicit CodeWriter(int size) : minCodeSize(size), clear(1 << size) { reset(); }
    void reset() {
        width = minCodeSize + 1;
        next = clear + 2;
        first = true;
    }
    CodeWriter& clearCode() {
        codes.push_back({clear, width});
        reset();
        return *this;
    }
    CodeWriter& endCode() {
        codes.push_back({clear + 1, width});
        return *this;
    }
    CodeWriter& code(int c) {
        codes.push_back({c, width});
        if (first) {
            first = false;
        } else if (next < 4096) {
            ++next;
            if (next >= (1 << width) && width < 12) ++width;
        }
        return *this;
    }
    Bytes bytes() const { return packCodes(codes); }
};

// The decoder as the format describes it, reading from a byte vector.
struct ModelDecoder {
    const Bytes& file;
    size_t at = 0;
    std::vector<int> reads;  // byte counts asked for, in order
    int MinCodeSize, ClearCode, EndCode, CodeBits, WidthLimit, NextCode;
    int PrevCode = 0, FirstIndex = 0, AwaitFirst = 1;
    uint8_t CodeBuffer[257] = {};
    int FillLength = 2, BitPos = 0, BitLimit = 0, TerminatorRead = 0;
    std::vector<std::pair<int32_t, int32_t>> Dictionary =
        std::vector<std::pair<int32_t, int32_t>>(4096);
    std::vector<int32_t> Stack;

    ModelDecoder(const Bytes& bytes, int minCodeSize) : file(bytes), MinCodeSize(minCodeSize) {
        ClearCode = 1 << MinCodeSize;
        EndCode = ClearCode + 1;
        CodeBits = MinCodeSize + 1;
        WidthLimit = 2 * ClearCode;
        NextCode = ClearCode + 2;
        for (int c = 0; c < ClearCode; ++c) Dictionary[c] = {0, c};
    }
    int read(uint8_t* dst, int n) {
        reads.push_back(n);
        const int got = static_cast<int>(std::min<size_t>(n, file.size() - at));
        std::memcpy(dst, file.data() + at, got);
        at += got;
        return got;
    }
    int readCode() {
        while (BitPos + CodeBits >= BitLimit && !TerminatorRead) {
            CodeBuffer[0] = CodeBuffer[FillLength - 2];
            CodeBuffer[1] = CodeBuffer[FillLength - 1];
            uint8_t n = 0;
            if (read(&n, 1) != 1) return ResultReadFailed;
            if (n == 0)
                TerminatorRead = 1;
            else if (read(CodeBuffer + 2, n) != n)
                return ResultReadFailed;
            BitPos = BitPos - BitLimit + 16;
            FillLength = n + 2;
            BitLimit = FillLength * 8;
        }
        if (BitLimit - BitPos < CodeBits) return ResultBadFormat;
        static const uint8_t kMask[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};
        const int b = BitPos % 8, i = BitPos / 8, a = 8 - b;
        int code;
        if (CodeBits <= a)
            code = (CodeBuffer[i] >> b) & kMask[CodeBits];
        else if (CodeBits <= a + 8)
            code = (CodeBuffer[i] >> b) + ((CodeBuffer[i + 1] & kMask[CodeBits - a]) << a);
        else
            code = (CodeBuffer[i] >> b) + (CodeBuffer[i + 1] << a) +
                   ((CodeBuffer[i + 2] & kMask[CodeBits - a - 8]) << (a + 8));
        BitPos += CodeBits;
        return code;
    }
    bool push(int32_t value) {
        if (Stack.size() == 16384) return false;
        Stack.push_back(value);
        return true;
    }
    int decodeRow(uint8_t* row, int width) {
        for (int x = 0; x < width; ++x) {
            if (!Stack.empty()) {
                row[x] = static_cast<uint8_t>(Stack.back());
                Stack.pop_back();
                continue;
            }
            for (;;) {
                int code = readCode();
                if (code < 0) return code;
                if (code == ClearCode) {
                    for (int c = 0; c < ClearCode; ++c) Dictionary[c].second = c;
                    CodeBits = MinCodeSize + 1;
                    WidthLimit = 2 * ClearCode;
                    NextCode = ClearCode + 2;
                    AwaitFirst = 1;
                    continue;
                }
                if (code == EndCode) {
                    while (!TerminatorRead) {
                        uint8_t n = 0, scratch[255];
                        if (read(&n, 1) != 1) return ResultReadFailed;
                        if (n == 0)
                            TerminatorRead = 1;
                        else if (read(scratch, n) != n)
                            return ResultReadFailed;
                    }
                    return 0;
                }
                if (AwaitFirst) {
                    PrevCode = FirstIndex = code;
                    row[x] = static_cast<uint8_t>(code);
                    AwaitFirst = 0;
                    break;
                }
                int k = code;
                if (code >= NextCode) {
                    if (!push(FirstIndex)) return ResultDecodeOverflow;
                    code = PrevCode;
                    k = NextCode;
                }
                while (code >= ClearCode) {
                    if (!push(Dictionary[code].second)) return ResultDecodeOverflow;
                    code = Dictionary[code].first;
                }
                FirstIndex = Dictionary[code].second;
                if (!push(FirstIndex)) return ResultDecodeOverflow;
                if (NextCode < 4096) {
                    Dictionary[NextCode] = {PrevCode, FirstIndex};
                    ++NextCode;
                    if (NextCode >= WidthLimit && WidthLimit < 4096) {
                        WidthLimit *= 2;
                        ++CodeBits;
                    }
                }
                PrevCode = k;
                row[x] = static_cast<uint8_t>(Stack.back());
                Stack.pop_back();
                break;
            }
        }
        return 0;
    }
};

// The real decoder on the bytes, through the kernel, with the loader's blocks.
struct RealDecoder {
    TempFile file;
    int32_t handle;
    Bytes dictionary = Bytes(gif::kDictionaryBytes, 0);
    Bytes stack;  // not zero-filled: the decoder sets what it reads
    gif::DecoderState state;

    RealDecoder(const Bytes& bytes, int minCodeSize,
                Bytes stackBytes = Bytes(gif::kStackBytes, 0xCD), bool portable = false)
        : file(bytes), stack(std::move(stackBytes)) {
        handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
        if (portable)
            gif::startDecoder(state, handle, minCodeSize, dictionary.data(), stack.data(), false);
        else
            gif::startDecoder(state, handle, minCodeSize, dictionary.data(), stack.data());
    }
    ~RealDecoder() { kernelClose(handle); }
    int decodeRow(uint8_t* row, int width) { return gif::decodeRow(state, row, width); }
};

// Rows decoded into a buffer with room after the row (as the loader's), or into one of exactly
// the row's size: either way the decoder writes the row's pixels and nothing after them.
enum class Room { Exact, Slack };
// The decoder's SSE2 pieces used as the processor allows (the copies of staged pixels, the
// set-up of the table), or the portable ones every processor has.
enum class Copies { AsHere, Portable };

struct RowResult {
    int result;
    Bytes pixels;
};

// Decodes `height` rows (stopping after a failure); the buffer starts filled with 0x77, and
// what it holds after the row must never change.
template <typename Decoder>
std::vector<RowResult> decodeRows(Decoder& decoder, int width, int height, int slack = 0) {
    std::vector<RowResult> rows;
    Bytes buffer(width + slack, 0x77);
    for (int y = 0; y < height; ++y) {
        const int result = decoder.decodeRow(buffer.data(), width);
        rows.push_back({result, Bytes(buffer.begin(), buffer.begin() + width)});
        if (Bytes(buffer.begin() + width, buffer.end()) != Bytes(slack, 0x77)) {
            ADD_FAILURE() << "bytes after the row changed";
        }
        if (result < 0) break;
    }
    return rows;
}

std::vector<RowResult> decodeReal(const Bytes& file, int minCodeSize, int width, int height,
                                  std::vector<int>* reads = nullptr, Room room = Room::Slack,
                                  Bytes stack = Bytes(gif::kStackBytes, 0xCD),
                                  Copies copies = Copies::AsHere) {
    RecordingKernel kernel;
    RealDecoder decoder(file, minCodeSize, std::move(stack), copies == Copies::Portable);
    const int slack = room == Room::Slack ? 3 * width + 8 : 0;
    kernel.reset();
    auto rows = decodeRows(decoder, width, height, slack);
    if (reads) {
        reads->clear();
        for (const KernelCall& call : kernel.callsOf(Service::Read))
            reads->push_back(static_cast<int>(call.args[2]));
    }
    return rows;
}

// Same rows, same results, same reads as the model.
void expectLikeModel(const Bytes& file, int minCodeSize, int width, int height,
                     const std::string& what, Room room = Room::Slack,
                     Bytes stack = Bytes(gif::kStackBytes, 0xCD), Copies copies = Copies::AsHere) {
    ModelDecoder model(file, minCodeSize);
    const auto expected = decodeRows(model, width, height);
    std::vector<int> reads;
    const auto actual =
        decodeReal(file, minCodeSize, width, height, &reads, room, std::move(stack), copies);
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t y = 0; y < expected.size(); ++y) {
        ASSERT_EQ(actual[y].result, expected[y].result) << what << " row " << y;
        // A failed row is never handed over, so only complete rows must agree.
        if (expected[y].result >= 0) {
            ASSERT_EQ(actual[y].pixels, expected[y].pixels) << what << " row " << y;
        }
    }
    ASSERT_EQ(reads, model.reads) << what;
}

Bytes pixelsOf(const std::vector<RowResult>& rows) {
    Bytes all;
    for (const auto& row : rows) all.insert(all.end(), row.pixels.begin(), row.pixels.end());
    return all;
}

struct SmallStream {
    const char* name;
    int minCodeSize;
    Bytes file;
    int width, height;
    std::vector<RowResult> rows;
    std::vector<int> reads;
};

TEST(LzwDecoder, DecodesSmallStreamsExactly) {
    const SmallStream cases[] = {
        // Codes 256, 0, 257: the end code is never read for a complete page.
        {"1x1", 8, {0x04, 0x00, 0x01, 0x04, 0x04, 0x00}, 1, 1, {{0, {0}}}, {1, 4}},
        // Codes 4, 1, 1, 5 of 3 bits.
        {"2x1", 2, {0x02, 0x4C, 0x0A, 0x00}, 2, 1, {{0, {1, 1}}}, {1, 2}},
        // Code 258 arrives while NextCode is 258: the previous string and its first index.
        {"4x1",
         8,
         {0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10, 0x00},
         4,
         1,
         {{0, {0, 0, 0, 0}}},
         {1, 6}},
        // The end code at row 1's first pixel: the terminator is read, the row keeps the bytes
        // the buffer held (row 0's).
        {"end code mid-page",
         8,
         {0x05, 0x00, 0x01, 0x00, 0x08, 0x08, 0x00},
         2,
         2,
         {{0, {0, 0}}, {0, {0, 0}}},
         {1, 5, 1}},
        // After it, 4 bits are left, fewer than 9: exhausted.
        {"exhausted after end code",
         8,
         {0x05, 0x00, 0x01, 0x00, 0x08, 0x08, 0x00},
         2,
         3,
         {{0, {0, 0}}, {0, {0, 0}}, {ResultBadFormat, {}}},
         {1, 5, 1}},
        // The terminator comes before the page is complete and there is no end code.
        {"terminator too early",
         2,
         {0x01, 0x4C, 0x00},
         3,
         1,
         {{ResultBadFormat, {1, 0x77, 0x77}}},
         {1, 1, 1}},
        // The file ends inside the sub-block.
        {"cut sub-block",
         2,
         {0x05, 0x4C, 0x0A},
         3,
         1,
         {{ResultReadFailed, {0x77, 0x77, 0x77}}},
         {1, 5}},
        // The file ends where a length byte is due.
        {"no terminator", 2, {0x01, 0x4C}, 3, 1, {{ResultReadFailed, {1, 0x77, 0x77}}}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        std::vector<int> reads;
        const auto rows = decodeReal(c.file, c.minCodeSize, c.width, c.height, &reads);
        ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
        for (size_t y = 0; y < rows.size(); ++y) {
            EXPECT_EQ(rows[y].result, c.rows[y].result) << c.name << " row " << y;
            if (c.rows[y].result >= 0) {
                EXPECT_EQ(rows[y].pixels, c.rows[y].pixels) << c.name << " row " << y;
            }
        }
        EXPECT_EQ(reads, c.reads) << c.name;
        expectLikeModel(c.file, c.minCodeSize, c.width, c.height, c.name);
    }
}

TEST(LzwDecoder, ClearCodesAndTheEndCode) {
    // Two clear codes in a row give no pixel; the table is reset twice.
    CodeWriter twice(2);
    twice.clearCode().clearCode().code(3).code(2).code(6).endCode();
    auto rows = decodeReal(blocked(twice.bytes()), 2, 4, 1);
    EXPECT_EQ(rows[0].result, 0);
    EXPECT_EQ(rows[0].pixels, (Bytes{3, 2, 3, 2}));

    // A clear code followed by the end code: end-code handling, the row keeps its bytes.
    CodeWriter clearThenEnd(2);
    clearThenEnd.clearCode().code(1).clearCode().endCode();
    rows = decodeReal(blocked(clearThenEnd.bytes()), 2, 3, 1);
    EXPECT_EQ(rows[0].result, 0);
    EXPECT_EQ(rows[0].pixels, (Bytes{1, 0x77, 0x77}));

    // A stream need not begin with a clear code.
    CodeWriter noClear(2);
    noClear.code(2).code(2).code(6).endCode();
    rows = decodeReal(blocked(noClear.bytes()), 2, 4, 1);
    EXPECT_EQ(rows[0].pixels, (Bytes{2, 2, 2, 2}));
}

TEST(LzwDecoder, StringsCrossRowBoundaries) {
    // Code 6 is "1 2": its second index is the first pixel of the next row.
    CodeWriter codes(2);
    codes.clearCode().code(1).code(2).code(6).code(6).endCode();
    const auto rows = decodeReal(blocked(codes.bytes()), 2, 3, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].pixels, (Bytes{1, 2, 1}));
    EXPECT_EQ(rows[1].pixels, (Bytes{2, 1, 2}));

    // Runs of 2 to 6 indices (each code at NextCode), over rows of width 1.
    CodeWriter run(2);
    run.clearCode().code(3);
    for (int k = 0; k < 5; ++k) run.code(6 + k);
    run.endCode();
    const auto narrow = decodeReal(blocked(run.bytes()), 2, 1, 21);
    EXPECT_EQ(pixelsOf(narrow), Bytes(21, 3));
    expectLikeModel(blocked(run.bytes()), 2, 1, 21, "width 1");
}

TEST(LzwDecoder, CodeWidthGrowsToTwelveBits) {
    // Literal codes at every code size: the width grows at each power of two up to 12 bits,
    // with a clear whenever the table fills.
    std::mt19937 random(7);
    for (int minCodeSize = 2; minCodeSize <= 11; ++minCodeSize) {
        const int colors = 1 << std::min(minCodeSize, 8);
        Bytes indices(9000);
        for (auto& index : indices) index = static_cast<uint8_t>(random() % colors);
        const Bytes file = blocked(lzwLiteralStream(indices, minCodeSize));
        const auto rows = decodeReal(file, minCodeSize, 100, 90);
        ASSERT_EQ(rows.back().result, 0) << minCodeSize;
        EXPECT_EQ(pixelsOf(rows), indices) << minCodeSize;
    }
}

TEST(LzwDecoder, FullTableWithoutClearKeepsTwelveBitCodes) {
    // Literals until entry 4095 is made, then codes go on at 12 bits with no entry made: an
    // old entry, a literal, a code at NextCode's old place; then a clear restores 9 bits.
    CodeWriter codes(8);
    codes.clearCode();
    Bytes expected;
    for (int k = 0; k < 3839; ++k) {
        codes.code(k % 251);
        expected.push_back(static_cast<uint8_t>(k % 251));
    }
    ASSERT_EQ(codes.next, 4096);
    ASSERT_EQ(codes.width, 12);
    // Entry e holds literals e - 258 and e - 257.
    codes.code(4000).code(17).code(4095);
    for (int e : {4000}) {
        expected.push_back(static_cast<uint8_t>((e - 258) % 251));
        expected.push_back(static_cast<uint8_t>((e - 257) % 251));
    }
    expected.push_back(17);
    expected.push_back(static_cast<uint8_t>((4095 - 258) % 251));
    expected.push_back(static_cast<uint8_t>((4095 - 257) % 251));
    codes.clearCode().code(5).code(258).endCode();
    expected.insert(expected.end(), {5, 5, 5});
    const Bytes file = blocked(codes.bytes());
    const auto rows = decodeReal(file, 8, static_cast<int>(expected.size()), 1);
    EXPECT_EQ(rows[0].result, 0);
    EXPECT_EQ(rows[0].pixels, expected);
    expectLikeModel(file, 8, static_cast<int>(expected.size()), 1, "full table");
}

TEST(LzwDecoder, SubBlockSizesDoNotChangeThePixels) {
    // Codes straddle sub-blocks of 1, 2 and 3 bytes (a 12-bit code can need three of them).
    std::mt19937 random(11);
    for (int minCodeSize : {2, 5, 8}) {
        Bytes indices(5000);
        for (auto& index : indices) index = static_cast<uint8_t>(random() % (1 << minCodeSize));
        const Bytes stream = lzwLiteralStream(indices, minCodeSize);
        for (int blockSize : {1, 2, 3, 7, 254, 255}) {
            const Bytes file = blocked(stream, blockSize);
            const auto rows = decodeReal(file, minCodeSize, 50, 100);
            ASSERT_EQ(rows.back().result, 0) << minCodeSize << " / " << blockSize;
            EXPECT_EQ(pixelsOf(rows), indices) << minCodeSize << " / " << blockSize;
            expectLikeModel(file, minCodeSize, 50, 100, "block size " + std::to_string(blockSize));
        }
    }
}

TEST(LzwDecoder, LoopingPrefixChainOverflowsTheStack) {
    // Code 6 first (not a single index), then 6 again: entry 6 becomes "6 then 0", its own
    // prefix. The next 6 walks that loop until the stack is full.
    CodeWriter codes(2);
    codes.code(6).code(6).code(6).endCode();
    const Bytes file = blocked(codes.bytes());
    const auto rows = decodeReal(file, 2, 4, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].result, 0);
    EXPECT_EQ(rows[0].pixels, (Bytes{6, 0, 0, 6}));
    EXPECT_EQ(rows[1].result, ResultDecodeOverflow);
    expectLikeModel(file, 2, 4, 2, "loop");
}

// Codes chosen at random among what a decoder accepts at each point (sometimes beyond it),
// with clears, first codes that are not single indices and runs past a full table.
Bytes randomCodeStream(std::mt19937& random, int minCodeSize, int count) {
    CodeWriter codes(minCodeSize);
    const int clear = 1 << minCodeSize;
    if (random() % 2) codes.clearCode();
    for (int k = 0; k < count; ++k) {
        const unsigned roll = random() % 1000;
        if (roll < 3) {
            codes.clearCode();
        } else if (codes.first && roll < 20) {
            codes.code(clear + 2 +
                       static_cast<int>(random() % (4096 - clear - 2)) % (1 << codes.width));
        } else if (roll < 25) {
            codes.code(static_cast<int>(random() % (1 << codes.width)));
        } else if (roll < 500 && !codes.first) {
            // Recent entries make long strings.
            const int span = std::min(codes.next - clear - 2, 64);
            codes.code(std::min(4095, span > 0
                                          ? codes.next - static_cast<int>(random() % (span + 1))
                                          : codes.next));
        } else {
            int c = static_cast<int>(random() % std::max(1, codes.first ? clear : codes.next + 1));
            if (c == clear || c == clear + 1) c = 0;
            codes.code(std::min(c, 4095));
        }
    }
    if (random() % 4) codes.endCode();
    return codes.bytes();
}

TEST(LzwDecoder, RowsWiderThanTheStagingArea) {
    // Strings are staged and copied into the row in loads of about 12,000 pixels: rows wider
    // than that take several loads, and strings that cross a load's end or the row's end.
    std::mt19937 random(99);
    for (int width : {12279, 12280, 12281, 12290, 30011}) {
        const Bytes data = randomCodeStream(random, 8, 40000);
        expectLikeModel(blocked(data), 8, width, 3, "width " + std::to_string(width), Room::Exact);
        // Each code the one not yet in the table: strings of 1, 2, 3, ... copies of one index.
        CodeWriter runs(8);
        runs.clearCode().code(9);
        for (int made = 1; made * (made + 1) / 2 < 3 * width + 5000; ++made) runs.code(runs.next);
        runs.endCode();
        const Bytes file = blocked(runs.bytes());
        const auto rows = decodeReal(file, 8, width, 3, nullptr, Room::Exact);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(pixelsOf(rows), Bytes(static_cast<size_t>(3 * width), 9)) << width;
        expectLikeModel(file, 8, width, 3, "runs, width " + std::to_string(width), Room::Exact);
    }
}

TEST(LzwDecoder, RowsOfEveryCopyLengthGetTheirPixelsAndNothingAfter) {
    // Staged strings reach a row in pieces of any length: by bytes, four, eight or sixteen at
    // a time with an overlapping last word, or by the library above 512; each row into a buffer
    // of exactly its size, with the copies of this processor and with the portable ones.
    std::mt19937 random(512);
    for (int width : {1,  2,  3,  4,  5,  7,   8,   9,   15,  16,  17,  31,  32,
                      33, 47, 48, 49, 63, 127, 128, 129, 320, 511, 512, 513, 600}) {
        for (int minCodeSize : {2, 8}) {
            const Bytes data = randomCodeStream(random, minCodeSize, 3000);
            for (Copies copies : {Copies::AsHere, Copies::Portable}) {
                expectLikeModel(blocked(data), minCodeSize, width, 9,
                                "width " + std::to_string(width), Room::Exact,
                                Bytes(gif::kStackBytes, 0xCD), copies);
            }
        }
    }
}

TEST(LzwDecoder, AgreesWithTheModelOnRandomStreams) {
    std::mt19937 random(2024);
    for (int round = 0; round < 600; ++round) {
        const int minCodeSize = static_cast<int>(random() % 12);
        const int width = 1 + static_cast<int>(random() % 70);
        const int height = 1 + static_cast<int>(random() % 70);
        Bytes data;
        if (round % 3 == 0) {
            // Noise: codes of every kind, clears, end codes, chains through stale entries.
            data.resize(random() % 3000);
            for (auto& byte : data) byte = static_cast<uint8_t>(random());
        } else {
            data = randomCodeStream(random, minCodeSize, static_cast<int>(random() % 6000));
        }
        const int blockSize = (round % 5 == 0) ? 1 + static_cast<int>(random() % 8) : 255;
        Bytes file = blocked(data, blockSize);
        if (round % 7 == 0 && !file.empty()) file.resize(random() % file.size());  // cut short
        expectLikeModel(file, minCodeSize, width, height, "round " + std::to_string(round),
                        round % 2 ? Room::Exact : Room::Slack, Bytes(gif::kStackBytes, 0xCD),
                        (round / 2) % 2 ? Copies::Portable : Copies::AsHere);
    }
}

// The table's entries that no code has written read as zeros (prefix 0, index 0, length 0)
// where a code can reach them: the first code after a clear naming an entry between the end
// code and twice the clear code, at the page's start and after entries were made; and the
// clear and end codes in the middle of strings of the fast path.
TEST(LzwDecoder, ClearAndEndCodesAreTheEntriesOfNoLength) {
    struct NoLengthCase {
        const char* name;
        int minCodeSize;
        std::vector<int> codes;  // -1 a clear code, -2 the end code
    };
    const NoLengthCase kCases[] = {
        {"unwritten first code", 2, {7, 7, 1, -2}},
        {"unwritten first code after a clear", 2, {1, 2, 6, 3, -1, 7, 6, 0, -2}},
        {"first code names the end code's neighbour", 3, {10, 11, 12, -2}},
        {"eight bits, first code 511", 8, {-1, 511, 3, 258, 4, -2}},
        {"one-bit page, entry 6 of a table of 8", 1, {0, 1, 4, -1, 3, 4, 5, -2}},
        {"clear and end codes inside fast strings", 2, {1, 2, 6, 7, 8, -1, 0, 6, 7, -2}},
    };
    for (const NoLengthCase& c : kCases) {
        CodeWriter codes(c.minCodeSize);
        for (int code : c.codes) {
            if (code == -1)
                codes.clearCode();
            else if (code == -2)
                codes.endCode();
            else
                codes.code(code);
        }
        const Bytes file = blocked(codes.bytes());
        for (uint8_t fill : {0x00, 0xCD, 0xFF})
            expectLikeModel(file, c.minCodeSize, 3, 5, c.name, Room::Slack,
                            Bytes(gif::kStackBytes, fill));
    }
}

// Only the entries a code can read before writing them are set at the page's start: whatever
// else the Stack block holds (random bytes, or the table another page left there, as a block
// the kernel hands out again holds) never changes a pixel, a result or a read.
TEST(LzwDecoder, StaleTableBytesNeverChangeThePixels) {
    std::mt19937 random(77);
    Bytes leftover(gif::kStackBytes);
    for (auto& byte : leftover) byte = static_cast<uint8_t>(random());
    for (int round = 0; round < 200; ++round) {
        const int minCodeSize = static_cast<int>(random() % 12);
        const int width = 1 + static_cast<int>(random() % 60);
        const int height = 1 + static_cast<int>(random() % 60);
        const Bytes file =
            blocked(randomCodeStream(random, minCodeSize, static_cast<int>(random() % 5000)));
        const std::string what = "round " + std::to_string(round);
        expectLikeModel(file, minCodeSize, width, height, what, Room::Slack, leftover);
        // The next round starts from the table this stream left.
        RecordingKernel kernel;
        RealDecoder decoder(file, minCodeSize, leftover);
        decodeRows(decoder, width, height);
        leftover = decoder.stack;
    }
}

}  // namespace
