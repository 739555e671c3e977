/*
 * Keeps the value of a control and the order of its reports. User changes pass through setValue
 * before the listener is called, so the listener already reads the new value. The default input
 * handlers use nothing, and without a listener the reports are dropped.
 */
#include "gui/Control.h"

#include <bit>
#include <cstdint>

namespace quelmar::gui {

Control::Control(Rect rect, ControlListener* listener, int tag) : rect_(rect), listener_(listener), tag_(tag) {}

void Control::setValue(float value) {
    // Compared bit for bit, so that storing the same NaN again does not mark it dirty.
    if (std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(value_)) return;
    value_ = value;
    dirty_ = true;
}

bool Control::onMouseDown(const MouseEvent&) { return false; }
void Control::onMouseMove(const MouseEvent&) {}
void Control::onMouseUp(const MouseEvent&) {}
bool Control::onWheel(const MouseEvent&, float) { return false; }
bool Control::onKeyDown(const KeyEvent&) { return false; }
void Control::onFocusLost() {}

bool Control::changeValueByUser(float value) {
    if (value == value_) return false;
    setValue(value);
    reportValueChanged();
    return true;
}

void Control::wheelTo(float value) {
    // Checked before the start is reported, so a notch against an end produces no empty gesture.
    if (value == value_) return;
    reportBeginEdit();
    // The change is reported between the start and the end.
    changeValueByUser(value);
    reportEndEdit();
}

void Control::reportBeginEdit() {
    if (listener_) listener_->beginEdit(this);
}

void Control::reportEndEdit() {
    if (listener_) listener_->endEdit(this);
}

void Control::reportValueChanged() {
    if (listener_) listener_->valueChanged(this);
}

}  // namespace quelmar::gui
