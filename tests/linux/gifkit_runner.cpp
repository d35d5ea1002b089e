/*
 * Runs the built gifkit as a child process and gives tests independent means to judge its files.
 * Most runs go through one shell line whose output lands in temporary files and is read back; the
 * interrupting run forks and executes the binary directly, so that a signal reaches gifkit and not
 * a shell. PNG files are written and read through libpng's simple API. Expected frames are
 * composited here from pages giflib has read, then compared with gifkit's pictures by pixel count
 * or PSNR.
 */
#include "tests/linux/gifkit_runner.h"

#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/test_files.h"

// A final newline adds no empty line, so one complete message counts as one line, and empty output
// gives no lines. Blank lines in the middle do count.
std::vector<std::string> GifkitRun::errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string gifkitCommand(const std::vector<std::string>& arguments) {
    std::string command = quoted(std::string(GIF_BINARY_DIR) + "/bin/gifkit");
    // Each argument is quoted on its own, so spaces and wildcards reach gifkit unchanged and an
    // empty argument still arrives as one.
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    return command;
}

GifkitRun runShell(const std::string& command, const std::string& input) {
    TempFile out(".out"), err(".err");
    const std::string line = "{ " + command + " ; } >" + quoted(out.path()) + " 2>" +
                             quoted(err.path()) + " <" + quoted(input);
    const int raw = std::system(line.c_str());
    GifkitRun result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // The output is read while both temporary file objects are still in scope, and as bytes, so
    // NUL bytes in it survive.
    const auto outBytes = readFileBytes(out.path()), errBytes = readFileBytes(err.path());
    result.out.assign(outBytes.begin(), outBytes.end());
    result.err.assign(errBytes.begin(), errBytes.end());
    return result;
}

GifkitRun runGifkitWith(const std::vector<std::string>& arguments, const std::string& input) {
    return runShell(gifkitCommand(arguments), input);
}

ScratchFolder::ScratchFolder() {
    const char* base = std::getenv("TEST_TMPDIR");
    // An empty TEST_TMPDIR counts as unset and falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/gifkit-test-XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : "";
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;  // a missing folder lists nothing
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks for the marker anywhere in the name. Directory iteration also yields names that start with
// a dot, so hidden files are found.
bool hasTemporaryFile(const std::string& folder) {
    for (const std::string& name : listing(folder))
        if (name.find(".tmp-") != std::string::npos) return true;
    return false;
}

InterruptedRun interruptGifkit(const std::vector<std::string>& arguments, const std::string& folder,
                               int signal) {
    InterruptedRun run;
    const std::string binary = std::string(GIF_BINARY_DIR) + "/bin/gifkit";
    // The argument vector borrows the strings of `binary` and `arguments`, which both outlive the
    // exec, and must end with a null pointer. It is built before the fork, so the child has
    // nothing left to allocate.
    std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        execv(binary.c_str(), argv.data());
        // Reached only when exec failed. _exit skips the exit handlers and the stdio buffers
        // copied from the test process; 127 is the shell's code for a command not found.
        _exit(127);
    }
    run.started = true;
    // Polls up to 4000 times with 2 ms pauses, so about eight seconds at least before giving up. A
    // temporary file already in the folder would end the wait at once, so it should hold none
    // beforehand.
    for (int i = 0; i < 4000 && !run.temporarySeen; ++i) {
        run.temporarySeen = hasTemporaryFile(folder);
        if (!run.temporarySeen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Sent whether or not the file was seen. A child that has already finished keeps its pid until
    // waitpid collects it, so the signal cannot reach another process.
    kill(child, signal);
    int raw = 0;
    if (waitpid(child, &raw, 0) != child) return run;
    run.exited = WIFEXITED(raw);
    // A child killed by the signal leaves `exited` false and the status at -1.
    if (run.exited) run.status = WEXITSTATUS(raw);
    return run;
}

bool writeRgbaFile(const std::string& path, const Picture& picture) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = picture.width;
    png.height = picture.height;
    png.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&png, path.c_str(), 0, picture.rgba.data(), 0, nullptr) != 0;
}

bool writeIndexedFile(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& indices, const std::vector<Rgba8>& palette) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGBA_COLORMAP;
    png.colormap_entries = static_cast<png_uint_32>(palette.size());
    return png_image_write_to_file(&png, path.c_str(), 0, indices.data(), 0, palette.data()) != 0;
}

bool readRgbaFile(const std::string& path, Picture& picture) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGBA;
    picture.width = static_cast<int>(png.width);
    picture.height = static_cast<int>(png.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, picture.rgba.data(), 0, nullptr) != 0;
}

std::vector<Picture> giflibFrames(const OracleFile& file) {
    std::vector<Picture> frames;
    Picture canvas{
        file.screenWidth, file.screenHeight,
        std::vector<uint8_t>(static_cast<size_t>(file.screenWidth) * file.screenHeight * 4, 0)};
    for (const OraclePage& page : file.pages) {
        const std::vector<Rgb>& colors =
            page.localColors.empty() ? file.globalColors : page.localColors;
        const int disposal = page.control ? page.control->disposal : 0;
        // -1 equals no 8-bit index, so without a control extension every pixel is drawn.
        const int transparent = page.control ? page.control->transparent : -1;
        // Taken before drawing, because disposal 3 must bring back the canvas without this page.
        const Picture before = canvas;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) {
                const int sx = page.left + x, sy = page.top + y;
                const uint8_t index = page.pixels[static_cast<size_t>(y) * page.width + x];
                if (sx >= canvas.width || sy >= canvas.height || index == transparent) continue;
                uint8_t* p = canvas.rgba.data() + (static_cast<size_t>(sy) * canvas.width + sx) * 4;
                // An index beyond the colour table is drawn as opaque black.
                const Rgb color = index < colors.size() ? colors[index] : Rgb{0, 0, 0};
                p[0] = color[0];
                p[1] = color[1];
                p[2] = color[2];
                p[3] = 255;
            }
        // The frame is stored before the disposal is applied, since that only affects what the
        // next page is drawn on.
        frames.push_back(canvas);
        if (disposal == 2)
            for (int y = page.top; y < std::min(page.top + page.height, canvas.height); ++y)
                for (int x = page.left; x < std::min(page.left + page.width, canvas.width); ++x)
                    std::memset(
                        canvas.rgba.data() + (static_cast<size_t>(y) * canvas.width + x) * 4, 0, 4);
        if (disposal == 3) canvas = before;
    }
    return frames;
}

// Returns -1 when the sizes differ. Alpha below 128 counts as transparent, and the colours of two
// transparent pixels are not compared.
int differingPixels(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int count = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        const bool clearA = a.rgba[i + 3] < 128, clearB = b.rgba[i + 3] < 128;
        if (clearA != clearB || (!clearA && std::memcmp(&a.rgba[i], &b.rgba[i], 3) != 0)) ++count;
    }
    return count;
}

double psnrOf(const Picture& expected, const Picture& actual) {
    double squared = 0;
    for (size_t i = 0; i < expected.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>(expected.rgba[i + c]) - actual.rgba[i + c];
            squared += d * d;
        }
    // The mean runs over three channels a pixel and leaves alpha out. If every channel is off by 1
    // the mean is 1, which gives about 48.1 dB.
    const double mse = squared / (3.0 * (expected.rgba.size() / 4));
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool writeNoisePng(const std::string& path, int side, uint32_t seed) {
    std::vector<uint8_t> noise(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (uint8_t& index : noise) {
        seed = seed * 1103515245u + 12345u;
        // Takes the top byte, because the low bits of a generator modulo 2^32 repeat after short
        // cycles.
        index = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<Rgba8> palette;
    // Red equals the index, so all 256 entries differ; blue wraps, so entry 100 is (100, 155,
    // 188), from 700 modulo 256.
    for (int i = 0; i < 256; ++i)
        palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                           static_cast<uint8_t>(i * 7), 255});
    return writeIndexedFile(path, side, side, noise, palette);
}
