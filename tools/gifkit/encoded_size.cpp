/*
 * Measures a page by encoding it as a GIF whose bytes are counted and then dropped. The total
 * includes the headers and colour table.
 */
#include "tools/gifkit/encoded_size.h"

#include <gif_lib.h>

namespace {

// giflib treats a returned count other than length as a failed write.
int countBytes(GifFileType* file, const GifByteType*, int length) {
    *static_cast<size_t*>(file->UserData) += static_cast<size_t>(length);
    return length;
}

}  // namespace

size_t encodedSize(const std::vector<uint8_t>& indices, int width, int height, int bits) {
    size_t bytes = 0;
    int error = 0;
    GifFileType* file = EGifOpen(&bytes, countBytes, &error);
    if (!file) return 0;
    // giflib wants a power of two as the colour count. It copies the map, so this one is freed
    // below.
    ColorMapObject* colors = GifMakeMapObject(1 << bits, nullptr);
    bool written = colors && EGifPutScreenDesc(file, width, height, bits, 0, colors) == GIF_OK &&
                   EGifPutImageDesc(file, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; written && y < height; ++y)
        written =
            EGifPutLine(file,
                        const_cast<GifPixelType*>(indices.data() + static_cast<size_t>(y) * width),
                        width) == GIF_OK;
    EGifCloseFile(file, &error);
    if (colors) GifFreeMapObject(colors);
    return written ? bytes : 0;
}
