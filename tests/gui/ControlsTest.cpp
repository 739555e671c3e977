// The bitmap controls: which frame they show, and how they answer the mouse and the wheel.

#include "tests/gui/Recorder.h"

#include "gui/Controls.h"
#include "gui/Frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quelmar::test {
namespace {

using namespace gui;

// A film strip whose frame k is filled with the colour 0xff0000kk, so a rendered pixel tells
// which frame is drawn.
std::shared_ptr<const Bitmap> numberedStrip(int width, int frameHeight, int frames) {
    PixelBuffer pixels(width, frameHeight * frames);
    // Frames are stacked from top to bottom, so y / frameHeight is the frame: with 21-pixel
    // frames, rows 42 to 62 belong to frame 2. The number goes into the lowest byte, which limits
    // a strip to 256 distinguishable frames.
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < width; ++x) pixels.setPixel(x, y, 0xff000000u | std::uint32_t(y / frameHeight));
    return std::make_shared<const Bitmap>(std::move(pixels), frames);
}

// The frame number a control shows, read from the rendered frame buffer at a point.
int shownFrame(Frame& frame, Point at) {
    frame.redraw();
    return int(frame.pixels().pixel(at.x, at.y) & 0xff);
}

// The frame takes ownership of the knob, and knob is a plain pointer to it. The recorder is
// declared first so that it outlives the frame and the knob, which is given its address. The 92
// frames have indexes 0 to 91.
struct KnobFixture : ::testing::Test {
    Recorder recorder;
    Frame frame{100, 100};
    AnimKnob* knob = frame.add(std::make_unique<AnimKnob>(Rect{40, 40, 61, 61}, &recorder, 7, numberedStrip(21, 21, 92)));
    static constexpr Point kCentre{50, 50};  // the pixel whose centre is the knob's centre

    // Presses at the first point, moves through the others and releases at the last, with the same
    // modifiers throughout. The path needs at least one point; a single point makes a click
    // without a move.
    void drag(std::initializer_list<Point> path, unsigned modifiers = kNoModifiers) {
        auto it = path.begin();
        frame.mouseDown(*it, MouseButton::Left, modifiers);
        for (++it; it != path.end(); ++it) frame.mouseMove(*it, modifiers);
        frame.mouseUp(*(path.end() - 1), MouseButton::Left, modifiers);
    }
};

TEST_F(KnobFixture, ShowsFrameFloorOfValueTimes91) {
    struct Case {
        float value;
        int frame;
        const char* why;
    };
    const Case cases[] = {
        {0.f, 0, "minimum shows the first frame"},
        {1.f, 91, "maximum shows the last frame"},
        {0.5f, 45, "floor(45.5)"},
        {1.f / 91.f, 1, "one step"},
        {0.9999f, 90, "just below the maximum"},
        {-0.2f, 0, "below the range"},
        {1.7f, 91, "above the range"},
        {std::nanf(""), 0, "not a number"},
    };
    // The index and the drawn pixel are checked separately, so a wrong offset into the strip shows
    // even when the index is right. 0.9999 * 91 is 90.99 and must give 90, which rounding to the
    // nearest frame would miss.
    for (const Case& c : cases) {
        knob->setValue(c.value);
        EXPECT_EQ(knob->frameIndex(), c.frame) << c.why;
        EXPECT_EQ(shownFrame(frame, kCentre), c.frame) << c.why;
    }
}

TEST_F(KnobFixture, LinearDragSpans200PixelsRightOrUpAndShiftIsFiner) {
    frame.setKnobMode(KnobMode::Linear);
    knob->setValue(0.25f);
    // The full travel is 200 pixels, so 50 pixels to the right add 0.25 to the starting 0.25. The
    // stop at (60, 50) shows that the parts of a drag add up to the whole distance.
    drag({kCentre, {60, 50}, {100, 50}});
    EXPECT_FLOAT_EQ(knob->value(), 0.5f) << "50 pixels right";
    drag({kCentre, {50, 30}});
    EXPECT_FLOAT_EQ(knob->value(), 0.6f) << "20 pixels up";
    drag({kCentre, {50, 50 + 400}});
    EXPECT_FLOAT_EQ(knob->value(), 0.f) << "far down stops at 0";
    drag({kCentre, {50 + 100, 50}}, kShift);
    EXPECT_FLOAT_EQ(knob->value(), 0.05f) << "shift: 100 pixels are a twentieth";
    // Turning back after hitting an end acts at once.
    knob->setValue(0.9f);
    // The 100 pixels would lead to 1.4 and are cut to 1, and the 10 pixels back then give 0.95. If
    // the overshoot were kept, 0.9 + 90 / 200 would still be above 1 and the knob would not move.
    drag({kCentre, {150, 50}, {140, 50}});
    EXPECT_FLOAT_EQ(knob->value(), 0.95f);
}

TEST_F(KnobFixture, CircularDragFollowsThePointerAngle) {
    struct Case {
        Point to;
        float value;
        const char* why;
    };
    // Angles clockwise from 12 o'clock; the travel runs from -135 to +135 degrees.
    const Case cases[] = {
        {{50, 20}, 0.5f, "straight up is the middle"},
        {{80, 50}, 225.f / 270.f, "3 o'clock"},
        {{20, 50}, 45.f / 270.f, "9 o'clock"},
        {{80, 80}, 1.f, "lower right: the end of the travel"},
        {{20, 80}, 0.f, "lower left: the start of the travel"},
    };
    for (const Case& c : cases) {
        knob->setValue(0.5f);
        // The value is (angle + 135) / 270, so 3 o'clock gives (90 + 135) / 270 = 0.833. The press
        // is on the centre, where the pointer has no angle; the move to (50, 35), straight up,
        // gives it one that agrees with the starting 0.5.
        drag({kCentre, {50, 35}, c.to});
        EXPECT_NEAR(knob->value(), c.value, 0.01f) << c.why;
    }
    // From the right, through the gap at the bottom to its left side: the knob rests at the
    // maximum while the pointer is in the gap, and follows again once it is out.
    knob->setValue(0.5f);
    frame.mouseDown(kCentre, MouseButton::Left, kNoModifiers);
    // The angles are about 108, 173, -173 and -141 degrees. The first is within the travel and the
    // others lie in the gap beyond 135 and -135, so the value must not jump to 0 when the sign
    // changes. At (20, 50) the angle is -90, which gives 45 / 270.
    for (const Point p : {Point{80, 60}, Point{55, 90}, Point{45, 90}, Point{30, 75}}) frame.mouseMove(p, kNoModifiers);
    EXPECT_FLOAT_EQ(knob->value(), 1.f);
    frame.mouseMove({20, 50}, kNoModifiers);
    frame.mouseUp({20, 50}, MouseButton::Left, kNoModifiers);
    EXPECT_NEAR(knob->value(), 45.f / 270.f, 0.01f);
}

TEST_F(KnobFixture, AltSwapsCircularAndLinear) {
    knob->setValue(0.5f);
    // 20 pixels of 200 add 0.1. In circular mode the pointer at 3 o'clock would give 0.833, so the
    // result tells the two modes apart.
    drag({kCentre, {70, 50}}, kAlt);  // circular host mode, Alt: linear, 20 pixels right
    EXPECT_FLOAT_EQ(knob->value(), 0.6f);
    frame.setKnobMode(KnobMode::Linear);
    drag({kCentre, {50, 35}, {80, 50}}, kAlt);  // linear host mode, Alt: circular
    EXPECT_NEAR(knob->value(), 225.f / 270.f, 0.01f);
}

TEST_F(KnobFixture, RelativeCircularMovesByTheAngleTurned) {
    frame.setKnobMode(KnobMode::RelativeCircular);
    knob->setValue(0.2f);
    // The press is 8 pixels above the centre because this mode needs an angle to start from. The
    // quarter turn adds 90 / 270 to 0.2 and gives 0.533, where the plain circular mode would go to
    // 0.833.
    drag({{50, 42}, {80, 50}});  // from 12 to 3 o'clock: a quarter turn clockwise
    EXPECT_NEAR(knob->value(), 0.2f + 90.f / 270.f, 0.01f);
}

TEST_F(KnobFixture, OneReportPerChangeInsideBeginAndEnd) {
    frame.setKnobMode(KnobMode::Linear);
    knob->setValue(0.5f);
    // Two pixels right add 0.01, the repeated point changes nothing and is not reported, two more
    // pixels add 0.01, and one pixel up adds 0.005. Begin carries the value before the drag and
    // End the final one.
    drag({kCentre, {52, 50}, {52, 50}, {54, 50}, {54, 49}});
    const std::vector<Report> expected{{Report::Begin, 7, 0.5f}, {Report::Value, 7, 0.51f},
                                       {Report::Value, 7, 0.52f}, {Report::Value, 7, 0.525f},
                                       {Report::End, 7, 0.525f}};
    ASSERT_EQ(recorder.reports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder.reports[i].kind, expected[i].kind) << i;
        EXPECT_EQ(recorder.reports[i].tag, 7);
        EXPECT_NEAR(recorder.reports[i].value, expected[i].value, 1e-6f) << i;
    }
}

TEST_F(KnobFixture, WheelStepsAndControlClickRestoresTheDefault) {
    struct Case {
        float start;
        float notches;
        unsigned modifiers;
        float end;
        bool reported;
        const char* why;
    };
    const Case cases[] = {
        {0.5f, 1.f, kNoModifiers, 0.6f, true, "a notch up"},
        {0.5f, -2.f, kNoModifiers, 0.3f, true, "two notches down"},
        {0.5f, 1.f, kShift, 0.51f, true, "shift: a hundredth"},
        {0.95f, 1.f, kNoModifiers, 1.f, true, "kept at 1"},
        {0.05f, -1.f, kNoModifiers, 0.f, true, "kept at 0"},
        {1.f, 1.f, kNoModifiers, 1.f, false, "no change, no report"},
    };
    for (const Case& c : cases) {
        knob->setValue(c.start);
        recorder.clear();
        EXPECT_TRUE(frame.wheel(kCentre, c.notches, c.modifiers));
        EXPECT_NEAR(knob->value(), c.end, 1e-6f) << c.why;
        EXPECT_EQ(recorder.count(Report::Value), c.reported ? 1 : 0) << c.why;
    }
    EXPECT_FALSE(frame.wheel({5, 5}, 1.f, kNoModifiers)) << "nothing under the pointer";

    knob->setDefaultValue(0.25f);
    knob->setValue(0.8f);
    recorder.clear();
    // The press restores the default and reports it once. The path then goes 40 pixels right and
    // 40 up, which would turn the knob if the press had also started a drag.
    drag({kCentre, {90, 10}}, kControl);
    EXPECT_FLOAT_EQ(knob->value(), 0.25f) << "and the drag after it does nothing";
    EXPECT_EQ(recorder.values(), std::vector<float>{0.25f});
}

TEST(Knob, OtherButtonsAreIgnored) {
    Recorder recorder;
    Frame frame{50, 50};
    auto* knob = frame.add(std::make_unique<AnimKnob>(Rect{0, 0, 21, 21}, &recorder, 1, numberedStrip(21, 21, 92)));
    EXPECT_FALSE(frame.mouseDown({10, 10}, MouseButton::Right, kNoModifiers));
    frame.mouseMove({40, 10}, kNoModifiers);
    EXPECT_EQ(knob->value(), 0.f);
    EXPECT_TRUE(recorder.reports.empty());
}

// The slider is 121 pixels wide and its handle 11, so the handle's left edge travels 110 pixels,
// from 69 to 179. One pixel is therefore 1 / 110 of the value.
struct SliderFixture : ::testing::Test {
    Recorder recorder;
    Frame frame{200, 40};
    // The handle is a white 11 x 11 square, the track black; row 1 of the editor's layout.
    HorizontalSlider* slider = frame.add(std::make_unique<HorizontalSlider>(
        Rect{69, 10, 190, 21}, &recorder, 49, 69, 179,
        std::make_shared<const Bitmap>(PixelBuffer(11, 11, 0xffffffffu)),
        std::make_shared<const Bitmap>(PixelBuffer(121, 11, 0xff000000u))));

    int renderedHandleLeft() {
        frame.redraw();
        for (int x = 0; x < frame.width(); ++x)
            if (frame.pixels().pixel(x, 15) == 0xffffffffu) return x;
        return -1;
    }
};

TEST_F(SliderFixture, HandleTravelsFromMinimumToMaximumPosition) {
    struct Case {
        float value;
        int left;
    };
    for (const Case c : {Case{0.f, 69}, Case{1.f, 179}, Case{0.5f, 124}, Case{-1.f, 69}, Case{2.f, 179}}) {
        slider->setValue(c.value);
        EXPECT_EQ(slider->handleLeft(), c.left) << c.value;
        EXPECT_EQ(renderedHandleLeft(), c.left) << c.value;
    }
}

TEST_F(SliderFixture, ClickBesideTheHandleCentresItThenDrags) {
    slider->setValue(0.f);
    // The 11-pixel handle has 5 pixels on each side of its middle one, so a press at 150 puts the
    // left edge at 145. The press itself changes the value and makes the first of the three value
    // reports.
    frame.mouseDown({150, 15}, MouseButton::Left, kNoModifiers);
    EXPECT_EQ(slider->handleLeft(), 145) << "handle centred on the pointer";
    frame.mouseMove({161, 15}, kNoModifiers);
    EXPECT_EQ(slider->handleLeft(), 156) << "and follows it";
    // This move stays in place, so it changes no value and is not reported, but the finer scale
    // counts from here. The next 11 pixels then act as 1.1, which is 0.01 of the value.
    frame.mouseMove({161, 15}, kShift);  // shift pressed: from here ten times slower
    frame.mouseMove({172, 15}, kShift);
    frame.mouseUp({172, 15}, MouseButton::Left, kShift);
    EXPECT_NEAR(slider->value(), (156.f - 69.f) / 110.f + 0.01f, 1e-5f);
    EXPECT_EQ(recorder.count(Report::Begin), 1);
    EXPECT_EQ(recorder.count(Report::End), 1);
    EXPECT_EQ(recorder.count(Report::Value), 3);
}

TEST_F(SliderFixture, WithoutFreeClickOnlyTheHandleMoves) {
    slider->setFreeClick(false);
    slider->setValue(0.f);
    EXPECT_FALSE(frame.mouseDown({150, 15}, MouseButton::Left, kNoModifiers));
    frame.mouseMove({160, 15}, kNoModifiers);
    frame.mouseUp({160, 15}, MouseButton::Left, kNoModifiers);
    EXPECT_EQ(slider->value(), 0.f);
    EXPECT_TRUE(recorder.reports.empty());

    // The handle covers 69 to 79 and is grabbed 3 pixels from its left edge. That offset is kept,
    // so 55 pixels of 110 give exactly 0.5; centring the handle on the pointer would end at 122
    // instead of 124.
    EXPECT_TRUE(frame.mouseDown({72, 15}, MouseButton::Left, kNoModifiers));
    frame.mouseMove({72 + 55, 15}, kNoModifiers);
    frame.mouseUp({72 + 55, 15}, MouseButton::Left, kNoModifiers);
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
}

TEST_F(SliderFixture, WheelAndControlClick) {
    slider->setValue(0.5f);
    frame.wheel({100, 15}, 1.f, kNoModifiers);
    EXPECT_FLOAT_EQ(slider->value(), 0.6f);
    frame.wheel({100, 15}, -1.f, kShift);
    EXPECT_FLOAT_EQ(slider->value(), 0.59f);
    slider->setDefaultValue(0.5f);
    frame.mouseDown({80, 15}, MouseButton::Left, kControl);
    frame.mouseUp({80, 15}, MouseButton::Left, kControl);
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
}

struct SwitchFixture : ::testing::Test {
    Recorder recorder;
    Frame frame{100, 60};
    HorizontalSwitch* shape =
        frame.add(std::make_unique<HorizontalSwitch>(Rect{67, 10, 88, 36}, &recorder, 4, 4, numberedStrip(21, 26, 4)));
};

TEST_F(SwitchFixture, ShowsFrameFloorOfValueTimes3) {
    struct Case {
        float value;
        int frame;
    };
    // 0.3 * 3 is 0.9 and 0.99 * 3 is 2.97, so both show the frame below. The thirds must land on 1
    // and 2 in spite of float rounding.
    for (const Case c : {Case{0.f, 0}, Case{1.f / 3.f, 1}, Case{2.f / 3.f, 2}, Case{1.f, 3}, Case{0.3f, 0},
                         Case{0.99f, 2}}) {
        shape->setValue(c.value);
        EXPECT_EQ(shownFrame(frame, {77, 20}), c.frame) << c.value;
    }
}

TEST_F(SwitchFixture, PointerDistanceSelectsThePosition) {
    struct Case {
        int d;
        float value;
    };
    // The 21-pixel width splits after 5, 10 and 15.
    const Case cases[] = {{0, 0.f}, {5, 0.f}, {6, 1.f / 3.f}, {10, 1.f / 3.f}, {11, 2.f / 3.f},
                          {15, 2.f / 3.f}, {16, 1.f}, {20, 1.f}, {-4, 0.f}, {30, 1.f}};
    // 21 / 4 is 5.25, so 5 is the last offset of the first position and 6 the first of the second.
    // Offsets outside the width give the nearest end.
    for (const Case& c : cases) EXPECT_EQ(shape->valueForOffset(c.d), c.value) << c.d;

    // A press and the moves with the button down; each change reported once.
    frame.mouseDown({67 + 3, 20}, MouseButton::Left, kNoModifiers);
    // The press at offset 3 selects 0, which the switch already holds, so it reports nothing.
    // Offset 8 reports 1/3, offset 9 is in the same quarter, and 40 lies past the right edge and
    // reports 1.
    frame.mouseMove({67 + 8, 20}, kNoModifiers);
    frame.mouseMove({67 + 9, 20}, kNoModifiers);
    frame.mouseMove({67 + 40, 20}, kNoModifiers);
    frame.mouseUp({67 + 40, 20}, MouseButton::Left, kNoModifiers);
    EXPECT_EQ(recorder.values(), (std::vector<float>{1.f / 3.f, 1.f}));
    frame.mouseDown({67 + 12, 20}, MouseButton::Left, kControl);
    frame.mouseUp({67 + 12, 20}, MouseButton::Left, kControl);
    EXPECT_EQ(shape->value(), 0.f) << "control-click restores the default";
}

TEST(OnOffButton, EachClickTogglesOnTheIntegerPart) {
    Recorder recorder;
    Frame frame{40, 40};
    auto* led = frame.add(std::make_unique<OnOffButton>(Rect{10, 10, 26, 26}, &recorder, 52, numberedStrip(16, 16, 2)));
    struct Case {
        float before, after;
        int frameBefore;
    };
    // A click goes by the integer part, but the picture by whether the value is zero: 0.5 shows
    // frame 1 and still switches to 1, while 1.5 counts as on and switches to 0.
    for (const Case c : {Case{0.f, 1.f, 0}, Case{1.f, 0.f, 1}, Case{0.5f, 1.f, 1}, Case{1.5f, 0.f, 1}}) {
        led->setValue(c.before);
        EXPECT_EQ(shownFrame(frame, {15, 15}), c.frameBefore) << c.before;
        recorder.clear();
        frame.mouseDown({15, 15}, MouseButton::Left, kNoModifiers);
        frame.mouseUp({15, 15}, MouseButton::Left, kNoModifiers);
        EXPECT_EQ(led->value(), c.after) << c.before;
        EXPECT_EQ(recorder.values(), std::vector<float>{c.after}) << c.before;
    }
}

TEST(KickButton, AClickReportsOneThenZero) {
    Recorder recorder;
    Frame frame{60, 40};
    auto* button = frame.add(std::make_unique<KickButton>(Rect{10, 10, 29, 29}, &recorder, 66, numberedStrip(19, 19, 2)));
    frame.mouseDown({15, 15}, MouseButton::Left, kNoModifiers);
    EXPECT_EQ(shownFrame(frame, {15, 15}), 1) << "pressed while held";
    frame.mouseMove({16, 16}, kNoModifiers);
    frame.mouseUp({16, 16}, MouseButton::Left, kNoModifiers);
    EXPECT_EQ(shownFrame(frame, {15, 15}), 0);
    EXPECT_EQ(recorder.values(), (std::vector<float>{1.f, 0.f}));

    // Leaving the button while held releases it once; coming back does not press it again.
    recorder.clear();
    frame.mouseDown({15, 15}, MouseButton::Left, kNoModifiers);
    // x = 50 is beyond the right edge at 29, so this move already reports the 0, and the later
    // button release must not add a second one.
    frame.mouseMove({50, 15}, kNoModifiers);
    frame.mouseMove({15, 15}, kNoModifiers);
    frame.mouseUp({15, 15}, MouseButton::Left, kNoModifiers);
    EXPECT_EQ(recorder.values(), (std::vector<float>{1.f, 0.f}));
    EXPECT_EQ(button->value(), 0.f);
}

TEST(Frame, RedrawsOnlyWhatChanged) {
    Frame frame{100, 100};
    auto* a = frame.add(std::make_unique<AnimKnob>(Rect{0, 0, 21, 21}, nullptr, 1, numberedStrip(21, 21, 92)));
    frame.add(std::make_unique<AnimKnob>(Rect{50, 50, 71, 71}, nullptr, 2, numberedStrip(21, 21, 92)));
    EXPECT_EQ(frame.redraw(), std::vector<Rect>{frame.bounds()}) << "everything at first";
    EXPECT_FALSE(frame.needsRedraw());
    EXPECT_TRUE(frame.redraw().empty());
    // The knob starts at 0, so this sets what it already holds. After the change to 1 only its own
    // rectangle comes back from redraw; the second knob is there to show that it is left out.
    a->setValue(0.f);
    EXPECT_FALSE(frame.needsRedraw()) << "the same value changes nothing";
    a->setValue(1.f);
    EXPECT_TRUE(frame.needsRedraw());
    EXPECT_EQ(frame.redraw(), std::vector<Rect>{a->rect()});
    EXPECT_EQ(frame.pixels().pixel(10, 10) & 0xff, 91u);
}

TEST(Frame, TheTopmostMouseControlTakesThePressAndKeepsTheDrag) {
    Recorder recorder;
    Frame frame{100, 100};
    frame.setKnobMode(KnobMode::Linear);
    auto* below = frame.add(std::make_unique<AnimKnob>(Rect{0, 0, 30, 30}, &recorder, 1, numberedStrip(30, 30, 92)));
    auto* above = frame.add(std::make_unique<AnimKnob>(Rect{10, 10, 40, 40}, &recorder, 2, numberedStrip(30, 30, 92)));
    // The two squares overlap from 10 to 30, and the control added later is on top. With its mouse
    // input turned off, a press there goes to the one beneath.
    EXPECT_EQ(frame.controlAt({15, 15}), above);
    above->setMouseEnabled(false);
    EXPECT_EQ(frame.controlAt({15, 15}), below);
    EXPECT_TRUE(frame.mouseDown({15, 15}, MouseButton::Left, kNoModifiers));
    frame.mouseMove({95, 15}, kNoModifiers);  // far outside the knob: still its drag
    frame.mouseUp({95, 15}, MouseButton::Left, kNoModifiers);
    EXPECT_FLOAT_EQ(below->value(), 0.4f);
    EXPECT_EQ(above->value(), 0.f);
    EXPECT_FALSE(frame.mouseDown({80, 80}, MouseButton::Left, kNoModifiers)) << "bare panel";
}

}  // namespace
}  // namespace quelmar::test
