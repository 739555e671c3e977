// The software renderer: blending, rectangles, bitmap frames, text and PNG files.

#include "gui/Canvas.h"
#include "gui/Png.h"
#include "resources/ControlLayout.h"
#include "resources/Pictures.h"

#include <gtest/gtest.h>

namespace quelmar::test {
namespace {

using namespace gui;

constexpr std::uint32_t kGrey = 0xff808080u;

// Colours are 0xAARRGGBB and coverage runs from 0 to 255. Coverage and source alpha scale the
// source in the same way, which is why the two half cases expect the same grey.
TEST(Blend, CasesOfSourceAlphaAndCoverage) {
    struct Case {
        std::uint32_t dst, src;
        unsigned coverage;
        std::uint32_t expected;
        const char* why;
    };
    // For the half cases, 255 * 128 / 255 gives 128, which is 0x80 in each channel. The target is
    // opaque, so the result stays opaque. The last case starts from a fully transparent target,
    // where the source must not be darkened by the black beneath it.
    const Case cases[] = {
        {kGrey, 0xff102030u, 255, 0xff102030u, "opaque source replaces"},
        {kGrey, 0xff102030u, 0, kGrey, "no coverage leaves the target"},
        {kGrey, 0x00ffffffu, 255, kGrey, "transparent source leaves the target"},
        {0xff000000u, 0xffffffffu, 128, 0xff808080u, "half coverage mixes halfway"},
        {0xff000000u, 0x80ffffffu, 255, 0xff808080u, "half alpha mixes halfway"},
        {0x00000000u, 0x80ff0000u, 255, 0x80ff0000u, "onto nothing the source stays as it is"},
    };
    for (const Case& c : cases) EXPECT_EQ(blendOver(c.dst, c.src, c.coverage), c.expected) << c.why;
}

TEST(Canvas, RectanglesStayInsideTheClip) {
    PixelBuffer pixels(20, 20, kGrey);
    Canvas canvas(pixels);
    canvas.setClip({5, 5, 15, 15});
    // The clip from 5 to 15 and this rectangle share only {5, 5, 15, 10}. The probes sit on both
    // sides of that area's edges: (5, 5) and (14, 9) are inside, the other three are just outside.
    canvas.fillRect({0, 0, 20, 10}, Color{255, 0, 0});
    EXPECT_EQ(pixels.pixel(4, 5), kGrey);
    EXPECT_EQ(pixels.pixel(5, 5), 0xffff0000u);
    EXPECT_EQ(pixels.pixel(14, 9), 0xffff0000u);
    EXPECT_EQ(pixels.pixel(14, 10), kGrey);
    EXPECT_EQ(pixels.pixel(15, 9), kGrey);

    // The clip stays on the canvas until it is replaced. With the old one still set, the corner at
    // (2, 12) would not be drawn.
    canvas.setClip(pixels.bounds());
    canvas.frameRect({2, 12, 8, 18}, Color{0, 0, 255});
    EXPECT_EQ(pixels.pixel(2, 12), 0xff0000ffu);
    // With right 8 and bottom 18 exclusive, (7, 17) is the last corner pixel of the frame.
    EXPECT_EQ(pixels.pixel(7, 17), 0xff0000ffu);
    EXPECT_EQ(pixels.pixel(4, 14), kGrey) << "a frame leaves the inside alone";
    EXPECT_EQ(pixels.pixel(8, 18), kGrey) << "right and bottom are exclusive";
}

TEST(Canvas, DrawsTheChosenFrameOfAStackedBitmap) {
    // Three 2 x 2 frames: red, green, blue; the green one half transparent.
    PixelBuffer strip(2, 6, 0xffff0000u);
    // The strip is created all red, so only the rows of the second and third frame need to be
    // painted over.
    for (int y = 2; y < 4; ++y)
        for (int x = 0; x < 2; ++x) strip.setPixel(x, y, 0x8000ff00u);
    for (int y = 4; y < 6; ++y)
        for (int x = 0; x < 2; ++x) strip.setPixel(x, y, 0xff0000ffu);
    const Bitmap bitmap(strip, 3);
    EXPECT_EQ(bitmap.frameHeight(), 2);
    // The index 7 is clamped to 2, the last of three frames, whose rows are 4 and 5.
    EXPECT_EQ(bitmap.frameRect(7), (Rect{0, 4, 2, 6})) << "the frame index is clamped";

    PixelBuffer pixels(4, 4, 0xff000000u);
    Canvas canvas(pixels);
    canvas.drawBitmapFrame(bitmap, 2, {1, 1});
    EXPECT_EQ(pixels.pixel(1, 1), 0xff0000ffu);
    EXPECT_EQ(pixels.pixel(2, 2), 0xff0000ffu);
    EXPECT_EQ(pixels.pixel(3, 3), 0xff000000u);
    // Relies on the opaque blue frame drawn just before at the same place. Alpha 0x80 is 128 of
    // 255, so green becomes 128 (0x80) and the blue below keeps 127 (0x7f).
    canvas.drawBitmapFrame(bitmap, 1, {1, 1});
    EXPECT_EQ(pixels.pixel(1, 1), 0xff00807fu) << "half green over blue";
}

struct TextFixture : ::testing::Test {
    std::shared_ptr<const Font> font = resources::loadFont(resources::kFont11);

    // The box around every pixel that differs from the background.
    static Rect ink(const PixelBuffer& p, std::uint32_t background) {
        // Starts inside out, with left and top at the far edges and right and bottom at 0, so the
        // first differing pixel sets all four sides. If no pixel differs it stays that way, and
        // the caller has to check isEmpty() before using it.
        Rect r{p.width(), p.height(), 0, 0};
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                if (p.pixel(x, y) != background) r = {std::min(r.left, x), std::min(r.top, y),
                                                      std::max(r.right, x + 1), std::max(r.bottom, y + 1)};
        return r;
    }
};

// Checks where the ink lands instead of comparing exact pixels, so the test states the rules of
// the layout and does not depend on the shape of a single glyph.
TEST_F(TextFixture, TextIsAntiAliasedAlignedAndClipped) {
    ASSERT_TRUE(font);
    const Rect box{10, 10, 110, 21};
    struct Case {
        Align align;
        const char* why;
    };
    for (const Case c : {Case{Align::Left, "left"}, Case{Align::Center, "centre"}, Case{Align::Right, "right"}}) {
        PixelBuffer pixels(120, 30, kGrey);
        Canvas canvas(pixels);
        canvas.drawText(*font, "Volume", box, Color{255, 255, 255}, c.align, 2);
        const Rect r = ink(pixels, kGrey);
        ASSERT_FALSE(r.isEmpty()) << c.why;
        // Intersecting with the box leaves the ink rectangle unchanged only if it lies wholly
        // inside.
        EXPECT_TRUE(box.intersected(r) == r) << c.why << ": ink outside the box";
        if (c.align == Align::Left) {
            EXPECT_LE(r.left - box.left, 3) << c.why;
        } else if (c.align == Align::Right) {
            EXPECT_LE(box.right - r.right, 3) << c.why;
        } else {
            // The room on the left and on the right may differ by 2 pixels, since halves are lost
            // when centring and glyphs have uneven space at their sides.
            EXPECT_LE(std::abs((r.left - box.left) - (box.right - r.right)), 2) << c.why;
        }
        // Capitals centred vertically: as much room above as below, within a pixel.
        EXPECT_LE(std::abs((r.top - box.top) - (box.bottom - r.bottom)), 1) << c.why;
        // Anti-aliased: edge pixels between the background and the text colour exist.
        bool partial = false;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const std::uint32_t p = pixels.pixel(x, y);
                // Any colour other than pure background or pure text must be a blend of the two,
                // so one such pixel is proof enough.
                partial |= p != kGrey && p != 0xffffffffu;
            }
        EXPECT_TRUE(partial) << c.why;
    }
    // A text far wider than its box is cut at the box.
    PixelBuffer pixels(120, 30, kGrey);
    Canvas canvas(pixels);
    // The box is 40 pixels wide on a canvas of 120, so text that runs over has room on both sides
    // to leave ink where this check would find it.
    canvas.drawText(*font, "A very long text that does not fit", Rect{20, 5, 60, 20}, Color{255, 255, 255},
                    Align::Center);
    const Rect cut = ink(pixels, kGrey);
    EXPECT_TRUE((Rect{20, 5, 60, 20}.intersected(cut) == cut));
}

TEST_F(TextFixture, FontMetricsAndCaretPositions) {
    ASSERT_TRUE(font);
    EXPECT_EQ(font->pixelSize(), 11);
    EXPECT_GE(font->capHeight(), 7);
    EXPECT_LE(font->capHeight(), 9);
    // One position before each character and one after the last, so three characters give four.
    // The first is 0 and the last equals the text width, which lets a caret be placed at either
    // end.
    const std::vector<int> carets = font->caretPositions("Mix");
    ASSERT_EQ(carets.size(), 4u);
    EXPECT_EQ(carets[0], 0);
    EXPECT_TRUE(std::is_sorted(carets.begin(), carets.end()));
    EXPECT_EQ(carets.back(), font->textWidth("Mix"));

    const std::uint8_t notAFont[] = {1, 2, 3, 4};
    const Font broken = Font::fromBakedData(notAFont);
    EXPECT_FALSE(broken.isValid());
    PixelBuffer pixels(40, 20, kGrey);
    // Drawing with a font that failed to load must be harmless, because callers may pass it on
    // without asking isValid().
    Canvas(pixels).drawText(broken, "text", Rect{0, 0, 40, 20}, Color{255, 255, 255}, Align::Left);
    EXPECT_EQ(pixels, PixelBuffer(40, 20, kGrey));
}

TEST(Png, RoundTripKeepsEveryPixelAndAlpha) {
    PixelBuffer pixels(7, 5);
    // Gives neighbouring pixels different values in red, green and alpha, so swapped channels or
    // mixed-up rows cannot pass. At x = 6, y = 4 red is 180, green 200 and alpha 255 - 120 = 135,
    // the lowest alpha in the picture.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) pixels.setPixel(x, y, Color{std::uint8_t(x * 30), std::uint8_t(y * 50), 77,
                                                                std::uint8_t(255 - x * y * 5)}.argb());
    const std::vector<std::uint8_t> file = encodePng(pixels);
    ASSERT_FALSE(file.empty());
    const std::optional<PixelBuffer> back = decodePng(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, pixels);

    // Begins like a PNG signature but goes wrong at the fifth byte, so a check of the first four
    // alone would let it through. Empty data and a path that cannot be opened must also end in an
    // empty optional.
    const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
    EXPECT_FALSE(decodePng(garbage));
    EXPECT_FALSE(decodePng({}));
    EXPECT_FALSE(readPng("/nonexistent/file.png"));
}

}  // namespace
}  // namespace quelmar::test
