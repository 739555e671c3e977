#pragma once
// Anti-aliased text glyphs of a TrueType font at one pixel size: rendered with FreeType, or
// read back from glyphs baked at build time.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quelmar::gui {

// All glyphs of the 8-bit (Latin-1) character set are rendered when the font is made, so a
// Font is immutable afterwards and costs nothing to draw with. Texts are 8-bit strings whose
// bytes are Latin-1 characters.
//
// A font can be baked: its metrics, glyph masks and kerning written into a small block of
// bytes (toBakedData) and made again from it (fromBakedData) with the very same pixels. The
// editor's fonts are baked by tools/fontbake at build time, so builds without FreeType (the
// Windows build) draw exactly the same text.
class Font {
public:
    // The coverage mask of one character: `width` x `height` bytes (0 = empty, 255 = full),
    // placed with its top-left corner at (pen x + left, baseline - top).
    struct Glyph {
        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
        int advance64 = 0;  // pen movement in 1/64 pixel
        std::vector<std::uint8_t> coverage;
    };

    // How the outlines are fitted to the pixel grid. Full: the font's own hinting, crisp
    // stems for small interface text. Light: vertical fitting only, which keeps the shapes of
    // large lettering.
    enum class Hinting { Full, Light };

    // fontFile: a TrueType/OpenType file in memory, read only during construction.
    // pixelSize: the em height in pixels (a font of "11 pixels" is 11 here).
    // Renders with FreeType: not in builds without it (Windows), which use fromBakedData.
    Font(std::span<const std::uint8_t> fontFile, int pixelSize, Hinting hinting = Hinting::Full);

    // The font as baked bytes; empty for an invalid font.
    std::vector<std::uint8_t> toBakedData() const;
    // The font made from bytes of toBakedData; an invalid Font when they are not such bytes
    // (wrong header, truncated, sizes out of range).
    static Font fromBakedData(std::span<const std::uint8_t> data);

    // False when the file could not be read as a font; such a Font draws nothing.
    bool isValid() const { return valid_; }
    int pixelSize() const { return pixelSize_; }
    int ascent() const { return ascent_; }        // pixels above the baseline
    int descent() const { return descent_; }      // pixels below the baseline
    int capHeight() const { return capHeight_; }  // height of a capital H in pixels

    const Glyph& glyph(unsigned char c) const { return glyphs_[c]; }
    // Extra pen movement between two characters, in 1/64 pixel (0 without kerning data).
    int kerning64(unsigned char left, unsigned char right) const;
    // Width of the text in pixels (sum of its advances and kerning, rounded).
    int textWidth(std::string_view text) const;
    // Pen x offset in pixels of every character of the text, plus the end: size() + 1 values.
    std::vector<int> caretPositions(std::string_view text) const;

private:
    Font() = default;

    bool valid_ = false;
    int pixelSize_ = 0;
    int ascent_ = 0;
    int descent_ = 0;
    int capHeight_ = 0;
    std::array<Glyph, 256> glyphs_{};
    std::vector<std::int16_t> kerning_;  // 256 x 256 pairs, empty without kerning data
};

}  // namespace quelmar::gui
