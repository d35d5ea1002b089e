#include "tools/gifkit/gif_reading.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "host/kernel_services.h"
#include "kernel/kernel_control.h"
#include "tools/gifkit/filter_module.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/result_text.h"
#include "tools/gifkit/stream_walk.h"

namespace {

// Pages larger than this are refused rather than risking the machine's memory.
constexpr uint64_t kMaxPagePixels = uint64_t{1} << 28;

// The filter's palette entries as the colours of a page (every colour opaque).
std::array<Rgba, kPaletteEntries> coloursOf(const PaletteEntry* entries) {
    std::array<Rgba, kPaletteEntries> colours;
    for (int i = 0; i < kPaletteEntries; ++i)
        colours[i] = Rgba{entries[i].Red, entries[i].Green, entries[i].Blue, 255};
    return colours;
}

// Where the row callback puts the rows of one page.
struct RowSink {
    GifPage* page;
    std::vector<uint8_t> scratch;  // a packed row, unpacked here by the kernel's row conversion
    bool attributesOnly;           // stop at the first row: everything else is known by then
    bool stoppedOnPurpose = false;
    int rowsKept = 0;
    std::array<PaletteEntry, kPaletteEntries> noColours{};  // indices are unpacked, not mapped
};

int32_t KERNEL_CALL receiveRow(int32_t userData, BitmapRecord* bitmap, uint8_t* row,
                               int32_t /*flags*/, int32_t rowIndex, int32_t /*rowCount*/,
                               int32_t /*callbackArg*/) {
    auto* sink = reinterpret_cast<RowSink*>(static_cast<intptr_t>(userData));
    if (sink->attributesOnly) {
        sink->stoppedOnPurpose = true;
        return 0;
    }
    GifPage& page = *sink->page;
    if (rowIndex < 0 || rowIndex >= page.picture.height) return 0;  // stops the load
    const size_t width = static_cast<size_t>(page.picture.width);
    uint8_t* target = page.picture.indices.data() + static_cast<size_t>(rowIndex) * width;
    if (!page.rowKept[rowIndex]) ++sink->rowsKept;
    page.rowKept[rowIndex] = 1;
    if (bitmap->BitsPerPixel == 8) {
        std::memcpy(target, row, width);
        return ResultOk;
    }
    const size_t packed = static_cast<size_t>(bitmap->BytesPerLine);
    std::memcpy(sink->scratch.data(), row, packed);
    kernelConvertRow(sink->scratch.data(), page.picture.width, bitmap->BitsPerPixel, 8, 1, 1,
                     sink->noColours.data(), sink->noColours.data());
    std::memcpy(target, sink->scratch.data(), width);
    return ResultOk;
}

bool isGreyRamp(const GifPage& page) {
    if (page.picture.palette.size() != kPaletteEntries) return false;
    for (int i = 0; i < kPaletteEntries; ++i) {
        const Rgba& e = page.picture.palette[i];
        if (e[0] != i || e[1] != i || e[2] != i) return false;
    }
    return true;
}

// fltLoad of the page the holder's scan state describes, into a bitmap of the given depth, in
// direct mode: rows reach the callback as they are decoded, interlaced ones in file order. The
// attributes the filter set are taken whatever the result, since it sets them before the rows.
int32_t loadPage(const FilterEntryPoints& filter, const std::string& path, PageStateHolder& holder,
                 int bitsPerPixel, bool attributesOnly, GifPage& page, int& rowsKept) {
    BitmapRecord bitmap{};
    bitmap.Width = page.picture.width;
    bitmap.Height = page.picture.height;
    bitmap.BitsPerPixel = bitsPerPixel;
    bitmap.BytesPerLine = kernelRowSize(page.picture.width, 1, page.picture.width, bitsPerPixel);
    RowSink sink{
        &page,
        std::vector<uint8_t>(
            attributesOnly ? 0 : static_cast<size_t>(page.picture.width) + bitmap.BytesPerLine),
        attributesOnly};
    LoadRequest request{};
    request.FileName = path.c_str();
    request.Bitmap = &bitmap;
    request.Callback = receiveRow;
    request.UserData = static_cast<int32_t>(reinterpret_cast<intptr_t>(&sink));
    request.DirectRows = 1;
    request.Holder = &holder;
    int32_t result = filter.load(&request);
    if (sink.stoppedOnPurpose && result == 0) result = ResultOk;
    rowsKept = sink.rowsKept;

    page.left = bitmap.Left;
    page.top = bitmap.Top;
    IndexedPicture& picture = page.picture;
    std::array<PaletteEntry, kPaletteEntries> entries{};
    if (bitmap.ColorCount > 0)
        kernelPaletteEntries(bitmap.PaletteHandle, entries.data(), kPaletteEntries);
    const std::array<Rgba, kPaletteEntries> colours = coloursOf(entries.data());
    const int colorCount = std::clamp<int>(bitmap.ColorCount, 0, kPaletteEntries);
    picture.palette.assign(colours.begin(), colours.begin() + colorCount);
    page.delayCs = static_cast<int>(bitmap.Delay / 10);
    page.disposal = disposalFrom(bitmap.Disposal);
    picture.transparentIndex = (bitmap.Flags & kBitmapTransparent) != 0
                                   ? static_cast<int>(bitmap.TransparentColor & 0xFF)
                                   : -1;
    page.userInput = (bitmap.Flags & kBitmapUserInput) != 0;
    page.loaded = true;
    return result;
}

// fltInfo through the host helper, which keeps the file's holder between pages.
int32_t locatePage(GifHostFile* file, int number, FileInfoRecord& info) {
    return gifhostLocate(file, number, &info);
}

// The signature and version: the six bytes that start every GIF file.
bool readSignature(int32_t handle, std::string& version) {
    char header[6] = {};
    const bool ok = kernelRead(handle, header, 6) == 6 && std::memcmp(header, "GIF", 3) == 0;
    kernelSeek(handle, 0, kSeekFromStart);
    if (ok) version.assign(header + 3, 3);
    return ok;
}

std::string describeInfoFailure(int32_t result, bool signatureOk) {
    if (!signatureOk)
        return "not a GIF file (no GIF signature; result " + std::to_string(result) + ")";
    if (result == ResultBadFormat)
        return "damaged GIF file: an unexpected block, a block of the wrong size, or no image at "
               "all (result " +
               std::to_string(result) + ")";
    if (result == ResultReadFailed)
        return "the GIF file is cut short (result " + std::to_string(result) + ")";
    return describeResult(result);
}

std::string describeLoadFailure(int32_t result) {
    const std::string code = " (result " + std::to_string(result) + ")";
    if (result == 0) return "the filter handed over a row outside the page" + code;
    if (result == ResultReadFailed) return "the image data is cut short" + code;
    if (result == ResultBadFormat)
        return "the image data is damaged: an invalid code, or the data ends before the page is "
               "complete" +
               code;
    return describeResult(result);
}

void noteDamage(GifDocument& document, const std::string& text) {
    document.warning += (document.damaged && !document.warning.empty() ? "; " : "") + text;
    document.damaged = true;
}

// Why reading stopped at page `number` (> 1), whose fltInfo failed. Every page before it is
// complete when the file ends right after the last one, where its trailer belongs.
void noteEnd(const std::string& path, GifDocument& document, int number, int32_t result) {
    // A page cut short has said already that the file breaks off.
    if (result == ResultReadFailed && document.damaged) return;
    if (result == ResultReadFailed) {
        const StreamWalk walk = walkGifStream(path, false);
        if (walk.endsAfterPage && walk.pages == number - 1) {
            document.warning = "the file ends without its trailer after page " +
                               std::to_string(number - 1) + "; every page is complete";
            return;
        }
        // Without decoding, a page cut inside its data still gave its attributes.
        if (walk.lastPageCut && walk.pages == number - 1) {
            noteDamage(document, "page " + std::to_string(number - 1) +
                                     ": its data is cut short (result " + std::to_string(result) +
                                     "); reading stopped there");
            return;
        }
    }
    noteDamage(document, "page " + std::to_string(number) + ": " +
                             describeInfoFailure(result, true) + "; reading stopped there");
}

void takeScreen(const FileInfoRecord& info, GifDocument& document) {
    document.screenWidth = info.ScreenWidth;
    document.screenHeight = info.ScreenHeight;
    document.backgroundIndex = static_cast<int>(info.BackgroundColor & 0xFF);
    document.hasGlobalPalette = (info.Flags & kInfoGlobalTable) == kInfoGlobalTable;
    if (document.hasGlobalPalette) {
        document.globalPaletteSize = 1 << info.BitsPerPixel;
        document.globalPalette = coloursOf(info.Palette);
    }
}

bool samePalette(const GifDocument& document, const GifPage& page) {
    const std::vector<Rgba>& palette = page.picture.palette;
    return document.hasGlobalPalette &&
           static_cast<int>(palette.size()) == document.globalPaletteSize &&
           std::equal(palette.begin(), palette.end(), document.globalPalette.begin());
}

// Loads the located page into `page`; false with `damage` when it failed or broke off.
bool readPagePixels(const FilterEntryPoints& filter, const std::string& path, GifHostFile* file,
                    PageStateHolder& holder, const GifDocument& document,
                    const FileInfoRecord& info, bool decode, GifPage& page, std::string& damage) {
    const int number = page.number;
    const uint64_t pixels =
        static_cast<uint64_t>(page.picture.width) * static_cast<uint64_t>(page.picture.height);
    const std::string size =
        std::to_string(page.picture.width) + "x" + std::to_string(page.picture.height);
    if (decode && pixels > kMaxPagePixels) {
        damage = "page " + std::to_string(number) + ": " + size +
                 " pixels is more than gifkit holds in memory";
        return false;
    }
    if (decode) {
        try {
            page.picture.indices.assign(static_cast<size_t>(pixels), 0);
            page.rowKept.assign(static_cast<size_t>(page.picture.height), 0);
        } catch (const std::bad_alloc&) {
            page.picture.indices = {};
            page.rowKept = {};
            damage =
                "page " + std::to_string(number) + ": " + size + " pixels do not fit in memory";
            return false;
        }
    }
    int rowsKept = 0;
    int32_t loaded = loadPage(filter, path, holder, 8, !decode, page, rowsKept);
    // Without any colour table the filter gives a grey ramp sized by the bitmap's depth; load
    // such a page again at the file's own depth to get the ramp the file implies.
    if (loaded == ResultOk && !document.hasGlobalPalette && info.BitsPerPixel < 8 &&
        isGreyRamp(page)) {
        GifPage again = page;
        FileInfoRecord same{};
        loaded = locatePage(file, number, same);
        if (loaded == ResultOk)
            loaded = loadPage(filter, path, holder, info.BitsPerPixel, !decode, again, rowsKept);
        if (loaded == ResultOk && again.picture.palette.size() != kPaletteEntries)
            page = std::move(again);
    }
    page.usesGlobalPalette = samePalette(document, page);
    if (loaded == ResultOk) {
        page.rowKept = {};
        return true;
    }
    page.partial = true;
    damage = "page " + std::to_string(number) + ": " + describeLoadFailure(loaded);
    if (decode)
        damage += ", " + std::to_string(rowsKept) + " of " + std::to_string(page.picture.height) +
                  " rows kept";
    return false;
}

// A text page's attributes without loading it, which would draw the whole page first: its
// position and graphic control block from the walk, the global table (text pages have no
// table of their own), else the grey ramp of the file's depth, as the loader gives them.
void textPageAttributes(const StreamWalk& walk, const GifDocument& document,
                        const FileInfoRecord& info, GifPage& page) {
    page.loaded = true;
    if (page.number < 1 || static_cast<size_t>(page.number) > walk.heads.size()) return;
    const StreamWalk::PageHead& head = walk.heads[static_cast<size_t>(page.number - 1)];
    page.left = head.left;
    page.top = head.top;
    if (document.hasGlobalPalette) {
        page.picture.palette.assign(document.globalPalette.begin(),
                                    document.globalPalette.begin() + document.globalPaletteSize);
    } else {
        const int colorCount = 1 << info.BitsPerPixel;
        for (int i = 0; i < colorCount; ++i) {
            const uint8_t grey = static_cast<uint8_t>(i * 255 / (colorCount - 1));
            page.picture.palette.push_back(Rgba{grey, grey, grey, 255});
        }
    }
    page.usesGlobalPalette = samePalette(document, page);
    if (!head.hasControl) return;
    const PageControl control = controlOf(head);
    page.userInput = control.userInput;
    page.disposal = control.disposal;
    page.delayCs = control.delayCs;
    page.picture.transparentIndex = control.transparent ? control.transparentIndex : -1;
}

bool readOpenGif(const FilterEntryPoints& filter, const std::string& path, GifHostFile* file,
                 PageStateHolder& holder, GifDocument& document, std::string& error,
                 const ReadOptions& options) {
    const bool signatureOk = readSignature(gifhostFileHandle(file), document.version);
    StreamWalk heads;  // walked when a text page's attributes are wanted without its pixels
    for (int number = 1;; ++number) {
        FileInfoRecord info{};
        const int32_t result = locatePage(file, number, info);
        if (result != ResultOk && number == 1) {
            error = describeInfoFailure(result, signatureOk);
            return false;
        }
        if (result != ResultOk) {
            noteEnd(path, document, number, result);
            break;
        }
        if (number == 1) takeScreen(info, document);
        if (info.Flags & kInfoHasLoop) {
            document.hasLoop = true;
            document.loopCount = info.LoopCount;
        }
        if (info.PageNumber < number) break;  // asked beyond the last page

        GifPage page;
        page.number = info.PageNumber;
        page.isText = std::strcmp(info.Compression, "None") == 0;
        page.interlaced = (info.Flags & kInfoInterlaced) != 0;
        page.picture.width = info.Width;
        page.picture.height = info.Height;
        std::string damage;
        const bool hasPixels = page.picture.width > 0 && page.picture.height > 0;
        if (hasPixels && page.isText && !options.decode) {
            if (heads.heads.empty()) heads = walkGifStream(path, false, true);
            textPageAttributes(heads, document, info, page);
        } else if (hasPixels && !readPagePixels(filter, path, file, holder, document, info,
                                                options.decode, page, damage)) {
            noteDamage(document, damage);
            if (!options.salvage) {
                error = damage;
                return false;
            }
            if (!page.partial) break;  // too large to hold: nothing of it, and nothing after it
        }
        if (options.takePage) {
            if (!options.takePage(document, page, error)) return false;
        } else {
            if (!options.keepPixels)
                std::vector<uint8_t>().swap(page.picture.indices);  // and its room
            document.pages.push_back(std::move(page));
        }
    }
    if (document.damaged && !options.salvage) {
        error = document.warning;
        return false;
    }
    return true;
}

// Every page's comment, and the comments that belong to no page, from one walk with the stream
// reader (fltComment knows only the comment before a page).
bool readComments(const std::string& path, GifDocument& document, std::string& error) {
    if (document.pages.empty()) return true;
    const StreamWalk walk = walkGifStream(path, true);
    // The walk reads the blocks the scanner read: it reaches every page that was found.
    if (walk.comments.size() < document.pages.size()) {
        error = "comments: " + describeResult(walk.result);
        return false;
    }
    for (GifPage& page : document.pages)
        page.comment = walk.comments[static_cast<size_t>(page.number - 1)];
    document.endComments = walk.endComments;
    for (const StreamWalk::StrayComment& stray : walk.strayComments)
        if (stray.beforePage <= static_cast<int>(document.pages.size()))
            document.strayComments.emplace_back(stray.beforePage, stray.text);
    for (const StreamWalk::StrayComment& block : walk.otherBlocks)
        document.otherBlocks.emplace_back(block.beforePage, block.text);
    return true;
}

}  // namespace

bool readGif(const std::string& path, GifDocument& document, std::string& error,
             const ReadOptions& options) {
    const FilterEntryPoints* filter = filterEntryPoints(&error);
    if (!filter) return false;
    document = GifDocument{};
    document.path = path;
    const std::string problem = inputProblem(path);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    // One open file and holder per file, the host helper's; its scan state is released with it.
    GifHostFile* file = nullptr;
    if (gifhostOpen(path.c_str(), &file) != ResultOk) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    bool ok = false;
    try {
        ok = readOpenGif(*filter, path, file, *gifhostHolder(file), document, error, options);
    } catch (...) {  // out of memory in a page, or in the taker of pages: released all the same
        gifhostClose(file);
        throw;
    }
    gifhostClose(file);
    return ok && (!options.comments || readComments(path, document, error));
}

int countGifPages(const std::string& path, std::string& error) {
    const FilterEntryPoints* filter = filterEntryPoints(&error);
    if (!filter) return -1;
    GifHostFile* file = nullptr;
    if (gifhostOpen(path.c_str(), &file) != ResultOk) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return -1;
    }
    int32_t pages = 0;
    const int32_t result = gifhostPageCount(file, &pages);
    gifhostClose(file);
    if (result != ResultOk) {
        error = describeInfoFailure(result, true);
        return -1;
    }
    return pages;
}
