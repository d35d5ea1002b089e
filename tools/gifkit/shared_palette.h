// The colours of an optimised animation: one palette shared by every frame where the frames'
// colours allow it, and a palette of a frame's own only where the shared one would cost it
// visible quality. Only the pixels that change from one frame to the next are quantised, so a
// still background keeps its colours from frame to frame and never needs drawing again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/gifkit/dithering.h"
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
    Dither dither;
    int threads = 1;
    int colors = 0;  // at most this many entries in a palette, transparency included; 0: 2^bits
};

// A frame gets its own palette when the shared one costs it more than this much PSNR.
constexpr double kOwnPaletteGainDb = 0.5;

// Frames quantised in two passes over the same pages, given in the same order in batches of any
// size: `survey` learns the colours of every frame's changes (and their histogram, for when they
// do not fit one table), `settle` makes the shared palette, and `quantise` maps each frame.
// Between batches only the frame before is kept, so memory does not grow with the number of
// frames; the results depend neither on the sizes of the batches nor on the threads.
class FrameQuantiser {
  public:
    FrameQuantiser(int screenWidth, int screenHeight, const QuantiseSettings& settings);
    ~FrameQuantiser();
    FrameQuantiser(const FrameQuantiser&) = delete;
    FrameQuantiser& operator=(const FrameQuantiser&) = delete;

    bool survey(const std::vector<InputPage>& batch, std::string& error);
    size_t pagesSurveyed() const;
    // Once every page was surveyed: starts making the shared palette on a thread of its own,
    // so that the first batch to `quantise` can be worked on meanwhile.
    void startSettling();
    // Waits for it: the global colour table and the depth of the file.
    bool settled(std::vector<Rgba>& globalPalette, int& bits, std::string& error);
    // Appends one QuantisedFrame per page of the batch to `frames`; `same` turns false at a
    // frame that does not show its input's colours exactly.
    bool quantise(const std::vector<InputPage>& batch, std::vector<QuantisedFrame>& frames,
                  bool& same, std::string& error);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
