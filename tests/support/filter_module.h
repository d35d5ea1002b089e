// The filter module as the imaging kernel sees it: loaded at run time, entry points found by
// number on Windows and by name on Linux. An entry point the module does not export is null.
#pragma once

#include <cstdint>

#include "filter/records.h"

struct FilterModule {
    int32_t(KERNEL_CALL* info)(InfoRequest*);
    int32_t(KERNEL_CALL* load)(LoadRequest*);
    int32_t(KERNEL_CALL* save)(SaveRequest*);
    int32_t(KERNEL_CALL* comment)(CommentRequest*);
    int32_t(KERNEL_CALL* dllMain)(void*, uint32_t, void*);  // Windows only
};

// Loads the module once; aborts the test program if it cannot be loaded.
const FilterModule& filterModule();
