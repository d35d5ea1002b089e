/* The module boundary of the GIF filter: the calling convention that its entry points, the
 * host's callbacks and the kernel's services share, and the compile-time check that every
 * record's layout is the one the kernel and the filter agree on. C99 and C++. */
#ifndef GIFFLT_ABI_H
#define GIFFLT_ABI_H

#include <stddef.h>
#include <stdint.h>

/* Entry points, host callbacks and kernel services all use the Win32 API convention (stdcall)
 * on Windows and the platform's C convention elsewhere. */
#if defined(_WIN32)
#define KERNEL_CALL __stdcall
#else
#define KERNEL_CALL
#endif

/* GIFFLT_CHECK(condition, name): fails the compilation when `condition` is false. C++ and C11
 * have a static assertion; C99 gets an array type whose size is negative when it fails. */
#if defined(__cplusplus)
#define GIFFLT_CHECK(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define GIFFLT_CHECK(condition, name) _Static_assert(condition, #name)
#else
#define GIFFLT_CHECK(condition, name) typedef char gifflt_check_##name[(condition) ? 1 : -1]
#endif

/* The records carry 32-bit pointers at fixed offsets: only a 32-bit x86 build matches them. */
GIFFLT_CHECK(sizeof(void*) == 4, pointers_are_32_bit);
GIFFLT_CHECK(sizeof(int32_t) == 4 && sizeof(long long) == 8, integer_sizes);

#endif
