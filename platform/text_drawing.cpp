/*
 * Draws text into one-bit-per-pixel surfaces kept in ordinary memory, behind functions with the
 * names of GDI calls. A memory context points at one surface and one font, both exchanged through
 * SelectObject; PatBlt and TextOutA write into the surface's rows, and GetBitmapBits copies them
 * out. Contexts only borrow what is selected into them, so each object is deleted separately, once
 * no context will use it again. No lock guards a context or a surface, so threads must not draw
 * into the same one at once.
 */
#include "platform/text_drawing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "platform/text_font.h"

#if defined(TEXT_DRAWING_TESTING)
#include "platform/text_drawing_control.h"
#endif

enum class ObjectKind { Surface, Font };

// Surface and font handles both point at this one type, so `kind` decides which fields count and
// how DeleteObject cleans up.
struct DrawingObject {
    explicit DrawingObject(ObjectKind objectKind, bool stockObject = false)
        : kind(objectKind), stock(stockObject) {}
    ObjectKind kind;
    bool stock;     // belongs to the system: never deleted, never drawn into
    int width = 0;  // surface
    int height = 0;
    int rowBytes = 0;  // a row padded to 16 bits
    // Top row first, `rowBytes` per row, the leftmost pixel in the highest bit of its byte; 1 is
    // white.
    std::vector<uint8_t> bits;
    TextFont* font = nullptr;  // font; null draws nothing
};

struct DrawingContext {
    bool memory = false;
    // Borrowed, and null in a display context, so `memory` or the pointer is tested before use.
    DrawingObject* surface = nullptr;
    DrawingObject* font = nullptr;
    COLORREF textColor = 0x000000;  // black, as a new context has it
    int backgroundMode = 2;         // opaque
    unsigned align = 0;
};

namespace {

constexpr uint32_t kAllZeroBits = 0x000042;
constexpr uint32_t kAllOneBits = 0xFF0062;
constexpr int kTransparent = 1;
constexpr int kOpaque = 2;
constexpr uint32_t kOemCharacterSet = 255;
constexpr long long kLargestSurfaceBytes = 0x7FFFFFFF;  // what GetBitmapBits can count

// What a new memory context holds before anything is selected into it: a surface without
// pixels and a font without glyphs. They are never changed, so all contexts share them.
DrawingObject* stockSurface() {
    static DrawingObject surface(ObjectKind::Surface, true);
    return &surface;
}

DrawingObject* stockFont() {
    static DrawingObject font(ObjectKind::Font, true);
    return &font;
}

// The test build (TEXT_DRAWING_TESTING) can make creations fail and counts the objects alive
// (text_drawing_control.h); the shipped stand-in does neither.
#if defined(TEXT_DRAWING_TESTING)
std::atomic<int> gFailBitmaps{0};
std::atomic<int> gFailFonts{0};
std::atomic<int> gLiveObjects{0};

// A failed exchange reloads `left`, so threads creating objects at once use up exactly the number
// of failures asked for.
bool takeFailure(std::atomic<int>& pending) {
    int left = pending.load();
    while (left > 0) {
        if (pending.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

bool bitmapCreationFails() { return takeFailure(gFailBitmaps); }
bool fontCreationFails() { return takeFailure(gFailFonts); }
void countObjects(int change) { gLiveObjects.fetch_add(change); }
#else
bool bitmapCreationFails() { return false; }
bool fontCreationFails() { return false; }
void countObjects(int) {}
#endif

// A monochrome surface draws a colour as 1 when it is nearer white than black.
int bitOf(COLORREF color) {
    // The threshold is an average of 128 per channel: 0x808080 sums to 384 and gives 1, while a
    // single full channel sums to 255 and gives 0.
    const int sum = static_cast<int>(color & 0xFF) + static_cast<int>((color >> 8) & 0xFF) +
                    static_cast<int>((color >> 16) & 0xFF);
    return sum >= 3 * 128 ? 1 : 0;
}

// Does no clipping: callers pass only coordinates inside the surface. For x = 10 it changes byte 1
// of the row with mask 0x20.
void setPixel(DrawingObject& surface, int x, int y, int bit) {
    uint8_t& byte = surface.bits[static_cast<size_t>(y) * surface.rowBytes + x / 8];
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
    byte = bit ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// Sets the pixels of [left, right) × [top, bottom), clipped to the surface: whole bytes at once,
// the bits of partly covered bytes at either end one by one.
void fillRect(DrawingObject& surface, long long left, long long top, long long right,
              long long bottom, int bit) {
    // Clipping comes before the narrowing to int, since text far outside the surface can have
    // coordinates that an int cannot hold.
    left = std::max<long long>(left, 0);
    top = std::max<long long>(top, 0);
    right = std::min<long long>(right, surface.width);
    bottom = std::min<long long>(bottom, surface.height);
    if (left >= right) return;
    const int first = static_cast<int>(left), last = static_cast<int>(right);  // [first, last)
    // For [3, 21) the head is 3-7, one whole byte covers 8-15 and the tail is 16-20. For [3, 6)
    // both bounds become 6, so the head loop does it all.
    const int headEnd = std::min(last, (first + 7) / 8 * 8);
    const int tailStart = std::max(headEnd, last / 8 * 8);
    for (long long yy = top; yy < bottom; ++yy) {
        const int y = static_cast<int>(yy);
        for (int x = first; x < headEnd; ++x) setPixel(surface, x, y, bit);
        // Here `headEnd` is a multiple of 8: had it been cut short at `last`, `tailStart` would
        // equal it.
        if (tailStart > headEnd) {
            std::memset(&surface.bits[static_cast<size_t>(y) * surface.rowBytes + headEnd / 8],
                        bit ? 0xFF : 0x00, static_cast<size_t>((tailStart - headEnd) / 8));
        }
        for (int x = tailStart; x < last; ++x) setPixel(surface, x, y, bit);
    }
}

// One character with its cell's top-left at (x, y): the glyph's ink is kept inside the cell,
// as a console font's cells never overlap, and inside the surface.
void drawCharacter(DrawingContext& context, TextFont& font, long long x, long long y,
                   uint8_t byte) {
    DrawingObject& surface = *context.surface;
    const int cellWidth = textFontCellWidth(font);
    const int cellHeight = textFontCellHeight(font);
    // The cell is whitened before the ink goes down, and even when the font has no glyph for the
    // byte.
    if (context.backgroundMode == kOpaque)
        fillRect(surface, x, y, x + cellWidth, y + cellHeight, 1);
    const GlyphBits* glyph = textFontGlyph(font, byte);
    if (!glyph) return;
    const int ink = bitOf(context.textColor);
    // The loops cover the overlap of cell, surface and glyph box. With x = -3, a cell 8 wide and a
    // glyph 6 wide at left 1, columns 0-3 are drawn, starting from glyph column 2.
    const long long left = std::max<long long>({x, 0, x + glyph->left});
    const long long top = std::max<long long>({y, 0, y + glyph->top});
    const long long right =
        std::min<long long>({x + cellWidth, surface.width, x + glyph->left + glyph->width});
    const long long bottom =
        std::min<long long>({y + cellHeight, surface.height, y + glyph->top + glyph->rows});
    for (long long py = top; py < bottom; ++py) {
        const uint8_t* glyphRow = glyph->bits.data() + (py - y - glyph->top) * glyph->pitch;
        for (long long px = left; px < right; ++px) {
            const long long gx = px - x - glyph->left;
            // Clear glyph bits leave the surface alone, which is what lets transparent text keep
            // what lies beneath it.
            if (glyphRow[gx / 8] & (0x80 >> (gx % 8)))
                setPixel(surface, static_cast<int>(px), static_cast<int>(py), ink);
        }
    }
}

DrawingContext* newContext(bool memory) {
    DrawingContext* context = new (std::nothrow) DrawingContext;
    if (!context) return nullptr;
    context->memory = memory;
    if (memory) {
        context->surface = stockSurface();
        context->font = stockFont();
    }
    countObjects(1);
    return context;
}

}  // namespace

HBITMAP CreateBitmap(int width, int height, unsigned planes, unsigned bitsPerPixel,
                     const void* bits) {
    // Tested before the arguments, so a call with bad arguments also uses up a requested failure.
    if (bitmapCreationFails()) return nullptr;
    if (width < 0 || height < 0 || planes != 1 || bitsPerPixel != 1) return nullptr;
    DrawingObject* surface = new (std::nothrow) DrawingObject(ObjectKind::Surface);
    if (!surface) return nullptr;
    // Width 17 gives 4 bytes and width 0 gives none. The 64-bit arithmetic keeps both the rounding
    // and the product with the height from overflowing.
    const long long rowBytes = 2 * ((static_cast<long long>(width) + 15) / 16);
    if (rowBytes * height > kLargestSurfaceBytes) {
        delete surface;
        return nullptr;
    }
    surface->width = width;
    surface->height = height;
    surface->rowBytes = static_cast<int>(rowBytes);
    try {
        // Undefined until cleared; all 1 bits make a missing clear plain to see.
        surface->bits.assign(static_cast<size_t>(surface->rowBytes) * height, 0xFF);
    } catch (const std::bad_alloc&) {
        delete surface;
        return nullptr;
    }
    if (bits) {
        // Initial rows are given padded to 16 bits, as GetBitmapBits hands them out.
        std::memcpy(surface->bits.data(), bits, surface->bits.size());
    }
    countObjects(1);
    return surface;
}

HFONT CreateFontA(int height, int width, int, int, int, uint32_t, uint32_t, uint32_t,
                  uint32_t charSet, uint32_t, uint32_t, uint32_t, uint32_t, const char*) {
    if (fontCreationFails()) return nullptr;
    // Of the arguments only height, width and character set matter. The object made below takes
    // over the glyphs, so they are closed here only if it cannot be made.
    TextFont* glyphs = openTextFont(height, width, charSet == kOemCharacterSet);
    if (!glyphs) return nullptr;
    DrawingObject* font = new (std::nothrow) DrawingObject(ObjectKind::Font);
    if (!font) {
        closeTextFont(glyphs);
        return nullptr;
    }
    font->font = glyphs;
    countObjects(1);
    return font;
}

HDC CreateDCA(const char* driver, const char*, const char*, const void*) {
    if (!driver || std::strcmp(driver, "DISPLAY") != 0) return nullptr;
    return newContext(false);
}

HDC CreateCompatibleDC(HDC) { return newContext(true); }

HGDIOBJ SelectObject(HDC context, HGDIOBJ object) {
    if (!context || !context->memory || !object) return nullptr;
    // The object's kind picks the slot, and the former occupant is returned so that the caller can
    // put it back.
    DrawingObject*& slot = object->kind == ObjectKind::Surface ? context->surface : context->font;
    DrawingObject* previous = slot;
    slot = object;
    return previous;
}

COLORREF SetTextColor(HDC context, COLORREF color) {
    if (!context) return 0xFFFFFFFF;
    const COLORREF previous = context->textColor;
    context->textColor = color;
    return previous;
}

int SetBkMode(HDC context, int mode) {
    if (!context || (mode != kTransparent && mode != kOpaque)) return 0;
    const int previous = context->backgroundMode;
    context->backgroundMode = mode;
    return previous;
}

unsigned SetTextAlign(HDC context, unsigned align) {
    // Only alignment 0 is accepted, so TextOutA can take (x, y) as the top-left corner of the
    // first cell.
    if (!context || align != 0) return 0xFFFFFFFF;
    const unsigned previous = context->align;
    context->align = align;
    return previous;
}

int PatBlt(HDC context, int x, int y, int width, int height, uint32_t operation) {
    if (!context || !context->surface) return 0;
    if (operation != kAllZeroBits && operation != kAllOneBits) return 0;
    // The stock surface is shared by all contexts and has no pixels, so drawing into it succeeds
    // without effect.
    if (context->surface->stock) return 1;
    const int bit = operation == kAllOneBits ? 1 : 0;
    // A negative extent reaches to the left of or above the given corner.
    long long left = x, top = y, right = static_cast<long long>(x) + width,
              bottom = static_cast<long long>(y) + height;
    // With x = 10 and width = -4 the range becomes [6, 10).
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    fillRect(*context->surface, left, top, right, bottom, bit);
    return 1;
}

int TextOutA(HDC context, int x, int y, const char* text, int length) {
    if (!context || length < 0 || (length > 0 && !text)) return 0;
    // `memory` is tested first because a display context has neither surface nor font to look
    // into.
    if (!context->memory || context->surface->stock || !context->font->font) return 1;
    TextFont& font = *context->font->font;
    const long long advance = textFontCellWidth(font);
    for (int i = 0; i < length; ++i) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed.
        drawCharacter(*context, font, x + i * advance, y, static_cast<uint8_t>(text[i]));
    }
    return 1;
}

int DeleteDC(HDC context) {
    if (!context) return 0;
    // The selected surface and font live on; the caller still deletes them.
    delete context;
    countObjects(-1);
    return 1;
}

int DeleteObject(HGDIOBJ object) {
    if (!object) return 0;
    if (object->stock) return 1;
    // Glyphs are closed by hand, while a surface's pixels go with its vector.
    if (object->kind == ObjectKind::Font) closeTextFont(object->font);
    delete object;
    countObjects(-1);
    return 1;
}

long GetBitmapBits(HBITMAP bitmap, long bytes, void* bits) {
    if (!bitmap || bitmap->kind != ObjectKind::Surface || bytes < 0 || !bits) return 0;
    // A 17 by 3 surface holds 12 bytes, so a request for 100 copies and returns 12; a smaller
    // request may end in the middle of a row.
    const long count = std::min<long>(bytes, static_cast<long>(bitmap->bits.size()));
    if (count > 0) std::memcpy(bits, bitmap->bits.data(), static_cast<size_t>(count));
    return count;
}

#if defined(TEXT_DRAWING_TESTING)
// Replaces what is left of an earlier request rather than adding to it.
void textDrawingFailNext(DrawingCreation creation, int times) {
    (creation == DrawingCreation::Bitmap ? gFailBitmaps : gFailFonts).store(times);
}

// Contexts, surfaces and fonts count alike; the stock objects are not included.
int textDrawingLiveObjects() { return gLiveObjects.load(); }

const char* textDrawingFontPath() { return textFontPath(); }
#endif
