#include "tools/gifkit/shared_palette.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "tools/gifkit/parallel.h"

namespace {

// What changed in one frame: the rectangle, and inside it the pixels to quantise as RGBA,
// every pixel that did not change (or became transparent) fully transparent; the opaque ones
// are those that changed.
struct ChangedPixels {
    Rect rect;
    std::vector<uint8_t> rgba;
    size_t count = 0;
    size_t pixelCount() const { return rgba.size() / 4; }
    bool changed(size_t i) const { return rgba[i * 4 + 3] != 0; }
};

ChangedPixels changedPixels(const Canvas& now, const Canvas& before, int screenWidth,
                            int screenHeight) {
    ChangedPixels result;
    result.rect = differingRect(now, before, screenWidth, screenHeight);
    const Rect& r = result.rect;
    if (r.empty()) return result;
    result.rgba.assign(static_cast<size_t>(r.width) * r.height * 4, 0);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const size_t at = static_cast<size_t>(r.top + y) * screenWidth + r.left + x;
            const uint32_t pixel = now[at];
            if (pixel == before[at] || pixel == kClear) continue;
            const size_t i = static_cast<size_t>(y) * r.width + x;
            uint8_t* p = result.rgba.data() + i * 4;
            p[0] = redOf(pixel);
            p[1] = greenOf(pixel);
            p[2] = blueOf(pixel);
            p[3] = 255;
            ++result.count;
        }
    return result;
}

// A palette of opaque colours and one transparent entry after them when there is room.
struct FramePalette {
    std::vector<Rgba> colors;
    int transparentIndex = -1;
};

// `limit` is the most entries a palette may have: 2^bits, or fewer with --colors.
void addTransparentEntry(FramePalette& palette, size_t limit) {
    if (palette.colors.size() < limit) {
        palette.transparentIndex = static_cast<int>(palette.colors.size());
        palette.colors.push_back(Rgba{0, 0, 0, 255});
    }
}

// The changed pixels' colours in order of appearance, when there are at most `limit`.
bool exactColors(const ChangedPixels& pixels, size_t limit, std::vector<uint32_t>& order,
                 std::unordered_set<uint32_t>& seen) {
    for (size_t i = 0; i < pixels.pixelCount(); ++i) {
        if (!pixels.changed(i)) continue;
        const uint8_t* p = pixels.rgba.data() + i * 4;
        const uint32_t color = opaquePixel(p[0], p[1], p[2]);
        if (seen.insert(color).second) {
            if (order.size() == limit) return false;
            order.push_back(color);
        }
    }
    return true;
}

FramePalette paletteOfColors(const std::vector<uint32_t>& colors, size_t limit) {
    FramePalette palette;
    for (uint32_t color : colors)
        palette.colors.push_back(Rgba{redOf(color), greenOf(color), blueOf(color), 255});
    addTransparentEntry(palette, limit);
    return palette;
}

// Each opaque colour of `palette` and its first index.
using ColorIndices = std::unordered_map<uint32_t, uint8_t>;
ColorIndices indicesOfColors(const FramePalette& palette) {
    ColorIndices indexOf;
    for (size_t i = 0; i < palette.colors.size(); ++i)
        if (static_cast<int>(i) != palette.transparentIndex) {
            const Rgba& c = palette.colors[i];
            indexOf.emplace(opaquePixel(c[0], c[1], c[2]), static_cast<uint8_t>(i));
        }
    return indexOf;
}

// The changed pixels as indices of a palette that holds all their colours, found by colour.
std::vector<uint8_t> exactIndices(const ChangedPixels& pixels, const ColorIndices& indexOf) {
    std::vector<uint8_t> indices(pixels.pixelCount(), 0);
    for (size_t i = 0; i < pixels.pixelCount(); ++i) {
        if (!pixels.changed(i)) continue;
        const uint8_t* p = pixels.rgba.data() + i * 4;
        indices[i] = indexOf.at(opaquePixel(p[0], p[1], p[2]));
    }
    return indices;
}

// The summed squared error of the changed pixels in red, green and blue.
double squaredError(const ChangedPixels& pixels, const std::vector<uint8_t>& indices,
                    const std::vector<Rgba>& colors) {
    double total = 0;
    for (size_t i = 0; i < pixels.pixelCount(); ++i) {
        if (!pixels.changed(i)) continue;
        const uint8_t* p = pixels.rgba.data() + i * 4;
        const Rgba& c = colors[indices[i]];
        for (int k = 0; k < 3; ++k) {
            const double d = static_cast<double>(p[k]) - c[k];
            total += d * d;
        }
    }
    return total;
}

// The squared error that a frame inherits: its opaque pixels that did not change, as the frame
// before shows them; and the number of opaque pixels of the frame.
double inheritedError(const Canvas& target, const Canvas& previousTarget,
                      const Canvas& previousShown, double& opaquePixels) {
    double total = 0;
    opaquePixels = 0;
    for (size_t at = 0; at < target.size(); ++at) {
        const uint32_t pixel = target[at];
        if (pixel == kClear) continue;
        ++opaquePixels;
        if (pixel != previousTarget[at]) continue;
        const uint32_t shown = previousShown[at];
        const double dr = static_cast<double>(redOf(pixel)) - redOf(shown);
        const double dg = static_cast<double>(greenOf(pixel)) - greenOf(shown);
        const double db = static_cast<double>(blueOf(pixel)) - blueOf(shown);
        total += dr * dr + dg * dg + db * db;
    }
    return total;
}

double psnrOf(double mse) {
    return mse <= 0 ? std::numeric_limits<double>::infinity()
                    : 10 * std::log10(255.0 * 255.0 / mse);
}

struct AttrDeleter {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct ImageDeleter {
    void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct ResultDeleter {
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};
struct HistogramDeleter {
    void operator()(liq_histogram* h) const { liq_histogram_destroy(h); }
};
using AttrPtr = std::unique_ptr<liq_attr, AttrDeleter>;
using ImagePtr = std::unique_ptr<liq_image, ImageDeleter>;
using ResultPtr = std::unique_ptr<liq_result, ResultDeleter>;
using HistogramPtr = std::unique_ptr<liq_histogram, HistogramDeleter>;

AttrPtr quantiserFor(size_t limit) {
    AttrPtr attr(liq_attr_create());
    // One entry stays free for the transparent index that unchanged pixels are written with.
    if (attr) liq_set_max_colors(attr.get(), std::max(2, static_cast<int>(limit) - 1));
    return attr;
}

ImagePtr imageOf(liq_attr* attr, ChangedPixels& pixels) {
    return ImagePtr(
        liq_image_create_rgba(attr, pixels.rgba.data(), pixels.rect.width, pixels.rect.height, 0));
}

// Maps the changed pixels through `result`; the palette as the remapping used it, its
// transparent entries folded into one after the colours.
bool remapWith(liq_result* result, liq_image* image, const ChangedPixels& pixels, size_t limit,
               std::vector<uint8_t>& indices, FramePalette& palette) {
    indices.assign(pixels.pixelCount(), 0);
    if (liq_write_remapped_image(result, image, indices.data(), indices.size()) != LIQ_OK)
        return false;
    const liq_palette* liqPalette = liq_get_palette(result);
    std::vector<int> ours(liqPalette->count, -1);
    palette = FramePalette{};
    for (unsigned i = 0; i < liqPalette->count; ++i) {
        const liq_color& c = liqPalette->entries[i];
        if (c.a < kTransparentBelow) continue;
        ours[i] = static_cast<int>(palette.colors.size());
        palette.colors.push_back(Rgba{c.r, c.g, c.b, 255});
    }
    addTransparentEntry(palette, limit);
    for (size_t i = 0; i < indices.size(); ++i) {
        const int mapped = indices[i] < ours.size() ? ours[indices[i]] : -1;
        // A changed pixel is opaque; should the quantiser give it a transparent entry, the
        // nearest opaque one would be a guess, so the first colour stands in.
        indices[i] = static_cast<uint8_t>(mapped >= 0 ? mapped : 0);
    }
    return true;
}

// A frame quantised alone, as the measure of what a palette of its own would give. Colours that
// fill every entry are kept exactly, without a transparent entry: the page then draws its
// unchanged pixels in their own colours.
bool ownQuantisation(ChangedPixels& pixels, size_t limit, bool dither,
                     std::vector<uint8_t>& indices, FramePalette& palette) {
    std::vector<uint32_t> order;
    std::unordered_set<uint32_t> seen;
    if (exactColors(pixels, limit, order, seen)) {
        palette = paletteOfColors(order, limit);
        indices = exactIndices(pixels, indicesOfColors(palette));
        return true;
    }
    AttrPtr attr = quantiserFor(limit);
    if (!attr) return false;
    ImagePtr image = imageOf(attr.get(), pixels);
    if (!image) return false;
    liq_result* raw = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK) return false;
    ResultPtr result(raw);
    liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f);
    return remapWith(result.get(), image.get(), pixels, limit, indices, palette);
}

// Whether any pixel of `rect` is transparent in the frame.
bool clearWithin(const Canvas& frame, const Rect& rect, int screenWidth) {
    for (int y = rect.top; y < rect.top + rect.height; ++y)
        for (int x = rect.left; x < rect.left + rect.width; ++x)
            if (frame[static_cast<size_t>(y) * screenWidth + x] == kClear) return true;
    return false;
}

// The colour of each changed pixel after quantising goes into the frame's canvas.
void paintChanges(const ChangedPixels& pixels, const std::vector<uint8_t>& indices,
                  const FramePalette& palette, int screenWidth, Canvas& canvas) {
    const Rect& r = pixels.rect;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const size_t i = static_cast<size_t>(y) * r.width + x;
            if (!pixels.changed(i)) continue;
            const Rgba& c = palette.colors[indices[i]];
            canvas[static_cast<size_t>(r.top + y) * screenWidth + r.left + x] =
                opaquePixel(c[0], c[1], c[2]);
        }
}

// An indexed PNG page keeps its palette and indices. Unchanged pixels need a transparent
// entry: one is added after the palette when there is room (up to `room` entries), else an
// entry that no pixel of the page uses serves; the colours of the entries in use stay as they
// are. `frame.kept` holds the page's picture already.
void keepIndexedPage(const InputPage& page, size_t room, QuantisedFrame& frame) {
    frame.keepsIndices = true;
    frame.keptLeft = page.left;
    frame.keptTop = page.top;
    frame.palette = frame.kept.palette;
    frame.transparentIndex = frame.kept.transparentIndex;
    if (frame.transparentIndex >= 0) return;
    if (frame.palette.size() < room) {
        frame.transparentIndex = static_cast<int>(frame.palette.size());
        frame.palette.push_back(Rgba{0, 0, 0, 255});
        return;
    }
    std::vector<bool> used(frame.palette.size(), false);
    for (uint8_t index : frame.kept.indices)
        if (index < used.size()) used[index] = true;
    for (size_t i = 0; i < used.size(); ++i)
        if (!used[i]) {
            frame.transparentIndex = static_cast<int>(i);
            return;
        }
}

}  // namespace

bool quantiseFrames(const std::vector<InputPage>& pages, const std::vector<Canvas>& targets,
                    int screenWidth, int screenHeight, const QuantiseSettings& settings,
                    std::vector<QuantisedFrame>& frames, std::vector<Rgba>& globalPalette,
                    int& bits, std::string& error, const std::function<void()>& onFrame) {
    const size_t count = pages.size();
    const int maxBits = settings.bits > 0     ? settings.bits
                        : settings.colors > 0 ? bitsForColors(settings.colors)
                                              : 8;
    const size_t limit =
        settings.colors > 0 ? std::min(settings.colors, 1 << maxBits) : size_t{1} << maxBits;
    frames.assign(count, QuantisedFrame{});
    const Canvas blank(static_cast<size_t>(screenWidth) * screenHeight, kClear);

    // Indexed pages whose palette fits keep their indices; every other page is quantised.
    std::vector<bool> keeps(count);
    for (size_t i = 0; i < count; ++i)
        keeps[i] = pages[i].image.indexed && exactPicture(pages[i].image, frames[i].kept) &&
                   frames[i].kept.palette.size() <= limit;
    for (size_t i = 0; i < count; ++i)
        if (!keeps[i]) frames[i].kept = IndexedPicture{};

    std::vector<ChangedPixels> changes(count);
    runParallel(static_cast<int>(count), settings.threads, [&](int i) {
        changes[i] =
            changedPixels(targets[i], i == 0 ? blank : targets[i - 1], screenWidth, screenHeight);
    });

    // The shared palette: exactly the colours of every change when they fit (all of its entries
    // colours when they must be, without a transparent entry), else quantised
    // from the histogram of every frame's changed pixels.
    std::vector<uint32_t> order;
    std::unordered_set<uint32_t> seen;
    bool exact = true;
    bool anyQuantised = false;
    for (size_t i = 0; i < count && exact; ++i) {
        if (keeps[i]) continue;
        anyQuantised = true;
        exact = exactColors(changes[i], limit, order, seen);
    }
    seen.clear();
    FramePalette shared;
    std::vector<std::vector<uint8_t>> indices(count);
    std::vector<FramePalette> palettes(count);
    std::vector<double> sharedSquared(count, 0);
    limitQuantiserThreads(1);
    if (anyQuantised && exact) {
        const int fewest =
            settings.bits > 0 ? settings.bits : bitsForColors(static_cast<int>(order.size()) + 1);
        shared = paletteOfColors(order, std::min(limit, size_t{1} << fewest));
        const ColorIndices sharedIndices = indicesOfColors(shared);
        for (size_t i = 0; i < count; ++i) {
            if (keeps[i]) continue;
            indices[i] = exactIndices(changes[i], sharedIndices);
            palettes[i] = shared;
            // A shared table of every entry a colour has no transparent index: a frame that
            // needs one (transparent pixels inside what it changes, or a page of one
            // transparent pixel) takes a table of its own colours and one, losing nothing.
            if (shared.transparentIndex >= 0) continue;
            if (changes[i].count == 0) {
                palettes[i] = FramePalette{{Rgba{0, 0, 0, 255}}, 0};
            } else if (clearWithin(targets[i], changes[i].rect, screenWidth)) {
                FramePalette own;
                std::vector<uint8_t> ownIndices;
                if (ownQuantisation(changes[i], limit, false, ownIndices, own) &&
                    own.transparentIndex >= 0) {
                    indices[i].swap(ownIndices);
                    palettes[i] = own;
                }
            }
        }
    }
    // Else the shared palette is quantised from the histogram of every frame's changed pixels,
    // while frames are quantised alone beside it (below).
    std::string sharedError;
    auto quantiseShared = [&] {
        AttrPtr attr = quantiserFor(limit);
        HistogramPtr histogram(attr ? liq_histogram_create(attr.get()) : nullptr);
        if (!histogram) {
            sharedError = "cannot start the colour quantiser";
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            if (keeps[i] || changes[i].count == 0) continue;
            ImagePtr image = imageOf(attr.get(), changes[i]);
            if (!image ||
                liq_histogram_add_image(histogram.get(), attr.get(), image.get()) != LIQ_OK) {
                sharedError = pages[i].source + ": the colour quantiser cannot take the image";
                return;
            }
        }
        liq_result* raw = nullptr;
        if (liq_histogram_quantize(histogram.get(), attr.get(), &raw) != LIQ_OK) {
            sharedError = "the colour quantiser failed";
            return;
        }
        ResultPtr result(raw);
        liq_set_dithering_level(result.get(), settings.dither ? 1.0f : 0.0f);
        bool sharedKnown = false;
        for (size_t i = 0; i < count; ++i) {
            if (keeps[i] || changes[i].count == 0) continue;
            ImagePtr image = imageOf(attr.get(), changes[i]);
            if (!image ||
                !remapWith(result.get(), image.get(), changes[i], limit, indices[i], palettes[i])) {
                sharedError = pages[i].source + ": the colour quantiser could not map the pixels";
                return;
            }
            if (!sharedKnown) shared = palettes[i];
            sharedKnown = true;
            sharedSquared[i] = squaredError(changes[i], indices[i], palettes[i].colors);
        }
        if (!sharedKnown) addTransparentEntry(shared, limit);
    };

    // What a palette of its own would give a frame; whether it takes it is decided below. Frames
    // where much changes are quantised on their own here, in parallel; the others only when the
    // decision needs it. Each runs on one quantiser thread, so the result does not depend on -j.
    const size_t screenPixels = static_cast<size_t>(screenWidth) * screenHeight;
    const bool ownNeeded = anyQuantised && !exact;
    std::vector<std::vector<uint8_t>> ownIndices(count);
    std::vector<FramePalette> ownPalettes(count);
    std::vector<double> ownSquared(count, 0);
    std::vector<bool> failed(count, false);
    auto quantiseAlone = [&](size_t i) {
        if (ownQuantisation(changes[i], limit, settings.dither, ownIndices[i], ownPalettes[i]))
            ownSquared[i] = squaredError(changes[i], ownIndices[i], ownPalettes[i].colors);
        else
            failed[i] = true;
    };
    runParallel(static_cast<int>(count) + 1, settings.threads, [&](int job) {
        limitQuantiserThreads(1);
        if (job == 0) {
            if (ownNeeded) quantiseShared();
            return;
        }
        const size_t i = static_cast<size_t>(job - 1);
        if (ownNeeded && !keeps[i] && changes[i].count * 4 > screenPixels) quantiseAlone(i);
        if (onFrame) onFrame();
    });
    if (!sharedError.empty()) {
        error = sharedError;
        return false;
    }

    // The depth that indexed pages may grow into for a transparent entry: what is given, or
    // what the other pages need anyway.
    int slotBits = settings.bits;
    if (slotBits == 0) {
        slotBits = !anyQuantised ? 1
                   : exact       ? bitsForColors(static_cast<int>(shared.colors.size()))
                                 : maxBits;
        for (size_t i = 0; i < count; ++i)
            if (keeps[i])
                slotBits = std::max(slotBits,
                                    bitsForColors(static_cast<int>(frames[i].kept.palette.size())));
    }

    // The frames as they will show: each starts as the one before and takes its changes.
    bits = settings.bits;
    for (size_t i = 0; i < count; ++i) {
        QuantisedFrame& frame = frames[i];
        frame.canvas = i == 0 ? blank : frames[i - 1].canvas;
        if (keeps[i]) {
            keepIndexedPage(pages[i], std::min(limit, size_t{1} << slotBits), frame);
            const Rect& r = changes[i].rect;
            for (int y = r.top; y < r.top + r.height; ++y)
                for (int x = r.left; x < r.left + r.width; ++x) {
                    const size_t at = static_cast<size_t>(y) * screenWidth + x;
                    const uint32_t before = i == 0 ? kClear : targets[i - 1][at];
                    if (targets[i][at] != before) frame.canvas[at] = targets[i][at];
                }
        } else {
            // The frame takes a palette of its own only where that is visibly better: where the
            // shared one (or what remapping made of it) costs the whole frame more PSNR than
            // allowed. The error it inherits bounds what its own could gain.
            if (ownNeeded && changes[i].count > 0) {
                double opaque = 0;
                const double inherited = i == 0 ? 0
                                                : inheritedError(targets[i], targets[i - 1],
                                                                 frames[i - 1].canvas, opaque);
                if (i == 0) opaque = static_cast<double>(changes[i].count);
                const double sharedPsnr = psnrOf((inherited + sharedSquared[i]) / (3 * opaque));
                const bool remapChanged = palettes[i].colors != shared.colors;
                if (remapChanged ||
                    psnrOf(inherited / (3 * opaque)) - sharedPsnr > kOwnPaletteGainDb) {
                    if (ownPalettes[i].colors.empty()) quantiseAlone(i);
                    if (failed[i]) {
                        error = pages[i].source + ": the colour quantiser failed";
                        return false;
                    }
                    const double ownPsnr = psnrOf((inherited + ownSquared[i]) / (3 * opaque));
                    if (remapChanged || ownPsnr - sharedPsnr > kOwnPaletteGainDb) {
                        indices[i].swap(ownIndices[i]);
                        palettes[i] = ownPalettes[i];
                    }
                }
                std::vector<uint8_t>().swap(ownIndices[i]);
            }
            const FramePalette& palette =
                changes[i].count == 0 && palettes[i].colors.empty() ? shared : palettes[i];
            if (changes[i].count > 0)
                paintChanges(changes[i], indices[i], palette, screenWidth, frame.canvas);
            // Pixels that became transparent.
            const Rect& r = changes[i].rect;
            for (int y = r.top; y < r.top + r.height; ++y)
                for (int x = r.left; x < r.left + r.width; ++x) {
                    const size_t at = static_cast<size_t>(y) * screenWidth + x;
                    if (targets[i][at] == kClear) frame.canvas[at] = kClear;
                }
            frame.palette = palette.colors;
            frame.transparentIndex = palette.transparentIndex;
        }
        if (settings.bits == 0)
            bits = std::max(bits, bitsForColors(static_cast<int>(frame.palette.size())));
    }
    globalPalette = anyQuantised     ? shared.colors
                    : frames.empty() ? std::vector<Rgba>{}
                                     : frames[0].palette;
    if (bits == 0) bits = 1;
    return true;
}
