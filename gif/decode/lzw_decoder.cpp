#include "gif/decode/lzw_decoder.h"

#include <cstring>

#include "filter/results.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

// Appends the next sub-block behind the two bytes that still hold the unread bits (never more
// than 12 of them), so a code that straddles sub-blocks reads as one.
int32_t refill(DecoderState& state) {
    uint8_t* buffer = state.CodeBuffer;
    buffer[0] = buffer[state.FillLength - 2];
    buffer[1] = buffer[state.FillLength - 1];
    uint8_t length = 0;
    if (kernelRead(state.FileHandle, &length, 1) != 1) return ResultReadFailed;
    if (length == 0) {
        state.TerminatorRead = 1;
    } else if (kernelRead(state.FileHandle, buffer + kCarriedBytes, length) != length) {
        return ResultReadFailed;
    }
    state.BitPos = state.BitPos - state.BitLimit + 8 * kCarriedBytes;
    state.FillLength = length + kCarriedBytes;
    state.BitLimit = state.FillLength * 8;
    return ResultOk;
}

// A refill happens also when exactly CodeBits unread bits are left, and repeats while that
// holds: after a sub-block of one byte a wide code may still lack bits, which then come from
// the following sub-blocks.
inline int32_t nextCode(DecoderState& state) {
    while (state.BitPos + state.CodeBits >= state.BitLimit && !state.TerminatorRead) {
        const int32_t result = refill(state);
        if (result != ResultOk) return result;
    }
    if (state.BitLimit - state.BitPos < state.CodeBits) return ResultBadFormat;  // exhausted
    // Least significant bit first; a code of at most 12 bits lies within the next three
    // bytes, and the mask drops whatever the fourth holds.
    const uint8_t* at = state.CodeBuffer + (state.BitPos >> 3);
    const uint32_t word = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                          (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
    const int32_t code =
        static_cast<int32_t>((word >> (state.BitPos & 7)) & ((1u << state.CodeBits) - 1));
    state.BitPos += state.CodeBits;
    return code;
}

// The rest of the page's sub-blocks after the end code, read and dropped up to the terminator.
int32_t skipAfterEndCode(DecoderState& state) {
    if (state.TerminatorRead) return 0;
    uint8_t scratch[255];
    for (;;) {
        uint8_t length = 0;
        if (kernelRead(state.FileHandle, &length, 1) != 1) return ResultReadFailed;
        if (length == 0) break;
        if (kernelRead(state.FileHandle, scratch, length) != length) return ResultReadFailed;
    }
    state.TerminatorRead = 1;
    return 0;
}

void resetTable(DecoderState& state) {
    state.CodeBits = state.MinCodeSize + 1;
    state.WidthLimit = 2 * state.ClearCode;
    state.NextCode = state.ClearCode + 2;
    state.StackDepth = 0;
    state.AwaitFirst = 1;
    state.Irregular = 0;
}

// Writes the entry for NextCode: the previous string followed by `suffix`.
inline void writeEntry(DictionaryTables& table, int32_t code, int32_t prefix, int32_t suffix) {
    table.Entries[code].Prefix = static_cast<uint16_t>(prefix);
    table.Entries[code].Suffix = static_cast<uint8_t>(suffix);
    table.Entries[code].Length = static_cast<uint16_t>(table.Entries[prefix].Length + 1);
}

// An entry made since the last clear also gets its chunk: the previous string's last chunk
// with the index added, or a new chunk of that index when the previous one is full.
inline void writeRegularEntry(DictionaryTables& table, uint8_t* chunks, int32_t code, int32_t prefix,
                              int32_t suffix) {
    writeEntry(table, code, prefix, suffix);
    DictionaryEntry& entry = table.Entries[code];
    const DictionaryEntry& previous = table.Entries[prefix];
    const int32_t used = previous.ChunkFill;
    uint8_t* chunk = chunks + kChunkBytes * code;
    if (used < kChunkBytes) {
        std::memcpy(chunk, chunks + kChunkBytes * prefix, kChunkBytes);
        chunk[used] = static_cast<uint8_t>(suffix);
        entry.ChunkPrefix = previous.ChunkPrefix;
        entry.ChunkFill = static_cast<uint8_t>(used + 1);
    } else {
        chunk[0] = static_cast<uint8_t>(suffix);
        entry.ChunkPrefix = static_cast<uint16_t>(prefix);
        entry.ChunkFill = 1;
    }
}

// Low `n` bytes of the eight, as masks of the two little-endian words.
constexpr uint32_t kLowWordMask[kChunkBytes + 1] = {0, 0xFF, 0xFFFF, 0xFFFFFF, ~0u, ~0u, ~0u, ~0u, ~0u};
constexpr uint32_t kHighWordMask[kChunkBytes + 1] = {0, 0, 0, 0, 0, 0xFF, 0xFFFF, 0xFFFFFF, ~0u};

inline uint32_t loadWord(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof(word));
    return word;
}

inline void storeWord(uint8_t* at, uint32_t word) { std::memcpy(at, &word, sizeof(word)); }

// The first `n` bytes of a chunk into the row; the bytes after them are written back as they
// were, so nothing past the string changes.
inline void mergeChunk(uint8_t* to, const uint8_t* chunk, int32_t n) {
    const uint32_t low = kLowWordMask[n], high = kHighWordMask[n];
    storeWord(to, (loadWord(chunk) & low) | (loadWord(to) & ~low));
    storeWord(to + 4, (loadWord(chunk + 4) & high) | (loadWord(to + 4) & ~high));
}

// The string of `code` (made since the last clear) into row[pos, pos + length), chunk by chunk
// from its end. Gives its first index.
template <bool RoomForEveryChunk>
inline int32_t writeString(const DictionaryTables& table, const uint8_t* chunks, int32_t code,
                           int32_t length, uint8_t* row, int32_t pos, int32_t capacity) {
    int32_t end = pos + length;
    const int32_t last = table.Entries[code].ChunkFill;
    const uint8_t* chunk = chunks + kChunkBytes * code;
    end -= last;
    if (RoomForEveryChunk || end + kChunkBytes <= capacity) {
        mergeChunk(row + end, chunk, last);
    } else {
        for (int32_t k = 0; k < last; ++k) row[end + k] = chunk[k];
    }
    while (end > pos) {
        code = table.Entries[code].ChunkPrefix;
        end -= kChunkBytes;
        std::memcpy(row + end, chunks + kChunkBytes * code, kChunkBytes);
    }
    return row[pos];
}

// The width grows for the code after the one whose entry reached the limit.
inline void countEntry(DecoderState& state) {
    ++state.NextCode;
    if (state.NextCode >= state.WidthLimit && state.WidthLimit < kMaxCodes) {
        state.WidthLimit *= 2;
        ++state.CodeBits;
    }
}

// No entry is made once the table is full.
inline void addEntry(DecoderState& state, DictionaryTables& table, int32_t suffix) {
    if (state.NextCode >= kMaxCodes) return;
    writeEntry(table, state.NextCode, state.PrevCode, suffix);
    countEntry(state);
}

// Decoding where the table may chain through entries left from before a clear: the string is
// pushed index by index, last index first, within the stack's room.
int32_t pushIrregular(DecoderState& state, int32_t code) {
    DictionaryTables& table = *state.Dictionary;
    uint8_t* stack = state.Stack;
    int32_t depth = 0;
    int32_t kept = code;
    if (code >= state.NextCode) {
        stack[depth++] = static_cast<uint8_t>(state.FirstIndex);
        code = state.PrevCode;
        kept = state.NextCode;
    }
    while (code >= state.ClearCode) {
        if (depth == kStackEntries) return ResultDecodeOverflow;
        stack[depth++] = table.Entries[code].Suffix;
        code = table.Entries[code].Prefix;
    }
    if (depth == kStackEntries) return ResultDecodeOverflow;
    stack[depth++] = static_cast<uint8_t>(code);
    state.StackDepth = depth;
    state.FirstIndex = code;
    addEntry(state, table, code);
    state.PrevCode = kept;
    return 0;
}

}  // namespace

void startDecoder(DecoderState& state, int32_t handle, int32_t minCodeSize, void* dictionary,
                  void* stack) {
    std::memset(state.CodeBuffer, 0, sizeof(state.CodeBuffer));
    state.FileHandle = handle;
    state.MinCodeSize = minCodeSize;
    state.ClearCode = 1 << minCodeSize;
    state.EndCode = state.ClearCode + 1;
    state.PrevCode = 0;
    state.FirstIndex = 0;
    state.FillLength = kCarriedBytes;
    state.BitPos = 0;
    state.BitLimit = 0;
    state.TerminatorRead = 0;
    state.Dictionary = static_cast<DictionaryTables*>(dictionary);
    state.Stack = static_cast<uint8_t*>(stack);
    state.Chunks = state.Stack + kChunksAt;
    state.RowCapacity = 0;
    resetTable(state);
    std::memset(state.Chunks, 0, static_cast<size_t>(kChunkBytes) * kMaxCodes);
    DictionaryTables& table = *state.Dictionary;
    for (int32_t c = 0; c < state.ClearCode; ++c) {
        table.Entries[c].Prefix = 0;
        table.Entries[c].Suffix = static_cast<uint8_t>(c);
        table.Entries[c].Length = 1;
        table.Entries[c].ChunkFill = 1;
        state.Chunks[kChunkBytes * c] = static_cast<uint8_t>(c);
    }
}

int32_t readCode(DecoderState& state) { return nextCode(state); }

namespace {

// What regularRun gives back when the row is full rather than a code for handleCode.
constexpr int32_t kRowComplete = -0x10000;

// Every kind of code, in every state: clear and end codes, first codes, chains through entries
// from before a clear, strings that run past the row's end (their rest waits on the stack).
// 1 goes on, 0 is the end code, a negative value a failure.
int32_t handleCode(DecoderState& state, int32_t code, uint8_t* row, int32_t& pos, int32_t width) {
    uint8_t* const stack = state.Stack;
    DictionaryTables& table = *state.Dictionary;
    const int32_t clear = state.ClearCode;
    if (code == clear) {
        resetTable(state);
        return 1;
    }
    if (code == state.EndCode) return skipAfterEndCode(state);
    if (state.AwaitFirst) {
        // A first code makes no entry; one that is not a single index still gives its low
        // 8 bits as the pixel.
        state.PrevCode = code;
        state.FirstIndex = code;
        state.AwaitFirst = 0;
        state.Irregular = code >= clear;
        row[pos++] = static_cast<uint8_t>(code);
        return 1;
    }
    if (state.Irregular) {
        const int32_t result = pushIrregular(state, code);
        if (result < 0) return result;
    } else {
        // Since the last clear every entry was made from entries made before it, so each
        // string's length is known and no chain is longer than the table.
        int32_t kept = code;
        const bool undefined = code >= state.NextCode;
        if (undefined) {
            // The previous string followed by its own first index: make the entry first.
            kept = state.NextCode;
            writeRegularEntry(table, state.Chunks, kept, state.PrevCode, state.FirstIndex);
        }
        int32_t depth = 0;
        int32_t link = kept;
        while (link >= clear) {
            stack[depth++] = table.Entries[link].Suffix;
            link = table.Entries[link].Prefix;
        }
        stack[depth++] = static_cast<uint8_t>(link);
        state.StackDepth = depth;
        if (undefined) {
            countEntry(state);
        } else if (state.NextCode < kMaxCodes) {
            writeRegularEntry(table, state.Chunks, state.NextCode, state.PrevCode, link);
            countEntry(state);
        }
        state.FirstIndex = link;
        state.PrevCode = kept;
    }
    int32_t depth = state.StackDepth;
    while (depth > 0 && pos < width) row[pos++] = stack[--depth];
    state.StackDepth = depth;
    return 1;
}

// The common case, kept in locals: single indices and strings of the table since the last
// clear that fit in the row, written straight into it from their last index back. Gives back
// the first code it does not take, kRowComplete, or a failure of the code reader.
// RoomForEveryChunk: the row buffer reaches at least 7 bytes past the row, so that any last
// chunk of a string within the row can be merged whole.
template <bool RoomForEveryChunk>
int32_t regularRun(DecoderState& state, uint8_t* row, int32_t& rowPos, int32_t width) {
    DictionaryTables& table = *state.Dictionary;
    uint8_t* const chunks = state.Chunks;
    const int32_t capacity = state.RowCapacity;
    const uint8_t* const buffer = state.CodeBuffer;
    const int32_t clear = state.ClearCode;
    int32_t bitPos = state.BitPos;
    int32_t bitLimit = state.BitLimit;
    int32_t codeBits = state.CodeBits;
    uint32_t codeMask = (1u << codeBits) - 1;
    int32_t next = state.NextCode;
    int32_t widthLimit = state.WidthLimit;
    int32_t prev = state.PrevCode;
    int32_t first = state.FirstIndex;
    int32_t pos = rowPos;
    int32_t result = kRowComplete;
    // The refill, the clear and end codes and codes not yet in the table are marked unlikely:
    // laid out apart, they leave the usual code a straight path through the loop.
    while (pos < width) {
        int32_t code;
        if (__builtin_expect(bitPos + codeBits < bitLimit, 1)) {
            const uint8_t* at = buffer + (bitPos >> 3);
            const uint32_t word = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                                  (static_cast<uint32_t>(at[2]) << 16) |
                                  (static_cast<uint32_t>(at[3]) << 24);
            code = static_cast<int32_t>((word >> (bitPos & 7)) & codeMask);
            bitPos += codeBits;
        } else {
            state.BitPos = bitPos;
            state.CodeBits = codeBits;
            code = nextCode(state);
            bitPos = state.BitPos;
            bitLimit = state.BitLimit;
            if (code < 0) {
                result = code;
                break;
            }
        }
        // Single indices are strings of length 1 with a chunk of their own.
        if (__builtin_expect(static_cast<uint32_t>(code - clear) <= 1, 0)) {
            result = code;  // the clear or the end code
            break;
        }
        int32_t kept = code;
        int32_t length;
        if (__builtin_expect(code >= next, 0)) {
            length = table.Entries[prev].Length + 1;
            if (length > width - pos) {
                result = code;
                break;
            }
            kept = next;
            writeRegularEntry(table, chunks, kept, prev, first);
        } else {
            length = table.Entries[code].Length;
            if (length > width - pos) {
                result = code;
                break;
            }
        }
        const int32_t link =
            writeString<RoomForEveryChunk>(table, chunks, kept, length, row, pos, capacity);
        pos += length;
        if (next < kMaxCodes) {
            if (kept == code) writeRegularEntry(table, chunks, next, prev, link);
            if (++next >= widthLimit && widthLimit < kMaxCodes) {
                widthLimit *= 2;
                ++codeBits;
                codeMask = (1u << codeBits) - 1;
            }
        }
        first = link;
        prev = kept;
    }
    state.BitPos = bitPos;
    state.CodeBits = codeBits;
    state.NextCode = next;
    state.WidthLimit = widthLimit;
    state.PrevCode = prev;
    state.FirstIndex = first;
    rowPos = pos;
    return result;
}

}  // namespace

int32_t decodeRow(DecoderState& state, uint8_t* row, int32_t width) {
    int32_t pos = 0;
    // Indices of a string that ran past the previous row's end come first.
    if (state.StackDepth > 0) {
        const uint8_t* const stack = state.Stack;
        int32_t depth = state.StackDepth;
        while (depth > 0 && pos < width) row[pos++] = stack[--depth];
        state.StackDepth = depth;
    }
    while (pos < width) {
        int32_t code;
        if (!state.AwaitFirst && !state.Irregular) {
            code = state.RowCapacity - width >= kChunkBytes - 1 ? regularRun<true>(state, row, pos, width)
                                                               : regularRun<false>(state, row, pos, width);
            if (code == kRowComplete) break;
        } else {
            code = nextCode(state);
        }
        if (code < 0) return code;
        const int32_t handled = handleCode(state, code, row, pos, width);
        if (handled <= 0) return handled;
    }
    return 0;
}

}  // namespace gif
