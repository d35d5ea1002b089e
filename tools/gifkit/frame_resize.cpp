#include "tools/gifkit/frame_resize.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/gifkit/color_index.h"
#include "tools/gifkit/nearest_colour.h"

namespace {

// pixman's a8r8g8b8 is premultiplied, one 32-bit word a pixel.
std::vector<uint32_t> premultiplied(const PngImage& image) {
    std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = image.rgba.data() + i * 4;
        const uint32_t a = p[3];
        if (a == 255) {  // most pixels: nothing to scale
            pixels[i] = 0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
            continue;
        }
        const uint32_t r = (p[0] * a + 127) / 255, g = (p[1] * a + 127) / 255,
                       b = (p[2] * a + 127) / 255;
        pixels[i] = a << 24 | r << 16 | g << 8 | b;
    }
    return pixels;
}

void straighten(const std::vector<uint32_t>& pixels, std::vector<uint8_t>& rgba) {
    rgba.assign(pixels.size() * 4, 0);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t a = pixels[i] >> 24;
        if (a < 128) continue;  // stays fully transparent
        uint8_t* p = rgba.data() + i * 4;
        const uint32_t channels[3] = {pixels[i] >> 16 & 0xFF, pixels[i] >> 8 & 0xFF,
                                      pixels[i] & 0xFF};
        if (a == 255) {
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(channels[c]);
        } else {
            for (int c = 0; c < 3; ++c) {
                const uint32_t value = (channels[c] * 255 + a / 2) / a;
                p[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
            }
        }
        p[3] = 255;
    }
}

// How far from a new pixel's centre, in source pixels, the filter reads: the box covers the
// pixels a new pixel spans (one when enlarging), Lanczos-3 three times that; with a pixel to
// spare for pixman's subsampling.
double reach(ResizeFilter filter, double scale) {
    const double spread = scale > 1 ? scale : 1;
    return (filter == ResizeFilter::Box ? 1 : 3) * spread + 2;
}

// No colour: a key that no 24-bit colour is.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;

// The nearest colour of each resized pixel, remembered by colour in a table of fixed size
// (one slot a colour, a later colour taking the slot of an earlier one): runs and repeats of a
// colour are looked up once, and no table grows with the frame.
class NearestCache {
  public:
    explicit NearestCache(const std::vector<Rgba>& colors)
        : nearest_(colors), keys_(kSlots, kNoColour), values_(kSlots, 0) {}
    uint8_t indexOf(uint32_t color) {
        const size_t slot = (color * 2654435761u) >> (32 - kBits);
        if (keys_[slot] != color) {
            keys_[slot] = color;
            values_[slot] =
                nearest_.indexOf(static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                                 static_cast<uint8_t>(color >> 16));
        }
        return values_[slot];
    }

  private:
    static constexpr int kBits = 14;
    static constexpr size_t kSlots = size_t{1} << kBits;
    NearestColour nearest_;
    std::vector<uint32_t> keys_;
    std::vector<uint8_t> values_;
};

}  // namespace

bool resizeImage(PngImage& image, int width, int height, ResizeFilter filter, std::string& error) {
    PngImage resized;
    if (!resizeRows(image, width, height, filter, {}, resized, error)) return false;
    image = std::move(resized);
    return true;
}

bool resizeRows(const PngImage& image, int width, int height, ResizeFilter filter,
                const std::vector<char>& skipRows, PngImage& resized, std::string& error) {
    std::vector<uint32_t> source = premultiplied(image);
    std::vector<uint32_t> target(static_cast<size_t>(width) * height, 0);
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, image.width, image.height,
                                                    source.data(), image.width * 4);
    if (!from) {
        error = "cannot start resizing";
        return false;
    }
    pixman_image_t* to =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, target.data(), width * 4);
    if (!to) {
        pixman_image_unref(from);
        error = "cannot start resizing";
        return false;
    }
    // Source pixels per target pixel: the transform maps target coordinates into the source.
    const double scaleX = static_cast<double>(image.width) / width,
                 scaleY = static_cast<double>(image.height) / height;
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(scaleX),
                                pixman_double_to_fixed(scaleY));
    pixman_image_set_transform(from, &transform);
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);
    // Shrinking samples the source through the filter spread over the pixels a new pixel
    // covers; enlarging reconstructs between the source pixels with it.
    const pixman_kernel_t kernel =
        filter == ResizeFilter::Box ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_LANCZOS3;
    const bool shrinkX = scaleX >= 1, shrinkY = scaleY >= 1;
    int count = 0;
    pixman_fixed_t* parameters = pixman_filter_create_separable_convolution(
        &count, pixman_double_to_fixed(shrinkX ? scaleX : 1),
        pixman_double_to_fixed(shrinkY ? scaleY : 1), shrinkX ? PIXMAN_KERNEL_IMPULSE : kernel,
        shrinkY ? PIXMAN_KERNEL_IMPULSE : kernel, shrinkX ? kernel : PIXMAN_KERNEL_IMPULSE,
        shrinkY ? kernel : PIXMAN_KERNEL_IMPULSE, 4, 4);
    const bool filtered =
        parameters &&
        pixman_image_set_filter(from, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters, count);
    std::free(parameters);
    // The rows asked for, in bands; composing a band samples the source as a whole resize does.
    for (int y = 0; filtered && y < height;) {
        if (!skipRows.empty() && skipRows[y]) {
            ++y;
            continue;
        }
        int end = y + 1;
        while (end < height && (skipRows.empty() || !skipRows[end])) ++end;
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, y, 0, 0, 0, y, width,
                                 end - y);
        y = end;
    }
    pixman_image_unref(to);
    pixman_image_unref(from);
    if (!filtered) {
        error = "cannot set the resizing filter";
        return false;
    }
    resized.width = width;
    resized.height = height;
    resized.indexed = false;
    straighten(target, resized.rgba);
    return true;
}

std::vector<char> rowsResizedAlike(const PngImage& source, const PngImage& previous, int height,
                                   ResizeFilter filter) {
    std::vector<char> alike(static_cast<size_t>(height), 0);
    if (source.width != previous.width || source.height != previous.height ||
        source.rgba.size() != previous.rgba.size() || source.height == 0 || height == 0)
        return alike;
    // changedBefore[r]: how many of the source rows above r differ.
    const size_t rowBytes = static_cast<size_t>(source.width) * 4;
    std::vector<int> changedBefore(static_cast<size_t>(source.height) + 1, 0);
    for (int r = 0; r < source.height; ++r)
        changedBefore[r + 1] =
            changedBefore[r] + (std::memcmp(source.rgba.data() + r * rowBytes,
                                            previous.rgba.data() + r * rowBytes, rowBytes) != 0);
    const double scale = static_cast<double>(source.height) / height;
    const double spread = reach(filter, scale);
    for (int y = 0; y < height; ++y) {
        const double centre = (y + 0.5) * scale;
        const int first = std::max(0, static_cast<int>(std::floor(centre - spread)));
        const int last = std::min(source.height - 1, static_cast<int>(std::ceil(centre + spread)));
        alike[y] = first > last || changedBefore[last + 1] == changedBefore[first];
    }
    return alike;
}

bool mapToColoursOf(const std::vector<uint8_t>& source, PngImage& image) {
    std::vector<uint32_t> colors;
    ColorIndex seen;
    // Each pixel read as one word. The words met last, by a hash of them, in a small table of
    // one word a slot: a pixel found there was counted already (or is transparent), so most
    // pixels cost one probe. A word of 0 is transparent, so the empty slots need no mark.
    constexpr int kRecentBits = 12;
    std::vector<uint32_t> recent(size_t{1} << kRecentBits, 0);
    const size_t count = source.size() / 4;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = source.data() + i * 4;
        uint32_t word = 0;
        std::memcpy(&word, p, 4);
        uint32_t& known = recent[(word * 2654435761u) >> (32 - kRecentBits)];
        if (known == word) continue;
        known = word;
        if (p[3] < 128) continue;
        const uint32_t color = p[0] | p[1] << 8 | p[2] << 16;
        if (seen.find(color) >= 0) continue;
        if (colors.size() == 256) return false;
        seen.add(color, static_cast<uint8_t>(colors.size()));
        colors.push_back(color);
    }
    if (colors.empty()) return true;
    // Listed in the order first seen, so that a tie goes to the colour the frame showed first.
    std::vector<Rgba> palette;
    for (uint32_t color : colors)
        palette.push_back(Rgba{static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                               static_cast<uint8_t>(color >> 16), 255});
    NearestCache nearest(palette);
    uint32_t lastColor = kNoColour;
    Rgba lastNearest{};
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        uint8_t* p = image.rgba.data() + i;
        if (p[3] < 128) continue;
        const uint32_t color = p[0] | p[1] << 8 | p[2] << 16;
        if (color != lastColor) {
            lastColor = color;
            lastNearest = palette[nearest.indexOf(color)];
        }
        std::copy(lastNearest.begin(), lastNearest.end(), p);
    }
    return true;
}
