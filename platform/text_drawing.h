// The text-drawing operations that plain-text pages use, for systems without a native graphics
// device interface. The names, argument lists and results are those a Windows build gets from
// the system, so the same page-drawing code builds on both; only what text pages need is here:
// one-bit surfaces whose rows are padded to 16 bits, a fixed-pitch font chosen by its cell size,
// opaque clearing and one-character text drawing with the cell's top-left corner at (x, y).
#pragma once

#include <cstdint>

struct DrawingObject;   // a surface (bitmap) or a font
struct DrawingContext;  // a display or memory context

using HGDIOBJ = DrawingObject*;
using HBITMAP = DrawingObject*;
using HFONT = DrawingObject*;
using HDC = DrawingContext*;
using COLORREF = uint32_t;

// A surface of width × height pixels. Only one plane of one bit per pixel is offered; the
// initial bits are not given (their content is undefined until the surface is cleared).
HBITMAP CreateBitmap(int width, int height, unsigned planes, unsigned bitsPerPixel,
                     const void* bits);

// A fixed-pitch font. A positive height is the character cell's height in pixels, a negative one
// the character height without the space above the glyphs, 0 a default; a width of 0 keeps the
// font's own proportions. Character set 255 maps bytes from code page 437; any other set takes
// bytes as Latin-1. Escapement, orientation, weight, styles, precisions, quality, pitch and face
// name are accepted and ignored: there is one regular monospaced face.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight,
                  uint32_t italic, uint32_t underline, uint32_t strikeOut, uint32_t charSet,
                  uint32_t outputPrecision, uint32_t clipPrecision, uint32_t quality,
                  uint32_t pitchAndFamily, const char* faceName);

// The display context (driver "DISPLAY" only) and memory contexts compatible with it.
HDC CreateDCA(const char* driver, const char* device, const char* output, const void* initData);
HDC CreateCompatibleDC(HDC context);

// Selects a surface or a font into a memory context and returns the one it replaces. A new
// memory context holds stock objects that draw nothing.
HGDIOBJ SelectObject(HDC context, HGDIOBJ object);

COLORREF SetTextColor(HDC context, COLORREF color);  // near white draws 1 bits, else 0 bits
int SetBkMode(HDC context, int mode);                // 1 transparent, 2 opaque (white)
unsigned SetTextAlign(HDC context, unsigned align);  // only 0: left, top, no position update

// Fills a rectangle of the selected surface; operations 0x42 (all 0 bits) and 0xFF0062 (all 1
// bits) are offered.
int PatBlt(HDC context, int x, int y, int width, int height, uint32_t operation);

// Draws `length` characters from (x, y), one cell apart, each within its character cell and
// clipped to the surface.
int TextOutA(HDC context, int x, int y, const char* text, int length);

int DeleteDC(HDC context);
int DeleteObject(HGDIOBJ object);

// Copies up to `bytes` bytes of a surface's bits: rows top first, each padded to a multiple of
// 16 bits, most significant bit first, 1 for a drawn pixel. Returns the bytes copied.
long GetBitmapBits(HBITMAP bitmap, long bytes, void* bits);
