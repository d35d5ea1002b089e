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
    table.Prefix[code] = static_cast<uint16_t>(prefix);
    table.Suffix[code] = static_cast<uint8_t>(suffix);
    table.Length[code] = static_cast<uint16_t>(table.Length[prefix] + 1);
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
        stack[depth++] = table.Suffix[code];
        code = table.Prefix[code];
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
    resetTable(state);
    DictionaryTables& table = *state.Dictionary;
    for (int32_t c = 0; c < state.ClearCode; ++c) {
        table.Prefix[c] = 0;
        table.Suffix[c] = static_cast<uint8_t>(c);
        table.Length[c] = 1;
    }
}

int32_t readCode(DecoderState& state) { return nextCode(state); }

int32_t decodeRow(DecoderState& state, uint8_t* row, int32_t width) {
    uint8_t* const stack = state.Stack;
    int32_t pos = 0;
    // Indices of a string that ran past the previous row's end come first.
    if (state.StackDepth > 0) {
        int32_t depth = state.StackDepth;
        while (depth > 0 && pos < width) row[pos++] = stack[--depth];
        state.StackDepth = depth;
    }
    DictionaryTables& table = *state.Dictionary;
    const int32_t clear = state.ClearCode;
    while (pos < width) {
        const int32_t code = nextCode(state);
        if (code < 0) return code;
        if (code == clear) {
            resetTable(state);
            continue;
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
            continue;
        }
        if (state.Irregular) {
            const int32_t result = pushIrregular(state, code);
            if (result < 0) return result;
            int32_t depth = state.StackDepth;
            while (depth > 0 && pos < width) row[pos++] = stack[--depth];
            state.StackDepth = depth;
            continue;
        }
        // Since the last clear every entry was made from entries made before it, so its
        // string length is known and the string can be written straight into the row.
        int32_t kept = code;
        const bool undefined = code >= state.NextCode;
        if (undefined) {
            // The previous string followed by its own first index: make the entry first.
            kept = state.NextCode;
            writeEntry(table, kept, state.PrevCode, state.FirstIndex);
        }
        const int32_t length = table.Length[kept];
        int32_t link = kept;
        if (length <= width - pos) {
            uint8_t* out = row + pos + length - 1;
            while (link >= clear) {
                *out-- = table.Suffix[link];
                link = table.Prefix[link];
            }
            *out = static_cast<uint8_t>(link);
            pos += length;
        } else {
            int32_t depth = 0;
            while (link >= clear) {
                stack[depth++] = table.Suffix[link];
                link = table.Prefix[link];
            }
            stack[depth++] = static_cast<uint8_t>(link);
            while (pos < width) row[pos++] = stack[--depth];
            state.StackDepth = depth;
        }
        if (undefined) {
            countEntry(state);
        } else {
            addEntry(state, table, link);
        }
        state.FirstIndex = link;
        state.PrevCode = kept;
    }
    return 0;
}

}  // namespace gif
