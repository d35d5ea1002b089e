/* The host helper: the host's side of the GIF filter's protocol in a few calls. It loads the
 * filter module, keeps one open file with its holder (the paging protocol: TargetPage before
 * each fltInfo, CachedPage after, the kept state released at the end), loads a page into rows or
 * a buffer of a chosen depth, reads comments, and serves the save callbacks for a page held in
 * memory. Hosts that fill the records themselves (gifflt.h) need none of it. C99 and C++.
 *
 * Every call returning int32_t returns GIFFLT_RESULT_OK or a negative result code of
 * gifflt/results.h (or GIFHOST_RESULT_*); fltResultText and gifhostResultText give its text.
 * Threads: any number of GifHostFile records may be used at once, each by one thread at a time;
 * the save and comment calls share nothing. */
#ifndef GIFHOST_H
#define GIFHOST_H

#include <stdint.h>

#include "gifflt.h"

#if defined(_WIN32)
#if defined(GIFHOST_BUILDING)
#define GIFHOST_API __declspec(dllexport)
#else
#define GIFHOST_API __declspec(dllimport)
#endif
#else
#define GIFHOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The helper's own results, beside the filter's. */
#define GIFHOST_RESULT_NO_FILTER (-1001) /* the filter module cannot be loaded */
#define GIFHOST_RESULT_BAD_ARGUMENT \
    (-1002)                            /* a null pointer, a depth outside 1-8, a small buffer */
#define GIFHOST_RESULT_BAD_ROW (-1003) /* the filter handed over a row outside the page */

/* The text of any result a helper call returns. */
GIFHOST_API const char* gifhostResultText(int32_t result);

/* ---- The filter module ---- */

/* The module's entry points. moduleEntry is DllMain (number 1) on Windows, null elsewhere. */
typedef int32_t(KERNEL_CALL* FltModuleEntryFunction)(void* module, uint32_t reason, void* reserved);
typedef struct GifHostFilter {
    FltInfoFunction info;
    FltLoadFunction load;
    FltSaveFunction save;
    FltCommentFunction comment;
    FltModuleEntryFunction moduleEntry;
} GifHostFilter;

/* The filter module, loaded once per process on first use: by default the one beside the
 * helper library itself (libgifflt.so beside libgifhost.so, gifflt.dll beside gifhost.dll),
 * entry points by name on Linux and by number on Windows. Null when it cannot be loaded;
 * gifhostFilterError says why. Safe to call from any thread. */
GIFHOST_API const GifHostFilter* gifhostFilter(void);
GIFHOST_API const char* gifhostFilterError(void);

/* Names the module file to load instead, before the first use of the filter. Returns
 * GIFHOST_RESULT_BAD_ARGUMENT once a module is loaded. */
GIFHOST_API int32_t gifhostUseFilter(const char* path);

/* Gives the entry points of a filter the host links into itself, before the first use of the
 * filter: no module is loaded then. Returns GIFHOST_RESULT_BAD_ARGUMENT once a module is
 * loaded or when one of the four is missing. */
GIFHOST_API int32_t gifhostUseEntryPoints(const GifHostFilter* entryPoints);

/* ---- Reading: one open file ---- */

typedef struct GifHostFile GifHostFile;

/* Opens a file for reading (the name in the system's encoding: bytes on Linux, the ANSI code
 * page on Windows). On success *file is the helper's, to close with gifhostClose. */
GIFHOST_API int32_t gifhostOpen(const char* fileName, GifHostFile** file);

/* Releases the kept state, closes the file and frees the helper's record; null is allowed. */
GIFHOST_API void gifhostClose(GifHostFile* file);

/* Forgets the kept state (kernelFree of the holder's State); the file stays open and the next
 * gifhostLocate starts from the file's beginning. */
GIFHOST_API void gifhostRelease(GifHostFile* file);

/* Locates page `page` (from 1) with fltInfo. A page beyond the last locates the last one:
 * PageNumber tells. When `info` is not null the filter writes the answer straight into it and
 * only adds bits to its Flags, so the host clears the record first; a failure leaves it as it
 * was and keeps nothing. gifhostInfo gives the answer either way. */
GIFHOST_API int32_t gifhostLocate(GifHostFile* file, int32_t page, FileInfoRecord* info);

/* The number of pages in *count. Scans to the trailer once (the located page becomes the last
 * one) unless an earlier scan reached it. */
GIFHOST_API int32_t gifhostPageCount(GifHostFile* file, int32_t* count);

/* The answer of the last successful gifhostLocate (null before one), the holder, the handle and
 * the name the helper keeps, for hosts that also call the entry points themselves. */
GIFHOST_API const FileInfoRecord* gifhostInfo(const GifHostFile* file);
GIFHOST_API PageStateHolder* gifhostHolder(GifHostFile* file);
/* The kernel handle the file is open on (InfoRequest.FileHandle), the helper's to close. */
GIFHOST_API int32_t gifhostFileHandle(const GifHostFile* file);
GIFHOST_API const char* gifhostFileName(const GifHostFile* file);

/* Receives one row of the located page, packed most significant bit first at the chosen depth:
 * `rowIndex` counts from the top, `flags` are GIFFLT_ROW_* bits. Returns 1 to go on; any other
 * value ends the load, which returns it. */
typedef int32_t (*GifHostRowSink)(void* context, const uint8_t* row, int32_t rowIndex,
                                  int32_t flags);

/* Loads the located page at `bitsPerPixel` (1-8), each row handed to `sink`. `directRows`
 * non-zero hands the rows of an interlaced page over in file order. When `bitmap` is not null
 * it receives the loaded bitmap record (palette handle, position, delay, disposal,
 * transparency). */
GIFHOST_API int32_t gifhostLoadRows(GifHostFile* file, int32_t bitsPerPixel, int32_t directRows,
                                    GifHostRowSink sink, void* context, BitmapRecord* bitmap);

/* Loads the located page at `bitsPerPixel` (1-8) into `pixels`: Height rows, top first, each
 * `stride` bytes apart, packed most significant bit first (rows taken as decoded: no kernel
 * bitmap storage is used). `stride` must hold a packed row:
 * gifhostRowBytes gives the least. */
GIFHOST_API int32_t gifhostLoad(GifHostFile* file, int32_t bitsPerPixel, uint8_t* pixels,
                                int32_t stride, BitmapRecord* bitmap);

/* Bytes of a row of `width` pixels at `bitsPerPixel`, packed (no rounding). */
GIFHOST_API int32_t gifhostRowBytes(int32_t width, int32_t bitsPerPixel);

/* The palette of a loaded page: copies its entries and returns their number (0 when the page
 * has none: its bitmap's ColorCount is 0). */
GIFHOST_API int32_t gifhostPalette(const BitmapRecord* bitmap,
                                   PaletteEntry entries[GIFFLT_PALETTE_ENTRIES]);

/* The comment that belongs to page `page` of a file (the last one before the page): returns its
 * full length in bytes (0: none) and copies up to `size` bytes of it into `buffer` (null: only
 * measure); the text is not zero-ended. Negative: a failure. */
GIFHOST_API int32_t gifhostComment(const char* fileName, int32_t page, uint8_t* buffer,
                                   uint32_t size);

/* ---- Saving a page held in memory ---- */

/* A page to save. Zeroed, every optional part is off. */
typedef struct GifHostPage {
    int32_t width;         /* 1-65535 */
    int32_t height;        /* 1-65535 */
    int32_t bitsPerPixel;  /* depth in the file, 1-8 */
    const uint8_t* pixels; /* one palette index per byte, below 1 << bitsPerPixel, top row first */
    int32_t stride;        /* bytes from one row of pixels to the next, at least width */
    PaletteEntry palette[GIFFLT_PALETTE_ENTRIES]; /* the page's colours */
    int32_t left, top;                            /* position on the logical screen */
    uint32_t delayMs;    /* shown for this long; kept in hundredths of a second */
    int32_t disposal;    /* 0-7 */
    int32_t transparent; /* non-zero: transparentIndex is transparent */
    int32_t transparentIndex;
    int32_t interlaced;     /* non-zero: written interlaced */
    const uint8_t* comment; /* null: no comment */
    int32_t commentLength;
    /* A new file only: */
    int32_t screenWidth, screenHeight; /* 0 and 0: the page's size */
    int32_t loop; /* non-zero: a looping extension with loopCount (0: endless) */
    int32_t loopCount;
} GifHostPage;

/* Writes `page` as a new file, or with `append` non-zero as the last page of an existing GIF
 * file of the same depth (any other file, one without its trailer or of another depth, is
 * replaced by a new file holding the page). */
GIFHOST_API int32_t gifhostSave(const char* fileName, const GifHostPage* page, int32_t append);

#ifdef __cplusplus
}
#endif

#endif
