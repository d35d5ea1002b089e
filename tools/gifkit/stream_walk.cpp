#include "tools/gifkit/stream_walk.h"

#include <algorithm>
#include <cstdio>

#include "filter/results.h"
#include "gif/read/block_walker.h"
#include "gif/read/gif_format.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"

namespace {

// The record of gifkit's walk for the filter's block walker; the four functions after it are
// found for it by argument-dependent lookup, in the record's own namespace.
struct GifkitWalk {
    int32_t handle = -1;
    bool found = false;
    bool collectComments = false;
    bool collectHeads = false;
    StreamWalk::PageHead nextHead;  // of the page to come: its graphic control block so far
    StreamWalk* out = nullptr;
    bool hasComment = false;
    std::string comment;                 // the last comment so far
    std::vector<std::string> sincePage;  // the comments since the last page, in order
    uint8_t head[kTextHeaderBytes] = {};
    gif::PageKind lastKind = gif::PageKind::Image;
    int32_t lastDataPos = 0;  // just after the last page's head
    bool blockAfterPage = false;
    int32_t pageStart = 0;  // of the page whose head is being read
    bool pageOpen = false;  // the last head's page has not been seen to end yet
};

using gif::PageKind;

// The page before ends where the block after it starts, whose first `consumed` bytes (its
// introducer, and an extension's label) have been read.
void closePage(GifkitWalk& walk, int32_t consumed) {
    if (!walk.pageOpen) return;
    walk.pageOpen = false;
    walk.out->heads.back().end = gif::currentOffset(walk.handle) - consumed;
}

int32_t consumedBefore(PageKind kind) { return kind == PageKind::Image ? 1 : 2; }

uint8_t* pageStarts(GifkitWalk& walk, PageKind kind) {
    if (walk.collectHeads) {
        closePage(walk, consumedBefore(kind));
        walk.pageStart = gif::currentOffset(walk.handle) - consumedBefore(kind);
    }
    return walk.head;
}

void pageRead(GifkitWalk& walk, PageKind kind) {
    walk.out->pages += 1;
    if (walk.collectComments) {
        walk.out->comments.push_back(walk.hasComment ? walk.comment : std::string());
        // All but the last comment before a page are hidden by it.
        for (size_t i = 0; i + 1 < walk.sincePage.size(); ++i)
            walk.out->strayComments.push_back({walk.out->pages, walk.sincePage[i]});
        walk.sincePage.clear();
    }
    if (walk.collectHeads) {
        walk.nextHead.text = kind == PageKind::PlainText;
        walk.nextHead.left = walk.head[kLeftAt] | walk.head[kLeftAt + 1] << 8;
        walk.nextHead.top = walk.head[kTopAt] | walk.head[kTopAt + 1] << 8;
        walk.nextHead.width = walk.head[kWidthAt] | walk.head[kWidthAt + 1] << 8;
        walk.nextHead.height = walk.head[kHeightAt] | walk.head[kHeightAt + 1] << 8;
        walk.nextHead.start = walk.pageStart;
        walk.out->heads.push_back(walk.nextHead);
        walk.nextHead = StreamWalk::PageHead{};
        walk.pageOpen = true;
    }
    walk.lastKind = kind;
    walk.lastDataPos = gif::currentOffset(walk.handle);
    walk.blockAfterPage = false;
}

// An application extension other than the looping one, or an extension of a label this format
// does not define: passed, and named for the warnings of a rewrite.
int32_t noteOtherBlock(GifkitWalk& walk, uint8_t label) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    const int32_t result = gif::readSubBlocks(walk.handle, &data, &length);
    if (result != ResultOk) return result;
    std::string name;
    if (label == kApplicationLabel) {
        const bool loop = data && length >= kApplicationIdBytes &&
                          std::equal(data, data + kApplicationIdBytes, kLoopApplication);
        if (!loop) {
            std::string identifier;
            for (uint32_t i = 0; data && i < length && i < kApplicationIdBytes; ++i)
                identifier += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
            name = "the application extension \"" + identifier + "\"";
        }
    } else {
        char text[48];
        std::snprintf(text, sizeof text, "the extension of label 0x%02X", label);
        name = text;
    }
    kernelFree(data);
    if (!name.empty()) walk.out->otherBlocks.push_back({walk.out->pages + 1, name});
    return ResultOk;
}

int32_t passExtension(GifkitWalk& walk, uint8_t label) {
    walk.blockAfterPage = true;
    closePage(walk, 2);
    if (label == kGraphicControlLabel && walk.collectHeads) {
        uint8_t* block = nullptr;
        uint32_t length = 0;
        const int32_t result = gif::readSubBlocks(walk.handle, &block, &length);
        if (result != ResultOk) return result;
        // The page loader reads the first four bytes of the extension's data.
        walk.nextHead.hasControl = block && length >= kGraphicControlBytes;
        if (walk.nextHead.hasControl)
            std::copy(block, block + kGraphicControlBytes, walk.nextHead.control);
        kernelFree(block);
        return ResultOk;
    }
    if (walk.collectComments && label != kCommentLabel && label != kGraphicControlLabel)
        return noteOtherBlock(walk, label);
    if (label != kCommentLabel || !walk.collectComments)
        return gif::readSubBlocks(walk.handle, nullptr, nullptr);
    uint8_t* text = nullptr;
    uint32_t length = 0;
    const int32_t result = gif::readSubBlocks(walk.handle, &text, &length);
    if (result != ResultOk) return result;
    walk.hasComment = true;
    walk.comment.assign(reinterpret_cast<const char*>(text), text ? length : 0);
    walk.sincePage.push_back(walk.comment);
    kernelFree(text);
    return ResultOk;
}

int32_t trailerMet(GifkitWalk& walk) {
    closePage(walk, 1);
    if (walk.out->pages == 0) return ResultBadFormat;
    walk.out->endComments = std::move(walk.sincePage);
    return ResultOk;
}

// After a walk that ran out: whether the last page is complete and the file ends right there,
// or ends inside that page's data.
void lookAtTheEnd(GifkitWalk& walk) {
    if (walk.out->pages == 0 || walk.blockAfterPage) return;
    kernelSeek(walk.handle, walk.lastDataPos, kSeekFromStart);
    if (walk.lastKind == gif::PageKind::Image) {
        kernelSeek(walk.handle, bytesBeforeImageData(walk.head[kDescriptorPackedAt]),
                   kSeekFromCurrent);
    }
    if (gif::readSubBlocks(walk.handle, nullptr, nullptr) != ResultOk) {
        walk.out->lastPageCut = true;
        return;
    }
    closePage(walk, 0);
    uint8_t next = 0;
    walk.out->endsAfterPage = kernelRead(walk.handle, &next, 1) == 0;
}

}  // namespace

PageControl controlOf(const StreamWalk::PageHead& head) {
    PageControl control;
    if (!head.hasControl) return control;
    const uint8_t packed = head.control[kControlPackedAt];
    control.transparent = (packed & kTransparentColorFlag) != 0;
    control.userInput = (packed & kUserInputFlag) != 0;
    control.disposal = disposalFrom(packed >> kDisposalShift);
    control.delayCs = head.control[kDelayAt] | head.control[kDelayAt + 1] << 8;
    control.transparentIndex = head.control[kTransparentIndexAt];
    return control;
}

StreamWalk walkGifStream(const std::string& path, bool collectComments, bool collectHeads) {
    StreamWalk out;
    const int32_t handle = kernelOpen(path.c_str(), kOpenReadOnly, kPermissionRead);
    if (handle < 0) {
        out.result = ResultOpenFailed;
        return out;
    }
    GifkitWalk walk;
    walk.handle = handle;
    walk.collectComments = collectComments;
    walk.collectHeads = collectHeads;
    walk.out = &out;
    uint8_t header[kHeaderBytes];
    out.result = gif::readHeader(handle, header);
    if (out.result == ResultOk) {
        const uint8_t packed = header[kScreenPackedAt];
        if (packed & kColorTableFlag) kernelSeek(handle, colorTableBytes(packed), kSeekFromCurrent);
        out.screenEnd = gif::currentOffset(handle);
        out.result = gif::walkBlocks<gif::Labels::Read>(walk);
        if (out.result == ResultReadFailed) lookAtTheEnd(walk);
    }
    kernelClose(handle);
    return out;
}
