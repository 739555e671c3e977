// Baked fonts: the editor's fonts travel as baked glyphs, which must make the very same Font
// again, and damaged bytes must make no font at all.

#include "tests/gui/FontCompare.h"

#include "gui/Canvas.h"
#include "resources/ControlLayout.h"
#include "resources/Pictures.h"

#include <gtest/gtest.h>

namespace quelmar::test {
namespace {

using gui::Font;

// Each font goes to bytes and back twice: the Font must match after the first trip and the bytes
// after the second, so a field that the reader drops shows up in at least one of the two.
TEST(BakedFont, TheEditorFontsRoundTripExactly) {
    for (int index : {resources::kFont11, resources::kFont10}) {
        const std::shared_ptr<const Font> font = resources::loadFont(index);
        ASSERT_TRUE(font) << index;
        EXPECT_EQ(font->pixelSize(), resources::fontPixelSize(index));
        const std::vector<std::uint8_t> data = font->toBakedData();
        const Font back = Font::fromBakedData(data);
        expectSameFont(back, *font, "font " + std::to_string(index));
        EXPECT_EQ(back.toBakedData(), data);
    }
    // An index without a font gives a null pointer from the loader and empty data from the lookup,
    // not an exception.
    EXPECT_EQ(resources::loadFont(3), nullptr);
    EXPECT_TRUE(resources::bakedFontData(6).empty());
}

TEST(BakedFont, DamagedDataMakesAnInvalidFontThatDrawsNothing) {
    const std::vector<std::uint8_t> good = resources::loadFont(resources::kFont10)->toBakedData();
    // The cases below cut the data in half and write to fixed offsets up to 32, so a short or
    // empty buffer has to stop the test here.
    ASSERT_GT(good.size(), 1000u);
    struct Case {
        std::vector<std::uint8_t> data;
        const char* why;
    };
    std::vector<Case> cases = {
        {{}, "empty"},
        {{'Q', 'F', 'N', 'T'}, "the header alone"},
        {std::vector<std::uint8_t>(good.begin(), good.end() - 1), "the last byte missing"},
        {std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), "cut in half"},
    };
    // Each damaged copy is pushed first and then changed through back(), so that good stays whole
    // for the next case.
    cases.push_back({good, "a byte too many"});
    cases.back().data.push_back(0);
    cases.push_back({good, "another magic"});
    cases.back().data[0] = 'X';
    cases.push_back({good, "another version"});
    cases.back().data[4] = 2;
    cases.push_back({good, "a glyph of negative width (the first glyph's width)"});
    // Offset 32 holds the top byte of the width, so 0x80 sets the sign bit. The next case writes
    // 0x7f one byte lower, which keeps the number positive but makes it more than eight million.
    cases.back().data[5 + 16 + 8 + 3] = 0x80;
    cases.push_back({good, "a glyph far too wide"});
    cases.back().data[5 + 16 + 8 + 2] = 0x7f;
    cases.push_back({good, "a pixel size of 0"});
    cases.back().data[5] = 0;
    for (const Case& c : cases) {
        const Font font = Font::fromBakedData(c.data);
        EXPECT_FALSE(font.isValid()) << c.why;
        EXPECT_TRUE(font.toBakedData().empty()) << c.why;
        // The canvas starts in one plain grey, so comparing it with a fresh buffer of that grey
        // catches even one touched pixel.
        gui::PixelBuffer pixels(30, 15, 0xff808080u);
        gui::Canvas(pixels).drawText(font, "Aah", gui::Rect{0, 0, 30, 15}, gui::Color{255, 255, 255}, gui::Align::Left);
        EXPECT_EQ(pixels, gui::PixelBuffer(30, 15, 0xff808080u)) << c.why;
    }
}

}  // namespace
}  // namespace quelmar::test
