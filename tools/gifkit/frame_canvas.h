// Make's input pages as colours of the one screen (screen.h), and the rectangles where
// screens differ. The frames the input pages show are composed by FrameComposer (frames.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/gifkit/frames.h"
#include "tools/gifkit/make_inputs.h"
#include "tools/gifkit/screen.h"

// The smallest rectangle inside `within` holding every pixel whose offset `holds`; empty when
// none. Each row is searched from both ends, so a row's middle is never looked at.
template <typename Holds>
Rect boundsWhere(const Rect& within, int screenWidth, Holds holds) {
    const int end = within.left + within.width;
    int left = end, right = -1, top = within.top + within.height, bottom = -1;
    for (int y = within.top; y < within.top + within.height; ++y) {
        const size_t row = static_cast<size_t>(y) * screenWidth;
        int x = within.left;
        while (x < end && !holds(row + x)) ++x;
        if (x == end) continue;
        int last = end - 1;
        while (!holds(row + last)) --last;
        left = std::min(left, x);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (right < 0) return Rect{};
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

// The smallest rectangle holding every pixel where the two canvases differ; empty when none.
inline Rect differingRect(const Canvas& a, const Canvas& b, int screenWidth, int screenHeight) {
    return boundsWhere(Rect{0, 0, screenWidth, screenHeight}, screenWidth,
                       [&](size_t at) { return a[at] != b[at]; });
}
