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
struct PackerRegisters {
    int32_t  CodeBits, MaxBits, MaxCode, CodeLimit, NextCode, ClearPending, InitialBits, File, EndCode;
    uint32_t BitBuffer;
    int32_t  BitCount, PacketLength;
    uint8_t* Packet;
};

PackerRegisters loadRegisters(EncoderState& state) {
    return {state.CodeBits,  state.MaxBits,     state.MaxCode, state.CodeLimit,
            state.NextCode,  state.ClearPending, state.InitialBits, state.File,
            state.EndCode,   state.BitBuffer,   state.BitCount, state.PacketLength,
            state.Packet};
}

void storeRegisters(const PackerRegisters& packer, EncoderState& state) {
    state.CodeBits = packer.CodeBits;
    state.MaxCode = packer.MaxCode;
    state.NextCode = packer.NextCode;
    state.ClearPending = packer.ClearPending;
    state.BitBuffer = packer.BitBuffer;
    state.BitCount = packer.BitCount;
    state.PacketLength = packer.PacketLength;
}

template <typename Packer>
inline int32_t appendByte(Packer& state, uint8_t byte) {
    state.Packet[state.PacketLength++] = byte;
    if (state.PacketLength < kPacketBytes) return ResultOk;
    if (writePacket(state.File, state.Packet, state.PacketLength) != ResultOk) return ResultWriteFailed;
    state.PacketLength = 0;
    return ResultOk;
}

// The packer, for the EncoderState itself and for its copy in registers. Inlined into the
// encoding loop, so that the copy's fields never leave registers.
template <typename Packer>
[[gnu::always_inline]] inline int32_t packCode(Packer& state, int32_t code) {
    state.BitBuffer = (state.BitBuffer & kMaskTable[state.BitCount]) |
                      (static_cast<uint32_t>(code) << state.BitCount);
    state.BitCount += state.CodeBits;
    // At most 7 held bits and a code of at most 12 complete 0, 1 or 2 bytes. Both candidates
    // are stored at once (the packet has room beyond 254) and the length moves by as many as
    // are complete, without a branch per byte. A packet that reaches 254 bytes goes out at
    // once, exactly as byte by byte; a byte beyond it starts the next packet.
    const int32_t complete = state.BitCount >> 3;
    state.Packet[state.PacketLength] = static_cast<uint8_t>(state.BitBuffer);
    state.Packet[state.PacketLength + 1] = static_cast<uint8_t>(state.BitBuffer >> 8);
    state.PacketLength += complete;
    state.BitBuffer >>= 8 * complete;
    state.BitCount -= 8 * complete;
    if (state.PacketLength >= kPacketBytes) {
        if (writePacket(state.File, state.Packet, kPacketBytes) != ResultOk) return ResultWriteFailed;
        state.Packet[0] = state.Packet[kPacketBytes];
        state.PacketLength -= kPacketBytes;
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
        if (state.PacketLength > 0) {
            if (writePacket(state.File, state.Packet, state.PacketLength) != ResultOk) return ResultWriteFailed;
            state.PacketLength = 0;
        }
    }
    return ResultOk;
}

// How far a palette index is shifted before it is mixed with the prefix code into a slot:
// 8 less the doublings of the table size needed to reach 65536 (4 for 5003 slots).
constexpr int hashShift(int32_t hashSize) {
    int doublings = 0;
    for (int64_t reach = hashSize; reach < 65536; reach *= 2) ++doublings;
    return 8 - doublings;
}

// Each slot of the hash table block holds a string's key and its code together, so that a
// match needs one load instead of two: the code in the top 12 bits, the 20-bit key below. A
// slot of 0 is empty (no string ever gets code 0). The code table block stays unused.
// Lookups behave exactly as with separate key and code tables whose empty slots hold -1.
constexpr uint32_t kKeyMask = 0xFFFFF;
constexpr int kCodeShift = 20;
constexpr uint32_t kEmptyEntry = 0;

void emptyTable(uint32_t* table, int32_t hashSize) { std::fill_n(table, hashSize, kEmptyEntry); }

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

inline bool holds(uint32_t entry, uint32_t key) {
    // One branch for both tests: an empty slot has the key bits of "0 0" but holds no string.
    return ((entry & kKeyMask) == key) & (entry != kEmptyEntry);
}

// Goes on looking for the string `key` after its first slot, which holds `entry` and not the
// string. Returns the slot that holds it (and sets found), or the slot where it is to be
// stored. The probe steps back by a fixed distance per search; a slot holding the key 0 ends a
// probe as if free, though it counts as taken at the first slot (and a later string stored
// there makes the table forget "0 0").
inline int32_t probeOn(const uint32_t* table, int32_t hashSize, int32_t slot, uint32_t entry,
                       uint32_t key, bool& found) {
    found = false;
    if (entry == kEmptyEntry) return slot;
    const int32_t step = slot == 0 ? 1 : hashSize - slot;
    for (;;) {
        slot -= step;
        slot += (slot >> 31) & hashSize;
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

// The table's geometry. The writer's own folds into constants; any other is read at run time.
struct FixedGeometry {
    static constexpr int32_t maxBits = kEncoderMaxBits;
    static constexpr int32_t hashSize = kEncoderHashSize;
    static constexpr int shift = hashShift(kEncoderHashSize);
};
static_assert(FixedGeometry::shift == 4, "5003 slots take 4 doublings to reach 65536");

struct RuntimeGeometry {
    int32_t maxBits;
    int32_t hashSize;
    int shift;
};

// For pages whose minimum code size is 2, the code table block holds a direct index of every
// string's extensions by index 0 and 1 (4096 codes × 2 × 16 bits), so that most look-ups of a
// 1-bit page need no probing. It mirrors the hash table exactly: filled when a string is
// stored, emptied at a clear, and "0 0" dropped when a probe overwrites it.
constexpr int32_t kPairCodes = kEncoderCodeLimit * 2;
static_assert(kPairCodes * 2 <= kEncoderTableBytes, "the pair index fits the code table block");

void emptyPairs(uint16_t* pairs) { std::fill_n(pairs, kPairCodes, static_cast<uint16_t>(0)); }

struct PageWork {
    EncoderState&    state;
    const RowSource& rows;
    RowSequence&     sequence;
    int32_t          width;
    uint32_t*        table;
    uint16_t*        pairs;   // only with the pair index
};

// The pixel loop of pages with the pair index, from pixel 1 of the first row (already fetched)
// to the end code.
template <typename Geometry>
int32_t compressRowsWithPairs(const Geometry& geometry, PageWork& work) {
    const int32_t maxBits = geometry.maxBits;
    const int32_t hashSize = geometry.hashSize;
    const int shift = geometry.shift;
    uint32_t* const table = work.table;
    uint16_t* const pairs = work.pairs;
    const uint8_t* const row = work.rows.rowBuffer;
    const int32_t clearCode = work.state.ClearCode;
    PackerRegisters packer = loadRegisters(work.state);
    const auto finish = [&](int32_t outcome) {
        storeRegisters(packer, work.state);
        return outcome;
    };

    int32_t result = ResultOk;
    int32_t prefix = row[0];
    const uint8_t* pixel = row + 1;
    emptyTable(table, hashSize);
    emptyPairs(pairs);
    // Every page's data begins with a clear code.
    if ((result = packCode(packer, clearCode)) != ResultOk) return finish(result);

    for (;;) {
        const uint8_t* const rowEnd = row + work.width;
        for (; pixel < rowEnd; ++pixel) {
            pixel = followPairs(pairs, pixel, rowEnd, prefix);
            if (pixel == rowEnd) break;
            const int32_t index = *pixel;
            const uint32_t key = static_cast<uint32_t>(prefix + (index << maxBits));
            int32_t slot;
            if (index < 2) {
                const uint16_t code = pairs[prefix * 2 + index];
                if (code != 0) {
                    prefix = code;
                    continue;
                }
                // The pair index knows the string is not stored: only its slot is wanted.
                const int32_t first = (index << shift) ^ prefix;
                bool found = false;
                slot = probeOn(table, hashSize, first, table[first], key, found);
            } else {
                const int32_t first = (index << shift) ^ prefix;
                const uint32_t entry = table[first];
                if (holds(entry, key)) {
                    prefix = static_cast<int32_t>(entry >> kCodeShift);
                    continue;
                }
                bool found = false;
                slot = probeOn(table, hashSize, first, entry, key, found);
                if (found) {
                    prefix = static_cast<int32_t>(table[slot] >> kCodeShift);
                    continue;
                }
            }
            if ((result = packCode(packer, prefix)) != ResultOk) return finish(result);
            if (packer.NextCode < packer.CodeLimit) {
                const uint32_t replaced = table[slot];
                if (replaced != kEmptyEntry && (replaced & kKeyMask) == 0) pairs[0] = 0;
                if (index < 2) pairs[prefix * 2 + index] = static_cast<uint16_t>(packer.NextCode);
                table[slot] = (static_cast<uint32_t>(packer.NextCode++) << kCodeShift) | key;
            } else {
                // The table is full: start again from single indices.
                emptyTable(table, hashSize);
                emptyPairs(pairs);
                packer.ClearPending = 1;
                packer.NextCode = clearCode + 2;
                if ((result = packCode(packer, clearCode)) != ResultOk) return finish(result);
            }
            prefix = index;
        }
        const int32_t next = advanceRow(work.sequence);
        if (next == kNoMoreRows) break;
        if ((result = fetchRow(work.rows, next)) != ResultOk) return finish(result);
        pixel = row;
    }

    if ((result = packCode(packer, prefix)) != ResultOk) return finish(result);
    return finish(packCode(packer, packer.EndCode));
}

// The common case of the other pages in a tight loop: follows the stored strings, those found
// at their first slot and those found further on alike, and returns where the first string
// that is not stored stands, with the slot where it is to be stored.
template <typename Geometry>
[[gnu::noinline]] const uint8_t* followStored(const Geometry& geometry, const uint32_t* table,
                                              const uint8_t* pixel, const uint8_t* end,
                                              uint32_t& prefix, int32_t& slot) {
    uint32_t current = prefix;
    for (; pixel < end; ++pixel) {
        const uint32_t index = *pixel;
        const uint32_t key = current + (index << geometry.maxBits);
        const int32_t first = static_cast<int32_t>((index << geometry.shift) ^ current);
        const uint32_t entry = table[first];
        if (holds(entry, key)) {
            current = entry >> kCodeShift;
            continue;
        }
        bool found = false;
        const int32_t at = probeOn(table, geometry.hashSize, first, entry, key, found);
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
template <typename Geometry>
int32_t compressRowsHashed(const Geometry& geometry, PageWork& work) {
    const int32_t hashSize = geometry.hashSize;
    uint32_t* const table = work.table;
    const uint8_t* const row = work.rows.rowBuffer;
    const int32_t clearCode = work.state.ClearCode;
    PackerRegisters packer = loadRegisters(work.state);
    const auto finish = [&](int32_t outcome) {
        storeRegisters(packer, work.state);
        return outcome;
    };

    int32_t result = ResultOk;
    uint32_t prefix = row[0];
    const uint8_t* pixel = row + 1;
    emptyTable(table, hashSize);
    // Every page's data begins with a clear code.
    if ((result = packCode(packer, clearCode)) != ResultOk) return finish(result);

    for (;;) {
        const uint8_t* const rowEnd = row + work.width;
        for (;;) {
            int32_t slot = 0;
            pixel = followStored(geometry, table, pixel, rowEnd, prefix, slot);
            if (pixel == rowEnd) break;
            const uint32_t index = *pixel++;
            if ((result = packCode(packer, static_cast<int32_t>(prefix))) != ResultOk) return finish(result);
            if (packer.NextCode < packer.CodeLimit) {
                table[slot] = (static_cast<uint32_t>(packer.NextCode++) << kCodeShift) |
                              (prefix + (index << geometry.maxBits));
            } else {
                // The table is full: start again from single indices.
                emptyTable(table, hashSize);
                packer.ClearPending = 1;
                packer.NextCode = clearCode + 2;
                if ((result = packCode(packer, clearCode)) != ResultOk) return finish(result);
            }
            prefix = index;
        }
        const int32_t next = advanceRow(work.sequence);
        if (next == kNoMoreRows) break;
        if ((result = fetchRow(work.rows, next)) != ResultOk) return finish(result);
        pixel = row;
    }

    if ((result = packCode(packer, static_cast<int32_t>(prefix))) != ResultOk) return finish(result);
    return finish(packCode(packer, packer.EndCode));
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

    PageWork work{state, rows, sequence, width, reinterpret_cast<uint32_t*>(hashTable),
                  reinterpret_cast<uint16_t*>(codeTable)};
    const bool fixed = state.MaxBits == kEncoderMaxBits && state.HashSize == kEncoderHashSize &&
                       state.CodeLimit == kEncoderCodeLimit;
    if (!fixed) {
        const RuntimeGeometry geometry{state.MaxBits, state.HashSize, hashShift(state.HashSize)};
        return compressRowsHashed(geometry, work);
    }
    if (initialBits == 3) return compressRowsWithPairs(FixedGeometry{}, work);
    return compressRowsHashed(FixedGeometry{}, work);
}

}  // namespace gif
