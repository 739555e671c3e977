/*
 * Routes input to the controls and repaints the parts of the frame buffer that changed. Presses go
 * to the topmost control under the point, which holds the capture until its button is released;
 * keys go to the focused control. Changes only collect as rectangles or dirty flags until redraw
 * merges them and paints each area from the background up. Capture and focus are plain pointers
 * into the owned controls, so they are cleared before those controls are destroyed.
 */
#include "gui/Frame.h"

namespace quelmar::gui {

namespace {
// Drawn where there is no background bitmap.
constexpr Color kPlainBackground{128, 128, 128};
}  // namespace

// Marks the whole frame, so the first redraw paints everything.
Frame::Frame(int width, int height) : pixels_(width, height, kPlainBackground.argb()) { invalidate(); }

Frame::~Frame() {
    // Destroy the controls without telling them of a lost focus: their listeners may be gone.
    focus_ = nullptr;
    capture_ = nullptr;
}

void Frame::setBackground(std::shared_ptr<const Bitmap> background) {
    background_ = std::move(background);
    invalidate();
}

void Frame::addControl(std::unique_ptr<Control> control) {
    if (!control) return;
    control->frame_ = this;
    control->setDirty();
    controls_.push_back(std::move(control));
}

void Frame::removeAllControls() {
    focus_ = nullptr;
    capture_ = nullptr;
    // The rectangles must be recorded while the controls still exist, so that the background gets
    // repainted where they were.
    for (const auto& control : controls_) invalidate(control->rect());
    controls_.clear();
}

Control* Frame::controlAt(Point where) const {
    // Searched backwards because drawArea paints in list order, which leaves the last control
    // added on top.
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        if ((*it)->isMouseEnabled() && (*it)->rect().contains(where)) return it->get();
    }
    return nullptr;
}

bool Frame::mouseDown(Point where, MouseButton button, unsigned modifiers) {
    if (capture_) {
        // A second button during a drag belongs to the drag.
        return true;
    }
    Control* target = controlAt(where);
    // A click anywhere else ends text editing, as a native text field does.
    if (focus_ && focus_ != target) setFocus(nullptr);
    if (!target) return false;
    if (!target->onMouseDown({where, button, modifiers})) return false;
    // Set only once the control has accepted the press, so a refused press leaves no capture
    // behind.
    capture_ = target;
    captureButton_ = button;
    return true;
}

void Frame::mouseMove(Point where, unsigned modifiers) {
    if (capture_) capture_->onMouseMove({where, captureButton_, modifiers});
}

void Frame::mouseUp(Point where, MouseButton button, unsigned modifiers) {
    // Releasing another button during a drag leaves the capture in place.
    if (button != captureButton_) return;
    Control* target = capture_;
    // Cleared before the call, so mouseCapture() already answers nullptr inside onMouseUp.
    capture_ = nullptr;
    if (target) target->onMouseUp({where, button, modifiers});
}

bool Frame::wheel(Point where, float notches, unsigned modifiers) {
    // During a drag the wheel stays with the captured control, even when the pointer has left it.
    Control* target = capture_ ? capture_ : controlAt(where);
    return target && target->onWheel({where, MouseButton::Left, modifiers}, notches);
}

bool Frame::keyDown(const KeyEvent& event) { return focus_ && focus_->onKeyDown(event); }

void Frame::setFocus(Control* control) {
    if (control == focus_) return;
    Control* previous = focus_;
    // Changed before the old control is told, so a setFocus for the same control from within
    // onFocusLost returns at once.
    focus_ = control;
    if (previous) previous->onFocusLost();
}

void Frame::invalidate(Rect r) {
    r = r.intersected(bounds());
    if (!r.isEmpty()) invalid_.push_back(r);
}

bool Frame::needsRedraw() const {
    if (!invalid_.empty()) return true;
    for (const auto& control : controls_) {
        if (control->isDirty()) return true;
    }
    return false;
}

std::vector<Rect> Frame::redraw() {
    std::vector<Rect> areas = std::move(invalid_);
    invalid_.clear();
    for (const auto& control : controls_) {
        if (control->isDirty()) areas.push_back(control->rect().intersected(bounds()));
    }
    // Merge overlapping areas so that nothing is drawn twice.
    for (std::size_t i = 0; i < areas.size(); ++i) {
        for (std::size_t j = i + 1; j < areas.size();) {
            if (areas[i].intersects(areas[j]) || areas[j].isEmpty()) {
                areas[i] = areas[i].united(areas[j]);
                areas.erase(areas.begin() + std::ptrdiff_t(j));
                // The grown area may now touch areas already passed over. With spans 0-10, 20-30
                // and 5-25, the first skips the second, joins the third to 0-25, and only then
                // overlaps the second.
                j = i + 1;
            } else {
                ++j;
            }
        }
    }
    std::erase_if(areas, [](const Rect& r) { return r.isEmpty(); });
    Canvas canvas(pixels_);
    for (const Rect& area : areas) drawArea(canvas, area);
    // Clears the flags of controls outside the frame too; otherwise needsRedraw would keep
    // answering true for them.
    for (const auto& control : controls_) control->setDirty(false);
    return areas;
}

void Frame::drawArea(Canvas& canvas, Rect area) {
    canvas.setClip(area);
    if (background_) {
        // Painted first so that no old pixels remain where the bitmap doesn't reach.
        canvas.fillRect(area, kPlainBackground);
        canvas.drawBitmapFrame(*background_, 0, {0, 0});
    } else {
        canvas.fillRect(area, kPlainBackground);
    }
    for (const auto& control : controls_) {
        if (control->rect().intersects(area)) {
            // Narrowed anew for each control, so none paints outside its own rectangle or the area
            // being redrawn.
            canvas.setClip(area.intersected(control->rect()));
            control->draw(canvas);
        }
    }
}

}  // namespace quelmar::gui
