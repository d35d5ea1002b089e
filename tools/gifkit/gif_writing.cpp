/*
 * Saves pages to a GIF file one at a time through the filter's save entry point, which calls back
 * here for each page's bitmap, palette and rows. The settings taken by begin and the count of
 * pages written carry over from page to page, and the count decides whether a save starts the file
 * or appends to it. So begin comes before the first add, and finish, after the last, reads the
 * file back and compares its page count. For a tool's output all this happens on a temporary file,
 * which is committed to the requested path only after finish succeeds.
 */
#include "tools/gifkit/gif_writing.h"

#include <cstring>

#include "filter/results.h"
#include "host/kernel_services.h"
#include "tools/gifkit/filter_module.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/result_text.h"
#include "tools/gifkit/text_format.h"

namespace {

// What the save callbacks need; its address travels as SaveRequest.CallbackArg1.
struct SaveContext {
    // Borrowed from the caller of add, so the page has to stay alive and unchanged until the save
    // returns.
    const PageToWrite* page;
    // The bitmap and palette live here, not in prepareBitmap, because the filter receives pointers
    // to them and uses them after that callback has returned.
    BitmapRecord prepared;
    PagePalette palette;
};

SaveContext* contextOf(int32_t arg) {
    return reinterpret_cast<SaveContext*>(static_cast<intptr_t>(arg));
}

// Pixels packed most significant bit first at `bits` per pixel, as the kernel unpacks them.
void packRow(const uint8_t* indices, int width, int bits, uint8_t* row, size_t rowBytes) {
    if (bits == 8) {
        std::memcpy(row, indices, static_cast<size_t>(width));
        return;
    }
    // Pixels are ORed in below, so bits left over from an earlier row would mix with the new ones;
    // this also zeroes the padding at the end of the row.
    std::memset(row, 0, rowBytes);
    const unsigned mask = (1u << bits) - 1;
    for (int x = 0; x < width; ++x) {
        const unsigned bit = static_cast<unsigned>(x) * bits;
        const unsigned at = bit / 8;
        // The pixel is placed in a 16-bit window over two bytes, as it may straddle them. With 3
        // bits, x = 2 starts at bit 6: index 5 shifted left by 7 is 0x280, so 0x02 goes into the
        // first byte and 0x80 into the next.
        const unsigned pair = (indices[x] & mask) << (16 - bit % 8 - bits);
        row[at] |= static_cast<uint8_t>(pair >> 8);
        // The second byte is touched only when the pixel reaches into it; otherwise the last pixel
        // of a full row would write past the buffer.
        if (bit % 8 + bits > 8) row[at + 1] |= static_cast<uint8_t>(pair);
    }
}

int32_t KERNEL_CALL prepareBitmap(BitmapRecord* /*source*/, BitmapRecord** prepared,
                                  int32_t bitsPerPixel, uint32_t* /*options*/, int32_t /*zero*/,
                                  int32_t /*one*/, int32_t arg1, int32_t /*arg2*/,
                                  PagePalette** palette) {
    SaveContext& context = *contextOf(arg1);
    const IndexedPicture& picture = context.page->picture;
    BitmapRecord& bitmap = context.prepared;
    bitmap = BitmapRecord{};
    bitmap.Width = picture.width;
    bitmap.Height = picture.height;
    bitmap.BitsPerPixel = bitsPerPixel;
    bitmap.BytesPerLine = kernelRowSize(picture.width, 1, picture.width, bitsPerPixel);
    bitmap.Left = context.page->left;
    bitmap.Top = context.page->top;
    const PageToWrite& page = *context.page;
    // Undoes the division by 10 made when a page is read: a delayCs of 7 is stored as 70.
    bitmap.Delay = static_cast<uint32_t>(page.delayCs) * 10;
    bitmap.Disposal = disposalCode(page.disposal);
    if (page.userInput) bitmap.Flags |= kBitmapUserInput;
    // A negative index means the page has no transparent colour, so neither the flag nor the
    // colour is set.
    if (picture.transparentIndex >= 0) {
        bitmap.Flags |= kBitmapTransparent;
        bitmap.TransparentColor =
            kPaletteIndexForm | static_cast<uint32_t>(picture.transparentIndex);
    }
    context.palette = PagePalette{};
    // Page colours are red first, these entries blue first with a zero fourth byte: 255, 128, 0
    // becomes 0, 128, 255, 0.
    for (size_t i = 0; i < picture.palette.size() && i < kPaletteEntries; ++i)
        context.palette.Entries[i] = {picture.palette[i][2], picture.palette[i][1],
                                      picture.palette[i][0], 0};
    *prepared = &bitmap;
    *palette = &context.palette;
    return ResultOk;
}

int32_t KERNEL_CALL fetchRows(BitmapRecord* /*source*/, BitmapRecord* prepared, uint8_t* row,
                              int32_t rowIndex, int32_t /*rowCount*/, uint32_t /*options*/,
                              int32_t arg1, int32_t /*arg2*/, PagePalette* /*palette*/) {
    const IndexedPicture& picture = contextOf(arg1)->page->picture;
    // describeSaveFailure has its own wording for a save that ends with this 0.
    if (rowIndex < 0 || rowIndex >= picture.height) return 0;  // ends the encoding
    packRow(picture.indices.data() + static_cast<size_t>(rowIndex) * picture.width, picture.width,
            prepared->BitsPerPixel, row, static_cast<size_t>(prepared->BytesPerLine));
    return ResultOk;
}

// The row buffer came from the kernel's allocation service and is ours to release.
int32_t KERNEL_CALL releaseBitmap(BitmapRecord* /*source*/, BitmapRecord** prepared,
                                  uint32_t* /*options*/, uint8_t** rowBuffer,
                                  PagePalette** palette) {
    if (rowBuffer && *rowBuffer) {
        kernelFree(*rowBuffer);
        *rowBuffer = nullptr;
    }
    // Only the pointers are cleared: the bitmap and palette are part of the SaveContext on add's
    // stack and must not be freed.
    if (prepared) *prepared = nullptr;
    if (palette) *palette = nullptr;
    return ResultOk;
}

std::string describeSaveFailure(int32_t result) {
    if (result == 0) return "the page's rows could not be handed over";
    return describeResult(result);
}

}  // namespace

GifWriter::GifWriter(std::string path) : path_(std::move(path)) {}

// Zeroing the count makes the next add start a file instead of appending.
void GifWriter::begin(const WriteSettings& settings) {
    settings_ = settings;
    written_ = 0;
}

bool GifWriter::add(const PageToWrite& page, std::string& error) {
    const FilterEntryPoints* filter = filterEntryPoints(&error);
    if (!filter) return false;
    const WriteSettings& settings = settings_;
    const size_t i = written_;
    const IndexedPicture& picture = page.picture;
    // At 4 bits, 16 colours pass and 17 are refused, before the filter is called for this page.
    if (picture.palette.size() > (1u << settings.bitsPerPixel)) {
        error = "page " + std::to_string(i + 1) + " has more colours than " +
                std::to_string(settings.bitsPerPixel) + " bits per pixel hold";
        return false;
    }
    SaveContext context{&page, {}, {}};
    // The source bitmap carries only the page's size and depth; the pixels reach the filter
    // through fetchRows.
    BitmapRecord source{};
    source.Width = picture.width;
    source.Height = picture.height;
    source.BitsPerPixel = 8;
    source.BytesPerLine = kernelRowSize(picture.width, 1, picture.width, 8);

    SaveRequest request{};
    request.FileName = path_.c_str();
    request.Bitmap = &source;
    request.BitsPerPixel = settings.bitsPerPixel;
    request.Options = i == 0 ? 0 : kOptionAppend;
    request.PageNumber = static_cast<int32_t>(i + 1);
    request.CallbackArg1 = static_cast<int32_t>(reinterpret_cast<intptr_t>(&context));
    if (page.interlaced) request.Flags |= kSaveInterlaced;
    if (settings.loop) {
        request.Flags |= kSaveLoop;
        request.LoopCount = settings.loopCount;
    }
    // The global palette goes only with the save that starts the file.
    if (i == 0 && !settings.globalPalette.empty()) {
        request.Flags |= kSavePaletteGiven;
        for (size_t e = 0; e < settings.globalPalette.size() && e < kPaletteEntries; ++e) {
            const Rgba& color = settings.globalPalette[e];
            request.Palette[e] = {color[2], color[1], color[0], 0};
        }
    }
    request.ScreenWidth = settings.screenWidth;
    request.ScreenHeight = settings.screenHeight;
    request.PrepareBitmap = prepareBitmap;
    request.FetchRows = fetchRows;
    request.ReleaseBitmap = releaseBitmap;
    // The settings' comment goes before the first page; later pages inherit it when read,
    // unless a page has one of its own.
    const std::string* text = page.hasComment                 ? &page.comment
                              : i == 0 && settings.hasComment ? &settings.comment
                                                              : nullptr;
    // An empty comment still gives a non-null text pointer with length 0, which keeps it distinct
    // from no comment at all.
    CommentRecord comment{};
    comment.Text = text ? reinterpret_cast<const uint8_t*>(text->data()) : nullptr;
    comment.Length = text ? static_cast<int32_t>(text->size()) : 0;
    request.CommentSource = &comment;
    const int32_t result = filter->save(&request);
    if (result != ResultOk) {
        error = "page " + std::to_string(i + 1) + ": " + describeSaveFailure(result);
        return false;
    }
    // Counted only after a successful save, so the count matches what finish expects to find in
    // the file.
    ++written_;
    return true;
}

bool GifWriter::finish(std::string& error) {
    // An append that the filter could not make starts the file anew: check that every page is there.
    const int count = countGifPages(path_, error);
    if (count < 0) {
        error = "the written file does not read back: " + error;
        return false;
    }
    if (count != static_cast<int>(written_)) {
        error = "the written file holds " + std::to_string(count) + " pages instead of " +
                std::to_string(written_);
        return false;
    }
    return true;
}

// Writes straight to the given path, so a failure can leave an incomplete file there. The onPage
// callback runs after each page is saved, before the final check.
bool writeGif(const std::string& path, const std::vector<PageToWrite>& pages,
              const WriteSettings& settings, std::string& error,
              const std::function<void()>& onPage) {
    GifWriter writer(path);
    writer.begin(settings);
    for (const PageToWrite& page : pages) {
        if (!writer.add(page, error)) return false;
        if (onPage) onPage();
    }
    return writer.finish(error);
}

bool writeGifOutputWith(const std::string& out, bool overwrite, const PageProducer& produce,
                        std::string& error) {
    std::string temporary;
    if (!temporaryFileFor(out, temporary, error)) return false;
    GifWriter writer(temporary);
    // The producer has to call begin on the writer itself. If it fails, finish is skipped, so the
    // producer's error is the one reported.
    const bool written = produce(writer, error) && writer.finish(error);
    if (!written) {
        removeTemporary(temporary);
        return false;
    }
    // commitFile removes the temporary file either way.
    if (!commitFile(temporary, out, overwrite, error)) return false;
    const size_t count = writer.written();
    reportDone(out, "written: " + std::to_string(count) + " page" + (count == 1 ? "" : "s"));
    return true;
}
