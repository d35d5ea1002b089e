// Palettes as handles that stay valid while the process runs: nothing ever releases one, so a
// handle kept in a BitmapRecord can be read at any later time. Handle h is entry h - 1 of the
// registry; 0 is never a valid handle and is the answer to a palette that cannot be made.
#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <new>

#include "kernel/builtin.h"

namespace kernel {

namespace {

struct StoredPalette {
    int32_t count;
    std::array<PaletteEntry, kPaletteEntries> entries;
};

struct PaletteRegistry {
    std::mutex lock;
    std::deque<StoredPalette> palettes;
};

PaletteRegistry& registry() {
    static PaletteRegistry instance;
    return instance;
}

}  // namespace

uint32_t KERNEL_CALL paletteCreate(const PaletteEntry* entries, int32_t count) {
    if (!entries || count <= 0) return 0;
    StoredPalette palette{};
    palette.count = std::min<int32_t>(count, kPaletteEntries);
    std::copy(entries, entries + palette.count, palette.entries.begin());
    PaletteRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    try {
        all.palettes.push_back(palette);
    } catch (const std::bad_alloc&) {
        return 0;  // no exception may leave a service
    }
    return static_cast<uint32_t>(all.palettes.size());
}

int32_t paletteEntries(uint32_t handle, PaletteEntry* entries, int32_t count) {
    PaletteRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    if (handle == 0 || handle > all.palettes.size()) return -1;
    const StoredPalette& palette = all.palettes[handle - 1];
    if (entries && count > 0) {
        std::copy(palette.entries.begin(), palette.entries.begin() + std::min(count, palette.count),
                  entries);
    }
    return palette.count;
}

}  // namespace kernel
