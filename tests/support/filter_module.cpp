/*
 * Hands out the host helper's loaded module, or prints its error and aborts.
 */
#include "tests/support/filter_module.h"

#include <cstdio>
#include <cstdlib>

const FilterModule& filterModule() {
    const GifHostFilter* filter = gifhostFilter();
    if (!filter) {
        std::fprintf(stderr, "%s\n", gifhostFilterError());
        std::abort();
    }
    return *filter;
}
