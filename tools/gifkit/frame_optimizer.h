// Pages that store only what changes: each page covers the rectangle where its frame differs
// from what the screen shows before it, with every unchanged pixel inside as the transparent
// index, which compresses to long runs. Where the user gave no disposal, each page takes the
// one (keep, background, previous) that leaves the next page smallest. The frames shown are
// exactly the quantised frames.
#pragma once

#include <string>
#include <vector>

#include "tools/gifkit/gif_writing.h"
#include "tools/gifkit/make_inputs.h"
#include "tools/gifkit/shared_palette.h"

// False when some frame cannot be reached from the one before (a pixel that must turn
// transparent under a disposal that keeps it, or a colour the page's palette lacks); the
// caller then writes the pages whole. `bits` is the file's depth.
bool optimisePages(const std::vector<QuantisedFrame>& frames, const std::vector<InputPage>& inputs,
                   int screenWidth, int screenHeight, int bits, std::vector<PageToWrite>& pages);
