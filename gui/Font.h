#pragma once
// Anti-aliased text glyphs of a TrueType font at one pixel size, rendered with FreeType.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quelmar::gui {

// All glyphs of the 8-bit (Latin-1) character set are rendered when the font is made, so a
// Font is immutable afterwards and costs nothing to draw with. Texts are 8-bit strings whose
// bytes are Latin-1 characters.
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
    Font(std::span<const std::uint8_t> fontFile, int pixelSize, Hinting hinting = Hinting::Full);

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
    bool valid_ = false;
    int pixelSize_ = 0;
    int ascent_ = 0;
    int descent_ = 0;
    int capHeight_ = 0;
    std::array<Glyph, 256> glyphs_{};
    std::vector<std::int16_t> kerning_;  // 256 x 256 pairs, empty without kerning data
};

}  // namespace quelmar::gui
