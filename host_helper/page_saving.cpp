// Saving a page held in memory: the three save callbacks of fltSave. The prepared bitmap is the
// page at 8 bits per pixel, one palette index per byte, so a fetched row is a copy of the
// host's row; the filter packs it to the file's depth. The callbacks find their page through
// the source bitmap's host bytes, which the filter never touches.
#include <cstring>

#include "gifhost.h"

namespace {

struct SavedPage {
    const GifHostPage* page;
    BitmapRecord source;
    BitmapRecord prepared;
    PagePalette palette;
};

SavedPage& pageOf(BitmapRecord* source) {
    SavedPage* saved = nullptr;
    std::memcpy(&saved, source->hostBytes0, sizeof saved);
    return *saved;
}

int32_t KERNEL_CALL prepareBitmap(BitmapRecord* source, BitmapRecord** prepared, int32_t, uint32_t*,
                                  int32_t, int32_t, int32_t, int32_t, PagePalette** palette) {
    SavedPage& saved = pageOf(source);
    *prepared = &saved.prepared;
    *palette = &saved.palette;
    return 1;
}

int32_t KERNEL_CALL fetchRows(BitmapRecord* source, BitmapRecord* prepared, uint8_t* row,
                              int32_t rowIndex, int32_t rowCount, uint32_t, int32_t, int32_t,
                              PagePalette*) {
    const GifHostPage& page = *pageOf(source).page;
    // A row outside the page is refused: nothing beyond the host's pixels is read.
    if (rowCount != 1 || rowIndex < 0 || rowIndex >= page.height) return 0;
    std::memset(row, 0, static_cast<size_t>(prepared->BytesPerLine));
    std::memcpy(row, page.pixels + static_cast<size_t>(rowIndex) * static_cast<size_t>(page.stride),
                static_cast<size_t>(page.width));
    return 1;
}

int32_t KERNEL_CALL releaseBitmap(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t** rowBuffer,
                                  PagePalette**) {
    // The row buffer the filter hands back is the host's to release.
    if (rowBuffer) {
        kernelFree(*rowBuffer);
        *rowBuffer = nullptr;
    }
    return 1;
}

void describeBitmap(const GifHostPage& page, BitmapRecord& bitmap) {
    bitmap.Width = page.width;
    bitmap.Height = page.height;
    bitmap.BitsPerPixel = 8;
    bitmap.BytesPerLine = (page.width + 3) / 4 * 4;
    bitmap.Left = page.left;
    bitmap.Top = page.top;
    bitmap.Delay = page.delayMs;
    bitmap.Disposal = page.disposal;
    if (page.transparent) {
        bitmap.Flags |= GIFFLT_BITMAP_TRANSPARENT;
        bitmap.TransparentColor =
            GIFFLT_PALETTE_INDEX_FORM | (static_cast<uint32_t>(page.transparentIndex) & 0xFFu);
    }
}

}  // namespace

extern "C" GIFHOST_API int32_t gifhostSave(const char* fileName, const GifHostPage* page,
                                           int32_t append) {
    if (!fileName || !page || !page->pixels || page->width < 1 || page->height < 1 ||
        page->width > GIFFLT_MAX_SIDE || page->height > GIFFLT_MAX_SIDE ||
        page->stride < page->width || page->bitsPerPixel < 1 || page->bitsPerPixel > 8 ||
        (page->comment == nullptr) != (page->commentLength == 0) || page->commentLength < 0)
        return GIFHOST_RESULT_BAD_ARGUMENT;
    const GifHostFilter* filter = gifhostFilter();
    if (!filter) return GIFHOST_RESULT_NO_FILTER;

    SavedPage saved{};
    saved.page = page;
    describeBitmap(*page, saved.source);
    describeBitmap(*page, saved.prepared);
    SavedPage* self = &saved;
    std::memcpy(saved.source.hostBytes0, &self, sizeof self);
    std::memcpy(saved.palette.Entries, page->palette, sizeof saved.palette.Entries);

    CommentRecord comment{};
    comment.Text = page->comment;
    comment.Length = page->commentLength;

    SaveRequest request{};
    request.FileName = fileName;
    request.Bitmap = &saved.source;
    request.BitsPerPixel = page->bitsPerPixel;
    request.Options = append ? GIFFLT_OPTION_APPEND : 0;
    request.PageNumber = 1;
    if (page->interlaced) request.Flags |= GIFFLT_SAVE_INTERLACED;
    if (page->loop) {
        request.Flags |= GIFFLT_SAVE_LOOP;
        request.LoopCount = page->loopCount;
    }
    request.ScreenWidth = page->screenWidth;
    request.ScreenHeight = page->screenHeight;
    request.PrepareBitmap = prepareBitmap;
    request.ReleaseBitmap = releaseBitmap;
    request.FetchRows = fetchRows;
    request.CommentSource = page->comment ? &comment : nullptr;
    return filter->save(&request);
}
