// The decoders the benchmarks compare, each driven as a host drives it: the filter through the
// host helper (fltInfo's scanner locating each page on the open file, then the loader
// delivering it in direct mode), and giflib (records walked, rows read with DGifGetLine). Both
// store every row into a canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the decoded pages go: every row copied into its place, as a host would draw it. Kept
// from one decode to the next, as a host keeps its picture.
struct Canvas {
    std::vector<uint8_t> pixels;
    size_t rowBytes = 0;
};

// Every page of the file, each call with its own page-state holder (so threads may decode
// at once);  the pixels of all pages, or -1 on failure.
int64_t decodeWithFilter(const std::string& path, Canvas& canvas);
int64_t decodeWithGiflib(const std::string& path, Canvas& canvas);
