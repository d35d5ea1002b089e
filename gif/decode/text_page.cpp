#include "gif/decode/text_page.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the mingw C++ headers define it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "platform/text_drawing.h"
#endif

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "gif/read/scan_state.h"
#include "gif/read/stream.h"
#include "host/kernel_services.h"

namespace gif {

namespace {

// The system's text drawing, as the page uses it: a fixed-pitch font of the OEM character set,
// white text on a surface cleared to black, drawn without background, each character's cell
// placed by its top-left corner.
constexpr int kFontWeightNormal = 400;
constexpr uint32_t kOemCharacterSet = 255;
constexpr uint32_t kDefaultPrecision = 0;
constexpr uint32_t kDefaultQuality = 0;
constexpr uint32_t kFixedPitchAnyFamily = 1;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr int kTransparentBackground = 1;
constexpr unsigned kAlignLeftTop = 0;
constexpr uint32_t kFillBlackness = 0x42;

// Bytes outside the printable range of the OEM set are drawn as spaces.
constexpr uint8_t kFirstDrawable = 0x20;
constexpr uint8_t kLastDrawable = 0xF7;
constexpr uint8_t kSpace = 0x20;

constexpr int kMaxPackedBits = 7;  // deeper rows hold one palette index per byte

struct TextPage {
    uint32_t width;   // grid width: pixels per row
    uint32_t height;  // grid height: rows
    uint32_t cellWidth;
    uint32_t cellHeight;
    uint8_t foreground;
    uint8_t background;
    int32_t bitsPerPixel;
    uint32_t surfaceRowBytes;  // one surface row, padded to 16 bits
};

TextPage describePage(const ScanState& state, const BitmapRecord& bitmap) {
    const uint8_t* header = state.TextHeader;
    TextPage page;
    page.width = readLe16(header + kWidthAt);
    page.height = readLe16(header + kHeightAt);
    page.cellWidth = header[kCellWidthAt];
    page.cellHeight = header[kCellHeightAt];
    page.foreground = header[kTextForegroundAt];
    page.background = header[kTextBackgroundAt];
    page.bitsPerPixel = bitmap.BitsPerPixel;
    page.surfaceRowBytes = 2 * ((page.width + 15) / 16);
    return page;
}

bool packsBits(int32_t bitsPerPixel) { return bitsPerPixel >= 1 && bitsPerPixel <= kMaxPackedBits; }

uint32_t expandedRowBytes(const TextPage& page) {
    if (packsBits(page.bitsPerPixel)) {
        return (page.width * static_cast<uint32_t>(page.bitsPerPixel) + 7) / 8;
    }
    return page.width;
}

// The kernel's row size is asked for, but the buffer must hold the surface row first and the
// expanded row afterwards whatever the kernel answers; at least one byte, so that an empty row
// is still a block.
int32_t rowBufferBytes(const TextPage& page) {
    const int32_t width = static_cast<int32_t>(page.width);
    int64_t bytes = kernelRowSize(width, 1, width, page.bitsPerPixel);
    const int64_t surfaceRow = page.surfaceRowBytes;
    const int64_t expandedRow = expandedRowBytes(page);
    if (bytes < surfaceRow) bytes = surfaceRow;
    if (bytes < expandedRow) bytes = expandedRow;
    if (bytes < 1) bytes = 1;
    return static_cast<int32_t>(bytes);
}

uint8_t drawableByte(uint8_t byte) {
    return byte < kFirstDrawable || byte > kLastDrawable ? kSpace : byte;
}

// One byte per whole cell, left to right and top to bottom, until the text runs out. A strip
// narrower than a cell at the right or bottom stays empty, and so does the whole page when a
// cell has no width or height.
void drawText(HDC context, const TextPage& page, const uint8_t* text, uint32_t length) {
    if (page.cellWidth == 0 || page.cellHeight == 0) return;
    const uint32_t usableWidth = page.width / page.cellWidth * page.cellWidth;
    const uint32_t usableHeight = page.height / page.cellHeight * page.cellHeight;
    uint32_t drawn = 0;
    for (uint32_t y = 0; y < usableHeight && drawn < length; y += page.cellHeight) {
        for (uint32_t x = 0; x < usableWidth && drawn < length; x += page.cellWidth) {
            const char character = static_cast<char>(drawableByte(text[drawn++]));
            TextOutA(context, static_cast<int>(x), static_cast<int>(y), &character, 1);
        }
    }
}

// Draws the text into a monochrome surface and copies its bits, M bytes per row, into
// `surfaceCopy`. Fails only when the surface or the font cannot be had.
int32_t renderSurface(const TextPage& page, const uint8_t* text, uint32_t length,
                      uint8_t* surfaceCopy) {
    const int width = static_cast<int>(page.width);
    const int height = static_cast<int>(page.height);
    HBITMAP surface = CreateBitmap(width, height, 1, 1, nullptr);
    if (!surface) return ResultNoMemory;
    HFONT font = CreateFontA(static_cast<int>(page.cellHeight), static_cast<int>(page.cellWidth), 0,
                             0, kFontWeightNormal, 0, 0, 0, kOemCharacterSet, kDefaultPrecision,
                             kDefaultPrecision, kDefaultQuality, kFixedPitchAnyFamily, nullptr);
    if (!font) {
        DeleteObject(surface);
        return ResultNoMemory;
    }

    HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    HDC memory = CreateCompatibleDC(display);
    HGDIOBJ previousSurface = SelectObject(memory, surface);
    HGDIOBJ previousFont = SelectObject(memory, font);
    SetTextColor(memory, kWhite);
    SetBkMode(memory, kTransparentBackground);
    SetTextAlign(memory, kAlignLeftTop);
    PatBlt(memory, 0, 0, width, height, kFillBlackness);

    if (length > 0) drawText(memory, page, text, length);

    SelectObject(memory, previousSurface);
    SelectObject(memory, previousFont);
    DeleteDC(memory);
    DeleteDC(display);
    DeleteObject(font);
    GetBitmapBits(surface, static_cast<long>(page.height * page.surfaceRowBytes), surfaceCopy);
    DeleteObject(surface);
    return ResultOk;
}

// Turns the surface row at the start of `row` into the page's row at its depth, in place.
// Pixels go from the right: pixel x lands at or beyond bit x, so every surface bit is read
// before an expanded pixel covers it. Bits after the last pixel keep what the buffer held.
void expandRow(uint8_t* row, const TextPage& page) {
    const int32_t bits = page.bitsPerPixel;
    if (!packsBits(bits)) {
        for (uint32_t x = page.width; x-- > 0;) {
            const bool drawn = (row[x >> 3] >> (7 - (x & 7))) & 1;
            row[x] = drawn ? page.foreground : page.background;
        }
        return;
    }
    const uint32_t mask = (1u << bits) - 1;
    const uint32_t foreground = page.foreground & mask;
    const uint32_t background = page.background & mask;
    if (bits == 1) {
        // Each pixel keeps its place: a whole byte of surface bits maps to a byte of pixels.
        const uint8_t drawnBits = foreground ? 0xFF : 0x00;
        const uint8_t blankBits = background ? 0xFF : 0x00;
        for (uint32_t i = 0; i < page.width / 8; ++i) {
            row[i] = static_cast<uint8_t>((row[i] & drawnBits) | (~row[i] & blankBits));
        }
        if (page.width % 8) {
            const uint32_t i = page.width / 8;
            const uint8_t pixels = static_cast<uint8_t>(0xFF << (8 - page.width % 8));
            const uint8_t expanded =
                static_cast<uint8_t>((row[i] & drawnBits) | (~row[i] & blankBits));
            row[i] = static_cast<uint8_t>((row[i] & ~pixels) | (expanded & pixels));
        }
        return;
    }
    for (uint32_t x = page.width; x-- > 0;) {
        const bool drawn = (row[x >> 3] >> (7 - (x & 7))) & 1;
        const uint32_t value = drawn ? foreground : background;
        const uint32_t first = x * static_cast<uint32_t>(bits);
        const uint32_t byte = first >> 3;
        const uint32_t offset = first & 7;
        if (offset + static_cast<uint32_t>(bits) <= 8) {
            const uint32_t shift = 8 - offset - static_cast<uint32_t>(bits);
            row[byte] = static_cast<uint8_t>((row[byte] & ~(mask << shift)) | (value << shift));
        } else {
            // The pixel runs into the next byte: both bytes as one 16-bit value, first byte high.
            const uint32_t shift = 16 - offset - static_cast<uint32_t>(bits);
            uint32_t pair = (static_cast<uint32_t>(row[byte]) << 8) | row[byte + 1];
            pair = (pair & ~(mask << shift)) | (value << shift);
            row[byte] = static_cast<uint8_t>(pair >> 8);
            row[byte + 1] = static_cast<uint8_t>(pair);
        }
    }
}

int32_t deliverRows(LoadRequest& request, const TextPage& page, const uint8_t* surfaceCopy,
                    uint8_t* row) {
    for (uint32_t r = 0; r < page.height; ++r) {
        const uint8_t* surfaceRow = surfaceCopy + static_cast<size_t>(r) * page.surfaceRowBytes;
        for (uint32_t i = 0; i < page.surfaceRowBytes; ++i) row[i] = surfaceRow[i];
        expandRow(row, page);
        int32_t flags = kRowAlways;
        if (r == 0) flags |= kRowFirst;
        if (r == page.height - 1) flags |= kRowLast;
        const int32_t result = request.Callback(request.UserData, request.Bitmap, row, flags,
                                                static_cast<int32_t>(r), 1, request.CallbackArg);
        if (result != ResultOk) return result;
    }
    return ResultOk;
}

}  // namespace

int32_t renderTextPage(LoadRequest& request, ScanState& state, int32_t handle) {
    const TextPage page = describePage(state, *request.Bitmap);

    uint8_t* row = static_cast<uint8_t*>(kernelAlloc(rowBufferBytes(page)));
    if (!row) return ResultNoMemory;
    // At most 65535 rows of 8192 bytes: well inside the kernel's signed sizes.
    const uint32_t surfaceBytes = page.height * page.surfaceRowBytes;
    uint8_t* surfaceCopy = static_cast<uint8_t*>(
        kernelAlloc(static_cast<int32_t>(surfaceBytes > 0 ? surfaceBytes : 1)));
    if (!surfaceCopy) {
        kernelFree(row);
        return ResultNoMemory;
    }
    uint8_t* text = nullptr;
    uint32_t length = 0;
    const int32_t read = readSubBlocks(handle, &text, &length);
    if (read != ResultOk) {
        kernelFree(surfaceCopy);
        kernelFree(row);
        return read;
    }

    int32_t result = renderSurface(page, text, length, surfaceCopy);
    if (result == ResultOk) result = deliverRows(request, page, surfaceCopy, row);

    if (text) kernelFree(text);
    kernelFree(surfaceCopy);
    kernelFree(row);
    // The text has been read, so the next page starts after its terminator whatever became of
    // this one.
    state.ResumePos = currentOffset(handle);
    return result;
}

}  // namespace gif
