// The save side of a host, for the tests, the fuzz targets and the benchmarks: it holds a page
// (palette indices in memory, or rows a function fills), serves the three save callbacks and
// records every call with its arguments. The callbacks find their host through a pointer kept
// in the source bitmap's host bytes, which the filter never touches.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filter/records.h"

using Rgb3 = std::array<uint8_t, 3>;

struct PrepareCall {
    BitmapRecord* source;
    BitmapRecord** prepared;
    int32_t bitsPerPixel;
    uint32_t* options;
    int32_t zero, one, arg1, arg2;
    PagePalette** palette;
};

struct FetchCall {
    BitmapRecord* source;
    BitmapRecord* prepared;
    uint8_t* row;
    int32_t rowIndex, rowCount;
    uint32_t options;
    int32_t arg1, arg2;
    PagePalette* palette;
};

struct ReleaseCall {
    BitmapRecord* source;
    BitmapRecord** prepared;
    uint32_t* options;
    uint8_t** rowBuffer;
    PagePalette** palette;
    uint8_t* rowBufferValue;   // *rowBuffer when the call came
    size_t kernelCallsBefore;  // calls a live RecordingKernel had logged by then
    size_t callIndex;          // position among all callbacks (prepare = 0)
    size_t liveHandles;        // files and blocks a live RecordingKernel tracked then
    size_t liveBlocks;
};

struct SaveHost {
    BitmapRecord source{};
    BitmapRecord prepared{};
    PagePalette palette{};
    CommentRecord comment{};
    int width = 0, height = 0, bitsPerPixel = 8;
    std::vector<uint8_t> indices;  // width × height, top row first
    // When set, fills the packed row of picture row y instead of the indices (pages made up on
    // the fly, or too large to keep).
    std::function<void(int32_t y, uint8_t* row)> fillRow;

    // Behaviour.
    int32_t prepareResult = 1;
    bool prepareGivesBitmap = true;  // store the prepared bitmap and palette pointers
    int failFetchAt = 0;             // the nth fetch (from 1) returns fetchFailure
    int32_t fetchFailure = 0;

    // Records.
    std::vector<PrepareCall> prepares;
    std::vector<FetchCall> fetches;
    std::vector<ReleaseCall> releases;
    size_t callbacks = 0;

    SaveHost() = default;
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    // A page of `bits` per pixel: both bitmaps `width` × `height`, rows rounded to 4 bytes; the
    // palette entries given as RGB (the rest black).
    void setPage(int width, int height, int bits, std::vector<uint8_t> indices,
                 const std::vector<Rgb3>& colors);
    // A page whose pixels a function gives, packed as each row is fetched; rows as the
    // kernel's row size service counts them, palette entry i = (i * 3, 255 - i, i * 17).
    void setGeneratedPage(int32_t width, int32_t height, int32_t bits,
                          std::function<uint8_t(int32_t x, int32_t y)> pixel);
    // Packs every row once, so that a fetch only copies it (for measuring the writer alone).
    void keepPackedRows();
    std::vector<int32_t> fetchedRows() const;
    // Forgets the records of the calls so far (a host that saves its page many times).
    void forgetCalls();
};

// A request that saves the host's page to `fileName` with every optional field clear.
SaveRequest makeSaveRequest(SaveHost& host, const char* fileName);

// Palettes and pages for tests.
std::vector<Rgb3> rampPalette(int entries);  // entry i = (i, 255 - i, i * 7)
std::vector<uint8_t> noiseIndices(size_t count, int bits, uint32_t seed);
