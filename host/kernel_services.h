// The imaging kernel's services, as the filter calls them. The kernel module exports them by
// number on Windows (the filter imports them by number) and by name on Linux.
#pragma once

#include <cstdint>

#include "filter/records.h"
#include "include/gifflt/kernel.h"
#include "host/kernel_service_list.h"

// Open flags: the C runtime's values, always binary (no text translation). The public
// interface (include/gifflt/kernel.h) declares the services a host calls itself; the
// declarations below repeat those with the same types, so any difference fails to compile.
constexpr int32_t kOpenReadOnly = GIFFLT_OPEN_READ_ONLY;
constexpr int32_t kOpenReadWrite = GIFFLT_OPEN_READ_WRITE;
constexpr int32_t kOpenCreateTruncate = GIFFLT_OPEN_CREATE_TRUNCATE;
constexpr int32_t kPermissionRead = GIFFLT_PERMISSION_READ;
constexpr int32_t kPermissionWrite = GIFFLT_PERMISSION_WRITE;

constexpr int32_t kSeekFromStart = 0;
constexpr int32_t kSeekFromCurrent = 1;

// One declaration per entry of the list.
#define KERNEL_DECLARE_SERVICE(name, number, Name, field, result, params, args, implementation) \
    result KERNEL_CALL name params;
extern "C" {
KERNEL_SERVICES(KERNEL_DECLARE_SERVICE)
}
#undef KERNEL_DECLARE_SERVICE
