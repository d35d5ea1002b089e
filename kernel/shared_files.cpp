#include "kernel/shared_files.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/write_buffer.h"

namespace kernel {

namespace {

// Taken at open and close only; reads, writes and seeks never come here.
struct Registry {
    std::mutex lock;
    std::vector<SharedFile*> files;  // each with at least one open handle
};

// Never destroyed, so that a thread still working at exit finds it intact.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

SharedFile* findFile(Registry& all, const os::FileIdentity& identity) {
    for (SharedFile* file : all.files) {
        if (os::sameFile(file->identity, identity)) return file;
    }
    return nullptr;
}

// What was read of the file before may be stale. Under the file's lock.
void startNewVersion(SharedFile& file) {
    file.version.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock<ReadWriteLock> changing(file.cacheLock);
    file.cache.clear();
    file.cachedBytes = 0;
}

}  // namespace

SharedFile* attachFile(const os::FileIdentity& identity, bool emptied) {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    SharedFile* file = findFile(all, identity);
    if (!file) {
        file = new (std::nothrow) SharedFile;
        if (!file) return nullptr;
        try {
            all.files.push_back(file);
        } catch (const std::bad_alloc&) {
            delete file;
            return nullptr;
        }
        file->identity = identity;
    } else if (emptied || file->identity.size != identity.size ||
               file->identity.modified != identity.modified) {
        std::lock_guard<std::mutex> fileGuard(file->lock);
        startNewVersion(*file);
        if (emptied) ++file->spaceEpoch;
        file->identity = identity;
    }
    ++file->handles;
    return file;
}

void detachFile(SharedFile* file) {
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    if (--file->handles > 0) return;
    all.files.erase(std::remove(all.files.begin(), all.files.end(), file), all.files.end());
    delete file;
}

void flushBeforeEmptying(const char* name) {
    const os::FileIdentity identity = os::identifyName(name);
    if (!identity.known) return;
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    SharedFile* file = findFile(all, identity);
    if (file) flushBeforeUse(*file);
}

}  // namespace kernel
