// Pages that store only what changes: each page covers the rectangle where its frame differs
// from what the screen shows before it, with every unchanged pixel inside as the transparent
// index, which compresses to long runs. Where the user gave no disposal, each page takes the
// one (keep, background, previous) that leaves the next page smallest. The frames shown are
// exactly the quantised frames.
#pragma once

#include <string>
#include <vector>

#include "tools/gifkit/gif_writing.h"
#include "tools/gifkit/make_inputs.h"
#include "tools/gifkit/shared_palette.h"

// What the optimiser needs of an input page: its place, its delay and the disposal given.
struct PagePlan {
    int left = 0, top = 0, width = 0, height = 0;
    int delayCs = 0;
    Disposal disposal = Disposal::None;
    bool disposalGiven = false;
};
PagePlan planOf(const InputPage& page);

class ColorIndex;  // a frame's palette index of each colour (color_index.h)
struct PageRects;  // the rectangles a page may cover (frame_optimizer.cpp)

// Frames arrive one at a time; a frame's page is made once the next frame shows what its
// disposal should leave and the one after shows the next page's, so only three frames and the
// screen before them are held. `add` and `finish` append the pages made; false when some
// frame cannot be reached from the one before (a pixel that must turn transparent under a
// disposal that keeps it, or a colour the page's palette lacks): the caller then writes the
// pages whole. `bits` is the file's depth; the ways of writing a page are tried on up to
// `threads` threads, with the same pages on any number.
class PageOptimiser {
  public:
    PageOptimiser(int screenWidth, int screenHeight, int bits, int threads = 1);
    bool add(QuantisedFrame&& frame, const PagePlan& plan, std::vector<PageToWrite>& pages);
    bool finish(std::vector<PageToWrite>& pages);
    // Pages then move the pixels that change within the bound of `level` (lossy_lzw.h), or
    // show what the screen already shows where that is within it; the pixels that do not
    // change keep what the screen shows, so that still areas stay still.
    void setLossy(int level) {
        lossy_ = level;
        age_.assign(level > 0 ? before_.size() : 0, 1);
    }

  private:
    bool writePending(const QuantisedFrame* following, const QuantisedFrame* afterFollowing,
                      std::vector<PageToWrite>& pages);
    PageRects rectsOf(const QuantisedFrame& frame, const PagePlan& input, const Canvas& before,
                      const QuantisedFrame* following) const;
    void prepareFollowing(const Canvas& after, const QuantisedFrame& afterFollowing);
    Disposal cheapestDisposal(const QuantisedFrame& frame, const PagePlan& input,
                              const Canvas& before, const QuantisedFrame& following) const;
    void showPage(const PageToWrite& page, const Canvas& frame, int screenWidth);
    size_t makeLossy(const QuantisedFrame& frame, const ColorIndex& colors, const Rect& rect,
                     std::vector<uint8_t>& indices) const;
    size_t exactWaySize(const QuantisedFrame& frame, const ColorIndex& colors, const Rect& rect,
                        bool continued, std::vector<uint8_t>& exact) const;
    bool keepsStillPixels(const QuantisedFrame& frame, const Rect& rect,
                          const std::vector<uint8_t>& indices) const;

    int screenWidth_, screenHeight_, bits_, threads_;
    Canvas before_;   // the screen before the pending page
    Canvas scratch_;  // a frame cleared by its page's disposal
    // With lossy pages: the screen after the pages written, as it shows; the last frame, and
    // as it showed.
    Canvas shown_, lastFrame_, lastShown_;
    // With lossy pages: for each screen pixel, for how many frames the frames have shown its
    // colour (up to kMaxAge): a colour that lasted long is taken to be followed by one that will.
    std::vector<uint16_t> age_;
    QuantisedFrame pending_, following_;  // the frame whose page is made next, the one after
    PagePlan pendingPlan_, followingPlan_;
    bool hasPending_ = false, hasFollowing_ = false;
    // With lossy pages: the following page's disposal and lossless indices, found while the
    // pending one was made, and whether it can be written.
    Disposal nextDisposal_ = Disposal::Keep;
    std::vector<uint8_t> nextIndices_;
    bool nextWritable_ = false, nextPrepared_ = false;
    int lossy_ = 0;
};
