#include "kernel/shared_files.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/short_lock.h"

namespace kernel {

namespace {

// Files are spread over shards by their identity, each with a lock of its own, taken at open
// and close only: opens and closes of different files seldom wait for each other, and reads,
// writes and seeks never come here.
constexpr int kShards = 64;

struct alignas(64) Shard {
    ShortLock lock;
    std::vector<SharedFile*> files;  // each with at least one open handle
};

struct Registry {
    Shard shards[kShards];
    // The one record of every handle whose file the system was not asked to name (a read-only
    // open on Windows while no writer is open): every write of the process is seen through it.
    SharedFile unidentified;
    std::atomic<int32_t> unidentifiedHandles{0};
};

// Never destroyed, so that a thread still working at exit finds it intact.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

int32_t shardOf(const os::FileIdentity& identity) {
    const uint64_t mixed =
        (identity.index ^ (identity.device * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<int32_t>((mixed >> 32) % kShards);
}

SharedFile* findFile(Shard& shard, const os::FileIdentity& identity) {
    for (SharedFile* file : shard.files) {
        if (os::sameFile(file->identity, identity)) return file;
    }
    return nullptr;
}

}  // namespace

SharedFile* attachFile(const os::FileIdentity& identity) {
    Registry& all = registry();
    if (!identity.known) {
        all.unidentifiedHandles.fetch_add(1, std::memory_order_acq_rel);
        return &all.unidentified;
    }
    const int32_t index = shardOf(identity);
    Shard& shard = all.shards[index];
    std::lock_guard<ShortLock> guard(shard.lock);
    SharedFile* file = findFile(shard, identity);
    if (!file) {
        file = new (std::nothrow) SharedFile;
        if (!file) return nullptr;
        try {
            shard.files.push_back(file);
        } catch (const std::bad_alloc&) {
            delete file;
            return nullptr;
        }
        file->identity = identity;
        file->shard = index;
    }
    ++file->handles;
    return file;
}

void detachFile(SharedFile* file) {
    Registry& all = registry();
    if (file == &all.unidentified) {
        all.unidentifiedHandles.fetch_sub(1, std::memory_order_acq_rel);
        return;
    }
    Shard& shard = all.shards[file->shard];
    std::lock_guard<ShortLock> guard(shard.lock);
    if (--file->handles > 0) return;
    shard.files.erase(std::remove(shard.files.begin(), shard.files.end(), file), shard.files.end());
    delete file;
}

bool writerOnThisThread(SharedFile& file) {
    if (file.shard < 0) return false;
    std::lock_guard<ShortLock> guard(registry().shards[file.shard].lock);
    return file.writerOpen && file.writerThread == std::this_thread::get_id();
}

void noteWriter(SharedFile& file, bool open) {
    if (file.shard < 0) return;
    std::lock_guard<ShortLock> guard(registry().shards[file.shard].lock);
    file.writerOpen = open;
    file.writerThread = open ? std::this_thread::get_id() : std::thread::id();
}

void noteWritten(SharedFile& file) {
    file.version.fetch_add(1, std::memory_order_acq_rel);
    Registry& all = registry();
    if (&file != &all.unidentified && all.unidentifiedHandles.load(std::memory_order_acquire) > 0)
        all.unidentified.version.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace kernel
