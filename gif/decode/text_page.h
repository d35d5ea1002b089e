// Plain-text pages: the text drawn cell by cell into a one-bit surface, then expanded to the
// bitmap's depth and handed to the host row by row.
#pragma once

#include <cstdint>

#include "filter/records.h"

struct ScanState;

namespace gif {

// Entered from the page loader with the file open and positioned at ScanState.DataPos and the
// bitmap's attributes already set. Records ScanState.ResumePos once the text has been read and
// returns the load's result; the file stays open for the loader to close.
int32_t renderTextPage(LoadRequest& request, ScanState& state, int32_t handle);

}  // namespace gif
