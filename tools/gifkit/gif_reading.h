// Reading a GIF file through the filter's entry points, as the imaging kernel does: fltInfo with
// the file's holder, a bitmap prepared from the file information, fltLoad, fltComment. Pages
// are loaded in direct mode, so that a page whose data breaks off keeps the rows it delivered.
#pragma once

#include <functional>
#include <string>

#include "tools/gifkit/gif_document.h"

struct ReadOptions {
    bool comments = true;  // every page's comment (one fltComment call, one walk at most)
    // Without decoding, fltLoad stops at a page's first row: the page's attributes and palette
    // arrive before it, and no pixel data is decoded or held.
    bool decode = true;
    // Keeps every page that reads and describes the damage in `warning` instead of failing.
    bool salvage = false;
    bool keepPixels = true;  // false: kept pages lose their pixels once read (a check only)
    // Takes each page as soon as it is read, instead of keeping it in `document.pages`; the
    // page's pixels may be moved out. Returning false stops the reading (with `error` set).
    std::function<bool(const GifDocument&, GifPage&, std::string&)> takePage;
};

// Fills `document`. Fails with `error` in words when the file cannot be read at all, or,
// without `salvage`, when any page fails (naming the page); with `salvage` a damaged file is
// read as far as it goes and `document.warning` says where and how it broke off.
bool readGif(const std::string& path, GifDocument& document, std::string& error,
             const ReadOptions& options = {});

// Counts the pages of a file with one fltInfo walk; -1 with `error` on failure.
int countGifPages(const std::string& path, std::string& error);
