// The helper's record of one open file: its handle, the holder the filter keeps its state in
// and the page that state describes, and the answer of the last located page.
#pragma once

#include <cstdint>
#include <string>

#include "gifhost.h"

struct GifHostFile {
    std::string fileName;
    int32_t handle = -1;
    int32_t cachedPage = 0;  // the page the holder's State describes; 0: none
    bool located = false;    // `info` answers for the located page
    PageStateHolder holder{};
    FileInfoRecord info{};
};
