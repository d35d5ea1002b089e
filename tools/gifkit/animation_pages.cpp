#include "tools/gifkit/animation_pages.h"

#include <algorithm>
#include <unordered_map>

#include "tools/gifkit/frame_canvas.h"
#include "tools/gifkit/frame_optimizer.h"
#include "tools/gifkit/parallel.h"
#include "tools/gifkit/progress.h"
#include "tools/gifkit/shared_palette.h"

namespace {

// A true-colour page whose colours the first page's palette holds takes that palette, so that
// it needs no table of its own. Indexed pages keep theirs.
void useFirstPalette(const IndexedPicture& first, IndexedPicture& picture) {
    std::unordered_map<uint32_t, uint8_t> indexOf;
    for (size_t i = 0; i < first.palette.size(); ++i) {
        if (static_cast<int>(i) == first.transparentIndex) continue;
        const Rgba& c = first.palette[i];
        indexOf.emplace(opaquePixel(c[0], c[1], c[2]), static_cast<uint8_t>(i));
    }
    std::vector<int> remap(picture.palette.size(), -1);
    for (size_t i = 0; i < picture.palette.size(); ++i) {
        if (static_cast<int>(i) == picture.transparentIndex) {
            if (first.transparentIndex < 0) return;
            remap[i] = first.transparentIndex;
            continue;
        }
        const Rgba& c = picture.palette[i];
        auto found = indexOf.find(opaquePixel(c[0], c[1], c[2]));
        if (found == indexOf.end()) return;
        remap[i] = found->second;
    }
    for (uint8_t& index : picture.indices) index = static_cast<uint8_t>(remap[index]);
    picture.palette = first.palette;
    picture.transparentIndex = picture.transparentIndex >= 0 ? first.transparentIndex : -1;
}

// Every page whole, each with its own colours: the first page's palette becomes the global table.
bool wholePages(const std::vector<InputPage>& inputs, const AnimationSettings& animation,
                std::vector<PageToWrite>& pages, int& bitsUsed, bool& lossless,
                std::string& error) {
    pages.assign(inputs.size(), PageToWrite{});
    std::vector<bool> exact(inputs.size());
    int neededBits = 1;
    for (size_t i = 0; i < inputs.size(); ++i) {
        exact[i] = exactPicture(inputs[i].image, pages[i].picture);
        if (i > 0 && exact[i] && exact[0] && !inputs[i].image.indexed)
            useFirstPalette(pages[0].picture, pages[i].picture);
        neededBits = std::max(
            neededBits,
            exact[i] ? bitsForColors(static_cast<int>(pages[i].picture.palette.size())) : 8);
        pages[i].left = inputs[i].left;
        pages[i].top = inputs[i].top;
        pages[i].delayCs = inputs[i].delayCs;
        pages[i].disposal = inputs[i].disposal;
    }
    const int colors = animation.colors;
    bitsUsed = animation.bits > 0 ? animation.bits
               : colors > 0       ? std::min(neededBits, bitsForColors(colors))
                                  : neededBits;
    const size_t limit =
        colors > 0 ? std::min(size_t(colors), size_t{1} << bitsUsed) : size_t{1} << bitsUsed;
    lossless = true;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!exact[i] || pages[i].picture.palette.size() > limit) lossless = false;
    std::vector<std::string> errors(inputs.size());
    Progress progress("quantising", static_cast<int>(inputs.size()));
    runParallel(static_cast<int>(inputs.size()), animation.threads, [&](int i) {
        limitQuantiserThreads(1);
        if (!exact[i] || pages[i].picture.palette.size() > limit) {
            if (!quantizedPicture(inputs[i].image, static_cast<int>(limit), animation.dither,
                                  pages[i].picture, errors[i]))
                errors[i] = inputs[i].source + ": " + errors[i];
        }
        progress.advance();
    });
    for (const std::string& failure : errors)
        if (!failure.empty()) {
            error = failure;
            return false;
        }
    return true;
}

}  // namespace

bool animationPages(const std::vector<InputPage>& inputs, const AnimationSettings& animation,
                    WriteSettings& settings, std::vector<PageToWrite>& pages, bool& lossless,
                    std::string& error) {
    settings.globalPalette.clear();
    if (animation.optimise) {
        std::vector<QuantisedFrame> frames;
        bool same = true;
        {
            const std::vector<Canvas> targets =
                composeCanvases(inputs, settings.screenWidth, settings.screenHeight);
            Progress progress("quantising", static_cast<int>(inputs.size()));
            const QuantiseSettings quantise{animation.bits, animation.dither, animation.threads,
                                            animation.colors};
            if (!quantiseFrames(inputs, targets, settings.screenWidth, settings.screenHeight,
                                quantise, frames, settings.globalPalette, settings.bitsPerPixel,
                                error, [&] { progress.advance(); }))
                return false;
            for (size_t i = 0; i < frames.size() && same; ++i)
                same = frames[i].canvas == targets[i];
        }
        if (optimisePages(frames, inputs, settings.screenWidth, settings.screenHeight,
                          settings.bitsPerPixel, pages)) {
            lossless = same;
            return true;
        }
        settings.globalPalette.clear();
    }
    return wholePages(inputs, animation, pages, settings.bitsPerPixel, lossless, error);
}
