// Pages composited on the logical screen as an animation player shows them, and a contact
// sheet of the frames.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/gifkit/gif_document.h"

struct Frame {
    std::vector<uint8_t> rgba;  // screen width × height × 4, top row first
    uint32_t delayMs = 0;
    int lastPage = 0;           // number of the page whose drawing completed the frame
};

// The canvas starts fully transparent. Each page is drawn (its transparent index leaves the
// canvas as it is; whatever lies beyond the screen is clipped), then disposed of: 2 clears the
// page's rectangle to transparent, 3 puts back the canvas as it was before the page, others
// keep it. A frame is shown after each page with a delay, after a page that the next page
// hides completely (it covers the whole screen), and after the last page; any other page
// without a delay merges into the next frame. With `eachPage`, every page is a frame.
std::vector<Frame> composeFrames(const GifDocument& document, bool eachPage);

// The frames side by side in rows of ceil(sqrt(n)), with a transparent gap of `gap` pixels.
std::vector<uint8_t> contactSheet(const std::vector<Frame>& frames, int frameWidth, int frameHeight, int gap,
                                  int& sheetWidth, int& sheetHeight);
