// The GIF byte grammar shared by readers and writers: introducers, labels, block sizes, field
// positions and flags, and the interlace passes.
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

// Blocks of a fixed size. The graphic control, plain text, application identifier and looping
// blocks are preceded by a count byte of that size.
constexpr int kHeaderBytes = 13;      // header and logical screen descriptor
constexpr int kDescriptorBytes = 9;   // image descriptor, after the separator
constexpr int kTextHeaderBytes = 12;  // plain text header
constexpr int kGraphicControlBytes = 4;
constexpr int kApplicationIdBytes = 11;  // identifier and authentication code
constexpr int kLoopBlockBytes = 3;       // the looping extension's data sub-block
constexpr int kMaxSubBlock = 255;

// Header and logical screen descriptor, as bytes of the 13-byte header.
constexpr int kScreenWidthAt = 6;
constexpr int kScreenHeightAt = 8;
constexpr int kScreenPackedAt = 10;
constexpr int kBackgroundIndexAt = 11;
constexpr int kAspectRatioAt = 12;
constexpr int kColorResolutionShift = 4;  // bits 4-6 of the screen's packed field

// Image descriptor, as bytes of its 9-byte block.
constexpr int kLeftAt = 0;
constexpr int kTopAt = 2;
constexpr int kWidthAt = 4;
constexpr int kHeightAt = 6;
constexpr int kDescriptorPackedAt = 8;

// Plain text header, as bytes of its 12-byte block; its first 8 bytes are laid out as the
// image descriptor's position and size.
constexpr int kTextGridBytes = 8;
constexpr int kCellWidthAt = 8;
constexpr int kCellHeightAt = 9;
constexpr int kTextForegroundAt = 10;
constexpr int kTextBackgroundAt = 11;

// Graphic control block, as bytes of its 4-byte block.
constexpr int kControlPackedAt = 0;
constexpr int kDelayAt = 1;  // hundredths of a second
constexpr int kTransparentIndexAt = 3;
constexpr uint8_t kTransparentColorFlag = 0x01;
constexpr uint8_t kUserInputFlag = 0x02;
constexpr int kDisposalShift = 2;  // bits 2-4 of the packed field
constexpr uint8_t kDisposalMask = 0x07;

// The looping extension: an application extension with this identifier, whose data sub-block
// holds a sub-block identifier and the 16-bit loop count.
constexpr uint8_t kLoopApplication[kApplicationIdBytes] = {'N', 'E', 'T', 'S', 'C', 'A',
                                                           'P', 'E', '2', '.', '0'};
constexpr int kLoopSubBlockIdAt = 0;
constexpr int kLoopCountAt = 1;
constexpr uint8_t kLoopSubBlockId = 0x01;

constexpr uint8_t kColorTableFlag = 0x80;  // global (screen) and local (descriptor) alike
constexpr uint8_t kInterlaceFlag = 0x40;
constexpr uint8_t kTableSizeMask = 0x07;

constexpr int kColorTripleBytes = 3;  // red, green, blue
constexpr int kMaxColorTableBytes = kColorTripleBytes * kPaletteEntries;

// Entries of a colour table of `bits` bits: 2^bits for 0 to 8 bits. Any other depth is outside
// every interface and gets the whole palette, so no shift ever goes out of range.
inline int32_t colorTableEntriesForDepth(int32_t bits) {
    return bits >= 0 && bits <= 8 ? (1 << bits) : kPaletteEntries;
}

// The depth of a colour table whose size field is the low three bits of `packed`: 1 to 8.
inline int32_t colorTableDepth(uint8_t packed) { return (packed & kTableSizeMask) + 1; }

// Entries of a colour table whose size field is s: 2^(s+1), so 2, 4, ... 256.
inline int32_t colorTableEntries(uint8_t packed) {
    return colorTableEntriesForDepth(colorTableDepth(packed));
}

inline int32_t colorTableBytes(uint8_t packed) {
    return kColorTripleBytes * colorTableEntries(packed);
}

// What lies between an image descriptor with this packed field and the image's data sub-blocks:
// any local colour table, then the LZW minimum code size byte.
inline int32_t bytesBeforeImageData(uint8_t packed) {
    return ((packed & kColorTableFlag) ? colorTableBytes(packed) : 0) + 1;
}

// The four passes of an interlaced image: every 8th row from row 0, every 8th from row 4,
// every 4th from row 2, every 2nd from row 1.
struct InterlacePass {
    int32_t FirstRow;
    int32_t Step;
};
constexpr int kInterlacePasses = 4;
constexpr InterlacePass kInterlacePass[kInterlacePasses] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

inline uint32_t readLe16(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

inline void writeLe16(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}
