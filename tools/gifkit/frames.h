// Pages composited on the logical screen as an animation player shows them, and a contact
// sheet of the frames. FrameComposer is the one compositor: a GIF file's pages (extract's
// frames, edit's frame edits, make's GIF inputs) and make's input pages (the frames the
// optimiser must show) are drawn, shown and disposed of by the same code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/gifkit/gif_document.h"
#include "tools/gifkit/make_inputs.h"
#include "tools/gifkit/screen.h"

struct Frame {
    std::vector<uint8_t> rgba;  // screen width × height × 4, top row first
    uint32_t delayMs = 0;
};

// The pages drawn and disposed of on the one screen (screen.h): a page's transparent index
// leaves the screen as it is, an index beyond its palette shows black, and the rows that a
// partial page lacks are not drawn. A frame is shown after each page with a delay, after a
// page that the next page hides completely (it covers the whole screen), and after the last
// page; any other page without a delay merges into the next frame. With `eachPage`, every page
// is a frame.
//
// Pages arrive one at a time; one page waits until the next shows whether it ends a frame, so
// the composer holds the canvas, the canvas saved for disposal 3, and one page.
struct FrameComposer {
    bool eachPage = false;
    Screen screen;
    GifPage waiting;
    bool hasWaiting = false;
};

// Whether a frame is shown after `page`, by the rule above; `next` is the page after it, null
// after the last page.
bool endsFrame(const GifPage& page, const GifPage* next, int screenWidth, int screenHeight,
               bool eachPage);

// Takes each frame, which it may keep; false stops: the sink failed.
using FrameSink = std::function<bool(Frame&& frame)>;

void startFrames(FrameComposer& composer, int screenWidth, int screenHeight, bool eachPage);
bool addPageToFrames(FrameComposer& composer, GifPage&& page, const FrameSink& sink);
bool finishFrames(FrameComposer& composer, const FrameSink& sink);

// Make's input pages, every page a frame (the composer started with `eachPage`): the frame
// after `page` is drawn and before it is disposed of, as a player shows the page written whole
// with its disposal (make -O0's file). The optimiser's pages must show exactly these frames
// (quantised): this function is what the promise "the frames shown are exactly those of -O0"
// rests on (GifkitMakeOptimised.ShowsTheFramesOfO0 holds it).
// A large page is drawn on up to `threads` threads.
Canvas nextFrame(FrameComposer& composer, const InputPage& page, int threads = 1);

// Frames are drawn on screens of at most this many pixels (256 MiB of RGBA).
constexpr uint64_t kMaxScreenPixels = uint64_t{1} << 26;

// Whether the document's logical screen can hold frames: not empty, and not too large to
// compose; else `error` says which.
bool screenCanBeComposed(const GifDocument& document, std::string& error);

// Every frame of a whole document.
std::vector<Frame> composeFrames(const GifDocument& document, bool eachPage);

// The frames side by side in rows of ceil(sqrt(n)), with a transparent gap of `gap` pixels.
std::vector<uint8_t> contactSheet(const std::vector<Frame>& frames, int frameWidth, int frameHeight,
                                  int gap, int& sheetWidth, int& sheetHeight);
