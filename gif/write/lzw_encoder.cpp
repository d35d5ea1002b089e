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

constexpr int32_t kEmptySlot = -1;

// One data sub-block: its count byte, then its bytes, as two writes.
int32_t writePacket(EncoderState& state) {
    const uint8_t count = static_cast<uint8_t>(state.PacketLength);
    if (kernelWrite(state.File, &count, 1) != 1) return ResultWriteFailed;
    if (kernelWrite(state.File, state.Packet, state.PacketLength) != state.PacketLength)
        return ResultWriteFailed;
    state.PacketLength = 0;
    return ResultOk;
}

inline int32_t appendByte(EncoderState& state, uint8_t byte) {
    state.Packet[state.PacketLength++] = byte;
    return state.PacketLength >= kPacketBytes ? writePacket(state) : ResultOk;
}

inline int32_t packCode(EncoderState& state, int32_t code) {
    state.BitBuffer = (state.BitBuffer & kMaskTable[state.BitCount]) |
                      (static_cast<uint32_t>(code) << state.BitCount);
    state.BitCount += state.CodeBits;
    while (state.BitCount >= 8) {
        if (appendByte(state, static_cast<uint8_t>(state.BitBuffer)) != ResultOk) return ResultWriteFailed;
        state.BitBuffer >>= 8;
        state.BitCount -= 8;
    }

    // The code just packed went out at the old width; the decoder widens at the same point.
    if (state.NextCode > state.MaxCode || state.ClearPending) {
        if (state.ClearPending) {
            state.CodeBits = state.InitialBits;
            state.MaxCode = (1 << state.InitialBits) - 1;
            state.ClearPending = 0;
        } else {
            ++state.CodeBits;
            state.MaxCode = state.CodeBits == state.MaxBits ? state.CodeLimit : (1 << state.CodeBits) - 1;
        }
    }

    if (code == state.EndCode) {
        // The last byte's unused high bits are 0: the buffer shifts in zeros.
        while (state.BitCount > 0) {
            if (appendByte(state, static_cast<uint8_t>(state.BitBuffer)) != ResultOk) return ResultWriteFailed;
            state.BitBuffer >>= 8;
            state.BitCount -= 8;
        }
        state.BitCount = 0;
        if (state.PacketLength > 0) return writePacket(state);
    }
    return ResultOk;
}

// How far a palette index is shifted before it is mixed with the prefix code into a slot:
// 8 less the doublings of the table size needed to reach 65536 (4 for 5003 slots).
int hashShift(int32_t hashSize) {
    int doublings = 0;
    for (int64_t reach = hashSize; reach < 65536; reach *= 2) ++doublings;
    return 8 - doublings;
}

void emptyTable(int32_t* hashTable, int32_t hashSize) { std::fill_n(hashTable, hashSize, kEmptySlot); }

// What one row fetch needs: the host callback's fixed arguments and the conversion's.
struct RowSource {
    FetchRowsCallback fetch;
    BitmapRecord*     source;
    BitmapRecord*     prepared;
    uint8_t*          rowBuffer;
    uint32_t          options;
    int32_t           callbackArg1;
    int32_t           callbackArg2;
    PagePalette*      palette;
    bool              bottomUp;
};

// Picture row y from the host, then as one palette index per byte.
int32_t fetchRow(const RowSource& rows, int32_t pictureRow) {
    const int32_t hostRow = rows.bottomUp ? rows.source->Height - 1 - pictureRow : pictureRow;
    const int32_t fetched = rows.fetch(rows.source, rows.prepared, rows.rowBuffer, hostRow, 1,
                                       rows.options, rows.callbackArg1, rows.callbackArg2, rows.palette);
    if (fetched != ResultOk) return fetched;
    kernelConvertRow(rows.rowBuffer, rows.prepared->Width, rows.prepared->BitsPerPixel, 8, 1, 1,
                     rows.palette->Entries, rows.palette->Entries);
    return ResultOk;
}

// Looks for the string `key` from its first slot on. Returns the slot that holds it (and sets
// found), or the slot where it is to be stored. The probe steps back by a fixed distance per
// search; a slot of 0 ends a probe as if free, though it counts as taken at the first slot.
inline int32_t findSlot(const int32_t* hashTable, int32_t hashSize, int32_t slot, int32_t key,
                        bool& found) {
    int32_t held = hashTable[slot];
    found = held == key;
    if (found || held < 0) return slot;
    const int32_t step = slot == 0 ? 1 : hashSize - slot;
    for (;;) {
        slot -= step;
        if (slot < 0) slot += hashSize;
        held = hashTable[slot];
        if (held == key) {
            found = true;
            return slot;
        }
        if (held <= 0) return slot;
    }
}

}  // namespace

int32_t emitCode(EncoderState& state, int32_t code) { return packCode(state, code); }

int32_t encodePage(const SaveRequest& request, EncoderState& state, int32_t initialBits, int32_t file,
                   BitmapRecord* source, BitmapRecord* prepared, uint8_t* rowBuffer, uint32_t options,
                   int32_t callbackArg1, int32_t callbackArg2, int32_t* hashTable, int32_t* codeTable,
                   PagePalette* palette) {
    const int32_t width = source->Width;
    if (width < 1 || source->Height < 1) return ResultBadFormat;

    state.InitialBits = initialBits;
    state.File = file;
    state.CodeBits = initialBits;
    state.MaxCode = (1 << initialBits) - 1;
    state.ClearCode = 1 << (initialBits - 1);
    state.EndCode = state.ClearCode + 1;
    state.NextCode = state.ClearCode + 2;
    state.ClearPending = 0;
    state.PacketLength = 0;

    const RowSource rows{request.FetchRows, source,       prepared,     rowBuffer,
                         options,           callbackArg1, callbackArg2, palette,
                         source->RowOrder == kRowOrderBottomUp};
    RowSequence sequence = startRows(source->Height, (request.Flags & kSaveInterlaced) != 0);
    int32_t result = fetchRow(rows, sequence.Row);
    if (result != ResultOk) return result;

    const int32_t hashSize = state.HashSize;
    const int32_t maxBits = state.MaxBits;
    const int shift = hashShift(hashSize);
    int32_t prefix = rowBuffer[0];
    int32_t column = 1;
    emptyTable(hashTable, hashSize);
    // Every page's data begins with a clear code.
    if ((result = packCode(state, state.ClearCode)) != ResultOk) return result;

    for (;;) {
        for (; column < width; ++column) {
            const int32_t index = rowBuffer[column];
            const int32_t key = prefix + (index << maxBits);
            bool found = false;
            const int32_t slot = findSlot(hashTable, hashSize, (index << shift) ^ prefix, key, found);
            if (found) {
                prefix = codeTable[slot];
                continue;
            }
            if ((result = packCode(state, prefix)) != ResultOk) return result;
            prefix = index;
            if (state.NextCode < state.CodeLimit) {
                codeTable[slot] = state.NextCode++;
                hashTable[slot] = key;
            } else {
                // The table is full: start again from single indices.
                emptyTable(hashTable, hashSize);
                state.ClearPending = 1;
                state.NextCode = state.ClearCode + 2;
                if ((result = packCode(state, state.ClearCode)) != ResultOk) return result;
            }
        }
        const int32_t next = advanceRow(sequence);
        if (next == kNoMoreRows) break;
        if ((result = fetchRow(rows, next)) != ResultOk) return result;
        column = 0;
    }

    if ((result = packCode(state, prefix)) != ResultOk) return result;
    return packCode(state, state.EndCode);
}

}  // namespace gif
