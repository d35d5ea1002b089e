// The colours of an optimised animation: one palette shared by every frame where the frames'
// colours allow it, and a palette of a frame's own only where the shared one would cost it
// visible quality. Only the pixels that change from one frame to the next are quantised, so a
// still background keeps its colours from frame to frame and never needs drawing again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/gifkit/frame_canvas.h"
#include "tools/gifkit/indexed_picture.h"

struct QuantisedFrame {
    Canvas canvas;              // the frame as it will show, after quantising
    std::vector<Rgba> palette;  // the page's palette, at most 2^bits entries
    int transparentIndex = -1;  // an entry that stands for no colour, -1 when there is no room
    bool keepsIndices = false;  // an indexed PNG page: `kept` holds its own indices
    IndexedPicture kept;
    int keptLeft = 0, keptTop = 0;
};

struct QuantiseSettings {
    int bits = 0;  // 0: the fewest that hold the colours, at most 8
    bool dither = false;
    int threads = 1;
    int colors = 0;  // at most this many entries in a palette, transparency included; 0: 2^bits
};

// A frame gets its own palette when the shared one costs it more than this much PSNR.
constexpr double kOwnPaletteGainDb = 0.5;

// `targets` are the frames the pages compose to (composeCanvases). Fills one QuantisedFrame per
// page, the shared palette (the global colour table) and the depth of the file.
bool quantiseFrames(const std::vector<InputPage>& pages, const std::vector<Canvas>& targets,
                    int screenWidth, int screenHeight, const QuantiseSettings& settings,
                    std::vector<QuantisedFrame>& frames, std::vector<Rgba>& globalPalette,
                    int& bits, std::string& error, const std::function<void()>& onFrame = {});
