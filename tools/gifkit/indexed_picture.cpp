#include "tools/gifkit/indexed_picture.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <unordered_map>

#include "tools/gifkit/nearest_colour.h"

namespace {

std::vector<uint8_t> rgbaPixels(const PngImage& image) {
    if (!image.indexed) return image.rgba;
    std::vector<uint8_t> rgba(image.indices.size() * 4);
    for (size_t i = 0; i < image.indices.size(); ++i) {
        const uint8_t index = image.indices[i];
        // An index beyond the palette becomes opaque black, matching how keepPngPalette fills
        // missing entries.
        const Rgba color = index < image.palette.size() ? image.palette[index] : Rgba{0, 0, 0, 255};
        std::copy(color.begin(), color.end(), rgba.begin() + i * 4);
    }
    return rgba;
}

// An indexed PNG keeps its palette and indices, without the unused entries at the end of its
// table (with all of them when it is a palette given to map to); when the colours it uses would fit a smaller table than their indices reach, they are
// moved together (in their order) so that the page needs fewer bits. Entries below the alpha
// threshold all become the first such entry, the transparent index.
void keepPngPalette(const PngImage& image, IndexedPicture& picture) {
    std::vector<bool> used(256, false);
    for (uint8_t index : image.indices) used[index] = true;
    int highest = 0, usedCount = 0;
    for (int i = 0; i < 256; ++i)
        if (used[i]) {
            highest = i;
            ++usedCount;
        }
    if (image.wholePalette && !image.palette.empty())
        highest = std::max(highest, static_cast<int>(image.palette.size()) - 1);
    std::vector<int> order(256);
    const bool compact =
        !image.wholePalette && bitsForColors(usedCount) < bitsForColors(highest + 1);
    picture.palette.clear();
    for (int i = 0; i <= highest; ++i) {
        if (compact && !used[i]) continue;
        order[i] = static_cast<int>(picture.palette.size());
        picture.palette.push_back(
            static_cast<size_t>(i) < image.palette.size() ? image.palette[i] : Rgba{0, 0, 0, 255});
    }
    std::vector<int> remap(picture.palette.size());
    for (size_t i = 0; i < picture.palette.size(); ++i) {
        remap[i] = static_cast<int>(i);
        if (picture.palette[i][3] < kTransparentBelow) {
            if (picture.transparentIndex < 0) picture.transparentIndex = static_cast<int>(i);
            remap[i] = picture.transparentIndex;
        }
        picture.palette[i][3] = 255;
    }
    picture.indices.resize(image.indices.size());
    for (size_t i = 0; i < image.indices.size(); ++i)
        picture.indices[i] = static_cast<uint8_t>(remap[order[image.indices[i]]]);
}

}  // namespace

// Gives the smallest depth from 1 to 8 that holds the colours: 5 colours need 3 bits, since 4 is
// too few and 8 is enough. Anything above 256 still gives 8.
int bitsForColors(int colors) {
    int bits = 1;
    while (bits < 8 && (1 << bits) < colors) ++bits;
    return bits;
}

bool exactPicture(const PngImage& image, IndexedPicture& picture) {
    picture = IndexedPicture{};
    picture.width = image.width;
    picture.height = image.height;
    if (image.indexed) {
        keepPngPalette(image, picture);
        return true;
    }
    std::unordered_map<uint32_t, uint8_t> known;
    const size_t count = image.rgba.size() / 4;
    picture.indices.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = image.rgba.data() + i * 4;
        const bool clear = p[3] < kTransparentBelow;
        // An opaque key uses only the low 24 bits, so the all-ones key cannot match a colour, and
        // clear pixels stay apart from opaque black. Colours that differ only in alpha above the
        // threshold share an entry.
        const uint32_t key = clear ? 0xFFFFFFFFu : (p[0] | p[1] << 8 | p[2] << 16);
        auto found = known.find(key);
        if (found == known.end()) {
            // The 257th distinct entry, counting the transparent one, ends the attempt. The
            // picture is then only partly filled and must not be used.
            if (picture.palette.size() == 256) return false;
            const uint8_t index = static_cast<uint8_t>(picture.palette.size());
            picture.palette.push_back(clear ? Rgba{0, 0, 0, 255} : Rgba{p[0], p[1], p[2], 255});
            if (clear) picture.transparentIndex = index;
            found = known.emplace(key, index).first;
        }
        picture.indices[i] = found->second;
    }
    if (picture.palette.empty()) picture.palette.push_back(Rgba{0, 0, 0, 255});
    return true;
}

bool quantizedPicture(const PngImage& image, int colors, const Dither& dither,
                      IndexedPicture& picture, std::string& error) {
    picture = IndexedPicture{};
    picture.width = image.width;
    picture.height = image.height;
    // Fully transparent pixels all alike, every other pixel opaque: the one alpha GIF knows.
    std::vector<uint8_t> rgba = rgbaPixels(image);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] < kTransparentBelow)
            rgba[i] = rgba[i + 1] = rgba[i + 2] = rgba[i + 3] = 0;
        else
            rgba[i + 3] = 255;
    }
    liq_attr* attributes = liq_attr_create();
    if (!attributes) {
        error = "cannot start the colour quantiser";
        return false;
    }
    liq_set_max_colors(attributes, std::max(2, std::min(colors, 256)));
    // The quantiser's speed 8, as for optimised frames: the median cut without its refining
    // rounds, a quarter of the time for a few tenths of a decibel; at this speed its choices
    // do not depend on its threads either.
    liq_set_speed(attributes, 8);
    liq_image* input = liq_image_create_rgba(attributes, rgba.data(), image.width, image.height, 0);
    liq_result* result = nullptr;
    if (!input || liq_image_quantize(input, attributes, &result) != LIQ_OK) {
        if (input) liq_image_destroy(input);
        liq_attr_destroy(attributes);
        error = "the colour quantiser failed";
        return false;
    }
    liq_set_dithering_level(result, dither.diffusionLevel());
    picture.indices.resize(static_cast<size_t>(image.width) * image.height);
    const bool ordered = dither.mode == DitherMode::Ordered;
    const bool remapped = ordered || liq_write_remapped_image(result, input, picture.indices.data(),
                                                              picture.indices.size()) == LIQ_OK;
    const liq_palette* palette = liq_get_palette(result);
    std::vector<bool> clear;
    for (unsigned i = 0; remapped && i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        picture.palette.push_back(Rgba{c.r, c.g, c.b, 255});
        clear.push_back(c.a < kTransparentBelow);
        if (clear.back() && picture.transparentIndex < 0)
            picture.transparentIndex = static_cast<int>(i);
    }
    liq_result_destroy(result);
    liq_image_destroy(input);
    liq_attr_destroy(attributes);
    if (ordered && remapped)  // the quantiser's one clear entry is left to clear pixels
        orderedIndices(rgba, image.width, 0, 0, picture.palette, picture.transparentIndex,
                       std::max(0, picture.transparentIndex), dither.strength, picture.indices);
    if (!remapped) {
        error = "the colour quantiser could not map the pixels";
        return false;
    }
    for (uint8_t& index : picture.indices)
        if (index < clear.size() && clear[index])
            index = static_cast<uint8_t>(picture.transparentIndex);
    if (picture.palette.empty()) picture.palette.push_back(Rgba{0, 0, 0, 255});
    return true;
}

namespace {

// libimagequant's Floyd-Steinberg with every entry a fixed colour; the indices are those of
// `palette`, whatever order the quantiser keeps its entries in. Transparent pixels get
// `clearIndex`.
bool diffusedIndices(const PngImage& image, const std::vector<uint8_t>& rgba,
                     const std::vector<Rgba>& palette, int clearIndex, float strength,
                     std::vector<uint8_t>& indices) {
    liq_attr* attributes = liq_attr_create();
    if (!attributes) return false;
    // One more entry than the colours, for the transparent pixels.
    liq_set_max_colors(attributes, std::min(256, static_cast<int>(palette.size()) + 1));
    liq_image* input = liq_image_create_rgba(attributes, rgba.data(), image.width, image.height, 0);
    bool mapped = input != nullptr;
    for (size_t i = 0; mapped && i < palette.size(); ++i)
        mapped = liq_image_add_fixed_color(
                     input, liq_color{palette[i][0], palette[i][1], palette[i][2], 255}) == LIQ_OK;
    liq_result* result = nullptr;
    mapped = mapped && liq_image_quantize(input, attributes, &result) == LIQ_OK;
    if (mapped) {
        liq_set_dithering_level(result, strength);
        indices.resize(rgba.size() / 4);
        mapped = liq_write_remapped_image(result, input, indices.data(), indices.size()) == LIQ_OK;
    }
    if (mapped) {
        // Each of the quantiser's entries as the nearest entry of ours: the fixed colours are
        // ours exactly, the transparent one is the clear index.
        const liq_palette* entries = liq_get_palette(result);
        const NearestColour nearest(palette);
        std::vector<uint8_t> ours(entries->count, 0);
        for (unsigned e = 0; e < entries->count; ++e) {
            const liq_color& c = entries->entries[e];
            ours[e] = c.a < kTransparentBelow ? static_cast<uint8_t>(std::max(clearIndex, 0))
                                              : nearest.indexOf(c.r, c.g, c.b);
        }
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = rgba[i * 4 + 3] == 0 ? static_cast<uint8_t>(std::max(clearIndex, 0))
                                              : ours[indices[i]];
    }
    if (result) liq_result_destroy(result);
    if (input) liq_image_destroy(input);
    liq_attr_destroy(attributes);
    return mapped;
}

}  // namespace

bool mapToPalette(PngImage& image, const std::vector<Rgba>& palette, const Dither& dither, int left,
                  int top, std::string& error) {
    std::vector<uint8_t> rgba = rgbaPixels(image);
    bool anyClear = false;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] < kTransparentBelow) {
            rgba[i] = rgba[i + 1] = rgba[i + 2] = rgba[i + 3] = 0;
            anyClear = true;
        } else {
            rgba[i + 3] = 255;
        }
    }
    if (anyClear && palette.size() >= 256) {
        error = "the palette has 256 colours: no entry is left for the transparent pixels";
        return false;
    }
    const int clearIndex = anyClear ? static_cast<int>(palette.size()) : -1;
    std::vector<uint8_t> indices;
    if (dither.mode == DitherMode::FloydSteinberg && dither.strength > 0) {
        if (!diffusedIndices(image, rgba, palette, clearIndex, dither.strength, indices)) {
            error = "the colour quantiser could not map the pixels to the palette";
            return false;
        }
    } else {
        // The nearest entry, or the ordered pattern at the page's place on the screen.
        const float strength = dither.mode == DitherMode::Ordered ? dither.strength : 0.0f;
        orderedIndices(rgba, image.width, left, top, palette, -1, std::max(clearIndex, 0), strength,
                       indices);
    }
    image.indexed = true;
    image.wholePalette = true;
    image.indices.swap(indices);
    image.palette = palette;
    for (Rgba& entry : image.palette) entry[3] = 255;
    if (anyClear) image.palette.push_back(Rgba{0, 0, 0, 0});
    image.rgba.clear();
    return true;
}

// Applies to OpenMP parallel regions that the calling thread starts afterwards, so call it before
// quantising. Zero or a negative count becomes 1.
void limitQuantiserThreads(int threads) { omp_set_num_threads(std::max(1, threads)); }
