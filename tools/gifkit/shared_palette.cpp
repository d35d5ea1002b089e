#include "tools/gifkit/shared_palette.h"

#include <libimagequant.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <future>
#include <memory>
#include <unordered_set>

#include "tools/gifkit/color_index.h"
#include "tools/gifkit/nearest_colour.h"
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
ColorIndex indicesOfColors(const FramePalette& palette) {
    return indexOfColors(palette.colors, palette.transparentIndex);
}

// The changed pixels as indices of a palette that holds all their colours, found by colour.
std::vector<uint8_t> exactIndices(const ChangedPixels& pixels, const ColorIndex& indexOf) {
    std::vector<uint8_t> indices(pixels.pixelCount(), 0);
    for (size_t i = 0; i < pixels.pixelCount(); ++i) {
        if (!pixels.changed(i)) continue;
        const uint8_t* p = pixels.rgba.data() + i * 4;
        const int index = indexOf.find(opaquePixel(p[0], p[1], p[2]));
        assert(index >= 0);
        indices[i] = static_cast<uint8_t>(index);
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
// before shows them; and the number of opaque pixels of the frame. Whole numbers summed in
// bands of rows on up to `threads` threads: the same sum in any order, and exact in a double.
double inheritedError(const Canvas& target, const Canvas& previousTarget,
                      const Canvas& previousShown, int threads, double& opaquePixels) {
    constexpr size_t kBand = size_t{1} << 15;
    const int bands = static_cast<int>((target.size() + kBand - 1) / kBand);
    std::vector<uint64_t> totals(bands, 0), opaque(bands, 0);
    runParallel(bands, threads, [&](int band) {
        uint64_t total = 0, count = 0;
        const size_t end = std::min(target.size(), (band + 1) * kBand);
        for (size_t at = band * kBand; at < end; ++at) {
            const uint32_t pixel = target[at];
            if (pixel == kClear) continue;
            ++count;
            const uint32_t shown = previousShown[at];
            if (pixel != previousTarget[at] || pixel == shown) continue;
            const int dr = redOf(pixel) - redOf(shown), dg = greenOf(pixel) - greenOf(shown),
                      db = blueOf(pixel) - blueOf(shown);
            total += static_cast<uint32_t>(dr * dr + dg * dg + db * db);
        }
        totals[band] = total;
        opaque[band] = count;
    });
    uint64_t total = 0, count = 0;
    for (int band = 0; band < bands; ++band) {
        total += totals[band];
        count += opaque[band];
    }
    opaquePixels = static_cast<double>(count);
    return static_cast<double>(total);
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
    if (!attr) return attr;
    // One entry stays free for the transparent index that unchanged pixels are written with.
    liq_set_max_colors(attr.get(), std::max(2, static_cast<int>(limit) - 1));
    // The quantiser's speed 8: its palettes from the median cut without the refining rounds,
    // which on a histogram of every frame's changes, and on every frame quantised alone to
    // measure the shared palette, cost three to four times the time for a few tenths of a
    // decibel. From this speed on its choices no longer depend on its threads.
    liq_set_speed(attr.get(), 8);
    return attr;
}

ImagePtr imageOf(liq_attr* attr, ChangedPixels& pixels) {
    return ImagePtr(
        liq_image_create_rgba(attr, pixels.rgba.data(), pixels.rect.width, pixels.rect.height, 0));
}

// Each changed pixel as the nearest opaque entry of `palette`.
void nearestIndices(const ChangedPixels& pixels, const FramePalette& palette,
                    std::vector<uint8_t>& indices) {
    const NearestColour nearest(palette.colors, palette.transparentIndex);
    uint32_t lastColor = 0;
    uint8_t lastIndex = 0;
    bool known = false;
    for (size_t i = 0; i < pixels.pixelCount(); ++i) {
        if (!pixels.changed(i)) continue;
        const uint8_t* p = pixels.rgba.data() + i * 4;
        const uint32_t color = opaquePixel(p[0], p[1], p[2]);
        if (!known || color != lastColor) {
            lastIndex = nearest.indexOf(p[0], p[1], p[2]);
            lastColor = color;
            known = true;
        }
        indices[i] = lastIndex;
    }
}

// Maps the changed pixels through `result`; the palette as the remapping used it, its
// transparent entries folded into one after the colours. Without diffusion each pixel takes
// the nearest colour of the quantiser's palette, found here: `result` is then only read, so
// that frames may be mapped through it at once.
bool remapWith(liq_result* result, liq_image* image, const ChangedPixels& pixels, size_t limit,
               const Dither& dither, std::vector<uint8_t>& indices, FramePalette& palette) {
    indices.assign(pixels.pixelCount(), 0);
    const bool ordered = dither.mode == DitherMode::Ordered;
    if (dither.diffuses() &&
        liq_write_remapped_image(result, image, indices.data(), indices.size()) != LIQ_OK)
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
    if (ordered) {
        // The pattern at each pixel's place on the screen, so that still areas keep it.
        orderedIndices(pixels.rgba, pixels.rect.width, pixels.rect.left, pixels.rect.top,
                       palette.colors, palette.transparentIndex, 0, dither.strength, indices);
        return true;
    }
    if (!dither.diffuses()) {
        nearestIndices(pixels, palette, indices);
        return true;
    }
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
bool ownQuantisation(ChangedPixels& pixels, size_t limit, const Dither& dither,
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
    liq_set_dithering_level(result.get(), dither.diffusionLevel());
    return remapWith(result.get(), image.get(), pixels, limit, dither, indices, palette);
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

namespace {

// One page of a batch while it is worked on.
struct FrameWork {
    Canvas target;  // the frame as given
    ChangedPixels changes;
    bool keeps = false;  // an indexed page that keeps its indices
    IndexedPicture kept;
    std::vector<uint8_t> indices;  // the changed pixels in `palette`
    FramePalette palette;
    double sharedSquared = 0;
    std::vector<uint8_t> ownIndices;  // what a palette of its own gives, when worked out
    FramePalette ownPalette;
    double ownSquared = 0;
    bool ownFailed = false;
};

// What `quantise` knows of the frames before the one whose palette it chooses.
struct PaintContext {
    const Canvas& previousTarget;
    const Canvas& lastShown;
    size_t index;  // of the frame among all
};

}  // namespace

struct FrameQuantiser::State {
    int screenWidth = 0, screenHeight = 0;
    QuantiseSettings settings;
    int maxBits = 8;
    size_t limit = 256;
    Canvas blank;

    // The survey.
    FrameComposer surveyCanvas;
    Canvas surveyTarget;  // the last frame surveyed
    size_t surveyed = 0;
    std::vector<uint32_t> order;  // the colours of every change, while they fit one table
    std::unordered_set<uint32_t> seen;
    bool exact = true;
    bool anyQuantised = false;
    bool anyClear = false;  // some frame shows a transparent pixel
    int keptBits = 0;       // what the palettes of the indexed pages that keep theirs need
    AttrPtr attr;
    HistogramPtr histogram;
    // The first frame that the shared palette maps, kept so that the palette as remapping
    // makes it is known before the first page is written.
    bool firstKnown = false;
    size_t firstIndex = 0;
    ChangedPixels firstChanges;
    IndexedPicture firstKept;  // the first page, when it keeps its indices
    int firstLeft = 0, firstTop = 0;

    // Settled after the survey.
    FramePalette shared;
    bool spared = false;  // the shared palette has no transparent entry, to stay shallower
    ColorIndex sharedIndices;
    ResultPtr result;
    std::vector<uint8_t> firstIndices;
    FramePalette firstPalette;
    double firstSquared = 0;
    int slotBits = 1;
    std::vector<Rgba> globalPalette;
    // The settling, on a thread of its own while the first frames are quantised alone; its
    // failure in `settleError`.
    std::future<bool> settling;
    std::string settleError;

    // The second pass.
    FrameComposer canvas;
    Canvas lastTarget;
    Canvas lastShown;
    size_t quantised = 0;

    const Canvas& before(const std::vector<FrameWork>& work, size_t j, const Canvas& last) const {
        return j == 0 ? last : work[j - 1].target;
    }
    // The frames of a batch as given, what changed in each, and which keep their indices.
    void prepare(const std::vector<InputPage>& batch, FrameComposer& composer, const Canvas& last,
                 std::vector<FrameWork>& work) const {
        work.assign(batch.size(), FrameWork{});
        for (size_t j = 0; j < batch.size(); ++j)
            work[j].target = nextFrame(composer, batch[j], settings.threads);
        runParallel(static_cast<int>(batch.size()), settings.threads, [&](int j) {
            FrameWork& w = work[j];
            w.changes = changedPixels(w.target, before(work, j, last), screenWidth, screenHeight);
            w.keeps = batch[j].image.indexed && exactPicture(batch[j].image, w.kept) &&
                      w.kept.palette.size() <= limit;
            if (!w.keeps) w.kept = IndexedPicture{};
        });
    }
    bool ownNeeded() const { return anyQuantised && !exact; }

    // The steps of `settle` and of `quantise`.
    bool settleAll(std::string& error);
    bool settlePalette(std::string& error);
    void settleDepth();
    bool waitForSettling(std::string& error);
    bool mapBatch(const std::vector<InputPage>& batch, std::vector<FrameWork>& work,
                  std::string& error);
    void remapThroughShared(const InputPage& page, FrameWork& w, size_t index, std::string& error);
    void quantiseAlone(FrameWork& w) const;
    bool changesMuch(const FrameWork& w) const {
        return ownNeeded() && !w.keeps &&
               w.changes.count * 4 > static_cast<size_t>(screenWidth) * screenHeight;
    }
    void quantiseAloneWhereMuchChanges(std::vector<FrameWork>& work) const {
        runParallel(static_cast<int>(work.size()), settings.threads, [&](int j) {
            limitQuantiserThreads(1);
            if (changesMuch(work[j])) quantiseAlone(work[j]);
        });
    }
    void mapExactly(FrameWork& w) const;
    bool chooseOwnPalette(FrameWork& w, const PaintContext& context) const;
    void paintFrame(const InputPage& page, FrameWork& w, const Canvas& previousTarget,
                    QuantisedFrame& frame) const;
};

FrameQuantiser::FrameQuantiser(int screenWidth, int screenHeight, const QuantiseSettings& settings)
    : state_(new State) {
    State& s = *state_;
    s.screenWidth = screenWidth;
    s.screenHeight = screenHeight;
    s.settings = settings;
    s.maxBits = settings.bits > 0     ? settings.bits
                : settings.colors > 0 ? bitsForColors(settings.colors)
                                      : 8;
    s.limit =
        settings.colors > 0 ? std::min(settings.colors, 1 << s.maxBits) : size_t{1} << s.maxBits;
    s.blank.assign(static_cast<size_t>(screenWidth) * screenHeight, kClear);
    startFrames(s.surveyCanvas, screenWidth, screenHeight, true);
    s.surveyTarget = s.blank;
    startFrames(s.canvas, screenWidth, screenHeight, true);
    s.lastTarget = s.blank;
    s.lastShown = s.blank;
}

FrameQuantiser::~FrameQuantiser() {
    if (state_->settling.valid()) state_->settling.wait();
}

size_t FrameQuantiser::pagesSurveyed() const { return state_->surveyed; }

bool FrameQuantiser::survey(const std::vector<InputPage>& batch, std::string& error) {
    State& s = *state_;
    if (batch.empty()) return true;
    std::vector<FrameWork> work;
    s.prepare(batch, s.surveyCanvas, s.surveyTarget, work);
    for (size_t j = 0; j < batch.size(); ++j) {
        FrameWork& w = work[j];
        const size_t i = s.surveyed + j;
        s.anyClear =
            s.anyClear || std::find(w.target.begin(), w.target.end(), kClear) != w.target.end();
        if (w.keeps) {
            s.keptBits =
                std::max(s.keptBits, bitsForColors(static_cast<int>(w.kept.palette.size())));
            if (i == 0) {
                s.firstKept = std::move(w.kept);
                s.firstLeft = batch[j].left;
                s.firstTop = batch[j].top;
            }
            continue;
        }
        s.anyQuantised = true;
        if (s.exact) {
            s.exact = exactColors(w.changes, s.limit, s.order, s.seen);
            if (!s.exact) s.seen.clear();
        }
        if (w.changes.count == 0) continue;
        // Every change goes into the histogram, since only the last frame can tell whether
        // the colours fit one table exactly.
        if (!s.histogram) {
            s.attr = quantiserFor(s.limit);
            s.histogram.reset(s.attr ? liq_histogram_create(s.attr.get()) : nullptr);
            if (!s.histogram) {
                error = "cannot start the colour quantiser";
                return false;
            }
        }
        limitQuantiserThreads(1);
        ImagePtr image = imageOf(s.attr.get(), w.changes);
        if (!image ||
            liq_histogram_add_image(s.histogram.get(), s.attr.get(), image.get()) != LIQ_OK) {
            error = batch[j].source + ": the colour quantiser cannot take the image";
            return false;
        }
        image.reset();
        if (!s.firstKnown) {
            s.firstKnown = true;
            s.firstIndex = i;
            s.firstChanges = std::move(w.changes);
        }
    }
    s.surveyTarget = std::move(work.back().target);
    s.surveyed += batch.size();
    return true;
}

// The shared palette once every frame was surveyed: exactly the colours of every change where
// they fit, else quantised from the histogram of them all.
bool FrameQuantiser::State::settlePalette(std::string& error) {
    if (anyQuantised && exact) {
        // Exactly the colours of every change (all of its entries colours when they must be,
        // without a transparent entry).
        // Frames that never show a transparent pixel need one only for pixels that stay, which
        // can be drawn in their colours: their pages may take a colour they do not draw instead
        // of an entry that would make the file deeper.
        const bool spare = settings.spareTransparentEntry && !anyClear;
        const int fewest = settings.bits > 0
                               ? settings.bits
                               : bitsForColors(static_cast<int>(order.size()) + (spare ? 0 : 1));
        shared = paletteOfColors(order, std::min(limit, size_t{1} << fewest));
        spared = spare && shared.transparentIndex < 0;
        sharedIndices = indicesOfColors(shared);
    } else if (anyQuantised) {
        // Quantised from the histogram of every frame's changed pixels; the palette is the one
        // that remapping the first frame makes of it.
        if (histogram) {
            limitQuantiserThreads(1);
            liq_result* raw = nullptr;
            if (liq_histogram_quantize(histogram.get(), attr.get(), &raw) != LIQ_OK) {
                error = "the colour quantiser failed";
                return false;
            }
            result.reset(raw);
            liq_set_dithering_level(result.get(), settings.dither.diffusionLevel());
        }
        histogram.reset();
        if (firstKnown) {
            ImagePtr image = imageOf(attr.get(), firstChanges);
            if (!image || !remapWith(result.get(), image.get(), firstChanges, limit,
                                     settings.dither, firstIndices, firstPalette)) {
                error = "the colour quantiser could not map the pixels";
                return false;
            }
            firstSquared = squaredError(firstChanges, firstIndices, firstPalette.colors);
            shared = firstPalette;
        } else {
            addTransparentEntry(shared, limit);
        }
    }
    return true;
}

void FrameQuantiser::State::settleDepth() {
    // The depth that indexed pages may grow into for a transparent entry: what is given, or
    // what the other pages need anyway; every palette fits it.
    slotBits = settings.bits;
    if (slotBits == 0)
        slotBits = std::max({!anyQuantised ? 1
                             : exact       ? bitsForColors(static_cast<int>(shared.colors.size()))
                                           : maxBits,
                             keptBits});
}

bool FrameQuantiser::State::settleAll(std::string& error) {
    surveyTarget = Canvas{};
    surveyCanvas = FrameComposer{};
    if (!settlePalette(error)) return false;
    firstChanges = ChangedPixels{};
    order.clear();
    seen.clear();

    settleDepth();
    if (anyQuantised) {
        globalPalette = shared.colors;
    } else if (surveyed > 0) {
        QuantisedFrame first;
        first.kept = std::move(firstKept);
        InputPage place;
        place.left = firstLeft;
        place.top = firstTop;
        keepIndexedPage(place, std::min(limit, size_t{1} << slotBits), first);
        globalPalette = first.palette;
    }
    firstKept = IndexedPicture{};
    return true;
}

bool FrameQuantiser::State::waitForSettling(std::string& error) {
    if (settling.valid() && !settling.get() && settleError.empty())
        settleError = "the colour quantiser failed";
    if (settleError.empty()) return true;
    error = settleError;
    return false;
}

void FrameQuantiser::startSettling() {
    State& s = *state_;
    s.settling = std::async(std::launch::async, [&s] {
        limitQuantiserThreads(1);
        return s.settleAll(s.settleError);
    });
}

bool FrameQuantiser::settled(std::vector<Rgba>& globalPalette, int& bits, std::string& error) {
    State& s = *state_;
    if (!s.waitForSettling(error)) return false;
    globalPalette = s.globalPalette;
    bits = s.slotBits;
    return true;
}

// The changed pixels of every frame of the batch mapped through the shared palette, beside
// the frames where much changes, quantised alone; each on one quantiser thread, so that the
// result does not depend on -j. Without diffusion the shared palette's result is only read
// (every frame takes nearest colours), so each frame is mapped on a thread of its own; with it
// the quantiser keeps one remapping at a time, so the frames go through it in order on one
// thread. False with `error` naming the first page whose pixels could not be mapped.
bool FrameQuantiser::State::mapBatch(const std::vector<InputPage>& batch,
                                     std::vector<FrameWork>& work, std::string& error) {
    const size_t base = quantised;
    const bool chained = settings.dither.diffuses();
    std::vector<std::string> errors(batch.size());
    const int first = chained ? 1 : 0;
    runParallel(static_cast<int>(batch.size()) + first, settings.threads, [&](int job) {
        limitQuantiserThreads(1);
        if (chained && job == 0) {
            if (!ownNeeded()) return;
            for (size_t j = 0; j < work.size() && errors[j].empty(); ++j)
                remapThroughShared(batch[j], work[j], base + j, errors[j]);
            return;
        }
        const size_t j = static_cast<size_t>(job - first);
        FrameWork& w = work[j];
        if (w.keeps) return;
        if (ownNeeded()) {
            if (!chained) remapThroughShared(batch[j], w, base + j, errors[j]);
            if (changesMuch(w) && w.ownPalette.colors.empty() && !w.ownFailed) quantiseAlone(w);
            return;
        }
        if (anyQuantised) mapExactly(w);
    });
    for (const std::string& failure : errors)
        if (!failure.empty()) {
            error = failure;
            return false;
        }
    return true;
}

void FrameQuantiser::State::remapThroughShared(const InputPage& page, FrameWork& w, size_t index,
                                               std::string& error) {
    if (w.keeps || w.changes.count == 0) return;
    if (index == firstIndex) {
        w.indices.swap(firstIndices);
        w.palette = firstPalette;
        w.sharedSquared = firstSquared;
        return;
    }
    ImagePtr image = imageOf(attr.get(), w.changes);
    if (!image || !remapWith(result.get(), image.get(), w.changes, limit, settings.dither,
                             w.indices, w.palette)) {
        error = page.source + ": the colour quantiser could not map the pixels";
        return;
    }
    w.sharedSquared = squaredError(w.changes, w.indices, w.palette.colors);
}

void FrameQuantiser::State::quantiseAlone(FrameWork& w) const {
    if (ownQuantisation(w.changes, limit, settings.dither, w.ownIndices, w.ownPalette))
        w.ownSquared = squaredError(w.changes, w.ownIndices, w.ownPalette.colors);
    else
        w.ownFailed = true;
}

// The shared palette holds every colour exactly.
void FrameQuantiser::State::mapExactly(FrameWork& w) const {
    w.indices = exactIndices(w.changes, sharedIndices);
    w.palette = shared;
    // A shared table of every entry a colour has no transparent index: a frame that needs one
    // (transparent pixels inside what it changes, or a page of one transparent pixel) takes a
    // table of its own colours and one, losing nothing.
    // Where the entry was spared, the page takes one it does not draw.
    if (shared.transparentIndex >= 0 || spared) return;
    if (w.changes.count == 0) {
        w.palette = FramePalette{{Rgba{0, 0, 0, 255}}, 0};
    } else if (clearWithin(w.target, w.changes.rect, screenWidth)) {
        FramePalette own;
        std::vector<uint8_t> ownIndices;
        if (ownQuantisation(w.changes, limit, Dither{}, ownIndices, own) &&
            own.transparentIndex >= 0) {
            w.indices.swap(ownIndices);
            w.palette = own;
        }
    }
}

// The frame takes a palette of its own only where that is visibly better: where the shared one
// (or what remapping made of it) costs the whole frame more PSNR than allowed. The error it
// inherits bounds what its own could gain. False when quantising it alone failed.
bool FrameQuantiser::State::chooseOwnPalette(FrameWork& w, const PaintContext& context) const {
    if (!ownNeeded() || w.changes.count == 0) return true;
    double opaque = 0;
    const double inherited = context.index == 0
                                 ? 0
                                 : inheritedError(w.target, context.previousTarget,
                                                  context.lastShown, settings.threads, opaque);
    if (context.index == 0) opaque = static_cast<double>(w.changes.count);
    const double sharedPsnr = psnrOf((inherited + w.sharedSquared) / (3 * opaque));
    const bool remapChanged = w.palette.colors != shared.colors;
    if (!remapChanged && psnrOf(inherited / (3 * opaque)) - sharedPsnr <= kOwnPaletteGainDb)
        return true;
    if (w.ownPalette.colors.empty()) quantiseAlone(w);
    if (w.ownFailed) return false;
    const double ownPsnr = psnrOf((inherited + w.ownSquared) / (3 * opaque));
    if (remapChanged || ownPsnr - sharedPsnr > kOwnPaletteGainDb) {
        w.indices.swap(w.ownIndices);
        w.palette = w.ownPalette;
    }
    return true;
}

// The frame as it will show: the one before (in `frame.canvas`) with this frame's changes,
// drawn from its kept indices or its palette, and its pixels that became transparent.
void FrameQuantiser::State::paintFrame(const InputPage& page, FrameWork& w,
                                       const Canvas& previousTarget, QuantisedFrame& frame) const {
    const Rect& r = w.changes.rect;
    if (w.keeps) {
        frame.kept = std::move(w.kept);
        keepIndexedPage(page, std::min(limit, size_t{1} << slotBits), frame);
        for (int y = r.top; y < r.top + r.height; ++y)
            for (int x = r.left; x < r.left + r.width; ++x) {
                const size_t at = static_cast<size_t>(y) * screenWidth + x;
                if (w.target[at] != previousTarget[at]) frame.canvas[at] = w.target[at];
            }
        return;
    }
    const FramePalette& palette =
        w.changes.count == 0 && w.palette.colors.empty() ? shared : w.palette;
    if (w.changes.count > 0) paintChanges(w.changes, w.indices, palette, screenWidth, frame.canvas);
    for (int y = r.top; y < r.top + r.height; ++y)
        for (int x = r.left; x < r.left + r.width; ++x) {
            const size_t at = static_cast<size_t>(y) * screenWidth + x;
            if (w.target[at] == kClear) frame.canvas[at] = kClear;
        }
    frame.palette = palette.colors;
    frame.transparentIndex = palette.transparentIndex;
}

bool FrameQuantiser::quantise(const std::vector<InputPage>& batch,
                              std::vector<QuantisedFrame>& frames, bool& same, std::string& error) {
    State& s = *state_;
    if (batch.empty()) return true;
    std::vector<FrameWork> work;
    s.prepare(batch, s.canvas, s.lastTarget, work);
    if (s.settling.valid()) {
        // The frames quantised alone need no shared palette: they are worked on while it is
        // being made.
        s.quantiseAloneWhereMuchChanges(work);
        if (!s.waitForSettling(error)) return false;
    }
    if (!s.mapBatch(batch, work, error)) return false;

    // The frames in order: each starts as the one before and takes its changes.
    for (size_t j = 0; j < work.size(); ++j) {
        FrameWork& w = work[j];
        const Canvas& previousTarget = s.before(work, j, s.lastTarget);
        if (!w.keeps &&
            !s.chooseOwnPalette(w, PaintContext{previousTarget, s.lastShown, s.quantised + j})) {
            error = batch[j].source + ": the colour quantiser failed";
            return false;
        }
        // Painted over the frame shown before, which is not needed again; one copy stays.
        QuantisedFrame frame;
        frame.canvas.swap(s.lastShown);
        s.paintFrame(batch[j], w, previousTarget, frame);
        if (same) same = frame.canvas == w.target;
        s.lastShown = frame.canvas;
        frames.push_back(std::move(frame));
        // What this frame no longer needs goes before the next is painted.
        w.changes = ChangedPixels{};
        std::vector<uint8_t>().swap(w.indices);
        std::vector<uint8_t>().swap(w.ownIndices);
    }
    s.lastTarget = std::move(work.back().target);
    s.quantised += batch.size();
    return true;
}
