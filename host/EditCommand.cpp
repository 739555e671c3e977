/*
 * Embeds a plug-in's editor in a top-level window and drives it from one loop. EditorHost receives
 * the plug-in's callbacks: automation is printed at once, while a size request is stored until the
 * loop takes it. The Win32 and the X11 version of runEditCommand keep the same order: start the
 * plug-in, create the window, open the editor, loop, close the editor, destroy the window, unload.
 * Opening needs an existing parent window, and the editor is told to close before the code
 * destroys that parent. addEditCommand connects the options to whichever version was built.
 */
#include "host/EditCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "host/Commands.h"
#include "host/CommandLine.h"
#include "host/OutputFile.h"
#include "host/PluginHost.h"
#include "host/StopSignals.h"

#ifdef _WIN32
#include "host/PngFile.h"

#include <windows.h>
#else
#include <poll.h>

// Xlib last: its macros (None, Bool, Status) clash with names in other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace quelmar {

namespace {

constexpr auto kIdlePeriod = std::chrono::milliseconds(33);  // about 30 Hz, as DAWs do

// A host that prints the editor's automation and honours its size requests.
class EditorHost : public PluginHost {
public:
    explicit EditorHost(std::ostream& out) : out_(out) {}
    // The size the plug-in asked for with audioMasterSizeWindow, once.
    bool takeSizeRequest(int& width, int& height) {
        // Both sizes must be positive. Zeroing them below makes a request count once: after 800 x
        // 600 is taken, the next call returns false until the plug-in asks again.
        if (requestedWidth_ <= 0 || requestedHeight_ <= 0) return false;
        width = requestedWidth_;
        height = requestedHeight_;
        requestedWidth_ = requestedHeight_ = 0;
        return true;
    }

protected:
    intptr_t onHostCallback(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override {
        if (opcode == audioMasterSizeWindow) {
            // The callback can arrive inside a dispatch call, so the size is just stored here and
            // the loop resizes the window after effEditIdle. Of several requests between two ticks
            // the last one wins, and one made during effEditOpen waits for the first tick.
            requestedWidth_ = index;
            requestedHeight_ = static_cast<int>(value);
            return 1;
        }
        return PluginHost::onHostCallback(opcode, index, value, ptr, opt);
    }
    void onAutomate(int32_t index, float value) override {
        char line[64];
        // Parameter 3 at 0.5 becomes "automate 3 0.500000".
        std::snprintf(line, sizeof line, "automate %d %.6f", index, static_cast<double>(value));
        out_ << line << std::endl;
    }

private:
    std::ostream& out_;
    int requestedWidth_ = 0;
    int requestedHeight_ = 0;
};

bool editorSize(PluginHost& host, int& width, int& height) {
    ERect* rect = nullptr;
    // The rectangle belongs to the plug-in, so nothing is freed here. A zero answer, a null
    // pointer or an empty rectangle counts as no size.
    if (host.dispatch(effEditGetRect, 0, 0, &rect) == 0 || !rect) return false;
    width = rect->right - rect->left;
    height = rect->bottom - rect->top;
    return width > 0 && height > 0;
}

// The size of the first window: what the editor answers before it opens, as hosts ask it,
// or 640 x 480 when it does not answer.
void firstWindowSize(PluginHost& host, int& width, int& height) {
    // Both values are set here, because editorSize may have stored an unusable width or height
    // before it returned false.
    if (!editorSize(host, width, height)) {
        width = 640;
        height = 480;
    }
}

#ifdef _WIN32

constexpr const char* kFrameClass = "QuelmarHostEditFrame";

// The top-level frame: a close request (the title bar's button, Alt+F4) only asks the loop to
// end, so the editor is closed while its parent still exists.
struct FrameState {
    // The window procedure sets these flags and the loop polls them. destroyed also tells the
    // cleanup that the window handle is no longer valid.
    bool closeRequested = false;
    bool destroyed = false;
};

LRESULT CALLBACK frameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The pointer is null for messages sent while the window is being created, because
    // runEditCommand stores it after CreateWindowExA returns. Hence the tests below.
    auto* state = reinterpret_cast<FrameState*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_CLOSE:
        if (state) state->closeRequested = true;
        // Returning without DefWindowProcA keeps the window alive; the default handling of
        // WM_CLOSE would destroy it, and the editor inside it, before effEditClose.
        return 0;
    case WM_DESTROY:
        if (state) state->destroyed = true;
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// There is no sizing border or maximize box, so the user cannot change the size the editor was
// given. WS_CLIPCHILDREN keeps the frame's background from being painted over the editor.
constexpr DWORD kFrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// Sizes the frame so that its client area is width x height.
void fixSize(HWND window, int width, int height) {
    RECT bounds{0, 0, width, height};
    // AdjustWindowRect moves left and top below zero to make room for border and caption, so the
    // outer size is the difference of the edges, not right and bottom alone.
    AdjustWindowRect(&bounds, kFrameStyle, FALSE);
    SetWindowPos(window, nullptr, 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Copies the frame's client area (the editor as shown) into a PNG file.
bool captureWindow(HWND window, const std::string& path) {
    RECT client{};
    if (!GetClientRect(window, &client)) return false;
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0) return false;
    HDC windowDc = GetDC(window);
    if (!windowDc) return false;
    HDC memoryDc = CreateCompatibleDC(windowDc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (memoryDc && bitmap && bits) {
        HGDIOBJ previous = SelectObject(memoryDc, bitmap);
        ok = BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY) != 0;
        // GDI may batch drawing calls; the flush completes the copy before bits is read directly.
        GdiFlush();
        // A bitmap still selected into a device context cannot be deleted, so the old one goes
        // back first.
        SelectObject(memoryDc, previous);
        if (ok) {
            std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            const auto* source = static_cast<const uint32_t*>(bits);
            // The top byte is forced to 255 to make the picture opaque: 0x00336699 becomes
            // 0xFF336699. Rows of 32-bit pixels have no padding, so one index runs through the
            // whole image.
            for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = source[i] | 0xFF000000u;
            ok = writePngFile(path, width, height, pixels.data());
        }
    }
    if (bitmap) DeleteObject(bitmap);
    if (memoryDc) DeleteDC(memoryDc);
    ReleaseDC(window, windowDc);
    return ok;
}

#else

void fixSize(Display* display, Window window, int width, int height) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    // Equal minimum and maximum sizes ask the window manager not to let the user resize the
    // window. They are renewed before the resize, since the old limits would contradict the new
    // size.
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

#endif

}  // namespace

#ifdef _WIN32

int runEditCommand(const EditOptions& options, std::ostream& out, std::ostream& err) {
    // Checked before the plug-in is loaded, so a conflicting capture path ends the command before
    // a window appears.
    if (!options.capture.empty()) {
        if (const auto conflict = outputConflict(options.capture, {{options.plugin, "the plug-in"}})) {
            err << "quelmar-host: --capture " << *conflict << '\n';
            return 1;
        }
    }
    EditorHost host(out);
    if (!startForEditor(host, options.plugin, options.program, err)) return 1;

    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA frameClass{};
    frameClass.cbSize = sizeof frameClass;
    frameClass.lpfnWndProc = frameProcedure;
    frameClass.hInstance = instance;
    frameClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    frameClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    frameClass.lpszClassName = kFrameClass;
    if (!RegisterClassExA(&frameClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        err << "quelmar-host: cannot register the window class\n";
        return 1;
    }
    int width = 0;
    int height = 0;
    firstWindowSize(host, width, height);
    FrameState state;
    const std::string title = "quelmar-host: " + host.effectName();
    HWND window = CreateWindowExA(0, kFrameClass, title.c_str(), kFrameStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  width, height, nullptr, nullptr, instance, nullptr);
    if (!window) {
        err << "quelmar-host: cannot create a window\n";
        return 1;
    }
    // state lives in this function and the window points at it, so the window has to be gone
    // before the function returns.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    fixSize(window, width, height);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);

    if (host.dispatch(effEditOpen, 0, 0, window) == 0) {
        err << "quelmar-host: the plug-in could not open its editor\n";
        DestroyWindow(window);
        return 1;
    }
    if (editorSize(host, width, height)) fixSize(window, width, height);
    char line[96];
    std::snprintf(line, sizeof line, "Editor open: window 0x%llx, %d x %d",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)), width, height);
    out << line << std::endl;

    const StopSignals signals;
    const auto start = std::chrono::steady_clock::now();
    // The first tick is due at once.
    auto nextIdle = start;
    bool running = true;
    while (running) {
        MSG message;
        // The queue is emptied before the wait below, because MsgWaitForMultipleObjects wakes for
        // new input, not for messages an earlier peek has already seen.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) state.closeRequested = true;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (state.closeRequested || state.destroyed || StopSignals::stopRequested()) running = false;
        // The limit is looked at once per pass, so the window can stay open about one idle period
        // longer than asked.
        if (options.seconds > 0.0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(options.seconds))
            running = false;
        if (!running) break;

        const auto now = std::chrono::steady_clock::now();
        if (now >= nextIdle) {
            host.dispatch(effEditIdle);
            if (int w = 0, h = 0; host.takeSizeRequest(w, h)) fixSize(window, w, h);
            // Counted from now, not from the previous due time, so a slow editor does not cause a
            // burst of catch-up ticks.
            nextIdle = now + kIdlePeriod;
        }
        // Sleep until the next tick or a message for one of our windows.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextIdle - std::chrono::steady_clock::now());
        // The difference is negative when the idle call took longer than the 33 ms period; cast to
        // DWORD it would become a very long wait, so it is held at 0 or above.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::max<long long>(0, wait.count())),
                                  QS_ALLINPUT);
    }

    if (!options.capture.empty() && !state.destroyed) {
        // Whatever is still queued is drawn first.
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (captureWindow(window, options.capture))
            out << "Captured " << options.capture << std::endl;
        else
            err << "quelmar-host: cannot capture the window into " << options.capture << '\n';
    }
    // Sent even when the window was destroyed from outside, so the plug-in still learns that its
    // editor is finished.
    host.dispatch(effEditClose);
    if (!state.destroyed) DestroyWindow(window);
    out << "Editor closed" << std::endl;
    host.unload();
    return 0;
}

#else

int runEditCommand(const EditOptions& options, std::ostream& out, std::ostream& err) {
    EditorHost host(out);
    if (!startForEditor(host, options.plugin, options.program, err)) return 1;

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        err << "quelmar-host: cannot connect to the X display (is DISPLAY set?)\n";
        return 1;
    }
    int width = 0;
    int height = 0;
    firstWindowSize(host, width, height);
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, BlackPixel(display, screen),
                                              BlackPixel(display, screen));
    const std::string title = "quelmar-host: " + host.effectName();
    XStoreName(display, window, title.c_str());
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // With this protocol set, a close request arrives as a ClientMessage; without it the window
    // manager may cut the whole display connection.
    XSetWMProtocols(display, window, &deleteWindow, 1);
    // StructureNotifyMask delivers the DestroyNotify by which the loop learns that its window is
    // gone.
    XSelectInput(display, window, StructureNotifyMask);
    fixSize(display, window, width, height);
    XMapWindow(display, window);
    XSync(display, False);  // the server knows the window before the plug-in sees its id

    if (host.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(window))) == 0) {
        err << "quelmar-host: the plug-in could not open its editor\n";
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return 1;
    }
    if (editorSize(host, width, height)) fixSize(display, window, width, height);
    XFlush(display);
    char line[96];
    std::snprintf(line, sizeof line, "Editor open: window 0x%lx, %d x %d", static_cast<unsigned long>(window), width,
                  height);
    out << line << std::endl;

    const StopSignals signals;
    const auto start = std::chrono::steady_clock::now();
    auto nextIdle = start;
    bool windowAlive = true;
    bool running = true;
    while (running) {
        // Events already read into Xlib's queue no longer make the socket readable, so the queue
        // is emptied before poll; otherwise a close request could sit there until the next tick.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow)
                running = false;
            if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
                // Remembered so that the cleanup does not destroy the window a second time, which
                // would be an X error.
                windowAlive = false;
                running = false;
            }
        }
        if (StopSignals::stopRequested()) running = false;
        if (options.seconds > 0.0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(options.seconds))
            running = false;
        if (!running) break;

        const auto now = std::chrono::steady_clock::now();
        if (now >= nextIdle) {
            host.dispatch(effEditIdle);
            if (int w = 0, h = 0; host.takeSizeRequest(w, h)) fixSize(display, window, w, h);
            // Xlib buffers requests; without the flush a resize could stay in the buffer during
            // poll.
            XFlush(display);
            nextIdle = now + kIdlePeriod;
        }
        // Sleep until the next tick or an event on our connection (a close request).
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextIdle - std::chrono::steady_clock::now());
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(std::max<long long>(0, wait.count())));
    }

    host.dispatch(effEditClose);
    if (windowAlive) XDestroyWindow(display, window);
    XCloseDisplay(display);
    out << "Editor closed" << std::endl;
    host.unload();
    return 0;
}

#endif

void addEditCommand(CLI::App& app, int& exitCode) {
    // The callback runs during the parse, after this function has returned, so the values the
    // options write to are held by shared pointers that the callback copies. exitCode is captured
    // by reference and must outlive the parse.
    auto options = std::make_shared<EditOptions>();
    auto program = std::make_shared<int>(0);
    CLI::App* command = app.add_subcommand(
        "edit", "Show a plug-in's editor in a window, embedded as a DAW does; prints the automation it sends");
    command->add_option("plugin", options->plugin, "the plug-in binary (.so, .dll)")->required();
    CLI::Option* programOption = command->add_option("--program", *program, "select this program first (index from 0)")
                                     ->check(wholeNumber(0, INT32_MAX));
    // The check refuses 0, which leaves 0 free to mean no limit.
    command->add_option("--seconds", options->seconds,
                        "close the window after this many seconds (default: when the window is closed)")
        ->check(positiveNumber(1e6));
#ifdef _WIN32
    command->add_option("--capture", options->capture, "before closing, save the window's contents as a PNG file");
#endif
    command->callback([options, program, programOption, &exitCode] {
        options->program.reset();
        // The program value is 0 both by default and for --program 0, so the count tells whether
        // the option was given.
        if (programOption->count() > 0) options->program = *program;
        exitCode = runEditCommand(*options, std::cout, std::cerr);
    });
}

}  // namespace quelmar
