#include "platform/text_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "platform/code_page_437.h"

struct TextFont {
    FT_Face face = nullptr;
    bool codePage437 = true;
    int cellWidth = 0;
    int cellHeight = 0;
    int baseline = 0;  // rows from the cell's top to the glyphs' baseline
    std::array<std::unique_ptr<GlyphBits>, 256> glyphs;
    std::array<bool, 256> rendered{};
};

namespace {

// FreeType's library object is the system's font service here: made once, kept for the
// process, and every call into FreeType holds this lock, so fonts may be made, used and
// deleted from any thread.
std::mutex gFreeTypeLock;
FT_Library gLibrary = nullptr;

constexpr int kDefaultCellHeight = 16;
constexpr int kLargestCell = 2048;

FT_Library library() {
    if (!gLibrary && FT_Init_FreeType(&gLibrary) != 0) gLibrary = nullptr;
    return gLibrary;
}

int roundedRatio(long long numerator, long long denominator) {
    return static_cast<int>((2 * numerator + denominator) / (2 * denominator));
}

// The cell of a font asked for by height and width, with the proportions of the face when one
// of them is left to the font.
bool chooseCell(const FT_Face face, int height, int width, int& cellWidth, int& cellHeight) {
    const long long lineUnits = face->ascender - face->descender;
    const long long advanceUnits = face->max_advance_width;
    const long long emUnits = face->units_per_EM;
    if (lineUnits <= 0 || advanceUnits <= 0 || emUnits <= 0) return false;
    if (height < -kLargestCell || height > kLargestCell || width < 0 || width > kLargestCell) {
        return false;
    }
    if (height > 0) {
        cellHeight = height;
    } else if (height < 0) {
        cellHeight = roundedRatio(-static_cast<long long>(height) * lineUnits, emUnits);
    } else if (width > 0) {
        cellHeight = roundedRatio(width * lineUnits, advanceUnits);
    } else {
        cellHeight = kDefaultCellHeight;
    }
    cellWidth = width > 0 ? width : roundedRatio(cellHeight * advanceUnits, lineUnits);
    if (cellHeight < 1) cellHeight = 1;
    if (cellWidth < 1) cellWidth = 1;
    return cellHeight <= kLargestCell && cellWidth <= kLargestCell;
}

// Scales the face so that its line (ascender to descender) is the cell's height and its advance
// the cell's width, each axis on its own.
bool scaleToCell(TextFont& font) {
    const FT_Face face = font.face;
    const long long lineUnits = face->ascender - face->descender;
    const long long emUnits = face->units_per_EM;
    const FT_F26Dot6 emHeight = static_cast<FT_F26Dot6>(font.cellHeight * emUnits * 64 / lineUnits);
    const FT_F26Dot6 emWidth =
        static_cast<FT_F26Dot6>(font.cellWidth * emUnits * 64 / face->max_advance_width);
    if (FT_Set_Char_Size(face, emWidth > 0 ? emWidth : 1, emHeight > 0 ? emHeight : 1, 72, 72) !=
        0) {
        return false;
    }
    font.baseline =
        roundedRatio(font.cellHeight * static_cast<long long>(face->ascender), lineUnits);
    return true;
}

std::unique_ptr<GlyphBits> renderGlyph(TextFont& font, uint32_t codePoint) {
    if (codePoint == 0) return nullptr;
    if (FT_Load_Char(font.face, codePoint, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
        return nullptr;
    const FT_GlyphSlot slot = font.face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO || bitmap.rows == 0 || bitmap.width == 0) {
        return nullptr;
    }
    auto glyph = std::make_unique<GlyphBits>();
    glyph->left = slot->bitmap_left;
    glyph->top = font.baseline - slot->bitmap_top;
    glyph->width = static_cast<int>(bitmap.width);
    glyph->rows = static_cast<int>(bitmap.rows);
    glyph->pitch = (glyph->width + 7) / 8;
    glyph->bits.resize(static_cast<size_t>(glyph->pitch) * glyph->rows);
    const int sourcePitch = std::abs(bitmap.pitch);
    for (int row = 0; row < glyph->rows; ++row) {
        // A negative pitch means the buffer holds the bottom row first.
        const int sourceRow = bitmap.pitch >= 0 ? row : glyph->rows - 1 - row;
        const uint8_t* source = bitmap.buffer + static_cast<size_t>(sourceRow) * sourcePitch;
        for (int i = 0; i < glyph->pitch; ++i) {
            glyph->bits[static_cast<size_t>(row) * glyph->pitch + i] = source[i];
        }
    }
    return glyph;
}

}  // namespace

const char* textFontPath() { return GIF_TEXT_FONT_PATH; }

TextFont* openTextFont(int height, int width, bool codePage437) {
    std::lock_guard<std::mutex> guard(gFreeTypeLock);
    const FT_Library service = library();
    if (!service) return nullptr;
    TextFont* font = new (std::nothrow) TextFont;
    if (!font) return nullptr;
    font->codePage437 = codePage437;
    if (FT_New_Face(service, textFontPath(), 0, &font->face) != 0) {
        delete font;
        return nullptr;
    }
    if (FT_Select_Charmap(font->face, FT_ENCODING_UNICODE) != 0 ||
        !chooseCell(font->face, height, width, font->cellWidth, font->cellHeight) ||
        !scaleToCell(*font)) {
        FT_Done_Face(font->face);
        delete font;
        return nullptr;
    }
    return font;
}

void closeTextFont(TextFont* font) {
    if (!font) return;
    std::lock_guard<std::mutex> guard(gFreeTypeLock);
    FT_Done_Face(font->face);
    delete font;
}

int textFontCellWidth(const TextFont& font) { return font.cellWidth; }
int textFontCellHeight(const TextFont& font) { return font.cellHeight; }

const GlyphBits* textFontGlyph(TextFont& font, uint8_t byte) {
    std::lock_guard<std::mutex> guard(gFreeTypeLock);
    if (!font.rendered[byte]) {
        const uint32_t codePoint = font.codePage437 ? codePage437ToUnicode(byte) : byte;
        try {
            font.glyphs[byte] = renderGlyph(font, codePoint);
        } catch (const std::bad_alloc&) {
            return nullptr;  // not kept: the next call tries again
        }
        font.rendered[byte] = true;
    }
    return font.glyphs[byte].get();
}
