// gifkit extract: the pages of GIF files as indexed PNG files, or the frames an animation player
// shows as RGBA PNG files, or a contact sheet of those frames.
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "tools/gifkit/command_line.h"
#include "tools/gifkit/commands.h"
#include "tools/gifkit/file_command.h"
#include "tools/gifkit/frames.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/parallel.h"
#include "tools/gifkit/png_files.h"
#include "tools/gifkit/progress.h"
#include "tools/gifkit/text_format.h"

namespace {

// Equals 268,435,456 bytes. It bounds the sheet at four bytes a pixel, with the gap around the
// tiles counted in.
constexpr uint64_t kMaxSheetBytes = uint64_t{1} << 28;
// Used both in the size estimate and when the sheet is drawn; the two must agree, or the limit
// would be checked against another size.
constexpr int kSheetGap = 2;

// With neither --frames nor --sheet given, runExtract turns `pages` on, so at least one kind of
// output is chosen. The two tile sizes are set together or both stay 0.
struct ExtractSettings {
    std::string folder = ".";
    bool pages = false, frames = false, sheet = false, eachPage = false, force = false;
    int pngLevel = kDefaultPngLevel;
    int tileWidth = 0, tileHeight = 0;  // 0: the frame's size, smaller when the sheet must be
};

struct Output {
    std::string finalPath;
    std::string temporary;
};

// A copy of the page's palette that covers every index its pixels use. The page must have at least
// one pixel, since the highest index is read through the iterator unchecked.
std::vector<Rgba> pngPalette(const GifPage& page) {
    std::vector<Rgba> palette = page.picture.palette;
    const uint8_t highest =
        *std::max_element(page.picture.indices.begin(), page.picture.indices.end());
    // Indices past the palette's end get opaque black. With 4 colours and a highest index of 5,
    // the palette grows to 6 entries, so no pixel points outside it.
    if (palette.size() <= highest) palette.resize(highest + 1u, Rgba{0, 0, 0, 255});
    const int transparent = page.picture.transparentIndex;
    // A transparent index beyond the extended palette is used by no pixel, so it can be ignored. A
    // negative one means there is none.
    if (transparent >= 0 && transparent < static_cast<int>(palette.size()))
        palette[transparent][3] = 0;
    return palette;
}

// Writes every output under a temporary name; only when all are written do they take their names.
class OutputSet {
  public:
    explicit OutputSet(bool force) : force_(force) {}
    // Removes what is still listed, so any early return or exception before the commit leaves no
    // temporaries behind. A copy of a filled set would remove the same files, so keep a single
    // owner.
    ~OutputSet() {
        for (const Output& output : outputs_) removeTemporary(output.temporary);
    }
    // The temporary name to write `finalPath` under; empty with `error` when none can be made.
    std::string add(const std::string& finalPath, std::string& error) {
        std::string temporary;
        if (!temporaryFileFor(finalPath, temporary, error)) return "";
        // Listed before the caller has written anything, so a write that fails halfway is cleaned
        // up too.
        outputs_.push_back({finalPath, temporary});
        return temporary;
    }
    size_t size() const { return outputs_.size(); }
    bool commit(std::string& error) {
        // All files are flushed before the first rename: a flush that fails leaves every final
        // name untouched and every temporary to the destructor.
        for (const Output& output : outputs_)
            if (!flushTemporary(output.temporary, output.finalPath, error)) return false;
        std::vector<std::string> done;
        for (size_t i = 0; i < outputs_.size(); ++i) {
            if (!commitFile(outputs_[i].temporary, outputs_[i].finalPath, force_, error, false)) {
                // Without --force the names were free, so files already in place can be taken
                // back. With --force they may have replaced older files, and removing them would
                // leave neither the old nor the new.
                if (!force_)
                    for (const std::string& path : done) removeFile(path);
                // Drops the renamed entries and the one that failed; the destructor then removes
                // just the temporaries not yet reached. A failure at i = 2 of 5 leaves entries 3
                // and 4.
                outputs_.erase(outputs_.begin(), outputs_.begin() + static_cast<long>(i) + 1);
                return false;
            }
            done.push_back(outputs_[i].finalPath);
        }
        // After every rename, so that an interruption finds all of them done or none; a folder
        // flushed once has nothing left to flush for the next file in it.
        for (const std::string& path : done) syncFolderOf(path);
        // The temporaries now bear their final names, so the destructor must have nothing left to
        // remove.
        outputs_.clear();
        return true;
    }

  private:
    bool force_;
    std::vector<Output> outputs_;
};

// Stops at the first path that exists and names it in the error. With --force nothing is looked
// up.
bool checkFree(const std::vector<std::string>& paths, bool force, std::string& error) {
    if (force) return true;
    for (const std::string& path : paths)
        if (pathExists(path)) {
            error = path + " exists already (use --force to replace it)";
            return false;
        }
    return true;
}

// "7" as "007" when there are a few hundred pages, so that shell globs sort the files.
std::string padded(int number, int count) {
    const std::string digits = std::to_string(number);
    const size_t width = std::to_string(std::max(count, 1)).size();
    // The comparison keeps the unsigned subtraction from wrapping when the number has more digits
    // than the count: 12 of 9 stays "12".
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

// The frames that the pages' attributes make, by the composer's rule.
int countFrames(const GifDocument& document, bool eachPage) {
    const std::vector<GifPage>& pages = document.pages;
    int frames = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Whether a page ends a frame can depend on the page after it; the last page has none and
        // passes null.
        const GifPage* next = i + 1 < pages.size() ? &pages[i + 1] : nullptr;
        if (endsFrame(pages[i], next, document.screenWidth, document.screenHeight, eachPage))
            ++frames;
    }
    return frames;
}

// The size of the sheet's tiles: the frame's, or --tile's, made smaller (keeping the aspect)
// until the sheet fits in memory. `refusal` says why there can be no sheet at all.
void chooseTiles(const GifDocument& outline, int frameCount, const ExtractSettings& settings,
                 int& tileWidth, int& tileHeight, std::string& refusal) {
    // The grid is as near square as possible: 10 frames give a root of 3.16, so 4 columns, and (10
    // + 3) / 4 = 3 rows. No frames give 0 columns, and the test below avoids dividing by that.
    const uint64_t columns =
        static_cast<uint64_t>(std::ceil(std::sqrt(static_cast<double>(frameCount))));
    const uint64_t rows = columns == 0 ? 0 : (frameCount + columns - 1) / columns;
    const auto bytes = [&](int width, int height) {
        // The product starts with 64-bit factors, so all of it is computed in 64 bits; in int,
        // large tiles would overflow.
        return columns * rows * static_cast<uint64_t>(width + kSheetGap) * (height + kSheetGap) * 4;
    };
    tileWidth = settings.tileWidth > 0 ? settings.tileWidth : outline.screenWidth;
    tileHeight = settings.tileHeight > 0 ? settings.tileHeight : outline.screenHeight;
    // A size given with --tile is kept exactly or refused, never shrunk. Testing the width is
    // enough because both sizes are set together.
    if (settings.tileWidth > 0) {
        if (bytes(tileWidth, tileHeight) > kMaxSheetBytes)
            refusal = "the contact sheet of " + std::to_string(frameCount) +
                      " frames in tiles of " + std::to_string(tileWidth) + "x" +
                      std::to_string(tileHeight) + " is too large to make: no sheet written";
        return;
    }
    // Each round takes a quarter off both sides. 100 frames of 1920x1080 need 831,841,600 bytes;
    // at 1440x810 they need 468,361,600, and at 1080x607 the 263,575,200 bytes fit. The test for 1
    // ends the loop when even the smallest tiles are too many.
    while (bytes(tileWidth, tileHeight) > kMaxSheetBytes && (tileWidth > 1 || tileHeight > 1)) {
        tileWidth = std::max(1, tileWidth * 3 / 4);
        tileHeight = std::max(1, tileHeight * 3 / 4);
    }
    if (bytes(tileWidth, tileHeight) > kMaxSheetBytes)
        refusal = "the contact sheet of " + std::to_string(frameCount) +
                  " frames is too large to make, even in tiles of one pixel: no sheet written";
}

// A frame at the tile's size, each tile pixel the frame's pixel at its centre.
Frame shrunkFrame(const Frame& frame, int width, int height, int tileWidth, int tileHeight) {
    // At equal sizes the frame is copied whole, with no resampling.
    if (tileWidth == width && tileHeight == height) return frame;
    Frame tile{std::vector<uint8_t>(static_cast<size_t>(tileWidth) * tileHeight * 4),
               frame.delayMs};
    for (int y = 0; y < tileHeight; ++y) {
        // The added half aims at the pixel's centre and keeps the result below the height. From 4
        // rows to 2, the tile rows take source rows 1 and 3. A tile larger than the frame repeats
        // rows, so this enlarges as well.
        const int sy = static_cast<int>((y + 0.5) * height / tileHeight);
        for (int x = 0; x < tileWidth; ++x) {
            const int sx = static_cast<int>((x + 0.5) * width / tileWidth);
            std::memcpy(tile.rgba.data() + (static_cast<size_t>(y) * tileWidth + x) * 4,
                        frame.rgba.data() + (static_cast<size_t>(sy) * width + sx) * 4, 4);
        }
    }
    return tile;
}

// What both passes over one file share. It is filled by position in extractFile, so a field added
// or moved here must be matched there. `settings` is a reference and must outlive it.
struct Extraction {
    const ExtractSettings& settings;
    OutputSet outputs;
    // `pageNames` has an entry for every page, loaded or not, so that a page's number less one
    // finds its name. `frameNames` is taken in order through `nextFrame`.
    std::vector<std::string> pageNames, frameNames;  // final names, decided before any writing
    std::string sheetName;
    std::vector<Frame> sheetFrames;  // each shrunk to the tile size
    FrameComposer composer;
    size_t nextFrame = 0;
    std::function<void()> onPage;
    int tileWidth = 0, tileHeight = 0;
    std::string sheetRefusal;  // why there is no sheet: the frames are written all the same
};

// Receives each finished frame from the composer, in order. The sheet keeps a tile-sized copy in
// memory until the end, while the full-sized PNG is written at once; returning false reports
// failure through `error`.
bool writeFrame(Extraction& run, const GifDocument& document, const Frame& frame,
                std::string& error) {
    if (run.settings.sheet && run.sheetRefusal.empty())
        run.sheetFrames.push_back(shrunkFrame(frame, document.screenWidth, document.screenHeight,
                                              run.tileWidth, run.tileHeight));
    if (!run.settings.frames) return true;
    if (run.nextFrame >= run.frameNames.size())
        return true;  // cannot happen: the count is the same rule's
    const std::string temporary = run.outputs.add(run.frameNames[run.nextFrame++], error);
    return !temporary.empty() &&
           writePicturePng(temporary, document.screenWidth, document.screenHeight,
                           frame.rgba.data(), error, run.settings.pngLevel);
}

// Each page as the second pass reads it: written as an indexed PNG, then handed to the frames.
bool takePage(Extraction& run, const GifDocument& document, GifPage& page, std::string& error) {
    // A page that did not load gets no file, but it still counts for progress and still goes to
    // the composer.
    if (run.settings.pages && page.loaded) {
        const size_t index = static_cast<size_t>(page.number - 1);
        if (index < run.pageNames.size()) {
            const std::string temporary = run.outputs.add(run.pageNames[index], error);
            if (temporary.empty() ||
                !writeIndexedPng(temporary, page.picture.width, page.picture.height,
                                 page.picture.indices.data(), pngPalette(page), error,
                                 run.settings.pngLevel))
                return false;
        }
    }
    if (run.onPage) run.onPage();
    if (!run.settings.frames && !run.settings.sheet) return true;
    // Must come last: the page is moved away here, and the indexed PNG above needs its pixels. One
    // page may complete a frame, which goes to writeFrame within this call.
    return addPageToFrames(run.composer, std::move(page), [&](const Frame& frame) {
        return writeFrame(run, document, frame, error);
    });
}

// Two passes: the pages' attributes alone (no pixel data decoded) give the number of pages and
// frames, so every name is known and checked before anything is written; then the pages are
// decoded and written one at a time.
bool extractFile(const std::string& path, const ExtractSettings& settings, std::string& error,
                 std::string& warning, std::string& done, bool& damaged,
                 const std::function<void(const std::string&, int)>& onStage,
                 const std::function<void()>& onPage, const std::string& stemName) {
    if (onStage) onStage("reading the pages' heads", 0);
    // The file is read twice, so `path` must be readable again from its start. Salvaging is on in
    // both passes; otherwise they could disagree about the pages, and the names would no longer
    // match.
    ReadOptions survey;
    survey.comments = false;
    survey.decode = false;
    survey.salvage = true;
    GifDocument outline;
    if (!readGif(path, outline, error, survey)) return false;
    const std::string stem = joinPath(settings.folder, stemName);

    Extraction run{settings, OutputSet(settings.force), {}, {}, {}, {}, {}, 0, onPage, 0, 0, {}};
    const int count = static_cast<int>(outline.pages.size());
    if (settings.pages)
        for (const GifPage& page : outline.pages)
            run.pageNames.push_back(stem + "-page-" + padded(page.number, count) + ".png");
    // Just the files that will be made: names of pages that did not load are left out, so an
    // existing file of such a name is no conflict.
    std::vector<std::string> names;
    for (size_t i = 0; i < outline.pages.size(); ++i)
        if (outline.pages[i].loaded && i < run.pageNames.size()) names.push_back(run.pageNames[i]);
    int frameCount = 0;
    if (settings.frames || settings.sheet) {
        // Checked before any name is made, as frames and sheet both need the screen composed.
        // Plain page output skips this test.
        if (!screenCanBeComposed(outline, error)) return false;
        frameCount = countFrames(outline, settings.eachPage);
        if (settings.sheet)
            chooseTiles(outline, frameCount, settings, run.tileWidth, run.tileHeight,
                        run.sheetRefusal);
        // Padded by the page count, which is never below the frame count since a page ends at most
        // one frame. 120 pages making 40 frames give "-frame-001" to "-frame-040".
        if (settings.frames)
            for (int i = 0; i < frameCount; ++i)
                run.frameNames.push_back(stem + "-frame-" + padded(i + 1, count) + ".png");
        names.insert(names.end(), run.frameNames.begin(), run.frameNames.end());
        // A refused sheet gets no name and so causes no conflict; the other outputs go on.
        if (settings.sheet && run.sheetRefusal.empty())
            names.push_back(run.sheetName = stem + "-sheet.png");
        // The composer must be started with the screen size before the second pass hands it the
        // first page.
        startFrames(run.composer, outline.screenWidth, outline.screenHeight, settings.eachPage);
    }
    if (!checkFree(names, settings.force, error)) return false;
    if (onStage)
        onStage(std::string("writing ") + (settings.pages && settings.frames ? "pages and frames"
                                           : settings.pages                  ? "pages"
                                           : settings.frames                 ? "frames"
                                                                             : "the frames' tiles"),
                count);
    // The first pass's data is no longer needed, so its memory is freed before decoding begins.
    outline = GifDocument{};

    ReadOptions read;
    read.comments = false;
    read.salvage = true;
    // The callback holds references to `run`, so `run` must live through the whole read.
    read.takePage = [&](const GifDocument& document, GifPage& page, std::string& pageError) {
        return takePage(run, document, page, pageError);
    };
    GifDocument document;
    if (!readGif(path, document, error, read)) return false;
    // After the last page, any frame the composer still holds takes the same way through
    // writeFrame. This must precede the sheet, which would otherwise lack it.
    if ((settings.frames || settings.sheet) && !finishFrames(run.composer, [&](const Frame& frame) {
            return writeFrame(run, document, frame, error);
        }))
        return false;
    if (settings.sheet && run.sheetRefusal.empty()) {
        if (onStage) onStage("writing the contact sheet", 0);
        int width = 0, height = 0;
        const std::vector<uint8_t> sheet =
            contactSheet(run.sheetFrames, run.tileWidth, run.tileHeight, kSheetGap, width, height);
        const std::string temporary = run.outputs.add(run.sheetName, error);
        if (temporary.empty() ||
            !writePicturePng(temporary, width, height, sheet.data(), error, settings.pngLevel))
            return false;
    }
    // Taken before the commit, which empties the list.
    const size_t written = run.outputs.size();
    if (onStage) onStage("putting the files in place", 0);
    if (!run.outputs.commit(error)) return false;
    done = "written: " + std::to_string(written) + " file" + (written == 1 ? "" : "s") + " in " +
           settings.folder;
    warning = document.warning;
    // The reason for a missing sheet comes first, with the reader's own warning after it, parted
    // by a semicolon.
    if (!run.sheetRefusal.empty())
        warning = run.sheetRefusal + (warning.empty() ? "" : "; " + warning);
    damaged = document.damaged;
    return true;
}

}  // namespace

int runExtract(int argc, char** argv) {
    CommandLine line;
    int threads = 1;
    const int exitStatus = startFileCommand(kExtractCommand, argc, argv, line, threads);
    // A status of 0 or more ends the command here; a negative one means there is work to do.
    if (exitStatus >= 0) return exitStatus;
    std::string error;
    ExtractSettings settings;
    if (line.values.count("-o")) settings.folder = line.values.at("-o");
    settings.frames = line.has("--frames");
    settings.sheet = line.has("--sheet");
    settings.eachPage = line.has("--each-page");
    settings.force = line.has("--force");
    // Pages are the default when no other kind is asked for; with --frames or --sheet they need
    // --pages as well.
    settings.pages = line.has("--pages") || (!settings.frames && !settings.sheet);

    settings.pngLevel = line.number("--png-level", settings.pngLevel);
    if (line.has("--tile")) {
        const std::string& tile = line.values.at("--tile");
        const size_t x = tile.find('x');
        long width = 0, height = 0;
        // "320x200" splits at the x into 320 and 200, each from 1 to 65535. A missing x is tested
        // first, so substr is never given npos.
        if (x == std::string::npos || !parseNumber(tile.substr(0, x), 1, 65535, width) ||
            !parseNumber(tile.substr(x + 1), 1, 65535, height)) {
            reportUsageError("extract", "--tile wants WxH, not '" + tile + "'");
            return kExitUsage;
        }
        settings.tileWidth = static_cast<int>(width);
        settings.tileHeight = static_cast<int>(height);
    }
    if (settings.folder == "-") {
        reportUsageError("extract", "-o names a folder: PNG files cannot go to standard output");
        return kExitUsage;
    }
    if (settings.eachPage && !settings.frames && !settings.sheet) {
        reportUsageError("extract", "--each-page goes with --frames or --sheet");
        return kExitUsage;
    }

    // All inputs write into one folder under their stems, so two files of the same name from
    // different folders would overwrite each other. Checked before the folder is created.
    std::set<std::string> stems;
    for (const std::string& path : line.arguments)
        if (!stems.insert(fileStem(path)).second) {
            reportUsageError("extract", "two input files are both named " + fileStem(path) +
                                            ": their outputs would collide");
            return kExitUsage;
        }
    bool createdFolder = false;
    if (!prepareFolder(settings.folder, error, &createdFolder)) {
        reportError("", error);
        return kExitFailed;
    }

    const int count = static_cast<int>(line.arguments.size());
    // Each worker writes only the entries of its own file, so the vectors need no lock as long as
    // their size stays fixed.
    std::vector<std::string> errors(count), warnings(count), done(count);
    // Chars rather than bools: vector<bool> packs several entries into one byte, and workers
    // writing neighbouring entries would race.
    std::vector<char> damaged(count, 0);
    // One file: a bar for each stage of its work, named while it runs; more: a bar of files.
    Progress progress("files", count);
    // Shared by the callbacks without a lock, which holds because they touch it only when there is
    // a single file.
    std::unique_ptr<Progress> stage;
    runParallel(count, threads, [&](int i) {
        InputFile input;
        bool bad = false;
        if (openInputFile(line.arguments[i], input, errors[i])) {
            // The outputs are named after the file as given, not after a copy of standard input.
            bool ok = false;
            try {
                ok = extractFile(
                    input.readable, settings, errors[i], warnings[i], done[i], bad,
                    [&](const std::string& name, int pages) {
                        if (count > 1) return;
                        // The old bar is destroyed before the new one is constructed; a single
                        // reset with the new bar would have both alive for a moment.
                        stage.reset();
                        stage.reset(new Progress(name, pages));
                    },
                    [&] {
                        // The bar exists by then, as extractFile announces a stage before it reads
                        // any page.
                        if (count == 1) stage->advance();
                    },
                    fileStem(line.arguments[i]));
            } catch (const std::bad_alloc&) {
                // Every output of the file went with the unwinding; the file fails in one line.
                errors[i] =
                    "out of memory while extracting (the pages or the screen are too large)";
            }
            // The report below judges success by an empty error, so a failure without a message
            // must be given one.
            if (!ok && errors[i].empty()) errors[i] = "extraction failed";
            closeInputFile(input);
        }
        damaged[i] = bad ? 1 : 0;
        if (count > 1) progress.advance();
    });
    stage.reset();
    progress.finish();
    // Reported after all workers are done, in the order of the arguments, whatever order the files
    // finished in.
    int status = kExitOk;
    for (int i = 0; i < count; ++i) {
        if (!errors[i].empty()) {
            reportError(line.arguments[i], errors[i]);
            status = kExitFailed;
        } else if (!warnings[i].empty()) {
            reportWarning(line.arguments[i], warnings[i]);
            // A damaged file makes the exit status a failure, though what could be saved from it
            // was written and is still reported as done.
            if (damaged[i]) status = kExitFailed;
        }
        if (errors[i].empty()) reportDone(line.arguments[i], done[i]);
    }
    // Only a folder this run created is removed, and only if nothing was written into it; files
    // that succeeded keep it in place.
    if (status != kExitOk && createdFolder) removeFolderIfEmpty(settings.folder);
    return status;
}
