// One-bit rows are packed 32 pixels at a time: widths across several such blocks and every
// remainder, with indices whose upper bits are set, against a bit-by-bit packing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gif/decode/row_packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pixel i's low bit at bit 7 - i % 8 of byte i / 8; the bits after the row keep their values.
Bytes packedOneBitByBits(const Bytes& original, int width) {
    Bytes out = original;
    for (int i = 0; i < width; ++i) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
        if (original[i] & 1)
            out[i / 8] |= mask;
        else
            out[i / 8] &= static_cast<uint8_t>(~mask);
    }
    return out;
}

TEST(PackRow, OneBitRowsOfManyBlocksAndEveryRemainder) {
    std::mt19937 random(12);
    for (int width = 1; width <= 200; ++width) {
        Bytes row(width + 8);
        for (auto& b : row) b = static_cast<uint8_t>(random());
        const Bytes expected = packedOneBitByBits(row, width);
        gif::packRow(row.data(), width, 1);
        EXPECT_EQ(row, expected) << "width " << width;
    }
}

}  // namespace
