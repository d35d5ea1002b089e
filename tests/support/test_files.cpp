/*
 * Gives tests temporary files, whole-file reads and writes, and paths into the corpus. Both
 * TempFile constructors take their path from uniqueName, and the destructor removes by that path
 * whether or not a file was made. Corpus listings go through corpusPath, so a missing corpus ends
 * the program before a folder is read.
 */
#include "tests/support/test_files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <process.h>
#define getProcessId _getpid
#else
#include <dirent.h>
#include <unistd.h>
#define getProcessId getpid
#endif

namespace {

// Folders given in the environment may be Unix paths even in the Windows build, which runs
// under Wine: there the Unix root is drive Z:, so "/x/y" becomes "Z:/x/y".
std::string nativeFolder(const char* folder) {
#if defined(_WIN32)
    if (folder[0] == '/') return std::string("Z:") + folder;
#endif
    return folder;
}

std::string tempFolder() {
    const char* folder = std::getenv("TEST_TMPDIR");
    // A variable set to the empty string counts as unset.
    if (folder && *folder) return nativeFolder(folder);
#if defined(_WIN32)
    const char* windowsTemp = std::getenv("TEMP");
    return windowsTemp ? windowsTemp : ".";
#else
    return "/tmp";
#endif
}

std::string uniqueName(const char* suffix) {
    static std::atomic<int> counter{0};
    // In process 812 the first two names end in giftest-812-0.gif and giftest-812-1.gif. The id
    // keeps programs running at once apart, the atomic counter threads.
    return tempFolder() + "/giftest-" + std::to_string(getProcessId()) + "-" +
           std::to_string(counter.fetch_add(1)) + suffix;
}

}  // namespace

TempFile::TempFile(const std::vector<uint8_t>& bytes, const char* suffix)
    : path_(uniqueName(suffix)) {
    writeFileBytes(path_, bytes);
}

TempFile::TempFile(const char* suffix) : path_(uniqueName(suffix)) {}

TempFile::~TempFile() { std::remove(path_.c_str()); }

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators skip no whitespace; a file that cannot be opened gives an empty
    // vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Tests by opening for reading, so a file without read permission counts as absent.
bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

std::string corpusPath(const std::string& relative) {
    const char* folder = std::getenv("GIF_CORPUS_DIR");
    const std::string corpus =
        folder && *folder ? nativeFolder(folder) : nativeFolder(GIF_CORPUS_DIR);
    // Without the corpus every test of it would fail on its own: stop once, saying why.
    if (!std::filesystem::is_directory(corpus)) {
        std::fprintf(stderr,
                     "the test corpus is not at %s: set GIF_CORPUS_DIR to the folder of the "
                     "shared corpus\n",
                     corpus.c_str());
        std::exit(1);
    }
    return corpus + "/" + relative;
}

std::vector<std::string> corpusGifs(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpusPath(folder)))
        if (entry.path().extension() == ".gif") files.push_back(entry.path().string());
    // Directory iteration has no specified order; sorting keeps runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

#if !defined(_WIN32)
int openDescriptors() {
    // The count also takes in "." and "..": with descriptors 0 to 2 open it is 3 + 1 + 2 = 6. The
    // surplus is constant, so it cancels between two counts.
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return -1;
    while (readdir(folder)) ++count;
    closedir(folder);
    return count;
}
#endif
