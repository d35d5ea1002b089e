// The filter module as the host sees it: libgifflt.so beside the executable, loaded at run time,
// its four entry points found by name.
#pragma once

#include <cstdint>
#include <string>

#include "filter/records.h"

struct FilterEntryPoints {
    int32_t(KERNEL_CALL* info)(InfoRequest*);
    int32_t(KERNEL_CALL* load)(LoadRequest*);
    int32_t(KERNEL_CALL* save)(SaveRequest*);
    int32_t(KERNEL_CALL* comment)(CommentRequest*);
};

// Loads the module once per process. On failure returns null and fills `error` in words.
const FilterEntryPoints* filterEntryPoints(std::string* error);

// The folder that holds the running executable.
std::string executableFolder();
