#include "tools/gifkit/frame_optimizer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "tools/gifkit/color_index.h"
#include "tools/gifkit/encoded_size.h"
#include "tools/gifkit/lossy_lzw.h"
#include "tools/gifkit/parallel.h"

namespace {

ColorIndex indexOfColors(const QuantisedFrame& frame) {
    return ::indexOfColors(frame.palette, frame.transparentIndex);
}

// The index that draws `color` at x,y: an indexed input's own index where it has the pixel,
// else the palette entry of that colour; -1 when the palette lacks it.
int indexFor(const QuantisedFrame& frame, const ColorIndex& colors, uint32_t color, int x, int y) {
    if (frame.keepsIndices) {
        const IndexedPicture& kept = frame.kept;
        const int px = x - frame.keptLeft, py = y - frame.keptTop;
        if (px >= 0 && py >= 0 && px < kept.width && py < kept.height) {
            const uint8_t index = kept.indices[static_cast<size_t>(py) * kept.width + px];
            if (index != kept.transparentIndex && index < kept.palette.size()) {
                const Rgba& c = kept.palette[index];
                if (opaquePixel(c[0], c[1], c[2]) == color) return index;
            }
        }
    }
    return colors.find(color);
}

// How a pixel that does not change is written: as the transparent index (which makes long
// runs where little changes), as its own colour (which can make longer runs where most of a
// row changes), or as its colour where that continues the run before it.
enum class Unchanged { Transparent, Colour, ContinuedColour };

// Lossy pages count how long a screen pixel has kept its colour up to this many frames.
constexpr int kMaxAge = 1000;

// The transparent index of pages: the frame's own, unless given.
constexpr int kFramesTransparent = -2;

// The index of each pixel of `rect` that turns `before` into the frame; false when one cannot
// be written. `indices` may be null to only check; `changed` counts the pixels drawn.
bool pageIndices(const QuantisedFrame& frame, const ColorIndex& colors, const Canvas& before,
                 const Rect& rect, int screenWidth, std::vector<uint8_t>* indices, size_t& changed,
                 Unchanged unchanged = Unchanged::Transparent,
                 int transparent = kFramesTransparent) {
    if (transparent == kFramesTransparent) transparent = frame.transparentIndex;
    changed = 0;
    if (indices) indices->resize(static_cast<size_t>(rect.width) * rect.height);
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        int previous = -1;
        for (int x = rect.left; x < rect.left + rect.width; ++x) {
            const size_t at = static_cast<size_t>(y) * screenWidth + x;
            const uint32_t now = frame.canvas[at];
            int index = -1;
            if (now == before[at] && transparent >= 0) {
                index = transparent;
                if (unchanged != Unchanged::Transparent && now != kClear) {
                    const int own = indexFor(frame, colors, now, x, y);
                    if (own >= 0 && (unchanged == Unchanged::Colour || own == previous))
                        index = own;
                }
            } else if (now != kClear) {
                index = indexFor(frame, colors, now, x, y);
                if (now != before[at]) ++changed;
            }
            if (index < 0) return false;  // a pixel to make transparent, or a colour not there
            if (indices)
                (*indices)[static_cast<size_t>(y - rect.top) * rect.width + (x - rect.left)] =
                    static_cast<uint8_t>(index);
            previous = index;
        }
    }
    return true;
}

// A palette without a transparent entry (its colours fill a table, and one more would make the
// file deeper) still gives a page one: an entry that no pixel the page draws uses, since a
// transparent index only has to be one that nothing drawn has. -1 when the page draws with
// every entry.
int unusedIndex(const QuantisedFrame& frame, const ColorIndex& colors, const Canvas& before,
                const Rect& rect, int screenWidth) {
    std::vector<bool> drawn(frame.palette.size(), false);
    for (int y = rect.top; y < rect.top + rect.height; ++y)
        for (int x = rect.left; x < rect.left + rect.width; ++x) {
            const size_t at = static_cast<size_t>(y) * screenWidth + x;
            const uint32_t now = frame.canvas[at];
            if (now == before[at] || now == kClear) continue;
            const int index = indexFor(frame, colors, now, x, y);
            if (index >= 0 && static_cast<size_t>(index) < drawn.size()) drawn[index] = true;
        }
    const auto unused = std::find(drawn.begin(), drawn.end(), false);
    return unused == drawn.end() ? -1 : static_cast<int>(unused - drawn.begin());
}

// Pixels that show in this frame and are transparent in the next: only clearing can make them so.
Rect mustClear(const Canvas& now, const Canvas& next, int screenWidth, int screenHeight) {
    return boundsWhere(Rect{0, 0, screenWidth, screenHeight}, screenWidth,
                       [&](size_t at) { return now[at] != kClear && next[at] == kClear; });
}

// The smallest rectangle holding the opaque pixels of `canvas` inside `within`.
Rect opaqueWithin(const Canvas& canvas, const Rect& within, int screenWidth) {
    return boundsWhere(within, screenWidth, [&](size_t at) { return canvas[at] != kClear; });
}

void clear(Canvas& canvas, const Rect& rect, int screenWidth) {
    for (int y = rect.top; y < rect.top + rect.height; ++y)
        std::fill(canvas.begin() + static_cast<size_t>(y) * screenWidth + rect.left,
                  canvas.begin() + static_cast<size_t>(y) * screenWidth + rect.left + rect.width,
                  kClear);
}

// The pixels of `rect` of a screen, rows top to bottom.
Canvas cropped(const Canvas& screen, const Rect& rect, int screenWidth) {
    Canvas part;
    part.reserve(static_cast<size_t>(rect.width) * rect.height);
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        const auto row = screen.begin() + static_cast<size_t>(y) * screenWidth + rect.left;
        part.insert(part.end(), row, row + rect.width);
    }
    return part;
}

long area(const Rect& rect) {
    return rect.empty() ? 0 : static_cast<long>(rect.width) * rect.height;
}

// What the screen shows after the page, disposed of by `disposal`: the screen before it, the
// page's frame, or, cleared in `rect`, a copy of that frame made in `scratch`.
const Canvas& afterDisposal(const Canvas& shown, const Canvas& before, const Rect& rect,
                            Disposal disposal, int screenWidth, Canvas& scratch) {
    if (disposal == Disposal::Previous) return before;
    if (disposal != Disposal::Background) return shown;
    scratch = shown;
    clearRect(scratch, screenWidth, rect);
    return scratch;
}

// Screens of fewer pixels try a page's disposals and ways of writing on one thread.
constexpr int64_t kTrialsAloneBelow = int64_t{1} << 16;

}  // namespace

PagePlan planOf(const InputPage& page) {
    return PagePlan{page.left,    page.top,      page.image.width,  page.image.height,
                    page.delayCs, page.disposal, page.disposalGiven};
}

PageOptimiser::PageOptimiser(int screenWidth, int screenHeight, int bits, int threads)
    : screenWidth_(screenWidth),
      screenHeight_(screenHeight),
      bits_(bits),
      // The trials of a small screen take less than waking threads for them.
      threads_(static_cast<int64_t>(screenWidth) * screenHeight < kTrialsAloneBelow ? 1 : threads),
      before_(static_cast<size_t>(screenWidth) * screenHeight, kClear),
      shown_(before_),
      lastFrame_(before_),
      lastShown_(before_) {}

bool PageOptimiser::add(QuantisedFrame&& frame, const PagePlan& plan,
                        std::vector<PageToWrite>& pages) {
    // Two frames are held before the one that arrives: the pending page is made once the
    // frame after its next is known, so that the next page's disposal can be tried beside it.
    if (hasFollowing_ && !writePending(&following_, &frame, pages)) return false;
    if (hasFollowing_) {
        pending_ = std::move(following_);
        pendingPlan_ = followingPlan_;
    }
    if (hasPending_) {
        following_ = std::move(frame);
        followingPlan_ = plan;
        hasFollowing_ = true;
    } else {
        pending_ = std::move(frame);
        pendingPlan_ = plan;
        hasPending_ = true;
    }
    return true;
}

bool PageOptimiser::finish(std::vector<PageToWrite>& pages) {
    if (!hasPending_) return true;
    hasPending_ = false;
    if (!hasFollowing_) return writePending(nullptr, nullptr, pages);
    hasFollowing_ = false;
    if (!writePending(&following_, nullptr, pages)) return false;
    pending_ = std::move(following_);
    pendingPlan_ = followingPlan_;
    return writePending(nullptr, nullptr, pages);
}

// The rectangles a page may cover: where its frame differs from the screen before it, what
// only clearing can make transparent for the frame after it, and what a disposal the user gave
// clears.
struct PageRects {
    Rect changed, clear, given;
    Rect forDisposal(Disposal disposal) const {
        return disposal == Disposal::Background ? unite(unite(changed, clear), given) : changed;
    }
    // An unchanged frame still takes a page, one transparent pixel, to keep its delay.
    Rect pageRect(Disposal disposal) const {
        const Rect rect = forDisposal(disposal);
        return rect.empty() ? Rect{0, 0, 1, 1} : rect;
    }
};

PageRects PageOptimiser::rectsOf(const QuantisedFrame& frame, const PagePlan& input,
                                 const Canvas& before, const QuantisedFrame* following) const {
    const int screenWidth = screenWidth_, screenHeight = screenHeight_;
    PageRects rects;
    rects.changed = differingRect(frame.canvas, before, screenWidth, screenHeight);
    rects.clear =
        following ? mustClear(frame.canvas, following->canvas, screenWidth, screenHeight) : Rect{};
    // A disposal the user gave clears what it cleared in the pages as given, so that the
    // screen after it is theirs, and a later restoring page puts back the same.
    rects.given =
        input.disposalGiven
            ? opaqueWithin(frame.canvas, Rect{input.left, input.top, input.width, input.height},
                           screenWidth)
            : Rect{};
    return rects;
}

// The disposal whose next page draws least, counting what clearing adds to this one: the three
// tried at once, the first of the cheapest taken.
Disposal PageOptimiser::cheapestDisposal(const QuantisedFrame& frame, const PagePlan& input,
                                         const Canvas& before,
                                         const QuantisedFrame& following) const {
    const int screenWidth = screenWidth_, screenHeight = screenHeight_;
    const PageRects rects = rectsOf(frame, input, before, &following);
    const ColorIndex followingColors = indexOfColors(following);
    constexpr Disposal kCandidates[] = {Disposal::Keep, Disposal::Previous, Disposal::Background};
    long costs[3];
    runParallel(3, threads_, [&](int k) {
        const Disposal candidate = kCandidates[k];
        const Rect rect = rects.forDisposal(candidate);
        Canvas cleared;
        const Canvas& next =
            afterDisposal(frame.canvas, before, rect, candidate, screenWidth, cleared);
        const Rect nextRect = differingRect(following.canvas, next, screenWidth, screenHeight);
        size_t drawn = 0;
        // Where the next frame's palette has no transparent entry, its page finds one.
        const int transparent =
            following.transparentIndex >= 0 || following.keepsIndices || lossy_ > 0
                ? following.transparentIndex
                : unusedIndex(following, followingColors, next, nextRect, screenWidth);
        costs[k] = pageIndices(following, followingColors, next, nextRect, screenWidth, nullptr,
                               drawn, Unchanged::Transparent, transparent)
                       ? static_cast<long>(drawn) + area(nextRect) / 4 +
                             (area(rect) - area(rects.changed)) / 4
                       : std::numeric_limits<long>::max();
    });
    Disposal disposal = Disposal::Keep;
    long best = std::numeric_limits<long>::max();
    for (int k = 0; k < 3; ++k)
        if (costs[k] < best) {
            best = costs[k];
            disposal = kCandidates[k];
        }
    return disposal;
}

// The following page's disposal and lossless indices over `after`, the screen the pending
// page leaves.
void PageOptimiser::prepareFollowing(const Canvas& after, const QuantisedFrame& afterFollowing) {
    const QuantisedFrame& frame = following_;
    const PagePlan& input = followingPlan_;
    nextDisposal_ = input.disposalGiven ? input.disposal
                                        : cheapestDisposal(frame, input, after, afterFollowing);
    const Rect rect = rectsOf(frame, input, after, &afterFollowing).pageRect(nextDisposal_);
    size_t drawn = 0;
    nextWritable_ =
        pageIndices(frame, indexOfColors(frame), after, rect, screenWidth_, &nextIndices_, drawn);
}

bool PageOptimiser::writePending(const QuantisedFrame* following,
                                 const QuantisedFrame* afterFollowing,
                                 std::vector<PageToWrite>& pages) {
    const int screenWidth = screenWidth_;
    const QuantisedFrame& frame = pending_;
    const PagePlan& input = pendingPlan_;
    const ColorIndex colors = indexOfColors(frame);
    const PageRects rects = rectsOf(frame, input, before_, following);

    Disposal disposal = input.disposalGiven ? input.disposal : Disposal::Keep;
    if (!input.disposalGiven && following)
        disposal =
            nextPrepared_ ? nextDisposal_ : cheapestDisposal(frame, input, before_, *following);
    const bool prepared = nextPrepared_;
    nextPrepared_ = false;

    const Rect rect = rects.pageRect(disposal);
    if (frame.transparentIndex < 0 && !frame.keepsIndices && lossy_ == 0)
        pending_.transparentIndex = unusedIndex(frame, colors, before_, rect, screenWidth);
    PageToWrite page;
    page.left = rect.left;
    page.top = rect.top;
    page.delayCs = input.delayCs;
    page.disposal = disposal;
    page.picture.width = rect.width;
    page.picture.height = rect.height;
    page.picture.palette = frame.palette;
    page.picture.transparentIndex = frame.transparentIndex;
    if (lossy_ > 0) {
        size_t drawn = 0;
        if (prepared) {
            page.picture.indices.swap(nextIndices_);
            if (!nextWritable_) return false;
        } else if (!pageIndices(frame, colors, before_, rect, screenWidth, &page.picture.indices,
                                drawn)) {
            return false;
        }
        // The lossy step and the exact ways of writing the page run at once; an exact way is
        // taken when it is smaller, the first of the smallest. Beside them the next page's
        // disposal is tried and its indices found: they depend on the screen this page's
        // disposal leaves, not on the colours the lossy step shows.
        const Canvas& after =
            afterDisposal(frame.canvas, before_, rect, disposal, screenWidth, scratch_);
        const bool preparesNext = following && afterFollowing;
        std::vector<uint8_t> exact[2];
        size_t sizes[3] = {};
        const int ways = frame.transparentIndex >= 0 ? 3 : 1;
        runParallel(ways + (preparesNext ? 1 : 0), threads_, [&](int k) {
            if (k == 0)
                sizes[0] = makeLossy(frame, colors, rect, page.picture.indices);
            else if (k < ways)
                sizes[k] = exactWaySize(frame, colors, rect, k == 2, exact[k - 1]);
            else
                prepareFollowing(after, *afterFollowing);
        });
        nextPrepared_ = preparesNext;
        size_t best = sizes[0];
        for (int k = 1; k < 3; ++k)
            if (sizes[k] > 0 && sizes[k] < best) {
                best = sizes[k];
                page.picture.indices.swap(exact[k - 1]);
            }
        showPage(page, frame.canvas, screenWidth);
    } else {
        // The unchanged pixels as the transparent index, or as their colours where that compresses
        // better: each way written and measured at once, the first of the smallest taken.
        constexpr Unchanged kWays[] = {Unchanged::Transparent, Unchanged::Colour,
                                       Unchanged::ContinuedColour};
        const int ways = frame.transparentIndex >= 0 ? 3 : 1;
        std::vector<uint8_t> written[3];
        bool writable[3] = {};
        size_t sizes[3] = {};
        runParallel(ways, threads_, [&](int k) {
            size_t drawn = 0;
            writable[k] = pageIndices(frame, colors, before_, rect, screenWidth, &written[k], drawn,
                                      kWays[k]);
            if (writable[k] && ways > 1)
                sizes[k] = encodedSize(written[k], rect.width, rect.height, bits_);
        });
        if (!writable[0]) return false;
        int chosen = 0;
        for (int k = 1; k < ways; ++k)
            if (writable[k] && sizes[k] > 0 && sizes[k] < sizes[chosen]) chosen = k;
        page.picture.indices.swap(written[chosen]);
        // A page that draws every pixel of its rectangle needs no transparent index: its
        // control block then says nothing of transparency (and may say nothing at all).
        const std::vector<uint8_t>& indices = page.picture.indices;
        if (frame.transparentIndex >= 0 &&
            std::find(indices.begin(), indices.end(),
                      static_cast<uint8_t>(frame.transparentIndex)) == indices.end())
            page.picture.transparentIndex = -1;
    }
    pages.push_back(std::move(page));
    // The screen after the page becomes the next page's before: taken over, not copied (the
    // pending frame is replaced next, and the scratch is made anew when needed).
    const Canvas& after =
        afterDisposal(frame.canvas, before_, rect, disposal, screenWidth, scratch_);
    if (&after == &scratch_) before_.swap(scratch_);
    if (&after == &pending_.canvas) before_.swap(pending_.canvas);
    return true;
}

// The page's pixels that change from the frame before move within the lossy bound; the others
// keep showing what the frame before showed, which earlier lossy pages may have moved from the
// frame's colour (and a disposal taken away): such a pixel takes the colour shown instead,
// so that still areas stay still.
size_t PageOptimiser::makeLossy(const QuantisedFrame& frame, const ColorIndex& colors,
                                const Rect& rect, std::vector<uint8_t>& indices) const {
    const int screenWidth = screenWidth_;
    std::vector<int16_t> still(indices.size(), kMoves);
    std::vector<uint16_t> lasting(indices.size(), 1);
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x) {
            const size_t at = static_cast<size_t>(rect.top + y) * screenWidth + rect.left + x;
            const size_t i = static_cast<size_t>(y) * rect.width + x;
            const uint32_t pixel = frame.canvas[at];
            lasting[i] = age_[at];
            if (pixel != lastFrame_[at] || pixel == kClear) continue;
            still[i] = kKeeps;
            const uint32_t target = lastShown_[at];
            const bool seeThrough = indices[i] == frame.transparentIndex;
            const int index = indexFor(frame, colors, target, rect.left + x, rect.top + y);
            // Transparent over what the frame before showed, or drawn in it: either may serve.
            if (seeThrough && shown_[at] == target) {
                if (index >= 0) still[i] = static_cast<int16_t>(index);
                continue;
            }
            if (index >= 0) indices[i] = static_cast<uint8_t>(index);
        }
    const Canvas beneath = cropped(shown_, rect, screenWidth);
    const LossyPage lossless{
        indices, rect.width, rect.height, frame.palette, frame.transparentIndex,
        bits_,   &beneath,   &still,      threads_,      &lasting};
    size_t size = 0;
    indices = lossyIndices(lossless, lossy_, &size);
    return size;
}

// The lossy step keeps still pixels transparent or in the colour shown, but the exact ways of
// writing a page (unchanged pixels in their own colour) can still compress better, on flat
// frames above all: such a way may serve when every still pixel goes on showing what it
// showed. Its encoded size, or 0 when it cannot serve; `continued`: only where the colour
// continues the run before it.
size_t PageOptimiser::exactWaySize(const QuantisedFrame& frame, const ColorIndex& colors,
                                   const Rect& rect, bool continued,
                                   std::vector<uint8_t>& exact) const {
    const Unchanged way = continued ? Unchanged::ContinuedColour : Unchanged::Colour;
    size_t drawn = 0;
    if (!pageIndices(frame, colors, before_, rect, screenWidth_, &exact, drawn, way) ||
        !keepsStillPixels(frame, rect, exact))
        return 0;
    return encodedSize(exact, rect.width, rect.height, bits_);
}

// Whether `indices`, as the page over the screen shown, leave every pixel that did not change
// since the frame before showing what it showed.
bool PageOptimiser::keepsStillPixels(const QuantisedFrame& frame, const Rect& rect,
                                     const std::vector<uint8_t>& indices) const {
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x) {
            const size_t at = static_cast<size_t>(rect.top + y) * screenWidth_ + rect.left + x;
            const uint32_t pixel = frame.canvas[at];
            if (pixel != lastFrame_[at] || pixel == kClear) continue;
            const uint8_t index = indices[static_cast<size_t>(y) * rect.width + x];
            uint32_t shows = shown_[at];
            if (index != frame.transparentIndex) {
                if (index >= frame.palette.size()) return false;
                const Rgba& c = frame.palette[index];
                shows = opaquePixel(c[0], c[1], c[2]);
            }
            if (shows != lastShown_[at]) return false;
        }
    return true;
}

// With lossy pages the screen shows colours near the frames' but not theirs: a pixel may turn
// transparent only over what the screen truly shows, and a still one must go on showing it.
void PageOptimiser::showPage(const PageToWrite& page, const Canvas& frame, int screenWidth) {
    const IndexedPicture& picture = page.picture;
    const Rect rect{page.left, page.top, picture.width, picture.height};
    for (size_t at = 0; at < frame.size(); ++at)
        age_[at] = frame[at] != lastFrame_[at] ? 1 : std::min<int>(age_[at] + 1, kMaxAge);
    lastFrame_ = frame;
    lastShown_ = shown_;
    for (int y = 0; y < rect.height; ++y)
        for (int x = 0; x < rect.width; ++x) {
            const uint8_t index = picture.indices[static_cast<size_t>(y) * rect.width + x];
            if (index == picture.transparentIndex || index >= picture.palette.size()) continue;
            const Rgba& c = picture.palette[index];
            lastShown_[static_cast<size_t>(rect.top + y) * screenWidth + rect.left + x] =
                opaquePixel(c[0], c[1], c[2]);
        }
    if (page.disposal == Disposal::Previous) return;
    shown_ = lastShown_;
    if (page.disposal == Disposal::Background) clear(shown_, rect, screenWidth);
}
