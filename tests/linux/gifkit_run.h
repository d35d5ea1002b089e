// Running the built gifkit from tests through the shell, and the small file helpers those tests
// share: a temporary folder, PNG files through libpng, folder listings.
#pragma once

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace gifkit_run {

namespace fs = std::filesystem;

// Result of one shell run. The status stays -1 until a run fills it in, so -1 cannot be mistaken
// for an exit code, which lies between 0 and 255.
struct RunOutcome {
    int status = -1;
    std::string out, err;
    std::vector<std::string> errLines() const {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

class Folder {
public:
    Folder() {
        const char* base = std::getenv("TEST_TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/gifkit-files-XXXXXX";
        // mkdtemp creates the folder and writes the chosen name over the X characters in place, so
        // the pattern holds the real path afterwards.
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~Folder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Inside single quotes the shell leaves everything but the quote itself alone. A quote therefore
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string gifkitCommand(const std::vector<std::string>& arguments) {
    std::string command = quoted(std::string(GIF_BINARY_DIR) + "/bin/gifkit");
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    return command;
}

// `command` with its standard output and error captured (unless it redirects them itself).
inline RunOutcome runShell(const std::string& command, const std::string& input = "/dev/null") {
    TempFile out(".out"), err(".err");
    // The braces make the redirections cover the whole command, even a list or a pipeline, while a
    // redirection inside it still wins for its own part.
    const std::string line =
        "{ " + command + " ; } >" + quoted(out.path()) + " 2>" + quoted(err.path()) + " <" + quoted(input);
    const int raw = std::system(line.c_str());
    RunOutcome result;
    // A normal exit gives its code; death by a signal gives 128 plus its number, as shells report
    // it, so signal 9 reads as 137.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    const auto outBytes = readFileBytes(out.path()), errBytes = readFileBytes(err.path());
    result.out.assign(outBytes.begin(), outBytes.end());
    result.err.assign(errBytes.begin(), errBytes.end());
    return result;
}

inline RunOutcome gifkit(const std::vector<std::string>& arguments, const std::string& input = "/dev/null") {
    return runShell(gifkitCommand(arguments), input);
}

inline std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error_code overload a folder that cannot be opened gives an empty range, so the
    // result is an empty list.
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Rgba8 {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // four bytes a pixel
};

inline bool readPngRgba(const std::string& path, Rgba8& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    // The format must be set between the two libpng calls: PNG_IMAGE_SIZE depends on it, and it
    // makes libpng convert whatever the file holds to 8-bit RGBA.
    png.format = PNG_FORMAT_RGBA;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
}

// An indexed PNG: palette entries are RGBA.
inline bool writePngIndexed(const std::string& path, int width, int height, const std::vector<uint8_t>& indices,
                            const std::vector<std::array<uint8_t, 4>>& palette) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGBA_COLORMAP;
    // The indices are one byte a pixel in tightly packed rows, which is what the zero row stride
    // below means.
    png.colormap_entries = static_cast<png_uint_32>(palette.size());
    return png_image_write_to_file(&png, path.c_str(), 0, indices.data(), 0, palette.data()) != 0;
}

}  // namespace gifkit_run
