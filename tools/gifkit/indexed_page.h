// A GIF page as indices placed on the screen and timed: what reading a page gives and what
// writing one takes.
#pragma once

#include "tools/gifkit/indexed_picture.h"
#include "tools/gifkit/screen.h"

struct IndexedPage {
    IndexedPicture picture;
    int left = 0, top = 0;  // the page's place on the screen
    // Hundredths of a second, the unit the file stores; the filter's milliseconds are always
    // ten times it, so nothing is lost either way.
    int delayCs = 0;
    Disposal disposal = Disposal::None;
    bool interlaced = false;
    bool userInput = false;
};
