// gifkit's view of the filter in the fuzz targets: the entry points linked into the target,
// instead of the module that the tool loads from beside its executable.
#include "filter/entry_points.h"
#include "tools/gifkit/filter_module.h"

const FilterEntryPoints* filterEntryPoints(std::string* /*error*/) {
    static const FilterEntryPoints linked{fltInfo, fltLoad, fltSave, fltComment};
    return &linked;
}

std::string executableFolder() { return "."; }
