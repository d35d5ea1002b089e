// The small work the small-work benchmark measures, made the same way on every run (fixed
// seeds): icons, pages of 8×8, an animation of small changed rectangles, one-bit pages.
#pragma once

#include <vector>

#include "bench/support/bench_images.h"

// An icon of `size` × `size` at 4 or 8 bits: a shaded disc with an outline and a highlight
// over a flat background, as emoji and toolbar icons are drawn.
BenchImage benchIcon(int size, int bitsPerPixel, unsigned seed);
// The icons of the icon benchmark: sizes 16, 24, 32, 48 and 64 in turn, 4 and 8 bits.
std::vector<BenchImage> benchIcons(int count);
// Pages of 8×8 at 4 bits, each a little pattern, all with the first page's palette.
std::vector<BenchImage> benchTinyPages(int count);
// A first full page of `width` × `height`, then pages that are small rectangles (16 to 96 by
// 16 to 64 pixels) where something moved, each at its place on the screen.
std::vector<BenchImage> benchChangedRectangles(int pages, int width, int height);
// One-bit pages (minimum code size 2), each with its own two-colour table: text-like strokes.
std::vector<BenchImage> benchOneBitPages(int pages, int width, int height);
