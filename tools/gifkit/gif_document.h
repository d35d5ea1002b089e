// A GIF file as the host holds it after loading every page through the filter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/records.h"

struct GifPage {
    int number = 0;
    bool isText = false;
    bool interlaced = false;
    bool loaded = false;           // false for an empty page (width or height 0): nothing to draw
    int left = 0, top = 0, width = 0, height = 0;
    int colorCount = 0;
    bool usesGlobalPalette = false;
    std::array<PaletteEntry, kPaletteEntries> palette{};
    uint32_t delayMs = 0;
    int disposal = 0;
    bool transparent = false;
    int transparentIndex = 0;
    bool userInput = false;
    std::vector<uint8_t> indices;  // width × height palette indices, top row first
    std::string comment;           // the comment that belongs to the page, possibly empty
};

struct GifDocument {
    std::string path;
    int screenWidth = 0, screenHeight = 0;
    bool hasGlobalPalette = false;
    int globalPaletteSize = 0;
    std::array<PaletteEntry, kPaletteEntries> globalPalette{};
    bool hasLoop = false;
    int loopCount = 0;             // 0 is an endless loop
    std::vector<GifPage> pages;
};
