// giflib as an independent reader and writer of GIF files, for comparisons in tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Rgb = std::array<uint8_t, 3>;

struct OracleControl {
    int disposal = 0;
    bool userInput = false;
    int delay = 0;         // hundredths of a second
    int transparent = -1;  // index, or -1 for none
};

struct OraclePage {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    std::vector<Rgb> localColors;  // empty: no local table
    std::vector<uint8_t> pixels;   // width × height indices, top row first
    std::optional<OracleControl> control;
    std::vector<std::string> comments;  // comment extensions just before this page
};

struct OracleFile {
    int screenWidth = 0, screenHeight = 0;
    int background = 0;
    int colorResolution = 0;
    std::vector<Rgb> globalColors;  // empty: no global table
    std::optional<int> loopCount;   // from a looping application extension
    std::vector<OraclePage> pages;
    std::vector<std::string> trailingComments;  // after the last page
};

// Reads a whole file with giflib; nullopt when giflib refuses it. `error` receives giflib's code.
std::optional<OracleFile> readWithGiflib(const std::string& path, int* error = nullptr);

// Writes the file with giflib's encoder (GIF89a when any extension is present). Comments and
// the loop are written as the file says; colour tables are padded to a power of two.
bool writeWithGiflib(const std::string& path, const OracleFile& file);
