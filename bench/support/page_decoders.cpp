/*
 * Decodes the pages of a GIF file into the caller's canvas, through the filter's host helper or
 * through giflib, and counts their pixels. Both ways size the canvas to each page before its rows
 * arrive, so a later page replaces an earlier one. The filter's rows come to a callback with their
 * index, while giflib's come in file order and their interlaced position is worked out here.
 */
#include "bench/support/page_decoders.h"

#include <gif_lib.h>

#include <cstring>

#include "filter/results.h"
#include "gifhost.h"
#include "tests/support/rows.h"

namespace {

// The context is the canvas given to the load call. Rows are placed by index, so their order of
// arrival does not matter, but pixels must already be sized for the page.
int32_t storeRow(void* context, const uint8_t* row, int32_t index, int32_t) {
    Canvas& canvas = *static_cast<Canvas*>(context);
    std::memcpy(canvas.pixels.data() + static_cast<size_t>(index) * canvas.rowBytes, row,
                canvas.rowBytes);
    return ResultOk;
}

}  // namespace

// The filter as a host pages through a file with the host helper: fltInfo's scanner locates
// each page on the open file (going on from where the last load ended), then the loader
// delivers it.
int64_t decodeWithFilter(const std::string& path, Canvas& canvas) {
    GifHostFile* file = nullptr;
    if (gifhostOpen(path.c_str(), &file) != ResultOk) return -1;
    int64_t pixels = 0;
    for (int32_t number = 1;; ++number) {
        FileInfoRecord info{};
        if (gifhostLocate(file, number, &info) != ResultOk) {
            pixels = -1;
            break;
        }
        // A lookup that succeeds but reports a lower number than asked is the normal end; a failed
        // one gives -1.
        if (info.PageNumber < number) break;  // past the last page
        canvas.rowBytes = packedRowBytes(info.Width, info.BitsPerPixel);
        canvas.pixels.resize(canvas.rowBytes * info.Height);
        if (gifhostLoadRows(file, info.BitsPerPixel, 1, &storeRow, &canvas, nullptr) != ResultOk) {
            pixels = -1;
            break;
        }
        pixels += static_cast<int64_t>(info.Width) * info.Height;
    }
    gifhostClose(file);
    return pixels;
}

// giflib: records walked, each image's rows read with DGifGetLine and stored in file order.
int64_t decodeWithGiflib(const std::string& path, Canvas& canvas) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return -1;
    int64_t pixels = 0;
    std::vector<GifPixelType> row;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) break;
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
            // The sub-blocks must be read up to the terminator, where giflib sets block to null,
            // or the next record type would be read from inside the extension.
            while (block && DGifGetExtensionNext(gif, &block) == GIF_OK) {}
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) break;
        const int width = gif->Image.Width, height = gif->Image.Height;
        row.resize(width);
        canvas.rowBytes = static_cast<size_t>(width);
        canvas.pixels.resize(canvas.rowBytes * height);
        const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        int pass = 0, y = 0;
        for (int k = 0; k < height; ++k) {
            if (DGifGetLine(gif, row.data(), width) != GIF_OK) {
                DGifCloseFile(gif, &error);
                return -1;
            }
            std::memcpy(canvas.pixels.data() + static_cast<size_t>(y) * width, row.data(), width);
            if (!gif->Image.Interlace) {
                ++y;
                continue;
            }
            // At height 10 the rows run 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. The inner loop skips passes
            // without rows: at height 3, row 0 is followed by 2, then 1.
            y += step[pass];
            while (y >= height && ++pass < 4) y = first[pass];
        }
        pixels += static_cast<int64_t>(width) * height;
    }
    DGifCloseFile(gif, &error);
    return pixels;
}
