// Writes the benchmark images as GIF files with giflib's encoder: one file per image, the
// animation as one file of 100 pages. Usage: make_bench_files <folder>
#include <gif_lib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/bench_images.h"

namespace {

ColorMapObject* colorMapOf(const BenchImage& image) {
    const int entries = 1 << image.bitsPerPixel;
    std::vector<GifColorType> colors(entries, GifColorType{0, 0, 0});
    for (size_t i = 0; i < image.palette.size() && static_cast<int>(i) < entries; ++i) {
        colors[i] = GifColorType{image.palette[i][0], image.palette[i][1], image.palette[i][2]};
    }
    return GifMakeMapObject(entries, colors.data());
}

// Rows in the order the file stores them: pass order for an interlaced page.
std::vector<int> rowOrder(int height, bool interlaced) {
    std::vector<int> order;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = first[pass]; y < height; y += step[pass]) order.push_back(y);
    }
    return order;
}

bool putPage(GifFileType* gif, const BenchImage& image, bool withControl) {
    if (withControl) {
        GraphicsControlBlock control{0, false, 4, NO_TRANSPARENT_COLOR};
        GifByteType block[4];
        EGifGCBToExtension(&control, block);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) != GIF_OK) return false;
    }
    if (EGifPutImageDesc(gif, 0, 0, image.width, image.height, image.interlaced, nullptr) != GIF_OK) {
        return false;
    }
    std::vector<GifPixelType> row(image.width);
    for (int y : rowOrder(image.height, image.interlaced)) {
        for (int x = 0; x < image.width; ++x) row[x] = image.indices[static_cast<size_t>(y) * image.width + x];
        if (EGifPutLine(gif, row.data(), image.width) != GIF_OK) return false;
    }
    return true;
}

bool writeFile(const std::string& path, const std::vector<BenchImage>& pages) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return false;
    const BenchImage& first = pages.front();
    ColorMapObject* map = colorMapOf(first);
    EGifSetGifVersion(gif, pages.size() > 1);
    bool ok = EGifPutScreenDesc(gif, first.width, first.height, first.bitsPerPixel, 0, map) == GIF_OK;
    for (const BenchImage& page : pages) ok = ok && putPage(gif, page, pages.size() > 1);
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

}  // namespace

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
        if (!writeFile(path, pages)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu page(s) of %dx%d\n", path.c_str(), pages.size(), pages.front().width,
                    pages.front().height);
    }
    return 0;
}
