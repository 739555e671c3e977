// The X11 window on a real X server (a private Xvfb): it opens inside a host's window, shows
// the frame's pixels, turns X input into frame events, and closes cleanly - also when the
// host has already destroyed its window.

#include "tests/gui/LayoutFrame.h"
#include "tests/gui/Recorder.h"
#include "tests/support/XServer.h"

#include "gui/TextControls.h"
#include "gui/X11Window.h"

// GoogleTest before Xlib, whose macros (None, Bool) would clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace quelmar::test {
namespace {

using namespace resources;

class X11WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display().empty()) GTEST_SKIP() << "no X server (neither Xvfb nor DISPLAY)";
        display = XOpenDisplay(server.display().c_str());
        if (!display) GTEST_SKIP() << "cannot connect to " << server.display();
        // The host's window, at the top-left corner of the screen.
        host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWindowWidth, kWindowHeight, 0, 0, 0);
        XMapWindow(display, host);
        XSync(display, False);
        frame = makeFullLayoutFrame(&recorder);
        frame->setKnobMode(gui::KnobMode::Linear);
        window = std::make_unique<gui::X11Window>(*frame, server.display());
    }
    void TearDown() override {
        window.reset();
        if (display) {
            XDestroyWindow(display, host);
            XCloseDisplay(display);
        }
    }

    gui::Control& controlOfTag(int tag) { return *frame->controls()[std::size_t(rowOfTag(tag) - 1)]; }
    Window childOfHost() {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, host, &root, &parent, &children, &count);
        const Window child = count == 1 ? children[0] : 0;
        if (children) XFree(children);
        return child;
    }
    // Sends an event to the child window as the server would deliver it.
    void send(XEvent event, long mask) {
        event.xany.window = Window(window->handle());
        event.xany.display = display;
        XSendEvent(display, Window(window->handle()), False, mask, &event);
        XSync(display, False);
    }
    void button(int type, unsigned number, int x, int y, unsigned state = 0) {
        XEvent e{};
        e.type = type;
        e.xbutton.button = number;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.state = state;
        e.xbutton.same_screen = True;
        send(e, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask);
    }
    void key(KeySym sym) {
        XEvent e{};
        e.type = KeyPress;
        e.xkey.keycode = XKeysymToKeycode(display, sym);
        e.xkey.same_screen = True;
        send(e, KeyPressMask);
    }

    XServer server;
    Display* display = nullptr;
    Window host = 0;
    Recorder recorder;
    std::unique_ptr<gui::Frame> frame;
    std::unique_ptr<gui::X11Window> window;
};

TEST_F(X11WindowTest, OpensInsideTheHostShowsTheFrameAndCloses) {
    ASSERT_TRUE(window->open(host));
    ASSERT_TRUE(window->isOpen());
    EXPECT_EQ(childOfHost(), Window(window->handle()));
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, Window(window->handle()), &attributes);
    EXPECT_EQ(attributes.width, kWindowWidth);
    EXPECT_EQ(attributes.height, kWindowHeight);
    EXPECT_EQ(attributes.map_state, IsViewable);

    controlOfTag(63).setValue(1.f);
    window->idle();
    XImage* image = XGetImage(display, Window(window->handle()), 0, 0, kWindowWidth, kWindowHeight, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int wrong = 0;
    for (int y = 0; y < kWindowHeight; ++y)
        for (int x = 0; x < kWindowWidth; ++x)
            wrong += (XGetPixel(image, x, y) & 0xffffff) != (frame->pixels().pixel(x, y) & 0xffffff);
    XDestroyImage(image);
    EXPECT_EQ(wrong, 0) << "the screen shows the frame buffer";

    window->close();
    EXPECT_FALSE(window->isOpen());
    EXPECT_EQ(childOfHost(), Window(0));
}

TEST_F(X11WindowTest, TurnsButtonsWheelAndKeysIntoFrameEvents) {
    ASSERT_TRUE(window->open(host));
    gui::Control& volume = controlOfTag(63);
    volume.setValue(0.5f);
    // A linear drag of 20 pixels to the right, then a wheel notch down with shift.
    button(ButtonPress, Button1, 581, 52);
    XEvent move{};
    move.type = MotionNotify;
    move.xmotion.x = 601;
    move.xmotion.y = 52;
    move.xmotion.state = Button1Mask;
    send(move, PointerMotionMask);
    button(ButtonRelease, Button1, 601, 52, Button1Mask);
    window->idle();
    EXPECT_FLOAT_EQ(volume.value(), 0.6f);
    button(ButtonPress, Button5, 581, 52, ShiftMask);
    window->idle();
    EXPECT_FLOAT_EQ(volume.value(), 0.59f);

    // Click into the file-name field: it takes the keyboard focus from the host's window.
    auto& field = static_cast<gui::TextEdit&>(controlOfTag(kFileNameTag));
    button(ButtonPress, Button1, 400, 80);
    button(ButtonRelease, Button1, 400, 80, Button1Mask);
    window->idle();
    ASSERT_TRUE(field.isEditing());
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, Window(window->handle()));
    // Type, and end with Return: the text is taken and the focus goes back to the host.
    key(XK_b);
    key(XK_k);
    key(XK_BackSpace);
    key(XK_Return);
    recorder.clear();
    window->idle();
    EXPECT_EQ(field.text(), "b");
    EXPECT_EQ(recorder.count(Report::Value), 1);
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, host);
}

TEST_F(X11WindowTest, TheFocusMovingAwayEndsEditing) {
    ASSERT_TRUE(window->open(host));
    auto& field = static_cast<gui::TextEdit&>(controlOfTag(kPatchNameTag));
    field.setText("Quelmar 1");
    button(ButtonPress, Button1, 190, 80);
    button(ButtonRelease, Button1, 190, 80, Button1Mask);
    window->idle();
    ASSERT_TRUE(field.isEditing());
    key(XK_End);
    key(XK_x);
    window->idle();
    recorder.clear();
    XSetInputFocus(display, host, RevertToParent, CurrentTime);  // the user went to the host
    XSync(display, False);
    window->idle();
    EXPECT_FALSE(field.isEditing());
    EXPECT_EQ(field.text(), "Quelmar 1x");
    EXPECT_EQ(recorder.count(Report::Value), 1);
}

TEST_F(X11WindowTest, RealPointerDragWithXdotool) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool not installed";
    ASSERT_TRUE(window->open(host));
    window->idle();
    gui::Control& volume = controlOfTag(63);
    volume.setValue(0.5f);
    const std::string command = "DISPLAY=" + server.display() +
                                " xdotool mousemove --sync 581 52 mousedown 1 mousemove --sync 591 52"
                                " mousemove --sync 621 52 mouseup 1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    XSync(display, False);
    window->idle();
    EXPECT_FLOAT_EQ(volume.value(), 0.7f) << "40 pixels to the right in linear mode";
    EXPECT_EQ(recorder.count(Report::Begin), 1);
    EXPECT_EQ(recorder.count(Report::End), 1);
    EXPECT_GE(recorder.count(Report::Value), 1);
}

TEST_F(X11WindowTest, BadParentAndDestroyedParentDoNotHurtTheHost) {
    EXPECT_FALSE(window->open(0));
    EXPECT_FALSE(window->open(0x3fffffff)) << "no such window";
    EXPECT_FALSE(window->isOpen());

    ASSERT_TRUE(window->open(host));
    XDestroyWindow(display, host);  // the host throws its window away before closing us
    XSync(display, False);
    host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    controlOfTag(63).setValue(0.9f);
    window->idle();
    window->close();
    EXPECT_FALSE(window->isOpen());
}

}  // namespace
}  // namespace quelmar::test
