#include "gif/read/comment_reader.h"

#include <algorithm>
#include <cstring>

#include "filter/results.h"
#include "gif/read/block_walker.h"
#include "gif/read/gif_format.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

// Comment extensions are not tied to pages: the one that belongs to a page is the last one
// before it, however many pages back that lies.
struct CommentWalk {
    int32_t handle;
    int32_t wanted;  // CommentRequest.PageNumber
    int64_t pages;   // pages counted so far
    bool hasComment;
    int32_t commentPos;  // first count byte of the last comment's sub-blocks
    bool found;
    uint8_t head[kTextHeaderBytes];  // a page's descriptor or text header, looked at and dropped
};

uint8_t* pageStarts(CommentWalk& walk, PageKind) { return walk.head; }

void pageRead(CommentWalk& walk, PageKind) {
    walk.pages += 1;
    walk.found = walk.pages >= walk.wanted;
}

int32_t passExtension(CommentWalk& walk, uint8_t label) {
    if (label == kCommentLabel) {
        // Only remembered here; the text is read once the page is known.
        walk.hasComment = true;
        walk.commentPos = currentOffset(walk.handle);
    }
    return readSubBlocks(walk.handle, nullptr, nullptr);
}

// At the trailer a page number beyond the last page gets the file's last comment.
int32_t trailerMet(CommentWalk& walk) { return walk.pages == 0 ? ResultBadFormat : ResultOk; }

int32_t walkToPage(CommentWalk& walk) {
    uint8_t header[kHeaderBytes];
    const int32_t result = readHeader(walk.handle, header);
    if (result != ResultOk) return result;
    const uint8_t packed = header[kScreenPackedAt];
    if (packed & kColorTableFlag)
        kernelSeek(walk.handle, colorTableBytes(packed), kSeekFromCurrent);
    return walkBlocks<Labels::Read>(walk);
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
    CommentWalk walk{handle, request.PageNumber, 0, false, 0, false, {}};
    int32_t result = walkToPage(walk);
    if (result == ResultOk)
        result = walk.hasComment ? takeComment(handle, walk.commentPos, request) : 0;
    kernelClose(handle);
    return result;
}

}  // namespace gif
