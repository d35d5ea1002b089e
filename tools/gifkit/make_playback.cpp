/*
 * Reads the loop, frame rate and size options from a parsed command line, works out the defaults
 * that go with a quality, and scales pages to fit a box. The option readers return false with
 * `error` set on a bad value; an absent option returns true and leaves the caller's values alone.
 * For the size, fitFactor turns the box into one factor, which scalePage applies to a page's place
 * and pixels.
 */
#include "tools/gifkit/make_playback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/gifkit/frame_resize.h"

bool loopOption(const CommandLine& line, bool& given, bool& loop, int& count, std::string& error) {
    given = line.has("--loop");
    if (!given) return true;
    const std::string& text = line.values.at("--loop");
    long value = 0;
    // `count` keeps the caller's value here, as it has no meaning without a loop.
    if (text == "once") {
        loop = false;
    } else if (text == "forever") {
        loop = true;
        count = 0;
    } else if (parseNumber(text, 0, 65535, value)) {
        loop = true;
        count = static_cast<int>(value);
    } else {
        error = "--loop wants once, forever or a count from 0 (endless) to 65535";
        return false;
    }
    return true;
}

bool frameRateOption(const CommandLine& line, bool& given, int& delayCs, bool& rounded,
                     std::string& error) {
    given = line.has("--fps");
    if (!given) return true;
    const std::string& text = line.values.at("--fps");
    char* end = nullptr;
    const double fps = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "25x" fails on the 'x'. The range is
    // tested by negation so that NaN, which fails both comparisons, is refused too.
    if (text.empty() || *end != '\0' || !(fps >= 1 && fps <= 100)) {
        error = "--fps wants a number of frames a second from 1 to 100";
        return false;
    }
    delayCs = static_cast<int>(std::lround(100 / fps));
    // 25 gives a delay of 4, and 4 * 25 is exactly 100; 30 gives 3, and 3 * 30 is 90, so it counts
    // as rounded. The tolerance absorbs floating-point noise.
    rounded = std::fabs(delayCs * fps - 100) > 1e-9;
    return true;
}

FitBox fitBoxOf(const CommandLine& line) {
    return FitBox{line.number("--width", 0), line.number("--height", 0)};
}

double fitFactor(const FitBox& box, int screenWidth, int screenHeight) {
    double factor = 0;
    // With neither side given the result stays 0, which would shrink a page to one pixel, so it
    // must not be used for scaling.
    if (box.width > 0) factor = static_cast<double>(box.width) / screenWidth;
    if (box.height > 0) {
        const double byHeight = static_cast<double>(box.height) / screenHeight;
        // The smaller factor keeps both sides inside: a 400x200 screen in a 100x100 box takes
        // 0.25, not 0.5, and becomes 100x50.
        factor = factor > 0 ? std::min(factor, byHeight) : byHeight;
    }
    return factor;
}

QualityDefaults qualityDefaults(int quality) {
    QualityDefaults defaults;
    const double q = quality / 100.0;
    // Quality 50 gives 64 colours; quality 5 gives 0.64, rounded to 1 and raised to 2.
    defaults.colors = std::clamp(static_cast<int>(std::lround(256 * q * q)), 2, 256);
    if (quality >= 50)
        defaults.dither =
            Dither{DitherMode::FloydSteinberg, static_cast<float>((quality - 50) / 50.0)};
    defaults.lossy = std::max(0, 2 * (90 - quality));
    return defaults;
}

int scaledPlace(int place, double factor) {
    return static_cast<int>(std::min(65535L, std::lround(place * factor)));
}

int scaledLength(int place, int length, double factor) {
    // The far edge is rounded, not the length, so that pages that touch still touch. At factor
    // 0.5, lengths of 3 at places 0 and 3 become 0 to 2 and 2 to 3, with no overlap.
    const long end = std::lround((static_cast<double>(place) + length) * factor);
    return static_cast<int>(std::clamp(end - scaledPlace(place, factor), 1L, 65535L));
}

bool scalePage(InputPage& page, double factor, std::string& error) {
    PngImage& image = page.image;
    // Both lengths are taken before the place is overwritten, since they depend on the unscaled
    // place.
    const int width = scaledLength(page.left, image.width, factor);
    const int height = scaledLength(page.top, image.height, factor);
    page.left = scaledPlace(page.left, factor);
    page.top = scaledPlace(page.top, factor);
    if (image.indexed) {
        // The filter works on colours: the indices become the colours they stand for.
        std::vector<uint8_t> rgba(image.indices.size() * 4, 0);
        // An index beyond the palette keeps the zeros, a transparent black pixel.
        for (size_t i = 0; i < image.indices.size(); ++i)
            if (image.indices[i] < image.palette.size())
                std::copy(image.palette[image.indices[i]].begin(),
                          image.palette[image.indices[i]].end(), rgba.begin() + i * 4);
        image.rgba.swap(rgba);
        image.indexed = false;
        image.indices.clear();
        image.palette.clear();
    }
    // An indexed page has become RGBA by now, even when its size stays the same.
    if (width == image.width && height == image.height) return true;
    return resizeImage(image, width, height, ResizeFilter::Box, error);
}
