// Wuffs' GIF decoder for the decode benchmark (built only when its C release is present).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where the frames go: the palette's 1024 bytes, then one index a pixel of the logical screen.
// Kept from one decode to the next; the caller frees `bytes`.
struct WuffsCanvas {
    uint8_t* bytes;
    size_t capacity;
};

// Decodes every frame of the file; the number of pixels of all frames, or -1 on failure.
int64_t wuffsDecodeFile(const char* path, struct WuffsCanvas* canvas);

#ifdef __cplusplus
}
#endif
