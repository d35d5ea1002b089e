// The decoder rests on three invariants; each is checked where it is relied on (assertions,
// active in the sanitizer and fuzzing builds) and by the named tests of lzw_decoder_test.cpp.
//
// 1. Entries of length 0. Of the entries a code reaches, only those of the clear and the end
//    code have length 0 while decoding is regular (below); they are never written, so the
//    fast path tells them from every other code by the length alone. While it is irregular,
//    a first code may also name an entry below twice the clear code that no code has written
//    yet: it reads as prefix 0, index 0, length 0, as the format's zero-filled table does.
//    (Test: ClearAndEndCodesAreTheEntriesOfNoLength.)
// 2. Written before read. A code reaches only the entries below twice the clear code (and at
//    least the end code's), set at the start of the page, and entries a code of this page has
//    written; so only those are set at the start, whatever the Stack block held before.
//    (Test: StaleTableBytesNeverChangeThePixels; the model comparisons run on a Stack block
//    full of non-zero bytes.)
// 3. What the fast path assumes. Decoding is regular from a clear (or the page's start) whose
//    first code is a single index up to the next clear: then every entry below NextCode was
//    made from entries below it since that clear, with its whole chunk, its chunk prefixes and
//    its first index, so each string's length is known and no chain is longer than the table.
//    The fast path runs only then. (Assertion in stagedRun; the random streams of test
//    AgreesWithTheModelOnRandomStreams mix both kinds.)
#include "gif/decode/lzw_decoder.h"

#include <cassert>
#include <cstring>

#include "filter/results.h"
#include "gif/decode/lzw_decoder_sse2.h"
#include "gif/decode/row_packer.h"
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
                          (static_cast<uint32_t>(at[2]) << 16) |
                          (static_cast<uint32_t>(at[3]) << 24);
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

// The fields of CodeEntry.Info: the length and the prefix code take 12 bits each, the first
// index the top 8. The word is written by packInfo and extendedInfo and read by the three
// functions after them, and nowhere else. Callers pass lengths and prefix codes below 4096
// and indices below 256.
constexpr uint32_t kFieldMask = 0xFFF;
constexpr int kPrefixShift = 12;
constexpr int kFirstIndexShift = 24;
constexpr uint32_t kFirstIndexMask = 0xFFu << kFirstIndexShift;
inline uint32_t packInfo(uint32_t length, uint32_t prefix, uint32_t firstIndex) {
    return length | (prefix << kPrefixShift) | (firstIndex << kFirstIndexShift);
}
// The word of a string one index longer than the one whose word is `previous`: the same first
// index, the length one more (which a string shorter than 4096 indices never carries into the
// prefix: adding 1 to the word is enough), and `prefix`.
inline uint32_t extendedInfo(uint32_t previous, uint32_t prefix) {
    return ((previous & (kFirstIndexMask | kFieldMask)) + 1) | (prefix << kPrefixShift);
}
inline int32_t lengthOf(const CodeEntry& entry) {
    return static_cast<int32_t>(entry.Info & kFieldMask);
}
inline int32_t prefixOf(const CodeEntry& entry) {
    return static_cast<int32_t>((entry.Info >> kPrefixShift) & kFieldMask);
}
inline uint8_t suffixOf(const CodeEntry& entry) {
    return entry.Chunk[(lengthOf(entry) - 1) & (kChunkBytes - 1)];
}
inline int32_t firstOf(const CodeEntry& entry) {
    return static_cast<int32_t>(entry.Info >> kFirstIndexShift);
}
// The chunk prefixes are kept doubled: an entry then lies at eight times one, an offset that
// the processor's addressing scales by itself, so each step along a chain takes one load.
constexpr uint32_t kChunkPrefixScale = 2;
constexpr uint32_t kScaledEntryBytes = sizeof(CodeEntry) / kChunkPrefixScale;
inline uint32_t scaledChunkPrefixOf(const CodeEntry& entry) { return entry.Hops & 0xFFFF; }
inline uint32_t scaledSecondChunkPrefixOf(const CodeEntry& entry) { return entry.Hops >> 16; }

// Writes the entry for NextCode: the previous string followed by `suffix`.
inline void writeEntry(CodeTable& table, int32_t code, int32_t prefix, int32_t suffix) {
    CodeEntry& entry = table.Entries[code];
    const uint32_t length =
        (static_cast<uint32_t>(lengthOf(table.Entries[prefix])) + 1) & kFieldMask;
    entry.Info = packInfo(length, static_cast<uint32_t>(prefix), 0);
    entry.Chunk[(length - 1) & (kChunkBytes - 1)] = static_cast<uint8_t>(suffix);
}

// An entry made since the last clear also gets its chunk: the previous string's last chunk
// with the index added, or a new chunk of that index when the previous one is full (then the
// previous string is the chunk prefix, and its chunk prefix the second); and the previous
// string's first index. Strings are shorter than 4096 indices, so the length never carries
// into the prefix.
inline void writeRegularEntry(CodeEntry& entry, const CodeEntry& previous, int32_t prefix,
                              int32_t suffix) {
    const uint32_t used = static_cast<uint32_t>(lengthOf(previous)) & (kChunkBytes - 1);
    entry.Info = extendedInfo(previous.Info, static_cast<uint32_t>(prefix));
    if (used != 0) {
        entry.Hops = previous.Hops;
        std::memcpy(entry.Chunk, previous.Chunk, kChunkBytes);
        entry.Chunk[used] = static_cast<uint8_t>(suffix);
    } else {
        entry.Hops = static_cast<uint32_t>(prefix) * kChunkPrefixScale | (previous.Hops << 16);
        entry.Chunk[0] = static_cast<uint8_t>(suffix);
    }
}

// The string of `code` (made since the last clear) at out[0, length), chunk by chunk from its
// end. The last chunk is copied whole, so up to 7 bytes after the string change: the next
// string overwrites them, and no staged byte past the last string ever reaches a row. The
// chunks before it come from two chains that step two chunks each, one from the chunk prefix
// and one from the second, so that their loads do not wait for each other.
inline void stageString(const CodeTable& table, int32_t code, int32_t length, uint8_t* out) {
    const CodeEntry& entry = table.Entries[code];
    uint8_t* at = out + ((length - 1) & ~(kChunkBytes - 1));
    std::memcpy(at, entry.Chunk, kChunkBytes);
    if (at == out) return;
    const uint8_t* const entries = reinterpret_cast<const uint8_t*>(table.Entries);
    uint32_t near = scaledChunkPrefixOf(entry);
    uint32_t far = scaledSecondChunkPrefixOf(entry);
    for (;;) {
        const uint8_t* const nearEntry = entries + near * kScaledEntryBytes;
        std::memcpy(at - kChunkBytes, nearEntry, kChunkBytes);
        if (at - kChunkBytes == out) return;
        const uint8_t* const farEntry = entries + far * kScaledEntryBytes;
        std::memcpy(at - 2 * kChunkBytes, farEntry, kChunkBytes);
        if (at - 2 * kChunkBytes == out) return;
        near = scaledSecondChunkPrefixOf(*reinterpret_cast<const CodeEntry*>(nearEntry));
        far = scaledSecondChunkPrefixOf(*reinterpret_cast<const CodeEntry*>(farEntry));
        at -= 2 * kChunkBytes;
    }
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
inline void addEntry(DecoderState& state, CodeTable& table, int32_t suffix) {
    if (state.NextCode >= kMaxCodes) return;
    writeEntry(table, state.NextCode, state.PrevCode, suffix);
    countEntry(state);
}

// Decoding where the table may chain through entries left from before a clear: the string is
// pushed index by index, last index first, within the stack's room.
int32_t pushIrregular(DecoderState& state, int32_t code) {
    CodeTable& table = *state.Table;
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
        stack[depth++] = suffixOf(table.Entries[code]);
        code = prefixOf(table.Entries[code]);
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
    startDecoder(state, handle, minCodeSize, dictionary, stack,
                 packInstructionsHere() == PackInstructions::Sse2);
}

void startDecoder(DecoderState& state, int32_t handle, int32_t minCodeSize, void* dictionary,
                  void* stack, bool sse2) {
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
    state.Table = static_cast<CodeTable*>(stack);
    state.Stack = static_cast<uint8_t*>(dictionary);
    state.Staging = state.Stack + kStagingAt;
    state.StagedFrom = 0;
    state.StagedTo = 0;
    state.WideCopies = sse2 ? 1 : 0;
    resetTable(state);
    // The entries a code can read before any code writes them (invariants 1 and 2): the single
    // indices, then zeros up to twice the clear code, the clear and end codes' among them.
    // The rest of the Stack block keeps whatever it held: no code reads it before writing it.
    CodeEntry* const entries = state.Table->Entries;
    const int32_t clear = state.ClearCode;
    if (state.WideCopies) {
        // The word of a single index grows with the index by the same step throughout.
        const uint32_t first = packInfo(1, 0, 0);
        setSingleEntriesSse2(entries, clear, first, packInfo(1, 0, 1) - first);
    } else {
        for (int32_t c = 0; c < clear; ++c) {
            CodeEntry& entry = entries[c];
            std::memset(entry.Chunk, 0, kChunkBytes);
            entry.Chunk[0] = static_cast<uint8_t>(c);
            entry.Hops = 0;
            entry.Info = packInfo(1, 0, static_cast<uint32_t>(c & 0xFF));
        }
    }
    const int32_t setUpTo = 2 * clear > state.EndCode + 1 ? 2 * clear : state.EndCode + 1;
    std::memset(entries + clear, 0, sizeof(CodeEntry) * static_cast<size_t>(setUpTo - clear));
}

namespace {

// What stagedRun gives back when it stops without a code for handleCode: the row is full, or
// the table just became full.
constexpr int32_t kNoCode = -0x10000;

// Copies of up to this many bytes are done here: a library call per row of a short or narrow
// page costs more than the copy itself, its size dispatch an indirect branch that mispredicts
// whenever the sizes change (the host copies rows of other sizes in between). Longer rows go
// to the library, whose wide moves then pay for the call.
constexpr int32_t kShortCopyBytes = 512;

// n bytes from `from` to `to`, the two apart; only bytes of [to, to + n) are written. With
// `wide`, from 16 bytes on, sixteen at a time (lzw_decoder_sse2.h); else eight bytes at a time,
// the last eight overlapping the ones before; below eight, two words of four that may overlap;
// below four, byte by byte.
inline void copyBytes(uint8_t* to, const uint8_t* from, int32_t n, bool wide) {
    if (n > kShortCopyBytes) {
        std::memcpy(to, from, static_cast<size_t>(n));
        return;
    }
    if (wide && n >= 16) {
        copyBytesSse2(to, from, n);
    } else if (n >= 8) {
        uint64_t word;
        for (int32_t at = 0; at + 8 < n; at += 8) {
            std::memcpy(&word, from + at, 8);
            std::memcpy(to + at, &word, 8);
        }
        std::memcpy(&word, from + n - 8, 8);
        std::memcpy(to + n - 8, &word, 8);
    } else if (n >= 4) {
        uint32_t first, last;
        std::memcpy(&first, from, 4);
        std::memcpy(&last, from + n - 4, 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + n - 4, &last, 4);
    } else {
        for (int32_t at = 0; at < n; ++at) to[at] = from[at];
    }
}

// Pending indices, then staged ones, into row[pos, width); gives the new position.
int32_t deliverPending(DecoderState& state, uint8_t* row, int32_t pos, int32_t width) {
    if (state.StackDepth > 0) {
        const uint8_t* const stack = state.Stack;
        int32_t depth = state.StackDepth;
        while (depth > 0 && pos < width) row[pos++] = stack[--depth];
        state.StackDepth = depth;
    }
    const int32_t staged = state.StagedTo - state.StagedFrom;
    if (staged > 0 && pos < width) {
        const int32_t n = staged < width - pos ? staged : width - pos;
        copyBytes(row + pos, state.Staging + state.StagedFrom, n, state.WideCopies != 0);
        pos += n;
        state.StagedFrom += n;
        if (state.StagedFrom == state.StagedTo) state.StagedFrom = state.StagedTo = 0;
    }
    return pos;
}

// Every kind of code the staged run leaves: clear and end codes, first codes, and every code
// while the table may chain through entries from before a clear (then the rest of a string
// that runs past the row's end waits on the stack). 1 goes on, 0 is the end code, a negative
// value a failure.
int32_t handleCode(DecoderState& state, int32_t code, uint8_t* row, int32_t& pos, int32_t width) {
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
    const int32_t result = pushIrregular(state, code);
    if (result < 0) return result;
    pos = deliverPending(state, row, pos, width);
    return 1;
}

// The common case, kept in locals: codes of the table since the last clear, their strings
// written one after the other into the staging area, which goes to the row when it holds the
// row's pixels (or a full load of them). Since the last clear every entry was made from entries
// made before it, so each string's length is known and no chain is longer than the table.
// TableFull: NextCode is 4096, no entry is made and the width stays 12 bits; otherwise the run
// ends when the last entry is made. Gives back the first code it does not take, kNoCode, or a
// failure of the code reader.
template <bool TableFull>
int32_t stagedRun(DecoderState& state, uint8_t* row, int32_t& rowPos, int32_t width) {
    assert(!state.AwaitFirst && !state.Irregular);  // invariant 3
    CodeTable& table = *state.Table;
    uint8_t* const staging = state.Staging;
    const int32_t wanted = width - rowPos;
    uint8_t* const stop = staging + (wanted < kStagingTarget ? wanted : kStagingTarget);
    uint8_t* out = staging;
    int32_t bitPos = state.BitPos;
    int32_t codeBits = state.CodeBits;
    uint32_t codeMask = (1u << codeBits) - 1;
    // A code is read straight from the buffer while more than CodeBits unread bits are left.
    int32_t lastStart = state.BitLimit - codeBits;
    // The entry the next code makes, and the end of the entries that codes of this width reach.
    CodeEntry* const entries = table.Entries;
    CodeEntry* fresh = entries + state.NextCode;
    CodeEntry* widthEnd = entries + state.WidthLimit;
    int32_t prev = state.PrevCode;
    int32_t result = kNoCode;
    // The refill, the clear and end codes and codes not yet in the table are marked unlikely:
    // laid out apart, they leave the usual code a straight path through the loop.
    do {
        int32_t code;
        if (__builtin_expect(bitPos < lastStart, 1)) {
            const uint8_t* at = state.CodeBuffer + (bitPos >> 3);
            const uint32_t word =
                static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
            code = static_cast<int32_t>((word >> (bitPos & 7)) & codeMask);
            bitPos += codeBits;
        } else {
            state.BitPos = bitPos;
            state.CodeBits = codeBits;
            code = nextCode(state);
            bitPos = state.BitPos;
            lastStart = state.BitLimit - codeBits;
            if (code < 0) {
                result = code;
                break;
            }
        }
        // With a full table every code is below NextCode. The previous string followed by the
        // first index of this one comes next; a code not yet in the table is that very string.
        const CodeEntry* found = entries + code;
        if (TableFull || __builtin_expect(found < fresh, 1)) {
            // The clear and the end code are the two entries of no length.
            if (__builtin_expect(lengthOf(*found) == 0, 0)) {
                assert(code == state.ClearCode || code == state.EndCode);  // invariant 1
                result = code;
                break;
            }
            if (!TableFull) writeRegularEntry(*fresh, entries[prev], prev, firstOf(*found));
        } else {
            found = fresh;
            code = static_cast<int32_t>(fresh - entries);
            writeRegularEntry(*fresh, entries[prev], prev, firstOf(entries[prev]));
        }
        const int32_t length = lengthOf(*found);
        stageString(table, code, length, out);
        out += length;
        prev = code;
        // The width grows for the code after the one whose entry reached the limit; the run
        // ends when the table is full.
        if (!TableFull && ++fresh >= widthEnd) {
            if (widthEnd == entries + kMaxCodes) break;
            widthEnd += widthEnd - entries;
            ++codeBits;
            codeMask = (1u << codeBits) - 1;
            --lastStart;
        }
    } while (out < stop);
    state.FirstIndex = firstOf(entries[prev]);
    state.BitPos = bitPos;
    state.CodeBits = codeBits;
    state.NextCode = static_cast<int32_t>(fresh - entries);
    state.WidthLimit = static_cast<int32_t>(widthEnd - entries);
    state.PrevCode = prev;
    state.StagedFrom = 0;
    state.StagedTo = static_cast<int32_t>(out - staging);
    rowPos = deliverPending(state, row, rowPos, width);
    return result;
}

}  // namespace

int32_t decodeRow(DecoderState& state, uint8_t* row, int32_t width) {
    // Indices of a string that ran past the previous row's end come first.
    int32_t pos = deliverPending(state, row, 0, width);
    while (pos < width) {
        int32_t code;
        if (!state.AwaitFirst && !state.Irregular) {
            code = state.NextCode < kMaxCodes ? stagedRun<false>(state, row, pos, width)
                                              : stagedRun<true>(state, row, pos, width);
            if (code == kNoCode) continue;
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
