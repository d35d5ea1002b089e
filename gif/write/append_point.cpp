#include "gif/write/append_point.h"

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

constexpr int kHeaderBytes = 13;
constexpr int kDescriptorBytes = 9;

// Steps over the rest of an image page: its local colour table, the LZW minimum code size and
// the chain of data sub-blocks.
bool skipImage(int32_t handle) {
    uint8_t descriptor[kDescriptorBytes];
    if (kernelRead(handle, descriptor, kDescriptorBytes) != kDescriptorBytes) return false;
    const uint8_t packed = descriptor[kDescriptorPackedAt];
    if (packed & kColorTableFlag) kernelSeek(handle, 3 * colorTableEntries(packed), kSeekFromCurrent);
    kernelSeek(handle, 1, kSeekFromCurrent);
    return readSubBlocks(handle, nullptr, nullptr) == ResultOk;
}

// The depth of the file's global colour table (0 without one) once the walk has reached the
// trailer and stepped back onto it; -1 when the file is not a GIF that walks to its trailer.
int32_t walkToTrailer(int32_t handle, PaletteEntry* globalColors) {
    uint8_t header[kHeaderBytes];
    if (readHeader(handle, header) != ResultOk) return -1;
    const uint8_t packed = header[kScreenPackedAt];
    int32_t depth = 0;
    if (packed & kColorTableFlag) {
        depth = (packed & kTableSizeMask) + 1;
        if (readColorTable(handle, packed & kTableSizeMask, globalColors) != ResultOk) return -1;
    }
    for (;;) {
        uint8_t introducer = 0;
        if (readIntroducer(handle, &introducer) != ResultOk) return -1;
        if (introducer == kExtensionIntroducer) {
            kernelSeek(handle, 1, kSeekFromCurrent);  // the label
            if (readSubBlocks(handle, nullptr, nullptr) != ResultOk) return -1;
        } else if (introducer == kImageSeparator) {
            if (!skipImage(handle)) return -1;
        } else {
            // The new page overwrites the trailer.
            kernelSeek(handle, -1, kSeekFromCurrent);
            return depth;
        }
    }
}

}  // namespace

int32_t openForAppend(const char* fileName, int32_t bitsPerPixel, PaletteEntry* globalColors) {
    const int32_t handle = kernelOpen(fileName, kOpenReadWrite, kPermissionWrite);
    if (handle < 0) return -1;
    if (walkToTrailer(handle, globalColors) != bitsPerPixel) {
        kernelClose(handle);
        return -1;
    }
    return handle;
}

}  // namespace gif
