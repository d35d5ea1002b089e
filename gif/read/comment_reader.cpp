#include "gif/read/comment_reader.h"

#include <algorithm>
#include <cstring>

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "gif/read/scan_state.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

// Comment extensions are not tied to pages: the one that belongs to a page is the last one
// before it, however many pages back that lies.
struct CommentWalk {
    int32_t handle;
    int32_t wanted;       // CommentRequest.PageNumber
    int64_t pages;        // pages counted so far
    bool    hasComment;
    int32_t commentPos;   // first count byte of the last comment's sub-blocks
    bool    found;
};

void countPage(CommentWalk& walk) {
    walk.pages += 1;
    walk.found = walk.pages >= walk.wanted;
}

int32_t passImage(CommentWalk& walk) {
    uint8_t descriptor[kDescriptorBytes];
    if (kernelRead(walk.handle, descriptor, kDescriptorBytes) != kDescriptorBytes) return ResultReadFailed;
    countPage(walk);
    if (walk.found) return ResultOk;
    const uint8_t packed = descriptor[kDescriptorPackedAt];
    int32_t skip = 1;  // the LZW minimum code size, after any local colour table
    if (packed & kColorTableFlag) skip += 3 * colorTableEntries(packed);
    kernelSeek(walk.handle, skip, kSeekFromCurrent);
    return readSubBlocks(walk.handle, nullptr, nullptr);
}

int32_t passExtension(CommentWalk& walk) {
    uint8_t label = 0;
    if (kernelRead(walk.handle, &label, 1) != 1) return ResultReadFailed;
    if (label == kPlainTextLabel) {
        uint8_t textHeader[kTextHeaderBytes];
        const int32_t result = readSizedBlock(walk.handle, kTextHeaderBytes, textHeader);
        if (result != ResultOk) return result;
        countPage(walk);
        if (walk.found) return ResultOk;
    } else if (label == kCommentLabel) {
        // Only remembered here; the text is read once the page is known.
        walk.hasComment = true;
        walk.commentPos = currentOffset(walk.handle);
    }
    return readSubBlocks(walk.handle, nullptr, nullptr);
}

int32_t walkToPage(CommentWalk& walk) {
    const int32_t handle = walk.handle;
    uint8_t header[kHeaderBytes];
    int32_t result = readHeader(handle, header);
    if (result != ResultOk) return result;
    const uint8_t packed = header[kScreenPackedAt];
    if (packed & kColorTableFlag) kernelSeek(handle, 3 * colorTableEntries(packed), kSeekFromCurrent);
    for (;;) {
        uint8_t introducer = 0;
        result = readIntroducer(handle, &introducer);
        if (result != ResultOk) return result;
        // At the trailer a page number beyond the last page gets the file's last comment.
        if (introducer == kTrailer) return walk.pages == 0 ? ResultBadFormat : ResultOk;
        result = introducer == kImageSeparator ? passImage(walk) : passExtension(walk);
        if (result != ResultOk || walk.found) return result;
    }
}

// Measures the comment at the walk's comment position and, with a buffer, copies what fits.
int32_t takeComment(int32_t handle, int32_t commentPos, CommentRequest& request) {
    kernelSeek(handle, commentPos, kSeekFromStart);
    uint8_t* text = nullptr;
    uint32_t length = 0;
    const int32_t result = readSubBlocks(handle, request.Buffer ? &text : nullptr, &length);
    if (result != ResultOk) return result;
    if (request.Buffer) {
        const uint32_t copied = std::min(request.BufferSize, length);
        if (copied > 0) std::memcpy(request.Buffer, text, copied);
        kernelFree(text);
    }
    return static_cast<int32_t>(length);
}

}  // namespace

int32_t readComment(CommentRequest& request) {
    if (request.Kind != kCommentKind) return 0;
    const int32_t handle = kernelOpen(request.FileName, kOpenReadOnly, kPermissionRead);
    if (handle < 0) return ResultOpenFailed;
    CommentWalk walk{handle, request.PageNumber, 0, false, 0, false};
    int32_t result = walkToPage(walk);
    if (result == ResultOk) result = walk.hasComment ? takeComment(handle, walk.commentPos, request) : 0;
    kernelClose(handle);
    return result;
}

}  // namespace gif
