// The GIF byte grammar shared by readers and writers: introducers, labels, field positions.
#pragma once

#include <cstdint>

#include "filter/records.h"

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;

constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

constexpr uint8_t kBlockTerminator = 0x00;

// Logical screen descriptor, as bytes of the 13-byte header.
constexpr int kScreenWidthAt = 6;
constexpr int kScreenHeightAt = 8;
constexpr int kScreenPackedAt = 10;
constexpr int kBackgroundIndexAt = 11;

// Image descriptor, as bytes of its 9-byte block.
constexpr int kLeftAt = 0;
constexpr int kTopAt = 2;
constexpr int kWidthAt = 4;
constexpr int kHeightAt = 6;
constexpr int kDescriptorPackedAt = 8;

// Plain text header, as bytes of its 12-byte block.
constexpr int kCellWidthAt = 8;
constexpr int kCellHeightAt = 9;
constexpr int kTextForegroundAt = 10;
constexpr int kTextBackgroundAt = 11;

constexpr uint8_t kColorTableFlag = 0x80;  // global (screen) and local (descriptor) alike
constexpr uint8_t kInterlaceFlag = 0x40;
constexpr uint8_t kTableSizeMask = 0x07;

constexpr int kGraphicControlBytes = 4;
constexpr int kApplicationIdBytes = 11;
constexpr int kMaxSubBlock = 255;
constexpr int kMaxColorTableBytes = 3 * kPaletteEntries;

// Entries of a colour table whose size field is s: 2, 4, ... 256.
inline int colorTableEntries(uint8_t packed) { return 2 << (packed & kTableSizeMask); }

inline uint32_t readLe16(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

inline void writeLe16(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}
