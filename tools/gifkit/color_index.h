// The palette index of each opaque colour, asked for every pixel of every page tried and of
// every frame mapped to a palette that holds its colours: an open-addressed table of four
// times the entries a palette can have, so that a look-up rarely probes twice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/gifkit/screen.h"

class ColorIndex {
  public:
    // The first index given for a colour stays.
    void add(uint32_t color, uint8_t index) {
        size_t at = slotOf(color);
        for (; used_[at]; at = (at + 1) & kMask)
            if (colors_[at] == color) return;
        used_[at] = true;
        colors_[at] = color;
        indices_[at] = index;
    }
    // The index of `color`, or -1.
    int find(uint32_t color) const {
        for (size_t at = slotOf(color); used_[at]; at = (at + 1) & kMask)
            if (colors_[at] == color) return indices_[at];
        return -1;
    }

  private:
    static constexpr size_t kSlots = 1024, kMask = kSlots - 1;
    static size_t slotOf(uint32_t color) { return (color * 2654435761u) >> 22; }
    std::array<uint32_t, kSlots> colors_{};
    std::array<uint8_t, kSlots> indices_{};
    std::array<bool, kSlots> used_{};
};

// Every entry of `palette` but the transparent one, each colour at its first index.
inline ColorIndex indexOfColors(const std::vector<Rgba>& palette, int transparentIndex) {
    ColorIndex index;
    for (size_t i = 0; i < palette.size() && i < 256; ++i) {
        if (static_cast<int>(i) == transparentIndex) continue;
        const Rgba& c = palette[i];
        index.add(opaquePixel(c[0], c[1], c[2]), static_cast<uint8_t>(i));
    }
    return index;
}
