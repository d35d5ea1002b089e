// Running the built gifkit from tests through the shell, and what its tests need around it: a
// folder that removes itself, folder listings, PNG files through libpng's simple API, and the
// frames of a GIF file composited from what giflib reads (not from gifkit's own code).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/linux/giflib_oracle.h"

struct GifkitRun {
    int status = -1;
    std::string out, err;
    std::vector<std::string> errLines() const;
};

// `text` as one word of the shell.
std::string quoted(const std::string& text);

// The shell command that runs the built gifkit with `arguments`.
std::string gifkitCommand(const std::vector<std::string>& arguments);

// `command` with its standard output and error captured (unless it redirects them itself),
// reading `input`.
GifkitRun runShell(const std::string& command, const std::string& input = "/dev/null");

GifkitRun runGifkitWith(const std::vector<std::string>& arguments,
                        const std::string& input = "/dev/null");

class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The names in `folder`, sorted.
std::vector<std::string> listing(const std::string& folder);

// Whether `folder` holds one of the hidden temporary files gifkit writes its outputs under.
bool hasTemporaryFile(const std::string& folder);

// The built gifkit with `arguments`, sent `signal` once a temporary file shows in `folder`:
// whether it started and whether the file was seen first, and, when it exited, its status.
struct InterruptedRun {
    bool started = false;
    bool temporarySeen = false;
    bool exited = false;
    int status = -1;
};
InterruptedRun interruptGifkit(const std::vector<std::string>& arguments, const std::string& folder,
                               int signal);

using Rgba8 = std::array<uint8_t, 4>;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // four bytes a pixel
};

bool writeRgbaFile(const std::string& path, const Picture& picture);
bool writeIndexedFile(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& indices, const std::vector<Rgba8>& palette);
bool readRgbaFile(const std::string& path, Picture& picture);

// A `side` x `side` page of noise in 256 colours, the same for the same seed: slow enough to
// write at 1200 that a signal finds a run in the middle.
bool writeNoisePng(const std::string& path, int side, uint32_t seed);

// Every page a frame, as a player shows it: the canvas starts transparent, each page is drawn
// without its transparent pixels, then disposal 2 clears its rectangle and 3 restores the
// canvas as it was before it.
std::vector<Picture> giflibFrames(const OracleFile& file);

// The number of pixels where two frames differ: in colour where both are opaque, or in
// whether they are transparent.
int differingPixels(const Picture& a, const Picture& b);

// PSNR of `actual` against `expected` over red, green and blue; 99 when equal.
double psnrOf(const Picture& expected, const Picture& actual);
