// A fuzzed PNG file as gifkit make reads it: through libpng under its user limits, then made a
// GIF page without loss or by quantising when it is small enough for a fuzz run. Checked: no
// crash, leak or exception, and a picture that is read agrees with its own size.
#include <string>

#include "fuzz/fuzz_host.h"
#include "tools/gifkit/indexed_picture.h"
#include "tools/gifkit/png_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFile file(data, size, "gifkit-png");
    PngImage image;
    std::string error;
    if (!readPng(file.name(), image, error)) return 0;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    FUZZ_CHECK((image.indexed ? image.indices.size() : image.rgba.size() / 4) == pixels,
               "%dx%d image with the wrong number of pixels", image.width, image.height);
    if (pixels == 0 || pixels > (1u << 16)) return 0;
    IndexedPicture picture;
    if (!exactPicture(image, picture))
        FUZZ_CHECK(quantizedPicture(image, 16,
                                    size % 3 == 0   ? Dither{DitherMode::FloydSteinberg, 1}
                                    : size % 3 == 1 ? Dither{DitherMode::Ordered, 0.5f}
                                                    : Dither{},
                                    picture, error),
                   "%s", error.c_str());
    FUZZ_CHECK(picture.indices.size() == pixels, "picture of %zu indices for %zu pixels",
               picture.indices.size(), pixels);
    return 0;
}
