// PNG files through libpng: reading any PNG as palette indices or as RGBA, writing an indexed
// PNG with its palette and transparency, and writing an RGBA PNG.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/gifkit/screen.h"

struct PngImage {
    int width = 0, height = 0;
    bool indexed = false;
    std::vector<uint8_t> indices;  // indexed: one palette index per pixel, top row first
    std::vector<Rgba> palette;     // indexed: the palette, alpha from the tRNS chunk
    std::vector<uint8_t> rgba;     // not indexed: four bytes per pixel
    bool wholePalette = false;     // indexed: every entry kept in its place, used or not
};

bool readPng(const std::string& path, PngImage& image, std::string& error);

// zlib's level for the PNG files written; by default (-1) 4 for indexed files, the first of
// zlib's levels that searches for better matches (a third smaller than 1 for about a fifth more
// time on screen recordings), and 1, its fastest, for RGBA ones: writing frames was where
// extract spent most of its time. 9 for the smallest files.
constexpr int kDefaultPngLevel = -1;
constexpr int kIndexedPngLevel = 4;
constexpr int kRgbaPngLevel = 1;

// The palette may hold up to 256 entries; entries with alpha below 255 go into tRNS.
bool writeIndexedPng(const std::string& path, int width, int height, const uint8_t* indices,
                     const std::vector<Rgba>& palette, std::string& error,
                     int level = kDefaultPngLevel);

bool writeRgbaPng(const std::string& path, int width, int height, const uint8_t* rgba,
                  std::string& error, int level = kDefaultPngLevel);

// An RGBA picture as an indexed PNG with its exact colours (transparency in tRNS) when it has
// at most 256 of them, else as an RGBA PNG: the same pixels, smaller and faster to write.
bool writePicturePng(const std::string& path, int width, int height, const uint8_t* rgba,
                     std::string& error, int level = kDefaultPngLevel);
