// gifkit info: what the filter reports about each file and each of its pages.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/gifkit/command_line.h"
#include "tools/gifkit/commands.h"
#include "tools/gifkit/file_command.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/parallel.h"
#include "tools/gifkit/progress.h"
#include "tools/gifkit/text_format.h"

namespace {

const char kUsage[] =
    "usage: gifkit info [--json] [-j N] FILE.gif...\n"
    "\n"
    "Shows for each file its logical screen size, global palette size, loop count and page\n"
    "count, and a table of its pages: number, kind (image or text), position, size,\n"
    "interlace, own palette, delay, disposal, transparent index, user input and comment.\n"
    "\n"
    "  --json     the same as a JSON array, one object per file\n"
    "  -j N       read N files at once (default: the number of cores)\n"
    "  --help     this text\n"
    "\n"
    "Exit status 1 when any file cannot be read; each failure is one line on standard error.\n";

const char* disposalName(int disposal) {
    switch (disposal) {
        case 0: return "none";
        case 1: return "keep";
        case 2: return "background";
        case 3: return "previous";
        default: return "other";
    }
}

std::string paletteText(const GifPage& page) {
    if (!page.loaded) return "-";
    return page.usesGlobalPalette ? "global" : std::to_string(page.colorCount);
}

std::string loopText(const GifDocument& document) {
    if (!document.hasLoop) return "none";
    return document.loopCount == 0 ? "endless" : std::to_string(document.loopCount);
}

std::string textReport(const GifDocument& document) {
    std::string out = document.path + "\n";
    char line[512];
    std::snprintf(line, sizeof line, "  screen %dx%d, global palette %s, loop %s, %zu page%s\n", document.screenWidth,
                  document.screenHeight,
                  document.hasGlobalPalette ? std::to_string(document.globalPaletteSize).c_str() : "none",
                  loopText(document).c_str(), document.pages.size(), document.pages.size() == 1 ? "" : "s");
    out += line;
    std::snprintf(line, sizeof line, "  %4s %-5s %-11s %-11s %-9s %-7s %8s %-10s %-11s %-5s %s\n", "page", "kind",
                  "position", "size", "interlace", "palette", "delay", "disposal", "transparent", "input", "comment");
    out += line;
    for (const GifPage& page : document.pages) {
        const std::string position =
            page.loaded ? std::to_string(page.left) + "," + std::to_string(page.top) : std::string("-");
        const std::string size = std::to_string(page.width) + "x" + std::to_string(page.height);
        const std::string delay = std::to_string(page.delayMs) + "ms";
        const std::string transparent = page.transparent ? std::to_string(page.transparentIndex) : "-";
        const std::string comment = page.comment.empty() ? "" : "\"" + shortened(page.comment, 30) + "\"";
        std::snprintf(line, sizeof line, "  %4d %-5s %-11s %-11s %-9s %-7s %8s %-10s %-11s %-5s %s\n", page.number,
                      page.isText ? "text" : "image", position.c_str(), size.c_str(), page.interlaced ? "yes" : "no",
                      paletteText(page).c_str(), delay.c_str(), disposalName(page.disposal), transparent.c_str(),
                      page.userInput ? "yes" : "no", comment.c_str());
        out += line;
    }
    return out;
}

std::string jsonPage(const GifPage& page) {
    std::string out = "{\"number\": " + std::to_string(page.number);
    out += ", \"kind\": \"" + std::string(page.isText ? "text" : "image") + "\"";
    out += ", \"loaded\": " + std::string(page.loaded ? "true" : "false");
    out += ", \"left\": " + std::to_string(page.left) + ", \"top\": " + std::to_string(page.top);
    out += ", \"width\": " + std::to_string(page.width) + ", \"height\": " + std::to_string(page.height);
    out += ", \"interlaced\": " + std::string(page.interlaced ? "true" : "false");
    out += ", \"colorCount\": " + std::to_string(page.colorCount);
    out += ", \"localPalette\": " + std::string(page.loaded && !page.usesGlobalPalette ? "true" : "false");
    out += ", \"delayMs\": " + std::to_string(page.delayMs);
    out += ", \"disposal\": " + std::to_string(page.disposal);
    out += ", \"transparentIndex\": " + (page.transparent ? std::to_string(page.transparentIndex) : "null");
    out += ", \"userInput\": " + std::string(page.userInput ? "true" : "false");
    out += ", \"comment\": " + (page.comment.empty() ? std::string("null") : jsonString(page.comment));
    return out + "}";
}

std::string jsonReport(const GifDocument& document) {
    std::string out = "  {\"file\": " + jsonString(document.path);
    out += ", \"screenWidth\": " + std::to_string(document.screenWidth);
    out += ", \"screenHeight\": " + std::to_string(document.screenHeight);
    out += ", \"globalPaletteSize\": " +
           (document.hasGlobalPalette ? std::to_string(document.globalPaletteSize) : std::string("null"));
    out += ", \"loopCount\": " + (document.hasLoop ? std::to_string(document.loopCount) : std::string("null"));
    out += ", \"pageCount\": " + std::to_string(document.pages.size());
    out += ", \"pages\": [";
    for (size_t i = 0; i < document.pages.size(); ++i) out += (i ? ",\n    " : "\n    ") + jsonPage(document.pages[i]);
    return out + "]}";
}

std::string jsonFailure(const std::string& path, const std::string& error) {
    return "  {\"file\": " + jsonString(path) + ", \"error\": " + jsonString(error) + "}";
}

}  // namespace

int runInfo(int argc, char** argv) {
    CommandLine line;
    int threads = 1;
    const int exitStatus = startFileCommand("info", kUsage, argc, argv, {"-j"}, {"--json", "--help", "-h"},
                                            line, threads);
    if (exitStatus >= 0) return exitStatus;
    const bool json = line.has("--json");
    const int count = static_cast<int>(line.arguments.size());
    std::vector<std::string> reports(count), errors(count);
    Progress progress("reading", count);
    ReadOptions options;
    options.commentThreads = count == 1 ? threads : 1;  // many files already fill the threads
    runParallel(count, threads, [&](int i) {
        GifDocument document;
        if (readGif(line.arguments[i], document, errors[i], options))
            reports[i] = json ? jsonReport(document) : textReport(document);
        else if (json)
            reports[i] = jsonFailure(line.arguments[i], errors[i]);
        progress.advance();
    });
    progress.finish();

    int status = kExitOk;
    if (json) std::fputs("[\n", stdout);
    for (int i = 0; i < count; ++i) {
        if (!errors[i].empty()) {
            reportError(line.arguments[i], errors[i]);
            status = kExitFailed;
        }
        if (json) {
            std::fputs(reports[i].c_str(), stdout);
            std::fputs(i + 1 < count ? ",\n" : "\n", stdout);
        } else if (errors[i].empty()) {
            std::fputs(reports[i].c_str(), stdout);
        }
    }
    if (json) std::fputs("]\n", stdout);
    return status;
}
