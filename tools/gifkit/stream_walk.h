// One walk over a GIF file with the stream reader the filter itself is built from (gif/read/),
// for what the entry points would give only at a cost: every page's comment (fltComment walks
// from the file's start for each page it is asked about) and whether a file that breaks off
// lacks nothing but its trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gifkit/screen.h"

struct StreamWalk {
    // For each page, the last comment extension before it, however many pages back it lies:
    // what fltComment gives for that page.
    std::vector<std::string> comments;
    // Comments after the last page, and comments before a page that a later comment before the
    // same page hides (no page shows them), with the number of the page they come before.
    std::vector<std::string> endComments;
    struct StrayComment {
        int beforePage;
        std::string text;
    };
    std::vector<StrayComment> strayComments;
    // With `collectComments`, the extensions besides comments, graphic control and the looping
    // extension (application data, unknown labels), named, with the page they come before
    // (pages + 1 after the last page): what a rewrite through the filter cannot keep.
    std::vector<StrayComment> otherBlocks;
    // With `collectHeads`, each page's kind, position and graphic control block, which tell a
    // text page's attributes without drawing it, and where its blocks lie in the file: from
    // its image separator (or its plain text extension's introducer) to just after its data,
    // which is what a copy of the page takes.
    struct PageHead {
        bool text = false;
        int left = 0, top = 0, width = 0, height = 0;
        bool hasControl = false;
        uint8_t control[4] = {};
        int32_t start = 0, end = 0;  // end 0: the page's data does not end in the file
    };
    int32_t screenEnd = 0;  // just after the logical screen and its global colour table
    std::vector<PageHead> heads;
    int pages = 0;
    // The file ends right after a complete page, where the trailer belongs.
    bool endsAfterPage = false;
    // The file ends inside the last page's data.
    bool lastPageCut = false;
    int32_t result = 0;  // the stream reader's result where the walk stopped (1: the trailer)
};

// A page head's graphic control block unpacked as the page loader reads it: the fields'
// defaults (no transparency, no user input, disposal 0, no delay) when the page has none.
struct PageControl {
    bool transparent = false;
    bool userInput = false;
    Disposal disposal = Disposal::None;
    int delayCs = 0;  // hundredths of a second
    int transparentIndex = 0;
};
PageControl controlOf(const StreamWalk::PageHead& head);

StreamWalk walkGifStream(const std::string& path, bool collectComments, bool collectHeads = false);
