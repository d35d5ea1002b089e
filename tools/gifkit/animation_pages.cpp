#include "tools/gifkit/animation_pages.h"

#include <algorithm>

#include "tools/gifkit/frame_canvas.h"
#include "tools/gifkit/frame_optimizer.h"
#include "tools/gifkit/parallel.h"
#include "tools/gifkit/progress.h"
#include "tools/gifkit/shared_palette.h"

namespace {

// Every page whole, each with its own colours: the first page's palette becomes the global table.
bool wholePages(const std::vector<InputPage>& inputs, const AnimationSettings& animation, std::vector<PageToWrite>& pages,
                int& bitsUsed, bool& lossless, std::string& error) {
    pages.assign(inputs.size(), PageToWrite{});
    std::vector<bool> exact(inputs.size());
    int neededBits = 1;
    for (size_t i = 0; i < inputs.size(); ++i) {
        exact[i] = exactPicture(inputs[i].image, pages[i].picture);
        neededBits = std::max(neededBits, exact[i] ? bitsForColors(static_cast<int>(pages[i].picture.palette.size())) : 8);
        pages[i].left = inputs[i].left;
        pages[i].top = inputs[i].top;
        pages[i].delayCs = inputs[i].delayCs;
        pages[i].disposal = inputs[i].disposal;
    }
    bitsUsed = animation.bits > 0 ? animation.bits : neededBits;
    lossless = true;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!exact[i] || pages[i].picture.palette.size() > (1u << bitsUsed)) lossless = false;
    std::vector<std::string> errors(inputs.size());
    Progress progress("quantising", static_cast<int>(inputs.size()));
    runParallel(static_cast<int>(inputs.size()), animation.threads, [&](int i) {
        limitQuantiserThreads(1);
        if (!exact[i] || pages[i].picture.palette.size() > (1u << bitsUsed)) {
            if (!quantizedPicture(inputs[i].image, 1 << bitsUsed, animation.dither, pages[i].picture, errors[i]))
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

bool animationPages(const std::vector<InputPage>& inputs, const AnimationSettings& animation, WriteSettings& settings,
                    std::vector<PageToWrite>& pages, bool& lossless, std::string& error) {
    settings.globalPalette.clear();
    if (animation.optimise) {
        std::vector<QuantisedFrame> frames;
        bool same = true;
        {
            const std::vector<Canvas> targets = composeCanvases(inputs, settings.screenWidth, settings.screenHeight);
            Progress progress("quantising", static_cast<int>(inputs.size()));
            const QuantiseSettings quantise{animation.bits, animation.dither, animation.threads};
            if (!quantiseFrames(inputs, targets, settings.screenWidth, settings.screenHeight, quantise, frames,
                                settings.globalPalette, settings.bitsPerPixel, error, [&] { progress.advance(); }))
                return false;
            for (size_t i = 0; i < frames.size() && same; ++i) same = frames[i].canvas == targets[i];
        }
        if (optimisePages(frames, inputs, settings.screenWidth, settings.screenHeight, pages)) {
            lossless = same;
            return true;
        }
        settings.globalPalette.clear();
    }
    return wholePages(inputs, animation, pages, settings.bitsPerPixel, lossless, error);
}
