// The filter module as the host sees it: libgifflt.so, loaded at run time from the folder of the
// tool's modules (toolModulePath), its four entry points found by name.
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

// Where the tool's module `fileName` lies: beside the executable, as in the build folder, or
// else in `installedFolder` relative to the executable's folder, as in an installed tree.
std::string toolModulePath(const char* fileName, const char* installedFolder);

// The installed folders of the filter module and of the tool's own modules, relative to the
// folder of the executable (set by the build from the install layout).
#ifndef GIFKIT_FILTER_FOLDER
#define GIFKIT_FILTER_FOLDER "../lib"
#endif
#ifndef GIFKIT_MODULE_FOLDER
#define GIFKIT_MODULE_FOLDER "../lib/gifkit"
#endif
