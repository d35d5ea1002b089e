// The inputs of gifkit make: each argument names a PNG file, or a GIF file whose composited
// frames become pages, with its place on the screen and its own delay and disposal:
//   IN.png[@X,Y][:delay=CS][:disposal=N]
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/gifkit/indexed_picture.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/png_files.h"
#include "tools/gifkit/screen.h"

struct MakeInput {
    std::string path;
    int left = 0, top = 0;
    int delayCs = -1;  // -1: not given
    std::optional<Disposal> disposal;
};

// A name that exists as given is never split.
bool parseMakeInput(const std::string& argument, MakeInput& input, std::string& error);

// One page as the user asked for it, before any quantising or optimising.
struct InputPage {
    PngImage image;
    int left = 0, top = 0;
    int delayCs = 0;
    Disposal disposal = Disposal::None;
    bool disposalGiven = false;  // by the user: the optimiser keeps it
    std::string source;          // names the page in errors
};

// The colours an input page's pixels stand for: kClear where the alpha is below 128 (the alpha
// threshold of indexed_picture.h), black for an index beyond the palette. An indexed page's
// palette is turned into those colours once, not at every pixel. Refers to `image`, which must
// outlive it.
class PagePixels {
  public:
    explicit PagePixels(const PngImage& image);
    // The pixel at `index` of the page's rows; inline, since composing asks it of every pixel.
    uint32_t at(size_t index) const {
        if (image_.indexed) return byIndex_[image_.indices[index]];
        const uint8_t* p = image_.rgba.data() + index * 4;
        return p[3] < kTransparentBelow ? kClear : opaquePixel(p[0], p[1], p[2]);
    }

  private:
    const PngImage& image_;
    std::array<uint32_t, 256> byIndex_{};  // for an indexed page
};

// Pages arrive one at a time, moved in; false stops the reading, with `error` set.
using PageTaker = std::function<bool(InputPage&& page, std::string& error)>;

// What a page takes when its argument says nothing of it.
struct PageDefaults {
    int delayCs = 0;
    Disposal disposal = Disposal::None;
    bool disposalGiven = false;  // the disposal was given for every page
};

// The size of the pages of an input, from its header (a GIF file's logical screen; 0x0 when the
// header is neither, which reading the input then reports). False with `error` when the pages
// are too large (or too small) to compose, before any work.
bool inputExtent(const std::string& readable, int& width, int& height, std::string& error);

// Reads every input into its pages, in order, giving each to `take`: one page for a PNG file,
// one per frame for a GIF file (RGBA frames of its screen, each with the frame's delay and
// disposal 2, so that the next frame starts from a clear screen and every frame shows exactly
// as it did). PNG files are decoded a few at a time on `threads` threads; a GIF file's frames
// are composed one at a time. `failedInput` names the input that could not be read.
bool readMakeInputs(const std::vector<MakeInput>& inputs, const std::vector<InputFile>& files,
                    const PageDefaults& defaults, int threads, const PageTaker& take,
                    std::string& failedInput, std::string& error);
