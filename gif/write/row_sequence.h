// The order in which the encoder asks the host for a page's rows: top to bottom, or the four
// passes of GIF interlacing, a pass whose first row lies beyond the page being skipped.
#pragma once

#include <cstdint>

#include "gif/read/gif_format.h"

namespace gif {

struct RowSequence {
    int32_t Height;
    bool Interlaced;
    int Pass;
    int32_t Row;  // picture row, counted from the top
};

constexpr int32_t kNoMoreRows = -1;

inline RowSequence startRows(int32_t height, bool interlaced) { return {height, interlaced, 0, 0}; }

// The picture row after the current one, or kNoMoreRows.
inline int32_t advanceRow(RowSequence& rows) {
    if (!rows.Interlaced) return ++rows.Row < rows.Height ? rows.Row : kNoMoreRows;
    // Stepping past the last row must not overflow, however tall the page.
    int64_t next = static_cast<int64_t>(rows.Row) + kInterlacePass[rows.Pass].Step;
    while (next >= rows.Height) {
        if (++rows.Pass == kInterlacePasses) return kNoMoreRows;
        next = kInterlacePass[rows.Pass].FirstRow;
    }
    rows.Row = static_cast<int32_t>(next);
    return rows.Row;
}

}  // namespace gif
