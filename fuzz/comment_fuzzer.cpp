// fltComment on a fuzzed file for several page numbers, measuring only (no buffer) and copying
// into buffers of several sizes. Checked: a result the interface allows, the same result with
// and without a buffer, no byte written beyond what fits, the file closed and nothing left
// allocated, and no file opened at all for a request of another kind.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "filter/entry_points.h"
#include "filter/results.h"
#include "fuzz/fuzz_host.h"

namespace {

constexpr int32_t kPages[] = {INT_MIN, 0, 1, 2, 3, 5, 40, INT_MAX};
constexpr uint32_t kBufferSizes[] = {4096, 255, 3, 1,
                                     0};  // largest first: the others are its prefixes
constexpr uint8_t kGuard = 0xC3;

int32_t askComment(const char* fileName, int32_t page, uint8_t* buffer, uint32_t bufferSize,
                   int32_t kind = kCommentKind) {
    CommentRequest request;
    std::memset(&request, 0, sizeof request);
    request.FileName = fileName;
    request.Kind = kind;
    request.Buffer = buffer;
    request.BufferSize = bufferSize;
    request.PageNumber = page;
    const FuzzKernelCounts before = fuzzKernelCounts();
    const int32_t result = fltComment(&request);
    const FuzzKernelCounts after = fuzzKernelCounts();
    FUZZ_CHECK(result >= 0 || result == ResultOpenFailed || result == ResultReadFailed ||
                   result == ResultBadFormat || result == ResultNoMemory,
               "fltComment result %d", result);
    FUZZ_CHECK(after.liveHandles == before.liveHandles, "fltComment left the file open");
    FUZZ_CHECK(after.liveBlocks == before.liveBlocks, "fltComment left a block");
    if (kind != kCommentKind) {
        FUZZ_CHECK(result == 0 && after.opens == before.opens,
                   "another kind opened the file or gave %d", result);
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    installFuzzKernel();
    FuzzFile file(data, size, "comment");
    const uint32_t hash = inputHash(data, size);

    for (int32_t page : kPages) {
        const int32_t length = askComment(file.name(), page, nullptr, 0);
        std::vector<uint8_t> largest;
        for (uint32_t bufferSize : kBufferSizes) {
            // Exactly the size asked for, so that AddressSanitizer sees any write past it; a
            // size of 0 still comes with a valid pointer, to one guard byte.
            std::vector<uint8_t> buffer(bufferSize ? bufferSize : 1, kGuard);
            const int32_t copied = askComment(file.name(), page, buffer.data(), bufferSize);
            FUZZ_CHECK(copied == length, "page %d: %d with a buffer of %u, %d without", page,
                       copied, bufferSize, length);
            const uint32_t written =
                copied > 0 ? std::min(static_cast<uint32_t>(copied), bufferSize) : 0;
            for (uint32_t i = written; i < buffer.size(); ++i) {
                FUZZ_CHECK(buffer[i] == kGuard, "page %d: byte %u written beyond the comment", page,
                           i);
            }
            if (largest.empty()) largest = buffer;
            FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + written, largest.begin()),
                       "page %d: a buffer of %u got other bytes than a larger one", page,
                       bufferSize);
        }
    }
    askComment("/nonexistent/gif-fuzz.gif", static_cast<int32_t>(hash % 3), nullptr, 0, 2);
    askComment(file.name(), 1, nullptr, 0, static_cast<int32_t>(hash % 3));
    return 0;
}
