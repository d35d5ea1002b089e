#include "tools/gifkit/make_inputs.h"

#include "tools/gifkit/command_line.h"
#include "tools/gifkit/frames.h"
#include "tools/gifkit/gif_reading.h"
#include "tools/gifkit/output_files.h"

namespace {

// Takes the last ":NAME=N" off the end of `text` when it names one of the settings.
bool takeSetting(std::string& text, MakeInput& input, bool& malformed) {
    const size_t at = text.rfind(':');
    if (at == std::string::npos) return false;
    const std::string setting = text.substr(at + 1);
    const size_t equals = setting.find('=');
    const std::string name = setting.substr(0, equals == std::string::npos ? 0 : equals);
    if (name != "delay" && name != "disposal") return false;
    long value = 0;
    if (!parseNumber(setting.substr(equals + 1), 0, name == "delay" ? 65535 : 7, value)) {
        malformed = true;
        return false;
    }
    (name == "delay" ? input.delayCs : input.disposal) = static_cast<int>(value);
    text.erase(at);
    return true;
}

}  // namespace

bool parseMakeInput(const std::string& argument, MakeInput& input, std::string& error) {
    input = MakeInput{};
    input.path = argument;
    if (pathExists(argument)) return true;
    std::string rest = argument;
    bool malformed = false;
    while (takeSetting(rest, input, malformed)) {}
    if (malformed) {
        error = "'" + argument + "': delay= wants 0 to 65535 hundredths, disposal= 0 to 7";
        return false;
    }
    const size_t at = rest.rfind('@');
    if (at != std::string::npos && !pathExists(rest)) {
        const std::string position = rest.substr(at + 1);
        const size_t comma = position.find(',');
        long left = 0, top = 0;
        if (comma == std::string::npos || !parseNumber(position.substr(0, comma), 0, 65535, left) ||
            !parseNumber(position.substr(comma + 1), 0, 65535, top)) {
            error = "'" + argument + "' is not IN.png[@X,Y][:delay=CS][:disposal=N]";
            return false;
        }
        rest.erase(at);
        input.left = static_cast<int>(left);
        input.top = static_cast<int>(top);
    }
    input.path = rest;
    return true;
}

namespace {

// The input read from `readable`: the file itself, or the copy of standard input or a pipe.
bool readInputFrom(const MakeInput& input, const std::string& readable, int defaultDelayCs,
                   int defaultDisposal, bool disposalGiven, std::vector<InputPage>& pages,
                   std::string& error) {
    const bool ownDisposal = input.disposal >= 0;
    if (!startsWithGifSignature(readable)) {
        InputPage page;
        if (!readPng(readable, page.image, error)) return false;
        if (page.image.width == 0 || page.image.height == 0) {
            error = "the image is empty";
            return false;
        }
        page.left = input.left;
        page.top = input.top;
        page.delayCs = input.delayCs >= 0 ? input.delayCs : defaultDelayCs;
        page.disposal = ownDisposal ? input.disposal : defaultDisposal;
        page.disposalGiven = ownDisposal || disposalGiven;
        page.source = input.path;
        pages.push_back(std::move(page));
        return true;
    }
    GifDocument document;
    ReadOptions options;
    options.comments = false;
    if (!readGif(readable, document, error, options)) return false;
    if (!screenCanBeComposed(document, error)) return false;
    std::vector<Frame> frames = composeFrames(document, false);
    for (size_t i = 0; i < frames.size(); ++i) {
        InputPage page;
        page.image.width = document.screenWidth;
        page.image.height = document.screenHeight;
        page.image.rgba = std::move(frames[i].rgba);
        page.left = input.left;
        page.top = input.top;
        page.delayCs =
            input.delayCs >= 0 ? input.delayCs : static_cast<int>((frames[i].delayMs + 5) / 10);
        page.disposal = ownDisposal     ? input.disposal
                        : disposalGiven ? defaultDisposal
                                        : kDisposalBackground;
        page.disposalGiven = ownDisposal || disposalGiven;
        page.source = input.path + " frame " + std::to_string(i + 1);
        pages.push_back(std::move(page));
    }
    return true;
}

}  // namespace

bool readMakeInput(const MakeInput& input, int defaultDelayCs, int defaultDisposal,
                   bool disposalGiven, std::vector<InputPage>& pages, std::string& error) {
    pages.clear();
    InputFile file;
    if (!openInputFile(input.path, file, error)) return false;
    const bool read = readInputFrom(input, file.readable, defaultDelayCs, defaultDisposal,
                                    disposalGiven, pages, error);
    closeInputFile(file);
    return read;
}
