// Loading the page that the holder's ScanState describes into the host's bitmap, row by row.
#pragma once

#include <cstdint>

#include "filter/records.h"

namespace gif {

int32_t loadPage(LoadRequest& request);

}  // namespace gif
