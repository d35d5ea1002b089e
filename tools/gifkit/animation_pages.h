// The pages of an animation made from input pages: optimised (a shared palette, changed
// rectangles, chosen disposals) or each page whole with its own colours. Shared by make and by
// the edits that change pixels.
#pragma once

#include <string>
#include <vector>

#include "tools/gifkit/gif_writing.h"
#include "tools/gifkit/make_inputs.h"

struct AnimationSettings {
    int bits = 0;  // 0: the fewest that hold the colours
    bool dither = false;
    int threads = 1;
    bool optimise = true;
    int colors = 0;  // at most this many entries in a palette; 0: 2^bits
};

// `settings` must hold the screen size; its depth and global palette are filled. `lossless`
// tells whether every frame shows its input's colours exactly (nothing was quantised).
bool animationPages(const std::vector<InputPage>& inputs, const AnimationSettings& animation,
                    WriteSettings& settings, std::vector<PageToWrite>& pages, bool& lossless,
                    std::string& error);
