#pragma once
// The X11 (Xlib) form of PlatformWindow.

#include "gui/PlatformWindow.h"

#include <memory>
#include <string>

namespace quelmar::gui {

// A child window inside the host's X11 window, on a display connection of its own. idle()
// reads that connection's events (buttons 1-3, wheel buttons 4 and 5, motion, keys, focus,
// exposure), hands them to the frame and puts what the frame redrew on screen with XPutImage.
// X errors caused by the window (say, the host destroyed the parent first) are caught and
// never reach the host's error handler. Every call on the host's GUI thread; a close() from
// inside a report of a control takes effect when idle() has finished its events.
class X11Window final : public PlatformWindow {
public:
    // displayName: the X display to connect to; empty means the DISPLAY environment variable.
    explicit X11Window(Frame& frame, std::string displayName = {});
    ~X11Window() override;

    bool open(std::uintptr_t parent) override;
    void idle() override;
    void close() override;
    bool isOpen() const override;
    std::uintptr_t handle() const override;

private:
    struct Connection;
    void handleEvents();

    Frame& frame_;
    std::string displayName_;
    std::unique_ptr<Connection> connection_;
    bool inIdle_ = false;
    bool closeRequested_ = false;
};

}  // namespace quelmar::gui
