// The LZW encoder of a GIF page and its code packer. The encoder pulls the page's rows from the
// host one at a time, has the kernel turn each into one palette index per byte, compresses the
// indices with a hashed string table of 5003 slots and codes of at most 12 bits (or, for runs
// of short strings, a dictionary that gives the same codes), and packs the codes least
// significant bit first into data sub-blocks of 254 bytes.
#pragma once

#include <cstdint>

#include "filter/records.h"

namespace gif {

struct EncoderState {
    int32_t CodeBits;      // width of the next code packed
    int32_t MaxBits;       // 12
    int32_t MaxCode;       // largest code CodeBits holds; CodeLimit once CodeBits is MaxBits
    int32_t CodeLimit;     // 4096: one past the last code ever assigned
    int32_t HashSize;      // 5003 slots in the string table
    int32_t NextCode;      // code of the next new string
    int32_t ClearPending;  // 1 from a table reset until the clear code is packed
    int32_t InitialBits;   // LZW minimum code size + 1
    int32_t File;          // kernel handle the packets go to
    int32_t ClearCode;
    int32_t EndCode;
    uint32_t BitBuffer;  // its low BitCount bits are packed but not yet a byte
    int32_t BitCount;
    int32_t PacketLength;
    uint8_t Packet[256];  // written as soon as it holds 254 bytes
};

constexpr int32_t kEncoderMaxBits = 12;
constexpr int32_t kEncoderCodeLimit = 4096;
constexpr int32_t kEncoderHashSize = 5003;
constexpr int32_t kEncoderTableBytes = kEncoderHashSize * 4;  // 20012, each of the two blocks
constexpr int32_t kPacketBytes = 254;

// Compresses the page of the source bitmap into packets on `file`. Before the call the writer
// sets BitBuffer and BitCount to 0; everything else is set here, MaxBits, CodeLimit and HashSize
// to the constants above (the one geometry the tables are laid out for). The writer supplies
// two blocks of kEncoderTableBytes: the first is the string table, 5003 slots that each hold
// a string's key and code; the second holds the pair index of pages of minimum code size 2,
// and on the other pages the second half of the dictionary that serves generations of short
// strings in place of the table (the first half is then in the first block). Returns ResultOk
// once the end code is written, a value of FetchRows other than 1 as it stands, or
// ResultWriteFailed. A page without rows or columns is refused with ResultBadFormat before any
// call.
int32_t encodePage(const SaveRequest& request, EncoderState& state, int32_t initialBits,
                   int32_t file, BitmapRecord* source, BitmapRecord* prepared, uint8_t* rowBuffer,
                   uint32_t options, int32_t callbackArg1, int32_t callbackArg2, void* stringTable,
                   void* pairIndex, PagePalette* palette);

// The bytes encodePage would write for a page whose indices are in memory, one per byte, rows
// top to bottom (the minimum code size byte, the sub-blocks with their count bytes and the
// terminator), counted without writing anything: how a tool compares ways of writing a page.
// Takes the same two blocks as encodePage; 0 for a page without rows or columns.
uint32_t measurePage(const uint8_t* indices, int32_t width, int32_t height, int32_t initialBits,
                     void* stringTable, void* pairIndex);

}  // namespace gif
