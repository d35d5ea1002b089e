// Bitmap storage: every row of a BitmapRecord, kept by the kernel under the record's address so
// that no byte of the record itself changes.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "kernel/builtin.h"

namespace kernel {

namespace {

constexpr int32_t kStorageFailed = -1;

struct Storage {
    int32_t rows;
    int32_t bytesPerLine;
    std::vector<uint8_t> bytes;
};

struct StorageRegistry {
    std::mutex lock;
    std::map<const BitmapRecord*, Storage> storages;
};

StorageRegistry& registry() {
    static StorageRegistry instance;
    return instance;
}

}  // namespace

int32_t KERNEL_CALL bitmapAlloc(BitmapRecord* bitmap, int32_t /*one*/) {
    if (!bitmap || bitmap->Height < 0 || bitmap->BytesPerLine < 0) return kStorageFailed;
    const uint64_t size = static_cast<uint64_t>(bitmap->Height) * static_cast<uint64_t>(bitmap->BytesPerLine);
    if (size > 0x40000000u) return kStorageFailed;
    Storage storage{bitmap->Height, bitmap->BytesPerLine, {}};
    try {
        storage.bytes.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return kStorageFailed;
    }
    StorageRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    all.storages[bitmap] = std::move(storage);
    return 1;
}

int32_t KERNEL_CALL bitmapBeginAccess(BitmapRecord* bitmap) {
    StorageRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.storages.count(bitmap) ? 1 : 0;
}

int32_t KERNEL_CALL bitmapEndAccess(BitmapRecord* bitmap) { return bitmapBeginAccess(bitmap); }

int32_t KERNEL_CALL bitmapStoreRow(BitmapRecord* bitmap, const void* src, int32_t row, int32_t bytes) {
    StorageRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.storages.find(bitmap);
    if (found == all.storages.end() || !src) return 0;
    Storage& storage = found->second;
    if (row < 0 || row >= storage.rows || bytes < 0) return 0;
    const int32_t count = bytes < storage.bytesPerLine ? bytes : storage.bytesPerLine;
    std::memcpy(storage.bytes.data() + static_cast<size_t>(row) * storage.bytesPerLine, src, count);
    return 1;
}

int32_t KERNEL_CALL bitmapFetchRow(BitmapRecord* bitmap, void* dst, int32_t row, int32_t bytes) {
    StorageRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.storages.find(bitmap);
    if (found == all.storages.end() || !dst) return 0;
    Storage& storage = found->second;
    if (row < 0 || row >= storage.rows || bytes < 0) return 0;
    const int32_t count = bytes < storage.bytesPerLine ? bytes : storage.bytesPerLine;
    std::memcpy(dst, storage.bytes.data() + static_cast<size_t>(row) * storage.bytesPerLine, count);
    return 1;
}

int32_t KERNEL_CALL bitmapFree(BitmapRecord* bitmap) {
    StorageRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.storages.erase(bitmap) ? 1 : 0;
}

}  // namespace kernel
