// Files the benchmarks read, written by giflib's encoder, and the process's own count of the
// bytes it read from the system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/bench_images.h"

struct GiflibFileLayout {
    int screenWidth = 0;            // 0: the first page's width
    int screenHeight = 0;           // 0: the first page's height
    const char* comment = nullptr;  // a comment before the first page
    bool loop = false;              // the looping extension, endless
};

// The first page's palette is the global colour table; in a file of several pages every page
// has a control extension (delay 4) before it; interlaced pages are stored in pass order.
bool writeGiflibFile(const std::string& path, const std::vector<BenchImage>& pages,
                     const GiflibFileLayout& layout = {});

// One page saved with giflib's encoder: the palette as the global table, rows in file order.
bool saveWithGiflib(const BenchImage& image, const std::string& path);

// Bytes this process has read from the system so far (read, pread and the like), from
// /proc/self/io; -1 where it cannot be read.
int64_t systemBytesRead();
