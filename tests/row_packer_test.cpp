// Rows of indices packed to every depth: literal bytes for each depth, and a bit-by-bit packing
// that keeps the bytes after the row for every width up to 40. Depths 1, 2 and 4 are packed in
// blocks of 32 or 64 pixels, by portable loops and by SSE2 ones: widths across several such
// blocks and every remainder, with indices whose upper bits are set.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gif/decode/row_packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Field i at bits i*d.. of the row, most significant first, written over the original bytes.
Bytes packedByBits(const Bytes& original, int width, int depth) {
    Bytes out = original;
    for (int i = 0; i < width; ++i) {
        const int value = original[i] & ((1 << depth) - 1);
        for (int k = 0; k < depth; ++k) {
            const int bit = i * depth + k;
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
            if ((value >> (depth - 1 - k)) & 1)
                out[bit / 8] |= mask;
            else
                out[bit / 8] &= static_cast<uint8_t>(~mask);
        }
    }
    return out;
}

struct PackCase {
    int bits;
    Bytes indices;
    Bytes packed;  // whole bytes expected
    int lastBits;  // bits of the last byte that the case fixes (the rest keep the buffer's)
};

TEST(PackRow, PacksMostSignificantBitFirst) {
    const PackCase cases[] = {
        {1, {1, 0, 1, 1, 0, 0, 0, 1, 1}, {0xB1, 0x80}, 1},
        {3, {7, 0, 7, 1}, {0xE3, 0x90}, 4},
        {4, {17, 2}, {0x12}, 8},
        {7, {1, 127}, {0x03, 0xFC}, 6},
        {2, {3, 0, 1, 2, 1}, {0xC6, 0x40}, 2},
        {5, {31, 0, 21}, {0xF8, 0x2A}, 7},
        {6, {63, 1, 42}, {0xFC, 0x1A, 0x80}, 2},
    };
    for (const auto& c : cases) {
        Bytes row = c.indices;
        gif::packRow(row.data(), static_cast<int32_t>(row.size()), c.bits,
                     gif::packInstructionsHere());
        for (size_t i = 0; i + 1 < c.packed.size(); ++i)
            EXPECT_EQ(row[i], c.packed[i]) << "bits " << c.bits;
        const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - c.lastBits));
        EXPECT_EQ(row[c.packed.size() - 1] & mask, c.packed.back() & mask) << "bits " << c.bits;
    }
}

TEST(PackRow, EveryDepthAndWidthKeepsTheBitsAfterTheRow) {
    std::mt19937 random(5);
    for (int d = 1; d <= 8; ++d) {
        for (int width = 1; width <= 40; ++width) {
            Bytes row(width + 8);
            for (auto& b : row) b = static_cast<uint8_t>(random());
            const Bytes expected = d == 8 ? row : packedByBits(row, width, d);
            gif::packRow(row.data(), width, d, gif::packInstructionsHere());
            EXPECT_EQ(row, expected) << "depth " << d << " width " << width;
        }
    }
    // Depths outside 1 to 7 leave one index per byte.
    for (int d : {0, 8, 9, 24, -1}) {
        Bytes row = {1, 2, 3, 200};
        gif::packRow(row.data(), 4, d, gif::packInstructionsHere());
        EXPECT_EQ(row, (Bytes{1, 2, 3, 200})) << d;
    }
}

TEST(PackRow, BlockedDepthsAgreeWithBitByBitPackingOnEitherInstructionSet) {
    std::vector<gif::PackInstructions> sets = {gif::PackInstructions::Portable};
    if (gif::packInstructionsHere() == gif::PackInstructions::Sse2)
        sets.push_back(gif::PackInstructions::Sse2);
    std::mt19937 random(12);
    for (const auto instructions : sets) {
        for (int depth : {1, 2, 4}) {
            for (int width = 1; width <= 200; ++width) {
                Bytes row(width + 8);
                for (auto& b : row) b = static_cast<uint8_t>(random());
                const Bytes expected = packedByBits(row, width, depth);
                gif::packRow(row.data(), width, depth, instructions);
                EXPECT_EQ(row, expected) << "depth " << depth << " width " << width << " set "
                                         << static_cast<int>(instructions);
            }
        }
    }
}

// The processor the tests run on is x86 of this century: it has SSE2, so the blocked loops
// above were tested too, not only the portable ones.
TEST(PackRow, ThisProcessorPacksWithSse2) {
    EXPECT_EQ(gif::packInstructionsHere(), gif::PackInstructions::Sse2);
}

}  // namespace
