// Writes the benchmark images as GIF files with giflib's encoder: one file per image, the
// animation as one file of 100 pages. Usage: make_bench_files <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/bench_images.h"
#include "bench/support/giflib_files.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<std::pair<std::string, std::vector<BenchImage>>> files = {
        {"photo.gif", {benchPhoto()}},
        {"flat.gif", {benchFlatGraphic()}},
        {"animation.gif", benchAnimation()},
        {"lines.gif", {benchLineDrawing()}},
        {"interlaced.gif", {benchInterlacedPhoto()}},
    };
    for (const auto& [name, pages] : files) {
        const std::string path = folder + "/" + name;
        if (!writeGiflibFile(path, pages)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu page(s) of %dx%d\n", path.c_str(), pages.size(), pages.front().width,
                    pages.front().height);
    }
    return 0;
}
