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

// Pages whose strings are short (photographs: a code every few pixels) spend most of their time
// on branches that cannot be predicted: whether the string goes on, and how far a probe of the
// 5003-slot table runs (a third of the look-ups miss their first slot). For such pages the
// strings are kept in a second structure while the table itself is not filled: a dictionary of
// two halves, of 4096 and 5002 slots, in which every string has one slot in each half and is
// always in one of the two. A look-up is two loads and two comparisons whatever the answer; the
// next prefix, the code kept and the slot the new string goes to are selected without a
// branch, and the codes are packed in batches. The dictionary holds exactly the strings the
// table would hold, so it gives the same codes, with one exception that it cannot follow: the
// table forgets "0 0" when a later string's probe stops at its slot. So the dictionary serves a
// generation (the strings from one clear to the next) only until "0 0" is made, or a string
// finds no slot; then the table is built from the strings made so far, in the order of their
// codes, exactly as it would stand, and serves the rest of the generation. Which structure
// starts a generation depends on how many pixels the last one took: a page of long strings
// (flat graphics) keeps the table, whose predicted first-slot hits are cheaper. The first
// generation always uses the table, so small pages take the table's path alone.
//
// Dictionary slots hold the key in the top 20 bits and the code in the low 12 (the other way
// round from the table's), so that an entry less the key (an exclusive or) is the code if the
// entry holds the string, and more than any code if it does not. An empty slot holds 0, the
// entry of "0 0", which never meets an empty slot (below). Its first half is the string
// table's block, its second half the second block; the slot after the second half takes the
// entries of strings that were found, so that storing needs no branch.
constexpr int32_t kDictionarySlots = 4096;
constexpr uint32_t kDictionaryMask = kDictionarySlots - 1;
// The second half takes the whole of its block but the last slot, which takes the discarded.
constexpr uint32_t kSecondHalfSlots = kEncoderHashSize - 1;
// A generation of fewer pixels than this (16 a code) starts on the dictionary.
constexpr uint32_t kDenseGenerationPixels = kEncoderCodeLimit * 16;
// Moves of strings between their two slots tried before the dictionary gives up on a string
// (then the table takes over for the rest of the generation).
constexpr int kDictionaryMoves = 256;
constexpr uint32_t kDictionaryCodeMask = 0xFFF;
static_assert(kDictionarySlots <= kEncoderHashSize, "the first half fits its block");

inline uint32_t firstDictionarySlot(uint32_t prefix, uint32_t index) {
    return (index << kHashShift) ^ prefix;
}
// The second slot is the first moved by an amount of its index: strings that share their first
// slot differ in their index, so they rarely share their second. It costs two operations after
// the first slot (the loop waits on the slots of each string before the next), where a hash of
// the whole key would cost two multiplications. Index 0 keeps slot 0 in both halves.
struct SecondSlotStep {
    uint16_t Mix;    // exclusive or with the first slot: 0..4095
    uint16_t Shift;  // added: 0..906, so that the whole second half is used
};
struct SecondSlotSteps {
    SecondSlotStep Step[256];
};
constexpr SecondSlotSteps makeSecondSlotSteps() {
    SecondSlotSteps steps{};
    uint32_t mixer = 0x2545F491u;
    for (int index = 1; index < 256; ++index) {
        mixer ^= mixer << 13;
        mixer ^= mixer >> 17;
        mixer ^= mixer << 5;
        steps.Step[index].Mix = static_cast<uint16_t>(mixer & kDictionaryMask);
        steps.Step[index].Shift =
            static_cast<uint16_t>((mixer >> 12) % (kSecondHalfSlots - kDictionarySlots + 1));
    }
    return steps;
}
constexpr SecondSlotSteps kSecondSlotSteps = makeSecondSlotSteps();

inline uint32_t secondDictionarySlot(uint32_t firstSlot, uint32_t index) {
    const SecondSlotStep& step = kSecondSlotSteps.Step[index];
    return (firstSlot ^ step.Mix) + step.Shift;
}

// All ones where `condition` holds, else 0: the selections of the dictionary loop are made with
// masks so that the compiler keeps them free of branches.
inline uint32_t maskIf(bool condition) { return 0u - static_cast<uint32_t>(condition); }

// The two selections on which each string of the dictionary loop waits for the one before:
// with a conditional move each costs one cycle after its comparison, with masks three. The
// compiler makes a branch of either written plainly, so x86 gets the instruction itself.
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
inline uint32_t smaller(uint32_t a, uint32_t b) {
    __asm__("cmpl %1, %0\n\tcmovae %1, %0" : "+r"(a) : "r"(b) : "cc");
    return a;
}
// `code` where it is one (below 4096), else `other`.
inline uint32_t codeOr(uint32_t code, uint32_t other) {
    __asm__("cmpl $4096, %1\n\tcmovb %1, %0" : "+r"(other) : "r"(code) : "cc");
    return other;
}
#else
inline uint32_t smaller(uint32_t a, uint32_t b) { return b ^ ((a ^ b) & maskIf(a < b)); }
inline uint32_t codeOr(uint32_t code, uint32_t other) {
    return other ^ ((code ^ other) & maskIf(code < 4096));
}
#endif

// The mutable state of a page without the pair index, shared by its two loops.
template <class Sink>
struct HashedPage {
    uint32_t* table;   // the string table; the dictionary's first half while it serves
    uint32_t* second;  // the dictionary's second half
    int32_t clearCode;
    PackerRegisters<Sink> packer;
    uint32_t prefix;
    bool dictionary;            // the dictionary serves the current generation
    uint32_t generationPixels;  // pixels of this generation before the current run
    int32_t result;
};

// Slot 0 of each half is "0 0"'s pair of slots. Both hold an entry that no look-up matches
// (the key of the clear code followed by index 0: no string has the clear code as its prefix),
// so that "0 0" is never stored without a branch and can be seen when made; the few other
// strings whose slot is one of them have only their other slot.
template <class Sink>
uint32_t blockedEntry(const HashedPage<Sink>& page) {
    return (static_cast<uint32_t>(page.clearCode) << kEncoderMaxBits) | 1;
}

template <class Sink>
void emptyDictionary(HashedPage<Sink>& page) {
    std::fill_n(page.table, kDictionarySlots, kEmptyEntry);
    std::fill_n(page.second, kSecondHalfSlots, kEmptyEntry);
    page.table[0] = page.second[0] = blockedEntry(page);
}

// Puts a dictionary entry into one of its two slots, moving the strings in its way to their
// other slots. Returns 0, or the entry still without a slot after kDictionaryMoves moves.
template <class Sink>
uint32_t placeInDictionary(HashedPage<Sink>& page, uint32_t entry) {
    for (int move = 0; move < kDictionaryMoves; ++move) {
        uint32_t key = entry >> kEncoderMaxBits;
        const uint32_t slot1 = firstDictionarySlot(key & kDictionaryMask, key >> 12);
        if (slot1 != 0) {
            std::swap(entry, page.table[slot1]);
            if (entry == kEmptyEntry) return kEmptyEntry;
            key = entry >> kEncoderMaxBits;
        }
        const uint32_t slot2 =
            secondDictionarySlot(firstDictionarySlot(key & kDictionaryMask, key >> 12), key >> 12);
        if (slot2 != 0) {
            std::swap(entry, page.second[slot2]);
            if (entry == kEmptyEntry) return kEmptyEntry;
        }
    }
    return entry;
}

// Hands the rest of the generation to the table: builds it from the dictionary's strings and
// `extra` (a string not in the dictionary, or 0), storing them in the order of their codes as
// the table would have stored them one by one. "0 0" is never among them but as the last. The
// strings are gathered in the second block and put in the order of their codes there first.
template <class Sink>
void switchToTable(HashedPage<Sink>& page, uint32_t extra) {
    uint32_t* const strings = page.second;
    const uint32_t blocked = blockedEntry(page);
    int32_t count = 0;
    // Gathered without a branch a slot: each entry is written, and counted if it is a string.
    // The second half is gathered first, in place, so nothing unread is overwritten.
    const auto gather = [&](uint32_t entry) {
        strings[count] = entry;
        count += static_cast<int32_t>((entry != kEmptyEntry) & (entry != blocked));
    };
    for (uint32_t slot = 0; slot < kSecondHalfSlots; ++slot) gather(page.second[slot]);
    for (int32_t slot = 0; slot < kDictionarySlots; ++slot) gather(page.table[slot]);
    if (extra != kEmptyEntry) strings[count++] = extra;
    // The codes are those from the first after the clear code to the last made, once each.
    const int32_t firstCode = page.clearCode + 2;
    for (int32_t i = 0; i < count; ++i) {
        while (static_cast<int32_t>(strings[i] & kDictionaryCodeMask) - firstCode != i)
            std::swap(strings[i], strings[(strings[i] & kDictionaryCodeMask) - firstCode]);
    }
    emptyTable(page.table);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t key = strings[i] >> kEncoderMaxBits;
        const int32_t first = static_cast<int32_t>(((key >> 12) << kHashShift) ^ (key & 0xFFF));
        bool found = false;
        const int32_t slot = probeOn(page.table, first, page.table[first], key, found);
        page.table[slot] = ((strings[i] & kDictionaryCodeMask) << kCodeShift) | key;
    }
    page.dictionary = false;
}

// The end of a generation: the table full, the clear code packed, and the structure of the next
// generation chosen by how many pixels this one took.
template <class Sink>
int32_t clearGeneration(HashedPage<Sink>& page, uint32_t pixels) {
    page.packer.ClearPending = 1;
    page.packer.NextCode = page.clearCode + 2;
    if (packCode(page.packer, page.clearCode) != ResultOk) return ResultWriteFailed;
    page.dictionary = pixels < kDenseGenerationPixels;
    if (page.dictionary)
        emptyDictionary(page);
    else
        emptyTable(page.table);
    page.generationPixels = 0;
    return ResultOk;
}

// The dictionary's storing of a new string whose two slots are taken ("0 0" among them). Its
// code has been packed and the loop's state kept
// in `page`. Returns whether the dictionary goes on serving (false after a failed write, or
// once the table took over).
template <class Sink>
[[gnu::noinline]] bool storeUncommon(HashedPage<Sink>& page, uint32_t key) {
    PackerRegisters<Sink>& packer = page.packer;
    const uint32_t entry = (key << kEncoderMaxBits) | static_cast<uint32_t>(packer.NextCode);
    packer.NextCode++;
    if (key == 0) {
        switchToTable(page, entry);  // "0 0"
    } else {
        const uint32_t homeless = placeInDictionary(page, entry);
        if (homeless != kEmptyEntry) switchToTable(page, homeless);
    }
    return page.dictionary;
}

// Packs codes made in a row, the first when NextCode was `firstCode`, writing each packet as it
// fills and widening the codes where the packer would have: after the code packed while
// NextCode was beyond MaxCode.
template <class Sink>
int32_t packCodes(PackerRegisters<Sink>& packer, const uint16_t* codes, int32_t count,
                  int32_t firstCode) {
    uint8_t* const packet = packer.Packet;
    uint32_t buffer = packer.BitBuffer & kMaskTable[packer.BitCount];
    int32_t held = packer.BitCount;
    int32_t length = packer.PacketLength;
    int32_t result = ResultOk;
    for (int32_t i = 0; i < count; ++i) {
        buffer |= static_cast<uint32_t>(codes[i]) << held;
        held += packer.CodeBits;
        packet[length] = static_cast<uint8_t>(buffer);
        packet[length + 1] = static_cast<uint8_t>(buffer >> 8);
        const int32_t complete = held >> 3;
        length += complete;
        buffer >>= 8 * complete;
        held &= 7;
        if (length >= kPacketBytes) {
            if (packer.sink.put(packet, kPacketBytes) != ResultOk) {
                result = ResultWriteFailed;
                break;
            }
            packet[0] = packet[kPacketBytes];
            length -= kPacketBytes;
        }
        if (firstCode + i > packer.MaxCode) {
            ++packer.CodeBits;
            packer.MaxCode =
                packer.CodeBits == kEncoderMaxBits ? kEncoderCodeLimit : (1 << packer.CodeBits) - 1;
        }
    }
    packer.BitBuffer = buffer;
    packer.BitCount = held;
    packer.PacketLength = length;
    return result;
}

// The code of the string `prefix` + `index` in the dictionary, or a value above 4095 when the
// string is not there: an entry of the string, less its key, is its code, and any other entry
// less the key is more. (The loop below does the same with the slots kept.)
inline uint32_t dictionaryCode(const uint32_t* first, const uint32_t* second, uint32_t prefix,
                               uint32_t index) {
    const uint32_t key = prefix | (index << kEncoderMaxBits);
    const uint32_t sought = key << kEncoderMaxBits;
    const uint32_t slot1 = firstDictionarySlot(prefix, index);
    return std::min(first[slot1] ^ sought, second[secondDictionarySlot(slot1, index)] ^ sought);
}

// Codes are collected while the dictionary loop runs and packed in batches, so that the loop
// itself does one store a pixel for them. A batch ends before the code that fills the table,
// so that the loop need not look for it.
constexpr int32_t kCodeBatch = 1024;

// The dictionary's loop over the pixels of one row from `pixel`; returns where it stopped: the
// row's end, or the pixel after the one at which the table took over. page.result says whether
// a write failed.
template <class Sink>
const uint8_t* runDictionary(HashedPage<Sink>& page, const uint8_t* pixel, const uint8_t* rowEnd) {
    uint32_t* const first = page.table;
    uint32_t* const second = page.second;
    uint32_t* const discarded = second + kSecondHalfSlots;  // a found string's would-be entry
    uint16_t codes[kCodeBatch];
    const uint8_t* start = pixel;
    uint32_t prefix = page.prefix;
    int32_t next = page.packer.NextCode;
    // Ends the run, the batch packed and the state kept: the pixels counted.
    const auto leave = [&](const uint8_t* at, int32_t result) {
        page.result = result;
        page.generationPixels += static_cast<uint32_t>(at - start);
        return at;
    };

    while (pixel < rowEnd) {
        if (next == kEncoderCodeLimit) {
            // The table is full: strings are followed until one is not found, whose code is
            // the last before the clear.
            const uint32_t index = *pixel++;
            const uint32_t code = dictionaryCode(first, second, prefix, index);
            if (code <= kDictionaryCodeMask) {
                page.prefix = prefix = code;
                continue;
            }
            codes[0] = static_cast<uint16_t>(prefix);
            page.packer.NextCode = next;
            page.prefix = prefix = index;
            const int32_t packed = packCodes(page.packer, codes, 1, next);
            if (packed != ResultOk) return leave(pixel, packed);
            const uint32_t pixelsRead = static_cast<uint32_t>(pixel - start);
            start = pixel;
            const int32_t cleared = clearGeneration(page, page.generationPixels + pixelsRead);
            if (cleared != ResultOk || !page.dictionary) return leave(pixel, cleared);
            next = page.packer.NextCode;
            continue;
        }
        // A batch makes at most one code a pixel, and stops short of the table's last.
        const uint8_t* const batchEnd =
            pixel + std::min<int32_t>({static_cast<int32_t>(rowEnd - pixel), kCodeBatch,
                                       kEncoderCodeLimit - next});
        const int32_t batchStart = next;
        bool stopped = false;  // at a string stored the slow way, its batch packed
        for (; pixel < batchEnd; ++pixel) {
            const uint32_t index = *pixel;
            const uint32_t key = prefix | (index << kEncoderMaxBits);
            const uint32_t slot1 = firstDictionarySlot(prefix, index);
            uint32_t* const at1 = first + slot1;
            uint32_t* const at2 = second + secondDictionarySlot(slot1, index);
            const uint32_t entry1 = *at1, entry2 = *at2;
            const uint32_t sought = key << kEncoderMaxBits;
            // An entry of the string, less its key, is its code: below 4096, where any other
            // entry is not. The smaller of the two is the code if either holds the string.
            const uint32_t less1 = entry1 ^ sought, less2 = entry2 ^ sought;
            const uint32_t code = smaller(less1, less2);
            const bool found = code <= kDictionaryCodeMask;
            const uint32_t foundMask = maskIf(found);
            // The prefix's code, kept only when the string ends here (the next one overwrites
            // it otherwise).
            codes[next - batchStart] = static_cast<uint16_t>(prefix);

            // A new string goes to its free slot (the first if it is empty), a found one's
            // entry to `discarded`; a new string whose two slots are taken, "0 0" among them,
            // takes the slow way.
            const uintptr_t freeAt =
                reinterpret_cast<uintptr_t>(at2) ^
                ((reinterpret_cast<uintptr_t>(at1) ^ reinterpret_cast<uintptr_t>(at2)) &
                 maskIf(entry1 == kEmptyEntry));
            if ((*reinterpret_cast<const uint32_t*>(freeAt) & ~foundMask) != kEmptyEntry) {
                page.packer.NextCode = next;
                page.prefix = index;
                const int32_t packed =
                    packCodes(page.packer, codes, next - batchStart + 1, batchStart);
                if (packed != ResultOk) return leave(pixel + 1, packed);
                page.generationPixels += static_cast<uint32_t>(pixel + 1 - start);
                start = pixel + 1;
                ++pixel;
                if (!storeUncommon(page, key)) return leave(pixel, page.result);
                next = page.packer.NextCode;
                prefix = index;
                stopped = true;
                break;
            }
            // Selections with masks: the compiler turns selections into branches, which here
            // would be mispredicted as often as the string ends.
            const uintptr_t target =
                freeAt ^ ((freeAt ^ reinterpret_cast<uintptr_t>(discarded)) & foundMask);
            *reinterpret_cast<uint32_t*>(target) = sought | static_cast<uint32_t>(next);
            next += static_cast<int32_t>(!found);
            prefix = codeOr(code, index);
        }
        if (stopped) continue;
        page.packer.NextCode = next;
        page.prefix = prefix;
        const int32_t packed = packCodes(page.packer, codes, next - batchStart, batchStart);
        if (packed != ResultOk) return leave(pixel, packed);
    }
    return leave(pixel, ResultOk);
}

// The table's loop over the pixels of one row from `pixel`; returns where it stopped: the row's
// end, or the pixel after the clear at which the dictionary took over.
template <class Sink>
const uint8_t* runTable(HashedPage<Sink>& page, const uint8_t* pixel, const uint8_t* rowEnd) {
    uint32_t* const table = page.table;
    PackerRegisters<Sink> packer = page.packer;
    uint32_t prefix = page.prefix;
    const uint8_t* start = pixel;
    for (;;) {
        int32_t slot = 0;
        pixel = followStored(table, pixel, rowEnd, prefix, slot);
        if (pixel == rowEnd) break;
        const uint32_t index = *pixel++;
        if ((page.result = packCode(packer, static_cast<int32_t>(prefix))) != ResultOk) break;
        if (packer.NextCode < kEncoderCodeLimit) {
            table[slot] = (static_cast<uint32_t>(packer.NextCode++) << kCodeShift) |
                          (prefix + (index << kEncoderMaxBits));
        } else {
            // The table is full: start again from single indices.
            page.packer = packer;
            page.result =
                clearGeneration(page, page.generationPixels + static_cast<uint32_t>(pixel - start));
            packer = page.packer;
            start = pixel;
            prefix = index;
            if (page.result != ResultOk || page.dictionary) break;
            continue;
        }
        prefix = index;
    }
    page.packer = packer;
    page.prefix = prefix;
    page.generationPixels += static_cast<uint32_t>(pixel - start);
    return pixel;
}

// The pixel loop of pages without the pair index, from pixel 1 of the first row to the end code.
template <class Rows, class Sink>
int32_t compressRowsHashed(PageWork<Rows, Sink>& work) {
    const uint8_t* row = work.firstRow;
    HashedPage<Sink> page{work.table,
                          reinterpret_cast<uint32_t*>(work.pairs),
                          work.state.ClearCode,
                          loadRegisters(work.state, work.sink),
                          row[0],
                          false,
                          0,
                          ResultOk};
    const auto finish = [&](int32_t outcome) {
        storeRegisters(page.packer, work.state);
        work.sink = page.packer.sink;
        return outcome;
    };

    const uint8_t* pixel = row + 1;
    emptyTable(page.table);
    // Every page's data begins with a clear code.
    if (packCode(page.packer, page.clearCode) != ResultOk) return finish(ResultWriteFailed);

    for (;;) {
        const uint8_t* const rowEnd = row + work.width;
        while (pixel < rowEnd) {
            pixel = page.dictionary ? runDictionary(page, pixel, rowEnd)
                                    : runTable(page, pixel, rowEnd);
            if (page.result != ResultOk) return finish(page.result);
        }
        const int32_t next = advanceRow(work.sequence);
        if (next == kNoMoreRows) break;
        int32_t fetched = ResultOk;
        row = work.rows.row(next, fetched);
        if (fetched != ResultOk) return finish(fetched);
        pixel = row;
    }

    if (packCode(page.packer, static_cast<int32_t>(page.prefix)) != ResultOk)
        return finish(ResultWriteFailed);
    return finish(packCode(page.packer, page.packer.EndCode));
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
