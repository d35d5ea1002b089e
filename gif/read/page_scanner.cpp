#include "gif/read/page_scanner.h"

#include <cstring>

#include "filter/results.h"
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
struct Walk {
    int32_t    handle;
    int32_t    wanted;          // InfoRequest.PageNumber
    ScanState& state;
    int64_t    pages;           // pages counted so far; the located page's number at the end
    int32_t    pendingControl;  // graphic control extension waiting for the next page, 0 if none
    bool       found;
};

// A page has been met at `position`: it becomes the located page, and claims the graphic
// control extension seen since the page before it.
void recordPage(Walk& walk, int32_t position, uint32_t headBytes, int32_t isTextPage) {
    ScanState& state = walk.state;
    state.PagePos = position;
    if (walk.pages == 0) {
        state.FirstPagePos = position;
        state.FirstControlPos = walk.pendingControl;
    }
    // The head of the page has just been read in full, so this is where the handle stands.
    state.DataPos = offsetAfter(position, headBytes);
    state.ControlPos = walk.pendingControl;
    walk.pendingControl = 0;
    state.IsTextPage = isTextPage;
    walk.pages += 1;
    walk.found = walk.pages >= walk.wanted;
}

int32_t passImage(Walk& walk) {
    const int32_t position = offsetBefore(walk.handle, 1);
    if (kernelRead(walk.handle, walk.state.Descriptor, kDescriptorBytes) != kDescriptorBytes) {
        return ResultReadFailed;
    }
    recordPage(walk, position, kImagePageHeadBytes, 0);
    if (walk.found) return ResultOk;
    // The scanner never decodes: a local colour table and the LZW minimum code size are
    // passed over in one seek, the data sub-blocks by the chain's own seeks.
    const uint8_t packed = walk.state.Descriptor[kDescriptorPackedAt];
    int32_t skip = 1;
    if (packed & kColorTableFlag) skip += colorTableBytes(packed);
    kernelSeek(walk.handle, skip, kSeekFromCurrent);
    return readSubBlocks(walk.handle, nullptr, nullptr);
}

int32_t passPlainText(Walk& walk) {
    const int32_t position = offsetBefore(walk.handle, 2);
    const int32_t result = readSizedBlock(walk.handle, kTextHeaderBytes, walk.state.TextHeader);
    if (result != ResultOk) return result;
    // A text page is described like an image: its grid is the page, with no local table and no
    // interlacing.
    std::memcpy(walk.state.Descriptor, walk.state.TextHeader, kTextGridBytes);
    walk.state.Descriptor[kDescriptorPackedAt] = 0;
    recordPage(walk, position, kTextPageHeadBytes, 1);
    if (walk.found) return ResultOk;
    return readSubBlocks(walk.handle, nullptr, nullptr);
}

// The graphic control extension belongs to the next page, so remember where its block starts
// and let the page that follows claim it. The located page keeps its own: a control extension
// that no page follows (one before the trailer) belongs to nothing.
int32_t passGraphicControl(Walk& walk) {
    walk.pendingControl = currentOffset(walk.handle);
    return readSubBlocks(walk.handle, nullptr, nullptr);
}

// Only the looping extension is interpreted; every other application's data is passed over.
int32_t passApplication(Walk& walk) {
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

int32_t passExtension(Walk& walk) {
    uint8_t label = 0;
    if (kernelRead(walk.handle, &label, 1) != 1) return ResultReadFailed;
    switch (label) {
        case kPlainTextLabel: return passPlainText(walk);
        case kGraphicControlLabel: return passGraphicControl(walk);
        case kApplicationLabel: return passApplication(walk);
        default: return readSubBlocks(walk.handle, nullptr, nullptr);
    }
}

// Walks block by block until the wanted page has been met or the trailer is reached.
int32_t walkToPage(Walk& walk, PageStateHolder* holder) {
    for (;;) {
        uint8_t introducer = 0;
        int32_t result = readIntroducer(walk.handle, &introducer);
        if (result != ResultOk) return result;
        if (introducer == kTrailer) {
            if (walk.pages == 0) return ResultBadFormat;  // a file without any page
            // The last page found stays the located one: a number beyond the end means it.
            if (holder) holder->PageCount = static_cast<int32_t>(walk.pages);
            return ResultOk;
        }
        result = introducer == kImageSeparator ? passImage(walk) : passExtension(walk);
        if (result != ResultOk || walk.found) return result;
    }
}

// A new record: the header and the global palette are read once, for the record's life.
int32_t readFileStart(int32_t handle, ScanState& state) {
    int32_t result = readHeader(handle, state.Header);
    if (result != ResultOk) return result;
    const uint8_t packed = state.Header[kScreenPackedAt];
    if (packed & kColorTableFlag) result = readColorTable(handle, packed & kTableSizeMask, state.GlobalPalette);
    return result;
}

// A kept record: the walk starts at the end of the page loaded last, at the kept page or at
// page 1, whichever reaches the target soonest. Returns false when the kept page is the one
// wanted and nothing needs to be read.
bool startFromKept(Walk& walk, const PageStateHolder& holder) {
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

    Walk walk{request.FileHandle, request.PageNumber, *state, 0, 0, false};
    int32_t result = ResultOk;
    bool needWalk = true;
    if (kept) {
        needWalk = startFromKept(walk, *holder);
    } else {
        result = readFileStart(walk.handle, *state);
    }
    if (result == ResultOk && needWalk) result = walkToPage(walk, holder);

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
