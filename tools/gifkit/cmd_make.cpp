// gifkit make: a GIF file from PNG files, one page each, through fltSave.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/gifkit/command_line.h"
#include "tools/gifkit/commands.h"
#include "tools/gifkit/gif_writing.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/png_files.h"
#include "tools/gifkit/progress.h"
#include "tools/gifkit/text_format.h"

namespace {

const char kUsage[] =
    "usage: gifkit make [options] OUT.gif IN.png[@X,Y]...\n"
    "\n"
    "Makes OUT.gif with one page per PNG file, in the order given. IN.png@X,Y places that\n"
    "page at X,Y on the logical screen (default 0,0); the screen is just large enough for\n"
    "every page. Indexed PNG files keep their palette; true-colour PNG files keep their\n"
    "colours when they have few enough, and are quantised by libimagequant otherwise.\n"
    "Pixels with alpha below 128 become the page's transparent index.\n"
    "\n"
    "  --delay CS       delay of every page in hundredths of a second (default 0)\n"
    "  --loop N         loop N times, 0 for endlessly (default: no loop extension)\n"
    "  --comment TEXT   a comment before the first page\n"
    "  --interlace      interlaced pages\n"
    "  --bits N         1 to 8 bits per pixel (default: the fewest that hold every palette)\n"
    "  --disposal N     disposal method 0 to 7 of every page (default 0)\n"
    "  --dither         dither when quantising (default: nearest colour)\n"
    "  --force          replace OUT.gif when it exists\n"
    "  --help           this text\n"
    "\n"
    "OUT.gif appears only when every page has been written.\n";

struct Input {
    std::string path;
    int left = 0, top = 0;
};

// "name.png@12,34"; a name that exists as given is never split.
bool parseInput(const std::string& argument, Input& input) {
    input.path = argument;
    const size_t at = argument.rfind('@');
    if (at == std::string::npos || pathExists(argument)) return true;
    const std::string position = argument.substr(at + 1);
    const size_t comma = position.find(',');
    long left = 0, top = 0;
    if (comma == std::string::npos || !parseNumber(position.substr(0, comma), 0, 65535, left) ||
        !parseNumber(position.substr(comma + 1), 0, 65535, top))
        return false;
    input.path = argument.substr(0, at);
    input.left = static_cast<int>(left);
    input.top = static_cast<int>(top);
    return true;
}

bool numberOption(const CommandLine& line, const char* name, long low, long high, int& value, std::string& error) {
    auto found = line.values.find(name);
    if (found == line.values.end()) return true;
    long parsed = 0;
    if (!parseNumber(found->second, low, high, parsed)) {
        error = std::string(name) + " wants a number from " + std::to_string(low) + " to " + std::to_string(high) +
                ", not '" + found->second + "'";
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int runMake(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!parseCommandLine(argc, argv, {"--delay", "--loop", "--comment", "--bits", "--disposal"},
                          {"--interlace", "--dither", "--force", "--help", "-h"}, line, error)) {
        reportUsageError("make", error);
        return kExitUsage;
    }
    if (line.has("--help") || line.has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    WriteSettings settings;
    int bits = 0;
    if (!numberOption(line, "--delay", 0, 65535, settings.delayCs, error) ||
        !numberOption(line, "--loop", 0, 65535, settings.loopCount, error) ||
        !numberOption(line, "--bits", 1, 8, bits, error) ||
        !numberOption(line, "--disposal", 0, 7, settings.disposal, error)) {
        reportUsageError("make", error);
        return kExitUsage;
    }
    if (line.arguments.size() < 2) {
        reportUsageError("make", "give the GIF file to make and at least one PNG file");
        return kExitUsage;
    }
    settings.loop = line.has("--loop");
    settings.interlace = line.has("--interlace");
    settings.hasComment = line.has("--comment");
    if (settings.hasComment) settings.comment = line.values.at("--comment");
    const bool force = line.has("--force");
    const bool dither = line.has("--dither");
    const std::string out = line.arguments[0];

    std::vector<Input> inputs;
    std::vector<std::string> inputPaths;
    for (size_t i = 1; i < line.arguments.size(); ++i) {
        Input input;
        if (!parseInput(line.arguments[i], input)) {
            reportUsageError("make", "'" + line.arguments[i] + "' is not IN.png or IN.png@X,Y");
            return kExitUsage;
        }
        inputs.push_back(input);
        inputPaths.push_back(input.path);
    }
    if (!checkGifOutput(out, inputPaths, force, error)) {
        reportError(out, error);
        return kExitFailed;
    }

    // Every PNG is read and turned into a page before the GIF file is begun.
    std::vector<PngImage> images(inputs.size());
    std::vector<PageToWrite> pages(inputs.size());
    std::vector<bool> exact(inputs.size());
    int neededBits = 1;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!readPng(inputs[i].path, images[i], error)) {
            reportError(inputs[i].path, error);
            return kExitFailed;
        }
        if (images[i].width == 0 || images[i].height == 0) {
            reportError(inputs[i].path, "the image is empty");
            return kExitFailed;
        }
        exact[i] = exactPicture(images[i], pages[i].picture);
        neededBits = std::max(neededBits, exact[i] ? bitsForColors(static_cast<int>(pages[i].picture.palette.size())) : 8);
        pages[i].left = inputs[i].left;
        pages[i].top = inputs[i].top;
    }
    settings.bitsPerPixel = bits > 0 ? bits : neededBits;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (exact[i] && pages[i].picture.palette.size() <= (1u << settings.bitsPerPixel)) continue;
        if (!quantizedPicture(images[i], 1 << settings.bitsPerPixel, dither, pages[i].picture, error)) {
            reportError(inputs[i].path, error);
            return kExitFailed;
        }
    }
    for (const PageToWrite& page : pages) {
        settings.screenWidth = std::max(settings.screenWidth, page.left + page.picture.width);
        settings.screenHeight = std::max(settings.screenHeight, page.top + page.picture.height);
    }
    if (settings.screenWidth > 65535 || settings.screenHeight > 65535) {
        reportError(out, "the pages reach beyond the largest logical screen, 65535x65535");
        return kExitFailed;
    }

    const std::string temporary = temporaryNameFor(out);
    Progress progress("pages", static_cast<int>(pages.size()));
    const bool written = writeGif(temporary, pages, settings, error, [&] { progress.advance(); });
    progress.finish();
    if (!written) {
        removeFile(temporary);
        reportError(out, error);
        return kExitFailed;
    }
    if (!commitFile(temporary, out, force, error)) {
        reportError(out, error);
        return kExitFailed;
    }
    return kExitOk;
}
