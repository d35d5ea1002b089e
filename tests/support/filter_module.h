// The filter module as the imaging kernel sees it, loaded by the host helper (gifhost.h): the
// module beside the helper, entry points found by number on Windows and by name on Linux.
#pragma once

#include "gifhost.h"

using FilterModule = GifHostFilter;

// The loaded module; aborts the test program if it cannot be loaded.
const FilterModule& filterModule();
