// Writing a GIF file through fltSave, one call per page: the first call creates the file, each
// later one appends a page. The host side of the three save callbacks lives here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/gifkit/indexed_picture.h"

struct PageToWrite {
    IndexedPicture picture;
    int left = 0, top = 0;
    int delayCs = -1;         // -1: the settings' delay
    int disposal = -1;        // -1: the settings' disposal
    int interlace = -1;       // -1: the settings'; else 0 or 1
    int userInput = -1;       // -1: the settings'; else 0 or 1
    bool hasComment = false;  // a comment extension before the page (the first page: else the
    std::string comment;      // settings' comment)
};

struct WriteSettings {
    int bitsPerPixel = 8;
    int delayCs = 0;
    int disposal = 0;
    bool userInput = false;
    bool interlace = false;
    bool loop = false;
    int loopCount = 0;  // 0: endless
    bool hasComment = false;
    std::string comment;  // written before the first page
    int screenWidth = 0, screenHeight = 0;
    // The global colour table; empty: the first page's palette. Pages whose palette equals it
    // get no table of their own.
    std::vector<Rgba> globalPalette;
};

// Writes every page to `path` (the caller gives a temporary name). Each picture's palette must
// fit 2^bitsPerPixel entries.
bool writeGif(const std::string& path, const std::vector<PageToWrite>& pages,
              const WriteSettings& settings, std::string& error,
              const std::function<void()>& onPage = {});

// Writes every page into `out` as every output is made: under a temporary name, with a progress
// bar, then renamed into place (or copied into a stream) by commitFile. Leaves no temporary file.
bool writeGifOutput(const std::string& out, const std::vector<PageToWrite>& pages,
                    const WriteSettings& settings, bool overwrite, std::string& error);
