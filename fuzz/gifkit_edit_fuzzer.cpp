// gifkit's reading and editing of a fuzzed GIF file, as `info`, `info --check` and `edit` run
// them: the pages' attributes alone, every page decoded one at a time without keeping its
// pixels, then one edit chosen by the input (no change, new delays, --optimize, --unoptimize,
// a crop, a resize, fewer colours) written through fltSave into a temporary file. Checked: no
// crash, leak or exception, and nothing of the kernel left open or allocated. Files whose
// screen or pages are larger than a fuzz run can compose in its time are read but not edited.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "tools/gifkit/commands.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/text_format.h"

namespace {

constexpr uint64_t kMostPixels = 1 << 16;  // of the screen, and of each page

bool smallEnough(const GifDocument& document) {
    if (static_cast<uint64_t>(document.screenWidth) * document.screenHeight > kMostPixels)
        return false;
    for (const GifPage& page : document.pages)
        if (static_cast<uint64_t>(page.picture.width) * page.picture.height > kMostPixels)
            return false;
    return document.pages.size() <= 24;
}

void checkNothingLeft(const char* after) {
    const FuzzKernelCounts counts = fuzzKernelCounts();
    FUZZ_CHECK(counts.liveHandles == 0, "%s left %lld handles open", after,
               static_cast<long long>(counts.liveHandles));
    FUZZ_CHECK(counts.liveBlocks == 0, "%s left %lld blocks", after,
               static_cast<long long>(counts.liveBlocks));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    installFuzzKernel();
    setVerbosity(Verbosity::Quiet);
    FuzzFile file(data, size, "gifkit-edit");
    std::string error;
    GifDocument outline;
    ReadOptions survey;
    survey.decode = false;
    survey.salvage = true;
    const bool surveyed = readGif(file.name(), outline, error, survey);
    checkNothingLeft("info");
    if (!surveyed || !smallEnough(outline)) return 0;

    GifDocument checked;
    ReadOptions check;
    check.salvage = true;
    check.keepPixels = false;
    readGif(file.name(), checked, error, check);
    checkNothingLeft("info --check");

    static const std::vector<std::vector<std::string>> edits = {
        {},
        {"--delay", "7@1", "--no-loop"},
        {"--optimize"},
        {"--unoptimize"},
        {"--crop", "1,1+2x2"},
        {"--resize", "5x_", "--filter", "box"},
        {"--scale", "0.5"},
        {"--colors", "5", "--dither"},
        {"--pages", "1,1", "--comment", "fuzz"},
    };
    const std::vector<std::string>& edit = edits[inputHash(data, size) % edits.size()];
    const std::string out = std::string(file.name()) + ".out.gif";
    std::vector<std::string> arguments = {file.name(), "-o", out, "--force", "-j", "1", "-q"};
    arguments.insert(arguments.end(), edit.begin(), edit.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    const int status = runEdit(static_cast<int>(argv.size()), argv.data());
    FUZZ_CHECK(status == kExitOk || status == kExitFailed || status == kExitUsage,
               "edit exit status %d", status);
    std::remove(out.c_str());
    checkNothingLeft("edit");
    return 0;
}
