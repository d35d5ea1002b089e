// The filter module as the host sees it: loaded at run time by the host helper from the helper's
// own folder (libgifflt.so beside libgifhost.so), its four entry points found by name.
#pragma once

#include <cstdint>
#include <string>

#include "gifhost.h"

using FilterEntryPoints = GifHostFilter;

// Loads the module once per process. On failure returns null and fills `error` in words.
const FilterEntryPoints* filterEntryPoints(std::string* error);

// The folder that holds the running executable.
std::string executableFolder();

// Where the tool's own module `fileName` lies: beside the executable, as in the build folder,
// or else in `installedFolder` relative to the executable's folder, as in an installed tree.
std::string toolModulePath(const char* fileName, const char* installedFolder);

// The installed folder of the tool's own modules, relative to the folder of the executable
// (set by the build from the install layout).
#ifndef GIFKIT_MODULE_FOLDER
#define GIFKIT_MODULE_FOLDER "../lib/gifkit"
#endif
