// A GIF file as the host holds it after loading every page through the filter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "filter/records.h"
#include "tools/gifkit/indexed_page.h"
#include "tools/gifkit/screen.h"

// A page as reading found it: its picture holds the colours of the table it uses (its own or
// the global one) and its width × height indices, top row first (none when read without its
// pixels).
struct GifPage : IndexedPage {
    int number = 0;
    bool isText = false;
    bool loaded = false;  // false for an empty page (width or height 0): nothing to draw
    bool usesGlobalPalette = false;
    std::string comment;  // the comment that belongs to the page, possibly empty
    // A page whose data breaks off keeps the rows the filter handed over; the others stay
    // index 0 and are left out of frames. `rowKept` is empty when every row arrived.
    bool partial = false;
    std::vector<uint8_t> rowKept;  // one flag per row of a partial page
};

struct GifDocument {
    std::string path;
    int screenWidth = 0, screenHeight = 0;
    bool hasGlobalPalette = false;
    int globalPaletteSize = 0;
    std::array<Rgba, kPaletteEntries> globalPalette{};  // alpha 255
    bool hasLoop = false;
    int loopCount = 0;    // 0 is an endless loop
    std::string version;  // "87a", "89a", as the header says
    int backgroundIndex = 0;
    std::vector<GifPage> pages;
    // Comments that belong to no page: after the last page, and before a page but hidden by a
    // later comment before it (with the number of that page).
    std::vector<std::string> endComments;
    std::vector<std::pair<int, std::string>> strayComments;
    // Other extensions (application data, unknown labels), named, with the page they come
    // before (one past the last page: after it). Read with the comments.
    std::vector<std::pair<int, std::string>> otherBlocks;
    // Reading that stopped early or a page that broke off: one line in words, naming the page.
    std::string warning;
    bool damaged = false;  // false with a warning: only the trailer is missing
};
