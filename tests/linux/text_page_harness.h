// Drives the plain-text renderer the way the page loader hands a page over: a file with one
// plain text extension, opened and positioned at its first text sub-block, a ScanState and a
// BitmapRecord filled as the loader leaves them, and a RowCallback that keeps every row.
// Standard library, filter and test support only, so that the test programs of both builds
// can use it (it lives beside the Linux-only tests that share it).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filter/records.h"
#include "filter/results.h"
#include "gif/decode/text_page.h"
#include "gif/read/gif_format.h"
#include "gif/read/scan_state.h"
#include "host/kernel_services.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/rows.h"
#include "tests/support/test_files.h"

namespace text_page_harness {

using Bytes = std::vector<uint8_t>;

struct TextPageInput {
    TextPageInput() = default;
    TextPageInput(uint32_t gridWidth, uint32_t gridHeight, uint8_t cellW, uint8_t cellH, uint8_t fg,
                  uint8_t bg, Bytes characters)
        : width(gridWidth),
          height(gridHeight),
          cellWidth(cellW),
          cellHeight(cellH),
          foreground(fg),
          background(bg),
          text(std::move(characters)) {}

    uint32_t width = 16;
    uint32_t height = 8;
    uint8_t cellWidth = 8;
    uint8_t cellHeight = 8;
    uint8_t foreground = 1;
    uint8_t background = 0;
    Bytes text;
    int32_t bitsPerPixel = 8;
    int subBlockSize = 255;
};

inline Bytes textOf(const std::string& characters) {
    return Bytes(characters.begin(), characters.end());
}

// Header without a colour table, the plain text extension, the trailer.
constexpr int32_t kTextHeaderAt = 13 + 3;  // after 0x21, 0x01 and the block size
constexpr int32_t kTextDataAt = 13 + 15;

inline Bytes textPageFile(const TextPageInput& input) {
    GifBuilder gif;
    gif.header(input.width, input.height, 0x00);
    gif.raw({kExtensionIntroducer, kPlainTextLabel, kTextHeaderBytes});
    gif.u16(0).u16(0).u16(input.width).u16(input.height);
    gif.raw({input.cellWidth, input.cellHeight, input.foreground, input.background});
    gif.subBlocks(input.text, input.subBlockSize);
    gif.trailer();
    return gif.bytes;
}

struct RowLog {
    size_t bytesPerRow = 0;
    int32_t stopAtRow = -1;  // the callback returns stopValue on this row
    int32_t stopValue = 1;
    BitmapRecord* expectedBitmap = nullptr;
    int32_t expectedArg = 0;
    bool argumentsRight = true;  // bitmap, row count and callback argument as handed over
    std::vector<Bytes> rows;
    std::vector<int32_t> flags;
    std::vector<int32_t> indices;
};

inline int32_t KERNEL_CALL keepRow(int32_t userData, BitmapRecord* bitmap, uint8_t* row,
                                   int32_t flags, int32_t rowIndex, int32_t rowCount,
                                   int32_t callbackArg) {
    RowLog& log =
        *reinterpret_cast<RowLog*>(static_cast<uintptr_t>(static_cast<uint32_t>(userData)));
    if (bitmap != log.expectedBitmap || rowCount != 1 || callbackArg != log.expectedArg) {
        log.argumentsRight = false;
    }
    log.rows.emplace_back(row, row + log.bytesPerRow);
    log.flags.push_back(flags);
    log.indices.push_back(rowIndex);
    return rowIndex == log.stopAtRow ? log.stopValue : ResultOk;
}

struct RenderOptions {
    int32_t stopAtRow = -1;
    int32_t stopValue = 1;
    bool record = true;                             // run under a RecordingKernel
    std::function<void(RecordingKernel&)> arrange;  // failures to plan once the file is open
    std::function<void(Bytes&)> alterFile;          // e.g. cut the file short
};

constexpr int32_t kResumeUntouched = 0x5EED;

struct RenderedPage {
    int32_t result = 0;
    RowLog log;
    int32_t resumePos = 0;
    int32_t textEnd = 0;     // file offset just after the text's terminator
    size_t liveBlocks = 0;   // what the recording kernel still tracks afterwards
    size_t liveHandles = 0;  // after the harness has closed the file
    int closes = 0;          // closes the renderer made itself
    std::vector<KernelCall> calls;

    bool inkAt(uint32_t x, uint32_t y, int32_t bitsPerPixel, uint8_t background) const {
        const uint32_t mask =
            bitsPerPixel >= 1 && bitsPerPixel <= 7 ? (1u << bitsPerPixel) - 1 : 0xFF;
        return pixelOf(log.rows[y].data(), bitsPerPixel, static_cast<int32_t>(x)) !=
               (background & mask);
    }
};

inline RenderedPage renderTextFile(const TextPageInput& input, const RenderOptions& options = {}) {
    Bytes bytes = textPageFile(input);
    RenderedPage page;
    page.textEnd = static_cast<int32_t>(bytes.size()) - 1;
    if (options.alterFile) options.alterFile(bytes);
    TempFile file(bytes);

    std::unique_ptr<RecordingKernel> kernel;
    if (options.record) kernel = std::make_unique<RecordingKernel>();
    const int32_t handle = kernelOpen(file.name(), kOpenReadOnly, kPermissionRead);
    if (handle < 0) {
        page.result = ResultOpenFailed;
        return page;
    }
    kernelSeek(handle, kTextDataAt, kSeekFromStart);

    ScanState state{};
    state.IsTextPage = 1;
    std::memcpy(state.Header, bytes.data(), kHeaderBytes);
    std::memcpy(state.TextHeader, bytes.data() + kTextHeaderAt, kTextHeaderBytes);
    state.DataPos = kTextDataAt;
    state.ResumePos = kResumeUntouched;

    BitmapRecord bitmap{};
    bitmap.Width = static_cast<int32_t>(input.width);
    bitmap.Height = static_cast<int32_t>(input.height);
    bitmap.BitsPerPixel = input.bitsPerPixel;

    page.log.bytesPerRow = packedRowBytes(static_cast<int32_t>(input.width), input.bitsPerPixel);
    page.log.stopAtRow = options.stopAtRow;
    page.log.stopValue = options.stopValue;
    page.log.expectedBitmap = &bitmap;
    page.log.expectedArg = 0x0BADCAFE;

    LoadRequest request{};
    request.FileName = file.name();
    request.Bitmap = &bitmap;
    request.Callback = keepRow;
    request.CallbackArg = page.log.expectedArg;
    request.UserData = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&page.log));

    if (kernel) {
        kernel->reset();
        if (options.arrange) options.arrange(*kernel);
    }
    page.result = gif::renderTextPage(request, state, handle);
    page.resumePos = state.ResumePos;
    // The file is the loader's, which closes it after the renderer returns.
    const int closesByRenderer = kernel ? kernel->count(Service::Close) : 0;
    if (kernel) page.calls = kernel->calls();
    kernelClose(handle);
    if (kernel) {
        page.liveBlocks = kernel->liveBlocks();
        page.liveHandles = kernel->liveHandles();
        page.closes = closesByRenderer;
    }
    return page;
}

// Whole cells (column, row) that are expected to carry ink.
struct Cell {
    uint32_t column;
    uint32_t row;
};

// Counts ink pixels inside each listed cell, and ink pixels anywhere else.
struct InkCount {
    std::vector<int> perCell;
    int outside = 0;
};

inline InkCount countInk(const RenderedPage& page, const TextPageInput& input,
                         const std::vector<Cell>& cells) {
    InkCount count;
    count.perCell.assign(cells.size(), 0);
    for (uint32_t y = 0; y < page.log.rows.size(); ++y) {
        for (uint32_t x = 0; x < input.width; ++x) {
            if (!page.inkAt(x, y, input.bitsPerPixel, input.background)) continue;
            bool inCell = false;
            for (size_t i = 0; i < cells.size(); ++i) {
                const uint32_t left = cells[i].column * input.cellWidth;
                const uint32_t top = cells[i].row * input.cellHeight;
                if (x >= left && x < left + input.cellWidth && y >= top &&
                    y < top + input.cellHeight) {
                    ++count.perCell[i];
                    inCell = true;
                }
            }
            if (!inCell) ++count.outside;
        }
    }
    return count;
}

// The ink of one cell as a string of '#' and '.', row by row.
inline std::string cellPicture(const RenderedPage& page, const TextPageInput& input, Cell cell) {
    std::string picture;
    for (uint32_t y = cell.row * input.cellHeight; y < (cell.row + 1) * input.cellHeight; ++y) {
        for (uint32_t x = cell.column * input.cellWidth; x < (cell.column + 1) * input.cellWidth;
             ++x) {
            picture += page.inkAt(x, y, input.bitsPerPixel, input.background) ? '#' : '.';
        }
        picture += '\n';
    }
    return picture;
}

// The letters A to Z and a to z, 13 to a row, on a grid with a strip of 3 pixels right and
// below that must stay empty.
struct AlphabetInk {
    int32_t result = 0;
    std::string emptyCells;     // letters without ink
    std::string fullCells;      // letters whose cell is all ink
    int outside = 0;            // ink pixels outside the letters' cells
    size_t distinctShapes = 0;  // different cell pictures among the 52
};

inline AlphabetInk alphabetInk(uint8_t cellWidth, uint8_t cellHeight) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const uint32_t columns = 13;
    const uint32_t rows = static_cast<uint32_t>(alphabet.size()) / columns;
    const TextPageInput input{
        columns * cellWidth + 3, rows * cellHeight + 3, cellWidth, cellHeight, 1, 0,
        textOf(alphabet)};
    const RenderedPage page = renderTextFile(input);
    AlphabetInk ink;
    ink.result = page.result;
    if (page.result != ResultOk) return ink;
    std::vector<Cell> cells;
    for (uint32_t i = 0; i < alphabet.size(); ++i) cells.push_back({i % columns, i / columns});
    const InkCount count = countInk(page, input, cells);
    std::vector<std::string> shapes;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (count.perCell[i] == 0) ink.emptyCells += alphabet[i];
        if (count.perCell[i] == cellWidth * cellHeight) ink.fullCells += alphabet[i];
        const std::string shape = cellPicture(page, input, cells[i]);
        bool seen = false;
        for (const auto& other : shapes) seen = seen || other == shape;
        if (!seen) shapes.push_back(shape);
    }
    ink.outside = count.outside;
    ink.distinctShapes = shapes.size();
    return ink;
}

}  // namespace text_page_harness
