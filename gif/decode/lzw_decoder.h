// The LZW decoder of one image page: palette indices, one byte per pixel, row after row, read
// straight from the page's data sub-blocks through the kernel, one sub-block in memory at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gif {

constexpr int kMaxCodes = 4096;
// Above this, the single indices and the two special codes would not fit 4096 codes of 12 bits.
constexpr int kMaxMinCodeSize = 11;
constexpr int32_t kDictionaryBytes = 32768;
constexpr int32_t kStackBytes = 65536;
// Pending indices the stack holds at most; a longer string can only come from a corrupt stream
// whose prefix chain loops.
constexpr int32_t kStackEntries = 16384;

// Two bytes carried over from the previous fill, then at most one sub-block. The tail leaves
// room for the four-byte loads of the code reader; its bytes are never part of a code.
constexpr int kCarriedBytes = 2;
constexpr int kCodeBufferBytes = kCarriedBytes + 255;
constexpr int kCodeBufferTail = 4;

// The table lives in the Stack block (65536 bytes), one entry of 16 bytes per code: the prefix
// code and the string's length, from which the last index is found in the chunk (below);
// and, for strings made since the last clear, the string's last chunk, the code of the string
// without it and that string's own chunk prefix, and the string's first index. A string of
// length n has (n - 1) / 8 full chunks and a last one of the other indices, 1 to 8. Everything
// one code needs is so found from one address, and a long string's chunks come from two chains
// of entries, a chunk apart, each stepping two chunks a load.
constexpr int kChunkBytes = 8;
struct CodeEntry {
    // The string's last chunk, its last index at (length - 1) % 8 for every entry.
    uint8_t Chunk[kChunkBytes];
    // Twice the chunk prefix code (low 16 bits) and twice the chunk prefix of that (high 16).
    uint32_t Hops;
    // The length (low 12 bits; strings are shorter than 4096), the prefix code (bits 12 to 23)
    // and, for strings made since the last clear, the first index (bits 24 to 31).
    uint32_t Info;
};
struct CodeTable {
    CodeEntry Entries[kMaxCodes];
};
static_assert(sizeof(CodeTable) <= static_cast<size_t>(kStackBytes));

// The Dictionary block (32768 bytes): the pending indices of strings decoded index by index,
// then the staging area where strings of the table since the last clear are written, chunk by
// chunk, before they are copied into the row.
constexpr int32_t kStagingAt = kStackEntries;
constexpr int32_t kStagingBytes = kDictionaryBytes - kStagingAt;
// Pixels staged at most before they go to the row: a string started below this mark may run
// 4096 indices past it, and its last chunk 7 bytes further.
constexpr int32_t kStagingTarget = kStagingBytes - kMaxCodes - kChunkBytes;
static_assert(kStagingTarget >= 4096);

struct DecoderState {
    int32_t FileHandle;
    int32_t MinCodeSize;
    int32_t ClearCode;
    int32_t EndCode;
    int32_t CodeBits;
    int32_t WidthLimit;
    int32_t NextCode;
    int32_t PrevCode;
    int32_t FirstIndex;
    int32_t AwaitFirst;
    // Set when the first code after a clear is not a single index: until the next clear the
    // table may hold chains through entries from before the clear, and every code is decoded
    // by walking its chain with the stack's bound.
    int32_t Irregular;
    int32_t FillLength;
    int32_t BitPos;
    int32_t BitLimit;
    int32_t TerminatorRead;
    int32_t StackDepth;
    CodeTable* Table;
    uint8_t* Stack;  // pending indices, the next pixel on top (Stack[StackDepth - 1])
    uint8_t* Staging;
    // Staged pixels not yet in a row: Staging[StagedFrom, StagedTo), the end of a string that
    // ran past a row's end. Never at the same time as pending indices on Stack.
    int32_t StagedFrom;
    int32_t StagedTo;
    // Set when the processor has SSE2: staged pixels then go to rows 16 bytes at a time, and
    // the single indices' entries are set one store each.
    int32_t WideCopies;
    uint8_t CodeBuffer[kCodeBufferBytes + kCodeBufferTail];
};

// The handle stands at the length byte of the page's first data sub-block. Reads nothing.
// Uses SSE2 where the processor has it.
void startDecoder(DecoderState& state, int32_t handle, int32_t minCodeSize, void* dictionary,
                  void* stack);

// The same with SSE2 used or not as `sse2` says (true only where the processor has it).
void startDecoder(DecoderState& state, int32_t handle, int32_t minCodeSize, void* dictionary,
                  void* stack, bool sse2);

// `width` palette indices into `row`. 0 when the row is complete or the end code was met;
// otherwise ResultReadFailed, ResultBadFormat or ResultDecodeOverflow.
int32_t decodeRow(DecoderState& state, uint8_t* row, int32_t width);

}  // namespace gif
