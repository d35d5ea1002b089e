#include "tools/gifkit/stream_walk.h"

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"

namespace {

constexpr int kHeaderBytes = 13;
constexpr int kDescriptorBytes = 9;
constexpr int kTextHeaderBytes = 12;

struct Walk {
    int32_t handle;
    bool collectComments;
    bool hasComment = false;
    std::string comment;  // the last comment so far
    StreamWalk* out;
};

void countPage(Walk& walk) {
    walk.out->pages += 1;
    if (walk.collectComments) walk.out->comments.push_back(walk.hasComment ? walk.comment : std::string());
}

int32_t passImage(Walk& walk) {
    uint8_t descriptor[kDescriptorBytes];
    if (kernelRead(walk.handle, descriptor, kDescriptorBytes) != kDescriptorBytes) return ResultReadFailed;
    const uint8_t packed = descriptor[kDescriptorPackedAt];
    int32_t skip = 1;  // the LZW minimum code size, after any local colour table
    if (packed & kColorTableFlag) skip += 3 * colorTableEntries(packed);
    kernelSeek(walk.handle, skip, kSeekFromCurrent);
    const int32_t result = gif::readSubBlocks(walk.handle, nullptr, nullptr);
    // The page counts once it is known; its comment is the one before its descriptor either way.
    countPage(walk);
    return result;
}

int32_t readCommentText(Walk& walk) {
    if (!walk.collectComments) return gif::readSubBlocks(walk.handle, nullptr, nullptr);
    uint8_t* text = nullptr;
    uint32_t length = 0;
    const int32_t result = gif::readSubBlocks(walk.handle, &text, &length);
    if (result != ResultOk) return result;
    walk.hasComment = true;
    walk.comment.assign(reinterpret_cast<const char*>(text), text ? length : 0);
    kernelFree(text);
    return ResultOk;
}

int32_t passExtension(Walk& walk, bool& wasPage) {
    uint8_t label = 0;
    if (kernelRead(walk.handle, &label, 1) != 1) return ResultReadFailed;
    if (label == kCommentLabel) return readCommentText(walk);
    if (label != kPlainTextLabel) return gif::readSubBlocks(walk.handle, nullptr, nullptr);
    uint8_t textHeader[kTextHeaderBytes];
    int32_t result = gif::readSizedBlock(walk.handle, kTextHeaderBytes, textHeader);
    if (result != ResultOk) return result;
    countPage(walk);
    result = gif::readSubBlocks(walk.handle, nullptr, nullptr);
    wasPage = result == ResultOk;
    return result;
}

int32_t walkBlocks(Walk& walk) {
    const int32_t handle = walk.handle;
    uint8_t header[kHeaderBytes];
    int32_t result = gif::readHeader(handle, header);
    if (result != ResultOk) return result;
    const uint8_t packed = header[kScreenPackedAt];
    if (packed & kColorTableFlag) kernelSeek(handle, 3 * colorTableEntries(packed), kSeekFromCurrent);
    bool afterPage = false;
    for (;;) {
        uint8_t introducer = 0;
        if (kernelRead(handle, &introducer, 1) != 1) {
            walk.out->endsAfterPage = afterPage;
            return ResultReadFailed;
        }
        kernelSeek(handle, -1, kSeekFromCurrent);
        result = gif::readIntroducer(handle, &introducer);
        if (result != ResultOk) return result;
        if (introducer == kTrailer) {
            walk.out->reachedTrailer = true;
            return ResultOk;
        }
        afterPage = false;
        if (introducer == kImageSeparator) {
            result = passImage(walk);
            afterPage = result == ResultOk;
        } else {
            result = passExtension(walk, afterPage);
        }
        if (result != ResultOk) return result;
    }
}

}  // namespace

StreamWalk walkGifStream(const std::string& path, bool collectComments) {
    StreamWalk out;
    const int32_t handle = kernelOpen(path.c_str(), kOpenReadOnly, kPermissionRead);
    if (handle < 0) {
        out.result = ResultOpenFailed;
        return out;
    }
    Walk walk{handle, collectComments, false, std::string(), &out};
    out.result = walkBlocks(walk);
    kernelClose(handle);
    return out;
}
