// A host's session with one GIF file, for the reliability tests: the open handle and holder
// that fltInfo needs, loads of the located page with every row captured (or handed to a
// checker, for pages too large to keep), and the save side's callbacks for pages made up on
// the fly. Everything goes through the loaded module, as the imaging kernel calls it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filter/records.h"
#include "filter/results.h"
#include "host/kernel_services.h"
#include "tests/support/filter_module.h"
#include "tests/support/recording_kernel.h"

namespace reliability {

// Bytes of one packed row of `width` pixels at `bits` (one byte per pixel outside 1-7).
inline size_t packedRowBytes(int32_t width, int32_t bits) {
    if (bits >= 1 && bits <= 7) return (static_cast<size_t>(width) * bits + 7) / 8;
    return static_cast<size_t>(width);
}

struct LoadedPage {
    int32_t result = 0;
    std::vector<int32_t> order;  // row indices in the order they were handed over
    std::vector<int32_t> flags;
    std::vector<uint8_t> rows;   // packed rows by row index (when no checker is given)
};

class PageSession {
public:
    explicit PageSession(const std::string& fileName) : fileName_(fileName) {
        std::memset(&holder, 0, sizeof holder);
        std::memset(&info, 0, sizeof info);
        handle_ = kernelOpen(fileName_.c_str(), kOpenReadOnly, kPermissionRead);
    }
    ~PageSession() {
        release();
        if (handle_ >= 0) kernelClose(handle_);
    }
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    bool isOpen() const { return handle_ >= 0; }

    // fltInfo for `page` with the holder set as a host sets it; a success makes the reported
    // page the kept one. `info` receives the answer.
    int32_t locate(int32_t page) {
        InfoRequest request;
        std::memset(&request, 0, sizeof request);
        request.FileHandle = handle_;
        request.Info = &info;
        request.PageNumber = page;
        request.Holder = &holder;
        holder.CachedPage = cachedPage_;
        holder.TargetPage = page;
        const int32_t result = filterModule().info(&request);
        cachedPage_ = result == ResultOk ? info.PageNumber : 0;
        return result;
    }

    // fltLoad of the located page into a bitmap of the page's size at `bits` per pixel. Each
    // row goes to `checker` when one is given, else into the outcome's rows. `answer` gives
    // the callback's result for the n-th row handed over (from 0); 1 when not given.
    LoadedPage load(int32_t bits, bool directRows,
                    std::function<void(int32_t row, const uint8_t* bytes)> checker = nullptr,
                    std::function<int32_t(size_t)> answer = nullptr) {
        LoadedPage page;
        BitmapRecord bitmap;
        std::memset(&bitmap, 0, sizeof bitmap);
        bitmap.Width = info.Width;
        bitmap.Height = info.Height;
        bitmap.BitsPerPixel = bits;
        // Rows rounded up to 4 bytes, worked out here so that the host's own sizing is never
        // among the kernel calls a test makes fail.
        bitmap.BytesPerLine = static_cast<int32_t>(((static_cast<int64_t>(info.Width) * bits + 31) / 32) * 4);
        Capture capture{&page, packedRowBytes(info.Width, bits), info.Height, std::move(checker), std::move(answer)};
        if (!capture.checker) page.rows.assign(capture.rowBytes * static_cast<size_t>(info.Height), 0xEE);

        LoadRequest request;
        std::memset(&request, 0, sizeof request);
        request.FileName = fileName_.c_str();
        request.Bitmap = &bitmap;
        request.Callback = &PageSession::receive;
        request.CallbackArg = 0x5151;
        request.DirectRows = directRows ? 1 : 0;
        request.UserData = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&capture));
        request.Holder = &holder;
        page.result = filterModule().load(&request);
        return page;
    }

    // Releases the kept record, as the host does when it is done with the file.
    void release() {
        kernelFree(holder.State);
        holder.State = nullptr;
        cachedPage_ = 0;
    }

    PageStateHolder holder;
    FileInfoRecord info;

private:
    struct Capture {
        LoadedPage* page;
        size_t rowBytes;
        int32_t height;
        std::function<void(int32_t, const uint8_t*)> checker;
        std::function<int32_t(size_t)> answer;
    };

    static int32_t KERNEL_CALL receive(int32_t userData, BitmapRecord*, uint8_t* row, int32_t flags,
                                       int32_t index, int32_t count, int32_t arg) {
        Capture& capture = *reinterpret_cast<Capture*>(static_cast<uintptr_t>(static_cast<uint32_t>(userData)));
        if (count != 1 || arg != 0x5151 || index < 0 || index >= capture.height) return -1000;
        const size_t handedOver = capture.page->order.size();
        capture.page->order.push_back(index);
        capture.page->flags.push_back(flags);
        if (capture.checker) {
            capture.checker(index, row);
        } else {
            std::memcpy(capture.page->rows.data() + static_cast<size_t>(index) * capture.rowBytes, row, capture.rowBytes);
        }
        return capture.answer ? capture.answer(handedOver) : 1;
    }

    std::string fileName_;
    int32_t handle_ = -1;
    int32_t cachedPage_ = 0;
};

// The save side for a page whose pixels a function gives: PrepareBitmap hands out a prepared
// bitmap of the page's depth and its palette, FetchRows packs the asked row at that depth, and
// ReleaseBitmap counts its calls and releases the row buffer, as the host must.
struct GeneratedPage {
    BitmapRecord source;
    BitmapRecord prepared;
    PagePalette palette;
    std::function<uint8_t(int32_t x, int32_t y)> pixel;
    // When set, fills the packed row of picture row y instead (for pages too large to go
    // pixel by pixel).
    std::function<void(int32_t y, uint8_t* row)> fillRow;
    int prepareCalls = 0;
    int fetchCalls = 0;
    int releaseCalls = 0;
    // What a live RecordingKernel tracked when ReleaseBitmap came: it must be the last step.
    size_t handlesAtRelease = 0;
    size_t blocksAtRelease = 0;

    GeneratedPage(int32_t width, int32_t height, int32_t bits, std::function<uint8_t(int32_t, int32_t)> pixelAt)
        : pixel(std::move(pixelAt)) {
        std::memset(&source, 0, sizeof source);
        std::memset(&prepared, 0, sizeof prepared);
        std::memset(&palette, 0, sizeof palette);
        for (BitmapRecord* bitmap : {&source, &prepared}) {
            bitmap->Width = width;
            bitmap->Height = height;
            bitmap->BitsPerPixel = bits;
            bitmap->BytesPerLine = kernelRowSize(width, 1, width, bits);
        }
        for (int i = 0; i < (1 << bits); ++i) {
            palette.Entries[i] = PaletteEntry{static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i),
                                              static_cast<uint8_t>(i * 17), 0};
        }
        GeneratedPage* self = this;
        std::memcpy(source.hostBytes0, &self, sizeof self);
    }
    GeneratedPage(const GeneratedPage&) = delete;
    GeneratedPage& operator=(const GeneratedPage&) = delete;

    SaveRequest request(const char* fileName) {
        SaveRequest save;
        std::memset(&save, 0, sizeof save);
        save.FileName = fileName;
        save.Bitmap = &source;
        save.BitsPerPixel = prepared.BitsPerPixel;
        save.PageNumber = 1;
        save.PrepareBitmap = &GeneratedPage::prepare;
        save.ReleaseBitmap = &GeneratedPage::releaseAll;
        save.FetchRows = &GeneratedPage::fetch;
        save.CommentSource = &noComment;
        return save;
    }

    CommentRecord noComment{};

private:
    static GeneratedPage& of(BitmapRecord* source) {
        GeneratedPage* page = nullptr;
        std::memcpy(&page, source->hostBytes0, sizeof page);
        return *page;
    }
    static int32_t KERNEL_CALL prepare(BitmapRecord* source, BitmapRecord** prepared, int32_t, uint32_t*,
                                       int32_t, int32_t, int32_t, int32_t, PagePalette** palette) {
        GeneratedPage& page = of(source);
        ++page.prepareCalls;
        *prepared = &page.prepared;
        *palette = &page.palette;
        return 1;
    }
    static int32_t KERNEL_CALL fetch(BitmapRecord* source, BitmapRecord*, uint8_t* row, int32_t rowIndex,
                                     int32_t, uint32_t, int32_t, int32_t, PagePalette*) {
        GeneratedPage& page = of(source);
        ++page.fetchCalls;
        const int32_t bits = page.prepared.BitsPerPixel;
        const int32_t y = source->RowOrder == kRowOrderBottomUp ? source->Height - 1 - rowIndex : rowIndex;
        if (page.fillRow) {
            page.fillRow(y, row);
            return 1;
        }
        std::memset(row, 0, static_cast<size_t>(page.prepared.BytesPerLine));
        for (int32_t x = 0; x < page.prepared.Width; ++x) {
            const uint32_t bit = static_cast<uint32_t>(x) * bits;
            const uint32_t field = static_cast<uint32_t>(page.pixel(x, y) & ((1 << bits) - 1)) << (16 - bits - bit % 8);
            row[bit / 8] |= static_cast<uint8_t>(field >> 8);
            if (bit % 8 + bits > 8) row[bit / 8 + 1] |= static_cast<uint8_t>(field);
        }
        return 1;
    }
    static int32_t KERNEL_CALL releaseAll(BitmapRecord* source, BitmapRecord**, uint32_t*, uint8_t** rowBuffer,
                                          PagePalette**) {
        GeneratedPage& page = of(source);
        ++page.releaseCalls;
        if (const RecordingKernel* kernel = RecordingKernel::current()) {
            page.handlesAtRelease = kernel->liveHandles();
            page.blocksAtRelease = kernel->liveBlocks();
        }
        if (rowBuffer) {
            kernelFree(*rowBuffer);
            *rowBuffer = nullptr;
        }
        return 1;
    }
};

// Pixel x of a row packed at `bits` per pixel, most significant bit first.
inline uint8_t pixelOf(const uint8_t* row, int32_t bits, int32_t x) {
    if (bits < 1 || bits > 7) return row[x];
    const uint32_t bit = static_cast<uint32_t>(x) * bits;
    const uint32_t pair = (static_cast<uint32_t>(row[bit / 8]) << 8) | (bit % 8 + bits > 8 ? row[bit / 8 + 1] : 0);
    return static_cast<uint8_t>((pair >> (16 - bits - bit % 8)) & ((1u << bits) - 1));
}

}  // namespace reliability
