// gifkit info: what the filter reports about each file and each of its pages.
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tools/gifkit/command_line.h"
#include "tools/gifkit/commands.h"
#include "tools/gifkit/file_command.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/output_files.h"
#include "tools/gifkit/parallel.h"
#include "tools/gifkit/progress.h"
#include "tools/gifkit/text_format.h"

namespace {

// Reads each file argument in a worker, turns it into a text or JSON report held as a string, and
// prints the reports after the parallel part is over. The helpers here return strings and print
// nothing, so workers can run at once while the output keeps the order of the arguments. A worker
// fills only the slots of its own index in the shared lists, and the last loop turns those into
// messages, output and the exit status. For a file with an error, text mode prints no report,
// while JSON mode puts an error object in its place.
const char* disposalName(Disposal disposal) {
    switch (disposal) {
        case Disposal::None: return "none";
        case Disposal::Keep: return "keep";
        case Disposal::Background: return "background";
        case Disposal::Previous: return "previous";
        default: return "other";
    }
}

// A page that was not loaded gives "-", since its palette says nothing about the file; a local
// palette is shown by its number of entries, such as "16".
std::string paletteText(const GifPage& page) {
    if (!page.loaded) return "-";
    return page.usesGlobalPalette ? "global" : std::to_string(page.picture.palette.size());
}

// A loop count of 0 means endless, so a file without a loop is told apart by hasLoop and not by
// the count.
std::string loopText(const GifDocument& document) {
    if (!document.hasLoop) return "none";
    return document.loopCount == 0 ? "endless" : std::to_string(document.loopCount);
}

// Sums in 64 bits and turns hundredths of a second into milliseconds: delays of 7 and 10 cs give
// 70 + 100 = 170.
uint64_t totalDurationMs(const GifDocument& document) {
    uint64_t total = 0;
    for (const GifPage& page : document.pages) total += static_cast<uint32_t>(page.delayCs) * 10;
    return total;
}

// The remainder is padded to three digits, or 1050 ms would read as 1.50s; it gives "1.050s".
std::string durationText(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llus", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string textReport(const GifDocument& document, bool checked) {
    // The path is appended as a string and stays out of the fixed buffer below, where snprintf
    // would cut a long one.
    std::string out = document.path + "\n";
    char line[512];
    // The c_str() pointers into temporary strings hold until the end of this whole statement,
    // which is as long as snprintf needs them. Moving one into a pointer variable beforehand would
    // leave it dangling.
    std::snprintf(
        line, sizeof line,
        "  GIF %s, screen %dx%d, background %d, global palette %s, loop %s, %zu page%s, %s\n",
        document.version.c_str(), document.screenWidth, document.screenHeight,
        document.backgroundIndex,
        document.hasGlobalPalette ? std::to_string(document.globalPaletteSize).c_str() : "none",
        loopText(document).c_str(), document.pages.size(), document.pages.size() == 1 ? "" : "s",
        durationText(totalDurationMs(document)).c_str());
    out += line;
    // These column widths must match those of the row format in the loop below, or the headings
    // drift away from their columns.
    std::snprintf(line, sizeof line, "  %4s %-5s %-11s %-11s %-9s %-7s %8s %-10s %-11s %-5s %s\n",
                  "page", "kind", "position", "size", "interlace", "palette", "delay", "disposal",
                  "transparent", "input", "comment");
    out += line;
    for (const GifPage& page : document.pages) {
        const std::string position =
            page.loaded ? std::to_string(page.left) + "," + std::to_string(page.top)
                        : std::string("-");
        const std::string size =
            std::to_string(page.picture.width) + "x" + std::to_string(page.picture.height);
        // In hundredths of a second, the unit the file gives them in.
        const std::string delay = std::to_string(page.delayCs) + "cs";
        // Index 0 can be the transparent one, so only a negative value stands for none.
        const std::string transparent = page.picture.transparentIndex >= 0
                                            ? std::to_string(page.picture.transparentIndex)
                                            : "-";
        std::string comment = page.comment.empty() ? "" : "\"" + shortened(page.comment, 30) + "\"";
        // The mark is shown only with --check, the option that also has the pages decoded.
        if (checked && page.partial) comment = "(partial) " + comment;
        std::snprintf(line, sizeof line, "  %4d %-5s %-11s %-11s %-9s %-7s %8s %-10s %-11s %-5s ",
                      page.number, page.isText ? "text" : "image", position.c_str(), size.c_str(),
                      page.interlaced ? "yes" : "no", paletteText(page).c_str(), delay.c_str(),
                      disposalName(page.disposal), transparent.c_str(),
                      page.userInput ? "yes" : "no");
        // The comment is the last column and is joined on as a string, so neither its length nor
        // its bytes pass through the format or the buffer.
        out += line + comment + "\n";
    }
    for (const std::string& comment : document.endComments)
        out += "  end comment: \"" + shortened(comment, 60) + "\"\n";
    // Each entry pairs a page number with the comment found before that page.
    for (const auto& [page, comment] : document.strayComments)
        out += "  comment before page " + std::to_string(page) + ", hidden by a later one: \"" +
               shortened(comment, 60) + "\"\n";
    return out;
}

std::string jsonPage(const GifPage& page, bool checked) {
    std::string out = "{\"number\": " + std::to_string(page.number);
    out += ", \"kind\": \"" + std::string(page.isText ? "text" : "image") + "\"";
    out += ", \"loaded\": " + std::string(page.loaded ? "true" : "false");
    out += ", \"left\": " + std::to_string(page.left) + ", \"top\": " + std::to_string(page.top);
    out += ", \"width\": " + std::to_string(page.picture.width) +
           ", \"height\": " + std::to_string(page.picture.height);
    out += ", \"interlaced\": " + std::string(page.interlaced ? "true" : "false");
    out += ", \"colorCount\": " + std::to_string(page.picture.palette.size());
    // Testing loaded first keeps a page that was not loaded from counting as having a local
    // palette merely because usesGlobalPalette is false.
    out += ", \"localPalette\": " +
           std::string(page.loaded && !page.usesGlobalPalette ? "true" : "false");
    out += ", \"delayMs\": " + std::to_string(page.delayCs * 10);
    out += ", \"delayCs\": " + std::to_string(page.delayCs);
    out += ", \"disposal\": " + std::to_string(disposalCode(page.disposal));
    out += ", \"transparentIndex\": " + (page.picture.transparentIndex >= 0
                                             ? std::to_string(page.picture.transparentIndex)
                                             : "null");
    out += ", \"userInput\": " + std::string(page.userInput ? "true" : "false");
    // An absent comment becomes a bare null, while jsonString supplies the quotes of a real one;
    // both branches must be std::string for the conditional to compile into the sum.
    out +=
        ", \"comment\": " + (page.comment.empty() ? std::string("null") : jsonString(page.comment));
    // The key is left out without --check, so a reader can tell "not checked" from "checked and
    // whole".
    if (checked) out += ", \"partial\": " + std::string(page.partial ? "true" : "false");
    return out + "}";
}

// Returns one array element without a trailing comma or line break; runInfo adds those, as only it
// knows whether another file follows.
std::string jsonReport(const GifDocument& document, bool checked) {
    std::string out = "  {\"file\": " + jsonString(document.path);
    out += ", \"gifkitVersion\": \"" GIFKIT_VERSION "\"";
    out += ", \"version\": " + jsonString(document.version);
    out += ", \"screenWidth\": " + std::to_string(document.screenWidth);
    out += ", \"screenHeight\": " + std::to_string(document.screenHeight);
    out += ", \"backgroundIndex\": " + std::to_string(document.backgroundIndex);
    out += ", \"globalPaletteSize\": " + (document.hasGlobalPalette
                                              ? std::to_string(document.globalPaletteSize)
                                              : std::string("null"));
    // Null means the file has no loop, and 0 means it loops endlessly, the same distinction as in
    // loopText.
    out += ", \"loopCount\": " +
           (document.hasLoop ? std::to_string(document.loopCount) : std::string("null"));
    out += ", \"pageCount\": " + std::to_string(document.pages.size());
    out += ", \"durationMs\": " + std::to_string(totalDurationMs(document));
    // The division is exact, because the total is a sum of multiples of 10.
    out += ", \"durationCs\": " + std::to_string(totalDurationMs(document) / 10);
    out += ", \"endComments\": [";
    for (size_t i = 0; i < document.endComments.size(); ++i)
        out += (i ? ", " : "") + jsonString(document.endComments[i]);
    out += "], \"hiddenComments\": [";
    // The separator is made a std::string because the next operand is a literal too, and two
    // character pointers cannot be added.
    for (size_t i = 0; i < document.strayComments.size(); ++i)
        out += std::string(i ? ", " : "") +
               "{\"beforePage\": " + std::to_string(document.strayComments[i].first) +
               ", \"comment\": " + jsonString(document.strayComments[i].second) + "}";
    out += "]";
    if (!document.warning.empty()) out += ", \"warning\": " + jsonString(document.warning);
    out += ", \"pages\": [";
    // The line break belongs to each page, so a document without pages ends in a plain "pages":
    // [].
    for (size_t i = 0; i < document.pages.size(); ++i)
        out += (i ? ",\n    " : "\n    ") + jsonPage(document.pages[i], checked);
    return out + "]}";
}

std::string jsonFailure(const std::string& path, const std::string& error) {
    return "  {\"file\": " + jsonString(path) + ", \"error\": " + jsonString(error) + "}";
}

}  // namespace

int runInfo(int argc, char** argv) {
    CommandLine line;
    int threads = 1;
    const int exitStatus = startFileCommand(kInfoCommand, argc, argv, line, threads);
    // A negative status means the command should go on; 0 or more is already the exit status to
    // return.
    if (exitStatus >= 0) return exitStatus;
    const bool json = line.has("--json");
    const bool checked = line.has("--check");
    const int count = static_cast<int>(line.arguments.size());
    std::vector<std::string> reports(count), errors(count), warnings(count);
    // Chars and not bools: vector<bool> packs its elements into shared bytes, so workers writing
    // neighbouring entries would race.
    std::vector<char> damaged(count, 0);
    Progress progress("reading", count);
    ReadOptions options;
    options.decode = checked;  // otherwise each page's attributes only
    options.salvage = true;
    options.keepPixels = false;
    // Threads work on files: one file's pages are read in order through its holder.
    runParallel(count, threads, [&](int i) {
        const std::string& given = line.arguments[i];
        InputFile input;
        GifDocument document;
        // Running out of memory is caught inside the worker, so it becomes the error of this one
        // file and the others are still reported.
        try {
            if (openInputFile(given, input, errors[i]) &&
                readGif(input.readable, document, errors[i], options)) {
                document.path = given;
                reports[i] = json ? jsonReport(document, checked) : textReport(document, checked);
                warnings[i] = document.warning;
                damaged[i] = document.damaged ? 1 : 0;
            }
        } catch (const std::bad_alloc&) { errors[i] = "out of memory while reading the file"; }
        // Runs after the catch, so a report already stored when an error came up is replaced by
        // the failure object.
        if (!errors[i].empty() && json) reports[i] = jsonFailure(given, errors[i]);
        // Reached on success, failure and a caught bad_alloc alike, so closeInputFile is also
        // called for an input that failed to open.
        closeInputFile(input);
        progress.advance();
    });
    progress.finish();

    int status = kExitOk;
    if (json) std::fputs("[\n", stdout);
    for (int i = 0; i < count; ++i) {
        // An error takes precedence over a warning. A damaged file still has its report printed
        // but fails the command, and once the status is kExitFailed no later file sets it back.
        if (!errors[i].empty()) {
            reportError(line.arguments[i], errors[i]);
            status = kExitFailed;
        } else if (!warnings[i].empty()) {
            reportWarning(line.arguments[i], warnings[i]);
            if (damaged[i]) status = kExitFailed;
        }
        if (json) {
            std::fputs(reports[i].c_str(), stdout);
            // JSON allows no comma after the last element: for three files, the entries end in a
            // comma, a comma and a plain line break.
            std::fputs(i + 1 < count ? ",\n" : "\n", stdout);
        } else if (errors[i].empty()) {
            std::fputs(reports[i].c_str(), stdout);
        }
    }
    if (json) std::fputs("]\n", stdout);
    return status;
}
