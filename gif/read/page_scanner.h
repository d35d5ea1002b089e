// Locating page N of an open GIF file and filling the host's file information.
#pragma once

#include <cstdint>

#include "filter/records.h"

namespace gif {

int32_t locatePage(InfoRequest& request);

}  // namespace gif
