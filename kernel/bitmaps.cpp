// Bitmap storage: every row of a BitmapRecord, kept by the kernel under the record's address so
// that no byte of the record itself changes. The storage takes the record's height and row
// size when it is made; later changes to the record do not move it.
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/builtin.h"

namespace kernel {

namespace {

// The filter hands a failure on as its own result: -1 reads as "no memory".
constexpr int32_t kStorageFailed = -1;
// About as much as a 32-bit process can hope to hold in one piece.
constexpr uint64_t kMostStorageBytes = 0x40000000u;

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

// The stored row `row` of `bitmap`, or null for an unknown bitmap or a row outside it. The
// caller holds the registry's lock.
uint8_t* storedRow(StorageRegistry& all, const BitmapRecord* bitmap, int32_t row, int32_t* stride) {
    auto found = all.storages.find(bitmap);
    if (found == all.storages.end()) return nullptr;
    Storage& storage = found->second;
    if (row < 0 || row >= storage.rows) return nullptr;
    *stride = storage.bytesPerLine;
    return storage.bytes.data() +
           static_cast<size_t>(row) * static_cast<size_t>(storage.bytesPerLine);
}

}  // namespace

int32_t KERNEL_CALL bitmapAlloc(BitmapRecord* bitmap, int32_t /*one*/) {
    if (!bitmap || bitmap->Height < 0 || bitmap->BytesPerLine < 0) return kStorageFailed;
    const uint64_t size =
        static_cast<uint64_t>(bitmap->Height) * static_cast<uint64_t>(bitmap->BytesPerLine);
    if (size > kMostStorageBytes) return kStorageFailed;
    Storage storage{bitmap->Height, bitmap->BytesPerLine, {}};
    StorageRegistry& all = registry();
    try {
        storage.bytes.assign(static_cast<size_t>(size), 0);
        std::lock_guard<std::mutex> guard(all.lock);
        all.storages[bitmap] = std::move(storage);  // a second allocation replaces the first
    } catch (const std::bad_alloc&) {
        return kStorageFailed;  // no exception may leave a service
    }
    return 1;
}

int32_t KERNEL_CALL bitmapBeginAccess(BitmapRecord* bitmap) {
    StorageRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.storages.count(bitmap) ? 1 : 0;
}

int32_t KERNEL_CALL bitmapEndAccess(BitmapRecord* bitmap) { return bitmapBeginAccess(bitmap); }

// A row moves in full when `bytes` is the storage's row size; a shorter count moves the start of
// the row only, and a longer one stops at the row's end.
int32_t KERNEL_CALL bitmapStoreRow(BitmapRecord* bitmap, const void* src, int32_t row,
                                   int32_t bytes) {
    if (!src || bytes < 0) return 0;
    StorageRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    int32_t stride = 0;
    uint8_t* stored = storedRow(all, bitmap, row, &stride);
    if (!stored) return 0;
    if (bytes > stride) bytes = stride;
    if (bytes > 0) std::memcpy(stored, src, static_cast<size_t>(bytes));
    return 1;
}

int32_t KERNEL_CALL bitmapFetchRow(BitmapRecord* bitmap, void* dst, int32_t row, int32_t bytes) {
    if (!dst || bytes < 0) return 0;
    StorageRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    int32_t stride = 0;
    const uint8_t* stored = storedRow(all, bitmap, row, &stride);
    if (!stored) return 0;
    if (bytes > stride) bytes = stride;
    if (bytes > 0) std::memcpy(dst, stored, static_cast<size_t>(bytes));
    return 1;
}

int32_t KERNEL_CALL bitmapFree(BitmapRecord* bitmap) {
    StorageRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.storages.erase(bitmap) ? 1 : 0;
}

}  // namespace kernel
