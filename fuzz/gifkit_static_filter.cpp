// gifkit's view of the filter in the fuzz targets: the entry points linked into the target,
// handed to the host helper (which gifkit reads files through) instead of the module that the
// tool loads from beside its executable.
#include "filter/entry_points.h"
#include "tools/gifkit/filter_module.h"

const FilterEntryPoints* filterEntryPoints(std::string* /*error*/) {
    static const GifHostFilter linked{fltInfo, fltLoad, fltSave, fltComment, nullptr};
    gifhostUseEntryPoints(&linked);  // refused, and harmless, once the fuzz host gave them
    return gifhostFilter();
}

std::string executableFolder() { return "."; }
