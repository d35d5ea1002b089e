#include "kernel/shared_files.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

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

}  // namespace

SharedFile* attachFile(const os::FileIdentity& identity) {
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

bool writerOnThisThread(SharedFile& file) {
    std::lock_guard<std::mutex> guard(registry().lock);
    return file.writerOpen && file.writerThread == std::this_thread::get_id();
}

void noteWriter(SharedFile& file, bool open) {
    std::lock_guard<std::mutex> guard(registry().lock);
    file.writerOpen = open;
    file.writerThread = open ? std::this_thread::get_id() : std::thread::id();
}

}  // namespace kernel
