#include "kernel/kept_files.h"

#if defined(IMGKERNEL_TESTING)
#include "kernel/kernel_testing.h"
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/shared_files.h"
#include "kernel/short_lock.h"

namespace kernel {

#if defined(_WIN32)

os::OpenedFile reuseForReading(const char*, int32_t& shard, SharedFile*& file) {
    shard = -1;
    file = nullptr;
    return os::OpenedFile{};
}
int32_t noteOpened(const char*, const os::OpenedFile&) { return -1; }
bool keepAtClose(int32_t, int32_t, SharedFile*) { return false; }
void forgetNoted(int32_t, int32_t) {}
void giveBackKept() {}
void giveBackIdle() {}

#if defined(IMGKERNEL_TESTING)
KeptCounts keptCounts() { return KeptCounts{}; }
#endif

#else

namespace {

// A descriptor opened for reading under a name: in use by a handle, or kept.
struct NamedDescriptor {
    std::string name;
    size_t nameHash = 0;
    os::FileIdentity identity;  // of the descriptor, as its open saw the file
    int32_t handle = -1;
    bool kept = false;
    int64_t keptSince = 0;       // the system's coarse monotonic clock, nanoseconds
    SharedFile* file = nullptr;  // while kept: the record of its file, attached for it
};

// A kept descriptor taken out of its shard, to be closed and its record given back once the
// shard's lock is let go.
struct GivenBack {
    int32_t handle;
    SharedFile* file;
};

// Names are spread over shards, each with a lock and a count of its own, so that opens and
// closes of different files seldom wait for each other and no count is written by all threads.
struct alignas(64) Shard {
    ShortLock lock;
    std::vector<NamedDescriptor> entries;
    int kept = 0;
};

// No sweep for idle descriptors is due: nothing is kept.
constexpr int64_t kNoSweep = INT64_MAX;

struct Pool {
    Shard shards[kKeptShards];
    // No kept descriptor can have been idle long enough before this time; kNoSweep while none
    // is kept. Written when the first descriptor is kept after none, and by a sweep; otherwise
    // only read, so that its cache line stays shared between the threads' processors.
    alignas(64) std::atomic<int64_t> nextSweep{kNoSweep};
    std::atomic<bool> closing{false};  // the kernel is being unloaded: nothing more is kept
};

// Never destroyed, so that a thread still working at exit finds it intact; its descriptors are
// given back when the module is unloaded (GiveBackAtUnload).
Pool& pool() {
    static Pool* instance = new Pool;
    return *instance;
}

// How often idle descriptors are looked for, at most.
constexpr int64_t kSweepNanoseconds = kKeptIdleNanoseconds / 4;

// The coarse clock is read without entering the system and is precise to a few milliseconds,
// which is plenty for an idle time of a second.
int64_t coarseNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Makes the next sweep due no later than `at`.
void sweepBy(int64_t at) {
    std::atomic<int64_t>& next = pool().nextSweep;
    int64_t due = next.load(std::memory_order_relaxed);
    while (at < due && !next.compare_exchange_weak(due, at, std::memory_order_relaxed)) {}
}

size_t hashOf(const char* name) { return std::hash<std::string_view>{}(name); }

int32_t shardOf(size_t nameHash) { return static_cast<int32_t>(nameHash % kKeptShards); }

bool named(const NamedDescriptor& entry, const char* name, size_t nameHash) {
    return entry.nameHash == nameHash && entry.name == name;
}

void closeAll(const std::vector<GivenBack>& closing) {
    for (const GivenBack& given : closing) {
        os::closeFile(given.handle);
        if (given.file) detachFile(given.file);
    }
}

// Under the shard's lock: takes the entry out; its descriptor and record, when kept, go to
// `closing`.
void removeEntry(Shard& shard, size_t at, std::vector<GivenBack>& closing) {
    NamedDescriptor& entry = shard.entries[at];
    if (entry.kept) {
        --shard.kept;
        closing.push_back(GivenBack{entry.handle, entry.file});
    }
    shard.entries[at] = std::move(shard.entries.back());
    shard.entries.pop_back();
}

// Under the shard's lock: every kept descriptor that `drop` chooses goes to `closing`.
template <typename Drop>
void dropKept(Shard& shard, Drop drop, std::vector<GivenBack>& closing) {
    for (size_t at = shard.entries.size(); at-- > 0;) {
        if (shard.entries[at].kept && drop(shard.entries[at])) removeEntry(shard, at, closing);
    }
}

// Under the shard's lock: the kept entry is in use again; its record goes to the new handle.
void takeKept(Shard& shard, NamedDescriptor& entry, os::OpenedFile& reused, SharedFile*& file) {
    entry.kept = false;
    --shard.kept;
    reused.handle = entry.handle;
    reused.identity = entry.identity;
    file = entry.file;
    entry.file = nullptr;
}

bool hasName(const Shard& shard, const char* name, size_t nameHash) {
    return std::any_of(
        shard.entries.begin(), shard.entries.end(),
        [name, nameHash](const NamedDescriptor& entry) { return named(entry, name, nameHash); });
}

// The kernel's descriptors go back to the system when the module is unloaded.
struct GiveBackAtUnload {
    ~GiveBackAtUnload() {
        pool().closing.store(true);
        giveBackKept();
    }
} gGiveBackAtUnload;

}  // namespace

os::OpenedFile reuseForReading(const char* name, int32_t& shardIndex, SharedFile*& file) {
    const size_t nameHash = hashOf(name);
    shardIndex = shardOf(nameHash);
    file = nullptr;
    Shard& shard = pool().shards[shardIndex];
    // A kept descriptor of the name is taken at once, before the name is looked up: mostly the
    // name still leads to its file, and then that was the only time the lock was needed.
    os::OpenedFile taken;
    SharedFile* takenFile = nullptr;
    {
        std::lock_guard<ShortLock> guard(shard.lock);
        if (!hasName(shard, name, nameHash)) return os::OpenedFile{};
        for (NamedDescriptor& entry : shard.entries) {
            if (entry.kept && named(entry, name, nameHash)) {
                takeKept(shard, entry, taken, takenFile);
                break;
            }
        }
    }
    // The one status query of this open: where the name leads now.
    const os::FileIdentity now = os::identifyName(name);
    if (taken.handle >= 0 && os::sameState(taken.identity, now)) {
        taken.identity = now;
        file = takenFile;
        return taken;
    }
    os::OpenedFile reused;
    std::vector<GivenBack> closing;
    {
        std::lock_guard<ShortLock> guard(shard.lock);
        // The descriptor taken is of a file the name no longer leads to, and so are the other
        // kept ones that differ: they go back at once, so a removed file's space comes back.
        if (taken.handle >= 0) {
            for (size_t at = 0; at < shard.entries.size(); ++at) {
                if (!shard.entries[at].kept && shard.entries[at].handle == taken.handle) {
                    removeEntry(shard, at, closing);
                    break;
                }
            }
            closing.push_back(GivenBack{taken.handle, takenFile});
        }
        dropKept(
            shard,
            [&](const NamedDescriptor& entry) {
                return named(entry, name, nameHash) && !os::sameState(entry.identity, now);
            },
            closing);
        for (NamedDescriptor& entry : shard.entries) {
            if (entry.kept && named(entry, name, nameHash)) {
                takeKept(shard, entry, reused, file);
                break;
            }
        }
        if (reused.handle < 0) {
            // A handle open under the name on the same file: its descriptor duplicated, while
            // the lock keeps its handle from closing.
            for (const NamedDescriptor& entry : shard.entries) {
                if (!named(entry, name, nameHash) || !os::sameState(entry.identity, now)) continue;
                const int32_t copy = os::duplicate(entry.handle);
                if (copy < 0) break;
                try {
                    shard.entries.push_back(
                        NamedDescriptor{entry.name, nameHash, now, copy, false, 0, nullptr});
                    reused.handle = copy;
                } catch (const std::bad_alloc&) { closing.push_back(GivenBack{copy, nullptr}); }
                break;
            }
        }
    }
    closeAll(closing);
    if (reused.handle >= 0) reused.identity = now;
    return reused;
}

int32_t noteOpened(const char* name, const os::OpenedFile& opened) {
    if (!opened.identity.regular || !opened.identity.known) return -1;
    const size_t nameHash = hashOf(name);
    const int32_t shardIndex = shardOf(nameHash);
    Shard& shard = pool().shards[shardIndex];
    try {
        NamedDescriptor entry{name, nameHash, opened.identity, opened.handle, false, 0, nullptr};
        std::lock_guard<ShortLock> guard(shard.lock);
        shard.entries.push_back(std::move(entry));
    } catch (const std::bad_alloc&) { return -1; }
    return shardIndex;
}

bool keepAtClose(int32_t shardIndex, int32_t handle, SharedFile* file) {
    if (shardIndex < 0 || shardIndex >= kKeptShards) return false;
    Pool& all = pool();
    Shard& shard = all.shards[shardIndex];
    std::vector<GivenBack> closing;
    bool kept = false;
    int64_t since = 0;
    {
        std::lock_guard<ShortLock> guard(shard.lock);
        for (size_t at = 0; at < shard.entries.size(); ++at) {
            NamedDescriptor& entry = shard.entries[at];
            if (entry.kept || entry.handle != handle) continue;
            if (all.closing.load()) {
                removeEntry(shard, at, closing);
                break;
            }
            since = coarseNanoseconds();
            entry.kept = true;
            entry.keptSince = since;
            entry.file = file;
            ++shard.kept;
            kept = true;
            if (shard.kept > kKeptPerShard) {
                // The one kept longest makes room.
                size_t oldest = shard.entries.size();
                for (size_t other = 0; other < shard.entries.size(); ++other) {
                    const NamedDescriptor& candidate = shard.entries[other];
                    if (candidate.kept && (oldest == shard.entries.size() ||
                                           candidate.keptSince < shard.entries[oldest].keptSince))
                        oldest = other;
                }
                removeEntry(shard, oldest, closing);
            }
            break;
        }
    }
    closeAll(closing);
    // Most often a sweep is due earlier already, and this only reads.
    if (kept) sweepBy(since + kKeptIdleNanoseconds);
    return kept;
}

void forgetNoted(int32_t shardIndex, int32_t handle) {
    if (shardIndex < 0 || shardIndex >= kKeptShards) return;
    Shard& shard = pool().shards[shardIndex];
    std::vector<GivenBack> none;  // the entry is in use, so nothing is kept with it
    std::lock_guard<ShortLock> guard(shard.lock);
    for (size_t at = 0; at < shard.entries.size(); ++at) {
        if (!shard.entries[at].kept && shard.entries[at].handle == handle) {
            removeEntry(shard, at, none);
            return;
        }
    }
}

void giveBackKept() {
    for (Shard& shard : pool().shards) {
        std::vector<GivenBack> closing;
        {
            std::lock_guard<ShortLock> guard(shard.lock);
            dropKept(
                shard, [](const NamedDescriptor&) { return true; }, closing);
        }
        closeAll(closing);
    }
}

void giveBackIdle() {
    Pool& all = pool();
    int64_t due = all.nextSweep.load(std::memory_order_relaxed);
    if (due == kNoSweep) return;
    const int64_t now = coarseNanoseconds();
    if (now < due) return;
    // One caller sweeps; the others go on. Descriptors kept meanwhile make their own sweep due.
    if (!all.nextSweep.compare_exchange_strong(due, kNoSweep, std::memory_order_relaxed)) return;
    int64_t earliest = kNoSweep;
    for (Shard& shard : all.shards) {
        std::vector<GivenBack> closing;
        {
            std::lock_guard<ShortLock> guard(shard.lock);
            if (shard.kept == 0) continue;
            dropKept(
                shard,
                [now](const NamedDescriptor& entry) {
                    return now - entry.keptSince >= kKeptIdleNanoseconds;
                },
                closing);
            for (const NamedDescriptor& entry : shard.entries)
                if (entry.kept)
                    earliest = std::min(earliest, entry.keptSince + kKeptIdleNanoseconds);
        }
        closeAll(closing);
    }
    if (earliest != kNoSweep) sweepBy(std::max(earliest, now + kSweepNanoseconds));
}

#if defined(IMGKERNEL_TESTING)
KeptCounts keptCounts() {
    KeptCounts counts;
    for (Shard& shard : pool().shards) {
        std::lock_guard<ShortLock> guard(shard.lock);
        counts.kept += shard.kept;
        counts.noted += static_cast<int32_t>(shard.entries.size()) - shard.kept;
    }
    return counts;
}
#endif

#endif

}  // namespace kernel

#if defined(IMGKERNEL_TESTING)
extern "C" void kernelTestingKeptFiles(int32_t* kept, int32_t* noted) {
    const kernel::KeptCounts counts = kernel::keptCounts();
    if (kept) *kept = counts.kept;
    if (noted) *noted = counts.noted;
}
#endif

#if defined(IMGKERNEL_TESTING)
extern "C" void kernelTestingGiveBackKept() { kernel::giveBackKept(); }
#endif
