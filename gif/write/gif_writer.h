// Writing a host bitmap as a new GIF89a file, or appending it as a page to an existing one.
#pragma once

#include <cstdint>

#include "filter/records.h"

namespace gif {

int32_t savePage(SaveRequest& request);

}  // namespace gif
