// Palettes as handles that stay valid while the process runs: nothing ever releases one, so a
// handle kept in a BitmapRecord can be read at any later time. 0 is never a valid handle and is
// the answer to a palette that cannot be made.
//
// Palettes are found by their content: asking again for entries already held gives the handle
// made the first time, so a host that loads a million pages with the same colours holds one
// palette, not a million. Each palette keeps only the entries it was given.
//
// The common case is asking again for a palette asked for lately: every page of an animation
// with a global colour table asks for the same one, and a host that walks a folder of icons
// over and over asks for each of theirs again. Each thread remembers the palettes it was given
// lately, in a small table placed by a few of their entries, and answers those without any
// lock and without hashing every entry: a palette never changes or goes once made, and the
// thread found it under its shard's lock before, so reading it again is safe (and a race
// checker sees why). Other look-ups go to the registry, split into shards by
// the content's hash, each with a reader-writer lock: finding a palette takes the lock shared,
// so threads do not queue behind each other; only a new palette takes its shard's lock alone.
// A handle names its shard and its place there: handle - 1 = place * kShards + shard.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "kernel/builtin.h"
#if defined(IMGKERNEL_TESTING)
#include "kernel/kernel_testing.h"
#endif
#include "kernel/read_write_lock.h"

namespace kernel {

namespace {

constexpr uint32_t kShards = 16;
// A power of two: the place is the top bits of a mix of a few entries.
constexpr int kRememberedBits = 6;
constexpr int kRememberedPerThread = 1 << kRememberedBits;
// The most palettes a shard can number before its handles would pass 32 bits.
constexpr uint32_t kMostPerShard = 0x0FFFFFFFu;

struct StoredPalette {
    uint32_t hash;
    uint32_t handle;
    std::vector<PaletteEntry> entries;
};

struct PaletteShard {
    ReadWriteLock lock;
    std::deque<StoredPalette> palettes;                  // never move once placed
    std::unordered_multimap<uint32_t, uint32_t> byHash;  // content hash -> place
};

// The palettes this thread was given lately, each at the place of its entries
// (rememberedPlace); a palette of the same place given later takes it over.
struct RememberedPalettes {
    const StoredPalette* palettes[kRememberedPerThread];
};

thread_local RememberedPalettes tRemembered = {};

struct PaletteRegistry {
    PaletteShard shards[kShards];
};

PaletteRegistry& registry() {
    static PaletteRegistry instance;
    return instance;
}

uint32_t entryWord(const PaletteEntry& entry) {
    uint32_t word = 0;
    std::memcpy(&word, &entry, sizeof(word));
    return word;
}

// FNV-1a over the entries, a whole entry at a time, and the count: in four lanes (entry i in
// lane i % 4), so that four chains of multiplications run side by side instead of one four
// times as long, then the lanes folded in the same way.
uint32_t contentHash(const PaletteEntry* entries, int32_t count) {
    constexpr uint32_t kBasis = 2166136261u;
    constexpr uint32_t kPrime = 16777619u;
    uint32_t lanes[4] = {kBasis ^ static_cast<uint32_t>(count), kBasis, kBasis, kBasis};
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        lanes[0] = (lanes[0] ^ entryWord(entries[i])) * kPrime;
        lanes[1] = (lanes[1] ^ entryWord(entries[i + 1])) * kPrime;
        lanes[2] = (lanes[2] ^ entryWord(entries[i + 2])) * kPrime;
        lanes[3] = (lanes[3] ^ entryWord(entries[i + 3])) * kPrime;
    }
    for (int32_t lane = 0; i < count; ++i, ++lane)
        lanes[lane] = (lanes[lane] ^ entryWord(entries[i])) * kPrime;
    uint32_t hash = lanes[0];
    for (int32_t lane = 1; lane < 4; ++lane) hash = (hash ^ lanes[lane]) * kPrime;
    return hash ^ (hash >> 15);
}

bool sameEntries(const StoredPalette& palette, const PaletteEntry* entries, int32_t count) {
    return palette.entries.size() == static_cast<size_t>(count) &&
           std::memcmp(palette.entries.data(), entries,
                       sizeof(PaletteEntry) * static_cast<size_t>(count)) == 0;
}

bool holds(const StoredPalette& palette, uint32_t hash, const PaletteEntry* entries,
           int32_t count) {
    return palette.hash == hash && sameEntries(palette, entries, count);
}

// The place in the thread's table: the count and the first, middle and last entries, mixed.
// Palettes that share a place only take it from each other; the entries decide a match.
uint32_t rememberedPlace(const PaletteEntry* entries, int32_t count) {
    uint32_t key = (static_cast<uint32_t>(count) ^ entryWord(entries[0])) * 0x9E3779B1u;
    key = (key ^ entryWord(entries[count / 2])) * 0x85EBCA77u;
    key = (key ^ entryWord(entries[count - 1])) * 0xC2B2AE3Du;
    return key >> (32 - kRememberedBits);
}

// Compared by their entries alone, before any hash is made: the hash is a chain of one
// multiplication per entry, several times slower than comparing 1 KiB.
const StoredPalette* remembered(uint32_t place, const PaletteEntry* entries, int32_t count) {
    const StoredPalette* palette = tRemembered.palettes[place];
    return palette && sameEntries(*palette, entries, count) ? palette : nullptr;
}

void remember(uint32_t place, const StoredPalette* palette) {
    tRemembered.palettes[place] = palette;
}

// The palette with these entries in `shard`, or null. The caller holds the shard's lock,
// shared or alone.
const StoredPalette* findIn(const PaletteShard& shard, uint32_t hash, const PaletteEntry* entries,
                            int32_t count) {
    auto range = shard.byHash.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
        const StoredPalette& palette = shard.palettes[it->second];
        if (holds(palette, hash, entries, count)) return &palette;
    }
    return nullptr;
}

// Places a new palette; the caller holds the shard's lock alone. Null when there is no memory
// or no place left.
const StoredPalette* addPalette(PaletteShard& shard, uint32_t shardIndex, uint32_t hash,
                                const PaletteEntry* entries, int32_t count) {
    const size_t place = shard.palettes.size();
    if (place >= kMostPerShard) return nullptr;
    const uint32_t handle = static_cast<uint32_t>(place) * kShards + shardIndex + 1;
    try {
        shard.palettes.push_back(
            StoredPalette{hash, handle, std::vector<PaletteEntry>(entries, entries + count)});
    } catch (const std::bad_alloc&) {
        return nullptr;  // no exception may leave a service
    }
    try {
        shard.byHash.emplace(hash, static_cast<uint32_t>(place));
    } catch (const std::bad_alloc&) {
        shard.palettes.pop_back();
        return nullptr;
    }
    return &shard.palettes.back();
}

static_assert(sizeof(PaletteEntry) == 4, "an entry hashes as one 32-bit word");

}  // namespace

uint32_t KERNEL_CALL paletteCreate(const PaletteEntry* entries, int32_t count) {
    if (!entries || count <= 0) return 0;
    count = std::min<int32_t>(count, kPaletteEntries);
    const uint32_t place = rememberedPlace(entries, count);
    if (const StoredPalette* palette = remembered(place, entries, count)) return palette->handle;
    const uint32_t hash = contentHash(entries, count);
    const uint32_t shardIndex = hash % kShards;
    PaletteShard& shard = registry().shards[shardIndex];
    const StoredPalette* palette = nullptr;
    {
        std::shared_lock<ReadWriteLock> finding(shard.lock);
        palette = findIn(shard, hash, entries, count);
    }
    if (!palette) {
        std::unique_lock<ReadWriteLock> adding(shard.lock);
        // Another thread may have made the same palette between the two locks.
        palette = findIn(shard, hash, entries, count);
        if (!palette) palette = addPalette(shard, shardIndex, hash, entries, count);
    }
    if (!palette) return 0;
    remember(place, palette);
    return palette->handle;
}

int32_t paletteEntries(uint32_t handle, PaletteEntry* entries, int32_t count) {
    if (handle == 0) return -1;
    const uint32_t shardIndex = (handle - 1) % kShards;
    const uint32_t place = (handle - 1) / kShards;
    PaletteShard& shard = registry().shards[shardIndex];
    std::shared_lock<ReadWriteLock> reading(shard.lock);
    if (place >= shard.palettes.size()) return -1;
    const std::vector<PaletteEntry>& stored = shard.palettes[place].entries;
    const auto held = static_cast<int32_t>(stored.size());
    if (entries && count > 0)
        std::copy(stored.begin(), stored.begin() + std::min(count, held), entries);
    return held;
}

}  // namespace kernel

#if defined(IMGKERNEL_TESTING)
extern "C" KERNEL_TESTING_API void kernelTestingPaletteTotals(int32_t* palettes,
                                                              int64_t* entryBytes) {
    int32_t held = 0;
    int64_t bytes = 0;
    for (kernel::PaletteShard& shard : kernel::registry().shards) {
        std::shared_lock<kernel::ReadWriteLock> reading(shard.lock);
        held += static_cast<int32_t>(shard.palettes.size());
        for (const kernel::StoredPalette& palette : shard.palettes)
            bytes += static_cast<int64_t>(palette.entries.size() * sizeof(PaletteEntry));
    }
    if (palettes) *palettes = held;
    if (entryBytes) *entryBytes = bytes;
}
#endif
