// The 32-bit C library clears memory 16 bytes a store. A zero-filled block from the cache is
// cleared over its whole size at every request (the decoder's 32 KiB Dictionary at every page
// it decodes), and a processor with 32-byte stores does that in about half the time, so those
// are used where the processor has them, found once.
#include "kernel/zero_fill.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <immintrin.h>
#define KERNEL_WIDE_STORES 1
#else
#define KERNEL_WIDE_STORES 0
#endif

namespace kernel {

namespace {

#if KERNEL_WIDE_STORES
// Four stores of 32 bytes a step; the bytes after the last whole step go to the library.
constexpr size_t kStepBytes = 128;
// Below this the library's own choice of stores costs no more.
constexpr size_t kWideFrom = 1024;

__attribute__((target("avx2"))) void clearSteps(uint8_t* at, size_t steps) {
    const __m256i zero = _mm256_setzero_si256();
    for (size_t i = 0; i < steps; ++i, at += kStepBytes) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 32), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 64), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 96), zero);
    }
}

bool hasWideStores() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

void* zeroFill(void* block, size_t size) {
#if KERNEL_WIDE_STORES
    if (size >= kWideFrom && hasWideStores()) {
        auto* const bytes = static_cast<uint8_t*>(block);
        const size_t steps = size / kStepBytes;
        clearSteps(bytes, steps);
        std::memset(bytes + steps * kStepBytes, 0, size - steps * kStepBytes);
        return block;
    }
#endif
    return std::memset(block, 0, size);
}

}  // namespace kernel
