// The window the editor builds: the 54 controls in creation order with the kinds, rectangles,
// tags and defaults of the control list, the geometry rules that produce them, their starting
// values, and what they show on rendered pixels at the ends of their ranges.

#include "tests/support/EditorRig.h"

#include "editor/EditorControls.h"
#include "gui/Canvas.h"
#include "gui/Controls.h"
#include "vst2/QuelmarExtensions.h"
#include "resources/Pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quelmar::test {
namespace {

using resources::ControlKind;
using editor::ActionButton;
using editor::NameField;
using editor::ShapeSwitch;
using editor::StatusLine;

// The control list, written out once more from the instrument's documentation so that a slip
// in the layout data shows here: kind, rectangle, tag (-1: value display), default (-1: none).
struct Row {
    ControlKind kind;
    // Left, top, right, bottom, with right and bottom exclusive: {97, 152, 118, 173} is 21 wide
    // and 21 high.
    gui::Rect rect;
    // Tags 0 to 63 are compared with the synth's parameters further down. From 64 up come the
    // status line, the kick buttons and the text fields.
    int tag;
    // Only values of 0 and above are compared, so 0.0f is a real default while -1 skips the check.
    float defaultValue;
};
// The one-letter aliases keep each table entry short enough for three to a line.
constexpr ControlKind K = ControlKind::Knob, S = ControlKind::Slider, D = ControlKind::ValueDisplay,
                      O = ControlKind::OnOffButton, W = ControlKind::ShapeSwitch, B = ControlKind::KickButton,
                      T = ControlKind::TextField, L = ControlKind::StatusLine;
// The position in this array is part of the expectation. Index i is control i + 1 in the numbering
// that rig.row() uses, so the knob with tag 3 at index 19 is row 20. Inserting or moving an entry
// shifts every later row number, including those written out in the tests below.
const Row kRows[54] = {
    {S, {69, 304, 190, 315}, 49, 0.5f},   {S, {69, 335, 190, 346}, 51, 0.5f},   {S, {69, 362, 190, 373}, 50, 0.5f},
    {S, {275, 304, 396, 315}, 53, 0.5f},  {S, {275, 335, 396, 346}, 55, 0.5f},  {S, {275, 362, 396, 373}, 54, 0.5f},
    {K, {453, 152, 474, 173}, 20, 0.5f},  {K, {483, 152, 504, 173}, 21, 0.5f},  {D, {192, 304, 217, 313}, -1, -1},
    {D, {192, 326, 217, 335}, -1, -1},    {D, {192, 348, 217, 357}, -1, -1},    {D, {398, 304, 423, 313}, -1, -1},
    {D, {398, 326, 423, 335}, -1, -1},    {D, {398, 348, 423, 357}, -1, -1},    {O, {219, 300, 235, 316}, 52, -1},
    {O, {426, 300, 442, 316}, 56, -1},    {W, {67, 147, 88, 173}, 0, 0.0f},     {K, {97, 152, 118, 173}, 1, 0.5f},
    {K, {127, 152, 148, 173}, 2, 0.5f},   {K, {157, 152, 178, 173}, 3, 0.5f},   {W, {67, 177, 88, 203}, 4, 0.0f},
    {K, {97, 182, 118, 203}, 5, 0.5f},    {K, {127, 182, 148, 203}, 6, 0.5f},   {K, {157, 182, 178, 203}, 7, 0.5f},
    {W, {67, 207, 88, 233}, 8, 0.0f},     {K, {97, 212, 118, 233}, 9, 0.5f},    {K, {127, 212, 148, 233}, 10, 0.5f},
    {K, {157, 212, 178, 233}, 11, 0.5f},  {K, {255, 212, 276, 233}, 12, 0.5f},  {K, {285, 212, 306, 233}, 13, 0.5f},
    {K, {564, 126, 585, 147}, 14, 0.5f},  {K, {564, 287, 585, 308}, 15, 0.5f},  {K, {393, 152, 414, 173}, 18, 1.0f},
    {K, {423, 152, 444, 173}, 19, 0.0f},  {K, {461, 183, 482, 204}, 24, 1.0f},  {O, {382, 184, 398, 200}, 30, -1},
    {S, {407, 236, 528, 247}, 57, 0.0f},  {K, {401, 183, 422, 204}, 58, 0.5f},  {K, {226, 152, 247, 173}, 59, 0.0f},
    {K, {256, 152, 277, 173}, 60, 1.0f},  {K, {286, 152, 307, 173}, 61, 1.0f},  {K, {316, 152, 337, 173}, 62, 0.0f},
    {D, {394, 217, 535, 228}, -1, -1},    {K, {571, 42, 592, 63}, 63, 0.5f},    {L, {55, 395, 516, 408}, 64, -1},
    {B, {242, 76, 261, 95}, 65, -1},      {B, {292, 76, 311, 95}, 66, -1},      {B, {462, 354, 488, 367}, 67, -1},
    {B, {490, 354, 503, 367}, 68, -1},    {B, {550, 354, 582, 367}, 69, -1},    {B, {584, 354, 597, 367}, 70, -1},
    {T, {387, 76, 527, 87}, 73, -1},      {D, {271, 76, 284, 85}, -1, -1},      {T, {153, 76, 231, 87}, 72, -1},
};

// Each cast yields a null pointer when the control is of another class, and the pointer then
// converts to the bool result. Derived classes pass too, so this asks "is at least such a
// control", not "is exactly this class".
bool isKind(gui::Control& c, ControlKind kind) {
    switch (kind) {
    case ControlKind::Knob: return dynamic_cast<gui::AnimKnob*>(&c);
    case ControlKind::Slider: return dynamic_cast<gui::HorizontalSlider*>(&c);
    case ControlKind::ShapeSwitch: return dynamic_cast<ShapeSwitch*>(&c);
    case ControlKind::OnOffButton: return dynamic_cast<gui::OnOffButton*>(&c);
    case ControlKind::KickButton: return dynamic_cast<ActionButton*>(&c);
    // The second cast keeps an editable text control from passing as a plain value display.
    case ControlKind::ValueDisplay: return dynamic_cast<gui::ParamDisplay*>(&c) && !dynamic_cast<gui::TextEdit*>(&c);
    case ControlKind::TextField: return dynamic_cast<NameField*>(&c);
    case ControlKind::StatusLine: return dynamic_cast<StatusLine*>(&c);
    }
    // Reached only when kind holds a value outside the cases above.
    return false;
}

// Walks the frame's control list and kRows side by side, so a wrong order shows up as mismatches
// in kind, rectangle or tag from the first displaced row on.
TEST(Window, ControlsInCreationOrderWithRectanglesTagsAndDefaults) {
    EditorRig<> rig;
    rig.open();
    // Must stop the test on failure, because the loop below indexes 54 controls without checking.
    ASSERT_EQ(rig.frame().controls().size(), 54u);
    EXPECT_EQ(rig.frame().width(), 672);
    EXPECT_EQ(rig.frame().height(), 410);
    for (int i = 0; i < 54; ++i) {
        const Row& expected = kRows[i];
        gui::Control& control = *rig.frame().controls()[std::size_t(i)];
        // Ties the zero-based control list to the rig's one-based rows. The other tests address
        // controls by row number and rest on this.
        EXPECT_EQ(&control, &rig.row(i + 1));
        EXPECT_TRUE(isKind(control, expected.kind)) << "row " << i + 1;
        EXPECT_EQ(control.rect(), expected.rect) << "row " << i + 1;
        if (expected.kind == ControlKind::ValueDisplay) {
            // No listener, tag 0, deaf to the mouse.
            EXPECT_EQ(control.tag(), 0) << "row " << i + 1;
            EXPECT_EQ(control.listener(), nullptr) << "row " << i + 1;
            EXPECT_FALSE(control.isMouseEnabled()) << "row " << i + 1;
        } else {
            EXPECT_EQ(control.tag(), expected.tag) << "row " << i + 1;
            EXPECT_EQ(control.listener(), &rig.editor()) << "row " << i + 1;
            // The status line has a tag and a listener like the other controls of this branch, yet
            // it alone ignores the mouse.
            EXPECT_EQ(control.isMouseEnabled(), expected.kind != ControlKind::StatusLine) << "row " << i + 1;
        }
        if (expected.defaultValue >= 0) {
            EXPECT_EQ(control.defaultValue(), expected.defaultValue) << "row " << i + 1;
        }
    }
}

// Checks sizes against the pictures and their frame counts instead of the table, so a rectangle
// and its bitmap can't drift apart. Each control takes the first branch whose class fits; displays
// and text controls match none and are passed over.
TEST(Window, GeometryRulesHoldForTheBitmapsInUse) {
    EditorRig<> rig;
    rig.open();
    for (int i = 1; i <= 54; ++i) {
        gui::Control& c = rig.row(i);
        const gui::Rect r = c.rect();
        if (auto* knob = dynamic_cast<gui::AnimKnob*>(&c)) {
            EXPECT_EQ(knob->bitmap()->frameCount(), 92);
            EXPECT_EQ(r.width(), 21) << i;
            // A knob's picture is a strip of frames, and the control must be exactly one frame
            // high, 21 pixels by the table.
            EXPECT_EQ(r.height(), knob->bitmap()->frameHeight()) << i;
        } else if (auto* shape = dynamic_cast<ShapeSwitch*>(&c)) {
            EXPECT_EQ(shape->positions(), 4);
            EXPECT_EQ(r.width(), 21) << i;
            // Four shapes stacked in 104 pixels give 26 each, which is the height of row 17: 173 -
            // 147.
            EXPECT_EQ(r.height(), 104 / 4) << i;
        } else if (dynamic_cast<gui::OnOffButton*>(&c)) {
            EXPECT_EQ(r.width(), 16) << i;
            // Two states stacked in 32 pixels give 16 each.
            EXPECT_EQ(r.height(), 32 / 2) << i;
        } else if (dynamic_cast<gui::HorizontalSlider*>(&c)) {
            EXPECT_EQ(r.width(), 121) << i;
            EXPECT_EQ(r.height(), 11) << i;
        }
    }
    // Kick buttons: the width of their picture by half its height.
    const std::pair<int, int> kicks[] = {{46, resources::kPreviousProgramPicture}, {47, resources::kNextProgramPicture},
                                         {48, resources::kLoadPatchPicture},     {49, resources::kSavePicture},
                                         {50, resources::kLoadBankPicture},      {51, resources::kSavePicture}};
    // Rows 46 to 51 are the six kick buttons. Rows 49 and 51 use the same save picture and so must
    // have the same size, 13 by 13 in the table.
    for (const auto& [row, id] : kicks) {
        const auto picture = resources::loadPicture(id);
        EXPECT_EQ(rig.row(row).rect().width(), picture->width()) << row;
        EXPECT_EQ(rig.row(row).rect().height(), picture->height() / 2) << row;
    }
}

// Everything is changed before the window opens, so the controls must fetch their starting values
// themselves while it is being built.
TEST(Window, OpensWithTheCurrentValuesNameAndNumber) {
    EditorRig<> rig;
    // Programs count from 0 here but from 1 on screen: program 4 appears as "5" and as "Quelmar 5"
    // below.
    rig.dispatch(effSetProgram, 0, 4);
    rig.effect()->setParameter(rig.effect(), 63, 0.25f);
    rig.effect()->setParameter(rig.effect(), 57, 0.5f);
    rig.open();
    EXPECT_EQ(rig.tagged(63).value(), 0.25f);
    EXPECT_EQ(rig.tagged(57).value(), 0.5f);
    EXPECT_EQ(rig.displayText(43), "10 Bass I to Alto U");
    EXPECT_EQ(rig.displayText(53), "5") << "program number 5 between the arrows";
    EXPECT_EQ(rig.textField(resources::kPatchNameTag).text(), "Quelmar 5");
    // Not every number in this range belongs to a control: the list has no tag 71, so rowOfTag()
    // is asked first.
    for (int tag = 65; tag <= 73; ++tag)
        if (resources::rowOfTag(tag)) {
            EXPECT_EQ(rig.tagged(tag).value(), 0.0f) << tag;
        }
    for (int i = 1; i <= 54; ++i) {
        const resources::ControlEntry& entry = resources::row(i);
        // Leaves out the value displays with tag -1 and the controls from tag 64 up, which stand
        // for no parameter. The rest must show exactly what the synth holds.
        if (entry.tag >= 0 && entry.tag < 64) {
            EXPECT_EQ(rig.row(i).value(), rig.synth().getParameter(entry.tag)) << i;
        }
    }
}

// Covers the three kinds of control that draw text: value displays, the status line and the two
// text fields. Of the six small displays beside the sliders, rows 9, 10 and 14 are sampled.
TEST(Window, TextControlsHaveTheirFontsColoursAndAlignment) {
    EditorRig<> rig;
    rig.open();
    const gui::Color grey{200, 200, 200}, blue{76, 102, 151}, status{127, 127, 127}, black{0, 0, 0};
    struct Case {
        int row;
        int pixelSize;
        gui::Color font, back;
        gui::Align align;
    } cases[] = {
        {9, 11, grey, blue, gui::Align::Center},   {10, 11, grey, blue, gui::Align::Center},
        {14, 11, grey, blue, gui::Align::Center},  {43, 10, grey, blue, gui::Align::Center},
        {45, 10, status, black, gui::Align::Left}, {52, 10, grey, blue, gui::Align::Left},
        {53, 10, grey, blue, gui::Align::Center},  {54, 10, grey, blue, gui::Align::Center},
    };
    for (const Case& c : cases) {
        // This cast isn't checked at run time, so a row added to the cases must be a control
        // derived from ParamDisplay. A knob or slider row here would be undefined behaviour.
        auto& display = static_cast<gui::ParamDisplay&>(rig.row(c.row));
        // Ends the test on a missing font, since the next line dereferences it.
        ASSERT_TRUE(display.font()) << c.row;
        EXPECT_EQ(display.font()->pixelSize(), c.pixelSize) << c.row;
        EXPECT_EQ(display.fontColor(), c.font) << c.row;
        EXPECT_EQ(display.backColor(), c.back) << c.row;
        // Frame and background share one colour, so no border is visible around the text.
        EXPECT_EQ(display.frameColor(), c.back) << c.row;
        EXPECT_EQ(display.align(), c.align) << c.row;
    }
}

// The rendered window inside a control's rectangle against the background with one picture
// frame drawn over it by hand.
void expectShows(EditorRigBase& rig, int row, std::initializer_list<std::pair<int, int>> picturesAndFrames,
                 std::initializer_list<gui::Point> at, const std::string& what) {
    // Starts from the background picture in a buffer of its own, which the canvas below then draws
    // into.
    gui::PixelBuffer expected = resources::loadPicture(resources::kBackgroundPicture)->pixels();
    gui::Canvas canvas(expected);
    auto point = at.begin();
    // Pictures and points are consumed in step, so `at` needs at least as many entries as there
    // are pictures. Later pictures cover earlier ones, which is why a slider lists its track
    // before its handle.
    for (const auto& [id, frame] : picturesAndFrames) canvas.drawBitmapFrame(*resources::loadPicture(id), frame, *point++);
    const gui::Rect r = rig.row(row).rect();
    int differing = 0;
    // Only the control's own rectangle is compared, so other controls missing from the hand-made
    // picture don't matter. Counting the differing pixels gives one failure per picture instead of
    // one per pixel.
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) differing += rig.frame().pixels().pixel(x, y) != expected.pixel(x, y);
    EXPECT_EQ(differing, 0) << what;
}

TEST(Window, EndsAndThirdsOnRenderedPixels) {
    EditorRig<> rig;
    rig.open();
    // Values go in through the effect rather than the control, so the checks cover the whole way
    // from a parameter to the pixels.
    auto set = [&](int index, float value) { rig.effect()->setParameter(rig.effect(), index, value); };
    using namespace resources;

    // Knob of oscillator 1's volume (row 20, tag 3) at 0 and 1: first and last of 92 frames.
    for (auto [value, frame] : {std::pair{0.0f, 0}, std::pair{1.0f, 91}}) {
        set(3, value);
        // Runs after the parameter change and before the pixels are read, giving the editor its
        // turn to bring the window up to date.
        rig.editor().idle();
        // The point is the top left corner of row 20. Value 1 must land on frame 91, the last of
        // 92, not one past the end.
        expectShows(rig, 20, {{kKnobPicture, frame}}, {{157, 152}}, "knob at " + std::to_string(value));
    }
    // Shape switch of oscillator 1 (row 17, tag 0): Dist, Puls, Saw, Sqre at 0, 1/3, 2/3, 1.
    for (auto [value, frame] : {std::pair{0.0f, 0}, std::pair{1.0f / 3, 1}, std::pair{2.0f / 3, 2}, std::pair{1.0f, 3}}) {
        set(0, value);
        rig.editor().idle();
        expectShows(rig, 17, {{kShapeSwitchPicture, frame}}, {{67, 147}}, "switch at " + std::to_string(value));
    }
    // Left delay time slider (row 1, tag 49): the handle's left edge at x 69 and x 179.
    for (auto [value, x] : {std::pair{0.0f, 69}, std::pair{1.0f, 179}}) {
        set(49, value);
        rig.editor().idle();
        // The handle travels 110 pixels, from 69 to 179. That leaves 11 pixels up to the track's
        // right edge at 190, so at value 1 the handle starts inside the track.
        expectShows(rig, 1, {{kSliderTrackPicture, 0}, {kSliderHandlePicture, 0}}, {{69, 304}, {x, 304}},
                    "slider at " + std::to_string(value));
    }
}

// Pairs of values on either side of a step pin the truncation: 0.32 x 3.1 = 0.992 gives 0 and 1/3
// x 3.1 = 1.033 gives 1, while 0.967 gives 2.998, still shape 2, and 0.968 gives 3.001, shape 3.
// Values outside 0 to 1 stay on the end frames: -0.5 shows 0 and 7 shows 3.
TEST(Window, ShapeSwitchShowsTheShapeThatSounds) {
    // The engine plays trunc(3.1 x value): between the steps the switch shows that shape.
    struct Case {
        float value;
        int frame;
    } cases[] = {{0.0f, 0}, {0.32f, 0}, {1.0f / 3, 1}, {0.5f, 1}, {2.0f / 3, 2}, {0.967f, 2},
                 {0.968f, 3}, {1.0f, 3}, {-0.5f, 0}, {7.0f, 3}};
    // A switch on its own, without rig, window or listener, because only the mapping from value to
    // frame is asked for.
    ShapeSwitch shape({0, 0, 21, 26}, nullptr, 0, resources::loadPicture(resources::kShapeSwitchPicture));
    for (const Case& c : cases) EXPECT_EQ(shape.frameForValue(c.value), c.frame) << c.value;
}

// Takes the picture while the editor is closed, then opens the window and compares the two.
// Requests with a wrong size, layout or number follow.
TEST(Window, SnapshotThroughTheDispatcherIsTheWindowPicture) {
    EditorRig<> rig;
    ERect* rect = nullptr;
    // A host may ask for the size first to prepare its parent window, so the answer can't depend
    // on an open editor.
    ASSERT_EQ(rig.dispatch(effEditGetRect, 0, 0, &rect), 1) << "also before the window opens";
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 410);
    EXPECT_EQ(rect->right, 672);

    // One 32-bit value per pixel, 275,520 in all. The caller owns this buffer and must make it fit
    // the size named in the request.
    std::vector<uint32_t> pixels(672 * 410);
    QuelmarEditorSnapshot request{672, 410, pixels.data()};
    // The value argument carries the size of the struct, by which the receiver recognises the
    // layout.
    ASSERT_EQ(rig.dispatch(effVendorSpecific, kQuelmarSnapshotRequest, sizeof request, &request), 1);
    EXPECT_FALSE(rig.editor().isOpen()) << "a closed editor stays closed";
    rig.open();
    rig.editor().idle();
    // Compares in memory order, so both pictures must store their rows without gaps and with the
    // same pixel format.
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), rig.frame().pixels().data()));

    // Refused because 100 by 100 isn't the window's size, although the buffer behind it is large
    // enough.
    QuelmarEditorSnapshot wrong{100, 100, pixels.data()};
    EXPECT_EQ(rig.dispatch(effVendorSpecific, kQuelmarSnapshotRequest, sizeof wrong, &wrong), 0);
    EXPECT_EQ(rig.dispatch(effVendorSpecific, kQuelmarSnapshotRequest, 4, &request), 0) << "unknown layout";
    EXPECT_EQ(rig.dispatch(effVendorSpecific, 1234, sizeof request, &request), 0) << "other requests";
}

}  // namespace
}  // namespace quelmar::test

namespace quelmar::test {
namespace {

// Goes through the host's requests in an order that includes the awkward ones: idle and close
// before open, and open without a parent.
TEST(Window, HostEditorRequests) {
    EditorRig<> rig;
    // Idle and close before any open do nothing.
    rig.dispatch(effEditIdle);
    rig.dispatch(effEditClose);
    // Without a parent window there is nothing to open in.
    EXPECT_EQ(rig.dispatch(effEditOpen, 0, 0, nullptr), 0);
    // A refused open must leave nothing half built: neither the open state nor a frame.
    EXPECT_FALSE(rig.editor().isOpen());
    EXPECT_EQ(rig.editor().frame(), nullptr);
    // Keys are not taken from the host: the window reads its own.
    EXPECT_EQ(rig.dispatch(effEditKeyDown, 'a', 0, nullptr, 0.0f), 0);
    EXPECT_EQ(rig.dispatch(effEditKeyUp, 'a', 0, nullptr, 0.0f), 0);
    // Knob modes: circular, relative circular and linear; the choice outlives the window.
    EXPECT_EQ(rig.dispatch(effSetEditKnobMode, 0, 5), 0);
    // Accepted while no window exists, so the mode has to be kept somewhere other than in the
    // frame. Mode 5 just before was refused with 0.
    EXPECT_EQ(rig.dispatch(effSetEditKnobMode, 0, 2), 1);
    rig.open();
    // The frame is created after the choice was made and must start with it.
    EXPECT_EQ(rig.frame().knobMode(), gui::KnobMode::Linear);
    EXPECT_EQ(rig.dispatch(effSetEditKnobMode, 0, 1), 1);
    // With the window open, a new mode reaches the existing frame at once.
    EXPECT_EQ(rig.frame().knobMode(), gui::KnobMode::RelativeCircular);
    rig.dispatch(effEditClose);
    EXPECT_FALSE(rig.editor().isOpen());
}

}  // namespace
}  // namespace quelmar::test
