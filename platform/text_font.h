// Glyphs of the monospaced face that the text-drawing stand-in draws with, scaled so that one
// character fills a cell of the asked width and height, rendered one bit per pixel.
#pragma once

#include <cstdint>
#include <vector>

// One rendered character, placed relative to its cell's top-left corner.
struct GlyphBits {
    int left = 0;  // first column, from the cell's left edge (may be negative)
    int top = 0;   // first row, from the cell's top edge (may be negative)
    int width = 0;
    int rows = 0;
    int pitch = 0;              // bytes per row of `bits`
    std::vector<uint8_t> bits;  // rows top first, most significant bit first, 1 = ink
};

struct TextFont;

// Null when the face cannot be loaded or the size makes no sense. Height and width as
// CreateFontA takes them.
TextFont* openTextFont(int height, int width, bool codePage437);
void closeTextFont(TextFont* font);

int textFontCellWidth(const TextFont& font);
int textFontCellHeight(const TextFont& font);

// The glyph a byte is drawn with, rendered on first use and kept while the font lives; null
// when the byte draws nothing. Safe to call from several threads.
const GlyphBits* textFontGlyph(TextFont& font, uint8_t byte);

const char* textFontPath();
