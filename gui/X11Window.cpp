/*
 * Shows the frame's pixels in a child of the host's X11 window and turns X events into calls on
 * the frame. open() builds a Connection, which owns the display link, window, graphics context and
 * image, and stores it in connection_ only once every step has succeeded. After that idle() drives
 * everything: it drains the event queue, then copies redrawn and exposed rectangles through the
 * image to the window. Errors come back from the server later than the requests that cause them,
 * so these stretches run inside an ErrorTrap that syncs before it judges. While events are being
 * handled, close() only sets closeRequested_, because handleEvents() still works on the
 * Connection.
 */
#include "gui/X11Window.h"

#include "gui/Frame.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <bit>
#include <cstring>
#include <vector>

namespace quelmar::gui {

namespace {

// Catches the X errors of one display connection while it lives; errors of other
// connections (the host's) go on to the handler that was installed before.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        // Requests made before the trap are answered first, so their errors still reach the
        // handler installed until now.
        XSync(display_, False);
        previousDisplay_ = trapDisplay_;
        trapDisplay_ = display_;
        failed_ = false;
        previous_ = XSetErrorHandler(&ErrorTrap::handler);
    }
    ~ErrorTrap() {
        // Waits for the errors of the last requests while the trap's handler is still in place;
        // after the next line they would reach the earlier handler.
        XSync(display_, False);
        XSetErrorHandler(previous_);
        trapDisplay_ = previousDisplay_;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Whether any request made so far inside the trap failed.
    bool failed() {
        XSync(display_, False);
        return failed_;
    }

private:
    // Xlib takes a plain function and passes no user pointer, which is why the trap's state is
    // static. Returning without calling previous_ swallows the error; Xlib's default handler would
    // end the process.
    static int handler(Display* display, XErrorEvent* error) {
        if (display == trapDisplay_) {
            failed_ = true;
            return 0;
        }
        return previous_ ? previous_(display, error) : 0;
    }

    Display* display_;
    Display* previousDisplay_ = nullptr;
    static inline Display* trapDisplay_ = nullptr;
    static inline bool failed_ = false;
    static inline XErrorHandler previous_ = nullptr;
};

unsigned modifiersOf(unsigned state) {
    unsigned m = kNoModifiers;
    if (state & ShiftMask) m |= kShift;
    if (state & ControlMask) m |= kControl;
    if (state & Mod1Mask) m |= kAlt;
    return m;
}

// Named keys are told by their keysym, anything else by the text it produces. With Num Lock on, a
// keypad key yields a digit keysym instead of XK_KP_Left and the like, so it reaches the default
// case and counts as a character.
KeyEvent keyEventOf(XKeyEvent& event) {
    char text[8] = {};
    KeySym sym = NoSymbol;
    const int length = XLookupString(&event, text, sizeof text, &sym, nullptr);
    KeyEvent key;
    key.modifiers = modifiersOf(event.state);
    switch (sym) {
    case XK_Return:
    case XK_KP_Enter: key.key = Key::Enter; break;
    case XK_Escape: key.key = Key::Escape; break;
    case XK_BackSpace: key.key = Key::Backspace; break;
    case XK_Delete:
    case XK_KP_Delete: key.key = Key::Delete; break;
    case XK_Left:
    case XK_KP_Left: key.key = Key::Left; break;
    case XK_Right:
    case XK_KP_Right: key.key = Key::Right; break;
    case XK_Home:
    case XK_KP_Home: key.key = Key::Home; break;
    case XK_End:
    case XK_KP_End: key.key = Key::End; break;
    case XK_Tab:
    case XK_ISO_Left_Tab: key.key = Key::Tab; break;
    default:
        // The cast matters where char is signed: a Latin-1 byte such as 0xE9 would be negative and
        // fail the test. Control codes (Ctrl+A gives 1) and 127 leave key.key at its default.
        if (length == 1 && static_cast<unsigned char>(text[0]) >= 32 && text[0] != 127) {
            key.key = Key::Character;
            key.character = text[0];
        }
        break;
    }
    return key;
}

// Position of the lowest set bit of a mask and the number of bits in it.
int shiftOf(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }
// Counting bits gives the width because the bits of a channel mask are contiguous: 0xf800 has
// width 5 and shift 11.
int widthOf(unsigned long mask) { return std::popcount(mask); }

}  // namespace

struct X11Window::Connection {
    Display* display = nullptr;
    Window window = 0;
    Window parent = 0;
    bool tookFocus = false;  // the keyboard focus was taken from the host for a text field
    GC gc = nullptr;
    XImage* image = nullptr;
    std::vector<char> imageData;
    bool directCopy = false;  // the server's pixel layout is ours: rows copy unchanged
    // True from the window's creation until the server reports it destroyed or a request fails;
    // while false, nothing is drawn and the destructor leaves the window alone.
    bool windowAlive = false;
    std::vector<Rect> exposed;

    ~Connection() {
        if (!display) return;
        {
            // The trap sits in a block of its own because its destructor syncs the display, which
            // must happen before XCloseDisplay().
            ErrorTrap trap(display);
            if (image) {
                // XDestroyImage() frees the data pointer too, which would release the vector's
                // memory a second time.
                image->data = nullptr;  // the data is imageData's
                XDestroyImage(image);
            }
            if (gc) XFreeGC(display, gc);
            if (window && windowAlive) XDestroyWindow(display, window);
        }
        XCloseDisplay(display);
    }

    void copyToImage(const PixelBuffer& pixels, Rect r) {
        if (directCopy) {
            for (int y = r.top; y < r.bottom; ++y) {
                // Rows are addressed by bytes_per_line, which may include padding, and pixels by 4
                // bytes each. With 1600 bytes per line, the pixel at x 10, y 2 starts at 2 * 1600
                // + 10 * 4 = 3240.
                std::memcpy(imageData.data() + std::ptrdiff_t(y) * image->bytes_per_line + std::ptrdiff_t(r.left) * 4,
                            pixels.row(y) + r.left, std::size_t(r.width()) * 4);
            }
            return;
        }
        // Any other TrueColor layout: scale each channel into its mask.
        auto place = [](unsigned value8, unsigned long mask) {
            const int width = widthOf(mask);
            // Narrow channels drop low bits, wide ones gain zeros. For mask 0xf800, the value 200
            // becomes 200 >> 3 = 25, then 25 << 11 = 0xC800; a 10-bit channel would get 200 << 2 =
            // 800. An empty mask gives 0.
            const unsigned long scaled = width >= 8 ? (unsigned long)value8 << (width - 8) : value8 >> (8 - width);
            return (scaled << shiftOf(mask)) & mask;
        };
        for (int y = r.top; y < r.bottom; ++y) {
            const std::uint32_t* row = pixels.row(y);
            for (int x = r.left; x < r.right; ++x) {
                const Color c = Color::fromArgb(row[x]);
                XPutPixel(image, x, y,
                          place(c.r, image->red_mask) | place(c.g, image->green_mask) | place(c.b, image->blue_mask));
            }
        }
    }

    void show(const PixelBuffer& pixels, Rect r) {
        // Clipping keeps the row copies inside the pixel buffer, whatever rectangle an Expose
        // event or the frame supplies.
        r = r.intersected(pixels.bounds());
        if (r.isEmpty() || !windowAlive) return;
        copyToImage(pixels, r);
        XPutImage(display, window, gc, image, r.left, r.top, r.left, r.top, unsigned(r.width()),
                  unsigned(r.height()));
    }
};

X11Window::X11Window(Frame& frame, std::string displayName)
    : frame_(frame), displayName_(std::move(displayName)) {}

X11Window::~X11Window() { close(); }

bool X11Window::isOpen() const { return connection_ != nullptr; }

std::uintptr_t X11Window::handle() const { return connection_ ? std::uintptr_t(connection_->window) : 0; }

// Every early return drops c, whose destructor releases whatever was made so far, so a failed
// open() leaves the object closed.
bool X11Window::open(std::uintptr_t parent) {
    close();
    if (parent == 0) return false;
    auto c = std::make_unique<Connection>();
    c->display = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!c->display) return false;
    Display* d = c->display;
    const int width = frame_.width();
    const int height = frame_.height();
    {
        ErrorTrap trap(d);
        XWindowAttributes parentAttributes{};
        if (!XGetWindowAttributes(d, Window(parent), &parentAttributes) || trap.failed()) return false;
        const int screen = XScreenNumberOfScreen(parentAttributes.screen);
        Visual* visual = DefaultVisual(d, screen);
        const int depth = DefaultDepth(d, screen);
        // The other visual classes look colours up in a palette or show greys, so channel masks
        // could not describe their pixels.
        if (visual->c_class != TrueColor && visual->c_class != DirectColor) return false;

        XSetWindowAttributes attributes{};
        // Colormap and border are given explicitly because their defaults come from the parent,
        // and creation fails with BadMatch when the parent's visual or depth differs from the
        // screen's default.
        attributes.colormap = DefaultColormap(d, screen);
        attributes.border_pixel = 0;
        attributes.background_pixmap = None;  // no flash of a background before the picture
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                KeyPressMask | FocusChangeMask | StructureNotifyMask;
        c->window = XCreateWindow(d, Window(parent), 0, 0, unsigned(width), unsigned(height), 0, depth,
                                  InputOutput, visual, CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask,
                                  &attributes);
        // XCreateWindow() hands out an id even if the server refuses the request, so only the
        // synced error check tells whether the window exists.
        if (trap.failed() || !c->window) {
            c->window = 0;
            return false;
        }
        // Set before the next steps that can fail, so that their early returns destroy the window.
        c->windowAlive = true;
        c->parent = Window(parent);
        c->gc = XCreateGC(d, c->window, 0, nullptr);
        // Created without data first, since Xlib works out bytes_per_line: 101 pixels of 16 bits
        // take 202 bytes, padded to 204 by the 32-bit alignment. The buffer is then sized from
        // that.
        c->image = XCreateImage(d, visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(width),
                                unsigned(height), 32, 0);
        if (!c->image || trap.failed()) return false;
        c->imageData.assign(std::size_t(c->image->bytes_per_line) * std::size_t(height), 0);
        c->image->data = c->imageData.data();
        const bool littleEndianHost = std::endian::native == std::endian::little;
        // Rows hold 32-bit 0xAARRGGBB values in the host's byte order, so a plain copy needs the
        // same masks, the same pixel size and the same byte order in the image.
        c->directCopy = c->image->bits_per_pixel == 32 && c->image->red_mask == 0xff0000 &&
                        c->image->green_mask == 0xff00 && c->image->blue_mask == 0xff &&
                        (c->image->byte_order == LSBFirst) == littleEndianHost;
        XMapWindow(d, c->window);
        if (trap.failed()) return false;
    }
    connection_ = std::move(c);
    // Marks the whole frame for drawing, so the idle() call below already puts up the first
    // picture.
    frame_.invalidate();
    idle();
    return true;
}

void X11Window::close() {
    // handleEvents() holds a reference into *connection_ and its trap still uses the display, so
    // the Connection must outlive that call. Until idle() lets go of it, isOpen() stays true.
    if (inIdle_) {
        closeRequested_ = true;
        return;
    }
    connection_.reset();
}

void X11Window::idle() {
    if (!connection_) return;
    inIdle_ = true;
    handleEvents();
    inIdle_ = false;
    if (closeRequested_) {
        closeRequested_ = false;
        connection_.reset();
    }
}

void X11Window::handleEvents() {
    Connection& c = *connection_;
    Display* d = c.display;
    ErrorTrap trap(d);
    // XPending() does not block: it counts the events that have arrived, and the loop ends when
    // none is left.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.xany.window != c.window) continue;
        switch (event.type) {
        case Expose:
            // Only noted here and copied after the loop, when the frame's pixels are up to date.
            c.exposed.push_back(Rect::fromSize(event.xexpose.x, event.xexpose.y, event.xexpose.width,
                                               event.xexpose.height));
            break;
        case ButtonPress: {
            const Point where{event.xbutton.x, event.xbutton.y};
            const unsigned modifiers = modifiersOf(event.xbutton.state);
            // Remembered so that a click inside the field already being edited does not request
            // the keyboard focus again.
            const Control* focusBefore = frame_.focus();
            switch (event.xbutton.button) {
            case Button1: frame_.mouseDown(where, MouseButton::Left, modifiers); break;
            case Button2: frame_.mouseDown(where, MouseButton::Middle, modifiers); break;
            case Button3: frame_.mouseDown(where, MouseButton::Right, modifiers); break;
            // The wheel arrives as button presses, one step each; the matching releases fall into
            // the default case of ButtonRelease.
            case Button4: frame_.wheel(where, 1.f, modifiers); break;
            case Button5: frame_.wheel(where, -1.f, modifiers); break;
            default: break;
            }
            // A text field started editing: it needs the keys, which the host's window has.
            if (frame_.focus() && frame_.focus() != focusBefore) {
                XSetInputFocus(d, c.window, RevertToParent, event.xbutton.time);
                c.tookFocus = true;
            }
            break;
        }
        case ButtonRelease: {
            const Point where{event.xbutton.x, event.xbutton.y};
            const unsigned modifiers = modifiersOf(event.xbutton.state);
            switch (event.xbutton.button) {
            case Button1: frame_.mouseUp(where, MouseButton::Left, modifiers); break;
            case Button2: frame_.mouseUp(where, MouseButton::Middle, modifiers); break;
            case Button3: frame_.mouseUp(where, MouseButton::Right, modifiers); break;
            default: break;
            }
            break;
        }
        case MotionNotify: {
            // Only the latest position of a run of moves matters; moves behind a press or a
            // release stay where they are.
            XEvent next;
            // QueuedAlready looks only at events already read, so XPeekEvent() cannot block. A
            // queue of move, move, press, move gives the frame the second move, the press, then
            // the last move.
            while (XEventsQueued(d, QueuedAlready) > 0 && XPeekEvent(d, &next) && next.type == MotionNotify &&
                   next.xany.window == c.window) {
                XNextEvent(d, &event);
            }
            frame_.mouseMove({event.xmotion.x, event.xmotion.y}, modifiersOf(event.xmotion.state));
            break;
        }
        case KeyPress:
            frame_.keyDown(keyEventOf(event.xkey));
            break;
        case FocusOut:
            // Only a real move of the focus away counts: not the focus following the pointer
            // (NotifyPointer) nor the passing focus changes of grabs.
            if ((event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) &&
                event.xfocus.detail != NotifyPointer && event.xfocus.detail != NotifyInferior) {
                c.tookFocus = false;  // it went elsewhere: nothing to give back
                frame_.focusLost();
            }
            break;
        case DestroyNotify:
            // The Connection itself stays until close(); only drawing and the later
            // XDestroyWindow() are skipped.
            if (event.xdestroywindow.window == c.window) c.windowAlive = false;
            break;
        default:
            break;
        }
        // Tested after each event, since any call into the frame may have asked to close; the
        // remaining events and the drawing are dropped.
        if (closeRequested_) return;
        if (c.tookFocus && !frame_.focus()) {
            // Editing ended (Enter, Escape, a click): the host's shortcuts work again.
            XSetInputFocus(d, c.parent, RevertToParent, CurrentTime);
            c.tookFocus = false;
        }
    }
    // Runs even when no event came, so changes made to the frame between two idle() calls also
    // reach the screen.
    for (const Rect& r : frame_.redraw()) c.show(frame_.pixels(), r);
    for (const Rect& r : c.exposed) c.show(frame_.pixels(), r);
    c.exposed.clear();
    XFlush(d);
    // The sync inside failed() collects the errors of this pass, including those of the image puts
    // just above.
    if (trap.failed()) {
        // The window is unusable (most likely destroyed together with the host's window).
        c.windowAlive = false;
    }
}

// The window keeps a reference to frame, not a copy, so the frame must stay alive for as long as
// the window is in use.
std::unique_ptr<PlatformWindow> createPlatformWindow(Frame& frame) { return std::make_unique<X11Window>(frame); }

}  // namespace quelmar::gui
