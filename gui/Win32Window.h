#pragma once
// The Win32 form of PlatformWindow.

#include "gui/PlatformWindow.h"

namespace quelmar::gui {

// A child window (WS_CHILD) of the frame's size inside the host's window. Unlike X11, input
// arrives through the host's message loop: the window procedure hands mouse, wheel, key and
// focus messages to the frame as they come, and puts what the frame redrew on screen with a
// GDI blit of the frame buffer. idle() dispatches no messages (those belong to the host); it
// only shows what the frame redrew since. The keyboard focus is taken from the host only
// while a text field is being edited, and given back when editing ends.
//
// The window class is registered with the instance handle of the module that holds this code
// (the plug-in DLL) when its first window opens and unregistered when its last one closes, so
// several plug-in instances share it and the DLL can be unloaded and loaded again. Every call
// on the thread that created the host's window (its GUI thread). close() - also from inside a
// report of a control, and also when the host destroyed the parent already - destroys the
// child at once; the window object itself may go inside a report too.
class Win32Window final : public PlatformWindow {
public:
    explicit Win32Window(Frame& frame);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // parent: the host's HWND.
    bool open(std::uintptr_t parent) override;
    void idle() override;
    void close() override;
    bool isOpen() const override;
    // The child's HWND, 0 while closed.
    std::uintptr_t handle() const override;

    struct Native;  // the window procedure's side, defined in Win32Window.cpp

private:
    Frame& frame_;
    Native* native_ = nullptr;
};

}  // namespace quelmar::gui
