// Files for tests: a unique temporary file that removes itself, file reading, and the location
// of the shared corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A file under the test temporary folder, removed when the object goes.
class TempFile {
  public:
    explicit TempFile(const std::vector<uint8_t>& bytes, const char* suffix = ".gif");
    explicit TempFile(const char* suffix = ".gif");  // a name only; nothing is created
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    const char* name() const { return path_.c_str(); }

  private:
    std::string path_;
};

std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);

// The shared corpus (GIF_CORPUS_DIR in the environment, else ../shared/corpus of the source
// tree), as a path the test program can open.
std::string corpusPath(const std::string& relative);

// The paths of the .gif files in a folder of the corpus, sorted. A missing folder throws, so a
// test over the corpus never passes without it.
std::vector<std::string> corpusGifs(const std::string& folder);

#if !defined(_WIN32)
// The descriptors the process has open now (the entries of /proc/self/fd, the listing's own
// included), or -1 when they cannot be listed: a test compares two counts.
int openDescriptors();
#endif
