#pragma once
// The native window that shows a Frame inside a host's window and feeds it the user's input.

#include <cstdint>
#include <memory>

namespace quelmar::gui {

class Frame;

// One implementation per platform: X11Window on Linux, Win32Window on Windows. The window has
// the frame's size, is a child of the parent window the host hands over, and does all its work
// on the caller's thread - the host's GUI thread (on Windows also inside the host's dispatch of
// the window's messages). There is no thread of its own. The frame must
// outlive the window, or the window must be closed before the frame goes.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;

    // Creates the child window in `parent` (an X11 Window id, a Win32 HWND) and shows the
    // frame in it. Answers false, and stays closed, when the parent cannot be used.
    virtual bool open(std::uintptr_t parent) = 0;
    // Handles the pending input and exposure events (X11; on Windows the host's message loop
    // delivers them), then shows what the frame redrew.
    virtual void idle() = 0;
    // Destroys the child window. Also safe when the host already destroyed the parent.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The native handle of the child window (X11 Window id, HWND), 0 while closed.
    virtual std::uintptr_t handle() const = 0;
};

// The window of this platform for the frame.
std::unique_ptr<PlatformWindow> createPlatformWindow(Frame& frame);

}  // namespace quelmar::gui
