#pragma once
// The base of every control and the listener interface through which controls report.

#include "gui/Canvas.h"
#include "gui/Geometry.h"

namespace quelmar::gui {

class Control;
class Frame;

// Receives the reports of the controls that name it as their listener. All calls come on the
// GUI thread from inside the frame's event handling (Frame::mouseDown and friends).
class ControlListener {
public:
    virtual ~ControlListener() = default;
    // The user changed the control's value (or, for a text field, finished editing its text).
    virtual void valueChanged(Control* control) = 0;
    // A user gesture on the control starts (mouse press, wheel notch) and ends; the reports of
    // the gesture come in between. Hooks for host automation; by default they do nothing.
    virtual void beginEdit(Control* control) { (void)control; }
    virtual void endEdit(Control* control) { (void)control; }
};

// A rectangle of the window that shows a value from 0 to 1 and may change it on user input.
// Controls belong to one Frame. Setting a value from code never reports to the listener; only
// user input does. Every function is for the GUI thread.
class Control {
public:
    Control(Rect rect, ControlListener* listener, int tag);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    Rect rect() const { return rect_; }
    int tag() const { return tag_; }
    ControlListener* listener() const { return listener_; }
    // The frame the control has been added to, or nullptr.
    Frame* frame() const { return frame_; }

    float value() const { return value_; }
    // Stores the value as given (no clamping) and marks the control for redraw if it changed.
    virtual void setValue(float value);
    float defaultValue() const { return defaultValue_; }
    // The value a control-click restores (knobs, sliders, switches).
    void setDefaultValue(float value) { defaultValue_ = value; }

    // Whether the control needs to be drawn again; the frame clears it after drawing.
    bool isDirty() const { return dirty_; }
    void setDirty(bool dirty = true) { dirty_ = dirty; }

    // A control that ignores the mouse lets clicks and the wheel fall through to the panel.
    bool isMouseEnabled() const { return mouseEnabled_; }
    void setMouseEnabled(bool enabled) { mouseEnabled_ = enabled; }

    // Draws the control into its rectangle.
    virtual void draw(Canvas& canvas) = 0;

    // Input, in window coordinates, delivered by the frame. onMouseDown answers whether the
    // control takes the press; if it does, it receives the following moves and the release.
    virtual bool onMouseDown(const MouseEvent& event);
    virtual void onMouseMove(const MouseEvent& event);
    virtual void onMouseUp(const MouseEvent& event);
    // notches > 0 for the wheel turned up (away from the user). Answers whether it was used.
    virtual bool onWheel(const MouseEvent& event, float notches);
    // Keys reach the control that has the keyboard focus. Answers whether it was used.
    virtual bool onKeyDown(const KeyEvent& event);
    // The control had the keyboard focus and lost it.
    virtual void onFocusLost();

protected:
    // A change made by the user: stores the value and reports it to the listener when it
    // differs from the current value. Answers whether it changed.
    bool changeValueByUser(float value);
    void reportBeginEdit();
    void reportEndEdit();
    void reportValueChanged();
    // A wheel notch: the change to `value`, if any, reported as a gesture of its own.
    void wheelTo(float value);

private:
    friend class Frame;

    Rect rect_;
    ControlListener* listener_;
    int tag_;
    Frame* frame_ = nullptr;
    float value_ = 0.f;
    float defaultValue_ = 0.f;
    bool dirty_ = true;
    bool mouseEnabled_ = true;
};

}  // namespace quelmar::gui
