// The pages of an animation made from input pages: optimised (a shared palette, changed
// rectangles, chosen disposals) or each page whole with its own colours. Shared by make and by
// the edits that change pixels.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/gifkit/dithering.h"
#include "tools/gifkit/gif_writing.h"
#include "tools/gifkit/make_inputs.h"

struct AnimationSettings {
    int bits = 0;  // 0: the fewest that hold the colours
    Dither dither;
    int threads = 1;
    bool optimise = true;
    int colors = 0;                 // at most this many entries in a palette; 0: 2^bits
    bool loopWhenAnimated = false;  // an endless loop when there is more than one page
    int lossy = 0;                  // --lossy's level for the optimised pages; 0: lossless
    bool interlace = false;         // every page written interlaced
};

// Gives every input page to `take`, in order, from the first; it is called once for each pass
// over the pages (up to three), and must give the same pages each time.
using PageSource = std::function<bool(const PageTaker& take, std::string& error)>;

// Where the pages go: `begin` comes before the first page, and again when the pages start over.
struct PageSink {
    std::function<void(const WriteSettings&)> begin;
    std::function<bool(PageToWrite&& page, std::string& error)> add;
};
PageSink sinkInto(GifWriter& writer);

// Writes the animation into `sink`, reading the pages in passes and
// holding only a few frames at a time. `settings` must hold the screen size; its depth and
// global palette are filled. `lossless` tells whether every frame shows its input's colours
// exactly (nothing was quantised). `onStage` names each pass as it starts, with its number
// of pages (0 when not yet known); `onPage` follows each page.
struct AnimationProgress {
    std::function<void(const std::string& stage, size_t pages)> onStage;
    std::function<void()> onPage;
};
bool writeAnimation(const PageSource& source, const AnimationSettings& animation,
                    WriteSettings& settings, const PageSink& sink, bool& lossless,
                    std::string& error, const AnimationProgress& progress = {});

// The same with every page at hand, the pages kept in `pages`.
bool animationPages(const std::vector<InputPage>& inputs, const AnimationSettings& animation,
                    WriteSettings& settings, std::vector<PageToWrite>& pages, bool& lossless,
                    std::string& error);
