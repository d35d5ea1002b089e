// The kernel's extras for hosts, beyond the services the filter imports. They are part of the
// shipped kernel; nothing here can replace or change a service.
#pragma once

#include <cstdint>

#include "filter/records.h"

#if defined(_WIN32)
#define KERNEL_API
#else
#define KERNEL_API __attribute__((visibility("default")))
#endif

// The same shape as KERNEL_SERVICES (host/kernel_service_list.h); the build reads these lines
// for the Windows export numbers, so keep one entry to a line.
//
// kernelPaletteEntries copies up to `count` entries of a palette made by the palette creation
// service and returns the number of entries the palette holds, or -1 for an unknown handle.
// clang-format off
#define KERNEL_HOST_EXTRAS(X) \
    X(kernelPaletteEntries, 902, PaletteEntries, paletteEntries, int32_t, (uint32_t handle, PaletteEntry* entries, int32_t count), (handle, entries, count), kernel::paletteEntries)
// clang-format on

#define KERNEL_DECLARE_EXTRA(name, number, Name, field, result, params, args, implementation) \
    KERNEL_API result KERNEL_CALL name params;
extern "C" {
KERNEL_HOST_EXTRAS(KERNEL_DECLARE_EXTRA)
}
#undef KERNEL_DECLARE_EXTRA
