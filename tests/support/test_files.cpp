#include "tests/support/test_files.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <process.h>
#define getProcessId _getpid
#else
#include <unistd.h>
#define getProcessId getpid
#endif

namespace {

std::string tempFolder() {
    const char* folder = std::getenv("TEST_TMPDIR");
    if (folder && *folder) return folder;
#if defined(_WIN32)
    const char* windowsTemp = std::getenv("TEMP");
    return windowsTemp ? windowsTemp : ".";
#else
    return "/tmp";
#endif
}

std::string uniqueName(const char* suffix) {
    static std::atomic<int> counter{0};
    return tempFolder() + "/giftest-" + std::to_string(getProcessId()) + "-" +
           std::to_string(counter.fetch_add(1)) + suffix;
}

}  // namespace

TempFile::TempFile(const std::vector<uint8_t>& bytes, const char* suffix) : path_(uniqueName(suffix)) {
    writeFileBytes(path_, bytes);
}

TempFile::TempFile(const char* suffix) : path_(uniqueName(suffix)) {}

TempFile::~TempFile() { std::remove(path_.c_str()); }

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

std::string corpusPath(const std::string& relative) { return std::string(GIF_CORPUS_DIR) + "/" + relative; }
