/*
 * Turns mouse and wheel input into control values and draws the controls from bitmap frames,
 * skipping bitmaps that are absent. A press that is taken reports the start of an edit and saves
 * the state that later moves work from; the release reports the end, except that the on/off button
 * finishes within the press. Most changes go through changeValueByUser, which reports only real
 * differences, while the kick button reports each press and release itself. Wheel notches are
 * separate gestures made by wheelTo.
 */
#include "gui/Controls.h"

#include "gui/Frame.h"

#include <cmath>
#include <numbers>

namespace quelmar::gui {

namespace {

float clamp01(float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; }  // NaN gives 0

// floor(value x (frames - 1)) limited to the frames; NaN and negatives give frame 0.
int filmStripFrame(float value, int frames) {
    // Only a full 1 reaches the last frame: with 5 frames, 0.99 scales to 3.96 and shows frame 3.
    const float scaled = std::floor(value * float(frames - 1));
    if (!(scaled > 0.f)) return 0;
    // The limit is tested before the conversion, because a float too large for int must not be
    // cast.
    return scaled >= float(frames - 1) ? frames - 1 : int(scaled);
}

}  // namespace

// ---- AnimKnob ----------------------------------------------------------------------------

AnimKnob::AnimKnob(Rect rect, ControlListener* listener, int tag, std::shared_ptr<const Bitmap> filmStrip)
    : Control(rect, listener, tag), bitmap_(std::move(filmStrip)) {}

int AnimKnob::frameIndex() const { return bitmap_ ? filmStripFrame(value(), bitmap_->frameCount()) : 0; }

void AnimKnob::draw(Canvas& canvas) {
    if (bitmap_) canvas.drawBitmapFrame(*bitmap_, frameIndex(), {rect().left, rect().top});
}

// Degrees clockwise from straight up: right is 90, left is -90, and the sign flips at straight
// down, near 180. The y difference is negated because window y grows downwards.
std::optional<float> AnimKnob::angleOf(Point p) const {
    // Pixel centres against the rectangle's centre.
    const float dx = (float(p.x) + 0.5f) - (float(rect().left) + float(rect().width()) * 0.5f);
    const float dy = (float(p.y) + 0.5f) - (float(rect().top) + float(rect().height()) * 0.5f);
    // Less than 2 pixels from the centre a tiny move would swing the angle widely, so there is no
    // answer.
    if (dx * dx + dy * dy < 4.f) return std::nullopt;
    return std::atan2(dx, -dy) * (180.f / std::numbers::pi_v<float>);
}

bool AnimKnob::onMouseDown(const MouseEvent& event) {
    if (event.button != MouseButton::Left) return false;
    reportBeginEdit();
    if (event.modifiers & kControl) {
        // This mode ignores the moves that follow, so the restored value stays, while the release
        // still reports the end.
        drag_ = Drag::Default;
        changeValueByUser(defaultValue());
        return true;
    }
    const KnobMode mode = frame() ? frame()->knobMode() : KnobMode::Circular;
    // Alt flips the choice: a linear knob turns circular, and either circular mode turns linear.
    const bool linear = (mode == KnobMode::Linear) != bool(event.modifiers & kAlt);
    if (linear) {
        drag_ = Drag::Linear;
    } else {
        // Alt swaps a linear host choice to plain circular dragging.
        drag_ = mode == KnobMode::RelativeCircular ? Drag::RelativeCircular : Drag::Circular;
    }
    anchor_ = event.where;
    anchorValue_ = value();
    anchorModifiers_ = event.modifiers;
    lastAngle_ = angleOf(event.where).value_or(0.f);
    // A new drag must choose its resting end afresh, not inherit the one from the last drag.
    heldEnd_.reset();
    return true;
}

void AnimKnob::onMouseMove(const MouseEvent& event) {
    switch (drag_) {
    case Drag::None:
    case Drag::Default:
        return;
    case Drag::Linear: {
        // Measured from an anchor so that sums of small moves stay exact; the anchor moves when
        // shift changes (so the value does not jump) and when the value hits an end (so that
        // turning back acts at once).
        if ((event.modifiers & kShift) != (anchorModifiers_ & kShift)) {
            anchor_ = event.where;
            anchorValue_ = value();
            anchorModifiers_ = event.modifiers;
            return;
        }
        float range = float(kLinearRangePixels);
        // Shift stretches the distance for the full range, so the same move changes the value
        // kFineDragDivisor times less.
        if (event.modifiers & kShift) range *= kFineDragDivisor;
        // Right and up both raise the value: 10 pixels right and 5 up count as 15.
        const float moved = float((event.where.x - anchor_.x) - (event.where.y - anchor_.y));
        const float wanted = anchorValue_ + moved / range;
        const float v = clamp01(wanted);
        if (v != wanted) {
            anchor_ = event.where;
            anchorValue_ = v;
        }
        changeValueByUser(v);
        return;
    }
    case Drag::Circular:
    case Drag::RelativeCircular: {
        const std::optional<float> angle = angleOf(event.where);
        // lastAngle_ stays as it was, so the next usable move measures its turn from the last
        // known angle.
        if (!angle) return;
        float turned = *angle - lastAngle_;
        // Takes the short way round: from 170 to -170 degrees the difference is -340, which
        // becomes a turn of 20.
        if (turned > 180.f) turned -= 360.f;
        if (turned <= -180.f) turned += 360.f;
        const float previousAngle = lastAngle_;  // the short way from there to here was `turned`
        lastAngle_ = *angle;
        if (drag_ == Drag::RelativeCircular) {
            // Only the turn counts here, not where the pointer stands. Since the clamped value is
            // the next starting point, turning back from an end acts at once.
            changeValueByUser(clamp01(value() + turned / kSweep));
            return;
        }
        // The pointer's angle sets the value directly: kStartAngle gives 0 and kSweep degrees
        // further gives 1.
        float v = (*angle - kStartAngle) / kSweep;
        if (v < 0.f || v > 1.f) {
            // In the gap at the bottom the knob rests at the end where the pointer came in,
            // so that crossing the gap never flips it from one end to the other.
            if (!heldEnd_) {
                // The sum is the new angle without the wrap, so going beyond 180 either way means
                // the pointer passed straight down during this move.
                const bool crossedBottom = previousAngle + turned > 180.f || previousAngle + turned < -180.f;
                // The side the pointer came from decides. From 130 to 150 degrees it stays on the
                // right and holds 1; from 130 to -170 the sum is 190, so it crossed from the right
                // and also holds 1.
                heldEnd_ = (*angle > 0.f) != crossedBottom ? 1.f : 0.f;
            }
            v = *heldEnd_;
        } else {
            // Outside the gap the held end is forgotten, so the next entry can choose the other
            // one.
            heldEnd_.reset();
        }
        changeValueByUser(v);
        return;
    }
    }
}

void AnimKnob::onMouseUp(const MouseEvent&) {
    // Without a running drag there was no start to match, so no end is reported.
    if (drag_ == Drag::None) return;
    drag_ = Drag::None;
    reportEndEdit();
}

bool AnimKnob::onWheel(const MouseEvent& event, float notches) {
    const float step = (event.modifiers & kShift) ? kFineWheelStep : kWheelStep;
    wheelTo(clamp01(value() + notches * step));
    // The notch counts as used even when the value already rests at an end.
    return true;
}

// ---- HorizontalSlider --------------------------------------------------------------------

HorizontalSlider::HorizontalSlider(Rect rect, ControlListener* listener, int tag, int minHandleX, int maxHandleX,
                                   std::shared_ptr<const Bitmap> handle, std::shared_ptr<const Bitmap> track)
    : Control(rect, listener, tag), handle_(std::move(handle)), track_(std::move(track)),
      minHandleX_(minHandleX), maxHandleX_(std::max(maxHandleX, minHandleX)) {}

int HorizontalSlider::handleLeft() const {
    // The handle limits are window coordinates, not offsets into the rectangle. With limits 10 and
    // 110, a value of 0.25 puts the left edge at 35. Clamping is needed because setValue stores
    // values as given.
    return minHandleX_ + int(std::lround(clamp01(value()) * float(maxHandleX_ - minHandleX_)));
}

Rect HorizontalSlider::handleRect() const {
    // Without a handle bitmap the grab area is one pixel wide and as tall as the control.
    const int w = handle_ ? handle_->width() : 1;
    const int h = handle_ ? handle_->frameHeight() : rect().height();
    return Rect::fromSize(handleLeft(), rect().top, w, h);
}

void HorizontalSlider::draw(Canvas& canvas) {
    if (track_) canvas.drawBitmapFrame(*track_, 0, {rect().left, rect().top});
    if (handle_) canvas.drawBitmapFrame(*handle_, 0, {handleLeft(), rect().top});
}

bool HorizontalSlider::onMouseDown(const MouseEvent& event) {
    if (event.button != MouseButton::Left) return false;
    if (event.modifiers & kControl) {
        reportBeginEdit();
        drag_ = Drag::Default;
        changeValueByUser(defaultValue());
        return true;
    }
    const Rect handle = handleRect();
    // Only x is compared, so a press above or below the handle picture still grabs it.
    const bool onHandle = event.where.x >= handle.left && event.where.x < handle.right;
    // Refused before the start is reported, since a declined press gets no release to report the
    // end.
    if (!onHandle && !freeClick_) return false;
    reportBeginEdit();
    // Equal limits leave no travel to divide by, so the value stays.
    if (!onHandle && maxHandleX_ > minHandleX_) {
        // Centre the handle on the pointer.
        const float left = float(event.where.x) - float(handle.width()) * 0.5f + 0.5f;
        // With an 11 pixel handle, limits 10 and 110 and the pointer at 60, left is 55 and the
        // value 0.45.
        changeValueByUser(clamp01((left - float(minHandleX_)) / float(maxHandleX_ - minHandleX_)));
    }
    drag_ = Drag::Handle;
    anchorX_ = event.where.x;
    // Read after the jump, so the drag continues from the handle's new place.
    anchorValue_ = value();
    anchorModifiers_ = event.modifiers;
    return true;
}

void HorizontalSlider::onMouseMove(const MouseEvent& event) {
    if (drag_ != Drag::Handle || maxHandleX_ <= minHandleX_) return;
    // Taking a new anchor when shift changes keeps the distance already dragged from being
    // rescaled, which would make the handle jump.
    if ((event.modifiers & kShift) != (anchorModifiers_ & kShift)) {
        anchorX_ = event.where.x;
        anchorValue_ = value();
        anchorModifiers_ = event.modifiers;
        return;
    }
    float travel = float(maxHandleX_ - minHandleX_);
    if (event.modifiers & kShift) travel *= kFineDragDivisor;
    // The anchor stays put at the ends, unlike the knob's. From 0.9 with 100 pixels of travel,
    // dragging 30 right stops at 1, and the handle moves again only once the pointer is back
    // within 10 pixels of the anchor.
    changeValueByUser(clamp01(anchorValue_ + float(event.where.x - anchorX_) / travel));
}

void HorizontalSlider::onMouseUp(const MouseEvent&) {
    if (drag_ == Drag::None) return;
    drag_ = Drag::None;
    reportEndEdit();
}

bool HorizontalSlider::onWheel(const MouseEvent& event, float notches) {
    const float step = (event.modifiers & kShift) ? kFineWheelStep : kWheelStep;
    wheelTo(clamp01(value() + notches * step));
    return true;
}

// ---- HorizontalSwitch --------------------------------------------------------------------

HorizontalSwitch::HorizontalSwitch(Rect rect, ControlListener* listener, int tag, int positions,
                                   std::shared_ptr<const Bitmap> frames)
    : Control(rect, listener, tag), bitmap_(std::move(frames)), positions_(std::max(positions, 2)) {}

int HorizontalSwitch::frameForValue(float value) const {
    const int frame = filmStripFrame(value, positions_);
    // A strip with fewer frames than positions shows its last frame for the positions beyond it.
    return bitmap_ ? std::min(frame, bitmap_->frameCount() - 1) : frame;
}

float HorizontalSwitch::valueForOffset(int d) const {
    int position = 0;
    for (int k = 1; k < positions_; ++k) {
        // A boundary pixel belongs to the position on its left: at width 90 with 3 positions,
        // offset 30 gives position 0 and 31 gives 1. Offsets outside the control end up at the
        // first or last position.
        if (d > k * rect().width() / positions_) position = k;
    }
    // Positions spread evenly from 0 to 1, so three give 0, 0.5 and 1; the constructor's minimum
    // of 2 keeps the divisor above zero.
    return float(position) / float(positions_ - 1);
}

void HorizontalSwitch::draw(Canvas& canvas) {
    if (bitmap_) canvas.drawBitmapFrame(*bitmap_, frameForValue(value()), {rect().left, rect().top});
}

bool HorizontalSwitch::onMouseDown(const MouseEvent& event) {
    if (event.button != MouseButton::Left) return false;
    reportBeginEdit();
    if (event.modifiers & kControl) {
        changeValueByUser(defaultValue());
        // Moves before the release must not replace the restored default with the position under
        // the pointer.
        dragging_ = false;
        return true;
    }
    dragging_ = true;
    changeValueByUser(valueForOffset(event.where.x - rect().left));
    return true;
}

void HorizontalSwitch::onMouseMove(const MouseEvent& event) {
    // Moving within one position gives the same value again, so nothing is reported until a
    // boundary is crossed.
    if (dragging_) changeValueByUser(valueForOffset(event.where.x - rect().left));
}

void HorizontalSwitch::onMouseUp(const MouseEvent&) {
    dragging_ = false;
    // Both kinds of press reported a start, so the end does not depend on dragging_.
    reportEndEdit();
}

// ---- OnOffButton -------------------------------------------------------------------------

OnOffButton::OnOffButton(Rect rect, ControlListener* listener, int tag, std::shared_ptr<const Bitmap> frames)
    : Control(rect, listener, tag), bitmap_(std::move(frames)) {}

void OnOffButton::draw(Canvas& canvas) {
    if (bitmap_) canvas.drawBitmapFrame(*bitmap_, value() == 0.f ? 0 : 1, {rect().left, rect().top});
}

bool OnOffButton::onMouseDown(const MouseEvent& event) {
    if (event.button != MouseButton::Left) return false;
    reportBeginEdit();
    // Truncation counts fractions below 1 as off, so a click at 0.5 gives 1.
    changeValueByUser(std::trunc(value()) == 0.f ? 1.f : 0.f);
    reportEndEdit();
    return true;
}

// ---- KickButton --------------------------------------------------------------------------

KickButton::KickButton(Rect rect, ControlListener* listener, int tag, std::shared_ptr<const Bitmap> frames)
    : Control(rect, listener, tag), bitmap_(std::move(frames)) {}

void KickButton::draw(Canvas& canvas) {
    if (bitmap_) canvas.drawBitmapFrame(*bitmap_, value() == 0.f ? 0 : 1, {rect().left, rect().top});
}

bool KickButton::onMouseDown(const MouseEvent& event) {
    if (event.button != MouseButton::Left) return false;
    reportBeginEdit();
    // Tells a button still held down from one already released by leaving the rectangle.
    pressed_ = true;
    // Reported on every press, even if an earlier value was left at 1 by code.
    setValue(1.f);
    reportValueChanged();
    return true;
}

void KickButton::onMouseMove(const MouseEvent& event) {
    // Leaving the button while held releases it for good; coming back does not press again.
    if (pressed_ && !rect().contains(event.where)) release();
}

void KickButton::onMouseUp(const MouseEvent&) {
    // If the pointer left earlier, the 0 has been reported already and only the end of the gesture
    // remains.
    if (pressed_) release();
    reportEndEdit();
}

void KickButton::release() {
    // Cleared first, so one press leads to a single release however many moves follow.
    pressed_ = false;
    setValue(0.f);
    reportValueChanged();
}

}  // namespace quelmar::gui
