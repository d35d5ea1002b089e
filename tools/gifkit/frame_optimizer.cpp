#include "tools/gifkit/frame_optimizer.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "tools/gifkit/encoded_size.h"

namespace {

using ColorIndex = std::unordered_map<uint32_t, uint8_t>;

ColorIndex indexOfColors(const QuantisedFrame& frame) {
    ColorIndex index;
    for (size_t i = 0; i < frame.palette.size(); ++i) {
        if (static_cast<int>(i) == frame.transparentIndex) continue;
        const Rgba& c = frame.palette[i];
        index.emplace(opaquePixel(c[0], c[1], c[2]), static_cast<uint8_t>(i));
    }
    return index;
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
    auto found = colors.find(color);
    return found == colors.end() ? -1 : found->second;
}

// How a pixel that does not change is written: as the transparent index (which makes long
// runs where little changes), as its own colour (which can make longer runs where most of a
// row changes), or as its colour where that continues the run before it.
enum class Unchanged { Transparent, Colour, ContinuedColour };

// The index of each pixel of `rect` that turns `before` into the frame; false when one cannot
// be written. `indices` may be null to only check; `changed` counts the pixels drawn.
bool pageIndices(const QuantisedFrame& frame, const ColorIndex& colors, const Canvas& before,
                 const Rect& rect, int screenWidth, std::vector<uint8_t>* indices, size_t& changed,
                 Unchanged unchanged = Unchanged::Transparent) {
    changed = 0;
    if (indices) indices->resize(static_cast<size_t>(rect.width) * rect.height);
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        int previous = -1;
        for (int x = rect.left; x < rect.left + rect.width; ++x) {
            const size_t at = static_cast<size_t>(y) * screenWidth + x;
            const uint32_t now = frame.canvas[at];
            int index = -1;
            if (now == before[at] && frame.transparentIndex >= 0) {
                index = frame.transparentIndex;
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

// Pixels that show in this frame and are transparent in the next: only clearing can make them so.
Rect mustClear(const Canvas& now, const Canvas& next, int screenWidth, int screenHeight) {
    return boundsWhere(Rect{0, 0, screenWidth, screenHeight}, screenWidth,
                       [&](size_t at) { return now[at] != kClear && next[at] == kClear; });
}

// The smallest rectangle holding the opaque pixels of `canvas` inside `within`.
Rect opaqueWithin(const Canvas& canvas, const Rect& within, int screenWidth) {
    return boundsWhere(within, screenWidth, [&](size_t at) { return canvas[at] != kClear; });
}

long area(const Rect& rect) {
    return rect.empty() ? 0 : static_cast<long>(rect.width) * rect.height;
}

// What the screen shows after the page, disposed of by `disposal`: the screen before it, the
// page's frame, or, cleared in `rect`, a copy of that frame made in `scratch`.
const Canvas& afterDisposal(const Canvas& shown, const Canvas& before, const Rect& rect,
                            int disposal, int screenWidth, Canvas& scratch) {
    if (disposal == kDisposalPrevious) return before;
    if (disposal != kDisposalBackground) return shown;
    scratch = shown;
    clearRect(scratch, screenWidth, rect);
    return scratch;
}

}  // namespace

PagePlan planOf(const InputPage& page) {
    return PagePlan{page.left,    page.top,      page.image.width,  page.image.height,
                    page.delayCs, page.disposal, page.disposalGiven};
}

PageOptimiser::PageOptimiser(int screenWidth, int screenHeight, int bits)
    : screenWidth_(screenWidth),
      screenHeight_(screenHeight),
      bits_(bits),
      before_(static_cast<size_t>(screenWidth) * screenHeight, kClear) {}

bool PageOptimiser::add(QuantisedFrame&& frame, const PagePlan& plan,
                        std::vector<PageToWrite>& pages) {
    if (hasPending_ && !writePending(&frame, pages)) return false;
    pending_ = std::move(frame);
    pendingPlan_ = plan;
    hasPending_ = true;
    return true;
}

bool PageOptimiser::finish(std::vector<PageToWrite>& pages) {
    if (!hasPending_) return true;
    hasPending_ = false;
    return writePending(nullptr, pages);
}

bool PageOptimiser::writePending(const QuantisedFrame* following, std::vector<PageToWrite>& pages) {
    const int screenWidth = screenWidth_, screenHeight = screenHeight_;
    const QuantisedFrame& frame = pending_;
    const PagePlan& input = pendingPlan_;
    const ColorIndex colors = indexOfColors(frame);
    const Rect changedRect = differingRect(frame.canvas, before_, screenWidth, screenHeight);
    const Rect clearRect =
        following ? mustClear(frame.canvas, following->canvas, screenWidth, screenHeight) : Rect{};
    // A disposal the user gave clears what it cleared in the pages as given, so that the
    // screen after it is theirs, and a later restoring page puts back the same.
    const Rect givenRect =
        input.disposalGiven
            ? opaqueWithin(frame.canvas, Rect{input.left, input.top, input.width, input.height},
                           screenWidth)
            : Rect{};
    auto rectFor = [&](int disposal) {
        return disposal == kDisposalBackground ? unite(unite(changedRect, clearRect), givenRect)
                                               : changedRect;
    };

    int disposal = input.disposalGiven ? input.disposal : kDisposalKeep;
    if (!input.disposalGiven && following) {
        // The disposal whose next page draws least, counting what clearing adds to this one.
        const ColorIndex followingColors = indexOfColors(*following);
        long best = std::numeric_limits<long>::max();
        for (int candidate : {kDisposalKeep, kDisposalPrevious, kDisposalBackground}) {
            const Rect rect = rectFor(candidate);
            const Canvas& next =
                afterDisposal(frame.canvas, before_, rect, candidate, screenWidth, scratch_);
            const Rect nextRect = differingRect(following->canvas, next, screenWidth, screenHeight);
            size_t drawn = 0;
            if (!pageIndices(*following, followingColors, next, nextRect, screenWidth, nullptr,
                             drawn))
                continue;
            const long cost = static_cast<long>(drawn) + area(nextRect) / 4 +
                              (area(rect) - area(changedRect)) / 4;
            if (cost < best) {
                best = cost;
                disposal = candidate;
            }
        }
    }

    Rect rect = rectFor(disposal);
    // An unchanged frame still takes a page, one transparent pixel, to keep its delay.
    if (rect.empty()) rect = Rect{0, 0, 1, 1};
    PageToWrite page;
    page.left = rect.left;
    page.top = rect.top;
    page.delayCs = input.delayCs;
    page.disposal = disposal;
    page.picture.width = rect.width;
    page.picture.height = rect.height;
    page.picture.palette = frame.palette;
    page.picture.transparentIndex = frame.transparentIndex;
    size_t drawn = 0;
    if (!pageIndices(frame, colors, before_, rect, screenWidth, &page.picture.indices, drawn))
        return false;
    // The unchanged pixels as their colours instead, where that compresses better.
    if (frame.transparentIndex >= 0) {
        size_t best = encodedSize(page.picture.indices, rect.width, rect.height, bits_);
        for (Unchanged way : {Unchanged::Colour, Unchanged::ContinuedColour}) {
            std::vector<uint8_t> other;
            if (!pageIndices(frame, colors, before_, rect, screenWidth, &other, drawn, way))
                continue;
            const size_t size = encodedSize(other, rect.width, rect.height, bits_);
            if (size > 0 && size < best) {
                best = size;
                page.picture.indices.swap(other);
            }
        }
    }
    pages.push_back(std::move(page));
    const Canvas& after =
        afterDisposal(frame.canvas, before_, rect, disposal, screenWidth, scratch_);
    if (&after != &before_) before_ = after;
    return true;
}
