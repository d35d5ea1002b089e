/*
 * Converts between GIF files and OracleFile through giflib. Reading lets giflib decode the whole
 * file, then copies what is needed into plain vectors and strings, so the result outlives giflib's
 * handle. Writing streams blocks strictly in file order: screen, loop, then each page's comments,
 * control block, descriptor and rows, and last the trailing comments. That order matters because
 * an extension belongs to the image that follows it. On writing, one flag carries the first
 * failure past all later output to the close.
 */
#include "tests/linux/giflib_oracle.h"

#include <gif_lib.h>

#include <cstring>

namespace {

// A null map gives an empty vector, which stands for "no table". The size is that of giflib's
// table, so three colours written through makeMap read back as four.
std::vector<Rgb> colorsOf(const ColorMapObject* map) {
    std::vector<Rgb> colors;
    if (!map) return colors;
    for (int i = 0; i < map->ColorCount; ++i) {
        colors.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }
    return colors;
}

// Collects comments and the loop count from a run of extension blocks. A comment's later
// sub-blocks arrive as continuation blocks.
void scanExtensions(const ExtensionBlock* blocks, int count, std::vector<std::string>& comments,
                    std::optional<int>& loop) {
    for (int i = 0; i < count; ++i) {
        const ExtensionBlock& block = blocks[i];
        if (block.Function == COMMENT_EXT_FUNC_CODE) {
            // The length comes from ByteCount, so zero bytes inside a comment survive. The inner
            // loop moves i past each continuation it joins: a 600-byte comment stored as 255, 255
            // and 90 becomes one string.
            std::string text(reinterpret_cast<const char*>(block.Bytes), block.ByteCount);
            while (i + 1 < count && blocks[i + 1].Function == CONTINUE_EXT_FUNC_CODE) {
                ++i;
                text.append(reinterpret_cast<const char*>(blocks[i].Bytes), blocks[i].ByteCount);
            }
            comments.push_back(text);
        } else if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                   std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && i + 1 < count &&
                   blocks[i + 1].Function == CONTINUE_EXT_FUNC_CODE &&
                   blocks[i + 1].ByteCount == 3) {
            // Byte 0 is skipped and the count follows low byte first: 1, 44, 1 gives 44 + 256 =
            // 300. The caller passes the same optional for every run of blocks, so a later loop
            // extension replaces an earlier one.
            loop = blocks[i + 1].Bytes[1] | (blocks[i + 1].Bytes[2] << 8);
            ++i;
        }
    }
}

ColorMapObject* makeMap(const std::vector<Rgb>& colors) {
    // GifMakeMapObject returns null unless the count is a power of two, so five colours get a
    // table of eight with black at the end, and a single colour gets two. It copies the entries;
    // the caller must free the returned map.
    int size = 2;
    while (size < static_cast<int>(colors.size())) size *= 2;
    std::vector<GifColorType> entries(size, GifColorType{0, 0, 0});
    for (size_t i = 0; i < colors.size(); ++i)
        entries[i] = {colors[i][0], colors[i][1], colors[i][2]};
    return GifMakeMapObject(size, entries.data());
}

bool putComment(GifFileType* gif, const std::string& text) {
    if (text.empty()) {
        return EGifPutExtensionLeader(gif, COMMENT_EXT_FUNC_CODE) == GIF_OK &&
               EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    if (EGifPutExtensionLeader(gif, COMMENT_EXT_FUNC_CODE) != GIF_OK) return false;
    // A sub-block's length is stored in one byte, hence pieces of at most 255: 600 bytes go out as
    // 255, 255 and 90.
    for (size_t at = 0; at < text.size(); at += 255) {
        const size_t n = std::min<size_t>(255, text.size() - at);
        if (EGifPutExtensionBlock(gif, static_cast<int>(n), text.data() + at) != GIF_OK)
            return false;
    }
    return EGifPutExtensionTrailer(gif) == GIF_OK;
}

}  // namespace

std::optional<OracleFile> readWithGiflib(const std::string& path, int* error) {
    int code = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
    if (!gif) {
        if (error) *error = code;
        return std::nullopt;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        // Read the error before closing, because DGifCloseFile frees the structure that holds it.
        if (error) *error = gif->Error;
        DGifCloseFile(gif, &code);
        return std::nullopt;
    }
    OracleFile file;
    file.screenWidth = gif->SWidth;
    file.screenHeight = gif->SHeight;
    file.background = gif->SBackGroundColor;
    file.colorResolution = gif->SColorResolution;
    file.globalColors = colorsOf(gif->SColorMap);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        OraclePage page;
        page.left = image.ImageDesc.Left;
        page.top = image.ImageDesc.Top;
        page.width = image.ImageDesc.Width;
        page.height = image.ImageDesc.Height;
        page.interlace = image.ImageDesc.Interlace;
        page.localColors = colorsOf(image.ImageDesc.ColorMap);
        // DGifSlurp has already put interlaced rows back into top-to-bottom order, so the raster
        // is copied as it stands.
        page.pixels.assign(image.RasterBits,
                           image.RasterBits + static_cast<size_t>(page.width) * page.height);
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            bool hasControl = false;
            for (int e = 0; e < image.ExtensionBlockCount; ++e) {
                hasControl |= image.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE;
            }
            if (hasControl) {
                page.control = OracleControl{gcb.DisposalMode, gcb.UserInputFlag != 0,
                                             gcb.DelayTime, gcb.TransparentColor};
            }
        }
        scanExtensions(image.ExtensionBlocks, image.ExtensionBlockCount, page.comments,
                       file.loopCount);
        file.pages.push_back(std::move(page));
    }
    // Blocks after the last image hang on the file itself, not on a SavedImage, so they need a
    // scan of their own.
    scanExtensions(gif->ExtensionBlocks, gif->ExtensionBlockCount, file.trailingComments,
                   file.loopCount);
    DGifCloseFile(gif, &code);
    return file;
}

bool writeWithGiflib(const std::string& path, const OracleFile& file) {
    int code = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &code);
    if (!gif) return false;
    // Must come before EGifPutScreenDesc, which writes the signature with the version.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = file.globalColors.empty() ? nullptr : makeMap(file.globalColors);
    // A colour resolution of 0, the struct's default, is written as 8. giflib keeps its own copy
    // of the map, so ours is freed at once, and freeing null is harmless.
    bool ok = EGifPutScreenDesc(gif, file.screenWidth, file.screenHeight,
                                file.colorResolution ? file.colorResolution : 8, file.background,
                                global) == GIF_OK;
    GifFreeMapObject(global);
    if (ok && file.loopCount) {
        // The reverse of scanExtensions: 300 becomes 1, 44, 1. Only the low 16 bits of the count
        // are kept.
        const uint8_t loop[3] = {1, static_cast<uint8_t>(*file.loopCount),
                                 static_cast<uint8_t>(*file.loopCount >> 8)};
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
             EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
             EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    for (const OraclePage& page : file.pages) {
        for (const std::string& comment : page.comments) ok = ok && putComment(gif, comment);
        if (ok && page.control) {
            GraphicsControlBlock gcb{page.control->disposal, page.control->userInput,
                                     page.control->delay, page.control->transparent};
            GifByteType bytes[4];
            EGifGCBToExtension(&gcb, bytes);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, bytes) == GIF_OK;
        }
        ColorMapObject* local = page.localColors.empty() ? nullptr : makeMap(page.localColors);
        ok = ok && EGifPutImageDesc(gif, page.left, page.top, page.width, page.height,
                                    page.interlace, local) == GIF_OK;
        GifFreeMapObject(local);
        // giflib writes rows in the order given; an interlaced page takes them in pass order.
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        // EGifPutLine takes a non-const buffer and may mask the pixels in place, so each row goes
        // through this copy. The page must hold width × height pixels.
        std::vector<GifPixelType> row(static_cast<size_t>(page.width));
        auto putRow = [&](int y) {
            std::copy(page.pixels.begin() + static_cast<long>(y) * page.width,
                      page.pixels.begin() + static_cast<long>(y + 1) * page.width, row.begin());
            return EGifPutLine(gif, row.data(), page.width) == GIF_OK;
        };
        if (page.interlace) {
            // With five rows the passes send 0, then 4, then 2, then 1 and 3. Passes that start
            // beyond a short page's last row send nothing.
            for (int pass = 0; pass < 4 && ok; ++pass) {
                for (int y = kStart[pass]; y < page.height && ok; y += kStep[pass]) ok = putRow(y);
            }
        } else {
            for (int y = 0; y < page.height && ok; ++y) ok = putRow(y);
        }
    }
    for (const std::string& comment : file.trailingComments) ok = ok && putComment(gif, comment);
    // Runs even after a failure, to release the handle. Closing also writes the end of the file,
    // so its own failure counts too.
    if (EGifCloseFile(gif, &code) != GIF_OK) ok = false;
    return ok;
}
