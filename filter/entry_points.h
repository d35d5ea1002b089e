// The four operations the imaging kernel calls, declared once in the public interface
// (include/gifflt/entry_points.h). The filter's build defines GIFFLT_BUILDING_FILTER, so on
// Linux these declarations, which every definition includes, give the entry points their
// visibility.
#pragma once

#include <cstdint>

#include "filter/records.h"
#include "include/gifflt/entry_points.h"
