#include "gif/write/gif_writer.h"

#include <algorithm>

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "gif/write/append_point.h"
#include "gif/write/block_writers.h"
#include "gif/write/lzw_encoder.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

constexpr int32_t kMaxGifSize = 0xFFFF;
constexpr uint8_t kVersion89a[6] = {'G', 'I', 'F', '8', '9', 'a'};

// What the host prepared for this save, and the file being written.
struct SaveContext {
    SaveRequest& request;
    BitmapRecord& prepared;
    PagePalette& palette;
    uint8_t* rowBuffer;
    int32_t bitsPerPixel;
    int32_t entries;  // 2^bitsPerPixel
    int32_t file;
    int32_t appendPos;  // where the appended page starts: the old trailer's offset
    // Appending: the page's first byte is still to go over the old trailer, once the rest of
    // the page and the new trailer are in the file.
    bool firstByteHeld;
    PaletteEntry globalColors[kPaletteEntries];  // the file's global table, as written or read
};

// Requests the writer refuses before the host is asked for anything.
int32_t checkRequest(const SaveRequest& request) {
    if (request.BitsPerPixel > 8 || request.BitsPerPixel < 1) return ResultBadBitsPerPixel;
    // The encoder takes a row's first pixel and the page's first row before it looks at the
    // size, so a page without rows or columns has no valid encoding. A page of more than
    // 65535 rows or columns cannot be described by a GIF image descriptor: written as the low
    // 16 bits, its size would not match its data.
    const BitmapRecord& source = *request.Bitmap;
    if (source.Width < 1 || source.Height < 1) return ResultBadFormat;
    if (source.Width > kMaxGifSize || source.Height > kMaxGifSize) return ResultBadFormat;
    const CommentRecord* comment = request.CommentSource;
    if (comment && comment->Text && comment->Length < 0) return ResultBadFormat;
    return ResultOk;
}

// The image descriptor states the prepared bitmap's size while the encoder walks the source
// bitmap's: they must agree, or the file would describe pixels it does not hold.
bool preparedMatchesSource(const BitmapRecord* source, const BitmapRecord* prepared,
                           const PagePalette* palette) {
    return prepared && palette && prepared->Width == source->Width &&
           prepared->Height == source->Height;
}

const PaletteEntry* globalTableSource(const SaveContext& save) {
    return (save.request.Flags & kSavePaletteGiven) ? save.request.Palette : save.palette.Entries;
}

// Header, logical screen descriptor, global colour table and the optional looping extension.
int32_t writeNewFileBlocks(SaveContext& save) {
    const SaveRequest& request = save.request;
    const PaletteEntry* globalSource = globalTableSource(save);
    const bool screenGiven = request.ScreenWidth != 0 && request.ScreenHeight != 0;
    const uint32_t screenWidth =
        static_cast<uint32_t>(screenGiven ? request.ScreenWidth : save.prepared.Width);
    const uint32_t screenHeight =
        static_cast<uint32_t>(screenGiven ? request.ScreenHeight : save.prepared.Height);
    const uint8_t depthField = static_cast<uint8_t>(save.bitsPerPixel - 1);

    uint8_t header[kHeaderBytes];
    std::copy(kVersion89a, kVersion89a + 6, header);
    writeLe16(header + kScreenWidthAt, screenWidth);
    writeLe16(header + kScreenHeightAt, screenHeight);
    // Global table present, colour resolution and table size both bpp - 1, not sorted.
    header[kScreenPackedAt] =
        static_cast<uint8_t>(kColorTableFlag | (depthField << kColorResolutionShift) | depthField);
    header[kBackgroundIndexAt] =
        (request.Flags & kSaveBackgroundGiven)
            ? resolveColorIndex(request.BackgroundColor, globalSource, save.entries)
            : 0;
    header[kAspectRatioAt] = 0;
    if (writeBytes(save.file, header, kHeaderBytes) != ResultOk) return ResultWriteFailed;

    if (writeColorTable(save.file, save.entries, globalSource) != ResultOk)
        return ResultWriteFailed;
    std::copy(globalSource, globalSource + save.entries, save.globalColors);
    return writeLoopExtension(save.file, request);
}

// A page whose palette matches the global table on red, green and blue needs no local table.
bool needsLocalTable(const SaveContext& save) {
    for (int32_t i = 0; i < save.entries; ++i) {
        const PaletteEntry& page = save.palette.Entries[i];
        const PaletteEntry& global = save.globalColors[i];
        if (page.Red != global.Red || page.Green != global.Green || page.Blue != global.Blue)
            return true;
    }
    return false;
}

// Writes the next of the page's first blocks, each of which starts with an extension
// introducer. An appended page leaves out its very first byte, which goes last, over the old
// trailer (finishAppend).
int32_t writePageStart(SaveContext& save, const uint8_t* bytes, int32_t count) {
    const int32_t held = save.firstByteHeld ? 1 : 0;
    save.firstByteHeld = false;
    return writeBytes(save.file, bytes + held, count - held);
}

// Comment, graphic control extension, image descriptor, local table, LZW minimum code size.
int32_t writePageBlocks(SaveContext& save, uint8_t minCodeSize) {
    const SaveRequest& request = save.request;
    const CommentRecord* comment = request.CommentSource;
    if (comment && comment->Text) {
        const uint8_t introducer[2] = {kExtensionIntroducer, kCommentLabel};
        if (writePageStart(save, introducer, 2) != ResultOk) return ResultWriteFailed;
        if (writeSubBlocks(save.file, comment->Text, static_cast<uint32_t>(comment->Length),
                           true) != ResultOk)
            return ResultWriteFailed;
    }
    uint8_t control[kGraphicControlExtensionBytes];
    makeGraphicControl(save.prepared, save.palette, control);
    if (writePageStart(save, control, kGraphicControlExtensionBytes) != ResultOk)
        return ResultWriteFailed;
    if (writeBytes(save.file, &kImageSeparator, 1) != ResultOk) return ResultWriteFailed;

    const bool local = needsLocalTable(save);
    uint8_t descriptor[kDescriptorBytes];
    writeLe16(descriptor + kLeftAt, static_cast<uint32_t>(save.prepared.Left));
    writeLe16(descriptor + kTopAt, static_cast<uint32_t>(save.prepared.Top));
    writeLe16(descriptor + kWidthAt, static_cast<uint32_t>(save.prepared.Width));
    writeLe16(descriptor + kHeightAt, static_cast<uint32_t>(save.prepared.Height));
    uint8_t packed = (request.Flags & kSaveInterlaced) ? kInterlaceFlag : 0;
    if (local) packed |= static_cast<uint8_t>(kColorTableFlag | (save.bitsPerPixel - 1));
    descriptor[kDescriptorPackedAt] = packed;
    if (writeBytes(save.file, descriptor, kDescriptorBytes) != ResultOk) return ResultWriteFailed;
    if (local && writeColorTable(save.file, save.entries, save.palette.Entries) != ResultOk)
        return ResultWriteFailed;
    return writeBytes(save.file, &minCodeSize, 1);
}

// An appended page is written after the old trailer, which keeps ending the file until the page
// and its own trailer are complete; then the page's first byte, an extension introducer, goes
// over the old trailer in one single-byte write. A process that dies at any point, or a write
// that fails, leaves the file as it was (bytes after its trailer are ignored by every reader),
// and the next append writes over them.
int32_t finishAppend(SaveContext& save) {
    if (kernelSeek(save.file, save.appendPos, kSeekFromStart) != save.appendPos)
        return ResultWriteFailed;
    return writeBytes(save.file, &kExtensionIntroducer, 1);
}

// Everything that goes into the open file, from the new file's header to the trailer.
int32_t writeToFile(SaveContext& save, bool appending) {
    SaveRequest& request = save.request;
    // The encoder sets its own geometry; the bit buffer starts empty.
    EncoderState state{};
    // A 1-bit page still needs the clear and end codes above its two indices.
    const uint8_t minCodeSize =
        static_cast<uint8_t>(save.bitsPerPixel == 1 ? 2 : save.bitsPerPixel);

    int32_t result = ResultOk;
    if (!appending && (result = writeNewFileBlocks(save)) != ResultOk) return result;
    if (writePageBlocks(save, minCodeSize) != ResultOk) return ResultWriteFailed;

    // The encoder's two blocks: its string table of packed slots, and the pair index of pages
    // of minimum code size 2 or the second half of the other pages' dictionary.
    void* stringTable = kernelAlloc(kEncoderTableBytes);
    if (!stringTable) return ResultNoMemory;
    void* pairIndex = kernelAlloc(kEncoderTableBytes);
    if (!pairIndex) {
        kernelFree(stringTable);
        return ResultNoMemory;
    }
    const int32_t encoded =
        encodePage(request, state, minCodeSize + 1, save.file, request.Bitmap, &save.prepared,
                   save.rowBuffer, request.Options, request.CallbackArg1, request.CallbackArg2,
                   stringTable, pairIndex, &save.palette);
    // A new file is ended even after a failed encoding, so what was written stays readable. A
    // failed appended page is not ended: the old trailer still ends the file before it.
    int32_t ended = ResultOk;
    if (encoded == ResultOk || !appending) {
        const uint8_t ending[2] = {kBlockTerminator, kTrailer};
        ended = writeBytes(save.file, ending, 2);
    }
    if (appending && encoded == ResultOk && ended == ResultOk) ended = finishAppend(save);
    kernelFree(pairIndex);
    kernelFree(stringTable);
    if (encoded != ResultOk) return encoded;
    return ended;
}

// Row buffer, file and blocks for a prepared bitmap. The row buffer is handed back to the
// caller, which passes it on to the host's release.
int32_t savePrepared(SaveRequest& request, BitmapRecord& prepared, PagePalette& palette,
                     uint8_t*& rowBuffer) {
    // One row as the host delivers it, and one byte per pixel after the conversion.
    const uint32_t rowBytes = std::max({static_cast<uint32_t>(request.Bitmap->BytesPerLine),
                                        static_cast<uint32_t>(prepared.BytesPerLine),
                                        static_cast<uint32_t>(prepared.Width)});
    rowBuffer = static_cast<uint8_t*>(kernelAlloc(static_cast<int32_t>(rowBytes)));
    if (!rowBuffer) return ResultNoMemory;

    SaveContext save{request,
                     prepared,
                     palette,
                     rowBuffer,
                     request.BitsPerPixel,
                     colorTableEntriesForDepth(request.BitsPerPixel),
                     -1,
                     -1,
                     false,
                     {}};
    // The page number only asks for appending; an appended page always goes last.
    const bool appendAsked = request.PageNumber > 1 || (request.Options & kOptionAppend);
    if (appendAsked) {
        save.file =
            openForAppend(request.FileName, save.bitsPerPixel, save.globalColors, &save.appendPos);
        // Another writer kept the file: creating it would wait as long and then empty it.
        if (save.file == kOpenBusy) return ResultCreateFailed;
    }
    const bool appending = save.file >= 0;
    save.firstByteHeld = appending;
    if (!appending) {
        save.file = kernelOpen(request.FileName, kOpenCreateTruncate, kPermissionWrite);
        if (save.file < 0) return ResultCreateFailed;
    }
    const int32_t result = writeToFile(save, appending);
    kernelClose(save.file);
    return result;
}

}  // namespace

int32_t savePage(SaveRequest& request) {
    const int32_t refused = checkRequest(request);
    if (refused != ResultOk) return refused;

    BitmapRecord* prepared = nullptr;
    PagePalette* palette = nullptr;
    uint8_t* rowBuffer = nullptr;
    int32_t result =
        request.PrepareBitmap(request.Bitmap, &prepared, request.BitsPerPixel, &request.Options, 0,
                              1, request.CallbackArg1, request.CallbackArg2, &palette);
    if (result >= 1) {
        result = preparedMatchesSource(request.Bitmap, prepared, palette)
                     ? savePrepared(request, *prepared, *palette, rowBuffer)
                     : ResultBadFormat;
    }
    // Whatever happened after the host prepared the bitmap, it gets everything back, last.
    request.ReleaseBitmap(request.Bitmap, &prepared, &request.Options, &rowBuffer, &palette);
    return result;
}

}  // namespace gif
