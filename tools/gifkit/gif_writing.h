// Writing a GIF file through fltSave, one call per page: the first call creates the file, each
// later one appends a page. The host side of the three save callbacks lives here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/gifkit/indexed_page.h"

// A page as it is written, with the comment extension that goes before it (on the first page:
// else the settings' comment). Unlike the comment a read page holds, which is the one in force
// for it, this one is written.
struct PageToWrite : IndexedPage {
    bool hasComment = false;
    std::string comment;
};

struct WriteSettings {
    int bitsPerPixel = 8;
    bool loop = false;
    int loopCount = 0;  // 0: endless
    bool hasComment = false;
    std::string comment;  // written before the first page
    int screenWidth = 0, screenHeight = 0;
    // The global colour table; empty: the first page's palette. Pages whose palette equals it
    // get no table of their own.
    std::vector<Rgba> globalPalette;
};

// Writes pages to `path` one at a time: the first call of `add` after `begin` creates the file
// (anew, when pages were written before), each later one appends a page.
class GifWriter {
  public:
    explicit GifWriter(std::string path);
    void begin(const WriteSettings& settings);
    bool add(const PageToWrite& page, std::string& error);
    // Checks that the file holds every page written since `begin`.
    bool finish(std::string& error);
    size_t written() const { return written_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    WriteSettings settings_;
    size_t written_ = 0;
};

// Writes every page to `path` (the caller gives a temporary name). Each picture's palette must
// fit 2^bitsPerPixel entries.
bool writeGif(const std::string& path, const std::vector<PageToWrite>& pages,
              const WriteSettings& settings, std::string& error,
              const std::function<void()>& onPage = {});

// Writes the pages that `produce` gives `writer` (after its `begin`) into `out` as every output
// is made: under a temporary name, then renamed into place (or copied into a stream) by
// commitFile. Leaves no temporary file.
using PageProducer = std::function<bool(GifWriter& writer, std::string& error)>;
bool writeGifOutputWith(const std::string& out, bool overwrite, const PageProducer& produce,
                        std::string& error);
