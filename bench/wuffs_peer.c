// Wuffs' GIF decoder as a peer in the decode benchmark, and nowhere else: the file read in
// 64 KiB pieces as a streaming host reads it, every frame decoded as palette indices (one byte a
// pixel) into a canvas of the logical screen. Built with -O3 from the single-file C release
// that the build names in WUFFS_PEER_SOURCE.
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include WUFFS_PEER_SOURCE

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "bench/wuffs_peer.h"

enum { kReadPiece = 65536 };

// Moves the unread bytes to the front and appends what the file has next; at its end the
// buffer is closed, so that Wuffs reports a cut file instead of asking for more.
static int fill(int fd, wuffs_base__io_buffer* source) {
    wuffs_base__io_buffer__compact(source);
    const ssize_t n = read(fd, source->data.ptr + source->meta.wi, source->data.len - source->meta.wi);
    if (n < 0) return 0;
    if (n == 0) source->meta.closed = true;
    source->meta.wi += (size_t)n;
    return 1;
}

// Repeats a step while it only lacks input.
#define WITH_INPUT(call)                                                              \
    for (;;) {                                                                        \
        status = (call);                                                              \
        if (status.repr != wuffs_base__suspension__short_read || source.meta.closed) break; \
        if (!fill(fd, &source)) break;                                                \
    }

int64_t wuffsDecodeFile(const char* path, struct WuffsCanvas* canvas) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    if (!canvas->input) canvas->input = malloc(kReadPiece);
    if (!canvas->decoder) canvas->decoder = wuffs_gif__decoder__alloc();
    uint8_t* input = canvas->input;
    wuffs_gif__decoder* decoder = canvas->decoder;
    int64_t pixels = -1;
    if (!input || !decoder) goto done;
    // A kept decoder starts afresh for every file.
    wuffs_base__status status =
        wuffs_gif__decoder__initialize(decoder, sizeof__wuffs_gif__decoder(), WUFFS_VERSION, 0);
    if (!wuffs_base__status__is_ok(&status)) goto done;
    wuffs_base__io_buffer source = wuffs_base__ptr_u8__writer(input, kReadPiece);
    wuffs_base__image_config config;
    WITH_INPUT(wuffs_gif__decoder__decode_image_config(decoder, &config, &source));
    if (!wuffs_base__status__is_ok(&status)) goto done;
    const uint32_t width = wuffs_base__pixel_config__width(&config.pixcfg);
    const uint32_t height = wuffs_base__pixel_config__height(&config.pixcfg);
    wuffs_base__pixel_config__set(&config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
    // The palette's 1024 bytes come first, then the indices.
    const size_t needed = 1024 + (size_t)width * height;
    if (canvas->capacity < needed) {
        free(canvas->bytes);
        canvas->bytes = malloc(needed);
        canvas->capacity = canvas->bytes ? needed : 0;
        if (!canvas->bytes) goto done;
    }
    wuffs_base__pixel_buffer buffer;
    status = wuffs_base__pixel_buffer__set_from_slice(&buffer, &config.pixcfg,
                                                      wuffs_base__make_slice_u8(canvas->bytes, needed));
    if (!wuffs_base__status__is_ok(&status)) goto done;
    // The GIF decoder needs no work buffer.
    if (wuffs_gif__decoder__workbuf_len(decoder).max_incl != 0) goto done;
    int64_t count = 0;
    for (;;) {
        wuffs_base__frame_config frame;
        WITH_INPUT(wuffs_gif__decoder__decode_frame_config(decoder, &frame, &source));
        if (status.repr == wuffs_base__note__end_of_data) break;
        if (!wuffs_base__status__is_ok(&status)) goto done;
        WITH_INPUT(wuffs_gif__decoder__decode_frame(decoder, &buffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
                                                    wuffs_base__empty_slice_u8(), NULL));
        if (!wuffs_base__status__is_ok(&status)) goto done;
        const wuffs_base__rect_ie_u32 bounds = wuffs_base__frame_config__bounds(&frame);
        count += (int64_t)wuffs_base__rect_ie_u32__width(&bounds) * wuffs_base__rect_ie_u32__height(&bounds);
    }
    pixels = count;
done:
    close(fd);
    return pixels;
}

void wuffsReleaseCanvas(struct WuffsCanvas* canvas) {
    free(canvas->bytes);
    free(canvas->decoder);
    free(canvas->input);
}
