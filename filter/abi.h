// Calling convention and module boundary of the filter, the kernel and the host callbacks.
#pragma once

#include <cstdint>

// The host records carry 32-bit pointers at fixed offsets: only a 32-bit x86 build can match them.
static_assert(sizeof(void*) == 4, "the filter is built for 32-bit x86 only");
static_assert(sizeof(int32_t) == 4 && sizeof(long long) == 8, "unexpected integer sizes");

// Entry points, host callbacks and kernel services all use the Win32 API convention on Windows
// and the platform's C convention elsewhere.
#if defined(_WIN32)
#define KERNEL_CALL __stdcall
#else
#define KERNEL_CALL
#endif

// Only the four entry points leave the Linux module; on Windows the .def file exports them.
#if defined(_WIN32)
#define FILTER_EXPORT
#else
#define FILTER_EXPORT __attribute__((visibility("default")))
#endif
