// Plain-text pages: a full 640 × 480 screen of 80 × 30 cells of 8 × 16, drawn, expanded to the
// bitmap's depth and handed over row by row, from a file positioned at the text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "filter/records.h"
#include "gif/decode/text_page.h"
#include "gif/read/scan_state.h"
#include "host/kernel_services.h"

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
// Signature and screen descriptor take 13 bytes, then the extension's introducer, label and size
// byte, so the 12 header bytes start at 16 and the first sub-block's length byte follows at 28.
// Any change to the byte list in screenOfText must move both offsets.
constexpr int32_t kTextHeaderAt = 16;
constexpr int32_t kTextDataAt = 28;

// Builds the whole file in memory. The screen descriptor's flags are 0, so no colour table follows
// it.
std::vector<uint8_t> screenOfText() {
    std::vector<uint8_t> gif = {'G',
                                'I',
                                'F',
                                '8',
                                '9',
                                'a',
                                kWidth & 0xFF,
                                kWidth >> 8,
                                kHeight & 0xFF,
                                kHeight >> 8,
                                0x00,
                                0,
                                0,
                                0x21,
                                0x01,
                                12,
                                0,
                                0,
                                0,
                                0,
                                kWidth & 0xFF,
                                kWidth >> 8,
                                kHeight & 0xFF,
                                kHeight >> 8,
                                8,
                                16,
                                1,
                                0};
    std::string text;
    while (text.size() < 80 * 30)
        text += "The quick brown fox jumps over the lazy dog. 0123456789 ";
    text.resize(80 * 30);
    // A GIF sub-block holds at most 255 bytes: 2400 characters become nine full blocks and one of
    // 105, each behind its length byte.
    for (size_t at = 0; at < text.size(); at += 255) {
        const size_t n = std::min<size_t>(255, text.size() - at);
        gif.push_back(static_cast<uint8_t>(n));
        gif.insert(gif.end(), text.begin() + at, text.begin() + at + n);
    }
    gif.push_back(0);
    gif.push_back(0x3B);
    return gif;
}

// Stands in for the host. It returns 1 so that the load goes on, and DoNotOptimize keeps the read
// of the row alive.
int32_t KERNEL_CALL takeRow(int32_t, BitmapRecord*, uint8_t* row, int32_t, int32_t, int32_t,
                            int32_t) {
    benchmark::DoNotOptimize(row[0]);
    return 1;
}

void renderScreen(benchmark::State& bench) {
    const std::vector<uint8_t> gif = screenOfText();
    const std::string path = "/tmp/gif-text-page-bench-" + std::to_string(bench.range(0)) + ".gif";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the first kernelOpen.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(gif.data()), static_cast<std::streamsize>(gif.size()));
    // The scan result is filled in by hand, so no page scan is part of the measurement.
    ScanState state{};
    state.IsTextPage = 1;
    std::memcpy(state.TextHeader, gif.data() + kTextHeaderAt, kTextHeaderBytes);
    BitmapRecord bitmap{};
    bitmap.Width = kWidth;
    bitmap.Height = kHeight;
    bitmap.BitsPerPixel = static_cast<int32_t>(bench.range(0));
    LoadRequest request{};
    request.FileName = path.c_str();
    request.Bitmap = &bitmap;
    request.Callback = takeRow;
    for (auto _ : bench) {
        // Rendering starts at the handle's current position, so each round opens the file afresh
        // and seeks to the text; both are timed with it.
        const int32_t handle = kernelOpen(path.c_str(), kOpenReadOnly, kPermissionRead);
        kernelSeek(handle, kTextDataAt, kSeekFromStart);
        // SkipWithError does not leave the function, so the handle is still closed below.
        if (gif::renderTextPage(request, state, handle) != 1) bench.SkipWithError("page failed");
        kernelClose(handle);
    }
    bench.SetItemsProcessed(bench.iterations() * kWidth * kHeight);  // pixels
    std::remove(path.c_str());
}

}  // namespace

// The argument is the bitmap's depth in bits per pixel; it also names the temporary file.
BENCHMARK(renderScreen)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
