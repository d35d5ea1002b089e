/*
 * Sorts the palette by green once, then answers a lookup by walking both ways from the wanted
 * green until the green difference alone rules out the rest. Lookups only read the sorted entries,
 * which keep their palette index because sorting moves them.
 */
#include "tools/gifkit/nearest_colour.h"

#include <algorithm>
#include <limits>

NearestColour::NearestColour(const std::vector<Rgba>& palette, int skip) {
    // Indices are stored in one byte, so entries past 255 are left out.
    for (size_t i = 0; i < palette.size() && i < 256; ++i)
        if (static_cast<int>(i) != skip)
            byGreen_.push_back(
                Entry{palette[i][0], palette[i][1], palette[i][2], static_cast<uint8_t>(i)});
    std::sort(byGreen_.begin(), byGreen_.end(), [](const Entry& a, const Entry& b) {
        return a.green != b.green ? a.green < b.green : a.index < b.index;
    });
}

// Outwards from the entries of the colour's green: once the green difference alone is more than
// the best distance found, no entry further that way can be nearer.
uint8_t NearestColour::indexOf(uint8_t red, uint8_t green, uint8_t blue) const {
    // 0 here means that there was nothing to choose from, not that entry 0 matched.
    if (byGreen_.empty()) return 0;
    const int r = red, g = green, b = blue;
    const size_t start = static_cast<size_t>(
        std::lower_bound(byGreen_.begin(), byGreen_.end(), g,
                         [](const Entry& e, int value) { return e.green < value; }) -
        byGreen_.begin());
    // The largest squared distance is 3 * 255 * 255 = 195075, so int is wide enough and the first
    // entry considered replaces this value.
    int best = std::numeric_limits<int>::max();
    uint8_t bestIndex = byGreen_.front().index;
    auto consider = [&](const Entry& e) {
        const int dr = r - e.red, dg = g - e.green, db = b - e.blue;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < best || (distance == best && e.index < bestIndex)) {
            best = distance;
            bestIndex = e.index;
        }
    };
    // `up` is the next entry to try, but `down` is one past it, so that 0 can mean none left
    // without an unsigned index going below zero.
    size_t up = start, down = start;
    bool upOpen = up<byGreen_.size(), downOpen = down> 0;
    while (upOpen || downOpen) {
        if (upOpen) {
            const Entry& e = byGreen_[up];
            const int dg = e.green - g;
            // Equality must go on: with a best of 9, an entry 3 away in green and equal in red and
            // blue ties, and may win by its lower index.
            if (dg * dg > best) {
                upOpen = false;
            } else {
                consider(e);
                upOpen = ++up < byGreen_.size();
            }
        }
        if (downOpen) {
            const Entry& e = byGreen_[down - 1];
            const int dg = g - e.green;
            if (dg * dg > best) {
                downOpen = false;
            } else {
                consider(e);
                downOpen = --down > 0;
            }
        }
    }
    return bestIndex;
}
