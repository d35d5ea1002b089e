// The LZW encoder and code packer: literal code streams for small pages, the clear after code
// 4095, the hashed table's treatment of the key 0, 254-byte sub-blocks, the order in which rows
// are asked for, the arguments of every callback and kernel call, a round trip through a
// plain decoder written here from the format, and the bytes of the encoder as described on
// pages that take the table's path and pages that take the dictionary's (photographs, rows
// of a few pixels, "0 0" made within a generation), each also counted by measurePage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "filter/results.h"
#include "gif/write/lzw_encoder.h"
#include "gif/write/row_sequence.h"
#include "host/kernel_services.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/save_host.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Codes = std::vector<std::pair<int, int>>;

constexpr uint32_t kOptions = 0x5A5A0004;
constexpr int32_t kArg1 = 0x11223344;
constexpr int32_t kArg2 = -77;

struct Encoded {
    int32_t result = 0;
    Bytes data;  // what the encoder wrote: sub-blocks without a terminator
    uint8_t* rowBuffer = nullptr;
};

int minCodeSizeFor(int bits) { return bits == 1 ? 2 : bits; }

// Runs encodePage on the host's page as the writer would, into a fresh file.
Encoded encode(SaveHost& host, uint32_t flags = 0) {
    SaveRequest request = makeSaveRequest(host, "");
    request.Flags = flags;
    request.Options = kOptions;
    request.CallbackArg1 = kArg1;
    request.CallbackArg2 = kArg2;
    TempFile file;
    const int32_t handle = kernelOpen(file.name(), kOpenCreateTruncate, kPermissionWrite);
    EXPECT_GE(handle, 0);
    Bytes row(static_cast<size_t>(std::max(host.prepared.BytesPerLine, host.width)));
    // The writer's two blocks: the string table and the pair index.
    std::vector<uint32_t> stringTable(gif::kEncoderHashSize), pairIndex(gif::kEncoderHashSize);
    gif::EncoderState state{};
    state.MaxBits = gif::kEncoderMaxBits;
    state.CodeLimit = gif::kEncoderCodeLimit;
    state.HashSize = gif::kEncoderHashSize;
    Encoded out;
    out.rowBuffer = row.data();
    out.result =
        gif::encodePage(request, state, minCodeSizeFor(host.bitsPerPixel) + 1, handle, &host.source,
                        &host.prepared, row.data(), request.Options, request.CallbackArg1,
                        request.CallbackArg2, stringTable.data(), pairIndex.data(), &host.palette);
    kernelClose(handle);
    out.data = readFileBytes(file.path());
    return out;
}

Encoded encodePixels(SaveHost& host, int width, int height, int bits, const Bytes& pixels,
                     uint32_t flags = 0) {
    host.setPage(width, height, bits, pixels, rampPalette(1 << bits));
    return encode(host, flags);
}

// What measurePage counts for the page, with fresh blocks as the writer's. For a page that
// encodePage wrote as `encoded`, this must be its sub-blocks and the two bytes around them.
uint32_t measured(const Bytes& pixels, int width, int height, int bits) {
    std::vector<uint32_t> stringTable(gif::kEncoderHashSize), pairIndex(gif::kEncoderHashSize);
    return gif::measurePage(pixels.data(), width, height, minCodeSizeFor(bits) + 1,
                            stringTable.data(), pairIndex.data());
}

// Packed codes cut into data sub-blocks of 254 bytes, as the packer writes them.
Bytes asSubBlocks(const Bytes& packed) {
    Bytes out;
    for (size_t at = 0; at < packed.size(); at += 254) {
        const size_t n = std::min<size_t>(254, packed.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), packed.begin() + at, packed.begin() + at + n);
    }
    return out;
}

// A de Bruijn sequence of order 2 over 256 indices (the Lyndon words 0, 01, 02 ... 1, 12 ...):
// no two neighbouring indices repeat, so every code the encoder emits is a single index.
Bytes distinctPairs(size_t count) {
    Bytes out;
    for (int a = 0; a < 256 && out.size() < count; ++a) {
        out.push_back(static_cast<uint8_t>(a));
        for (int b = a + 1; b < 256 && out.size() < count; ++b) {
            out.push_back(static_cast<uint8_t>(a));
            if (out.size() < count) out.push_back(static_cast<uint8_t>(b));
        }
    }
    out.resize(count);
    return out;
}

// A GIF LZW decoder written from the format, to read back what the encoder wrote. Records the
// codes it read with their widths; stops at the end code or when the bits run out.
Bytes decodeSubBlocks(const Bytes& subBlocks, int minCodeSize, Codes* codesRead = nullptr,
                      bool* sawEnd = nullptr) {
    Bytes stream;
    for (size_t at = 0; at < subBlocks.size();) {
        const size_t n = subBlocks[at++];
        stream.insert(stream.end(), subBlocks.begin() + at,
                      subBlocks.begin() + std::min(subBlocks.size(), at + n));
        at += n;
    }
    const int clear = 1 << minCodeSize;
    std::vector<Bytes> table(4096);
    for (int i = 0; i < clear; ++i) table[i] = {static_cast<uint8_t>(i)};
    int width = minCodeSize + 1, next = clear + 2, previous = -1;
    size_t bit = 0;
    Bytes out;
    if (sawEnd) *sawEnd = false;
    while (bit + width <= stream.size() * 8) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit)
            if (stream[bit / 8] & (1 << (bit % 8))) code |= 1 << i;
        if (codesRead) codesRead->push_back({code, width});
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == clear + 1) {
            if (sawEnd) *sawEnd = true;
            break;
        }
        Bytes entry;
        if (code < next && code != clear && code != clear + 1) {
            entry = table[code];
        } else if (code == next && previous >= 0) {
            entry = table[previous];
            entry.push_back(table[previous][0]);
        } else {
            ADD_FAILURE() << "invalid code " << code << " with next " << next;
            break;
        }
        out.insert(out.end(), entry.begin(), entry.end());
        if (previous >= 0 && next < 4096) {
            table[next] = table[previous];
            table[next++].push_back(entry[0]);
        }
        previous = code;
        if (next == (1 << width) && width < 12) ++width;
    }
    return out;
}

// The encoder as the format's description states it, step by step and without any shortcut:
// separate key and code tables of 5003 slots, -1 for an empty slot, a byte-at-a-time packer.
// The filter's encoder may work differently inside but must give the same bytes.
Bytes referenceEncode(const Bytes& pixels, int minCodeSize) {
    constexpr int kSize = 5003;
    std::vector<int32_t> keys(kSize), codes(kSize);
    const int initialBits = minCodeSize + 1, clear = 1 << minCodeSize, end = clear + 1;
    int codeBits = initialBits, maxCode = (1 << initialBits) - 1, next = clear + 2;
    bool clearPending = false;
    uint32_t buffer = 0;
    int count = 0;
    Bytes packet, out;
    const auto flushPacket = [&] {
        out.push_back(static_cast<uint8_t>(packet.size()));
        out.insert(out.end(), packet.begin(), packet.end());
        packet.clear();
    };
    const auto emit = [&](int code) {
        buffer = (buffer & ((1u << count) - 1)) | (static_cast<uint32_t>(code) << count);
        count += codeBits;
        for (; count >= 8; count -= 8, buffer >>= 8) {
            packet.push_back(static_cast<uint8_t>(buffer));
            if (packet.size() == 254) flushPacket();
        }
        if (next > maxCode || clearPending) {
            if (clearPending) {
                codeBits = initialBits;
                maxCode = (1 << initialBits) - 1;
                clearPending = false;
            } else {
                ++codeBits;
                maxCode = codeBits == 12 ? 4096 : (1 << codeBits) - 1;
            }
        }
        if (code == end) {
            for (; count > 0; count -= 8, buffer >>= 8) {
                packet.push_back(static_cast<uint8_t>(buffer));
                if (packet.size() == 254) flushPacket();
            }
            if (!packet.empty()) flushPacket();
        }
    };
    int prefix = pixels[0];
    std::fill(keys.begin(), keys.end(), -1);
    emit(clear);
    for (size_t p = 1; p < pixels.size(); ++p) {
        const int k = pixels[p];
        const int key = prefix + (k << 12);
        int i = (k << 4) ^ prefix;
        if (keys[i] == key) {
            prefix = codes[i];
            continue;
        }
        if (keys[i] >= 0) {
            const int d = i == 0 ? 1 : kSize - i;
            bool found = false;
            for (;;) {
                i -= d;
                if (i < 0) i += kSize;
                if (keys[i] == key) {
                    found = true;
                    break;
                }
                if (keys[i] <= 0) break;
            }
            if (found) {
                prefix = codes[i];
                continue;
            }
        }
        emit(prefix);
        prefix = k;
        if (next < 4096) {
            codes[i] = next++;
            keys[i] = key;
        } else {
            std::fill(keys.begin(), keys.end(), -1);
            clearPending = true;
            next = clear + 2;
            emit(clear);
        }
    }
    emit(prefix);
    emit(end);
    return out;
}

}  // namespace

TEST(LzwEncoder, SmallPagesGiveTheirLiteralStreams) {
    struct Case {
        const char* name;
        int width, height, bits;
        Bytes pixels;
        Bytes expected;
    };
    const Case cases[] = {
        // Codes 256, 0, 257 at 9 bits.
        {"1x1 at 8 bits", 1, 1, 8, {0}, {0x04, 0x00, 0x01, 0x04, 0x04}},
        // Minimum code size 2: codes 4, 1, 1, 5 at 3 bits.
        {"2x1 at 1 bit", 2, 1, 1, {1, 1}, {0x02, 0x4C, 0x0A}},
        // Codes 256, 0, 258, 0, 257: the second pair of zeros is found as string 258.
        {"four zeros at 8 bits", 4, 1, 8, {0, 0, 0, 0}, {0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10}},
        {"four zeros in two rows",
         2,
         2,
         8,
         {0, 0, 0, 0},
         {0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10}},
        // Minimum code size 2 at 2 bits too: codes 4, 3, 2, 5 at 3 bits.
        {"2x1 at 2 bits", 2, 1, 2, {3, 2}, {0x02, 0x9C, 0x0A}},
    };
    for (const Case& c : cases) {
        SaveHost host;
        const Encoded encoded = encodePixels(host, c.width, c.height, c.bits, c.pixels);
        EXPECT_EQ(encoded.result, ResultOk) << c.name;
        EXPECT_EQ(encoded.data, c.expected) << c.name;
    }
}

TEST(LzwEncoder, ClearFollowsTheCodeAfter4095AtTwelveBits) {
    // Every pixel of this page adds one string, so code 4095 is assigned when pixel 3838 is
    // emitted; the next code (pixel 3838) is followed by the clear code, at 12 bits, and then
    // the codes start again at 9 bits.
    const Bytes pixels = distinctPairs(4000);
    Codes expected = {{256, 9}};
    for (int m = 0; m <= 3838; ++m)
        expected.push_back({pixels[m], m <= 254 ? 9 : m <= 766 ? 10 : m <= 1790 ? 11 : 12});
    expected.push_back({256, 12});
    for (int m = 3839; m < 4000; ++m) expected.push_back({pixels[m], 9});
    expected.push_back({257, 9});

    SaveHost host;
    const Encoded encoded = encodePixels(host, 100, 40, 8, pixels);
    EXPECT_EQ(encoded.result, ResultOk);
    EXPECT_EQ(encoded.data, asSubBlocks(packCodes(expected)));
    EXPECT_EQ(decodeSubBlocks(encoded.data, 8), pixels);
}

TEST(LzwEncoder, DataOf254BytesIsOneFullSubBlock) {
    // 223 single-index codes between the clear and end codes: 225 codes of 9 bits, 254 bytes.
    // One more pixel makes 255 bytes: a full sub-block and one of a single byte.
    for (const size_t count : {223u, 224u}) {
        const Bytes pixels = distinctPairs(count);
        Codes codes = {{256, 9}};
        for (uint8_t index : pixels) codes.push_back({index, 9});
        codes.push_back({257, 9});
        const Bytes packed = packCodes(codes);
        ASSERT_EQ(packed.size(), count == 223 ? 254u : 255u);

        RecordingKernel kernel;
        SaveHost host;
        const Encoded encoded = encodePixels(host, static_cast<int>(count), 1, 8, pixels);
        ASSERT_EQ(encoded.result, ResultOk);
        Bytes expected = {0xFE};
        expected.insert(expected.end(), packed.begin(), packed.begin() + 254);
        if (count == 224) expected.insert(expected.end(), {0x01, packed[254]});
        EXPECT_EQ(encoded.data, expected) << count;
        std::vector<int64_t> writeSizes;
        for (const KernelCall& call : kernel.callsOf(Service::Write))
            writeSizes.push_back(call.args[2]);
        const std::vector<int64_t> expectedSizes =
            count == 223 ? std::vector<int64_t>{1, 254} : std::vector<int64_t>{1, 254, 1, 1};
        EXPECT_EQ(writeSizes, expectedSizes);
    }
}

TEST(LzwEncoder, KeyZeroIsTakenAtItsFirstSlotButEndsAProbe) {
    // The string "0 0" has the key 0. Strings (16, 1) and (32, 2) both start at slot 0.
    struct Case {
        const char* name;
        Bytes pixels;
        Codes codes;
    };
    const Case cases[] = {
        // "0 0" stored at slot 0 stays there: (16, 1) finds slot 0 taken and probes on, and the
        // later "0 0" is found as code 258.
        {"key 0 at its first slot",
         {0, 0, 0, 16, 1, 0, 0, 0},
         {{256, 9}, {0, 9}, {258, 9}, {16, 9}, {1, 9}, {258, 9}, {0, 9}, {257, 9}}},
        // With slot 0 taken by (16, 1), "0 0" lands on slot 5002; the probe of (32, 2) stops
        // there and overwrites it, so the next "0 0" is not found and goes out as 0, 0.
        {"key 0 overwritten by a probe",
         {16, 1, 0, 0, 32, 2, 0, 0, 5},
         {{256, 9},
          {16, 9},
          {1, 9},
          {0, 9},
          {0, 9},
          {32, 9},
          {2, 9},
          {0, 9},
          {0, 9},
          {5, 9},
          {257, 9}}},
    };
    for (const Case& c : cases) {
        SaveHost host;
        const Encoded encoded =
            encodePixels(host, static_cast<int>(c.pixels.size()), 1, 8, c.pixels);
        EXPECT_EQ(encoded.result, ResultOk) << c.name;
        EXPECT_EQ(encoded.data, asSubBlocks(packCodes(c.codes))) << c.name;
        EXPECT_EQ(decodeSubBlocks(encoded.data, 8), c.pixels) << c.name;
    }
}

TEST(LzwEncoder, RowsAreAskedForInInterlaceOrder) {
    const std::pair<int, std::vector<int32_t>> cases[] = {
        {1, {0}},
        {2, {0, 1}},
        {3, {0, 2, 1}},
        {4, {0, 2, 1, 3}},
        {5, {0, 4, 2, 1, 3}},
        {6, {0, 4, 2, 1, 3, 5}},
        {7, {0, 4, 2, 6, 1, 3, 5}},
        {8, {0, 4, 2, 6, 1, 3, 5, 7}},
        {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
        {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {11, {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9}},
        {12, {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9, 11}},
        {13, {0, 8, 4, 12, 2, 6, 10, 1, 3, 5, 7, 9, 11}},
        {14, {0, 8, 4, 12, 2, 6, 10, 1, 3, 5, 7, 9, 11, 13}},
        {15, {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13}},
        {16, {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
        {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
    };
    for (const auto& [height, order] : cases) {
        SaveHost host;
        const Bytes pixels = noiseIndices(static_cast<size_t>(3 * height), 4, 9u + height);
        const Encoded encoded = encodePixels(host, 3, height, 4, pixels, kSaveInterlaced);
        EXPECT_EQ(encoded.result, ResultOk);
        EXPECT_EQ(host.fetchedRows(), order) << "height " << height;
        // The data holds the rows in the order they were asked for.
        Bytes interlaced;
        for (int32_t row : order)
            interlaced.insert(interlaced.end(), pixels.begin() + 3 * row,
                              pixels.begin() + 3 * row + 3);
        EXPECT_EQ(decodeSubBlocks(encoded.data, 4), interlaced) << "height " << height;
    }
}

TEST(LzwEncoder, RowsAreAskedForTopDownOrFromTheBottom) {
    struct Case {
        const char* name;
        int height;
        int32_t rowOrder;
        uint32_t flags;
        std::vector<int32_t> order;
    };
    const Case cases[] = {
        {"plain", 5, 0, 0, {0, 1, 2, 3, 4}},
        {"bottom-up", 3, kRowOrderBottomUp, 0, {2, 1, 0}},
        {"bottom-up interlaced", 5, kRowOrderBottomUp, kSaveInterlaced, {4, 0, 2, 3, 1}},
        {"other row order values count as top-down", 3, 1, 0, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SaveHost host;
        const Bytes pixels = noiseIndices(static_cast<size_t>(4 * c.height), 8, 3);
        host.setPage(4, c.height, 8, pixels, rampPalette(256));
        host.source.RowOrder = c.rowOrder;
        const Encoded encoded = encode(host, c.flags);
        EXPECT_EQ(encoded.result, ResultOk) << c.name;
        EXPECT_EQ(host.fetchedRows(), c.order) << c.name;
        if (!(c.flags & kSaveInterlaced)) {
            EXPECT_EQ(decodeSubBlocks(encoded.data, 8), pixels) << c.name;
        }
    }
}

TEST(LzwEncoder, EachRowIsFetchedThenConvertedWithTheStatedArguments) {
    RecordingKernel kernel;
    SaveHost host;
    host.setPage(5, 3, 3, noiseIndices(15, 3, 5), rampPalette(8));
    host.source.BytesPerLine = 40;  // the source's own layout is not the encoder's concern
    const Encoded encoded = encode(host);
    ASSERT_EQ(encoded.result, ResultOk);
    ASSERT_EQ(host.fetches.size(), 3u);
    for (size_t i = 0; i < host.fetches.size(); ++i) {
        const FetchCall& call = host.fetches[i];
        EXPECT_EQ(call.source, &host.source);
        EXPECT_EQ(call.prepared, &host.prepared);
        EXPECT_EQ(call.row, encoded.rowBuffer);
        EXPECT_EQ(call.rowIndex, static_cast<int32_t>(i));
        EXPECT_EQ(call.rowCount, 1);
        EXPECT_EQ(call.options, kOptions);
        EXPECT_EQ(call.arg1, kArg1);
        EXPECT_EQ(call.arg2, kArg2);
        EXPECT_EQ(call.palette, &host.palette);
    }
    const auto conversions = kernel.callsOf(Service::ConvertRow);
    ASSERT_EQ(conversions.size(), 3u);
    const auto address = [](const void* p) {
        return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
    };
    for (const KernelCall& call : conversions) {
        EXPECT_EQ(call.args, (std::vector<int64_t>{address(encoded.rowBuffer), 5, 3, 8, 1, 1,
                                                   address(host.palette.Entries),
                                                   address(host.palette.Entries)}));
    }
    // The encoder itself only converts and writes; it allocates nothing.
    for (const KernelCall& call : kernel.calls())
        EXPECT_TRUE(call.service == Service::ConvertRow || call.service == Service::Write ||
                    call.service == Service::Open || call.service == Service::Close)
            << serviceName(call.service);
    EXPECT_EQ(decodeSubBlocks(encoded.data, 3), host.indices);
}

TEST(LzwEncoder, AFailedFetchEndsTheEncodingWithItsValue) {
    for (const int32_t failure : {0, -3, 2, ResultWriteFailed}) {
        SaveHost first;
        first.failFetchAt = 1;
        first.fetchFailure = failure;
        const Encoded atFirst = encodePixels(first, 8, 4, 8, noiseIndices(32, 8, 1));
        EXPECT_EQ(atFirst.result, failure);
        EXPECT_TRUE(atFirst.data.empty()) << "nothing is written before the first row";
        EXPECT_EQ(first.fetches.size(), 1u);
    }
    // A later failure: the full packets are out, the bits and bytes still held are not, and no
    // end code follows.
    SaveHost later;
    later.failFetchAt = 30;
    later.fetchFailure = -42;
    const Encoded atLater = encodePixels(later, 300, 40, 8, noiseIndices(12000, 8, 2));
    EXPECT_EQ(atLater.result, -42);
    EXPECT_EQ(later.fetches.size(), 30u);
    ASSERT_FALSE(atLater.data.empty());
    EXPECT_EQ(atLater.data.size() % 255, 0u);
    for (size_t at = 0; at < atLater.data.size(); at += 255) EXPECT_EQ(atLater.data[at], 254);
    bool sawEnd = true;
    const Bytes decoded = decodeSubBlocks(atLater.data, 8, nullptr, &sawEnd);
    EXPECT_FALSE(sawEnd);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), later.indices.begin()));
}

TEST(LzwEncoder, AShortWriteEndsTheEncoding) {
    const Bytes pixels = noiseIndices(40000, 8, 4);
    int writes = 0;
    {
        RecordingKernel kernel;
        SaveHost host;
        ASSERT_EQ(encodePixels(host, 200, 200, 8, pixels).result, ResultOk);
        writes = kernel.count(Service::Write);
    }
    ASSERT_GT(writes, 4);
    for (const int n : {1, 2, writes / 2, writes - 1, writes}) {
        RecordingKernel kernel;
        kernel.failCall(Service::Write, n);
        SaveHost host;
        EXPECT_EQ(encodePixels(host, 200, 200, 8, pixels).result, ResultWriteFailed)
            << "write " << n;
        EXPECT_EQ(kernel.count(Service::Write), n) << "write " << n;
        // No row is asked for after the failure.
        const auto calls = kernel.calls();
        EXPECT_EQ(calls[calls.size() - 2].service, Service::Write);
    }
}

TEST(LzwEncoder, PagesWithoutRowsOrColumnsAreRefusedBeforeAnyCall) {
    for (const auto& [width, height] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-1, 5}}) {
        RecordingKernel kernel;
        SaveHost host;
        host.setPage(1, 1, 8, {0}, rampPalette(256));
        host.source.Width = width;
        host.source.Height = height;
        EXPECT_EQ(encode(host).result, ResultBadFormat);
        EXPECT_TRUE(host.fetches.empty());
        EXPECT_EQ(kernel.count(Service::Write), 0);
    }
}

TEST(LzwEncoder, NoiseAndFlatPagesOfEveryDepthDecodeBack) {
    for (int bits = 1; bits <= 8; ++bits) {
        // Noise fills the table several times over; the flat page makes long strings.
        const int width = 333, height = 301;
        Bytes flat(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < flat.size(); ++i)
            flat[i] = static_cast<uint8_t>(((i % width) / 50 + (i / width) / 70) % (1 << bits));
        for (const Bytes& pixels : {noiseIndices(flat.size(), bits, 77u + bits), flat}) {
            SaveHost host;
            const Encoded encoded = encodePixels(host, width, height, bits, pixels);
            ASSERT_EQ(encoded.result, ResultOk) << bits;
            Codes codes;
            bool sawEnd = false;
            EXPECT_EQ(decodeSubBlocks(encoded.data, minCodeSizeFor(bits), &codes, &sawEnd), pixels)
                << bits;
            EXPECT_TRUE(sawEnd);
            EXPECT_EQ(codes.front().first, 1 << minCodeSizeFor(bits))
                << "data begins with a clear code";
            for (const auto& code : codes) EXPECT_LE(code.second, 12);
        }
    }
}

TEST(LzwEncoder, GivesTheBytesOfTheEncoderAsDescribed) {
    // Noise, runs and mixtures at every depth, long enough to fill the table many times; the
    // runs of ones first put other strings in slot 0 before "0 0" is made.
    for (int bits = 1; bits <= 8; ++bits) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            const int width = 257, height = 160;
            Bytes pixels =
                noiseIndices(static_cast<size_t>(width) * height, bits, seed * 31u + bits);
            Bytes runs(pixels.size());
            for (size_t i = 0; i < runs.size(); ++i)
                runs[i] = static_cast<uint8_t>(pixels[i / 97 * 97] & 1);
            std::fill(runs.begin(), runs.begin() + 300, 1);
            // Blocks of two indices: at 1 and 2 bits this makes a probe overwrite "0 0".
            Bytes blocks(pixels.size());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    blocks[static_cast<size_t>(y) * width + x] =
                        static_cast<uint8_t>(((x / (30 + 7 * seed)) ^ (y / 23)) % (1 << bits));
            for (const Bytes* page : {&pixels, &runs, &blocks}) {
                SaveHost host;
                const Encoded encoded = encodePixels(host, width, height, bits, *page);
                ASSERT_EQ(encoded.result, ResultOk);
                EXPECT_TRUE(encoded.data == referenceEncode(*page, minCodeSizeFor(bits)))
                    << bits << " bits, seed " << seed
                    << (page == &runs     ? ", runs"
                        : page == &blocks ? ", blocks"
                                          : ", noise");
                EXPECT_EQ(measured(*page, width, height, bits), encoded.data.size() + 2)
                    << bits << " bits, seed " << seed;
            }
        }
    }
}

TEST(LzwEncoder, GivesTheBytesOfTheEncoderAsDescribedWhenAProbeOverwritesZeroZero) {
    // Noise at 1 and 2 bits; on the 2-bit page of 1023 × 2 a later string's probe stops at the
    // slot of "0 0" and takes it over, so the next "0 0" must be missed.
    for (int bits = 1; bits <= 2; ++bits) {
        for (const auto& [width, height] : {std::pair{301, 257}, std::pair{1023, 2}}) {
            const Bytes blocks =
                noiseIndices(static_cast<size_t>(width) * height, bits, 11u * bits + width);
            SaveHost host;
            const Encoded encoded = encodePixels(host, width, height, bits, blocks);
            ASSERT_EQ(encoded.result, ResultOk);
            EXPECT_TRUE(encoded.data == referenceEncode(blocks, minCodeSizeFor(bits)))
                << bits << " bits, " << width;
        }
    }
}

TEST(LzwEncoder, TheInterlacedRowSequenceEndsCleanlyOnTheTallestPage) {
    // Stepping 8 rows past the last rows of a page of 2^31 - 1 rows must not overflow.
    gif::RowSequence rows = gif::startRows(0x7FFFFFFF, true);
    rows.Row = 0x7FFFFFF8;  // the last row of the first pass
    EXPECT_EQ(gif::advanceRow(rows), 4);
    rows.Pass = 3;
    rows.Row = 0x7FFFFFFD;
    EXPECT_EQ(gif::advanceRow(rows), gif::kNoMoreRows);
    gif::RowSequence plain = gif::startRows(0x7FFFFFFF, false);
    plain.Row = 0x7FFFFFFE;
    EXPECT_EQ(gif::advanceRow(plain), gif::kNoMoreRows);
}

TEST(LzwEncoder, GivesTheBytesOfTheEncoderAsDescribedOnLongDitheredPages) {
    // Gradients with dither noise, as a reduced photograph gives: strings of a few indices,
    // many probes that pass occupied slots, and a clear every few thousand codes. Index 0 is
    // frequent in the right half of the rows of some, so that "0 0" is often made after other
    // strings took slot 0 (and on the 2- and 3-bit pages a later probe takes its slot over).
    struct Page {
        int bits;
        int width;
        int height;
        int zeroShare;
        uint32_t seed;
    };
    const Page pages[] = {{8, 1024, 96, 0, 5}, {8, 777, 130, 3, 6}, {7, 1024, 80, 2, 7},
                          {6, 640, 120, 4, 8}, {5, 999, 70, 2, 9},  {4, 512, 150, 3, 10},
                          {3, 700, 90, 2, 11}, {2, 900, 80, 2, 12}, {1, 1100, 70, 0, 13}};
    for (const Page& page : pages) {
        const size_t count = static_cast<size_t>(page.width) * page.height;
        const Bytes noise = noiseIndices(count, 8, page.seed);
        const int levels = 1 << page.bits;
        Bytes pixels(count);
        for (size_t i = 0; i < count; ++i) {
            const int x = static_cast<int>(i % page.width), y = static_cast<int>(i / page.width);
            const int base = (x * levels / page.width + y * levels / (2 * page.height)) % levels;
            const int jitter = noise[i] % 3 - 1;
            int value = std::clamp(base + jitter, 0, levels - 1);
            if (page.zeroShare > 0 && x > page.width / 2 && noise[i] % 8 < page.zeroShare)
                value = 0;
            pixels[i] = static_cast<uint8_t>(value);
        }
        SaveHost host;
        const Encoded encoded = encodePixels(host, page.width, page.height, page.bits, pixels);
        ASSERT_EQ(encoded.result, ResultOk);
        EXPECT_TRUE(encoded.data == referenceEncode(pixels, minCodeSizeFor(page.bits)))
            << page.bits << " bits, " << page.width << " x " << page.height;
        EXPECT_EQ(decodeSubBlocks(encoded.data, minCodeSizeFor(page.bits)), pixels)
            << page.bits << " bits";
    }
}

TEST(LzwEncoder, GivesTheBytesOfTheEncoderAsDescribedOnPhotographs) {
    // Photographs reduced to a palette of 6 × 7 × 6 levels with ordered dither and noise: a code
    // every few pixels, generations of a few tens of thousands of pixels. Some have a band of
    // long runs, whose generations take many more pixels a code, between photographic parts;
    // some have index 0 often in their right half, so that "0 0" is made within generations.
    struct Page {
        int width;
        int height;
        int bandTop;  // rows of long runs: [bandTop, bandBottom)
        int bandBottom;
        int zeroShare;  // in eighths, right half only
        uint32_t seed;
    };
    const Page pages[] = {{640, 480, 0, 0, 0, 21},
                          {1024, 300, 60, 240, 0, 22},
                          {777, 400, 0, 0, 2, 23},
                          {1500, 200, 20, 120, 1, 24},
                          {333, 900, 500, 700, 0, 25}};
    constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (const Page& page : pages) {
        const size_t count = static_cast<size_t>(page.width) * page.height;
        const Bytes noise = noiseIndices(count, 8, page.seed);
        Bytes pixels(count);
        uint8_t runColour = 0;
        for (size_t i = 0; i < count; ++i) {
            const int x = static_cast<int>(i % page.width), y = static_cast<int>(i / page.width);
            if (y >= page.bandTop && y < page.bandBottom) {
                if (i % 700 == 0) runColour = noise[i];
                pixels[i] = runColour;
                continue;
            }
            const double u = static_cast<double>(x) / page.width,
                         v = static_cast<double>(y) / page.height;
            const double dither = (kBayer[y & 3][x & 3] + (noise[i] & 7) / 8.0) / 16.0;
            const int r =
                std::min(5, static_cast<int>((0.5 + 0.5 * std::sin(6 * u + 2 * v)) * 5 + dither));
            const int g = std::min(
                6, static_cast<int>((0.5 + 0.5 * std::sin(4 * v - 3 * u + 1)) * 6 + dither));
            const int b = std::min(
                5, static_cast<int>((0.5 + 0.5 * std::cos(5 * u * v + 2.5 * u)) * 5 + dither));
            pixels[i] = static_cast<uint8_t>(r * 42 + g * 6 + b);
            if (page.zeroShare > 0 && x > page.width / 2 && noise[i] % 8 < page.zeroShare)
                pixels[i] = 0;
        }
        SaveHost host;
        const Encoded encoded = encodePixels(host, page.width, page.height, 8, pixels);
        ASSERT_EQ(encoded.result, ResultOk);
        EXPECT_TRUE(encoded.data == referenceEncode(pixels, 8))
            << page.width << " x " << page.height << ", seed " << page.seed;
        EXPECT_EQ(decodeSubBlocks(encoded.data, 8), pixels) << "seed " << page.seed;
        EXPECT_EQ(measured(pixels, page.width, page.height, 8), encoded.data.size() + 2)
            << "seed " << page.seed;
    }
}

TEST(LzwEncoder, GivesTheBytesOfTheEncoderAsDescribedOnRowsOfAFewPixels) {
    // A string goes on from the end of one row into the next, also while the table is full and
    // its strings are only followed: indices that step by 3 make many generations of strings a
    // few pixels long, on rows of one to a few dozen pixels.
    for (int width : {1, 2, 3, 7, 64}) {
        const int height = 65535 / width;
        Bytes pixels(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 3 + i / 256);
        SaveHost host;
        const Encoded encoded = encodePixels(host, width, height, 8, pixels);
        ASSERT_EQ(encoded.result, ResultOk);
        EXPECT_TRUE(encoded.data == referenceEncode(pixels, 8)) << width;
        EXPECT_EQ(measured(pixels, width, height, 8), encoded.data.size() + 2) << width;
    }
}

TEST(LzwEncoder, GivesTheBytesOfTheEncoderAsDescribedWhenZeroZeroIsMadeOften) {
    // Noise with index 0 in stretches of changing share: "0 0" is made, taken over by a later
    // string and made again in many generations, after the dictionary handed the generation
    // over to the table or gave up on a string. The table built at a hand-over must stand
    // exactly as the table made string by string would, slot for slot, or the strings that
    // take "0 0"'s slot over differ.
    for (int bits = 3; bits <= 8; ++bits) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            const int width = 600, height = 200;
            const size_t count = static_cast<size_t>(width) * height;
            const Bytes noise = noiseIndices(count, 8, seed * 7 + bits);
            Bytes pixels(count);
            for (size_t i = 0; i < count; ++i) {
                const int share = static_cast<int>((i / 5000 + seed) % 6);
                pixels[i] = noise[i] % 8 < share ? 0 : static_cast<uint8_t>(noise[i] % (1 << bits));
            }
            SaveHost host;
            const Encoded encoded = encodePixels(host, width, height, bits, pixels);
            ASSERT_EQ(encoded.result, ResultOk);
            EXPECT_TRUE(encoded.data == referenceEncode(pixels, minCodeSizeFor(bits)))
                << bits << " bits, seed " << seed;
            EXPECT_EQ(measured(pixels, width, height, bits), encoded.data.size() + 2)
                << bits << " bits, seed " << seed;
        }
    }
}
