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
