#pragma once
// The bitmap controls: knob, horizontal slider, horizontal switch, on/off and kick buttons.
// Each shows a frame of a stacked bitmap chosen by its value and knows nothing of what it
// controls. Values run from 0 to 1; user input keeps them there.

#include "gui/Bitmap.h"
#include "gui/Control.h"

#include <memory>
#include <optional>

namespace quelmar::gui {

// Pointer movement for full range in the linear drag modes is divided by this with shift held.
inline constexpr float kFineDragDivisor = 10.f;
// Change of value per wheel notch, without and with shift.
inline constexpr float kWheelStep = 0.1f;
inline constexpr float kFineWheelStep = 0.01f;

// A rotary knob drawn from a film strip: frame floor(value x (frames - 1)) of the bitmap, so
// value 1 shows the last frame. Dragging follows the frame's knob mode (Alt swaps circular and
// linear). Circular: the value follows the pointer's angle around the knob over the travel of
// kSweep degrees; while the pointer is in the gap below the knob the value rests at the end
// where the pointer entered the gap. Linear: 200 pixels of movement right or up span the whole
// range, ten times more with shift. The wheel moves 0.1 per notch (0.01 with shift); control-click restores the
// default value. Each change is reported, inside beginEdit/endEdit for the gesture.
class AnimKnob : public Control {
public:
    // The pointer angle of the film strip's pictures, in degrees clockwise from 12 o'clock:
    // value 0 at kStartAngle, value 1 at kStartAngle + kSweep. Circular dragging uses the same.
    static constexpr float kStartAngle = -135.f;
    static constexpr float kSweep = 270.f;
    static constexpr int kLinearRangePixels = 200;

    AnimKnob(Rect rect, ControlListener* listener, int tag, std::shared_ptr<const Bitmap> filmStrip);

    // The film-strip frame drawn for the current value.
    int frameIndex() const;
    const std::shared_ptr<const Bitmap>& bitmap() const { return bitmap_; }

    void draw(Canvas& canvas) override;
    bool onMouseDown(const MouseEvent& event) override;
    void onMouseMove(const MouseEvent& event) override;
    void onMouseUp(const MouseEvent& event) override;
    bool onWheel(const MouseEvent& event, float notches) override;

private:
    enum class Drag { None, Default, Circular, RelativeCircular, Linear };
    // Angle of the point around the knob's centre (degrees clockwise from 12 o'clock, -180..180],
    // or nothing when the point is too near the centre to tell.
    std::optional<float> angleOf(Point p) const;

    std::shared_ptr<const Bitmap> bitmap_;
    Drag drag_ = Drag::None;
    Point anchor_;
    float anchorValue_ = 0.f;
    unsigned anchorModifiers_ = 0;
    float lastAngle_ = 0.f;
    std::optional<float> heldEnd_;  // circular drag in the gap: the end the knob rests at
};

// A horizontal slider: the track bitmap fills the control's rectangle and the handle's left
// edge moves linearly from minHandleX (value 0) to maxHandleX (value 1), at the control's top.
// Dragging the handle moves it with the pointer (ten times slower with shift). A press on the
// track beside the handle first centres the handle on the pointer, unless free click is off,
// in which case only the handle itself can be dragged. Wheel and control-click as for knobs.
class HorizontalSlider : public Control {
public:
    HorizontalSlider(Rect rect, ControlListener* listener, int tag, int minHandleX, int maxHandleX,
                     std::shared_ptr<const Bitmap> handle, std::shared_ptr<const Bitmap> track);

    void setFreeClick(bool enabled) { freeClick_ = enabled; }
    bool freeClick() const { return freeClick_; }
    // The handle's left edge for the current value, and the rectangle it covers.
    int handleLeft() const;
    Rect handleRect() const;

    void draw(Canvas& canvas) override;
    bool onMouseDown(const MouseEvent& event) override;
    void onMouseMove(const MouseEvent& event) override;
    void onMouseUp(const MouseEvent& event) override;
    bool onWheel(const MouseEvent& event, float notches) override;

private:
    std::shared_ptr<const Bitmap> handle_;
    std::shared_ptr<const Bitmap> track_;
    int minHandleX_;
    int maxHandleX_;
    bool freeClick_ = true;
    enum class Drag { None, Default, Handle } drag_ = Drag::None;
    int anchorX_ = 0;
    float anchorValue_ = 0.f;
    unsigned anchorModifiers_ = 0;
};

// A switch of `positions` steps chosen by the horizontal position of the pointer: the width is
// split at floor(k x width / positions) for k = 1 .. positions - 1, and a pointer at distance d
// from the left edge selects the number of split points it lies beyond (d <= split counts as
// before it). Values are position / (positions - 1). A press and every move while the button
// is down set the value; control-click restores the default. Shows frameForValue(value).
class HorizontalSwitch : public Control {
public:
    HorizontalSwitch(Rect rect, ControlListener* listener, int tag, int positions,
                     std::shared_ptr<const Bitmap> frames);

    int positions() const { return positions_; }
    // floor(value x (positions - 1)), limited to the bitmap's frames.
    virtual int frameForValue(float value) const;
    // The value a pointer at horizontal distance d from the left edge selects.
    float valueForOffset(int d) const;

    void draw(Canvas& canvas) override;
    bool onMouseDown(const MouseEvent& event) override;
    void onMouseMove(const MouseEvent& event) override;
    void onMouseUp(const MouseEvent& event) override;

private:
    std::shared_ptr<const Bitmap> bitmap_;
    int positions_;
    bool dragging_ = false;
};

// A two-state button: frame 0 for value 0, frame 1 for any other value. Each left click sets
// the value to 1 if its integer part is 0, else to 0, and reports it.
class OnOffButton : public Control {
public:
    OnOffButton(Rect rect, ControlListener* listener, int tag, std::shared_ptr<const Bitmap> frames);

    void draw(Canvas& canvas) override;
    bool onMouseDown(const MouseEvent& event) override;

private:
    std::shared_ptr<const Bitmap> bitmap_;
};

// A push button for actions: the value is 1 from the left press inside the button until the
// release (or until the pointer leaves the button while held), then 0; both changes are
// reported, so every click reports 1 and then 0. Shows frame 1 while the value is not 0.
class KickButton : public Control {
public:
    KickButton(Rect rect, ControlListener* listener, int tag, std::shared_ptr<const Bitmap> frames);

    void draw(Canvas& canvas) override;
    bool onMouseDown(const MouseEvent& event) override;
    void onMouseMove(const MouseEvent& event) override;
    void onMouseUp(const MouseEvent& event) override;

private:
    void release();

    std::shared_ptr<const Bitmap> bitmap_;
    bool pressed_ = false;
};

}  // namespace quelmar::gui
