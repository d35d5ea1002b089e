/*
 * Collects a list of opaque colours from a GIF or a PNG file, chosen by the file's first bytes.
 * Each reader appends to the caller's vector and reports a file without usable colours as
 * unreadable. The entry point empties the vector before the reading and again after a failure, so
 * a caller never sees a partial list.
 */
#include "tools/gifkit/palette_file.h"

#include <cstdio>
#include <unordered_set>

#include "tools/gifkit/frame_canvas.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/indexed_picture.h"

namespace {

constexpr size_t kMostColours = 256;

// A file that cannot be opened also gives false; it then goes to the PNG reader, whose error text
// tells why opening failed.
bool startsLikeGif(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char signature[3] = {};
    const bool gif = std::fread(signature, 1, 3, file) == 3 && signature[0] == 'G' &&
                     signature[1] == 'I' && signature[2] == 'F';
    std::fclose(file);
    return gif;
}

PaletteRead gifColours(const std::string& path, std::vector<Rgba>& colours, std::string& error) {
    GifDocument document;
    ReadOptions options;
    // Only the colour tables are used below, so comments and decoding are turned off.
    options.comments = false;
    options.decode = false;
    if (!readGif(path, document, error, options)) return PaletteRead::Unreadable;
    // A global table wins even when the first page has its own; only its first globalPaletteSize
    // entries are copied.
    if (document.hasGlobalPalette && document.globalPaletteSize > 0)
        colours.assign(document.globalPalette.begin(),
                       document.globalPalette.begin() + document.globalPaletteSize);
    else if (!document.pages.empty() && !document.pages[0].usesGlobalPalette)
        colours.insert(colours.end(), document.pages[0].picture.palette.begin(),
                       document.pages[0].picture.palette.end());
    if (colours.empty()) {
        error = "the GIF file has neither a global colour table nor a local one on its first page";
        return PaletteRead::Unreadable;
    }
    return PaletteRead::Ok;
}

PaletteRead pngColours(const std::string& path, std::vector<Rgba>& colours, std::string& error) {
    PngImage image;
    if (!readPng(path, image, error)) return PaletteRead::Unreadable;
    // An indexed file keeps its palette's order and repeats, used by a pixel or not; the other
    // branch collects distinct colours from the pixels.
    if (image.indexed) {
        for (const Rgba& entry : image.palette)
            if (entry[3] >= kTransparentBelow)
                colours.push_back(Rgba{entry[0], entry[1], entry[2], 255});
    } else {
        std::unordered_set<uint32_t> seen;
        for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
            const uint8_t* p = image.rgba.data() + i;
            // The alpha test comes first, so that a transparent pixel does not mark its colour as
            // seen and hide a later opaque one.
            if (p[3] < kTransparentBelow || !seen.insert(opaquePixel(p[0], p[1], p[2])).second)
                continue;
            // Tested before adding: exactly 256 colours pass, and the 257th distinct one fails.
            if (colours.size() == kMostColours) {
                error = "the PNG file has more than 256 colours; a palette holds at most 256";
                return PaletteRead::TooManyColours;
            }
            colours.push_back(Rgba{p[0], p[1], p[2], 255});
        }
    }
    if (colours.empty()) {
        error = "the PNG file shows no opaque colour";
        return PaletteRead::Unreadable;
    }
    return PaletteRead::Ok;
}

}  // namespace

PaletteRead readPaletteFile(const std::string& path, std::vector<Rgba>& colours,
                            std::string& error) {
    colours.clear();
    const PaletteRead read =
        startsLikeGif(path) ? gifColours(path, colours, error) : pngColours(path, colours, error);
    if (read != PaletteRead::Ok) colours.clear();
    return read;
}
