// gifkit extract: the pages of GIF files as indexed PNG files, or the frames an animation player
// shows as RGBA PNG files, or a contact sheet of those frames.
#include <algorithm>
#include <cstdio>
#include <memory>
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

const char kUsage[] =
    "usage: gifkit extract [-o DIR] [--pages] [--frames] [--each-page] [--sheet] [--force] [-j N] FILE.gif...\n"
    "\n"
    "Writes into DIR (default: the current folder), for FILE.gif:\n"
    "  --pages      FILE-page-N.png for every page: indexed, with the page's palette and its\n"
    "               transparent index in tRNS (the default when no other output is chosen)\n"
    "  --frames     FILE-frame-N.png: RGBA frames as an animation player shows them, on the\n"
    "               logical screen, starting transparent, with disposal 2 clearing the page's\n"
    "               rectangle and 3 restoring the canvas; a page without delay merges into the\n"
    "               next frame unless the next page covers the whole screen\n"
    "  --each-page  with --frames or --sheet: one frame after every page\n"
    "  --sheet      FILE-sheet.png: all frames side by side in one RGBA image\n"
    "  --force      replace files that exist already (otherwise nothing is written)\n"
    "  -j N         work on N files at once (default: the number of cores)\n"
    "  --help       this text\n"
    "\n"
    "A file is written completely or not at all; a GIF that fails to read writes nothing.\n";

constexpr uint64_t kMaxScreenPixels = uint64_t{1} << 26;
constexpr int kSheetGap = 2;

struct ExtractSettings {
    std::string folder = ".";
    bool pages = false, frames = false, sheet = false, eachPage = false, force = false;
};

struct Output {
    std::string finalPath;
    std::string temporary;
};

std::vector<Rgba> pngPalette(const GifPage& page) {
    std::vector<Rgba> palette;
    for (int i = 0; i < page.colorCount; ++i)
        palette.push_back({page.palette[i].Red, page.palette[i].Green, page.palette[i].Blue, 255});
    const uint8_t highest = *std::max_element(page.indices.begin(), page.indices.end());
    if (palette.size() <= highest) palette.resize(highest + 1u, Rgba{0, 0, 0, 255});
    if (page.transparent && page.transparentIndex < static_cast<int>(palette.size()))
        palette[page.transparentIndex][3] = 0;
    return palette;
}

// Writes every output under a temporary name; only when all are written do they take their names.
class OutputSet {
public:
    explicit OutputSet(bool force) : force_(force) {}
    ~OutputSet() {
        for (const Output& output : outputs_) removeFile(output.temporary);
    }
    std::string add(const std::string& finalPath) {
        outputs_.push_back({finalPath, temporaryNameFor(finalPath)});
        return outputs_.back().temporary;
    }
    bool commit(std::string& error) {
        std::vector<std::string> done;
        for (const Output& output : outputs_) {
            if (!commitFile(output.temporary, output.finalPath, force_, error)) {
                if (!force_)
                    for (const std::string& path : done) removeFile(path);
                return false;
            }
            done.push_back(output.finalPath);
        }
        outputs_.clear();
        return true;
    }

private:
    bool force_;
    std::vector<Output> outputs_;
};

bool checkFree(const std::vector<std::string>& paths, bool force, std::string& error) {
    if (force) return true;
    for (const std::string& path : paths)
        if (pathExists(path)) {
            error = path + " exists already (use --force to replace it)";
            return false;
        }
    return true;
}

bool extractFile(const std::string& path, const ExtractSettings& settings, std::string& error,
                 const ReadOptions& readOptions) {
    GifDocument document;
    if (!readGif(path, document, error, readOptions)) return false;
    const std::string stem = joinPath(settings.folder, fileStem(path));

    std::vector<std::string> names;
    if (settings.pages)
        for (const GifPage& page : document.pages)
            if (page.loaded) names.push_back(stem + "-page-" + std::to_string(page.number) + ".png");
    std::vector<Frame> frames;
    if (settings.frames || settings.sheet) {
        const uint64_t screen = static_cast<uint64_t>(document.screenWidth) * document.screenHeight;
        if (screen == 0) {
            error = "the logical screen is empty (" + std::to_string(document.screenWidth) + "x" +
                    std::to_string(document.screenHeight) + "): there are no frames to show";
            return false;
        }
        if (screen > kMaxScreenPixels) {
            error = "the logical screen is too large to composite frames";
            return false;
        }
        frames = composeFrames(document, settings.eachPage);
        if (settings.frames)
            for (size_t i = 0; i < frames.size(); ++i) names.push_back(stem + "-frame-" + std::to_string(i + 1) + ".png");
        if (settings.sheet) names.push_back(stem + "-sheet.png");
    }
    if (!checkFree(names, settings.force, error)) return false;

    OutputSet outputs(settings.force);
    size_t next = 0;
    if (settings.pages)
        for (const GifPage& page : document.pages) {
            if (!page.loaded) continue;
            if (!writeIndexedPng(outputs.add(names[next++]), page.width, page.height, page.indices.data(),
                                 pngPalette(page), error))
                return false;
        }
    if (settings.frames)
        for (const Frame& frame : frames)
            if (!writeRgbaPng(outputs.add(names[next++]), document.screenWidth, document.screenHeight,
                              frame.rgba.data(), error))
                return false;
    if (settings.sheet) {
        int width = 0, height = 0;
        const std::vector<uint8_t> sheet =
            contactSheet(frames, document.screenWidth, document.screenHeight, kSheetGap, width, height);
        if (!writeRgbaPng(outputs.add(names[next++]), width, height, sheet.data(), error)) return false;
    }
    return outputs.commit(error);
}

}  // namespace

int runExtract(int argc, char** argv) {
    CommandLine line;
    int threads = 1;
    const int exitStatus =
        startFileCommand("extract", kUsage, argc, argv, {"-j", "-o"},
                         {"--pages", "--frames", "--each-page", "--sheet", "--force", "--help", "-h"},
                         line, threads);
    if (exitStatus >= 0) return exitStatus;
    std::string error;
    ExtractSettings settings;
    if (line.values.count("-o")) settings.folder = line.values.at("-o");
    settings.frames = line.has("--frames");
    settings.sheet = line.has("--sheet");
    settings.eachPage = line.has("--each-page");
    settings.force = line.has("--force");
    settings.pages = line.has("--pages") || (!settings.frames && !settings.sheet);

    std::set<std::string> stems;
    for (const std::string& path : line.arguments)
        if (!stems.insert(fileStem(path)).second) {
            reportUsageError("extract", "two input files are both named " + fileStem(path) + ": their outputs would collide");
            return kExitUsage;
        }
    if (!prepareFolder(settings.folder, error)) {
        reportError("", error);
        return kExitFailed;
    }

    const int count = static_cast<int>(line.arguments.size());
    std::vector<std::string> errors(count);
    Progress progress(count == 1 ? "pages" : "files", count == 1 ? 0 : count);
    ReadOptions readOptions;
    readOptions.comments = false;  // no output carries them
    if (count == 1) readOptions.onPage = [&] { progress.advance(); };
    runParallel(count, threads, [&](int i) {
        if (!extractFile(line.arguments[i], settings, errors[i], readOptions) && errors[i].empty())
            errors[i] = "extraction failed";
        if (count > 1) progress.advance();
    });
    progress.finish();
    int status = kExitOk;
    for (int i = 0; i < count; ++i)
        if (!errors[i].empty()) {
            reportError(line.arguments[i], errors[i]);
            status = kExitFailed;
        }
    return status;
}
