// The filter's own record of the located page, kept in the host's holder between calls. One
// packed block of 1093 bytes from the kernel's zero-filling allocation; positions 4 to 37 hold
// GIF bytes in their file layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/records.h"
#include "gif/read/gif_format.h"

#pragma pack(push, 1)
struct ScanState {
    int32_t IsTextPage;                    // 1 for a plain text extension page
    uint8_t Header[kHeaderBytes];          // header and logical screen descriptor
    uint8_t Descriptor[kDescriptorBytes];  // image descriptor (text grid for a text page)
    uint8_t TextHeader[kTextHeaderBytes];  // last plain text header read
    PaletteEntry GlobalPalette[kPaletteEntries];
    int32_t HasLoop;                     // 1 once a looping extension was read
    uint8_t LoopBlock[kLoopBlockBytes];  // sub-block id, 16-bit loop count
    int32_t FirstPagePos;
    int32_t PagePos;
    int32_t DataPos;
    int32_t ControlPos;  // block size byte of the page's control extension
    int32_t FirstControlPos;
    int32_t ResumePos;  // where the last load of this page ended; 0 if none
};
#pragma pack(pop)

static_assert(offsetof(ScanState, IsTextPage) == 0);
static_assert(offsetof(ScanState, Header) == 4);
static_assert(offsetof(ScanState, Descriptor) == 17);
static_assert(offsetof(ScanState, TextHeader) == 26);
static_assert(offsetof(ScanState, GlobalPalette) == 38);
static_assert(offsetof(ScanState, HasLoop) == 1062);
static_assert(offsetof(ScanState, LoopBlock) == 1066);
static_assert(offsetof(ScanState, FirstPagePos) == 1069);
static_assert(offsetof(ScanState, PagePos) == 1073);
static_assert(offsetof(ScanState, DataPos) == 1077);
static_assert(offsetof(ScanState, ControlPos) == 1081);
static_assert(offsetof(ScanState, FirstControlPos) == 1085);
static_assert(offsetof(ScanState, ResumePos) == 1089);
static_assert(sizeof(ScanState) == 1093);
