/*
 * Writes benchmark pictures to GIF files with giflib's encoder, and reads the process's read
 * counter. A file of pages goes out in format order: screen and global table, comment, loop
 * extension, then each page's control block, descriptor and rows. Once the file is open, an ok
 * flag makes the first failure skip the remaining writes, while the colour map is still freed and
 * the file still closed.
 */
#include "bench/support/giflib_files.h"

#include <gif_lib.h>

#include <fstream>

namespace {

ColorMapObject* colorMapOf(const BenchImage& image) {
    const int entries = 1 << image.bitsPerPixel;
    // giflib makes a map only for a power-of-two count, so a short palette is padded with black
    // and surplus entries are dropped. The caller must free the returned map.
    std::vector<GifColorType> colors(entries, GifColorType{0, 0, 0});
    for (size_t i = 0; i < image.palette.size() && static_cast<int>(i) < entries; ++i) {
        colors[i] = GifColorType{image.palette[i][0], image.palette[i][1], image.palette[i][2]};
    }
    return GifMakeMapObject(entries, colors.data());
}

// Rows in the order the file stores them: pass order for an interlaced page.
std::vector<int> rowOrder(int height, bool interlaced) {
    std::vector<int> order;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    // Height 10 gives 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. A pass whose first row lies
    // beyond the height adds nothing.
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = first[pass]; y < height; y += step[pass]) order.push_back(y);
    }
    return order;
}

bool putLoop(GifFileType* gif) {
    const uint8_t loop[3] = {1, 0, 0};
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
           EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool putPage(GifFileType* gif, const BenchImage& image, bool withControl) {
    if (withControl) {
        GraphicsControlBlock control{0, false, 4, NO_TRANSPARENT_COLOR};
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) != GIF_OK) return false;
    }
    ColorMapObject* local = image.localPalette ? colorMapOf(image) : nullptr;
    const bool described = EGifPutImageDesc(gif, image.left, image.top, image.width, image.height,
                                            image.interlaced, local) == GIF_OK;
    // Freed before the result is checked, so the early return cannot leak it; it is null when the
    // page uses the global table.
    GifFreeMapObject(local);
    if (!described) return false;
    // EGifPutLine takes a writable row, so each row is copied and the const image stays untouched.
    std::vector<GifPixelType> row(image.width);
    for (int y : rowOrder(image.height, image.interlaced)) {
        for (int x = 0; x < image.width; ++x)
            row[x] = image.indices[static_cast<size_t>(y) * image.width + x];
        if (EGifPutLine(gif, row.data(), image.width) != GIF_OK) return false;
    }
    return true;
}

}  // namespace

bool writeGiflibFile(const std::string& path, const std::vector<BenchImage>& pages,
                     const GiflibFileLayout& layout) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return false;
    // pages must not be empty, as front() then has no element to return.
    const BenchImage& first = pages.front();
    const int width = layout.screenWidth > 0 ? layout.screenWidth : first.width;
    const int height = layout.screenHeight > 0 ? layout.screenHeight : first.height;
    const bool animation = pages.size() > 1;
    ColorMapObject* map = colorMapOf(first);
    // Must come before the screen descriptor, whose call writes the version stamp. Extensions
    // belong to GIF89a, so a single page without comment or loop stays GIF87a.
    EGifSetGifVersion(gif, animation || layout.comment || layout.loop);
    bool ok = EGifPutScreenDesc(gif, width, height, first.bitsPerPixel, 0, map) == GIF_OK;
    if (ok && layout.comment) ok = EGifPutComment(gif, layout.comment) == GIF_OK;
    if (ok && layout.loop) ok = putLoop(gif);
    for (const BenchImage& page : pages) ok = ok && putPage(gif, page, animation);
    GifFreeMapObject(map);
    // Closing stands first in the condition so that it runs even when ok is already false.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

bool saveWithGiflib(const BenchImage& image, const std::string& path) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return false;
    std::vector<GifColorType> colors(image.palette.size());
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = {image.palette[i][0], image.palette[i][1], image.palette[i][2]};
    // The palette is not padded here, so its size must itself be a power of two for giflib to make
    // a map.
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
    bool ok =
        EGifPutScreenDesc(gif, image.width, image.height, image.bitsPerPixel, 0, map) == GIF_OK &&
        EGifPutImageDesc(gif, 0, 0, image.width, image.height, image.interlaced, nullptr) == GIF_OK;
    // giflib takes the rows in file order.
    std::vector<int> order;
    if (image.interlaced) {
        for (const auto& [start, step] :
             {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
            for (int y = start; y < image.height; y += step) order.push_back(y);
    } else {
        for (int y = 0; y < image.height; ++y) order.push_back(y);
    }
    for (int y : order) {
        if (!ok) break;
        auto* row =
            const_cast<GifPixelType*>(image.indices.data() + static_cast<size_t>(y) * image.width);
        ok = EGifPutLine(gif, row, image.width) == GIF_OK;
    }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

int64_t systemBytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // Splitting at white space leaves the colon on the name. If the file does not open, the first
    // read fails and the result is -1.
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}
