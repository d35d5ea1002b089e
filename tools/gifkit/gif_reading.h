// Reading a GIF file through the filter's entry points, as the imaging kernel does: fltInfo with
// the file's holder, a bitmap prepared from the file information, fltLoad, fltComment.
#pragma once

#include <functional>
#include <string>

#include "tools/gifkit/gif_document.h"

struct ReadOptions {
    std::function<void()> onPage;  // called after each page, for progress
};

// Fills `document`; on failure returns false with `error` in words, naming the page if any.
bool readGif(const std::string& path, GifDocument& document, std::string& error,
             const ReadOptions& options = {});

// Counts the pages of a file with one fltInfo walk; -1 with `error` on failure.
int countGifPages(const std::string& path, std::string& error);
