#include "gif/decode/page_loader.h"

#include <cstring>

#include "filter/results.h"
#include "gif/decode/lzw_decoder.h"
#include "gif/decode/row_packer.h"
#include "gif/decode/text_page.h"
#include "gif/read/gif_format.h"
#include "gif/read/scan_state.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

// A callback result that lets an interlaced page handed over in decoding order go on.
constexpr int32_t kGoOnInterlaced = 2;

// Bytes of the row buffer: room for four bytes per pixel of the wider of the bitmap and the
// page, and never less than a stored row, which the row store copies out of it.
constexpr int64_t kRowBufferBytesPerPixel = 4;
constexpr int64_t kLargestBlock = 0x7FFFFFFF;

struct PageLoad {
    LoadRequest& request;
    BitmapRecord& bitmap;
    ScanState& state;
    int32_t handle;
    bool interlaced;
    bool stored;
};

int32_t rowFlags(int32_t callsMade, int32_t height, bool firstRow) {
    int32_t flags = kRowAlways;
    if (firstRow) flags |= kRowFirst;
    if (callsMade == height) flags |= kRowLast;
    return flags;
}

// The graphic control extension before the page: transparency, user input, delay, disposal.
int32_t applyGraphicControl(const PageLoad& load) {
    uint8_t block[kGraphicControlBytes];
    kernelSeek(load.handle, load.state.ControlPos, kSeekFromStart);
    const int32_t result = readSizedBlock(load.handle, kGraphicControlBytes, block);
    if (result != ResultOk) return result;
    const uint8_t packed = block[kControlPackedAt];
    BitmapRecord& bitmap = load.bitmap;
    uint32_t flags = bitmap.Flags & ~(kBitmapTransparent | kBitmapUserInput);
    if (packed & kTransparentColorFlag) flags |= kBitmapTransparent;
    if (packed & kUserInputFlag) flags |= kBitmapUserInput;
    bitmap.Flags = flags;
    bitmap.TransparentColor = kPaletteIndexForm | block[kTransparentIndexAt];
    // The file counts hundredths of a second, the host milliseconds.
    bitmap.Delay = readLe16(block + kDelayAt) * 10;
    bitmap.Disposal = (packed >> kDisposalShift) & kDisposalMask;
    return ResultOk;
}

// Evenly spaced greys from black to white. Rows of a depth outside 1 to 8 hold one full index
// per byte, so they get the ramp of 256.
int32_t greyRamp(int32_t bitsPerPixel, PaletteEntry* palette) {
    const int32_t bits = (bitsPerPixel >= 1 && bitsPerPixel <= 8) ? bitsPerPixel : 8;
    const int32_t count = colorTableEntriesForDepth(bits);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t grey = static_cast<uint8_t>(i * 255 / (count - 1));
        palette[i] = PaletteEntry{grey, grey, grey, 0};
    }
    return count;
}

// The local table, else the global one, else a grey ramp, as palette[0, count); the file ends
// up at the page's LZW minimum code size byte (or a text page's first sub-block).
int32_t choosePalette(const PageLoad& load, PaletteEntry* palette, int32_t* count) {
    kernelSeek(load.handle, load.state.DataPos, kSeekFromStart);
    const uint8_t pagePacked = load.state.Descriptor[kDescriptorPackedAt];
    const uint8_t screenPacked = load.state.Header[kScreenPackedAt];
    if (pagePacked & kColorTableFlag) {
        const int32_t result = readColorTable(load.handle, pagePacked & kTableSizeMask, palette);
        if (result != ResultOk) return result;
        *count = colorTableEntries(pagePacked);
    } else if (screenPacked & kColorTableFlag) {
        *count = colorTableEntries(screenPacked);
        std::memcpy(palette, load.state.GlobalPalette,
                    sizeof(PaletteEntry) * static_cast<size_t>(*count));
    } else {
        *count = greyRamp(load.bitmap.BitsPerPixel, palette);
    }
    return ResultOk;
}

// Hands one packed row over: to the callback in direct mode, to the bitmap's storage in stored
// mode (which counts as a result of 1).
int32_t handOver(const PageLoad& load, uint8_t* row, int32_t rowIndex, int32_t callsMade) {
    BitmapRecord& bitmap = load.bitmap;
    if (load.stored) {
        kernelStoreRow(&bitmap, row, rowIndex, bitmap.BytesPerLine);
        return ResultOk;
    }
    return load.request.Callback(load.request.UserData, &bitmap, row,
                                 rowFlags(callsMade, bitmap.Height, rowIndex == 0), rowIndex, 1,
                                 load.request.CallbackArg);
}

// Decodes, packs and hands over every row in the file's order. The result is the last row's,
// or whatever stopped the loop.
int32_t decodeRows(const PageLoad& load, DecoderState& decoder, uint8_t* row) {
    const BitmapRecord& bitmap = load.bitmap;
    const int32_t width = bitmap.Width;
    const int32_t height = bitmap.Height;
    int32_t result = ResultOk;
    int32_t pass = 0;
    int32_t rowIndex = 0;
    const PackInstructions packing = packInstructionsHere();
    for (int32_t calls = 1; calls <= height; ++calls) {
        const int32_t decoded = decodeRow(decoder, row, width);
        if (decoded < 0) return decoded;
        packRow(row, width, bitmap.BitsPerPixel, packing);
        result = handOver(load, row, rowIndex, calls);
        if (result != ResultOk && !(load.interlaced && result == kGoOnInterlaced)) return result;
        if (!load.interlaced) {
            ++rowIndex;
            continue;
        }
        rowIndex += kInterlacePass[pass].Step;
        while (rowIndex >= height && ++pass < kInterlacePasses)
            rowIndex = kInterlacePass[pass].FirstRow;
    }
    return result;
}

// The stored page, top to bottom, once the file is closed.
int32_t replayStoredRows(const PageLoad& load) {
    BitmapRecord& bitmap = load.bitmap;
    auto* row = static_cast<uint8_t*>(kernelAlloc(bitmap.BytesPerLine));
    if (!row) return ResultNoMemory;
    int32_t result = ResultOk;
    kernelBeginAccess(&bitmap);
    for (int32_t r = 0; r < bitmap.Height; ++r) {
        kernelFetchRow(&bitmap, row, r, bitmap.BytesPerLine);
        result = load.request.Callback(load.request.UserData, &bitmap, row,
                                       rowFlags(r + 1, bitmap.Height, r == 0), r, 1,
                                       load.request.CallbackArg);
        if (result != ResultOk) break;
    }
    kernelEndAccess(&bitmap);
    kernelFree(row);
    return result;
}

int64_t rowBufferBytes(const PageLoad& load) {
    const int64_t pageWidth = readLe16(load.state.Descriptor + kWidthAt);
    const int64_t widest = load.bitmap.Width > pageWidth ? load.bitmap.Width : pageWidth;
    int64_t bytes = kRowBufferBytesPerPixel * widest;
    if (load.stored && load.bitmap.BytesPerLine > bytes) bytes = load.bitmap.BytesPerLine;
    return bytes;
}

// What became of a page's data: the load's result so far, and whether the rows were decoded
// (the page's ending reached) or the set-up before them failed.
struct PageData {
    int32_t result;
    bool decoded;
};

// From the LZW minimum code size byte to the end of the page's data. The row buffer and the
// decoder's tables live only here; the file and the bitmap's storage are the caller's.
PageData decodeImagePage(const PageLoad& load) {
    uint8_t minCodeSize = 0;
    if (kernelRead(load.handle, &minCodeSize, 1) != 1) return {ResultReadFailed, false};
    // Wider code sizes would need codes beyond the 4096 of the table and above 12 bits.
    if (minCodeSize > kMaxMinCodeSize) return {ResultBadFormat, false};
    // Three blocks, taken in this order and given back in the reverse: the row buffer (one
    // index a byte, then packed in place); the Dictionary, zero-filled, which holds the pending
    // stack of indices in its first 16 KiB and the staging area of decoded strings after it;
    // and the Stack, which holds the code table (4096 entries of 16 bytes), set up by the
    // decoder as far as a code can read it.
    const int64_t rowBytes = rowBufferBytes(load);
    auto* row = rowBytes <= kLargestBlock
                    ? static_cast<uint8_t*>(kernelAlloc(static_cast<int32_t>(rowBytes)))
                    : nullptr;
    if (!row) return {ResultNoMemory, false};
    void* dictionary = kernelAllocZero(kDictionaryBytes, 1);
    if (!dictionary) {
        kernelFree(row);
        return {ResultNoMemory, false};
    }
    void* stack = kernelAlloc(kStackBytes);
    if (!stack) {
        kernelFree(dictionary);
        kernelFree(row);
        return {ResultNoMemory, false};
    }
    // Pixels that an early end code leaves unwritten are then zeros, never stale heap bytes.
    std::memset(row, 0, static_cast<size_t>(rowBytes));

    DecoderState decoder;
    startDecoder(decoder, load.handle, minCodeSize, dictionary, stack);
    const int32_t result = decodeRows(load, decoder, row);

    // Whatever ended the rows, the next page's scan goes on after this page's terminator.
    if (!decoder.TerminatorRead) readSubBlocks(load.handle, nullptr, nullptr);
    load.state.ResumePos = currentOffset(load.handle);
    kernelFree(stack);
    kernelFree(dictionary);
    kernelFree(row);
    return {result, true};
}

// The attributes that image and text pages share, as far as they come from the file: the
// graphic control extension and the palette. The file ends up at the page's data.
int32_t readPageAttributes(const PageLoad& load, PaletteEntry* palette, int32_t* colorCount) {
    if (load.state.ControlPos != 0) {
        const int32_t result = applyGraphicControl(load);
        if (result != ResultOk) return result;
    }
    return choosePalette(load, palette, colorCount);
}

void setPageAttributes(const PageLoad& load, const PaletteEntry* palette, int32_t colorCount) {
    BitmapRecord& bitmap = load.bitmap;
    bitmap.ColorCount = colorCount;
    bitmap.Left = static_cast<int32_t>(readLe16(load.state.Descriptor + kLeftAt));
    bitmap.Top = static_cast<int32_t>(readLe16(load.state.Descriptor + kTopAt));
    if (colorCount > 0) bitmap.PaletteHandle = kernelCreatePalette(palette, colorCount);
    bitmap.RowOrder = 0;
    bitmap.Field48 = 0;
}

// The page from its data on, with the file open and the attributes set.
PageData loadPageData(LoadRequest& request, const PageLoad& load) {
    if (load.state.IsTextPage) return {renderTextPage(request, load.state, load.handle), true};
    return decodeImagePage(load);
}

}  // namespace

int32_t loadPage(LoadRequest& request) {
    // Only a located page can be loaded, and an image page only into a bitmap of at least one
    // pixel. A text page takes its size from its own grid, so an empty grid still loads.
    if (!request.Holder || !request.Holder->State) return ResultBadFormat;
    const bool imagePage = request.Holder->State->IsTextPage == 0;
    if (imagePage && (request.Bitmap->Width <= 0 || request.Bitmap->Height <= 0))
        return ResultBadFormat;

    const int32_t handle = kernelOpen(request.FileName, kOpenReadOnly, kPermissionRead);
    if (handle < 0) return ResultOpenFailed;
    ScanState& state = *request.Holder->State;
    BitmapRecord& bitmap = *request.Bitmap;
    const bool interlaced = (state.Descriptor[kDescriptorPackedAt] & kInterlaceFlag) != 0;
    // Interlaced rows go to the host top to bottom, from storage, unless it takes them as decoded.
    const bool stored = interlaced && request.DirectRows == 0;
    const PageLoad load{request, bitmap, state, handle, interlaced, stored};

    // Only the first colorCount entries are set and used.
    PaletteEntry palette[kPaletteEntries];
    int32_t colorCount = 0;
    const int32_t attributes = readPageAttributes(load, palette, &colorCount);
    if (attributes != ResultOk) {
        kernelClose(handle);
        return attributes;
    }

    if (!load.stored) {
        if (interlaced) bitmap.Flags |= kBitmapInterlacedOrder;
        setPageAttributes(load, palette, colorCount);
        const PageData data = loadPageData(request, load);
        kernelClose(handle);
        return data.result;
    }

    // Stored mode: the rows go to the bitmap's storage and are replayed from it.
    const int32_t storage = kernelAllocBitmap(&bitmap, 1);
    if (storage != 1) {
        kernelClose(handle);
        return storage;
    }
    kernelBeginAccess(&bitmap);
    setPageAttributes(load, palette, colorCount);
    const PageData data = loadPageData(request, load);
    if (!data.decoded) {
        // No row was stored: the storage goes, then the file, in reverse order of acquisition.
        kernelEndAccess(&bitmap);
        kernelFreeBitmap(&bitmap);
        kernelClose(handle);
        return data.result;
    }
    // The file is closed before the stored rows are replayed, the storage released last.
    kernelClose(handle);
    kernelEndAccess(&bitmap);
    const int32_t replayed = data.result == ResultOk ? replayStoredRows(load) : data.result;
    kernelFreeBitmap(&bitmap);
    return replayed;
}

}  // namespace gif
