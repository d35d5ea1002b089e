// Pages at the edges of the 16-bit sizes: 65535 x 1, 1 x 65535 and 16384 x 16384 at 1 bit. They
// load and save in a fixed amount of the kernel's memory whatever their height: a load holds
// the kept scan state, a row buffer of 4 bytes per pixel of width, 32 KiB of dictionary and
// 64 KiB of stack; a save holds its two 20012-byte encoder tables and one row. The peaks are
// measured with the recording kernel and printed, and every row is checked on its way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filter/results.h"
#include "gif/read/scan_state.h"
#include "tests/page_session.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using reliability::LoadedPage;
using reliability::PageSession;

constexpr int64_t kDictionaryBytes = 4096 * 8;
constexpr int64_t kStackBytes = 16384 * 4;
constexpr int64_t kEncoderTableBytes = 20012;

int64_t loadBound(int32_t width) {
    return static_cast<int64_t>(sizeof(ScanState)) + 4 * static_cast<int64_t>(width) +
           kDictionaryBytes + kStackBytes;
}

// A page's pixels, and its rows packed as the loader hands them over. Rows of the large page
// repeat, so packed rows are kept by a key of the row and made once.
struct Pattern {
    int32_t width;
    int32_t height;
    int32_t bits;
    std::function<uint8_t(int32_t x, int32_t y)> pixel;
    std::function<int32_t(int32_t y)> rowKey;  // rows with the same key are equal

    const Bytes& packedRow(int32_t y) {
        const int32_t key = rowKey(y);
        auto found = cache.find(key);
        if (found != cache.end()) return found->second;
        if (cache.size() > 64) cache.clear();
        Bytes row(packedRowBytes(width, bits), 0);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t value = static_cast<uint8_t>(pixel(x, y) & ((1 << bits) - 1));
            if (bits == 8) {
                row[static_cast<size_t>(x)] = value;
                continue;
            }
            const uint32_t bit = static_cast<uint32_t>(x) * bits;
            const uint32_t field = static_cast<uint32_t>(value) << (16 - bits - bit % 8);
            row[bit / 8] |= static_cast<uint8_t>(field >> 8);
            if (bit % 8 + bits > 8) row[bit / 8 + 1] |= static_cast<uint8_t>(field);
        }
        return cache.emplace(key, std::move(row)).first->second;
    }

    std::map<int32_t, Bytes> cache = {};
};

Pattern widePattern() {
    return {65535, 1, 8, [](int32_t x, int32_t) { return static_cast<uint8_t>(x * 7 + x / 300); },
            [](int32_t y) { return y; }};
}

Pattern tallPattern() {
    return {1, 65535, 8, [](int32_t, int32_t y) { return static_cast<uint8_t>(y * 3 + y / 256); },
            [](int32_t y) { return y; }};
}

// Squares of 32 x 32 pixels, black and white.
Pattern checkerPattern() {
    return {16384, 16384, 1,
            [](int32_t x, int32_t y) { return static_cast<uint8_t>(((x >> 5) ^ (y >> 5)) & 1); },
            [](int32_t y) { return (y >> 5) & 1; }};
}

// The page as a file of literal codes, made without the filter's encoder.
Bytes literalFile(Pattern& pattern, bool interlaced) {
    Bytes pixels;
    pixels.reserve(static_cast<size_t>(pattern.width) * pattern.height);
    // An interlaced file stores the rows pass by pass.
    std::vector<int32_t> order;
    if (interlaced) {
        for (const auto& [first, step] : {std::pair<int, int>{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int32_t y = first; y < pattern.height; y += step) order.push_back(y);
        }
    } else {
        for (int32_t y = 0; y < pattern.height; ++y) order.push_back(y);
    }
    for (int32_t y : order) {
        for (int32_t x = 0; x < pattern.width; ++x) pixels.push_back(pattern.pixel(x, y));
    }
    GifBuilder gif;
    gif.header(static_cast<uint32_t>(pattern.width), static_cast<uint32_t>(pattern.height), 0xF7)
        .colorTable(256);
    return gif
        .image(0, 0, static_cast<uint32_t>(pattern.width), static_cast<uint32_t>(pattern.height),
               pixels, 8, interlaced ? 0x40 : 0x00)
        .trailer()
        .bytes;
}

struct Measured {
    int32_t result = 0;
    int64_t peak = 0;
    int32_t rowsHandedOver = 0;
    int32_t wrongRows = 0;
};

// Locates page 1 and loads it, checking every row against the pattern; the peak counts the
// kept scan state and what the load adds to it.
Measured loadAndCheck(const std::string& fileName, Pattern& pattern, bool directRows) {
    RecordingKernel kernel;
    Measured measured;
    {
        PageSession session(fileName);
        if (session.locate(1) != ResultOk) return measured;
        EXPECT_EQ(session.info.Width, pattern.width);
        EXPECT_EQ(session.info.Height, pattern.height);
        kernel.reset();  // the peak from here: the kept scan state and the load
        const LoadedPage loaded =
            session.load(pattern.bits, directRows, [&](int32_t y, const uint8_t* row) {
                const Bytes& expected = pattern.packedRow(y);
                if (std::memcmp(row, expected.data(), expected.size()) != 0) ++measured.wrongRows;
            });
        measured.result = loaded.result;
        measured.peak = kernel.peakBytes();
        measured.rowsHandedOver = static_cast<int32_t>(loaded.order.size());
    }
    EXPECT_EQ(kernel.liveBlocks(), 0u);
    EXPECT_EQ(kernel.liveHandles(), 0u);
    return measured;
}

// Saves the pattern as a new file through the filter; the peak is what the save holds.
Measured save(const std::string& fileName, Pattern& pattern, uint32_t flags) {
    SaveHost page;
    page.setGeneratedPage(pattern.width, pattern.height, pattern.bits, pattern.pixel);
    page.fillRow = [&](int32_t y, uint8_t* row) {
        const Bytes& packed = pattern.packedRow(y);
        std::memcpy(row, packed.data(), packed.size());
    };
    SaveRequest request = makeSaveRequest(page, fileName.c_str());
    request.Flags = flags;
    RecordingKernel kernel;
    Measured measured;
    measured.result = filterModule().save(&request);
    measured.peak = kernel.peakBytes();
    EXPECT_EQ(page.releases.size(), 1u);
    EXPECT_EQ(kernel.liveBlocks(), 0u);
    EXPECT_EQ(kernel.liveHandles(), 0u);
    return measured;
}

void report(const char* what, const Pattern& pattern, int64_t peak, int64_t bound) {
    std::printf("[ MEMORY   ] %s %dx%d at %d bits: peak %lld bytes (bound %lld)\n", what,
                pattern.width, pattern.height, pattern.bits, static_cast<long long>(peak),
                static_cast<long long>(bound));
}

TEST(LargePage, WideAndTallPagesLoadInFixedMemory) {
    struct Case {
        const char* name;
        Pattern pattern;
        bool interlaced;
        bool directRows;
    };
    Case cases[] = {
        {"wide", widePattern(), false, true},
        {"tall", tallPattern(), false, true},
        {"tall interlaced, direct", tallPattern(), true, true},
        {"tall interlaced, stored", tallPattern(), true, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(literalFile(c.pattern, c.interlaced));
        const Measured loaded = loadAndCheck(file.path(), c.pattern, c.directRows);
        EXPECT_EQ(loaded.result, ResultOk);
        EXPECT_EQ(loaded.rowsHandedOver, c.pattern.height);
        EXPECT_EQ(loaded.wrongRows, 0);
        const int64_t bound = loadBound(c.pattern.width);
        EXPECT_LE(loaded.peak, bound);
        report(c.name, c.pattern, loaded.peak, bound);
    }
}

TEST(LargePage, SavedLargePagesReadBackInFixedMemory) {
    struct Case {
        const char* name;
        Pattern pattern;
        uint32_t flags;
    };
    Case cases[] = {
        {"wide", widePattern(), 0},
        {"tall, interlaced", tallPattern(), kSaveInterlaced},
        {"16384 squared", checkerPattern(), 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file;
        const Measured saved = save(file.path(), c.pattern, c.flags);
        ASSERT_EQ(saved.result, ResultOk);
        // The row as the host gives it and as one index per pixel, whichever is longer.
        const int64_t row = std::max<int64_t>(
            c.pattern.width, kernelRowSize(c.pattern.width, 1, c.pattern.width, c.pattern.bits));
        const int64_t saveBound = 2 * kEncoderTableBytes + row;
        EXPECT_LE(saved.peak, saveBound);
        report((std::string("save ") + c.name).c_str(), c.pattern, saved.peak, saveBound);
        std::printf("[ MEMORY   ] file of %zu bytes\n", readFileBytes(file.path()).size());

        const Measured loaded = loadAndCheck(file.path(), c.pattern, true);
        EXPECT_EQ(loaded.result, ResultOk);
        EXPECT_EQ(loaded.rowsHandedOver, c.pattern.height);
        EXPECT_EQ(loaded.wrongRows, 0);
        const int64_t bound = loadBound(c.pattern.width);
        EXPECT_LE(loaded.peak, bound);
        report((std::string("load ") + c.name).c_str(), c.pattern, loaded.peak, bound);
    }
}

}  // namespace
