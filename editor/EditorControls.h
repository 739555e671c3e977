#pragma once
// The editor's own thin control classes on top of the toolkit: the oscillator shape selector,
// the action buttons, the name fields and the status line. GUI thread, like every control.

#include "gui/Controls.h"
#include "gui/TextControls.h"

#include <memory>
#include <string>

// In a namespace of their own: the names are the editor's, and NameField is also the patches'
// name record (patches/ProgramValues.h).
namespace quelmar::editor {

// The oscillator shape selector: a four-position horizontal switch over the four frames
// Dist, Puls, Saw, Sqre. It shows the shape the engine plays for the value, min(trunc(3.1 x
// value), 3), so a value between the four steps (from a host or an old bank) shows what
// sounds; at 0, 1/3, 2/3 and 1 that is the same frame as floor(3 x value).
class ShapeSwitch : public gui::HorizontalSwitch {
public:
    static constexpr int kPositions = 4;

    ShapeSwitch(gui::Rect rect, gui::ControlListener* listener, int tag, std::shared_ptr<const gui::Bitmap> frames);

    int frameForValue(float value) const override;
};

// A push button for one of the editor's actions (program stepping, loading and saving): it
// reports 1 when pressed and 0 when released; the editor acts on the 1 only.
class ActionButton : public gui::KickButton {
public:
    using gui::KickButton::KickButton;
};

// A text field the user edits in place (the patch name, the file name); it reports when
// editing ends with Enter or by losing the focus.
class NameField : public gui::TextEdit {
public:
    NameField(gui::Rect rect, gui::ControlListener* listener, int tag, std::string text = {});
};

// The line that reports the outcome of the file actions. Only the editor sets its text; it
// ignores the mouse, so the user can neither click nor edit it.
class StatusLine : public gui::TextEdit {
public:
    StatusLine(gui::Rect rect, gui::ControlListener* listener, int tag);

    bool onMouseDown(const gui::MouseEvent& event) override;
};

}  // namespace quelmar::editor
