// Wuffs' GIF decoder for the decode benchmark (built only when its C release is present).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where the frames go: the palette's 1024 bytes, then one index a pixel of the logical screen;
// and the decoder and its input buffer. All kept from one decode to the next, as a host that
// decodes many files keeps them; wuffsReleaseCanvas frees them. Start from all zeros.
struct WuffsCanvas {
    uint8_t* bytes;
    size_t capacity;
    void* decoder;
    uint8_t* input;
};

// Decodes every frame of the file; the number of pixels of all frames, or -1 on failure.
int64_t wuffsDecodeFile(const char* path, struct WuffsCanvas* canvas);
void wuffsReleaseCanvas(struct WuffsCanvas* canvas);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The canvas of one C++ owner, released with it.
struct WuffsCanvasHolder {
    WuffsCanvas canvas{nullptr, 0, nullptr, nullptr};
    WuffsCanvasHolder() = default;
    WuffsCanvasHolder(const WuffsCanvasHolder&) = delete;
    WuffsCanvasHolder& operator=(const WuffsCanvasHolder&) = delete;
    ~WuffsCanvasHolder() { wuffsReleaseCanvas(&canvas); }
};
#endif
