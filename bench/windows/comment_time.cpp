// Times fltComment collecting one large comment made of full 255-byte sub-blocks: the filter
// grows its block once per sub-block, so the time shows what the kernel's reallocation costs
// on the platform's heap. A plain program (no benchmark library), built for Windows to run
// under Wine and for Linux beside it; not part of the test run.
//
//   comment_time [MEGABYTES] [ROUNDS]      default 50 MB, best of 3
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/records.h"
#include "filter/results.h"
#include "tests/support/filter_module.h"

namespace {

constexpr size_t kSubBlock = 255;

// A 1x1 file with the comment before its only page; returns the comment's length.
bool writeCommentFile(const std::string& path, size_t megabytes, size_t* length) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const unsigned char header[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE};
    bool ok = std::fwrite(header, sizeof header, 1, file) == 1;
    const size_t blocks = megabytes * 1000 * 1000 / kSubBlock;
    std::vector<unsigned char> block(kSubBlock + 1);
    block[0] = static_cast<unsigned char>(kSubBlock);
    for (size_t i = 0; ok && i < blocks; ++i) {
        for (size_t j = 1; j <= kSubBlock; ++j)
            block[j] = static_cast<unsigned char>('a' + (i + j) % 26);
        ok = std::fwrite(block.data(), block.size(), 1, file) == 1;
    }
    // Terminator, then the page: descriptor, code size 2, codes clear, 0, end; the trailer.
    const unsigned char page[] = {0x00, 0x2C, 0,    0,    0,    0,    1,    0,   1,
                                  0,    0,    0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    ok = ok && std::fwrite(page, sizeof page, 1, file) == 1;
    ok = std::fclose(file) == 0 && ok;
    *length = blocks * kSubBlock;
    return ok;
}

// Seconds of one fltComment call, or a negative value when it does not give the length.
double timeComment(const std::string& path, unsigned char* buffer, size_t length) {
    CommentRequest request;
    std::memset(&request, 0, sizeof request);
    request.FileName = path.c_str();
    request.Kind = kCommentKind;
    request.Buffer = buffer;
    request.BufferSize = static_cast<uint32_t>(length);
    request.PageNumber = 1;
    const auto started = std::chrono::steady_clock::now();
    const int32_t result = filterModule().comment(&request);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (result != static_cast<int32_t>(length)) {
        std::fprintf(stderr, "comment_time: fltComment gave %d, expected %zu\n",
                     static_cast<int>(result), length);
        return -1;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes =
        argc > 1 ? static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)) : 50;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string path = "comment_time-" + std::to_string(megabytes) + "mb.gif";
    size_t length = 0;
    if (megabytes == 0 || !writeCommentFile(path, megabytes, &length)) {
        std::fprintf(stderr, "comment_time: cannot write %s\n", path.c_str());
        return 1;
    }
    std::vector<unsigned char> buffer(length);
    double collecting = 1e30;
    double measuring = 1e30;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        const double collected = timeComment(path, buffer.data(), length);
        const double measured = timeComment(path, nullptr, length);
        ok = collected >= 0 && measured >= 0 && buffer[0] == 'a' + 1 % 26;
        collecting = std::min(collecting, collected);
        measuring = std::min(measuring, measured);
    }
    std::remove(path.c_str());
    if (!ok) return 1;
    std::printf("fltComment, %zu MB comment in %zu-byte sub-blocks, best of %d:\n", megabytes,
                kSubBlock, rounds);
    std::printf("  collecting the text  %8.3f s\n", collecting);
    std::printf("  measuring only       %8.3f s\n", measuring);
    return 0;
}
