// A GIF file written from another one's blocks, copied byte for byte: each page's image
// descriptor, local colour table and compressed data (or plain text extension) as they are,
// with a graphic control extension of the delay and disposal asked for, and the loop and the
// comments as the settings say. The pixels are never decoded, so the pages show exactly as
// they did, at any depth and in any order. The blocks are found by the stream walk.
#pragma once

#include <string>
#include <vector>

#include "tools/gifkit/gif_writing.h"
#include "tools/gifkit/stream_walk.h"

struct CopiedPage {
    int number = 0;  // in the file read
    int delayCs = 0;
    Disposal disposal = Disposal::None;
    bool hasComment = false;  // a comment extension before the page
    std::string comment;
};

// Whether the walk found every page's blocks: it reached the trailer, or the file ends right
// after a complete page.
bool pagesCanBeCopied(const StreamWalk& walk);

// Writes `pages` of the file `in` (walked as `walk`, with its heads) into `path`: its logical
// screen and global table, then the loop and the settings' comment (before the first page, as
// GifWriter writes them), then each page. Uses only the settings' loop and comment.
bool copyPages(const std::string& in, const StreamWalk& walk, const WriteSettings& settings,
               const std::vector<CopiedPage>& pages, const std::string& path, std::string& error);

// Writes the finished file at `path` again by copying its blocks, without what says nothing:
// a disposal that cannot show (the page after it, the first for the last, covers the screen
// with no transparent index; the last page's in a file that does not loop) becomes none, and a graphic control block left with nothing but
// defaults goes. `settings` gives the file's loop. The file is replaced only when that makes
// it smaller; a file whose blocks cannot be walked stays as it is. The copy is made under a
// temporary name for `finalPath`, as every output.
bool leaveOutWhatSaysNothing(const std::string& path, const std::string& finalPath,
                             const WriteSettings& settings, std::string& error);
