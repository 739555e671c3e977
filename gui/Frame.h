#pragma once
// The window's content: a background bitmap with controls laid over it, the routing of input
// events to the controls, and the frame buffer they are drawn into.

#include "gui/Bitmap.h"
#include "gui/Control.h"
#include "gui/PixelBuffer.h"

#include <memory>
#include <vector>

namespace quelmar::gui {

// How knobs follow a drag (the host's choice; the values are those of the VST knob mode).
enum class KnobMode {
    Circular = 0,          // the value follows the angle of the pointer around the knob
    RelativeCircular = 1,  // the value moves by the angle the pointer turns around the knob
    Linear = 2,            // the value moves with the pointer's distance (right or up increases)
};

// A Frame owns its controls and keeps a complete picture of itself in its frame buffer. It
// knows nothing of platforms: a PlatformWindow feeds it events and shows its pixels, and
// tests drive it directly. Every function is for the GUI thread; a control's listener must
// not add or remove controls from inside a report.
class Frame {
public:
    Frame(int width, int height);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    int width() const { return pixels_.width(); }
    int height() const { return pixels_.height(); }
    Rect bounds() const { return pixels_.bounds(); }

    // The picture behind the controls, drawn at the top-left corner; panel grey without one.
    void setBackground(std::shared_ptr<const Bitmap> background);
    const std::shared_ptr<const Bitmap>& background() const { return background_; }

    // Adds a control on top of those already there and answers it.
    template <class C>
    C* add(std::unique_ptr<C> control) {
        C* raw = control.get();
        addControl(std::unique_ptr<Control>(std::move(control)));
        return raw;
    }
    void addControl(std::unique_ptr<Control> control);
    // Destroys every control, without reports.
    void removeAllControls();
    const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }
    // The topmost control under the point that takes the mouse, or nullptr.
    Control* controlAt(Point where) const;

    void setKnobMode(KnobMode mode) { knobMode_ = mode; }
    KnobMode knobMode() const { return knobMode_; }

    // Input in window coordinates. mouseDown answers whether a control took the press; that
    // control then receives every move up to and including the release (a capture).
    bool mouseDown(Point where, MouseButton button, unsigned modifiers);
    void mouseMove(Point where, unsigned modifiers);
    void mouseUp(Point where, MouseButton button, unsigned modifiers);
    // notches > 0 turns up. Goes to the control under the pointer; answers whether it was used.
    bool wheel(Point where, float notches, unsigned modifiers);
    // Goes to the control with the keyboard focus; answers whether it was used.
    bool keyDown(const KeyEvent& event);
    // The window lost the keyboard focus: the focused control loses it too.
    void focusLost() { setFocus(nullptr); }

    // The control that receives keys (a text field being edited), or nullptr.
    Control* focus() const { return focus_; }
    // Moves the keyboard focus; the control that had it is told it lost it.
    void setFocus(Control* control);
    // Whether a control has captured the mouse (a drag is going on).
    Control* mouseCapture() const { return capture_; }

    // Marks a part of the window for redraw (the whole window when called without argument).
    void invalidate(Rect r);
    void invalidate() { invalidate(bounds()); }
    // Whether anything waits to be drawn.
    bool needsRedraw() const;
    // Draws the invalidated areas and the controls marked dirty into the frame buffer and
    // answers the rectangles of the buffer that changed.
    std::vector<Rect> redraw();
    // The frame buffer: the complete picture as of the last redraw.
    const PixelBuffer& pixels() const { return pixels_; }

private:
    void drawArea(Canvas& canvas, Rect area);

    PixelBuffer pixels_;
    std::shared_ptr<const Bitmap> background_;
    std::vector<std::unique_ptr<Control>> controls_;
    std::vector<Rect> invalid_;
    KnobMode knobMode_ = KnobMode::Circular;
    Control* capture_ = nullptr;
    MouseButton captureButton_ = MouseButton::Left;
    Control* focus_ = nullptr;
};

}  // namespace quelmar::gui
