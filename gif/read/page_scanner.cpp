#include "gif/read/page_scanner.h"

#include <cstring>

#include "filter/results.h"
#include "gif/read/block_walker.h"
#include "gif/read/gif_format.h"
#include "gif/read/scan_state.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

constexpr int32_t kFileInfoFormat = 2;
constexpr uint32_t kImagePageHeadBytes = 1 + kDescriptorBytes;
constexpr uint32_t kTextPageHeadBytes = 2 + 1 + kTextHeaderBytes;

// The offset `back` bytes before the handle's position. File offsets are computed without
// signed overflow, whatever a failed seek or a huge file gives.
int32_t offsetBefore(int32_t handle, uint32_t back) {
    return static_cast<int32_t>(static_cast<uint32_t>(currentOffset(handle)) - back);
}

int32_t offsetAfter(int32_t position, uint32_t ahead) {
    return static_cast<int32_t>(static_cast<uint32_t>(position) + ahead);
}

// One walk over the blocks. Page numbers are kept wider than the host's 32 bits so that a
// cached page number at either end of the range cannot overflow the arithmetic.
struct ScanWalk {
    int32_t handle;
    int32_t wanted;  // InfoRequest.PageNumber
    ScanState& state;
    PageStateHolder* holder;  // may be null
    int64_t pages;            // pages counted so far; the located page's number at the end
    int32_t pendingControl;   // graphic control extension waiting for the next page, 0 if none
    int32_t pagePos;          // first byte of the page being read
    bool found;
};

// The page's head goes straight into the record: an image's descriptor, or a text page's
// header, from which its descriptor is made once it has been read.
uint8_t* pageStarts(ScanWalk& walk, PageKind kind) {
    const bool image = kind == PageKind::Image;
    walk.pagePos = offsetBefore(walk.handle, image ? 1 : 2);
    return image ? walk.state.Descriptor : walk.state.TextHeader;
}

// A page has been met: it becomes the located page, and claims the graphic control extension
// seen since the page before it.
void pageRead(ScanWalk& walk, PageKind kind) {
    ScanState& state = walk.state;
    const bool image = kind == PageKind::Image;
    if (!image) {
        // A text page is described like an image: its grid is the page, with no local table and
        // no interlacing.
        std::memcpy(state.Descriptor, state.TextHeader, kTextGridBytes);
        state.Descriptor[kDescriptorPackedAt] = 0;
    }
    state.PagePos = walk.pagePos;
    if (walk.pages == 0) {
        state.FirstPagePos = walk.pagePos;
        state.FirstControlPos = walk.pendingControl;
    }
    // The head of the page has just been read in full, so this is where the handle stands.
    state.DataPos = offsetAfter(walk.pagePos, image ? kImagePageHeadBytes : kTextPageHeadBytes);
    state.ControlPos = walk.pendingControl;
    walk.pendingControl = 0;
    state.IsTextPage = image ? 0 : 1;
    walk.pages += 1;
    walk.found = walk.pages >= walk.wanted;
}

// Only the looping extension is interpreted; every other application's data is passed over.
int32_t passApplication(ScanWalk& walk) {
    uint8_t identifier[kApplicationIdBytes];
    int32_t result = readSizedBlock(walk.handle, kApplicationIdBytes, identifier);
    if (result != ResultOk) return result;
    if (std::memcmp(identifier, kLoopApplication, kApplicationIdBytes) == 0) {
        result = readSizedBlock(walk.handle, kLoopBlockBytes, walk.state.LoopBlock);
        if (result != ResultOk) return result;
        walk.state.HasLoop = 1;
    }
    return readSubBlocks(walk.handle, nullptr, nullptr);
}

int32_t passExtension(ScanWalk& walk, uint8_t label) {
    if (label == kGraphicControlLabel) {
        // The graphic control extension belongs to the next page, so remember where its block
        // starts and let the page that follows claim it. The located page keeps its own: a
        // control extension that no page follows (one before the trailer) belongs to nothing.
        walk.pendingControl = currentOffset(walk.handle);
    } else if (label == kApplicationLabel) {
        return passApplication(walk);
    }
    return readSubBlocks(walk.handle, nullptr, nullptr);
}

int32_t trailerMet(ScanWalk& walk) {
    if (walk.pages == 0) return ResultBadFormat;  // a file without any page
    // The last page found stays the located one: a number beyond the end means it.
    if (walk.holder) walk.holder->PageCount = static_cast<int32_t>(walk.pages);
    return ResultOk;
}

// A new record: the header and the global palette are read once, for the record's life.
int32_t readFileStart(int32_t handle, ScanState& state) {
    int32_t result = readHeader(handle, state.Header);
    if (result != ResultOk) return result;
    const uint8_t packed = state.Header[kScreenPackedAt];
    if (packed & kColorTableFlag)
        result = readColorTable(handle, packed & kTableSizeMask, state.GlobalPalette);
    return result;
}

// A kept record: the walk starts at the end of the page loaded last, at the kept page or at
// page 1, whichever reaches the target soonest. Returns false when the kept page is the one
// wanted and nothing needs to be read.
bool startFromKept(ScanWalk& walk, const PageStateHolder& holder) {
    ScanState& state = walk.state;
    const int64_t kept = holder.CachedPage;
    const int64_t target = holder.TargetPage;
    if (target == kept) {
        walk.pages = kept;
        return false;
    }
    if (state.ResumePos != 0 && target == kept + 1) {
        kernelSeek(walk.handle, state.ResumePos, kSeekFromStart);
        walk.pages = kept;
        walk.pendingControl = 0;
    } else if (target > kept) {
        // The walk meets the kept page again first and gives it back its control extension.
        kernelSeek(walk.handle, state.PagePos, kSeekFromStart);
        walk.pages = kept - 1;
        walk.pendingControl = state.ControlPos;
    } else {
        state.ControlPos = state.FirstControlPos;
        kernelSeek(walk.handle, state.FirstPagePos, kSeekFromStart);
        walk.pages = 0;
        walk.pendingControl = state.FirstControlPos;
    }
    return true;
}

void copyCompression(FileInfoRecord& info, const char* name) {
    // Only the name and its terminating zero: the rest of the field is the host's.
    std::memcpy(info.Compression, name, std::strlen(name) + 1);
}

void fillFileInfo(const ScanState& state, int64_t pageNumber, FileInfoRecord& info) {
    const uint8_t screenPacked = state.Header[kScreenPackedAt];
    const bool globalTable = (screenPacked & kColorTableFlag) != 0;
    const uint32_t width = readLe16(state.Descriptor + kWidthAt);
    const uint32_t height = readLe16(state.Descriptor + kHeightAt);
    // The depth is the global table's size field whether or not the table is present, and
    // whatever the page's local table.
    const uint32_t bitsPerPixel = static_cast<uint32_t>(colorTableDepth(screenPacked));

    info.Format = kFileInfoFormat;
    info.Width = static_cast<int32_t>(width);
    info.Height = static_cast<int32_t>(height);
    info.BitsPerPixel = static_cast<int32_t>(bitsPerPixel);
    info.Field60 = 0;
    info.Field64 = 0;
    // Rows rounded up to whole 32-bit words; the product fits in 32 bits for every 16-bit size.
    info.ImageSize = static_cast<int32_t>((width * bitsPerPixel + 31u) / 32u * 4u * height);
    copyCompression(info, state.IsTextPage ? "None" : "LZW");
    info.PageNumber = static_cast<int32_t>(pageNumber);
    if (state.HasLoop) {
        info.Flags |= kInfoHasLoop;
        info.LoopCount = static_cast<int32_t>(readLe16(state.LoopBlock + kLoopCountAt));
    }
    if (globalTable) info.Flags |= kInfoGlobalTable;
    if (state.Descriptor[kDescriptorPackedAt] & kInterlaceFlag) info.Flags |= kInfoInterlaced;
    info.ScreenWidth = static_cast<int32_t>(readLe16(state.Header + kScreenWidthAt));
    info.ScreenHeight = static_cast<int32_t>(readLe16(state.Header + kScreenHeightAt));
    if (globalTable) {
        std::memcpy(info.Palette, state.GlobalPalette, sizeof(info.Palette));
        info.BackgroundColor = kPaletteIndexForm + state.Header[kBackgroundIndexAt];
    }
}

}  // namespace

int32_t locatePage(InfoRequest& request) {
    PageStateHolder* const holder = request.Holder;
    ScanState* state = holder ? holder->State : nullptr;
    const bool kept = state != nullptr;
    if (!kept) {
        state = static_cast<ScanState*>(kernelAllocZero(sizeof(ScanState), 1));
        if (!state) return ResultNoMemory;
    }

    ScanWalk walk{request.FileHandle, request.PageNumber, *state, holder, 0, 0, 0, false};
    int32_t result = ResultOk;
    bool needWalk = true;
    if (kept) {
        needWalk = startFromKept(walk, *holder);
    } else {
        result = readFileStart(walk.handle, *state);
    }
    if (result == ResultOk && needWalk) result = walkBlocks<Labels::Read>(walk);

    if (result != ResultOk) {
        // A failed call keeps nothing: the record goes, new or kept, and the host's file
        // information stays as it was.
        kernelFree(state);
        if (holder) holder->State = nullptr;
        return result;
    }
    // The located page has not been loaded since, so the next walk cannot resume after it.
    state->ResumePos = 0;
    fillFileInfo(*state, walk.pages, *request.Info);
    if (holder) {
        holder->State = state;
    } else {
        kernelFree(state);
    }
    return ResultOk;
}

}  // namespace gif
