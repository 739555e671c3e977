// The Win32 window (under wine in the cross build): it opens inside a host's top-level window,
// shows the frame's pixels, turns window messages into frame events, and closes cleanly - also
// from inside a control's report and when the host has already destroyed its window. The
// messages are sent the way Windows delivers them: SendMessage straight to the window
// procedure, or PostMessage through a message loop like the host's.

#include "tests/gui/LayoutFrame.h"
#include "tests/gui/Recorder.h"

#include "gui/Png.h"
#include "gui/TextControls.h"
#include "gui/Win32Window.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace quelmar::test {
namespace {

using namespace resources;

// The host's top-level window; its procedure writes down the wheel messages that reach it.
int hostWheelMessages = 0;

LRESULT CALLBACK hostProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_MOUSEWHEEL) {
        ++hostWheelMessages;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The host's window for one test: a child of one top-level window that all tests share
// (wine under Xvfb takes two seconds to take a top-level window off the screen).
HWND createHostWindow() {
    static const HWND topLevel = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &hostProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"QuelmarTestHost";
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        if (!RegisterClassW(&windowClass)) return HWND(nullptr);
        RECT r{0, 0, kWindowWidth + 100, kWindowHeight + 50};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        const HWND window = CreateWindowExW(0, L"QuelmarTestHost", L"Quelmar test host",
                                            WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, r.right - r.left,
                                            r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (window) SetForegroundWindow(window);
        return window;
    }();
    if (!topLevel) return nullptr;
    const HWND host = CreateWindowExW(0, L"QuelmarTestHost", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                      kWindowWidth + 100, kWindowHeight + 50, topLevel, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
    if (host) SetFocus(host);
    return host;
}

// Runs the thread's message loop until nothing is left, as the host's loop would.
void pumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LPARAM clientPoint(int x, int y) { return MAKELPARAM(x, y); }

// The window's pixels read into a DIB: from the screen with BitBlt from its device context,
// or drawn by the window itself for PrintWindow (what hosts do for thumbnails).
enum class Capture { Screen, PrintWindow };

gui::PixelBuffer captureWindow(HWND window, int width, int height, Capture how = Capture::Screen) {
    gui::PixelBuffer pixels(width, height);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const HDC windowDc = GetDC(window);
    const HDC memoryDc = CreateCompatibleDC(windowDc);
    void* bits = nullptr;
    const HBITMAP section = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memoryDc, section);
    if (how == Capture::Screen)
        BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
    else
        PrintWindow(window, memoryDc, PW_CLIENTONLY);
    GdiFlush();
    std::memcpy(pixels.data(), bits, std::size_t(width) * std::size_t(height) * 4);
    SelectObject(memoryDc, old);
    DeleteObject(section);
    DeleteDC(memoryDc);
    ReleaseDC(window, windowDc);
    return pixels;
}

// Pixels whose colour (alpha aside) differs between the two buffers.
int differingPixels(const gui::PixelBuffer& a, const gui::PixelBuffer& b) {
    int wrong = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) wrong += (a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff);
    return wrong;
}

bool classRegistered() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&gui::createPlatformWindow), &module);
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    return GetClassInfoExW(module, L"QuelmarGuiFrame", &info) != 0;
}

class Win32WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = createHostWindow();
        if (!host) GTEST_SKIP() << "no window can be created here (no display for wine?)";
        frame = makeFullLayoutFrame(&recorder);
        frame->setKnobMode(gui::KnobMode::Linear);
        window = std::make_unique<gui::Win32Window>(*frame);
        hostWheelMessages = 0;
    }
    void TearDown() override {
        window.reset();
        if (host) DestroyWindow(host);
        pumpMessages();
    }

    gui::Control& controlOfTag(int tag) { return *frame->controls()[std::size_t(rowOfTag(tag) - 1)]; }
    HWND child() const { return reinterpret_cast<HWND>(window->handle()); }
    LRESULT send(UINT message, WPARAM wParam, LPARAM lParam) { return SendMessageW(child(), message, wParam, lParam); }
    void click(int x, int y) {
        send(WM_LBUTTONDOWN, MK_LBUTTON, clientPoint(x, y));
        send(WM_LBUTTONUP, 0, clientPoint(x, y));
    }
    // A wheel turn over a point of the child, in the screen coordinates the message carries.
    void wheel(int x, int y, int delta, WPARAM keys = 0) {
        POINT p{x, y};
        ClientToScreen(child(), &p);
        send(WM_MOUSEWHEEL, MAKEWPARAM(keys, delta), MAKELPARAM(p.x, p.y));
    }
    void typeKey(WPARAM virtualKey) { send(WM_KEYDOWN, virtualKey, 1); }
    void typeChar(wchar_t c) { send(WM_CHAR, WPARAM(c), 1); }

    HWND host = nullptr;
    Recorder recorder;
    std::unique_ptr<gui::Frame> frame;
    std::unique_ptr<gui::Win32Window> window;
};

TEST_F(Win32WindowTest, OpensInsideTheHostShowsTheFrameAndCloses) {
    ASSERT_TRUE(window->open(reinterpret_cast<std::uintptr_t>(host)));
    ASSERT_TRUE(window->isOpen());
    EXPECT_EQ(GetWindow(host, GW_CHILD), child());
    EXPECT_EQ(GetParent(child()), host);
    EXPECT_TRUE(GetWindowLongPtrW(child(), GWL_STYLE) & WS_CHILD);
    RECT client{};
    GetClientRect(child(), &client);
    EXPECT_EQ(client.right, kWindowWidth);
    EXPECT_EQ(client.bottom, kWindowHeight);
    EXPECT_TRUE(IsWindowVisible(child()));

    pumpMessages();
    EXPECT_EQ(differingPixels(captureWindow(child(), kWindowWidth, kWindowHeight), frame->pixels()), 0)
        << "the screen shows the frame buffer";
    // A changed control reaches the screen with idle() alone, without the host's loop.
    controlOfTag(63).setValue(1.f);
    window->idle();
    const gui::PixelBuffer shown = captureWindow(child(), kWindowWidth, kWindowHeight);
    EXPECT_EQ(differingPixels(shown, frame->pixels()), 0) << "the redrawn knob is on screen";
    // The window hidden and shown again by the host is painted whole again.
    ShowWindow(host, SW_HIDE);
    ShowWindow(host, SW_SHOW);
    UpdateWindow(host);
    pumpMessages();
    EXPECT_EQ(differingPixels(captureWindow(child(), kWindowWidth, kWindowHeight), frame->pixels()), 0)
        << "painted again after being hidden";
    EXPECT_EQ(differingPixels(captureWindow(child(), kWindowWidth, kWindowHeight, Capture::PrintWindow),
                              frame->pixels()),
              0)
        << "PrintWindow draws the frame";

    const std::filesystem::path snapshots(QUELMAR_SNAPSHOT_DIR);
    std::filesystem::create_directories(snapshots);
    EXPECT_TRUE(gui::writePng(shown, (snapshots / "gui-layout-win32.png").string()));

    window->close();
    EXPECT_FALSE(window->isOpen());
    EXPECT_EQ(window->handle(), 0u);
    EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr);
    EXPECT_FALSE(classRegistered()) << "the class goes with the last window";
}

TEST_F(Win32WindowTest, TurnsMouseWheelAndKeysIntoFrameEvents) {
    ASSERT_TRUE(window->open(reinterpret_cast<std::uintptr_t>(host)));
    gui::Control& volume = controlOfTag(63);
    volume.setValue(0.5f);
    // A linear drag of 20 pixels to the right, then a wheel notch down with shift.
    send(WM_LBUTTONDOWN, MK_LBUTTON, clientPoint(581, 52));
    EXPECT_EQ(GetCapture(), child()) << "the drag holds the mouse";
    send(WM_MOUSEMOVE, MK_LBUTTON, clientPoint(601, 52));
    send(WM_LBUTTONUP, 0, clientPoint(601, 52));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_FLOAT_EQ(volume.value(), 0.6f);
    EXPECT_EQ(recorder.count(Report::Begin), 1);
    EXPECT_EQ(recorder.count(Report::End), 1);
    wheel(581, 52, -WHEEL_DELTA, MK_SHIFT);
    EXPECT_FLOAT_EQ(volume.value(), 0.59f);
    wheel(581, 52, 2 * WHEEL_DELTA);
    EXPECT_FLOAT_EQ(volume.value(), 0.79f) << "two notches in one message";
    window->idle();
    EXPECT_EQ(differingPixels(captureWindow(child(), kWindowWidth, kWindowHeight), frame->pixels()), 0);

    // Click into the file-name field: it takes the keyboard focus from the host's window.
    auto& field = static_cast<gui::TextEdit&>(controlOfTag(kFileNameTag));
    click(400, 80);
    ASSERT_TRUE(field.isEditing());
    EXPECT_EQ(GetFocus(), child());
    // Type, and end with Return: the text is taken and the focus goes back to the host.
    typeChar(L'b');
    typeChar(L'k');
    typeChar(L'\x00e9');     // Latin-1 e acute
    typeChar(L'\x20ac');     // the euro sign is not Latin-1: ignored
    typeKey(VK_BACK);
    typeChar(L'\b');         // the character Backspace also makes is no text
    typeKey(VK_LEFT);
    typeChar(L'!');
    recorder.clear();
    typeKey(VK_RETURN);
    typeChar(L'\r');
    EXPECT_FALSE(field.isEditing());
    EXPECT_EQ(field.text(), "b!k");
    EXPECT_EQ(recorder.count(Report::Value), 1);
    EXPECT_EQ(GetFocus(), host);
}

TEST_F(Win32WindowTest, PostedMessagesArriveThroughTheHostsLoop) {
    ASSERT_TRUE(window->open(reinterpret_cast<std::uintptr_t>(host)));
    gui::Control& volume = controlOfTag(63);
    volume.setValue(0.5f);
    PostMessageW(child(), WM_LBUTTONDOWN, MK_LBUTTON, clientPoint(581, 52));
    PostMessageW(child(), WM_MOUSEMOVE, MK_LBUTTON, clientPoint(571, 52));
    PostMessageW(child(), WM_LBUTTONUP, 0, clientPoint(571, 52));
    pumpMessages();
    EXPECT_FLOAT_EQ(volume.value(), 0.45f);
    // Painting came with the loop, without idle().
    EXPECT_EQ(differingPixels(captureWindow(child(), kWindowWidth, kWindowHeight), frame->pixels()), 0);
}

TEST_F(Win32WindowTest, TheFocusMovingAwayEndsEditing) {
    ASSERT_TRUE(window->open(reinterpret_cast<std::uintptr_t>(host)));
    auto& field = static_cast<gui::TextEdit&>(controlOfTag(kPatchNameTag));
    field.setText("Quelmar 1");
    click(190, 80);
    ASSERT_TRUE(field.isEditing());
    typeKey(VK_END);
    typeChar(L'x');
    recorder.clear();
    SetFocus(host);  // the user went to the host
    EXPECT_FALSE(field.isEditing());
    EXPECT_EQ(field.text(), "Quelmar 1x");
    EXPECT_EQ(recorder.count(Report::Value), 1);
}

TEST_F(Win32WindowTest, ADragEndsWhenSomethingTakesTheMouse) {
    ASSERT_TRUE(window->open(reinterpret_cast<std::uintptr_t>(host)));
    gui::Control& volume = controlOfTag(63);
    volume.setValue(0.5f);
    send(WM_LBUTTONDOWN, MK_LBUTTON, clientPoint(581, 52));
    send(WM_MOUSEMOVE, MK_LBUTTON, clientPoint(591, 52));
    ASSERT_TRUE(frame->mouseCapture());
    SetCapture(host);  // say, the host opens a menu
    EXPECT_EQ(frame->mouseCapture(), nullptr);
    EXPECT_EQ(recorder.count(Report::End), 1);
    EXPECT_FLOAT_EQ(volume.value(), 0.55f);
    ReleaseCapture();
    send(WM_MOUSEMOVE, 0, clientPoint(621, 52));
    EXPECT_FLOAT_EQ(volume.value(), 0.55f) << "moves after the lost drag change nothing";
}

TEST_F(Win32WindowTest, AWheelTurnOutsideTheWindowGoesToTheHost) {
    ASSERT_TRUE(window->open(reinterpret_cast<std::uintptr_t>(host)));
    gui::Control& volume = controlOfTag(63);
    volume.setValue(0.5f);
    wheel(kWindowWidth + 30, 52, WHEEL_DELTA);  // the pointer right of the editor
    EXPECT_FLOAT_EQ(volume.value(), 0.5f);
    EXPECT_EQ(hostWheelMessages, 1);
    wheel(581, 52, WHEEL_DELTA);
    EXPECT_FLOAT_EQ(volume.value(), 0.6f);
    EXPECT_EQ(hostWheelMessages, 1);
}

TEST_F(Win32WindowTest, BadParentAndDestroyedParentDoNotHurtTheHost) {
    EXPECT_FALSE(window->open(0));
    EXPECT_FALSE(window->open(0x3ffff0)) << "no such window";
    EXPECT_FALSE(window->isOpen());

    ASSERT_TRUE(window->open(reinterpret_cast<std::uintptr_t>(host)));
    const HWND oldChild = child();
    DestroyWindow(host);  // the host throws its window away before closing us
    host = nullptr;
    EXPECT_FALSE(IsWindow(oldChild));
    controlOfTag(63).setValue(0.9f);
    window->idle();
    window->close();
    EXPECT_FALSE(window->isOpen());
    EXPECT_FALSE(classRegistered());

    // And it opens again in a new host window.
    host = createHostWindow();
    ASSERT_TRUE(window->open(reinterpret_cast<std::uintptr_t>(host)));
    window->idle();
    EXPECT_EQ(differingPixels(captureWindow(child(), kWindowWidth, kWindowHeight), frame->pixels()), 0);
}

TEST_F(Win32WindowTest, TwoWindowsShareTheClassAndLiveApart) {
    Recorder otherRecorder;
    auto otherFrame = makeFullLayoutFrame(&otherRecorder);
    const HWND otherHost = createHostWindow();
    auto other = std::make_unique<gui::Win32Window>(*otherFrame);
    ASSERT_TRUE(window->open(reinterpret_cast<std::uintptr_t>(host)));
    ASSERT_TRUE(other->open(reinterpret_cast<std::uintptr_t>(otherHost)));
    EXPECT_TRUE(classRegistered());
    window->close();
    EXPECT_TRUE(classRegistered()) << "the other window still uses it";
    ShowWindow(host, SW_HIDE);  // the two hosts lie on top of each other
    controlOfTag(63).setValue(0.5f);
    gui::Control& otherVolume = *otherFrame->controls()[std::size_t(rowOfTag(63) - 1)];
    otherVolume.setValue(0.5f);
    POINT p{581, 52};
    ClientToScreen(reinterpret_cast<HWND>(other->handle()), &p);
    SendMessageW(reinterpret_cast<HWND>(other->handle()), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA),
                 MAKELPARAM(p.x, p.y));
    EXPECT_FLOAT_EQ(otherVolume.value(), 0.6f);
    EXPECT_FLOAT_EQ(controlOfTag(63).value(), 0.5f);
    other->idle();
    EXPECT_EQ(differingPixels(captureWindow(reinterpret_cast<HWND>(other->handle()), kWindowWidth, kWindowHeight),
                              otherFrame->pixels()),
              0);
    other.reset();
    EXPECT_FALSE(classRegistered());
    DestroyWindow(otherHost);
}

// A listener that closes the window, and then throws the window object away, from inside a
// report - as an editor might when a button of its own ends it.
class ClosingListener : public gui::ControlListener {
public:
    std::unique_ptr<gui::Win32Window>* window = nullptr;
    int reports = 0;
    void valueChanged(gui::Control*) override {
        ++reports;
        (*window)->close();
        window->reset();
    }
};

TEST_F(Win32WindowTest, ClosingFromInsideAReportIsSafe) {
    ClosingListener closer;
    closer.window = &window;
    window.reset();
    frame = makeFullLayoutFrame(&closer);
    window = std::make_unique<gui::Win32Window>(*frame);
    ASSERT_TRUE(window->open(reinterpret_cast<std::uintptr_t>(host)));
    const HWND oldChild = child();
    controlOfTag(63).setValue(0.5f);
    PostMessageW(oldChild, WM_LBUTTONDOWN, MK_LBUTTON, clientPoint(581, 52));
    PostMessageW(oldChild, WM_MOUSEMOVE, MK_LBUTTON, clientPoint(601, 52));
    PostMessageW(oldChild, WM_MOUSEMOVE, MK_LBUTTON, clientPoint(611, 52));
    PostMessageW(oldChild, WM_LBUTTONUP, 0, clientPoint(611, 52));
    pumpMessages();
    EXPECT_EQ(closer.reports, 1) << "nothing reaches the frame after the close";
    EXPECT_EQ(window, nullptr);
    EXPECT_FALSE(IsWindow(oldChild));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_FALSE(classRegistered());
}

}  // namespace
}  // namespace quelmar::test
