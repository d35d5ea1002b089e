#include "gif/write/append_point.h"

#include "filter/results.h"
#include "gif/read/block_walker.h"
#include "gif/read/gif_format.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

// The walk to the trailer interprets nothing: it passes every page and extension and stops at
// the trailer, where the new page goes.
struct TrailerWalk {
    int32_t handle;
    int32_t trailerPos;  // the trailer's offset, once the walk has read it
    bool found;          // never set: only the trailer ends this walk
    uint8_t descriptor[kDescriptorBytes];
};

uint8_t* pageStarts(TrailerWalk& walk, PageKind) { return walk.descriptor; }

void pageRead(TrailerWalk&, PageKind) {}

// The new page takes the trailer's place, but the trailer stays until the page is complete, so
// the walk stops just after it and notes where it is.
int32_t trailerMet(TrailerWalk& walk) {
    const int32_t after = kernelSeek(walk.handle, 0, kSeekFromCurrent);
    walk.trailerPos = after > 0 ? after - 1 : -1;
    return ResultOk;
}

// The depth of the file's global colour table (0 without one) once the walk has reached the
// trailer; -1 when the file is not a GIF that walks to its trailer.
int32_t walkToTrailer(TrailerWalk& walk, PaletteEntry* globalColors) {
    uint8_t header[kHeaderBytes];
    if (readHeader(walk.handle, header) != ResultOk) return -1;
    const uint8_t packed = header[kScreenPackedAt];
    int32_t depth = 0;
    if (packed & kColorTableFlag) {
        depth = colorTableDepth(packed);
        if (readColorTable(walk.handle, packed & kTableSizeMask, globalColors) != ResultOk)
            return -1;
    }
    if (walkBlocks<Labels::SeekedOver>(walk) != ResultOk) return -1;
    return depth;
}

}  // namespace

int32_t openForAppend(const char* fileName, int32_t bitsPerPixel, PaletteEntry* globalColors,
                      int32_t* trailerPos) {
    const int32_t handle = kernelOpen(fileName, kOpenReadWrite, kPermissionWrite);
    if (handle < 0) return handle == kOpenBusy ? kOpenBusy : -1;
    TrailerWalk walk{handle, -1, false, {}};
    if (walkToTrailer(walk, globalColors) != bitsPerPixel || walk.trailerPos < 0) {
        kernelClose(handle);
        return -1;
    }
    *trailerPos = walk.trailerPos;
    return handle;
}

}  // namespace gif
