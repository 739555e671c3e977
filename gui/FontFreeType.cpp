// The FreeType side of Font: rendering the glyphs of a font file (not in the Windows build).

#include "gui/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>

namespace quelmar::gui {

namespace {

// Owns the FreeType objects for the time of the construction of a Font.
struct FaceHolder {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FaceHolder() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

}  // namespace

Font::Font(std::span<const std::uint8_t> fontFile, int pixelSize, Hinting hinting) : pixelSize_(pixelSize) {
    const bool lightHinting = hinting == Hinting::Light;
    if (fontFile.empty() || pixelSize < 1) return;
    FaceHolder holder;
    if (FT_Init_FreeType(&holder.library) != 0) return;
    if (FT_New_Memory_Face(holder.library, fontFile.data(), FT_Long(fontFile.size()), 0, &holder.face) != 0) return;
    FT_Face face = holder.face;
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize)) != 0) return;

    ascent_ = int((face->size->metrics.ascender + 32) >> 6);
    descent_ = int((-face->size->metrics.descender + 32) >> 6);

    const FT_Int32 loadFlags = FT_LOAD_RENDER | (lightHinting ? FT_LOAD_TARGET_LIGHT : FT_LOAD_TARGET_NORMAL);
    std::array<FT_UInt, 256> glyphIndex{};
    for (int c = 32; c < 256; ++c) {
        if (c >= 127 && c < 160) continue;  // control characters
        glyphIndex[c] = FT_Get_Char_Index(face, FT_ULong(c));
        if (glyphIndex[c] == 0 && c != ' ') continue;
        if (FT_Load_Glyph(face, glyphIndex[c], loadFlags) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
        Glyph& g = glyphs_[c];
        // With light hinting the outline keeps its horizontal shape, so the unrounded
        // advance spaces the letters best; full hinting has its own rounded advance.
        g.advance64 = lightHinting ? int((slot->linearHoriAdvance + 512) >> 10) : int(slot->advance.x);
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) continue;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = int(bm.width);
        g.height = int(bm.rows);
        g.coverage.resize(std::size_t(g.width) * std::size_t(g.height));
        for (int y = 0; y < g.height; ++y) {
            const unsigned char* from = bm.buffer + std::ptrdiff_t(y) * bm.pitch;
            std::copy(from, from + g.width, g.coverage.begin() + std::ptrdiff_t(y) * g.width);
        }
    }
    capHeight_ = glyphs_['H'].top;

    if (FT_HAS_KERNING(face)) {
        kerning_.assign(256 * 256, 0);
        for (int a = 32; a < 256; ++a) {
            if (glyphIndex[a] == 0) continue;
            for (int b = 32; b < 256; ++b) {
                if (glyphIndex[b] == 0) continue;
                FT_Vector delta{};
                if (FT_Get_Kerning(face, glyphIndex[a], glyphIndex[b], FT_KERNING_UNFITTED, &delta) == 0)
                    kerning_[std::size_t(a) * 256 + std::size_t(b)] = std::int16_t(delta.x);
            }
        }
    }
    valid_ = true;
}

}  // namespace quelmar::gui
