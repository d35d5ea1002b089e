/*
 * Computes the benchmark pictures from arithmetic and fixed noise seeds, one palette index per
 * byte, row by row. The 8-bit pictures share a 256-colour palette laid out so that an index
 * follows directly from red, green and blue levels. The interlaced picture is the photo with its
 * flag set, and the animation cuts its background from the photo. The noise is a sequence, so the
 * number and order of draws decide the pixels.
 */
#include "bench/support/bench_images.h"

#include <cmath>

namespace {

std::vector<std::array<uint8_t, 3>> colourCube() {
    // 6 × 7 × 6 levels of red, green, blue, then greys.
    std::vector<std::array<uint8_t, 3>> palette;
    // Blue runs fastest, so a colour sits at r * 42 + g * 6 + b, the index benchPhoto computes;
    // another loop order would break that match.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back({static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 42),
                                   static_cast<uint8_t>(b * 51)});
    while (palette.size() < 256) {
        // The cube fills 252 entries, so the last four become greys 0, 60, 120 and 180.
        const uint8_t grey = static_cast<uint8_t>((palette.size() - 252) * 60);
        palette.push_back({grey, grey, grey});
    }
    return palette;
}

}  // namespace

BenchImage benchPhoto(int size) {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    BenchImage image;
    image.name = "photo";
    image.width = image.height = size;
    image.palette = colourCube();
    image.indices.resize(static_cast<size_t>(size) * size);
    BenchNoise noise{0x9E3779B9u};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double u = static_cast<double>(x) / size, v = static_cast<double>(y) / size;
            const double red = 0.5 + 0.5 * std::sin(6.0 * u + 2.0 * v);
            const double green = 0.5 + 0.5 * std::sin(4.0 * v - 3.0 * u + 1.0);
            const double blue = 0.5 + 0.5 * std::cos(5.0 * (u * v) + 2.5 * u);
            // The noise adds less than one Bayer step, so the sum stays below 1 and lifts a level
            // by at most one. With red at 0.5, red * 5 is 2.5: the pixel becomes 3 where dither is
            // at least 0.5, and 2 elsewhere.
            const double dither = (kBayer[y & 3][x & 3] + (noise.next() & 7) / 8.0) / 16.0;
            const int r = static_cast<int>(red * 5 + dither),
                      g = static_cast<int>(green * 6 + dither),
                      b = static_cast<int>(blue * 5 + dither);
            image.indices[static_cast<size_t>(y) * size + x] =
                static_cast<uint8_t>((r > 5 ? 5 : r) * 42 + (g > 6 ? 6 : g) * 6 + (b > 5 ? 5 : b));
        }
    }
    return image;
}

BenchImage benchFlatGraphic(int size) {
    BenchImage image;
    image.name = "flat";
    image.width = image.height = size;
    image.palette = colourCube();
    // Shape colours are multiples of 19 up to 209, so none can vanish into background 250.
    image.indices.assign(static_cast<size_t>(size) * size, 250);
    // Overlapping rectangles and discs of a dozen colours.
    BenchNoise noise{12345u};
    for (int shape = 0; shape < 60; ++shape) {
        const int cx = static_cast<int>(noise.next() % size),
                  cy = static_cast<int>(noise.next() % size);
        // size must be at least 6, or the modulus is zero. At 2048 the extent runs from 40 to 380.
        const int extent = 40 + static_cast<int>(noise.next() % (size / 6));
        const uint8_t colour = static_cast<uint8_t>((noise.next() % 12) * 19);
        const bool disc = (shape & 1) != 0;
        for (int y = cy - extent; y < cy + extent; ++y) {
            if (y < 0 || y >= size) continue;
            for (int x = cx - extent; x < cx + extent; ++x) {
                if (x < 0 || x >= size) continue;
                if (disc && (x - cx) * (x - cx) + (y - cy) * (y - cy) > extent * extent) continue;
                image.indices[static_cast<size_t>(y) * size + x] = colour;
            }
        }
    }
    return image;
}

BenchImage benchLineDrawing(int size) {
    BenchImage image;
    image.name = "lines";
    image.width = image.height = size;
    image.bitsPerPixel = 1;
    image.palette = {{255, 255, 255}, {0, 0, 0}};
    image.indices.assign(static_cast<size_t>(size) * size, 0);
    BenchNoise noise{777u};
    for (int line = 0; line < 400; ++line) {
        double x = noise.next() % size, y = noise.next() % size;
        const double angle = (noise.next() % 6283) / 1000.0;
        const int length = 100 + static_cast<int>(noise.next() % (size / 2));
        for (int step = 0; step < length; ++step) {
            const int px = static_cast<int>(x), py = static_cast<int>(y);
            // A line that leaves the picture is clipped, not wrapped, and still uses up its steps.
            if (px >= 0 && px < size && py >= 0 && py < size)
                image.indices[static_cast<size_t>(py) * size + px] = 1;
            x += std::cos(angle);
            y += std::sin(angle);
        }
    }
    return image;
}

BenchImage benchInterlacedPhoto(int size) {
    BenchImage image = benchPhoto(size);
    image.name = "interlaced";
    // Only the flag changes: indices stay top row first, and the writer puts the rows into pass
    // order.
    image.interlaced = true;
    return image;
}

std::vector<BenchImage> benchAnimation(int frames, int width, int height) {
    std::vector<BenchImage> all;
    // A square photo of the longer side covers the frame both ways. It is made once, so pixels
    // outside the ball are identical in every frame.
    BenchImage background = benchPhoto(width > height ? width : height);
    for (int frame = 0; frame < frames; ++frame) {
        BenchImage image;
        image.name = "animation";
        image.width = width;
        image.height = height;
        image.palette = background.palette;
        image.indices.resize(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.indices[static_cast<size_t>(y) * width + x] =
                    background.indices[static_cast<size_t>(y) * background.width + x];
        // A ball that crosses the frame.
        const int cx = (frame * 7) % width,
                  cy = height / 2 + static_cast<int>(60 * std::sin(frame / 8.0));
        for (int y = cy - 30; y < cy + 30; ++y)
            for (int x = cx - 30; x < cx + 30; ++x)
                if (x >= 0 && x < width && y >= 0 && y < height &&
                    (x - cx) * (x - cx) + (y - cy) * (y - cy) < 900)
                    image.indices[static_cast<size_t>(y) * width + x] = 5;
        all.push_back(std::move(image));
    }
    return all;
}
