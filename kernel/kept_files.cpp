#include "kernel/kept_files.h"

#if defined(IMGKERNEL_TESTING)
#include "kernel/kernel_testing.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace kernel {

#if defined(_WIN32)

os::OpenedFile reuseForReading(const char*, int32_t& shard) {
    shard = -1;
    return os::OpenedFile{};
}
int32_t noteOpened(const char*, const os::OpenedFile&) { return -1; }
bool keepAtClose(int32_t, int32_t) { return false; }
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
    os::FileIdentity identity;  // of the descriptor, as its open saw the file
    int32_t handle = -1;
    bool kept = false;
    int64_t keptSince = 0;  // steady clock, nanoseconds
};

// Names are spread over shards, each with a lock of its own, so that opens and closes of
// different files seldom wait for each other.
struct alignas(64) Shard {
    std::mutex lock;
    std::vector<NamedDescriptor> entries;
    int kept = 0;
};

struct Pool {
    Shard shards[kKeptShards];
    std::atomic<int32_t> kept{0};
    std::atomic<int64_t> nextSweep{0};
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

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t shardOf(const char* name) {
    return static_cast<int32_t>(std::hash<std::string>{}(name) % kKeptShards);
}

void closeAll(const std::vector<int32_t>& handles) {
    for (const int32_t handle : handles) os::closeFile(handle);
}

// Under the shard's lock: takes the entry out; its descriptor, when kept, goes to `closing`.
void removeEntry(Shard& shard, size_t at, std::vector<int32_t>* closing) {
    NamedDescriptor& entry = shard.entries[at];
    if (entry.kept) {
        --shard.kept;
        pool().kept.fetch_sub(1, std::memory_order_relaxed);
        if (closing) closing->push_back(entry.handle);
    }
    shard.entries[at] = std::move(shard.entries.back());
    shard.entries.pop_back();
}

// Under the shard's lock: every kept descriptor that `drop` chooses goes to `closing`.
template <typename Drop>
void dropKept(Shard& shard, Drop drop, std::vector<int32_t>& closing) {
    for (size_t at = shard.entries.size(); at-- > 0;) {
        if (shard.entries[at].kept && drop(shard.entries[at])) removeEntry(shard, at, &closing);
    }
}

bool hasName(const Shard& shard, const char* name) {
    return std::any_of(shard.entries.begin(), shard.entries.end(),
                       [name](const NamedDescriptor& entry) { return entry.name == name; });
}

// The kernel's descriptors go back to the system when the module is unloaded.
struct GiveBackAtUnload {
    ~GiveBackAtUnload() {
        pool().closing.store(true);
        giveBackKept();
    }
} gGiveBackAtUnload;

}  // namespace

os::OpenedFile reuseForReading(const char* name, int32_t& shardIndex) {
    shardIndex = shardOf(name);
    Shard& shard = pool().shards[shardIndex];
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        if (!hasName(shard, name)) return os::OpenedFile{};
    }
    // The one status query of this open: where the name leads now.
    const os::FileIdentity now = os::identifyName(name);
    os::OpenedFile reused;
    std::vector<int32_t> closing;
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        // Kept descriptors of a file the name no longer leads to go back at once, so a removed
        // file's space comes back.
        dropKept(
            shard,
            [&](const NamedDescriptor& entry) {
                return entry.name == name && !os::sameState(entry.identity, now);
            },
            closing);
        for (NamedDescriptor& entry : shard.entries) {
            if (entry.kept && entry.name == name) {
                entry.kept = false;
                --shard.kept;
                pool().kept.fetch_sub(1, std::memory_order_relaxed);
                reused.handle = entry.handle;
                break;
            }
        }
        if (reused.handle < 0) {
            // A handle open under the name on the same file: its descriptor duplicated, while
            // the lock keeps its handle from closing.
            for (const NamedDescriptor& entry : shard.entries) {
                if (entry.name != name || !os::sameState(entry.identity, now)) continue;
                const int32_t copy = os::duplicate(entry.handle);
                if (copy < 0) break;
                try {
                    shard.entries.push_back(NamedDescriptor{name, now, copy, false, 0});
                    reused.handle = copy;
                } catch (const std::bad_alloc&) { closing.push_back(copy); }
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
    const int32_t shardIndex = shardOf(name);
    Shard& shard = pool().shards[shardIndex];
    try {
        NamedDescriptor entry{name, opened.identity, opened.handle, false, 0};
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.entries.push_back(std::move(entry));
    } catch (const std::bad_alloc&) { return -1; }
    return shardIndex;
}

bool keepAtClose(int32_t shardIndex, int32_t handle) {
    if (shardIndex < 0 || shardIndex >= kKeptShards) return false;
    Pool& all = pool();
    Shard& shard = all.shards[shardIndex];
    std::vector<int32_t> closing;
    bool kept = false;
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        for (size_t at = 0; at < shard.entries.size(); ++at) {
            NamedDescriptor& entry = shard.entries[at];
            if (entry.kept || entry.handle != handle) continue;
            if (all.closing.load()) {
                removeEntry(shard, at, nullptr);
                break;
            }
            entry.kept = true;
            entry.keptSince = steadyNanoseconds();
            ++shard.kept;
            all.kept.fetch_add(1, std::memory_order_relaxed);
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
                removeEntry(shard, oldest, &closing);
            }
            break;
        }
    }
    closeAll(closing);
    return kept;
}

void forgetNoted(int32_t shardIndex, int32_t handle) {
    if (shardIndex < 0 || shardIndex >= kKeptShards) return;
    Shard& shard = pool().shards[shardIndex];
    std::lock_guard<std::mutex> guard(shard.lock);
    for (size_t at = 0; at < shard.entries.size(); ++at) {
        if (!shard.entries[at].kept && shard.entries[at].handle == handle) {
            removeEntry(shard, at, nullptr);
            return;
        }
    }
}

void giveBackKept() {
    for (Shard& shard : pool().shards) {
        std::vector<int32_t> closing;
        {
            std::lock_guard<std::mutex> guard(shard.lock);
            dropKept(
                shard, [](const NamedDescriptor&) { return true; }, closing);
        }
        closeAll(closing);
    }
}

void giveBackIdle() {
    Pool& all = pool();
    if (all.kept.load(std::memory_order_relaxed) == 0) return;
    const int64_t now = steadyNanoseconds();
    int64_t due = all.nextSweep.load(std::memory_order_relaxed);
    if (now < due) return;
    // One caller sweeps; the others go on.
    if (!all.nextSweep.compare_exchange_strong(due, now + kSweepNanoseconds)) return;
    for (Shard& shard : all.shards) {
        std::vector<int32_t> closing;
        {
            std::lock_guard<std::mutex> guard(shard.lock);
            if (shard.kept == 0) continue;
            dropKept(
                shard,
                [now](const NamedDescriptor& entry) {
                    return now - entry.keptSince >= kKeptIdleNanoseconds;
                },
                closing);
        }
        closeAll(closing);
    }
}

#if defined(IMGKERNEL_TESTING)
KeptCounts keptCounts() {
    KeptCounts counts;
    for (Shard& shard : pool().shards) {
        std::lock_guard<std::mutex> guard(shard.lock);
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
