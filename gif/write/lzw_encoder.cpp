#include "gif/write/lzw_encoder.h"

#include <algorithm>

#include "filter/results.h"
#include "gif/write/row_sequence.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

// Entry n keeps the low n bits of the bit buffer.
constexpr uint32_t kMaskTable[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                     0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                     0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// One data sub-block: its count byte, then its bytes, as two writes.
int32_t writePacket(int32_t file, const uint8_t* packet, int32_t length) {
    const uint8_t count = static_cast<uint8_t>(length);
    if (kernelWrite(file, &count, 1) != 1) return ResultWriteFailed;
    if (kernelWrite(file, packet, length) != length) return ResultWriteFailed;
    return ResultOk;
}

// The packer's working fields as locals of the encoding loop, so that they stay in registers
// instead of being reloaded after every byte stored into the packet.
// Where full packets go: the page's file, or a count of the bytes a file would get.
struct FileSink {
    int32_t file;
    int32_t put(const uint8_t* packet, int32_t length) const {
        return writePacket(file, packet, length);
    }
};
struct CountingSink {
    uint32_t bytes;
    int32_t put(const uint8_t*, int32_t length) {
        bytes += static_cast<uint32_t>(length) + 1;
        return ResultOk;
    }
};

template <class Sink>
struct PackerRegisters {
    int32_t CodeBits, MaxCode, NextCode, ClearPending, InitialBits, EndCode;
    uint32_t BitBuffer;
    int32_t BitCount, PacketLength;
    uint8_t* Packet;
    Sink sink;
};

template <class Sink>
PackerRegisters<Sink> loadRegisters(EncoderState& state, const Sink& sink) {
    return {state.CodeBits,
            state.MaxCode,
            state.NextCode,
            state.ClearPending,
            state.InitialBits,
            state.EndCode,
            state.BitBuffer,
            state.BitCount,
            state.PacketLength,
            state.Packet,
            sink};
}

template <class Sink>
void storeRegisters(const PackerRegisters<Sink>& packer, EncoderState& state) {
    state.CodeBits = packer.CodeBits;
    state.MaxCode = packer.MaxCode;
    state.NextCode = packer.NextCode;
    state.ClearPending = packer.ClearPending;
    state.BitBuffer = packer.BitBuffer;
    state.BitCount = packer.BitCount;
    state.PacketLength = packer.PacketLength;
}

template <class Sink>
inline int32_t appendByte(PackerRegisters<Sink>& state, uint8_t byte) {
    state.Packet[state.PacketLength++] = byte;
    if (state.PacketLength < kPacketBytes) return ResultOk;
    if (state.sink.put(state.Packet, state.PacketLength) != ResultOk) return ResultWriteFailed;
    state.PacketLength = 0;
    return ResultOk;
}

// Adds one code to the bit stream at the current width, writes a full packet, then widens the
// code (or returns to the initial width after a clear); the end code also flushes the last bits
// and the last packet. Inlined into the encoding loops, so that the packer's fields never leave
// registers. ResultOk, or ResultWriteFailed after a short write.
template <class Sink>
[[gnu::always_inline]] inline int32_t packCode(PackerRegisters<Sink>& state, int32_t code) {
    // The new buffer, count and length are worked out in locals and stored once: a byte stored
    // into the packet might change any field for all the compiler knows, so fields updated in
    // place would be read back after each byte.
    const int32_t held = state.BitCount;
    uint32_t buffer = (state.BitBuffer & kMaskTable[held]) | (static_cast<uint32_t>(code) << held);
    int32_t count = held + state.CodeBits;
    int32_t length = state.PacketLength;
    uint8_t* const packet = state.Packet;
    // At most 7 held bits and a code of at most 12 complete 0, 1 or 2 bytes. Both candidates
    // are stored at once (the packet has room beyond 254) and the length moves by as many as
    // are complete, without a branch per byte. A packet that reaches 254 bytes goes out at
    // once, exactly as byte by byte; a byte beyond it starts the next packet.
    const int32_t complete = count >> 3;
    packet[length] = static_cast<uint8_t>(buffer);
    packet[length + 1] = static_cast<uint8_t>(buffer >> 8);
    length += complete;
    buffer >>= 8 * complete;
    count -= 8 * complete;
    state.BitBuffer = buffer;
    state.BitCount = count;
    state.PacketLength = length;
    if (length >= kPacketBytes) {
        if (state.sink.put(packet, kPacketBytes) != ResultOk) return ResultWriteFailed;
        packet[0] = packet[kPacketBytes];
        state.PacketLength = length - kPacketBytes;
    }

    // The code just packed went out at the old width; the decoder widens at the same point.
    if (state.NextCode > state.MaxCode || state.ClearPending) {
        if (state.ClearPending) {
            state.CodeBits = state.InitialBits;
            state.MaxCode = (1 << state.InitialBits) - 1;
            state.ClearPending = 0;
        } else {
            ++state.CodeBits;
            state.MaxCode =
                state.CodeBits == kEncoderMaxBits ? kEncoderCodeLimit : (1 << state.CodeBits) - 1;
        }
    }

    if (code == state.EndCode) {
        // The last byte's unused high bits are 0: the buffer shifts in zeros.
        while (state.BitCount > 0) {
            if (appendByte(state, static_cast<uint8_t>(state.BitBuffer)) != ResultOk)
                return ResultWriteFailed;
            state.BitBuffer >>= 8;
            state.BitCount -= 8;
        }
        state.BitCount = 0;
        if (state.PacketLength > 0) {
            if (state.sink.put(state.Packet, state.PacketLength) != ResultOk)
                return ResultWriteFailed;
            state.PacketLength = 0;
        }
    }
    return ResultOk;
}

// How far a palette index is shifted before it is mixed with the prefix code into a slot:
// 8 less the doublings of the table size needed to reach 65536.
constexpr int hashShift(int32_t hashSize) {
    int doublings = 0;
    for (int64_t reach = hashSize; reach < 65536; reach *= 2) ++doublings;
    return 8 - doublings;
}
constexpr int kHashShift = hashShift(kEncoderHashSize);
static_assert(kHashShift == 4, "5003 slots take 4 doublings to reach 65536");

// The string table is the first of the writer's two blocks: 5003 slots, each holding a string's
// key and its code together, so that a match needs one load instead of two: the code in the
// top 12 bits, the 20-bit key P + (K << 12) below. A slot of 0 is empty (no string ever gets
// code 0). Look-ups behave exactly as with separate key and code tables whose empty slots hold
// -1. The second block holds the pair index of pages of minimum code size 2 (below) and is
// unused by the other pages.
constexpr uint32_t kKeyMask = 0xFFFFF;
constexpr int kCodeShift = 20;
constexpr uint32_t kEmptyEntry = 0;

void emptyTable(uint32_t* table) { std::fill_n(table, kEncoderHashSize, kEmptyEntry); }

// What one row fetch needs: the host callback's fixed arguments and the conversion's.
struct RowSource {
    FetchRowsCallback fetch;
    BitmapRecord* source;
    BitmapRecord* prepared;
    uint8_t* rowBuffer;
    uint32_t options;
    int32_t callbackArg1;
    int32_t callbackArg2;
    PagePalette* palette;
    bool bottomUp;
};

// Picture row y from the host, then as one palette index per byte.
int32_t fetchRow(const RowSource& rows, int32_t pictureRow);

// The rows of a page as the host gives them, one at a time into the writer's row buffer.
struct HostRows {
    const RowSource& source;
    const uint8_t* row(int32_t pictureRow, int32_t& result) const {
        result = fetchRow(source, pictureRow);
        return source.rowBuffer;
    }
};

// The rows of a page already in memory as one index per byte.
struct MemoryRows {
    const uint8_t* indices;
    int32_t width;
    const uint8_t* row(int32_t pictureRow, int32_t& result) const {
        result = ResultOk;
        return indices + static_cast<size_t>(pictureRow) * static_cast<size_t>(width);
    }
};

int32_t fetchRow(const RowSource& rows, int32_t pictureRow) {
    const int32_t hostRow = rows.bottomUp ? rows.source->Height - 1 - pictureRow : pictureRow;
    const int32_t fetched =
        rows.fetch(rows.source, rows.prepared, rows.rowBuffer, hostRow, 1, rows.options,
                   rows.callbackArg1, rows.callbackArg2, rows.palette);
    if (fetched != ResultOk) return fetched;
    kernelConvertRow(rows.rowBuffer, rows.prepared->Width, rows.prepared->BitsPerPixel, 8, 1, 1,
                     rows.palette->Entries, rows.palette->Entries);
    return ResultOk;
}

inline bool holds(uint32_t entry, uint32_t key) {
    // One branch for both tests: an empty slot has the key bits of "0 0" but holds no string.
    return ((entry & kKeyMask) == key) & (entry != kEmptyEntry);
}

// Goes on looking for the string `key` after its first slot, which holds `entry` and not the
// string. Returns the slot that holds it (and sets found), or the slot where it is to be
// stored. The probe steps back by a fixed distance per search; a slot holding the key 0 ends a
// probe as if free, though it counts as taken at the first slot (and a later string stored
// there makes the table forget "0 0").
inline int32_t probeOn(const uint32_t* table, int32_t slot, uint32_t entry, uint32_t key,
                       bool& found) {
    found = false;
    if (entry == kEmptyEntry) return slot;
    const int32_t step = slot == 0 ? 1 : kEncoderHashSize - slot;
    for (;;) {
        slot -= step;
        slot += (slot >> 31) & kEncoderHashSize;
        entry = table[slot];
        if (holds(entry, key)) {
            found = true;
            return slot;
        }
        if ((entry & kKeyMask) == 0) return slot;
    }
}

// The common case of pages of minimum code size 2 in a tight loop: follows the strings the
// pair index holds, and returns where the first string it cannot answer stands.
[[gnu::noinline]] const uint8_t* followPairs(const uint16_t* pairs, const uint8_t* pixel,
                                             const uint8_t* end, int32_t& prefix) {
    uint32_t current = static_cast<uint32_t>(prefix);
    for (; pixel < end; ++pixel) {
        const uint32_t index = *pixel;
        if (index >= 2) break;
        const uint32_t code = pairs[current * 2 + index];
        if (code == 0) break;
        current = code;
    }
    prefix = static_cast<int32_t>(current);
    return pixel;
}

// For pages whose minimum code size is 2, the second block holds a direct index of every
// string's extensions by index 0 and 1 (4096 codes × 2 × 16 bits), so that most look-ups of a
// 1-bit page need no probing. It mirrors the string table exactly: filled when a string is
// stored, emptied at a clear, and "0 0" dropped when a probe overwrites it. The string table
// is then probed only to place a new string, and for strings that end in index 2 or 3.
constexpr int32_t kPairCodes = kEncoderCodeLimit * 2;
static_assert(kPairCodes * 2 <= kEncoderTableBytes, "the pair index fits the second block");

void emptyPairs(uint16_t* pairs) { std::fill_n(pairs, kPairCodes, static_cast<uint16_t>(0)); }

template <class Rows, class Sink>
struct PageWork {
    EncoderState& state;
    const Rows& rows;
    RowSequence& sequence;
    int32_t width;
    uint32_t* table;
    uint16_t* pairs;  // only with the pair index
    Sink& sink;
    const uint8_t* firstRow;
};

// The pixel loop of pages with the pair index, from pixel 1 of the first row (already fetched)
// to the end code.
template <class Rows, class Sink>
int32_t compressRowsWithPairs(PageWork<Rows, Sink>& work) {
    uint32_t* const table = work.table;
    uint16_t* const pairs = work.pairs;
    const uint8_t* row = work.firstRow;
    const int32_t clearCode = work.state.ClearCode;
    PackerRegisters<Sink> packer = loadRegisters(work.state, work.sink);
    const auto finish = [&](int32_t outcome) {
        storeRegisters(packer, work.state);
        work.sink = packer.sink;
        return outcome;
    };

    int32_t result = ResultOk;
    int32_t prefix = row[0];
    const uint8_t* pixel = row + 1;
    emptyTable(table);
    emptyPairs(pairs);
    // Every page's data begins with a clear code.
    if ((result = packCode(packer, clearCode)) != ResultOk) return finish(result);

    for (;;) {
        const uint8_t* const rowEnd = row + work.width;
        for (; pixel < rowEnd; ++pixel) {
            pixel = followPairs(pairs, pixel, rowEnd, prefix);
            if (pixel == rowEnd) break;
            const int32_t index = *pixel;
            const uint32_t key = static_cast<uint32_t>(prefix + (index << kEncoderMaxBits));
            const int32_t first = (index << kHashShift) ^ prefix;
            const uint32_t entry = table[first];
            // Index 0 or 1 stopped the pair index, so the string is not stored and only its
            // slot is wanted; a string ending in index 2 or 3 may still be in the table.
            if (index >= 2 && holds(entry, key)) {
                prefix = static_cast<int32_t>(entry >> kCodeShift);
                continue;
            }
            bool found = false;
            const int32_t slot = probeOn(table, first, entry, key, found);
            if (found) {
                prefix = static_cast<int32_t>(table[slot] >> kCodeShift);
                continue;
            }
            if ((result = packCode(packer, prefix)) != ResultOk) return finish(result);
            if (packer.NextCode < kEncoderCodeLimit) {
                const uint32_t replaced = table[slot];
                if (replaced != kEmptyEntry && (replaced & kKeyMask) == 0) pairs[0] = 0;
                if (index < 2) pairs[prefix * 2 + index] = static_cast<uint16_t>(packer.NextCode);
                table[slot] = (static_cast<uint32_t>(packer.NextCode++) << kCodeShift) | key;
            } else {
                // The table is full: start again from single indices.
                emptyTable(table);
                emptyPairs(pairs);
                packer.ClearPending = 1;
                packer.NextCode = clearCode + 2;
                if ((result = packCode(packer, clearCode)) != ResultOk) return finish(result);
            }
            prefix = index;
        }
        const int32_t next = advanceRow(work.sequence);
        if (next == kNoMoreRows) break;
        row = work.rows.row(next, result);
        if (result != ResultOk) return finish(result);
        pixel = row;
    }

    if ((result = packCode(packer, prefix)) != ResultOk) return finish(result);
    return finish(packCode(packer, packer.EndCode));
}

// The common case of the other pages in a tight loop: follows the stored strings, those found
// at their first slot and those found further on alike, and returns where the first string
// that is not stored stands, with the slot where it is to be stored. Inlined into the pixel
// loop: a call for each code emitted cost more (about 20 instructions a code, a tenth of a
// photograph's encode) than the packer's fields that the loop then keeps on the stack.
[[gnu::always_inline]] inline const uint8_t* followStored(const uint32_t* table,
                                                          const uint8_t* pixel, const uint8_t* end,
                                                          uint32_t& prefix, int32_t& slot) {
    uint32_t current = prefix;
    for (; pixel < end; ++pixel) {
        const uint32_t index = *pixel;
        const uint32_t key = current + (index << kEncoderMaxBits);
        const int32_t first = static_cast<int32_t>((index << kHashShift) ^ current);
        const uint32_t entry = table[first];
        if (holds(entry, key)) {
            current = entry >> kCodeShift;
            continue;
        }
        bool found = false;
        const int32_t at = probeOn(table, first, entry, key, found);
        if (!found) {
            slot = at;
            break;
        }
        current = table[at] >> kCodeShift;
    }
    prefix = current;
    return pixel;
}

// The pixel loop of pages without the pair index, from pixel 1 of the first row to the end code.
template <class Rows, class Sink>
int32_t compressRowsHashed(PageWork<Rows, Sink>& work) {
    uint32_t* const table = work.table;
    const uint8_t* row = work.firstRow;
    const int32_t clearCode = work.state.ClearCode;
    PackerRegisters<Sink> packer = loadRegisters(work.state, work.sink);
    const auto finish = [&](int32_t outcome) {
        storeRegisters(packer, work.state);
        work.sink = packer.sink;
        return outcome;
    };

    int32_t result = ResultOk;
    uint32_t prefix = row[0];
    const uint8_t* pixel = row + 1;
    emptyTable(table);
    // Every page's data begins with a clear code.
    if ((result = packCode(packer, clearCode)) != ResultOk) return finish(result);

    for (;;) {
        const uint8_t* const rowEnd = row + work.width;
        for (;;) {
            int32_t slot = 0;
            pixel = followStored(table, pixel, rowEnd, prefix, slot);
            if (pixel == rowEnd) break;
            const uint32_t index = *pixel++;
            if ((result = packCode(packer, static_cast<int32_t>(prefix))) != ResultOk)
                return finish(result);
            if (packer.NextCode < kEncoderCodeLimit) {
                table[slot] = (static_cast<uint32_t>(packer.NextCode++) << kCodeShift) |
                              (prefix + (index << kEncoderMaxBits));
            } else {
                // The table is full: start again from single indices.
                emptyTable(table);
                packer.ClearPending = 1;
                packer.NextCode = clearCode + 2;
                if ((result = packCode(packer, clearCode)) != ResultOk) return finish(result);
            }
            prefix = index;
        }
        const int32_t next = advanceRow(work.sequence);
        if (next == kNoMoreRows) break;
        row = work.rows.row(next, result);
        if (result != ResultOk) return finish(result);
        pixel = row;
    }

    if ((result = packCode(packer, static_cast<int32_t>(prefix))) != ResultOk)
        return finish(result);
    return finish(packCode(packer, packer.EndCode));
}

// The pixel loop that fits the page's minimum code size, from pixel 1 of `first` to the end
// code.
template <class Rows, class Sink>
int32_t compressPage(EncoderState& state, const Rows& rows, RowSequence& sequence, int32_t width,
                     void* stringTable, void* pairIndex, Sink& sink, const uint8_t* first) {
    PageWork<Rows, Sink> work{state,
                              rows,
                              sequence,
                              width,
                              static_cast<uint32_t*>(stringTable),
                              static_cast<uint16_t*>(pairIndex),
                              sink,
                              first};
    if (state.InitialBits == 3) return compressRowsWithPairs(work);
    return compressRowsHashed(work);
}

void startState(EncoderState& state, int32_t initialBits, int32_t file) {
    // The one geometry the tables are laid out for.
    state.MaxBits = kEncoderMaxBits;
    state.CodeLimit = kEncoderCodeLimit;
    state.HashSize = kEncoderHashSize;
    state.InitialBits = initialBits;
    state.File = file;
    state.CodeBits = initialBits;
    state.MaxCode = (1 << initialBits) - 1;
    state.ClearCode = 1 << (initialBits - 1);
    state.EndCode = state.ClearCode + 1;
    state.NextCode = state.ClearCode + 2;
    state.ClearPending = 0;
    state.PacketLength = 0;
}

}  // namespace

int32_t encodePage(const SaveRequest& request, EncoderState& state, int32_t initialBits,
                   int32_t file, BitmapRecord* source, BitmapRecord* prepared, uint8_t* rowBuffer,
                   uint32_t options, int32_t callbackArg1, int32_t callbackArg2, void* stringTable,
                   void* pairIndex, PagePalette* palette) {
    const int32_t width = source->Width;
    if (width < 1 || source->Height < 1) return ResultBadFormat;

    startState(state, initialBits, file);

    const RowSource hostSource{request.FetchRows, source,  prepared,
                               rowBuffer,         options, callbackArg1,
                               callbackArg2,      palette, source->RowOrder == kRowOrderBottomUp};
    const HostRows rows{hostSource};
    RowSequence sequence = startRows(source->Height, (request.Flags & kSaveInterlaced) != 0);
    int32_t result = ResultOk;
    const uint8_t* first = rows.row(sequence.Row, result);
    if (result != ResultOk) return result;

    FileSink sink{file};
    return compressPage(state, rows, sequence, width, stringTable, pairIndex, sink, first);
}

uint32_t measurePage(const uint8_t* indices, int32_t width, int32_t height, int32_t initialBits,
                     void* stringTable, void* pairIndex) {
    if (width < 1 || height < 1) return 0;
    EncoderState state{};
    startState(state, initialBits, -1);

    const MemoryRows rows{indices, width};
    RowSequence sequence = startRows(height, false);
    CountingSink sink{0};
    const int32_t result =
        compressPage(state, rows, sequence, width, stringTable, pairIndex, sink, indices);
    // The minimum code size before the sub-blocks, the terminator after them.
    return result == ResultOk ? sink.bytes + 2 : 0;
}

}  // namespace gif
