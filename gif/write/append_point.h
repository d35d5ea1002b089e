// Whether an existing file can take one more page: a GIF whose blocks walk to the trailer and
// whose global colour table has the page's depth.
#pragma once

#include <cstdint>

#include "filter/records.h"

namespace gif {

// Opens the file read-write and walks it. When it can take the page, returns the handle,
// positioned on the byte after the trailer, with the file's global colour table in
// `globalColors` and the trailer's offset in `trailerPos`. Otherwise closes whatever it opened
// and returns a negative value: kOpenBusy when another writer holds the file, else the caller
// creates the file anew. Reading failures are never reported; they only mean "not appendable".
int32_t openForAppend(const char* fileName, int32_t bitsPerPixel, PaletteEntry* globalColors,
                      int32_t* trailerPos);

}  // namespace gif
