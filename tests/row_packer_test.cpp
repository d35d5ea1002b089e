// Depths 1, 2 and 4 are packed in blocks of 32 or 64 pixels, by portable loops and by SSE2
// ones: widths across several such blocks and every remainder, with indices whose upper bits
// are set, against a bit-by-bit packing that keeps the bytes after the row.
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
