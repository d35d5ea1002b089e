// The host side of the fuzz targets: a kernel layer that keeps fuzzed sizes within a budget and
// counts what is alive, a temporary file per input, the load and save callbacks of a careful
// host, and the checks every call must pass. A failed check aborts, which libFuzzer reports as
// a crash with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/records.h"

// Aborts with the message when the condition does not hold.
#define FUZZ_CHECK(condition, ...) \
    ((condition) ? (void)0 : fuzzFail(__FILE__, __LINE__, #condition, __VA_ARGS__))
[[noreturn]] void fuzzFail(const char* file, int line, const char* condition, const char* format,
                           ...);

// Blocks and bitmap storage above this are refused, as a host short of memory would: fuzzed
// sizes (a 65535 x 65535 text grid) must meet ResultNoMemory, not exhaust the process or the
// time of a run. Every fixed buffer of the filter (a row of 65535 pixels at 4 bytes each, the
// decoder's tables) fits.
constexpr int64_t kFuzzMemoryLimit = 320 << 10;

// Installs the budgeted, counting kernel layer on first use and returns its counters.
struct FuzzKernelCounts {
    int64_t liveBlocks;
    int64_t liveHandles;
    int64_t liveBitmaps;
    int64_t opens;
};
void installFuzzKernel();
FuzzKernelCounts fuzzKernelCounts();

// One failing kernel call per run, chosen by the input, so that the failure paths meet the
// states that broken files lead to: the nth call (from 1) of the service after planFault gives
// what a failing kernel gives (open -1, read and write 0 bytes, seek -1, no block, storage
// refused). FuzzFault::None disarms it.
enum class FuzzFault { None, Open, Read, Write, Seek, Alloc, AllocBitmap, Count };
void planFault(FuzzFault fault, int nth);
int faultsInjected();

// The input as a file of its own, removed when the object goes.
class FuzzFile {
  public:
    explicit FuzzFile(const uint8_t* data, size_t size, const char* tag);
    ~FuzzFile();
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;
    const char* name() const { return path_.c_str(); }
    std::vector<uint8_t> bytes() const;

  private:
    std::string path_;
};

// A small, cheap mix of the input's bytes, to choose the modes of one run deterministically.
uint32_t inputHash(const uint8_t* data, size_t size);

// Codes a named result may take.
bool isNamedResult(int32_t result);

// One page load as a host does it, with every row checked: row index in range and handed over
// once, flags as the row's place says, the row's bytes readable. The callback stops the load
// once `pixelBudget` pixels have gone over, and `stopAtRow` (when not negative) stops it at
// that row. The bitmap takes the page's size from `info`, changed by `sizeChange` (0 to 4: as
// is, wider, narrower, taller, empty), as a careless host might. Returns fltLoad's result.
struct LoadOutcome {
    int32_t result;
    int32_t rowsHandedOver;
    bool stoppedByHost;
    std::vector<uint8_t>
        rows;  // the packed rows by row index, when `keepRows` is set and they fit in 8 MiB
};
LoadOutcome loadPage(const char* fileName, PageStateHolder& holder, const FileInfoRecord& info,
                     int32_t bitsPerPixel, bool directRows, int64_t pixelBudget,
                     int32_t stopAtRow = -1, bool keepRows = false, int sizeChange = 0);
