/* The records a host and the GIF filter pass each other by pointer. They are fixed byte layouts
 * of the imaging kernel: every field the filter uses sits at a checked offset, and the bytes in
 * between (hostBytesN) belong to the host: the filter never reads or writes them.
 *
 * Each field says who writes it and when. "Host" fields are set by the host before the call;
 * "filter" fields are written by the filter during the call and are the host's to read after a
 * call that returned GIFFLT_RESULT_OK. The host zeroes a record before first filling it. C99
 * and C++. */
#ifndef GIFFLT_RECORDS_H
#define GIFFLT_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GIFFLT_PALETTE_ENTRIES 256

/* Colour references: a top byte of 1 holds a palette index in the low byte; otherwise red is
 * bits 0-7, green 8-15, blue 16-23. */
#define GIFFLT_PALETTE_INDEX_FORM 0x01000000u

/* The largest page side a GIF can describe, in pixels. */
#define GIFFLT_MAX_SIDE 65535

/* One palette entry: blue, green, red, then a byte that is always 0 when the filter writes it. */
typedef struct PaletteEntry {
    uint8_t Blue;
    uint8_t Green;
    uint8_t Red;
    uint8_t Reserved;
} PaletteEntry;
GIFFLT_CHECK(sizeof(PaletteEntry) == 4, palette_entry_size);

/* The filter's own record of where a file's pages are, kept in the holder between calls. Its
 * contents are private; the host only releases it (kernelFree) when done with the file. */
struct ScanState;

/* The host's holder of the filter's kept state for one open file. One holder belongs to one
 * file and is used by one thread at a time. */
typedef struct PageStateHolder {
    uint8_t hostBytes0[76];
    /* Host, before fltInfo and fltLoad: the page the kept State describes (the PageNumber the
     * last successful fltInfo reported), 0 when State is null. */
    int32_t CachedPage;
    uint8_t hostBytes80[1052];
    /* Filter, in fltInfo: the number of pages, written whenever a scan reaches the trailer;
     * left alone otherwise (the host zeroes it first). */
    int32_t PageCount;
    /* Host, before fltInfo: the page about to be asked for, the same as InfoRequest.PageNumber. */
    int32_t TargetPage;
    /* Filter, in fltInfo: the kept scan state, made by the first call and reused by the next;
     * set to null by a failing fltInfo (which releases it). fltLoad reads and updates it. Host:
     * null before the first call; released with kernelFree when done with the file. */
    struct ScanState* State;
} PageStateHolder;
GIFFLT_CHECK(offsetof(PageStateHolder, CachedPage) == 76, holder_cached_page);
GIFFLT_CHECK(offsetof(PageStateHolder, PageCount) == 1132, holder_page_count);
GIFFLT_CHECK(offsetof(PageStateHolder, TargetPage) == 1136, holder_target_page);
GIFFLT_CHECK(offsetof(PageStateHolder, State) == 1140, holder_state);
GIFFLT_CHECK(sizeof(PageStateHolder) == 1144, holder_size);

/* FileInfoRecord.Flags bits. */
#define GIFFLT_INFO_HAS_LOOP 0x20u     /* the file has a looping extension: LoopCount is valid */
#define GIFFLT_INFO_GLOBAL_TABLE 0x18u /* the file has a global palette: Palette is valid */
#define GIFFLT_INFO_INTERLACED 0x01u   /* the located page is interlaced */

/* What fltInfo tells about the file and the located page. Every listed field is written by the
 * filter in a successful fltInfo; Flags only gains bits, so the host zeroes the record before
 * each call. A failing call leaves the record as it was. */
typedef struct FileInfoRecord {
    int32_t Format; /* filter: always 2 */
    uint8_t hostBytes4[16];
    int32_t Width;        /* filter: the located page's width in pixels */
    int32_t Height;       /* filter: its height */
    int32_t BitsPerPixel; /* filter: the depth of the global palette's size field (1-8) */
    uint8_t hostBytes32[4];
    int32_t ImageSize;    /* filter: bytes of Height rows of Width pixels at BitsPerPixel,
                             each row rounded up to 4 bytes */
    char Compression[20]; /* filter: "LZW" (image page) or "None" (text page), zero-ended;
                              the bytes after the zero are the host's */
    int32_t Field60;      /* filter: 0 */
    int32_t Field64;      /* filter: 0 */
    int32_t PageNumber;   /* filter: the page located, from 1; the last page when the one
                              asked for lies beyond the end */
    uint8_t hostBytes72[8];
    uint32_t Flags;      /* filter: GIFFLT_INFO_* bits, or-ed into what the host left */
    int32_t LoopCount;   /* filter, with GIFFLT_INFO_HAS_LOOP: 0 means endless */
    int32_t ScreenWidth; /* filter: the logical screen */
    int32_t ScreenHeight;
    uint32_t BackgroundColor; /* filter, with a global palette: colour reference, index form */
    PaletteEntry Palette[GIFFLT_PALETTE_ENTRIES]; /* filter, with a global palette */
} FileInfoRecord;
GIFFLT_CHECK(offsetof(FileInfoRecord, Width) == 20, info_width);
GIFFLT_CHECK(offsetof(FileInfoRecord, Height) == 24, info_height);
GIFFLT_CHECK(offsetof(FileInfoRecord, BitsPerPixel) == 28, info_bits);
GIFFLT_CHECK(offsetof(FileInfoRecord, ImageSize) == 36, info_image_size);
GIFFLT_CHECK(offsetof(FileInfoRecord, Compression) == 40, info_compression);
GIFFLT_CHECK(offsetof(FileInfoRecord, Field60) == 60, info_field60);
GIFFLT_CHECK(offsetof(FileInfoRecord, Field64) == 64, info_field64);
GIFFLT_CHECK(offsetof(FileInfoRecord, PageNumber) == 68, info_page_number);
GIFFLT_CHECK(offsetof(FileInfoRecord, Flags) == 80, info_flags);
GIFFLT_CHECK(offsetof(FileInfoRecord, LoopCount) == 84, info_loop_count);
GIFFLT_CHECK(offsetof(FileInfoRecord, ScreenWidth) == 88, info_screen_width);
GIFFLT_CHECK(offsetof(FileInfoRecord, ScreenHeight) == 92, info_screen_height);
GIFFLT_CHECK(offsetof(FileInfoRecord, BackgroundColor) == 96, info_background);
GIFFLT_CHECK(offsetof(FileInfoRecord, Palette) == 100, info_palette);
GIFFLT_CHECK(sizeof(FileInfoRecord) == 1124, info_size);

/* What the host passes to fltInfo. All fields are the host's, set before the call. */
typedef struct InfoRequest {
    uint8_t hostBytes0[4];
    int32_t FileHandle; /* open for reading (kernelOpen); the filter moves its position, never
                           closes it: the host closes it when done with the file */
    FileInfoRecord* Info;
    uint8_t hostBytes12[16];
    int32_t PageNumber; /* from 1; 1 or less means page 1 */
    uint8_t hostBytes32[1052];
    PageStateHolder* Holder; /* may be null: then nothing is kept and fltLoad cannot follow */
} InfoRequest;
GIFFLT_CHECK(offsetof(InfoRequest, FileHandle) == 4, info_request_handle);
GIFFLT_CHECK(offsetof(InfoRequest, Info) == 8, info_request_info);
GIFFLT_CHECK(offsetof(InfoRequest, PageNumber) == 28, info_request_page);
GIFFLT_CHECK(offsetof(InfoRequest, Holder) == 1084, info_request_holder);
GIFFLT_CHECK(sizeof(InfoRequest) == 1088, info_request_size);

/* BitmapRecord.Flags bits. */
#define GIFFLT_BITMAP_TRANSPARENT 0x80u      /* TransparentColor is valid */
#define GIFFLT_BITMAP_USER_INPUT 0x40u       /* the page waits for user input */
#define GIFFLT_BITMAP_INTERLACED_ORDER 0x20u /* rows come in the file's interlaced order */

/* BitmapRecord.RowOrder: rows stored bottom row first (saving only). */
#define GIFFLT_ROW_ORDER_BOTTOM_UP 2

/* A page's pixels and attributes. Loading: the host sets the size fields before fltLoad, the
 * filter writes the attributes. Saving: the host's source and prepared bitmaps, read by the
 * filter. */
typedef struct BitmapRecord {
    uint8_t hostBytes0[8];
    int32_t Width;        /* host: pixels; loading, the located page's Width from fltInfo */
    int32_t Height;       /* host: rows; loading, the page's Height from fltInfo */
    int32_t BitsPerPixel; /* host: depth of the rows the host wants (loading) or gives, 1-8 */
    int32_t BytesPerLine; /* host: bytes of one stored row, Width * BitsPerPixel rounded up
                             to 4 bytes */
    uint8_t hostBytes24[8];
    uint32_t Flags;         /* filter in fltLoad: GIFFLT_BITMAP_* bits (others kept);
                                host when saving: GIFFLT_BITMAP_TRANSPARENT */
    int32_t ColorCount;     /* filter in fltLoad: entries of the page's palette */
    uint32_t PaletteHandle; /* filter in fltLoad, when ColorCount > 0: a kernel palette; its
                                entries are read with kernelPaletteEntries */
    int32_t RowOrder;       /* filter in fltLoad: 0; host when saving: 0 top row first, or
                                GIFFLT_ROW_ORDER_BOTTOM_UP */
    int32_t Field48;        /* filter in fltLoad: 0 */
    uint8_t hostBytes52[28];
    int32_t Left; /* filter in fltLoad / host when saving: page position */
    int32_t Top;
    uint32_t Delay; /* filter in fltLoad / host when saving: milliseconds */
    uint8_t hostBytes92[4];
    uint32_t TransparentColor; /* filter in fltLoad / host when saving: colour reference */
    int32_t Disposal;          /* filter in fltLoad / host when saving: 0-7 */
} BitmapRecord;
GIFFLT_CHECK(offsetof(BitmapRecord, Width) == 8, bitmap_width);
GIFFLT_CHECK(offsetof(BitmapRecord, Height) == 12, bitmap_height);
GIFFLT_CHECK(offsetof(BitmapRecord, BitsPerPixel) == 16, bitmap_bits);
GIFFLT_CHECK(offsetof(BitmapRecord, BytesPerLine) == 20, bitmap_bytes_per_line);
GIFFLT_CHECK(offsetof(BitmapRecord, Flags) == 32, bitmap_flags);
GIFFLT_CHECK(offsetof(BitmapRecord, ColorCount) == 36, bitmap_color_count);
GIFFLT_CHECK(offsetof(BitmapRecord, PaletteHandle) == 40, bitmap_palette_handle);
GIFFLT_CHECK(offsetof(BitmapRecord, RowOrder) == 44, bitmap_row_order);
GIFFLT_CHECK(offsetof(BitmapRecord, Field48) == 48, bitmap_field48);
GIFFLT_CHECK(offsetof(BitmapRecord, Left) == 80, bitmap_left);
GIFFLT_CHECK(offsetof(BitmapRecord, Top) == 84, bitmap_top);
GIFFLT_CHECK(offsetof(BitmapRecord, Delay) == 88, bitmap_delay);
GIFFLT_CHECK(offsetof(BitmapRecord, TransparentColor) == 96, bitmap_transparent);
GIFFLT_CHECK(offsetof(BitmapRecord, Disposal) == 100, bitmap_disposal);
GIFFLT_CHECK(sizeof(BitmapRecord) == 104, bitmap_size);

/* Row flags handed to the RowCallback. */
#define GIFFLT_ROW_ALWAYS 0x03 /* set on every row */
#define GIFFLT_ROW_FIRST 0x04  /* the first row handed over */
#define GIFFLT_ROW_LAST 0x08   /* the last row handed over */

/* Receives one loaded row, packed most significant bit first at the bitmap's depth: the
 * request's UserData, the bitmap, the row (the filter's buffer, valid during the call), flags,
 * the row's index from the top, the row count (1), the request's CallbackArg. Returns 1 to go
 * on; any other value ends the load, which returns it. */
typedef int32_t(KERNEL_CALL* RowCallback)(int32_t userData, BitmapRecord* bitmap, uint8_t* row,
                                          int32_t flags, int32_t rowIndex, int32_t rowCount,
                                          int32_t callbackArg);

/* What the host passes to fltLoad, after a successful fltInfo of the page with the same
 * holder. All fields are the host's, set before the call. */
typedef struct LoadRequest {
    const char* FileName; /* the file fltInfo read; the filter opens and closes it itself */
    BitmapRecord* Bitmap;
    RowCallback Callback;
    int32_t CallbackArg;
    uint8_t hostBytes16[1084];
    int32_t DirectRows; /* interlaced pages: non-zero hands rows over in file order */
    int32_t UserData;
    PageStateHolder* Holder; /* the holder fltInfo filled */
} LoadRequest;
GIFFLT_CHECK(offsetof(LoadRequest, FileName) == 0, load_file_name);
GIFFLT_CHECK(offsetof(LoadRequest, Bitmap) == 4, load_bitmap);
GIFFLT_CHECK(offsetof(LoadRequest, Callback) == 8, load_callback);
GIFFLT_CHECK(offsetof(LoadRequest, CallbackArg) == 12, load_callback_arg);
GIFFLT_CHECK(offsetof(LoadRequest, DirectRows) == 1100, load_direct_rows);
GIFFLT_CHECK(offsetof(LoadRequest, UserData) == 1104, load_user_data);
GIFFLT_CHECK(offsetof(LoadRequest, Holder) == 1108, load_holder);
GIFFLT_CHECK(sizeof(LoadRequest) == 1112, load_size);

/* A prepared page's palette, given by the host's PrepareBitmap callback. */
typedef struct PagePalette {
    uint8_t hostBytes0[8];
    PaletteEntry Entries[GIFFLT_PALETTE_ENTRIES]; /* host */
} PagePalette;
GIFFLT_CHECK(offsetof(PagePalette, Entries) == 8, page_palette_entries);
GIFFLT_CHECK(sizeof(PagePalette) == 1032, page_palette_size);

/* A comment to save with the page. Host fields, read during fltSave. */
typedef struct CommentRecord {
    uint8_t hostBytes0[12];
    const uint8_t* Text; /* null: no comment */
    uint8_t hostBytes16[268];
    int32_t Length; /* bytes of Text */
} CommentRecord;
GIFFLT_CHECK(offsetof(CommentRecord, Text) == 12, comment_text);
GIFFLT_CHECK(offsetof(CommentRecord, Length) == 284, comment_length);
GIFFLT_CHECK(sizeof(CommentRecord) == 288, comment_size);

/* The save callbacks, with their arguments in the order the writer passes them. fltSave calls
 * PrepareBitmap once (it returns 1 or more to go on and gives the prepared bitmap and its
 * palette), FetchRows once per row (returns 1 when it filled `row` with the prepared bitmap's
 * row `rowIndex`), and ReleaseBitmap last, on every path after PrepareBitmap; ReleaseBitmap
 * frees the row buffer the filter hands it (kernelFree) and sets it to null. */
typedef int32_t(KERNEL_CALL* PrepareBitmapCallback)(BitmapRecord* source, BitmapRecord** prepared,
                                                    int32_t bitsPerPixel, uint32_t* options,
                                                    int32_t zero, int32_t one, int32_t arg1,
                                                    int32_t arg2, PagePalette** palette);
typedef int32_t(KERNEL_CALL* FetchRowsCallback)(BitmapRecord* source, BitmapRecord* prepared,
                                                uint8_t* row, int32_t rowIndex, int32_t rowCount,
                                                uint32_t options, int32_t arg1, int32_t arg2,
                                                PagePalette* palette);
typedef int32_t(KERNEL_CALL* ReleaseBitmapCallback)(BitmapRecord* source, BitmapRecord** prepared,
                                                    uint32_t* options, uint8_t** rowBuffer,
                                                    PagePalette** palette);

/* SaveRequest.Flags bits and the append bit of SaveRequest.Options. */
#define GIFFLT_SAVE_BACKGROUND_GIVEN 0x04u /* BackgroundColor is valid */
#define GIFFLT_SAVE_PALETTE_GIVEN 0x08u    /* Palette is the global palette of a new file */
#define GIFFLT_SAVE_INTERLACED 0x10u       /* write the page interlaced */
#define GIFFLT_SAVE_LOOP 0x20u             /* write a looping extension with LoopCount */
#define GIFFLT_OPTION_APPEND 0x04u         /* append the page to the file */

/* What the host passes to fltSave. All fields are the host's, set before the call; the filter
 * writes only Options, through the callbacks' pointer. */
typedef struct SaveRequest {
    const char* FileName;
    BitmapRecord* Bitmap; /* the source bitmap, handed to the callbacks */
    int32_t BitsPerPixel; /* depth of the page in the file, 1-8 */
    uint8_t hostBytes12[4];
    uint32_t Options;     /* GIFFLT_OPTION_APPEND; passed on to the callbacks */
    int32_t CallbackArg1; /* passed on to the callbacks */
    int32_t CallbackArg2;
    uint8_t hostBytes28[12];
    uint32_t Flags; /* GIFFLT_SAVE_* bits */
    uint8_t hostBytes44[4];
    int32_t PageNumber;  /* 1 for a new file; more than 1 also asks for appending */
    int32_t ScreenWidth; /* logical screen of a new file; 0 and 0: the page's size */
    int32_t ScreenHeight;
    int32_t LoopCount;        /* with GIFFLT_SAVE_LOOP: 0 loops endlessly */
    uint32_t BackgroundColor; /* with GIFFLT_SAVE_BACKGROUND_GIVEN: colour reference */
    PaletteEntry Palette[GIFFLT_PALETTE_ENTRIES]; /* with GIFFLT_SAVE_PALETTE_GIVEN */
    uint8_t hostBytes1092[16];
    PrepareBitmapCallback PrepareBitmap;
    ReleaseBitmapCallback ReleaseBitmap;
    FetchRowsCallback FetchRows;
    uint8_t hostBytes1120[4];
    CommentRecord* CommentSource; /* may be null: no comment */
} SaveRequest;
GIFFLT_CHECK(offsetof(SaveRequest, FileName) == 0, save_file_name);
GIFFLT_CHECK(offsetof(SaveRequest, Bitmap) == 4, save_bitmap);
GIFFLT_CHECK(offsetof(SaveRequest, BitsPerPixel) == 8, save_bits);
GIFFLT_CHECK(offsetof(SaveRequest, Options) == 16, save_options);
GIFFLT_CHECK(offsetof(SaveRequest, CallbackArg1) == 20, save_arg1);
GIFFLT_CHECK(offsetof(SaveRequest, CallbackArg2) == 24, save_arg2);
GIFFLT_CHECK(offsetof(SaveRequest, Flags) == 40, save_flags);
GIFFLT_CHECK(offsetof(SaveRequest, PageNumber) == 48, save_page_number);
GIFFLT_CHECK(offsetof(SaveRequest, ScreenWidth) == 52, save_screen_width);
GIFFLT_CHECK(offsetof(SaveRequest, ScreenHeight) == 56, save_screen_height);
GIFFLT_CHECK(offsetof(SaveRequest, LoopCount) == 60, save_loop_count);
GIFFLT_CHECK(offsetof(SaveRequest, BackgroundColor) == 64, save_background);
GIFFLT_CHECK(offsetof(SaveRequest, Palette) == 68, save_palette);
GIFFLT_CHECK(offsetof(SaveRequest, PrepareBitmap) == 1108, save_prepare);
GIFFLT_CHECK(offsetof(SaveRequest, ReleaseBitmap) == 1112, save_release);
GIFFLT_CHECK(offsetof(SaveRequest, FetchRows) == 1116, save_fetch);
GIFFLT_CHECK(offsetof(SaveRequest, CommentSource) == 1124, save_comment);
GIFFLT_CHECK(sizeof(SaveRequest) == 1128, save_size);

/* CommentRequest.Kind: the only kind the filter answers. */
#define GIFFLT_COMMENT_KIND 3

/* What the host passes to fltComment. All fields are the host's, set before the call; the
 * filter writes only into Buffer. */
typedef struct CommentRequest {
    const char* FileName; /* the filter opens and closes it itself */
    int32_t Kind;         /* GIFFLT_COMMENT_KIND; any other kind gets 0 */
    uint8_t* Buffer;      /* null: measure only */
    uint32_t BufferSize;  /* bytes Buffer holds; the text is cut there, not zero-ended */
    uint8_t hostBytes16[16];
    int32_t PageNumber; /* from 1 */
} CommentRequest;
GIFFLT_CHECK(offsetof(CommentRequest, FileName) == 0, comment_request_file_name);
GIFFLT_CHECK(offsetof(CommentRequest, Kind) == 4, comment_request_kind);
GIFFLT_CHECK(offsetof(CommentRequest, Buffer) == 8, comment_request_buffer);
GIFFLT_CHECK(offsetof(CommentRequest, BufferSize) == 12, comment_request_size);
GIFFLT_CHECK(offsetof(CommentRequest, PageNumber) == 32, comment_request_page);
GIFFLT_CHECK(sizeof(CommentRequest) == 36, comment_request_record_size);

#ifdef __cplusplus
}
#endif

#endif
