// Loading pages in tests: a ScanState made from the file's bytes the way the scanner leaves it,
// a bitmap and a LoadRequest around it, and a RowCallback that records every row it is given;
// and every page of a file through the host helper, as a host pages through it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filter/records.h"
#include "gif/read/gif_format.h"
#include "gif/read/scan_state.h"
#include "gifhost.h"
#include "host/kernel_services.h"
#include "tests/support/filter_module.h"
#include "tests/support/rows.h"

namespace decodetest {

// Walks the bytes to page `page` (from 1) as the scanner does: positions of the page, its data
// and its graphic control extension. Returns false when the walk fails.
inline bool locate(const std::vector<uint8_t>& gif, int page, ScanState& state) {
    std::memset(&state, 0, sizeof(state));
    if (gif.size() < 13) return false;
    std::memcpy(state.Header, gif.data(), 13);
    size_t at = 13;
    const uint8_t screen = gif[kScreenPackedAt];
    if (screen & kColorTableFlag) {
        const int n = colorTableEntries(screen);
        if (at + 3 * n > gif.size()) return false;
        for (int i = 0; i < n; ++i) {
            state.GlobalPalette[i] =
                PaletteEntry{gif[at + 3 * i + 2], gif[at + 3 * i + 1], gif[at + 3 * i], 0};
        }
        at += 3 * n;
    }
    auto skipChain = [&](size_t& pos) {
        while (pos < gif.size() && gif[pos] != 0) pos += 1 + gif[pos];
        return pos++ < gif.size();
    };
    int32_t control = 0;
    int found = 0;
    while (at < gif.size()) {
        const uint8_t introducer = gif[at++];
        if (introducer == kTrailer) return false;
        if (introducer == kExtensionIntroducer) {
            if (at >= gif.size()) return false;
            const uint8_t label = gif[at++];
            if (label == kGraphicControlLabel) control = static_cast<int32_t>(at);
            if (label == kPlainTextLabel) {
                const size_t pagePos = at - 2;
                if (at + 13 > gif.size()) return false;
                std::memcpy(state.TextHeader, &gif[at + 1], 12);
                std::memcpy(state.Descriptor, &gif[at + 1], 8);
                state.Descriptor[8] = 0;
                if (++found == page) {
                    state.IsTextPage = 1;
                    state.PagePos = static_cast<int32_t>(pagePos);
                    state.DataPos = static_cast<int32_t>(at + 13);
                    state.ControlPos = control;
                    return true;
                }
                control = 0;
            }
            if (!skipChain(at)) return false;
            continue;
        }
        if (introducer != kImageSeparator || at + 9 > gif.size()) return false;
        const size_t pagePos = at - 1;
        std::memcpy(state.Descriptor, &gif[at], 9);
        at += 9;
        if (++found == page) {
            state.PagePos = static_cast<int32_t>(pagePos);
            state.DataPos = static_cast<int32_t>(at);
            state.ControlPos = control;
            return true;
        }
        control = 0;
        if (state.Descriptor[8] & kColorTableFlag) at += 3 * colorTableEntries(state.Descriptor[8]);
        ++at;  // LZW minimum code size
        if (!skipChain(at)) return false;
    }
    return false;
}

struct Row {
    int32_t index;
    int32_t flags;
    std::vector<uint8_t> bytes;  // the packed row as handed over
};

// Keeps every row the host helper hands over.
struct RowSink {
    size_t rowBytes;
    std::vector<Row>* rows;

    static int32_t receive(void* context, const uint8_t* row, int32_t index, int32_t flags) {
        RowSink& sink = *static_cast<RowSink*>(context);
        sink.rows->push_back({index, flags, std::vector<uint8_t>(row, row + sink.rowBytes)});
        return 1;
    }
};

// One load: the holder with its ScanState, the bitmap, the request, the rows received.
struct Load {
    ScanState state{};
    PageStateHolder holder{};
    BitmapRecord bitmap{};
    LoadRequest request{};
    std::vector<Row> rows;
    // Result of the callback for the n-th row received (from 0); 1 when empty.
    std::function<int32_t(size_t)> answer;

    Load(const std::string& file, int32_t width, int32_t height, int32_t bitsPerPixel) {
        holder.State = &state;
        bitmap.Width = width;
        bitmap.Height = height;
        bitmap.BitsPerPixel = bitsPerPixel;
        bitmap.BytesPerLine = storedRowBytes(width, bitsPerPixel);
        fileName = file;
        request.FileName = fileName.c_str();
        request.Bitmap = &bitmap;
        request.Callback = &Load::receive;
        request.CallbackArg = 0x5A5A;
        request.UserData = static_cast<int32_t>(reinterpret_cast<uintptr_t>(this));
        request.Holder = &holder;
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    int32_t run() { return filterModule().load(&request); }

    size_t packedBytes() const { return packedRowBytes(bitmap.Width, bitmap.BitsPerPixel); }

    static int32_t KERNEL_CALL receive(int32_t userData, BitmapRecord* bitmap, uint8_t* row,
                                       int32_t flags, int32_t index, int32_t count, int32_t arg) {
        Load& load = *reinterpret_cast<Load*>(static_cast<uintptr_t>(userData));
        if (bitmap != &load.bitmap || count != 1 || arg != 0x5A5A) return -1000;
        load.rows.push_back({index, flags, std::vector<uint8_t>(row, row + load.packedBytes())});
        return load.answer ? load.answer(load.rows.size() - 1) : 1;
    }

  private:
    std::string fileName;
};

// The picture that rows of a `width` × `height` page at `bitsPerPixel` make, one index per pixel,
// top row first; rows never received stay 0xEE.
inline std::vector<uint8_t> pictureOf(int32_t width, int32_t height, int32_t bitsPerPixel,
                                      const std::vector<Row>& rows) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height, 0xEE);
    for (const Row& row : rows) {
        for (int32_t x = 0; x < width; ++x) {
            picture[static_cast<size_t>(row.index) * width + x] =
                pixelOf(row.bytes.data(), bitsPerPixel, x);
        }
    }
    return picture;
}

inline std::vector<uint8_t> pictureOf(const Load& load) {
    return pictureOf(load.bitmap.Width, load.bitmap.Height, load.bitmap.BitsPerPixel, load.rows);
}

// One page as fltInfo describes it and fltLoad delivers it.
struct LoadedPage {
    int32_t infoResult = 0;
    int32_t loadResult = 0;
    FileInfoRecord info{};
    BitmapRecord bitmap{};
    std::vector<uint8_t> picture;  // one index per pixel, as unpacked from the rows
    std::vector<Row> rows;
};

// Pages 1, 2, ... of the file through the host helper's open file, as a host pages through an
// animation. `bitsPerPixel` 0 takes the depth fltInfo reports. Stops after the last page or the
// first failure.
inline std::vector<LoadedPage> loadEveryPage(const std::string& path, int32_t bitsPerPixel = 0,
                                             int32_t directRows = 0, int maxPages = 100000) {
    std::vector<LoadedPage> pages;
    GifHostFile* file = nullptr;
    if (gifhostOpen(path.c_str(), &file) != ResultOk) return pages;
    for (int32_t number = 1; number <= maxPages; ++number) {
        LoadedPage page;
        page.infoResult = gifhostLocate(file, number, &page.info);
        if (page.infoResult != ResultOk) {
            pages.push_back(std::move(page));
            break;
        }
        if (page.info.PageNumber < number) break;  // past the last page
        const int32_t depth = bitsPerPixel ? bitsPerPixel : page.info.BitsPerPixel;
        page.bitmap.Width = page.info.Width;
        page.bitmap.Height = page.info.Height;
        page.bitmap.BitsPerPixel = depth;
        page.bitmap.BytesPerLine = storedRowBytes(page.info.Width, depth);
        if (page.info.Width > 0 && page.info.Height > 0) {
            RowSink sink{packedRowBytes(page.info.Width, depth), &page.rows};
            page.loadResult =
                gifhostLoadRows(file, depth, directRows, &RowSink::receive, &sink, &page.bitmap);
        }
        page.picture = pictureOf(page.bitmap.Width, page.bitmap.Height, depth, page.rows);
        pages.push_back(std::move(page));
    }
    gifhostClose(file);
    return pages;
}

}  // namespace decodetest
