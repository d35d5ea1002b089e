/*
 * Reads PNG files into palette indices or RGBA bytes, and writes either form back. Reading checks
 * the signature and file size first, then lets libpng decode into buffers owned by the image. The
 * writing functions share one path that checks the arguments, opens the file and points libpng at
 * the caller's pixels; writePicturePng first tries to build a palette. A libpng error jumps back
 * to the setjmp in the function that made the png struct, which frees it and returns false, with
 * the message left in the shared context.
 */
#include "tools/gifkit/png_files.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace {

// State that outlives a longjmp out of libpng: it lives in memory libpng can reach, so the
// compiler keeps it there.
struct PngContext {
    // Stays empty until libpng reports an error, which is how readPng knows to use a general text
    // instead. A fixed array needs no allocation on the way to the jump.
    char message[200] = "";
    // Pointers to the start of each row in a pixel buffer that something else owns; the buffer
    // must not be resized while they are in use.
    std::vector<png_bytep> rows;
};

// libpng requires that an error handler does not return. The text is copied, cut to 199 characters
// if longer, before the jump.
void onPngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s",
                  message ? message : "libpng error");
    png_longjmp(png, 1);
}

// Without a handler libpng prints its warnings to standard error; here they are dropped and the
// work goes on.
void onPngWarning(png_structp, png_const_charp) {}

// Reads errno, so it must be called straight after the failed call.
std::string openFailure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// zlib's deflate never packs more than this many bytes into one: the most rows a PNG file's
// data can hold, which bounds what a small file may make gifkit allocate.
constexpr uint64_t kMostDeflateRatio = 1032;

// On false the image may be partly filled, and the file stays open for the caller to close.
bool readPngInto(std::FILE* file, uint64_t fileBytes, PngContext& context, PngImage& image) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Every later libpng error lands here a second time, with setjmp giving a nonzero value. The
    // jump runs no destructors, so code below must not hold a local object that owns memory when
    // libpng may fail; growing buffers live in the image and the context, which belong to the
    // caller.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    // A small file may not claim more than a GIF page can hold: libpng refuses larger images,
    // endless runs of ancillary chunks and chunks larger than any frame needs before reading
    // them into memory.
    png_set_user_limits(png, 65535, 65535);
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width > 65535 || height > 65535)
        png_error(png, "larger than a GIF page can be (65535 pixels)");
    // The filter byte of each row, and the rows as the file stores them.
    const uint64_t stored = (uint64_t{png_get_rowbytes(png, info)} + 1) * height;
    // Checked before any pixel buffer is sized. A file of 100 bytes can hold at most 103200 bytes
    // of rows, so a claim of 1000x1000 pixels in 8-bit RGB, 3001000 bytes with the filter bytes,
    // is refused.
    if (stored > fileBytes * kMostDeflateRatio) {
        // On the stack: png_error leaves by longjmp, past every destructor.
        char message[120];
        std::snprintf(message, sizeof message,
                      "claims %lux%lu pixels, more than its %llu bytes can hold",
                      static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                      static_cast<unsigned long long>(fileBytes));
        png_error(png, message);
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    const int colorType = png_get_color_type(png, info);
    image.indexed = colorType == PNG_COLOR_TYPE_PALETTE;
    if (image.indexed) {
        png_colorp colors = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colors, &count);
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        // The transparency chunk is optional and may be shorter than the palette. With four
        // colours and one alpha value, entry 0 takes that value and entries 1 to 3 become 255.
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
        image.palette.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            image.palette[i] = {colors[i].red, colors[i].green, colors[i].blue,
                                static_cast<uint8_t>(i < alphaCount ? alpha[i] : 255)};
        // Indices stored in 1, 2 or 4 bits are spread to one byte each, so that a row takes
        // exactly width bytes.
        png_set_packing(png);
    } else {
        // Together these bring every other colour type to four 8-bit channels: small grey depths
        // and a transparent colour are expanded, 16 bits cut to 8, grey copied to three channels,
        // and an alpha of 255 added where the file has none.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    // Must follow all the transformations: only after it does png_get_rowbytes tell the size of a
    // converted row rather than a stored one.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t wanted = image.indexed ? width : size_t{width} * 4;
    // The buffer is used as width indices or width times four bytes per row, so any other layout
    // ends the reading here.
    if (rowBytes != wanted) png_error(png, "unexpected row layout");
    std::vector<uint8_t>& pixels = image.indexed ? image.indices : image.rgba;
    pixels.resize(rowBytes * height);
    context.rows.resize(height);
    // Filled in only after the resize, which may move the pixels.
    for (png_uint_32 y = 0; y < height; ++y) context.rows[y] = pixels.data() + y * rowBytes;
    png_read_image(png, context.rows.data());
    // Reads the chunks after the pixels too, so an error found there also fails the reading.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// PNG palettes allow only 1, 2, 4 or 8 bits per index, so the count is rounded up: 5 entries need
// 3 bits and get 4, and 17 get 8.
int paletteBitDepth(size_t entries) {
    if (entries <= 2) return 1;
    if (entries <= 4) return 2;
    if (entries <= 16) return 4;
    return 8;
}

// Writes the rows in context.rows; `palette` null for RGBA.
bool writePngFrom(std::FILE* file, PngContext& context, int width, int height,
                  const std::vector<Rgba>* palette, int level) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // As in reading, libpng errors return here; the caller closes the file and reports
    // context.message.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // A negative level asks for the default, which differs between indexed and RGBA images.
    png_set_compression_level(png, level >= 0 ? level : palette ? kIndexedPngLevel : kRgbaPngLevel);
    // Indices compress best unfiltered; colours with the left neighbour's difference, which
    // costs little beside libpng's trial of every filter on every row.
    png_set_filter(png, 0, palette || level == 0 ? PNG_FILTER_NONE : PNG_FILTER_SUB);
    if (palette) {
        const int depth = paletteBitDepth(palette->size());
        png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Plain arrays, which a longjmp may leave behind; writePng has already limited the palette
        // to their 256 entries.
        png_color colors[256];
        png_byte alpha[256];
        int lastTranslucent = -1;
        for (size_t i = 0; i < palette->size(); ++i) {
            colors[i] = {(*palette)[i][0], (*palette)[i][1], (*palette)[i][2]};
            alpha[i] = (*palette)[i][3];
            if (alpha[i] != 255) lastTranslucent = static_cast<int>(i);
        }
        png_set_PLTE(png, info, colors, static_cast<int>(palette->size()));
        // Entries after the last one stored count as opaque, so the table stops at the last
        // translucent entry. Alphas 255, 0, 255, 255 store just 255 and 0, and a fully opaque
        // palette gets no table.
        if (lastTranslucent >= 0) png_set_tRNS(png, info, alpha, lastTranslucent + 1, nullptr);
        png_write_info(png, info);
        // The rows hold one index per byte; libpng packs them to the smaller depth while writing.
        if (depth < 8) png_set_packing(png);
    } else {
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
    }
    png_write_image(png, context.rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool writePng(const std::string& path, int width, int height, const uint8_t* pixels,
              size_t rowBytes, const std::vector<Rgba>* palette, int level, std::string& error) {
    // Both argument checks come before fopen, whose "wb" would already have emptied an existing
    // file.
    if (width <= 0 || height <= 0) {
        error = "cannot write an empty image";
        return false;
    }
    if (palette && (palette->empty() || palette->size() > 256)) {
        error = "a PNG palette holds 1 to 256 entries";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = openFailure(("cannot create " + path).c_str());
        return false;
    }
    PngContext context;
    context.rows.resize(static_cast<size_t>(height));
    // libpng's row type is not const, but writing only reads the pixels, so the caller's buffer
    // stays unchanged.
    for (int y = 0; y < height; ++y) context.rows[y] = const_cast<uint8_t*>(pixels) + y * rowBytes;
    const bool written = writePngFrom(file, context, width, height, palette, level);
    // Closing writes out what stdio still buffers, so a full disk may show only here. The file is
    // closed after a libpng failure too.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path + ": " + (written ? std::strerror(errno) : context.message);
        return false;
    }
    return true;
}

}  // namespace

bool readPng(const std::string& path, PngImage& image, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = openFailure("cannot open the file");
        return false;
    }
    unsigned char signature[8] = {};
    // A file shorter than 8 bytes fails the count and is reported as not being PNG.
    const bool isPng = std::fread(signature, 1, 8, file) == 8 && png_sig_cmp(signature, 0, 8) == 0;
    if (!isPng) {
        std::fclose(file);
        error = "not a PNG file";
        return false;
    }
    std::fseek(file, 0, SEEK_END);
    const long fileBytes = std::ftell(file);
    // Back to the start, because libpng has not been told that the signature was already read and
    // expects it again.
    std::rewind(file);
    PngContext context;
    // Clears whatever an earlier reading left in the caller's image.
    image = PngImage{};
    const bool ok =
        readPngInto(file, static_cast<uint64_t>(fileBytes > 0 ? fileBytes : 0), context, image);
    std::fclose(file);
    if (!ok)
        error = std::string("unreadable PNG file: ") +
                (context.message[0] ? context.message : "libpng failed");
    return ok;
}

bool writeIndexedPng(const std::string& path, int width, int height, const uint8_t* indices,
                     const std::vector<Rgba>& palette, std::string& error, int level) {
    return writePng(path, width, height, indices, static_cast<size_t>(width), &palette, level,
                    error);
}

bool writeRgbaPng(const std::string& path, int width, int height, const uint8_t* rgba,
                  std::string& error, int level) {
    return writePng(path, width, height, rgba, static_cast<size_t>(width) * 4, nullptr, level,
                    error);
}

// Writes an indexed file when the picture has at most 256 distinct RGBA values, else an RGBA one.
// The pixels come back the same, except that fully transparent ones lose their colour.
bool writePicturePng(const std::string& path, int width, int height, const uint8_t* rgba,
                     std::string& error, int level) {
    const size_t count = static_cast<size_t>(width) * height;
    std::vector<uint8_t> indices(count);
    std::vector<Rgba> palette;
    // Keyed by the four channels packed into one number: 1, 2, 3 with alpha 255 gives 0xFF030201.
    // Key 0 can only mean fully transparent, since any other alpha sets the top byte.
    std::unordered_map<uint32_t, uint8_t> indexOf;
    // Pixels repeat their left neighbour in long runs: the look-up is made once per run.
    uint32_t last = 0;
    uint8_t lastIndex = 0;
    // Needed because 0 is also the transparent key: without it a transparent first pixel would
    // seem to repeat `last` and get index 0 with no palette entry made.
    bool known = false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = rgba + i * 4;
        // Every fully transparent pixel is one entry, whatever its colour.
        const uint32_t color =
            p[3] == 0 ? 0 : (p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24);
        if (!known || color != last) {
            auto found = indexOf.find(color);
            if (found == indexOf.end()) {
                // The 257th value ends the attempt. No file has been opened yet, so the untouched
                // RGBA pixels can simply be written instead.
                if (palette.size() == 256)
                    return writeRgbaPng(path, width, height, rgba, error, level);
                // The new index is the palette's size before the entry is added, at most 255 here,
                // so it fits in a byte.
                found = indexOf.emplace(color, static_cast<uint8_t>(palette.size())).first;
                palette.push_back(p[3] == 0 ? Rgba{0, 0, 0, 0} : Rgba{p[0], p[1], p[2], p[3]});
            }
            last = color;
            lastIndex = found->second;
            known = true;
        }
        indices[i] = lastIndex;
    }
    if (palette.empty()) palette.push_back(Rgba{0, 0, 0, 0});
    return writeIndexedPng(path, width, height, indices.data(), palette, error, level);
}
