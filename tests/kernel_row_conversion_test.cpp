// Packed rows widened to one index per byte, against a plain model that reads every pixel's
// field bit by bit from a copy of the packed row: random rows (random bytes after the last
// field too) at every depth and every width up to 70, so that every alignment of a row's end
// against bytes and groups of bytes is met. Bytes after the widened row stay as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/kernel_services.h"

namespace {

std::vector<uint8_t> widenedByModel(const std::vector<uint8_t>& packed, int32_t width, int bits) {
    std::vector<uint8_t> indices(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) {
        uint32_t value = 0;
        for (int b = 0; b < bits; ++b) {
            const int32_t bit = x * bits + b;
            value = (value << 1) | ((packed[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1u);
        }
        indices[static_cast<size_t>(x)] = static_cast<uint8_t>(value);
    }
    return indices;
}

}  // namespace

TEST(KernelRowConversion, MatchesThePlainModelAtEveryDepthAndWidth) {
    std::mt19937 random(20261224);
    constexpr size_t kGuard = 9;
    for (int bits = 1; bits <= 8; ++bits) {
        for (int32_t width = 1; width <= 70; ++width) {
            for (int round = 0; round < 8; ++round) {
                std::vector<uint8_t> row(static_cast<size_t>(width) + kGuard);
                for (uint8_t& byte : row) byte = static_cast<uint8_t>(random());
                const std::vector<uint8_t> before = row;
                const std::vector<uint8_t> expected = widenedByModel(before, width, bits);
                EXPECT_EQ(kernelConvertRow(row.data(), width, bits, 8, 1, 1, nullptr, nullptr), 1);
                ASSERT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + width), expected)
                    << bits << " bits, width " << width;
                ASSERT_EQ(std::vector<uint8_t>(row.begin() + width, row.end()),
                          std::vector<uint8_t>(before.begin() + width, before.end()))
                    << bits << " bits, width " << width;
            }
        }
    }
}

TEST(KernelRowConversion, AnEmptyRowAndRefusedArgumentsLeaveTheRowAlone) {
    uint8_t row[4] = {0xF0, 0x0F, 0xAA, 0x55};
    struct RefusedCase {
        int32_t width;
        int32_t srcBits;
        int32_t dstBits;
        int32_t result;
    };
    const RefusedCase kCases[] = {
        {0, 1, 8, 1}, {-1, 1, 8, 0}, {4, 0, 8, 0}, {4, 9, 8, 0}, {4, 1, 4, 0}};
    for (const RefusedCase& c : kCases) {
        EXPECT_EQ(kernelConvertRow(row, c.width, c.srcBits, c.dstBits, 1, 1, nullptr, nullptr),
                  c.result)
            << c.width << " " << c.srcBits << " " << c.dstBits;
        EXPECT_EQ(row[0], 0xF0);
        EXPECT_EQ(row[3], 0x55);
    }
    EXPECT_EQ(kernelConvertRow(nullptr, 4, 1, 8, 1, 1, nullptr, nullptr), 0);
}
