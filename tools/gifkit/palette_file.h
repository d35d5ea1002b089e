// The colours of --palette FILE: a GIF file's global colour table, else its first page's local
// one; or a PNG file's colours, its palette when indexed (entries below the alpha threshold
// left out), else each colour it shows, in the order the rows first show them.
#pragma once

#include <string>
#include <vector>

#include "tools/gifkit/png_files.h"

// What reading a palette file gives.
enum class PaletteRead { Ok, Unreadable, TooManyColours };

// The colours, each opaque, at least one and at most 256; `error` says why not.
PaletteRead readPaletteFile(const std::string& path, std::vector<Rgba>& colours,
                            std::string& error);
