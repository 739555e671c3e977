// The baked editor fonts against FreeType: the glyphs the plug-in carries are exactly those
// FreeType renders from the font file today (Linux only; Windows has no FreeType).

#include "tests/gui/FontCompare.h"

#include "resources/ControlLayout.h"
#include "resources/Pictures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quelmar::test {
namespace {

using gui::Font;

TEST(BakedFont, TheEditorFontsAreTheGlyphsFreeTypeRenders) {
    std::ifstream in(QUELMAR_SANS_FONT_FILE, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(file.empty()) << QUELMAR_SANS_FONT_FILE;
    for (int index : {resources::kFont11, resources::kFont10}) {
        const Font rendered(file, resources::fontPixelSize(index), Font::Hinting::Full);
        ASSERT_TRUE(rendered.isValid());
        expectSameFont(*resources::loadFont(index), rendered, "font " + std::to_string(index));
    }
}

TEST(BakedFont, ALightlyHintedFontBakesToo) {
    std::ifstream in(QUELMAR_SANS_FONT_FILE, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const Font rendered(file, 30, Font::Hinting::Light);
    expectSameFont(Font::fromBakedData(rendered.toBakedData()), rendered, "light 30 px");
}

TEST(FreeTypeFont, AFileThatIsNoFontMakesAnInvalidFont) {
    const std::uint8_t notAFont[] = {1, 2, 3, 4};
    EXPECT_FALSE(Font(notAFont, 11).isValid());
    EXPECT_FALSE(Font({}, 11).isValid());
}

}  // namespace
}  // namespace quelmar::test
