#pragma once
// Anti-aliased vector drawing for the picture generator: shapes given by signed distance
// functions, filled with a colour function, composited with straight alpha into a PixelBuffer.

#include "gui/Canvas.h"
#include "gui/Font.h"
#include "gui/PixelBuffer.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace quelmar::pictures {

// A colour with float channels 0..1 and straight alpha.
struct Rgba {
    float r = 0.f;
    float g = 0.f;
    float b = 0.f;
    float a = 1.f;
};

constexpr Rgba rgb(int r, int g, int b, float a = 1.f) { return {float(r) / 255.f, float(g) / 255.f, float(b) / 255.f, a}; }
Rgba mix(Rgba from, Rgba to, float t);
Rgba withAlpha(Rgba c, float a);
gui::Color toColor(Rgba c);

// A shape: the signed distance in pixels from a point to its outline (negative inside) and a
// box that holds it, which limits the pixels a fill visits.
struct Shape {
    std::function<float(float x, float y)> distance;
    float left = 0.f;
    float top = 0.f;
    float right = 0.f;
    float bottom = 0.f;
    float operator()(float x, float y) const { return distance(x, y); }
};
// The colour at a point.
using Shade = std::function<Rgba(float x, float y)>;

Shape circle(float cx, float cy, float radius);
Shape ring(float cx, float cy, float radius, float halfWidth);
Shape box(float left, float top, float right, float bottom, float cornerRadius = 0.f);
// A line from (x0, y0) to (x1, y1) with round ends.
Shape segment(float x0, float y0, float x1, float y1, float halfWidth);
// A closed polygon (any winding).
Shape polygon(std::vector<std::pair<float, float>> points);
Shape unite(Shape a, Shape b);
Shape intersect(Shape a, Shape b);
Shape subtract(Shape a, Shape b);

Shade solid(Rgba c);
// From c0 at (x0, y0) to c1 at (x1, y1), constant across.
Shade linear(float x0, float y0, Rgba c0, float x1, float y1, Rgba c1);
// From c0 at the centre to c1 at the radius.
Shade radial(float cx, float cy, float radius, Rgba c0, Rgba c1);

// Draws into a PixelBuffer, with an origin that shifts every coordinate (so that one frame
// of a film strip can be drawn in its own coordinates).
class Painter {
public:
    explicit Painter(gui::PixelBuffer& target, int originX = 0, int originY = 0, gui::Rect clip = {});

    // Fills the shape; `softness` widens the anti-aliased edge (1 = crisp, larger = blurred).
    void fill(const Shape& shape, const Shade& shade, float softness = 1.f);
    void fill(const Shape& shape, Rgba c, float softness = 1.f) { fill(shape, solid(c), softness); }
    // Text with its baseline starting at (x, y); align as for gui::Canvas.
    void text(const gui::Font& font, std::string_view text, int x, int y, Rgba c);
    // Text whose capitals are centred vertically at centreY, aligned against x.
    void textAt(const gui::Font& font, std::string_view text, float x, float centreY, gui::Align align, Rgba c);
    // Text with a letter spacing added after each character.
    void spacedText(const gui::Font& font, std::string_view text, int x, int y, int spacing, Rgba c);
    static int spacedWidth(const gui::Font& font, std::string_view text, int spacing);

    gui::PixelBuffer& target() { return target_; }

private:
    gui::PixelBuffer& target_;
    int originX_;
    int originY_;
    gui::Rect clip_;
};

}  // namespace quelmar::pictures
