#pragma once
// Basic value types of the toolkit: points, rectangles, colours and input events.

#include <algorithm>
#include <cstdint>

namespace quelmar::gui {

// A pixel position in window coordinates: origin top-left, y grows downwards.
struct Point {
    int x = 0;
    int y = 0;
    friend constexpr bool operator==(Point, Point) = default;
};

// A rectangle of pixels; left and top inclusive, right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    static constexpr Rect fromSize(int left, int top, int width, int height) {
        return {left, top, left + width, top + height};
    }
    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr bool isEmpty() const { return right <= left || bottom <= top; }
    constexpr bool contains(Point p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    constexpr Rect intersected(const Rect& o) const {
        Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
               std::min(bottom, o.bottom)};
        return r.isEmpty() ? Rect{} : r;
    }
    constexpr bool intersects(const Rect& o) const { return !intersected(o).isEmpty(); }
    // The smallest rectangle holding both; an empty rectangle adds nothing.
    constexpr Rect united(const Rect& o) const {
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                std::max(bottom, o.bottom)};
    }
    constexpr Rect offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    // Shrinks by d pixels on every side (grows for negative d).
    constexpr Rect inset(int d) const { return {left + d, top + d, right - d, bottom - d}; }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// A colour with straight (not premultiplied) alpha, 8 bits a channel.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    // The packed pixel form used by every buffer of the toolkit: 0xAARRGGBB.
    constexpr std::uint32_t argb() const {
        return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
    }
    static constexpr Color fromArgb(std::uint32_t p) {
        return {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), std::uint8_t(p >> 24)};
    }
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

// Modifier keys held during an event, combined as bit flags.
enum Modifier : unsigned {
    kNoModifiers = 0,
    kShift = 1u << 0,
    kAlt = 1u << 1,
    kControl = 1u << 2,
};

enum class MouseButton { Left, Middle, Right };

// A mouse event in window coordinates.
struct MouseEvent {
    Point where;
    MouseButton button = MouseButton::Left;
    unsigned modifiers = kNoModifiers;
};

// The keys a text field understands; every other key with a printable 8-bit (Latin-1)
// character arrives as Character.
enum class Key { Character, Enter, Escape, Backspace, Delete, Left, Right, Home, End, Tab, Other };

struct KeyEvent {
    Key key = Key::Other;
    char character = 0;  // for Key::Character: the Latin-1 character typed
    unsigned modifiers = kNoModifiers;
};

// How the text of a display sits horizontally in its rectangle.
enum class Align { Left, Center, Right };

}  // namespace quelmar::gui
