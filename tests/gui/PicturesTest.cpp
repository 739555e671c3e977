// The embedded pictures and the control layout: sizes and frames as the layout needs them, the
// geometry rules of the layout, and pictures that agree with the controls drawn over them.

#include "tests/gui/LayoutFrame.h"

#include "gui/Controls.h"
#include "gui/TextControls.h"
#include "resources/ControlLayout.h"
#include "resources/Pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

namespace quelmar::test {
namespace {

using namespace resources;

// Compares each decoded picture with its table entry, since the layout checks further down read
// sizes from the table and not from the pixels.
TEST(Pictures, EachHasTheSizeAndFramesOfTheTable) {
    for (const PictureEntry& entry : kPictures) {
        const std::shared_ptr<const gui::Bitmap> bitmap = loadPicture(entry.id);
        ASSERT_TRUE(bitmap) << entry.id;
        EXPECT_EQ(bitmap->width(), entry.width) << entry.id;
        EXPECT_EQ(bitmap->height(), entry.height) << entry.id;
        EXPECT_EQ(bitmap->frameCount(), entry.frames) << entry.id;
        // Frames are stacked vertically, so the height must divide evenly. The knob strip, for
        // example, has 92 frames of 21 rows, 1932 in all.
        EXPECT_EQ(entry.height % entry.frames, 0) << entry.id;
    }
    // Unknown ids give null from the loader and empty data from the file lookup.
    EXPECT_EQ(loadPicture(214), nullptr);
    EXPECT_TRUE(pictureFile(999).empty());
    // The background is opaque: nothing of the host's window shows through.
    const auto background = loadPicture(kBackgroundPicture);
    // The span covers 672 * 410 = 275520 pixels, the whole window. ASSERT stops at the first bad
    // pixel, where EXPECT could print a message for each one.
    for (std::uint32_t p : std::span(background->pixels().data(), std::size_t(672 * 410)))
        ASSERT_EQ(p >> 24, 0xffu);
}

// Guards against a strip whose states look alike, which would leave a click without visible
// effect. Only neighbouring frames are compared, so in a longer strip two frames further apart
// could still be equal.
TEST(Pictures, FramesOfTwoStatePicturesDiffer) {
    for (int id : {kLedPicture, kPreviousProgramPicture, kNextProgramPicture, kLoadPatchPicture, kSavePicture,
                   kLoadBankPicture, kShapeSwitchPicture}) {
        const auto bitmap = loadPicture(id);
        for (int f = 1; f < bitmap->frameCount(); ++f) {
            EXPECT_NE(bitmap->pixels().copy(bitmap->frameRect(f - 1)), bitmap->pixels().copy(bitmap->frameRect(f)))
                << id << " frame " << f;
        }
    }
}

// The direction of a knob frame's pointer: the brightness-weighted mean angle of its bright
// pixels, in degrees clockwise from 12 o'clock.
float pointerAngle(const gui::Bitmap& knob, int frame) {
    // Rows are counted from the top of this frame, so r.top has to be added when reading from the
    // strip, while the angle is worked out in the frame's own coordinates.
    const gui::Rect r = knob.frameRect(frame);
    double sx = 0, sy = 0;
    for (int y = 0; y < r.height(); ++y) {
        for (int x = 0; x < r.width(); ++x) {
            const gui::Color c = gui::Color::fromArgb(knob.pixels().pixel(x, r.top + y));
            // The smallest channel is high only for nearly white pixels. A bright but coloured
            // pixel such as 255, 200, 40 counts as 40 and is left out, so the coloured parts of
            // the knob do not pull the angle.
            const int light = std::min({c.r, c.g, c.b});
            if (light < 200 || c.a < 128) continue;
            // Adding 0.5 takes the centre of the pixel, and 10.5 is the middle of a 21-pixel
            // frame. Pixel 10 therefore lies exactly at distance 0.
            const double dx = x + 0.5 - 10.5;
            const double dy = y + 0.5 - 10.5;
            const double d = std::hypot(dx, dy);
            // The centre pixel has no direction, and dividing by its distance of 0 below would
            // spoil both sums.
            if (d < 1.0) continue;
            // Dividing by d makes each pixel a unit vector, so pixels far out weigh no more than
            // near ones and only brightness counts. Summing vectors also avoids averaging angles
            // across the jump at 180 degrees.
            sx += light * dx / d;
            sy += light * dy / d;
        }
    }
    // Screen y grows downwards, hence -sy, and the swapped arguments put zero at the top. A
    // pointer straight up has sums (0, -1) and gives 0, one to the right has (1, 0) and gives 90.
    return float(std::atan2(sx, -sy) * 180.0 / std::numbers::pi);
}

TEST(Pictures, KnobPointerTurnsWithTheValueOverTheWholeTravel) {
    const auto knob = loadPicture(kKnobPicture);
    for (int frame = 0; frame < 92; ++frame) {
        // The 92 frames span 91 steps, so frame 0 sits at the start angle and frame 91 at the
        // start plus the whole sweep. The tolerance of 6 degrees leaves room for the coarse pixels
        // of so small a knob.
        const float expected = gui::AnimKnob::kStartAngle + gui::AnimKnob::kSweep * float(frame) / 91.f;
        EXPECT_NEAR(pointerAngle(*knob, frame), expected, 6.f) << "frame " << frame;
    }
}

TEST(Pictures, SliderHandleAndKnobHaveTransparentCorners) {
    // So that they sit on the panel without a box around them.
    const auto knob = loadPicture(kKnobPicture);
    const auto handle = loadPicture(kSliderHandlePicture);
    EXPECT_EQ(knob->pixels().pixel(0, 0) >> 24, 0u);
    // The top right corner of the last frame: x is 20 of 0 to 20, and y is 91 * 21 = 1911, the
    // first row of frame 91.
    EXPECT_EQ(knob->pixels().pixel(20, 91 * 21) >> 24, 0u);
    EXPECT_LT(handle->pixels().pixel(0, 0) >> 24, 128u);
    EXPECT_EQ(handle->pixels().pixel(5, 5) >> 24, 0xffu);
}

// The counts add up to 54. Reading a missing kind through operator[] gives 0, so a kind that
// vanished from the table fails its line instead of going unnoticed.
TEST(ControlLayout, CountsOfEachKind) {
    std::map<ControlKind, int> counts;
    for (const ControlEntry& c : kControlLayout) ++counts[c.kind];
    EXPECT_EQ(counts[ControlKind::Knob], 24);
    EXPECT_EQ(counts[ControlKind::Slider], 7);
    EXPECT_EQ(counts[ControlKind::ShapeSwitch], 3);
    EXPECT_EQ(counts[ControlKind::OnOffButton], 3);
    EXPECT_EQ(counts[ControlKind::KickButton], 6);
    EXPECT_EQ(counts[ControlKind::ValueDisplay], 8);
    EXPECT_EQ(counts[ControlKind::TextField], 2);
    EXPECT_EQ(counts[ControlKind::StatusLine], 1);
}

TEST(ControlLayout, GeometryRules) {
    for (std::size_t i = 0; i < kControlLayout.size(); ++i) {
        const ControlEntry& c = kControlLayout[i];
        // Failure messages use the 1-based row number, the same number that row() and
        // makeLayoutFrame() take.
        const int rowNumber = int(i) + 1;
        const LayoutRect& r = c.rect;
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= kWindowWidth && r.bottom <= kWindowHeight) << rowNumber;
        // Looked up for each row, but null is only a failure for the kinds that draw their own
        // picture. Text kinds must have picture 0.
        const PictureEntry* picture = findPicture(c.picture);
        switch (c.kind) {
        case ControlKind::Knob:
        case ControlKind::ShapeSwitch:
        case ControlKind::OnOffButton:
        case ControlKind::KickButton:
            ASSERT_TRUE(picture) << rowNumber;
            EXPECT_EQ(r.width(), picture->width) << rowNumber;
            EXPECT_EQ(r.height(), picture->frameHeight()) << rowNumber;
            break;
        case ControlKind::Slider:
            EXPECT_EQ(r.width(), findPicture(kSliderTrackPicture)->width) << rowNumber;
            EXPECT_EQ(r.height(), findPicture(kSliderHandlePicture)->height) << rowNumber;
            EXPECT_EQ(c.handleMinX, r.left) << rowNumber;
            // The handle is 11 pixels wide on a track of 121, so its left edge can travel 110
            // pixels. For the slider that starts at 69 the far end is 179.
            EXPECT_EQ(c.handleMaxX, r.left + 121 - 11) << rowNumber;
            EXPECT_EQ(c.freeClick, c.tag != 57) << rowNumber << ": only the formant type slider has no free click";
            break;
        default:
            EXPECT_EQ(c.picture, 0) << rowNumber;
            EXPECT_TRUE(c.font == kFont11 || c.font == kFont10) << rowNumber;
            break;
        }
        // No two controls overlap.
        for (std::size_t j = 0; j < i; ++j) {
            const LayoutRect& o = kControlLayout[j].rect;
            EXPECT_TRUE(r.right <= o.left || o.right <= r.left || r.bottom <= o.top || o.bottom <= r.top)
                << "rows " << j + 1 << " and " << rowNumber;
        }
    }
}

TEST(ControlLayout, TagsAndDefaults) {
    std::set<int> tags;
    for (const ControlEntry& c : kControlLayout) {
        if (c.kind == ControlKind::ValueDisplay) {
            // Value displays take no input and share kNoTag, so they must skip the check for
            // unique tags below.
            EXPECT_EQ(c.tag, kNoTag);
            EXPECT_NE(c.text, DisplayText::None);
            continue;
        }
        // insert() reports false in second when the tag is already in the set, which is how a
        // duplicate is found.
        EXPECT_TRUE(tags.insert(c.tag).second) << "tag " << c.tag << " twice";
    }
    // Parameters without a control, and the unused action tag 71.
    for (int tag : {16, 17, 22, 23, 25, 26, 27, 28, 29, 31, 40, 48, 71}) EXPECT_EQ(rowOfTag(tag), 0) << tag;
    struct Case {
        int tag;
        float defaultValue;
    };
    for (const Case c : {Case{18, 1.f}, Case{19, 0.f}, Case{24, 1.f}, Case{57, 0.f}, Case{59, 0.f}, Case{60, 1.f},
                         Case{61, 1.f}, Case{62, 0.f}, Case{63, 0.5f}, Case{0, 0.f}, Case{49, 0.5f}}) {
        // rowOfTag() gives 0 for a tag without a row, so the tags listed here must all belong to a
        // control.
        const ControlEntry& entry = row(rowOfTag(c.tag));
        EXPECT_TRUE(entry.hasDefault) << c.tag;
        EXPECT_EQ(entry.defaultValue, c.defaultValue) << c.tag;
    }
    EXPECT_EQ(row(9).syncParameter, 52);
    EXPECT_EQ(row(12).syncParameter, 56);
    EXPECT_EQ(row(53).shows, kProgramPosition);
    EXPECT_EQ(row(45).style, TextStyle::Status);
    EXPECT_EQ(row(45).align, TextAlign::Left);
    EXPECT_EQ(row(52).align, TextAlign::Left);
    EXPECT_EQ(row(54).align, TextAlign::Center);
}

TEST(ControlLayout, TextControlsBlendIntoTheirPaintedFields) {
    // A panel-style control fills its rectangle with panel blue, a status line with black; the
    // background has the same colour there, so only the text shows.
    const auto background = loadPicture(kBackgroundPicture);
    for (const ControlEntry& c : kControlLayout) {
        if (c.style == TextStyle::None) continue;
        const Rgb back = backColor(c.style);
        // The Rgb is built into an opaque colour, so the comparison with the background pixel
        // covers alpha as well as the three channels.
        const std::uint32_t expected = gui::Color{back.r, back.g, back.b}.argb();
        for (int y = c.rect.top; y < c.rect.bottom; ++y)
            for (int x = c.rect.left; x < c.rect.right; ++x)
                ASSERT_EQ(background->pixels().pixel(x, y), expected) << c.label << " at " << x << "," << y;
    }
}

TEST(ControlLayout, ExtremeValuesShowTheEndFrames) {
    // Knob, shape switch and slider of the layout at 0 and at 1, on the rendered window.
    for (float value : {0.f, 1.f}) {
        // Rows 20, 17 and 1 are the knob, the shape switch and the slider. They do not overlap, so
        // the order in which they are composed below does not matter between them.
        auto frame = makeLayoutFrame({20, 17, 1}, nullptr);
        for (const auto& control : frame->controls()) control->setValue(value);
        frame->redraw();
        const gui::PixelBuffer& shown = frame->pixels();
        // The bool becomes 0 or 1 and then serves as a factor: last * 91 picks knob frame 0 or 91,
        // last * 3 picks switch frame 0 or 3.
        const int last = value == 1.f;
        // Compose by hand: background, then the expected frame.
        gui::PixelBuffer expected = loadPicture(kBackgroundPicture)->pixels();
        gui::Canvas canvas(expected);
        canvas.drawBitmapFrame(*loadPicture(kKnobPicture), last * 91, {157, 152});
        canvas.drawBitmapFrame(*loadPicture(kShapeSwitchPicture), last * 3, {67, 147});
        canvas.drawBitmapFrame(*loadPicture(kSliderTrackPicture), 0, {69, 304});
        // Drawn after the track because the handle lies on top of it. It moves from x = 69 to 179,
        // the 110 pixels of travel that the geometry test demands.
        canvas.drawBitmapFrame(*loadPicture(kSliderHandlePicture), 0, {last ? 179 : 69, 304});
        EXPECT_EQ(shown, expected) << "value " << value;
    }
}

TEST(ControlLayout, SwitchThirdsShowPulsAndSaw) {
    auto frame = makeLayoutFrame({17}, nullptr);
    const auto strip = loadPicture(kShapeSwitchPicture);
    for (int position : {1, 2}) {
        // Four positions lie three steps apart, so 1/3 and 2/3 must select frames 1 and 2. These
        // values are not exact in float, so a conversion that cuts off slightly too early would
        // show the frame before.
        frame->controls()[0]->setValue(float(position) / 3.f);
        frame->redraw();
        gui::PixelBuffer expected = loadPicture(kBackgroundPicture)->pixels();
        gui::Canvas(expected).drawBitmapFrame(*strip, position, {67, 147});
        EXPECT_EQ(frame->pixels(), expected) << position;
    }
}

}  // namespace
}  // namespace quelmar::test
