/*
 * Draws small pictures from arithmetic and seeded noise, one index per byte. Colours come from a
 * computed ramp, the photo's palette or a two-colour table made for the page. Noise is consumed in
 * loop order, so adding, dropping or moving a draw changes the pixels that follow it.
 */
#include "bench/support/small_images.h"

#include <cstdint>

namespace {

std::vector<std::array<uint8_t, 3>> rampOf(int entries, unsigned seed) {
    std::vector<std::array<uint8_t, 3>> palette;
    for (int i = 0; i < entries; ++i) {
        // entries must be at least 2, or this divides by zero. With 16 entries and seed 3, entry 1
        // has v = 17 and the colour (17, 122, 238).
        const unsigned v = static_cast<unsigned>(i) * 255u / static_cast<unsigned>(entries - 1);
        palette.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>((v * 7 + seed) & 0xFF),
                           static_cast<uint8_t>(255 - v)});
    }
    return palette;
}

// The stride is the image's own width, so the same x and y work on pictures of different widths.
// Nothing checks the bounds; callers keep x and y inside.
uint8_t& at(BenchImage& image, int x, int y) {
    return image.indices[static_cast<size_t>(y) * image.width + x];
}

}  // namespace

BenchImage benchIcon(int size, int bitsPerPixel, unsigned seed) {
    BenchImage icon;
    icon.name = "icon";
    icon.width = icon.height = size;
    icon.bitsPerPixel = bitsPerPixel;
    const int colours = 1 << bitsPerPixel;
    icon.palette = rampOf(colours, seed);
    icon.indices.assign(static_cast<size_t>(size) * size, 0);
    // The + 1 gives seed 0 a non-zero state, as xorshift never leaves zero.
    BenchNoise noise{seed * 2654435761u + 1};
    const int centre = size / 2, radius = size / 2 - 1;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int dx = x - centre, dy = y - centre;
            const int d2 = dx * dx + dy * dy;
            if (d2 > radius * radius) continue;
            // Shading from the top left, the outline darkest, a little dithering noise.
            const int shade = (colours - 2) * (x + y) / (2 * size) + 1;
            const bool outline = d2 > (radius - 1) * (radius - 1);
            const int jitter = static_cast<int>(noise.next() % 3) - 1;
            int index = outline ? colours - 1 : shade + jitter;
            // Index 0 is the background, so jitter must not push a disc pixel down to it.
            if (index < 1) index = 1;
            if (index > colours - 1) index = colours - 1;
            at(icon, x, y) = static_cast<uint8_t>(index);
        }
    }
    for (int y = size / 4; y < size / 4 + size / 8 + 1; ++y)
        for (int x = size / 4; x < size / 4 + size / 6 + 1; ++x) at(icon, x, y) = 1;
    return icon;
}

std::vector<BenchImage> benchIcons(int count) {
    static const int kSizes[] = {16, 24, 32, 48, 64};
    std::vector<BenchImage> icons;
    // The size changes with each icon and the depth after every five: icon 7 is 32 pixels at 4
    // bits.
    for (int i = 0; i < count; ++i)
        icons.push_back(benchIcon(kSizes[i % 5], (i / 5) % 2 ? 4 : 8, static_cast<unsigned>(i)));
    return icons;
}

std::vector<BenchImage> benchTinyPages(int count) {
    std::vector<BenchImage> pages;
    BenchNoise noise{4242u};
    const auto palette = rampOf(16, 3);
    for (int i = 0; i < count; ++i) {
        BenchImage page;
        page.name = "tiny";
        page.width = page.height = 8;
        page.bitsPerPixel = 4;
        page.palette = palette;
        page.indices.resize(64);
        const uint8_t a = static_cast<uint8_t>(noise.next() % 16),
                      b = static_cast<uint8_t>(noise.next() % 16);
        // The diagonal stripes shift by one pixel from page to page. Noise is drawn only off the
        // stripes, so swapping the two tests would change the pages.
        for (int k = 0; k < 64; ++k)
            page.indices[k] = ((k / 8 + k % 8 + i) % 5 == 0 || noise.next() % 9 == 0) ? b : a;
        pages.push_back(std::move(page));
    }
    return pages;
}

std::vector<BenchImage> benchChangedRectangles(int pages, int width, int height) {
    std::vector<BenchImage> all;
    BenchImage first = benchPhoto(width > height ? width : height);
    BenchImage screen;
    screen.name = "rectangles";
    screen.width = width;
    screen.height = height;
    screen.palette = first.palette;
    screen.indices.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) at(screen, x, y) = at(first, x, y);
    // Copied, not moved, because later pages still read screen. It is never updated, so sprites do
    // not pile up from page to page.
    all.push_back(screen);
    BenchNoise noise{99u};
    for (int p = 1; p < pages; ++p) {
        BenchImage page;
        page.name = "rectangles";
        page.width = 16 + static_cast<int>(noise.next() % 81);
        page.height = 16 + static_cast<int>(noise.next() % 49);
        // width must be above 96 and height above 64, or a modulus can reach zero.
        page.left = static_cast<int>(noise.next() % static_cast<uint32_t>(width - page.width));
        page.top = static_cast<int>(noise.next() % static_cast<uint32_t>(height - page.height));
        page.palette = first.palette;
        page.indices.resize(static_cast<size_t>(page.width) * page.height);
        // What was there, with a moved sprite drawn over it.
        const uint8_t sprite = static_cast<uint8_t>(noise.next() % 256);
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                // Doubled coordinates keep the centre exact for odd sizes. On a 40 × 20 page, (28,
                // 10) gives 256, below 400, and is inside; (30, 10) gives 400 and is not.
                const int dx = 2 * x - page.width, dy = 2 * y - page.height;
                const bool inside = dx * dx + dy * dy < page.height * page.height;
                at(page, x, y) = inside ? sprite : at(screen, page.left + x, page.top + y);
            }
        }
        all.push_back(std::move(page));
    }
    return all;
}

std::vector<BenchImage> benchOneBitPages(int pages, int width, int height) {
    std::vector<BenchImage> all;
    BenchNoise noise{31337u};
    for (int p = 0; p < pages; ++p) {
        BenchImage page;
        page.name = "one-bit";
        page.width = width;
        page.height = height;
        page.bitsPerPixel = 1;
        page.localPalette = true;
        const uint8_t tint = static_cast<uint8_t>(p * 37);
        page.palette = {{255, 255, tint}, {tint, 0, 0}};
        page.indices.assign(static_cast<size_t>(width) * height, 0);
        // Lines of "text": short strokes in rows of glyph cells.
        for (int line = 8; line + 12 < height; line += 16) {
            for (int x = 4; x + 6 < width; x += 7) {
                const uint32_t glyph = noise.next();
                for (int k = 0; k < 24; ++k) {
                    if (!((glyph >> k) & 1)) continue;
                    // Bit k picks a column and a pair of rows: bit 17 marks column 2, rows line +
                    // 6 and line + 7. The lowest row drawn is line + 9, within the loop's limit.
                    const int gx = x + k % 5, gy = line + (k / 5) * 2;
                    at(page, gx, gy) = 1;
                    at(page, gx, gy + 1) = 1;
                }
            }
        }
        all.push_back(std::move(page));
    }
    return all;
}
