// The inputs of gifkit make: each argument names a PNG file, or a GIF file whose composited
// frames become pages, with its place on the screen and its own delay and disposal:
//   IN.png[@X,Y][:delay=CS][:disposal=N]
#pragma once

#include <string>
#include <vector>

#include "tools/gifkit/png_files.h"

struct MakeInput {
    std::string path;
    int left = 0, top = 0;
    int delayCs = -1;   // -1: not given
    int disposal = -1;  // -1: not given
};

// A name that exists as given is never split.
bool parseMakeInput(const std::string& argument, MakeInput& input, std::string& error);

// The disposals a page's graphic control extension names: the screen keeps the page, its
// rectangle is cleared, or the screen goes back to what it was before the page.
constexpr int kDisposalKeep = 1;
constexpr int kDisposalBackground = 2;
constexpr int kDisposalPrevious = 3;

// One page as the user asked for it, before any quantising or optimising.
struct InputPage {
    PngImage image;
    int left = 0, top = 0;
    int delayCs = 0;
    int disposal = 0;
    bool disposalGiven = false;  // by the user: the optimiser keeps it
    std::string source;          // names the page in errors
};

// Reads one input into its pages: one for a PNG file, one per frame for a GIF file (RGBA
// frames of its screen, each with the frame's delay and disposal 2, so that the next frame
// starts from a clear screen and every frame shows exactly as it did).
bool readMakeInput(const MakeInput& input, int defaultDelayCs, int defaultDisposal,
                   bool disposalGiven, std::vector<InputPage>& pages, std::string& error);
