// What the test build of the kernel exports beyond the shipped one. The test build is the
// same sources compiled with IMGKERNEL_TESTING (the target imgkernel_testing, a module of the
// same name in the folder of the test programs): its services dispatch through a table that a
// test may replace (a recording layer that logs, tracks and fails calls, then forwards to the
// kernel's own implementations), and it answers the queries declared here. The shipped kernel
// has none of it, so no code in a host's process can replace the kernel.
//
// To add a test export: declare it below inside the extern "C" block with the plain C calling
// convention, the line starting with KERNEL_TESTING_API and holding its name; define it in the
// kernel's sources inside #if defined(IMGKERNEL_TESTING). The Windows build exports every name
// so declared (kernel/CMakeLists.txt reads these lines).
#pragma once

#if !defined(IMGKERNEL_TESTING)
#error "kernel/kernel_testing.h is for the test build of the kernel: link imgkernel_testing"
#endif

#include <cstdint>

#include "host/kernel_services.h"
#include "kernel/kernel_control.h"

#define KERNEL_TESTING_API KERNEL_API

// One pointer per service, in the order of the list.
#define KERNEL_TABLE_FIELD(name, number, Name, field, result, params, args, implementation) \
    result(KERNEL_CALL* field) params;
struct KernelServices {
    KERNEL_SERVICES(KERNEL_TABLE_FIELD)
};
#undef KERNEL_TABLE_FIELD

extern "C" {
// The kernel's own implementations.
KERNEL_TESTING_API void kernelBuiltinServices(KernelServices* table);
// Replaces the table the services dispatch through (copied; a null entry means the built-in
// service); null restores the built-in table. A replaced table's copy stays valid, so calls
// already on their way through it finish safely. Installing is atomic, so services may be
// called from any thread while a table is in force.
KERNEL_TESTING_API void kernelInstallServices(const KernelServices* table);
// The palettes the kernel holds, and the bytes of their entries, over the whole process.
KERNEL_TESTING_API void kernelTestingPaletteTotals(int32_t* palettes, int64_t* entryBytes);
}

// What reached the system through the kernel's file handles since the module was loaded: read
// calls and the bytes they brought, write calls and the bytes they took, reservations of disk
// space for held-back writes.
struct KernelSystemCounts {
    int64_t reads;
    int64_t bytesRead;
    int64_t writes;
    int64_t bytesWritten;
    int64_t reservations;
    int64_t bytesReserved;
};

extern "C" {
KERNEL_TESTING_API void kernelTestingSystemCounts(KernelSystemCounts* counts);
// Non-zero: every later reservation answers as a file system without reservations does, so
// handles opened or writing afterwards write straight through; zero: as the system answers.
KERNEL_TESTING_API void kernelTestingRefuseReservations(int32_t refuse);
// How long a second writer on a file waits for the first to close before its open fails;
// negative: as the shipped kernel waits.
KERNEL_TESTING_API void kernelTestingWriterWait(int32_t milliseconds);
// The blocks that threads' caches hold for reuse, and their bytes, over all threads.
KERNEL_TESTING_API void kernelTestingCachedBlocks(int32_t* blocks, int64_t* bytes);
// The read-only descriptors the kernel keeps for reuse after their handles closed, and the open
// handles it has noted by name (both 0 on Windows, which keeps nothing).
KERNEL_TESTING_API void kernelTestingKeptFiles(int32_t* kept, int32_t* noted);
// Gives back every kept descriptor at once, as running out of descriptors does: for a test that
// unmounts a file system right after reading from it (a busy one cannot be unmounted).
KERNEL_TESTING_API void kernelTestingGiveBackKept();
}
