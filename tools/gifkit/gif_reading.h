// Reading a GIF file through the filter's entry points, as the imaging kernel does: fltInfo with
// the file's holder, a bitmap prepared from the file information, fltLoad, fltComment.
#pragma once

#include <functional>
#include <string>

#include "tools/gifkit/gif_document.h"

struct ReadOptions {
    bool comments = true;          // fltComment walks from the file's start for every page,
    int commentThreads = 1;        // so the pages' comments may be asked for on several threads
    std::function<void()> onPage;  // called after each page, for progress
};

// Fills `document`; on failure returns false with `error` in words, naming the page if any.
bool readGif(const std::string& path, GifDocument& document, std::string& error,
             const ReadOptions& options = {});

// Counts the pages of a file with one fltInfo walk; -1 with `error` on failure.
int countGifPages(const std::string& path, std::string& error);
