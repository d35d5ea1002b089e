// The records that the imaging kernel passes to the filter by pointer. They are fixed byte
// layouts of the kernel: every field the filter uses sits at a checked offset, and the bytes in
// between belong to the host (hostBytesN, never read or written by the filter).
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/abi.h"

// One palette entry: blue, green, red, then a byte that is always 0 when the filter writes it.
struct PaletteEntry {
    uint8_t Blue;
    uint8_t Green;
    uint8_t Red;
    uint8_t Reserved;
};
static_assert(sizeof(PaletteEntry) == 4);

constexpr int kPaletteEntries = 256;

// Colour references: a top byte of 1 holds a palette index in the low byte; otherwise red is
// bits 0-7, green 8-15, blue 16-23.
constexpr uint32_t kPaletteIndexForm = 0x01000000u;

struct ScanState;  // the filter's own record, kept in the holder between calls

struct PageStateHolder {
    uint8_t hostBytes0[76];
    int32_t CachedPage;  // page that the kept ScanState describes (host)
    uint8_t hostBytes80[1052];
    int32_t PageCount;   // written by fltInfo whenever a scan reaches the trailer
    int32_t TargetPage;  // page about to be asked for (host)
    ScanState* State;    // kept ScanState, or null
};
static_assert(offsetof(PageStateHolder, CachedPage) == 76);
static_assert(offsetof(PageStateHolder, PageCount) == 1132);
static_assert(offsetof(PageStateHolder, TargetPage) == 1136);
static_assert(offsetof(PageStateHolder, State) == 1140);
static_assert(sizeof(PageStateHolder) == 1144);

// FileInfoRecord.Flags bits.
constexpr uint32_t kInfoHasLoop = 0x20;
constexpr uint32_t kInfoGlobalTable = 0x10 | 0x08;
constexpr uint32_t kInfoInterlaced = 0x01;

struct FileInfoRecord {
    int32_t Format;  // always 2
    uint8_t hostBytes4[16];
    int32_t Width;
    int32_t Height;
    int32_t BitsPerPixel;
    uint8_t hostBytes32[4];
    int32_t ImageSize;
    char Compression[20];  // "LZW" or "None", zero-terminated
    int32_t Field60;       // set to 0
    int32_t Field64;       // set to 0
    int32_t PageNumber;
    uint8_t hostBytes72[8];
    uint32_t Flags;
    int32_t LoopCount;
    int32_t ScreenWidth;
    int32_t ScreenHeight;
    uint32_t BackgroundColor;  // colour reference, palette-index form
    PaletteEntry Palette[kPaletteEntries];
};
static_assert(offsetof(FileInfoRecord, Width) == 20);
static_assert(offsetof(FileInfoRecord, Height) == 24);
static_assert(offsetof(FileInfoRecord, BitsPerPixel) == 28);
static_assert(offsetof(FileInfoRecord, ImageSize) == 36);
static_assert(offsetof(FileInfoRecord, Compression) == 40);
static_assert(offsetof(FileInfoRecord, Field60) == 60);
static_assert(offsetof(FileInfoRecord, Field64) == 64);
static_assert(offsetof(FileInfoRecord, PageNumber) == 68);
static_assert(offsetof(FileInfoRecord, Flags) == 80);
static_assert(offsetof(FileInfoRecord, LoopCount) == 84);
static_assert(offsetof(FileInfoRecord, ScreenWidth) == 88);
static_assert(offsetof(FileInfoRecord, ScreenHeight) == 92);
static_assert(offsetof(FileInfoRecord, BackgroundColor) == 96);
static_assert(offsetof(FileInfoRecord, Palette) == 100);
static_assert(sizeof(FileInfoRecord) == 1124);

struct InfoRequest {
    uint8_t hostBytes0[4];
    int32_t FileHandle;  // already open; the filter moves its position, never closes it
    FileInfoRecord* Info;
    uint8_t hostBytes12[16];
    int32_t PageNumber;  // from 1; 1 or less means page 1
    uint8_t hostBytes32[1052];
    PageStateHolder* Holder;  // may be null
};
static_assert(offsetof(InfoRequest, FileHandle) == 4);
static_assert(offsetof(InfoRequest, Info) == 8);
static_assert(offsetof(InfoRequest, PageNumber) == 28);
static_assert(offsetof(InfoRequest, Holder) == 1084);
static_assert(sizeof(InfoRequest) == 1088);

// BitmapRecord.Flags bits.
constexpr uint32_t kBitmapTransparent = 0x80;
constexpr uint32_t kBitmapUserInput = 0x40;
constexpr uint32_t kBitmapInterlacedOrder = 0x20;

constexpr int32_t kRowOrderBottomUp = 2;

struct BitmapRecord {
    uint8_t hostBytes0[8];
    int32_t Width;
    int32_t Height;
    int32_t BitsPerPixel;
    int32_t BytesPerLine;
    uint8_t hostBytes24[8];
    uint32_t Flags;
    int32_t ColorCount;
    uint32_t PaletteHandle;
    int32_t RowOrder;
    int32_t Field48;  // fltLoad writes 0
    uint8_t hostBytes52[28];
    int32_t Left;
    int32_t Top;
    uint32_t Delay;  // milliseconds
    uint8_t hostBytes92[4];
    uint32_t TransparentColor;  // colour reference
    int32_t Disposal;
};
static_assert(offsetof(BitmapRecord, Width) == 8);
static_assert(offsetof(BitmapRecord, Height) == 12);
static_assert(offsetof(BitmapRecord, BitsPerPixel) == 16);
static_assert(offsetof(BitmapRecord, BytesPerLine) == 20);
static_assert(offsetof(BitmapRecord, Flags) == 32);
static_assert(offsetof(BitmapRecord, ColorCount) == 36);
static_assert(offsetof(BitmapRecord, PaletteHandle) == 40);
static_assert(offsetof(BitmapRecord, RowOrder) == 44);
static_assert(offsetof(BitmapRecord, Field48) == 48);
static_assert(offsetof(BitmapRecord, Left) == 80);
static_assert(offsetof(BitmapRecord, Top) == 84);
static_assert(offsetof(BitmapRecord, Delay) == 88);
static_assert(offsetof(BitmapRecord, TransparentColor) == 96);
static_assert(offsetof(BitmapRecord, Disposal) == 100);
static_assert(sizeof(BitmapRecord) == 104);

// Row flags handed to the RowCallback.
constexpr int32_t kRowAlways = 0x01 | 0x02;
constexpr int32_t kRowFirst = 0x04;
constexpr int32_t kRowLast = 0x08;

// Receives one loaded row: user data, bitmap, pixels, flags, row index, row count (1), argument.
using RowCallback = int32_t(KERNEL_CALL*)(int32_t userData, BitmapRecord* bitmap, uint8_t* row,
                                          int32_t flags, int32_t rowIndex, int32_t rowCount,
                                          int32_t callbackArg);

struct LoadRequest {
    const char* FileName;
    BitmapRecord* Bitmap;
    RowCallback Callback;
    int32_t CallbackArg;
    uint8_t hostBytes16[1084];
    int32_t DirectRows;  // interlaced pages: non-zero hands rows over in file order
    int32_t UserData;
    PageStateHolder* Holder;
};
static_assert(offsetof(LoadRequest, FileName) == 0);
static_assert(offsetof(LoadRequest, Bitmap) == 4);
static_assert(offsetof(LoadRequest, Callback) == 8);
static_assert(offsetof(LoadRequest, CallbackArg) == 12);
static_assert(offsetof(LoadRequest, DirectRows) == 1100);
static_assert(offsetof(LoadRequest, UserData) == 1104);
static_assert(offsetof(LoadRequest, Holder) == 1108);
static_assert(sizeof(LoadRequest) == 1112);

struct PagePalette {
    uint8_t hostBytes0[8];
    PaletteEntry Entries[kPaletteEntries];
};
static_assert(offsetof(PagePalette, Entries) == 8);
static_assert(sizeof(PagePalette) == 1032);

struct CommentRecord {
    uint8_t hostBytes0[12];
    const uint8_t* Text;  // null: no comment
    uint8_t hostBytes16[268];
    int32_t Length;
};
static_assert(offsetof(CommentRecord, Text) == 12);
static_assert(offsetof(CommentRecord, Length) == 284);
static_assert(sizeof(CommentRecord) == 288);

// Save callbacks, with their arguments in the order the writer passes them.
using PrepareBitmapCallback = int32_t(KERNEL_CALL*)(BitmapRecord* source, BitmapRecord** prepared,
                                                    int32_t bitsPerPixel, uint32_t* options,
                                                    int32_t zero, int32_t one, int32_t arg1,
                                                    int32_t arg2, PagePalette** palette);
using FetchRowsCallback = int32_t(KERNEL_CALL*)(BitmapRecord* source, BitmapRecord* prepared,
                                                uint8_t* row, int32_t rowIndex, int32_t rowCount,
                                                uint32_t options, int32_t arg1, int32_t arg2,
                                                PagePalette* palette);
using ReleaseBitmapCallback = int32_t(KERNEL_CALL*)(BitmapRecord* source, BitmapRecord** prepared,
                                                    uint32_t* options, uint8_t** rowBuffer,
                                                    PagePalette** palette);

// SaveRequest.Flags bits and the append bit of SaveRequest.Options.
constexpr uint32_t kSaveBackgroundGiven = 0x04;
constexpr uint32_t kSavePaletteGiven = 0x08;
constexpr uint32_t kSaveInterlaced = 0x10;
constexpr uint32_t kSaveLoop = 0x20;
constexpr uint32_t kOptionAppend = 0x04;

struct SaveRequest {
    const char* FileName;
    BitmapRecord* Bitmap;
    int32_t BitsPerPixel;
    uint8_t hostBytes12[4];
    uint32_t Options;
    int32_t CallbackArg1;
    int32_t CallbackArg2;
    uint8_t hostBytes28[12];
    uint32_t Flags;
    uint8_t hostBytes44[4];
    int32_t PageNumber;
    int32_t ScreenWidth;
    int32_t ScreenHeight;
    int32_t LoopCount;
    uint32_t BackgroundColor;
    PaletteEntry Palette[kPaletteEntries];
    uint8_t hostBytes1092[16];
    PrepareBitmapCallback PrepareBitmap;
    ReleaseBitmapCallback ReleaseBitmap;
    FetchRowsCallback FetchRows;
    uint8_t hostBytes1120[4];
    CommentRecord* CommentSource;
};
static_assert(offsetof(SaveRequest, FileName) == 0);
static_assert(offsetof(SaveRequest, Bitmap) == 4);
static_assert(offsetof(SaveRequest, BitsPerPixel) == 8);
static_assert(offsetof(SaveRequest, Options) == 16);
static_assert(offsetof(SaveRequest, CallbackArg1) == 20);
static_assert(offsetof(SaveRequest, CallbackArg2) == 24);
static_assert(offsetof(SaveRequest, Flags) == 40);
static_assert(offsetof(SaveRequest, PageNumber) == 48);
static_assert(offsetof(SaveRequest, ScreenWidth) == 52);
static_assert(offsetof(SaveRequest, ScreenHeight) == 56);
static_assert(offsetof(SaveRequest, LoopCount) == 60);
static_assert(offsetof(SaveRequest, BackgroundColor) == 64);
static_assert(offsetof(SaveRequest, Palette) == 68);
static_assert(offsetof(SaveRequest, PrepareBitmap) == 1108);
static_assert(offsetof(SaveRequest, ReleaseBitmap) == 1112);
static_assert(offsetof(SaveRequest, FetchRows) == 1116);
static_assert(offsetof(SaveRequest, CommentSource) == 1124);
static_assert(sizeof(SaveRequest) == 1128);

struct CommentRequest {
    const char* FileName;
    int32_t Kind;     // must be 3
    uint8_t* Buffer;  // null: measure only
    uint32_t BufferSize;
    uint8_t hostBytes16[16];
    int32_t PageNumber;
};
static_assert(offsetof(CommentRequest, FileName) == 0);
static_assert(offsetof(CommentRequest, Kind) == 4);
static_assert(offsetof(CommentRequest, Buffer) == 8);
static_assert(offsetof(CommentRequest, BufferSize) == 12);
static_assert(offsetof(CommentRequest, PageNumber) == 32);
static_assert(sizeof(CommentRequest) == 36);

constexpr int32_t kCommentKind = 3;
