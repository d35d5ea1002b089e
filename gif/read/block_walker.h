// The walk over a GIF file's blocks, from the block after the global colour table to the
// trailer, shared by the page scanner, the comment reader and the writer's check of a file it is
// to append to. The walker knows the grammar; what a walk notes of the blocks it passes comes
// from four functions overloaded for the walk's own record (found by argument-dependent lookup):
//
//   uint8_t* pageStarts(Walk&, PageKind)          where the page's image descriptor or plain
//                                                 text header goes, asked before it is read
//   void     pageRead(Walk&, PageKind)            the page's head has been read; setting
//                                                 walk.found ends the walk at this page
//   int32_t  passExtension(Walk&, uint8_t label)  any extension but plain text, from just after
//                                                 its label to its terminator
//   int32_t  trailerMet(Walk&)                    the walk's result at the trailer
//
// The record also holds the `handle` to read from and the `found` flag. Every read, seek and
// result of the grammar itself is the same for every walk.
#pragma once

#include <cstdint>

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"

namespace gif {

enum class PageKind { Image, PlainText };

// How a walk passes what it does not need. The readers read the label byte after an extension
// introducer to tell the extensions apart, and pass an image's local colour table and LZW
// minimum code size in one seek. The writer's check only needs to reach the trailer: it seeks
// over the label, passes every extension, plain text included, as a chain of sub-blocks, and
// seeks over the local table and the code size one after the other.
enum class Labels { Read, SeekedOver };

// An image page: the descriptor is read; unless the walk stops here, the local colour table and
// the LZW minimum code size are passed over by seeks and the data sub-blocks by the chain's own
// seeks. The walk never decodes.
template <Labels labels, typename Walk>
int32_t passImage(Walk& walk) {
    uint8_t* descriptor = pageStarts(walk, PageKind::Image);
    if (kernelRead(walk.handle, descriptor, kDescriptorBytes) != kDescriptorBytes)
        return ResultReadFailed;
    pageRead(walk, PageKind::Image);
    if (walk.found) return ResultOk;
    const uint8_t packed = descriptor[kDescriptorPackedAt];
    if constexpr (labels == Labels::SeekedOver) {
        if (packed & kColorTableFlag)
            kernelSeek(walk.handle, colorTableBytes(packed), kSeekFromCurrent);
        kernelSeek(walk.handle, 1, kSeekFromCurrent);
    } else {
        kernelSeek(walk.handle, bytesBeforeImageData(packed), kSeekFromCurrent);
    }
    return readSubBlocks(walk.handle, nullptr, nullptr);
}

// A plain text page: its header, then, unless the walk stops here, its text passed over.
template <typename Walk>
int32_t passPlainText(Walk& walk) {
    uint8_t* header = pageStarts(walk, PageKind::PlainText);
    const int32_t result = readSizedBlock(walk.handle, kTextHeaderBytes, header);
    if (result != ResultOk) return result;
    pageRead(walk, PageKind::PlainText);
    if (walk.found) return ResultOk;
    return readSubBlocks(walk.handle, nullptr, nullptr);
}

// Block by block from the handle's position until a page ends the walk or the trailer is
// reached. Any failure ends the walk with its result.
template <Labels labels, typename Walk>
int32_t walkBlocks(Walk& walk) {
    for (;;) {
        uint8_t introducer = 0;
        int32_t result = readIntroducer(walk.handle, &introducer);
        if (result != ResultOk) return result;
        if (introducer == kTrailer) return trailerMet(walk);
        if (introducer == kImageSeparator) {
            result = passImage<labels>(walk);
        } else if constexpr (labels == Labels::SeekedOver) {
            kernelSeek(walk.handle, 1, kSeekFromCurrent);
            result = readSubBlocks(walk.handle, nullptr, nullptr);
        } else {
            uint8_t label = 0;
            if (kernelRead(walk.handle, &label, 1) != 1) return ResultReadFailed;
            result = label == kPlainTextLabel ? passPlainText(walk) : passExtension(walk, label);
        }
        if (result != ResultOk || walk.found) return result;
    }
}

}  // namespace gif
