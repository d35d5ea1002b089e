// The nearest entry of a palette to each of many colours, by squared distance in red, green and
// blue (what PSNR measures). Ties go to the lowest index, so the choice depends only on the
// palette and the colour, never on the order of the search or on threads.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/gifkit/png_files.h"

class NearestColour {
  public:
    // Every entry of `palette` but `skip` (-1 for none) may be chosen.
    explicit NearestColour(const std::vector<Rgba>& palette, int skip = -1);
    uint8_t indexOf(uint8_t red, uint8_t green, uint8_t blue) const;

  private:
    struct Entry {
        int red, green, blue;
        uint8_t index;
    };
    std::vector<Entry> byGreen_;  // the entries in order of green, then index
};
