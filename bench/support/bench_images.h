// The images every benchmark measures, made the same way on every run (fixed seeds).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A small fixed-seed generator (xorshift), so every run measures the same pixels.
struct BenchNoise {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

struct BenchImage {
    std::string name;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 8;
    bool interlaced = false;
    int left = 0;  // the page's place on the screen of a file of several pages
    int top = 0;
    bool localPalette = false;     // the palette stored with the page, not as the global table
    std::vector<uint8_t> indices;  // width × height, top row first
    std::vector<std::array<uint8_t, 3>> palette;  // 2^bitsPerPixel entries, RGB
};

// A dithered photograph: smooth colour fields with ordered dithering and noise, 8 bits.
BenchImage benchPhoto(int size = 2048);
// A flat graphic: large areas of few colours with sharp edges, 8 bits.
BenchImage benchFlatGraphic(int size = 2048);
// A line drawing at 1 bit: thin dark lines on white.
BenchImage benchLineDrawing(int size = 4096);
// The photo, marked to be stored interlaced.
BenchImage benchInterlacedPhoto(int size = 1024);
// Frames of a 320×240 animation: a moving scene over a fixed background, 8 bits.
std::vector<BenchImage> benchAnimation(int frames = 100, int width = 320, int height = 240);
