#include "gui/Win32Window.h"

#include "gui/Frame.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <windowsx.h>

#include <mutex>

namespace quelmar::gui {

namespace {

constexpr wchar_t kClassName[] = L"QuelmarGuiFrame";

LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The module (DLL or program) that holds this code: its instance handle owns the class, so
// each plug-in binary loaded into a host has a class of its own.
HINSTANCE moduleInstance() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&windowProcedure), &module);
    return module;
}

// The window class, registered while at least one window of this module is open. Hosts may
// open the windows of several instances on different threads, hence the lock (GUI threads
// only; the audio thread never comes here).
std::mutex classMutex;
int classUsers = 0;

bool acquireClass() {
    const std::lock_guard lock(classMutex);
    if (classUsers == 0) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &windowProcedure;
        windowClass.hInstance = moduleInstance();
        windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        windowClass.hbrBackground = nullptr;  // the frame paints every pixel; no flash before it
        windowClass.lpszClassName = kClassName;
        if (!RegisterClassExW(&windowClass)) {
            // Left behind by an earlier load of this module at the same address: its window
            // procedure is gone, so register ours in its place.
            if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS || !UnregisterClassW(kClassName, windowClass.hInstance) ||
                !RegisterClassExW(&windowClass))
                return false;
        }
    }
    ++classUsers;
    return true;
}

void releaseClass() {
    const std::lock_guard lock(classMutex);
    if (classUsers > 0 && --classUsers == 0) UnregisterClassW(kClassName, moduleInstance());
}

unsigned heldModifiers() {
    unsigned m = kNoModifiers;
    if (GetKeyState(VK_SHIFT) < 0) m |= kShift;
    if (GetKeyState(VK_CONTROL) < 0) m |= kControl;
    if (GetKeyState(VK_MENU) < 0) m |= kAlt;
    return m;
}

// Mouse messages carry shift and control; Alt is read from the keyboard state.
unsigned mouseModifiers(WPARAM wParam) {
    const unsigned keys = GET_KEYSTATE_WPARAM(wParam);
    unsigned m = kNoModifiers;
    if (keys & MK_SHIFT) m |= kShift;
    if (keys & MK_CONTROL) m |= kControl;
    if (GetKeyState(VK_MENU) < 0) m |= kAlt;
    return m;
}

// The keys of WM_KEYDOWN the frame knows by name; characters come with WM_CHAR.
bool namedKey(WPARAM virtualKey, Key& key) {
    switch (virtualKey) {
    case VK_RETURN: key = Key::Enter; return true;
    case VK_ESCAPE: key = Key::Escape; return true;
    case VK_BACK: key = Key::Backspace; return true;
    case VK_DELETE: key = Key::Delete; return true;
    case VK_LEFT: key = Key::Left; return true;
    case VK_RIGHT: key = Key::Right; return true;
    case VK_HOME: key = Key::Home; return true;
    case VK_END: key = Key::End; return true;
    case VK_TAB: key = Key::Tab; return true;
    default: return false;
    }
}

}  // namespace

// The window procedure's side of a Win32Window. It lives from open() to close(); a close()
// from inside one of its messages (a control's report closing the editor) leaves it to the
// outermost running message to delete, and nothing after that touches the frame.
struct Win32Window::Native {
    explicit Native(Frame& f) : frame(&f) {}

    Frame* frame;
    HWND hwnd = nullptr;
    HWND parent = nullptr;
    HWND focusBefore = nullptr;  // the window that had the keyboard focus before a text field took it
    bool tookFocus = false;
    bool closed = false;    // close() ran: no more frame events
    bool orphaned = false;  // closed while messages were running: the last one deletes this
    int running = 0;        // messages of this window being handled (nested ones count too)
    bool dragging = false;  // a control took a press and has the mouse until its release
    MouseButton dragButton = MouseButton::Left;
    Point lastPointer{};

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void mouseDown(MouseButton button, WPARAM wParam, LPARAM lParam);
    void mouseUp(MouseButton button, WPARAM wParam, LPARAM lParam);
    // After every input: gives the focus back once editing ended and schedules the repaint of
    // what the frame redrew.
    void afterInput();
    void invalidateRedrawn();
    void paint();
    void blit(HDC dc, Rect r) const;
};

namespace {

LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* native = static_cast<Win32Window::Native*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        native->hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(native));
    }
    auto* native = reinterpret_cast<Win32Window::Native*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!native) return DefWindowProcW(hwnd, message, wParam, lParam);
    ++native->running;
    const LRESULT result = native->handle(message, wParam, lParam);
    if (--native->running == 0 && native->orphaned) delete native;
    return result;
}

}  // namespace

LRESULT Win32Window::Native::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND self = hwnd;
    if (message == WM_NCDESTROY) {
        // The last message of the window: with close(), or with the host's window.
        SetWindowLongPtrW(self, GWLP_USERDATA, 0);
        hwnd = nullptr;
        return DefWindowProcW(self, message, wParam, lParam);
    }
    if (closed || !self) return DefWindowProcW(self, message, wParam, lParam);
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        paint();
        return 0;
    case WM_PRINTCLIENT:
        // A picture of the window for the host (PrintWindow): the frame buffer as it stands.
        blit(reinterpret_cast<HDC>(wParam), frame->bounds());
        return 0;
    case WM_GETDLGCODE:
        // Inside a host's dialog: Enter, Escape, Tab and the arrows are ours, not the dialog's.
        return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTTAB;
    case WM_LBUTTONDOWN:
        mouseDown(MouseButton::Left, wParam, lParam);
        return 0;
    case WM_MBUTTONDOWN:
        mouseDown(MouseButton::Middle, wParam, lParam);
        return 0;
    case WM_RBUTTONDOWN:
        mouseDown(MouseButton::Right, wParam, lParam);
        return 0;
    case WM_LBUTTONUP:
        mouseUp(MouseButton::Left, wParam, lParam);
        return 0;
    case WM_MBUTTONUP:
        mouseUp(MouseButton::Middle, wParam, lParam);
        return 0;
    case WM_RBUTTONUP:
        mouseUp(MouseButton::Right, wParam, lParam);
        return 0;
    case WM_MOUSEMOVE:
        lastPointer = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        frame->mouseMove(lastPointer, mouseModifiers(wParam));
        if (!closed) afterInput();
        return 0;
    case WM_CAPTURECHANGED:
        // Something took the mouse away during a drag (a dialog, a menu): the drag ends where
        // the pointer was last seen, as if the button had been released there.
        if (dragging && reinterpret_cast<HWND>(lParam) != self) {
            dragging = false;
            frame->mouseUp(lastPointer, dragButton, kNoModifiers);
            if (!closed) afterInput();
        }
        return 0;
    case WM_MOUSEWHEEL: {
        // The wheel goes to the window with the keyboard focus, wherever the pointer is; a
        // turn over the host's part of the screen goes on to the host (DefWindowProc passes
        // it to the parent).
        POINT where{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};  // screen coordinates
        ScreenToClient(self, &where);
        RECT client{};
        GetClientRect(self, &client);
        if (!PtInRect(&client, where)) return DefWindowProcW(self, message, wParam, lParam);
        const float notches = float(GET_WHEEL_DELTA_WPARAM(wParam)) / float(WHEEL_DELTA);
        frame->wheel({where.x, where.y}, notches, mouseModifiers(wParam));
        if (!closed) afterInput();
        return 0;
    }
    case WM_KEYDOWN: {
        Key key{};
        if (!namedKey(wParam, key)) return DefWindowProcW(self, message, wParam, lParam);
        KeyEvent event;
        event.key = key;
        event.modifiers = heldModifiers();
        frame->keyDown(event);
        if (!closed) afterInput();
        return 0;
    }
    case WM_CHAR: {
        // UTF-16 units; the frame's texts are Latin-1, which is the first 256 of them. Control
        // characters (Enter, Backspace, Tab, Escape, control-letters) came as keys already.
        const auto unit = unsigned(wParam);
        if (unit < 32 || unit == 127 || unit > 255) return 0;
        KeyEvent event;
        event.key = Key::Character;
        event.character = static_cast<char>(static_cast<unsigned char>(unit));
        event.modifiers = heldModifiers();
        frame->keyDown(event);
        if (!closed) afterInput();
        return 0;
    }
    case WM_KILLFOCUS:
        tookFocus = false;  // it went elsewhere: nothing to give back
        frame->focusLost();
        if (!closed) afterInput();
        return 0;
    default:
        return DefWindowProcW(self, message, wParam, lParam);
    }
}

void Win32Window::Native::mouseDown(MouseButton button, WPARAM wParam, LPARAM lParam) {
    lastPointer = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // The moves and the release go to this window even outside it, as X11 grabs the pointer.
    if (GetCapture() != hwnd) SetCapture(hwnd);
    if (closed) return;
    const Control* focusedControl = frame->focus();
    const bool taken = frame->mouseDown(lastPointer, button, mouseModifiers(wParam));
    if (closed) return;
    if (taken && frame->mouseCapture()) {
        dragging = true;
        dragButton = button;
    }
    // A text field started editing: it needs the keys, which the host's window has.
    if (frame->focus() && frame->focus() != focusedControl && GetFocus() != hwnd) {
        tookFocus = true;
        focusBefore = SetFocus(hwnd);
        if (closed) return;
    }
    afterInput();
}

void Win32Window::Native::mouseUp(MouseButton button, WPARAM wParam, LPARAM lParam) {
    lastPointer = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (dragging && button == dragButton) dragging = false;
    frame->mouseUp(lastPointer, button, mouseModifiers(wParam));
    if (closed) return;
    if ((wParam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)) == 0 && GetCapture() == hwnd) ReleaseCapture();
    if (!closed) afterInput();
}

void Win32Window::Native::afterInput() {
    if (tookFocus && !frame->focus()) {
        // Editing ended (Enter, Escape, a click): the host's shortcuts work again.
        tookFocus = false;
        if (GetFocus() == hwnd) SetFocus(focusBefore && IsWindow(focusBefore) ? focusBefore : parent);
        if (closed) return;
    }
    invalidateRedrawn();
}

void Win32Window::Native::invalidateRedrawn() {
    for (const Rect& r : frame->redraw()) {
        const RECT area{r.left, r.top, r.right, r.bottom};
        InvalidateRect(hwnd, &area, FALSE);
    }
}

void Win32Window::Native::paint() {
    // Whatever the frame has redrawn since joins the area to paint, so the picture on screen
    // is never older than the frame buffer.
    invalidateRedrawn();
    PAINTSTRUCT ps{};
    if (const HDC dc = BeginPaint(hwnd, &ps)) {
        blit(dc, Rect{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom});
        EndPaint(hwnd, &ps);
    }
}

void Win32Window::Native::blit(HDC dc, Rect r) const {
    const PixelBuffer& pixels = frame->pixels();
    r = r.intersected(pixels.bounds());
    if (r.isEmpty()) return;
    // The rows of r as a top-down DIB of their own: 0xAARRGGBB pixels lie in memory as
    // B, G, R, A, which is the 32-bit DIB layout (the A byte is ignored).
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = pixels.width();
    info.bmiHeader.biHeight = -r.height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, r.left, r.top, DWORD(r.width()), DWORD(r.height()), r.left, 0, 0, UINT(r.height()),
                      pixels.row(r.top), &info, DIB_RGB_COLORS);
}

Win32Window::Win32Window(Frame& frame) : frame_(frame) {}

Win32Window::~Win32Window() { close(); }

bool Win32Window::isOpen() const { return native_ != nullptr; }

std::uintptr_t Win32Window::handle() const {
    return native_ && native_->hwnd ? reinterpret_cast<std::uintptr_t>(native_->hwnd) : 0;
}

bool Win32Window::open(std::uintptr_t parent) {
    close();
    const HWND parentWindow = reinterpret_cast<HWND>(parent);
    if (!parentWindow || !IsWindow(parentWindow)) return false;
    if (!acquireClass()) return false;
    auto* native = new Native(frame_);
    native->parent = parentWindow;
    const HWND hwnd = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                      frame_.width(), frame_.height(), parentWindow, nullptr, moduleInstance(),
                                      native);
    if (!hwnd) {
        delete native;
        releaseClass();
        return false;
    }
    native_ = native;
    frame_.invalidate();
    idle();
    return true;
}

void Win32Window::idle() {
    Native* native = native_;
    if (!native || !native->hwnd) return;
    native->invalidateRedrawn();
    UpdateWindow(native->hwnd);  // paints now, without the host's message loop
}

void Win32Window::close() {
    Native* native = native_;
    if (!native) return;
    native_ = nullptr;
    native->closed = true;
    if (native->hwnd) {
        const HWND hwnd = native->hwnd;
        // The keyboard focus goes back to the host rather than nowhere.
        if (GetFocus() == hwnd && IsWindow(native->parent)) SetFocus(native->parent);
        if (GetCapture() == hwnd) ReleaseCapture();
        DestroyWindow(hwnd);
    }
    releaseClass();
    if (native->running > 0)
        native->orphaned = true;  // inside one of its messages: the outermost one deletes it
    else
        delete native;
}

std::unique_ptr<PlatformWindow> createPlatformWindow(Frame& frame) { return std::make_unique<Win32Window>(frame); }

}  // namespace quelmar::gui
