/*
 * Turns rows of the control layout into toolkit controls and places them on a frame that has the
 * background picture. Both frame builders send their rows through makeLayoutControl, which picks
 * the class by the row's kind, styles the text kinds and sets the starting value last. Pictures
 * and fonts come from caches in function-local statics, so controls with the same id share one
 * object, also across frames. Controls join the frame in the order of the rows given, and callers
 * find them again by that position.
 */
#include "tests/gui/LayoutFrame.h"

#include "gui/Controls.h"
#include "gui/TextControls.h"
#include "resources/Pictures.h"

#include <cstdio>
#include <map>

namespace quelmar::test {

namespace {

using namespace resources;

// Loads a picture on its first use and hands out the same shared object afterwards. A load that
// gave null is not remembered as a failure: the empty slot makes the next call try again.
std::shared_ptr<const gui::Bitmap> picture(int id) {
    static std::map<int, std::shared_ptr<const gui::Bitmap>> cache;
    auto& slot = cache[id];
    if (!slot) slot = loadPicture(id);
    return slot;
}

std::shared_ptr<const gui::Font> font(int index) {
    static std::map<int, std::shared_ptr<const gui::Font>> cache;
    auto& slot = cache[index];
    if (!slot) slot = loadFont(index);
    return slot;
}

// Takes the base class, so that value displays and text fields, which derive from ParamDisplay,
// get their look from the same columns of the row.
void styleText(gui::ParamDisplay& display, const ControlEntry& entry) {
    display.setFont(font(entry.font));
    display.setFontColor(toColor(fontColor(entry.style)));
    display.setBackColor(toColor(backColor(entry.style)));
    display.setFrameColor(toColor(frameColor(entry.style)));
    display.setAlign(toAlign(entry.align));
}

}  // namespace

// Each ControlKind needs its own case in the switch: control starts as null and is dereferenced
// after it. The listener must outlive the control, except for value displays, which are built
// without one.
std::unique_ptr<gui::Control> makeLayoutControl(const ControlEntry& entry, gui::ControlListener* listener) {
    const gui::Rect r = toRect(entry.rect);
    // A row without a tag gets 0 here, but 0 is also the tag of a real row, so it does not tell
    // that a control has none.
    const int tag = entry.tag == kNoTag ? 0 : entry.tag;
    std::unique_ptr<gui::Control> control;
    switch (entry.kind) {
    case ControlKind::Knob:
        control = std::make_unique<gui::AnimKnob>(r, listener, tag, picture(entry.picture));
        break;
    case ControlKind::Slider: {
        auto slider = std::make_unique<gui::HorizontalSlider>(r, listener, tag, entry.handleMinX, entry.handleMaxX,
                                                              picture(entry.handlePicture), picture(entry.picture));
        slider->setFreeClick(entry.freeClick);
        control = std::move(slider);
        break;
    }
    case ControlKind::ShapeSwitch:
        // The 4 is the number of switch positions and matches the four frames of the picture, 0 to
        // 3.
        control = std::make_unique<gui::HorizontalSwitch>(r, listener, tag, 4, picture(entry.picture));
        break;
    case ControlKind::OnOffButton:
        control = std::make_unique<gui::OnOffButton>(r, listener, tag, picture(entry.picture));
        break;
    case ControlKind::KickButton:
        control = std::make_unique<gui::KickButton>(r, listener, tag, picture(entry.picture));
        break;
    case ControlKind::ValueDisplay: {
        auto display = std::make_unique<gui::ParamDisplay>(r);
        styleText(*display, entry);
        display->setMouseEnabled(false);
        // Sample texts of the right kind, so that snapshots show what the editor shows.
        switch (entry.text) {
        case DisplayText::DelayTime:
            // The captureless lambdas write into the display's own buffer, and kTextCapacity
            // bounds each write. Here a value of 1 gives "4.35" and 0 gives "0.00".
            display->setStringConverter([](float v, char* text) { std::snprintf(text, gui::ParamDisplay::kTextCapacity, "%1.2f", v * 4.35); });
            break;
        case DisplayText::Percent:
            // The cast cuts off the fraction and does not round: 0.5 gives "50".
            display->setStringConverter([](float v, char* text) { std::snprintf(text, gui::ParamDisplay::kTextCapacity, "%d", int(v * 100.f)); });
            break;
        case DisplayText::FormantType:
            display->setStringConverter([](float, char* text) { std::snprintf(text, gui::ParamDisplay::kTextCapacity, " 1 Bass A to Bass E"); });
            break;
        case DisplayText::ProgramNumber:
            // Program numbers are shown from 1: a value of 0 gives "1", and 0.5 gives 32 + 1, so
            // "33".
            display->setStringConverter([](float v, char* text) { std::snprintf(text, gui::ParamDisplay::kTextCapacity, "%d", int(v * 64.f) + 1); });
            break;
        case DisplayText::None:
            break;
        }
        control = std::move(display);
        break;
    }
    case ControlKind::TextField:
    case ControlKind::StatusLine: {
        auto field = std::make_unique<gui::TextEdit>(r, listener, tag);
        styleText(*field, entry);
        // A status line is the same class as a text field and differs only in that it ignores the
        // mouse, so the user cannot start editing it.
        if (entry.kind == ControlKind::StatusLine) field->setMouseEnabled(false);
        control = std::move(field);
        break;
    }
    }
    control->setDefaultValue(entry.hasDefault ? entry.defaultValue : 0.f);
    // The two fallbacks differ: without a default in the row, the control's default is 0 but it is
    // shown at 0.5, away from either end.
    control->setValue(entry.hasDefault ? entry.defaultValue : 0.5f);
    return control;
}

std::unique_ptr<gui::Frame> makeLayoutFrame(std::initializer_list<int> rows, gui::ControlListener* listener) {
    auto frame = std::make_unique<gui::Frame>(kWindowWidth, kWindowHeight);
    frame->setBackground(picture(kBackgroundPicture));
    // The numbers are 1-based row numbers of the layout, and their order decides each control's
    // index in frame->controls().
    for (int number : rows) frame->addControl(makeLayoutControl(row(number), listener));
    return frame;
}

std::unique_ptr<gui::Frame> makeFullLayoutFrame(gui::ControlListener* listener) {
    // An empty row list gives the bare background. The loop then adds the table in its own order,
    // so row n ends up at index n - 1.
    auto frame = makeLayoutFrame({}, listener);
    for (const ControlEntry& entry : kControlLayout) frame->addControl(makeLayoutControl(entry, listener));
    return frame;
}

}  // namespace quelmar::test
