// Writing a host bitmap as a new GIF89a file, or appending it as a page to an existing one.
// An append that fails once it has begun to write puts the old trailer back where the page
// began, so the file reads as it did before the call; a new file that fails is left as far as it
// was written, ended with a terminator and the trailer after a failed encoding, for the host to
// remove.
#pragma once

#include <cstdint>

#include "filter/records.h"

namespace gif {

int32_t savePage(SaveRequest& request);

}  // namespace gif
