// The value display and the text field.

#include "tests/gui/Recorder.h"

#include "gui/Frame.h"
#include "gui/TextControls.h"
#include "resources/Pictures.h"

#include <gtest/gtest.h>

namespace quelmar::test {
namespace {

using namespace gui;

// The fixture uses this for both the back and the frame of the display, so any other colour inside
// its rectangle must come from the text.
constexpr Color kBack{76, 102, 151};
constexpr Color kText{200, 200, 200};

// Whether any pixel inside r differs from the colour.
bool anyPixelOtherThan(const PixelBuffer& p, Rect r, Color c) {
    // Right and bottom are exclusive, as in the toolkit's rectangles, so a control's rect() can be
    // passed as it is. An empty rectangle gives false.
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (p.pixel(x, y) != c.argb()) return true;
    return false;
}

struct DisplayFixture : ::testing::Test {
    Frame frame{200, 40};
    // The frame owns the control, and add() hands back a plain pointer that is valid only as long
    // as the frame keeps it.
    ParamDisplay* display = frame.add(std::make_unique<ParamDisplay>(Rect{10, 10, 160, 21}));

    void SetUp() override {
        display->setFont(resources::loadFont(resources::kFont10));
        display->setFontColor(kText);
        display->setBackColor(kBack);
        display->setFrameColor(kBack);
    }
};

TEST_F(DisplayFixture, ShowsTheConverterTextForItsValue) {
    float seen = -1.f;
    // The lambda captures the local by reference, so the display must not call it after the test
    // body ends.
    display->setStringConverter([&](float v, char* text) {
        seen = v;
        std::snprintf(text, ParamDisplay::kTextCapacity, "%d", int(v * 100.f));
    });
    // In float, 0.42 * 100 rounds to exactly 42 before the cast cuts off the fraction, so the text
    // is "42" and not "41".
    display->setValue(0.42f);
    EXPECT_EQ(display->displayText(), "42");
    frame.redraw();
    EXPECT_EQ(seen, 0.42f);
    EXPECT_TRUE(anyPixelOtherThan(frame.pixels(), display->rect(), kBack));
}

TEST_F(DisplayFixture, AConverterThatWritesNothingShowsNothing) {
    // First a text, so that a buffer reused without clearing would show it again.
    bool write = true;
    display->setStringConverter([&](float, char* text) {
        if (write) std::snprintf(text, ParamDisplay::kTextCapacity, "20 Shifted Countertenor E");
    });
    // The text must really be on screen first, otherwise the empty display at the end would prove
    // nothing.
    frame.redraw();
    ASSERT_TRUE(anyPixelOtherThan(frame.pixels(), display->rect(), kBack));
    write = false;
    display->setValue(2.f);
    EXPECT_EQ(display->displayText(), "");
    frame.redraw();
    EXPECT_FALSE(anyPixelOtherThan(frame.pixels(), display->rect(), kBack)) << "only the back colour";
}

TEST_F(DisplayFixture, NeverTakesTheMouse) {
    // The point lies inside the display's rectangle, so false means that the control refused the
    // event and not that the click missed it.
    EXPECT_FALSE(frame.mouseDown({20, 15}, MouseButton::Left, kNoModifiers));
    EXPECT_FALSE(frame.wheel({20, 15}, 1.f, kNoModifiers));
}

struct FieldFixture : ::testing::Test {
    // Declared before the frame because members are destroyed in reverse order: the controls hold
    // a pointer to the recorder, so it has to outlive them.
    Recorder recorder;
    Frame frame{300, 60};
    TextEdit* field = frame.add(std::make_unique<TextEdit>(Rect{10, 10, 150, 21}, &recorder, 72, "Quelmar 1"));
    TextEdit* other = frame.add(std::make_unique<TextEdit>(Rect{10, 30, 150, 41}, &recorder, 73));

    void SetUp() override { field->setFont(resources::loadFont(resources::kFont10)); }

    // Sends press and release at the same point through the frame, so that focus changes and hit
    // testing run as they do for a real click.
    void click(Point p) {
        frame.mouseDown(p, MouseButton::Left, kNoModifiers);
        frame.mouseUp(p, MouseButton::Left, kNoModifiers);
    }
    void type(std::string_view text) {
        // Sends one key event per byte, which fits the field's Latin-1 text, where a byte is a
        // character.
        for (char c : text) frame.keyDown({Key::Character, c, kNoModifiers});
    }
    void press(Key key) { frame.keyDown({key, 0, kNoModifiers}); }
};

TEST_F(FieldFixture, KeysEditTheTextAtTheCaret) {
    EXPECT_FALSE(frame.keyDown({Key::Character, 'x', kNoModifiers})) << "not editing: keys are not used";
    click({140, 15});  // right of the text: caret at the end
    ASSERT_TRUE(field->isEditing());
    EXPECT_EQ(frame.focus(), field);
    EXPECT_EQ(field->caret(), field->editText().size());

    // Backspace takes the "1" from "Quelmar 1", and typing at the end then gives "Quelmar 23".
    press(Key::Backspace);
    type("23");
    EXPECT_EQ(field->editText(), "Quelmar 23");
    // Home and Delete remove the "Q", and typing "q" leaves the caret at 1. Two steps right and
    // one left put it at 2, so the dash lands between "qu" and "elmar".
    press(Key::Home);
    press(Key::Delete);
    type("q");
    press(Key::Right);
    press(Key::Right);
    press(Key::Left);
    type("-");
    EXPECT_EQ(field->editText(), "qu-elmar 23");
    press(Key::End);
    type("\x01");  // a control character is not inserted
    // As a signed char this byte is negative, so a plain test for codes below 32 would wrongly
    // drop it together with the control characters.
    frame.keyDown({Key::Character, '\xe9', kNoModifiers});  // Latin-1 e acute is
    EXPECT_EQ(field->editText(), "qu-elmar 23\xe9");
    EXPECT_EQ(field->text(), "Quelmar 1") << "the field keeps its text until editing ends";
    EXPECT_TRUE(recorder.reports.empty());

    press(Key::Enter);
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(frame.focus(), nullptr);
    EXPECT_EQ(field->text(), "qu-elmar 23\xe9");
    ASSERT_EQ(recorder.reports.size(), 1u);
    // Ending the edit gives a single value report without begin or end. The value stays 0, so a
    // listener learns the new name from text() and not from the report.
    EXPECT_EQ(recorder.reports[0], (Report{Report::Value, 72, 0.f}));
}

TEST_F(FieldFixture, EscapeCancelsWithoutReport) {
    click({20, 15});
    type("abc");
    // Changes only the stored text while the edit buffer stays on display. That is why Escape then
    // shows "Quelmar 2" and neither the typed text nor the name from before the edit.
    field->setText("Quelmar 2");  // the program changed meanwhile: the edit goes on
    EXPECT_EQ(field->displayText(), field->editText());
    press(Key::Escape);
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(field->text(), "Quelmar 2");
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(FieldFixture, LosingTheFocusEndsEditingAndReports) {
    struct Case {
        const char* how;
        std::function<void(FieldFixture&)> loseFocus;
    };
    // Each way moves the focus by a different route: to nothing, to another control, or out of the
    // window. All must keep the typed text and report it once.
    const Case cases[] = {
        {"a click on the bare panel", [](FieldFixture& f) { f.click({250, 50}); }},
        {"a click on another field", [](FieldFixture& f) { f.click({20, 35}); }},
        {"the window loses the focus", [](FieldFixture& f) { f.frame.focusLost(); }},
    };
    for (const Case& c : cases) {
        field->setText("name");
        // Cleared after setText(), so that only the reports of this round's edit are counted.
        recorder.clear();
        click({20, 15});
        // The click at x = 20 can put the caret anywhere in the text, so End makes sure that the
        // "!" is added after "name".
        press(Key::End);
        type("!");
        c.loseFocus(*this);
        EXPECT_FALSE(field->isEditing()) << c.how;
        EXPECT_EQ(field->text(), "name!") << c.how;
        EXPECT_EQ(recorder.count(Report::Value), 1) << c.how;
        // The second case leaves the other field in editing. It is closed here so that the next
        // round does not start with an edit still open there.
        other->endEditing(false);
    }
}

TEST_F(FieldFixture, MaximumLengthAndMouseDisabledField) {
    field->setMaxLength(4);
    field->setText("");
    click({20, 15});
    // Characters beyond the limit are dropped one by one, and the four already typed stay.
    type("abcdef");
    EXPECT_EQ(field->editText(), "abcd");
    press(Key::Enter);

    // A status line: the user can neither click nor type into it; code sets its text.
    other->setMouseEnabled(false);
    // Enter above reported the first field's new text, so that report must go before checking that
    // the second field sends none.
    recorder.clear();
    click({20, 35});
    EXPECT_FALSE(other->isEditing());
    // Enter has ended the first edit and the click did not start another, so no control has the
    // focus and the frame leaves the key unused.
    EXPECT_FALSE(frame.keyDown({Key::Character, 'x', kNoModifiers}));
    other->setText("Saved the bank.");
    EXPECT_EQ(other->displayText(), "Saved the bank.");
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(FieldFixture, EditingDrawsTheTextAndACaret) {
    // Blue normally, so the white pixel checked below can only come from the editing colours.
    field->setBackColor(kBack);
    field->setFrameColor(kBack);
    frame.redraw();
    click({140, 15});
    frame.redraw();
    // Editing colours: dark text on white, with the caret after the last character.
    EXPECT_EQ(frame.pixels().pixel(field->rect().right - 3, 15), (Color{255, 255, 255}.argb()));
    // Computes the origin with the arguments that the field itself must use for drawing, centred
    // with 2 as the last one. If the field's alignment or that number changes, this line has to
    // follow or it looks for the caret in the wrong column.
    const int caretX = Canvas::textOrigin(*field->font(), field->editText(), field->rect(), Align::Center, 2).x +
                       field->font()->textWidth(field->editText());
    EXPECT_EQ(frame.pixels().pixel(caretX, 15), (Color{0, 0, 0}.argb()));
}

}  // namespace
}  // namespace quelmar::test
