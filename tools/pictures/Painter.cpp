/*
 * Builds pictures from small functions: a shape answers how far a point is from its outline, a
 * shade answers which colour belongs there, and the painter asks both at the centre of each pixel
 * it visits. Shapes can be nested freely, because the combining functions take over their operands
 * and merge the two distances into one. Each fill blends over what the target already holds, so
 * later calls cover earlier ones and call order is layer order. Text takes the same origin and
 * clip but is drawn by a canvas on the same buffer.
 */
#include "tools/pictures/Painter.h"

#include <algorithm>
#include <cmath>

namespace quelmar::pictures {

// Clamping t makes a gradient hold its end colours beyond its two ends instead of running past
// them.
Rgba mix(Rgba from, Rgba to, float t) {
    t = std::clamp(t, 0.f, 1.f);
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
            from.a + (to.a - from.a) * t};
}

Rgba withAlpha(Rgba c, float a) { return {c.r, c.g, c.b, a}; }

gui::Color toColor(Rgba c) {
    auto byte = [](float v) { return std::uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
    return {byte(c.r), byte(c.g), byte(c.b), byte(c.a)};
}

Shape circle(float cx, float cy, float radius) {
    return {[=](float x, float y) { return std::hypot(x - cx, y - cy) - radius; }, cx - radius, cy - radius,
            cx + radius, cy + radius};
}

// Folding the distance around the centre line gives both edges at once: radius 2.4 with half width
// 0.75 covers distances 1.65 to 3.15 from the centre.
Shape ring(float cx, float cy, float radius, float halfWidth) {
    const float outer = radius + halfWidth;
    return {[=](float x, float y) { return std::abs(std::hypot(x - cx, y - cy) - radius) - halfWidth; },
            cx - outer, cy - outer, cx + outer, cy + outer};
}

// The half extents are shrunk by the corner radius and the result is grown by it again, which
// rounds the corners. For a 10 by 10 box from (0, 0) with radius 2, hx is 3; at (10, 5) qx is 2
// and qy is -3, so the distance is 2 + 0 - 2 = 0, on the edge. The radius must not exceed half the
// shorter side, or the half extents turn negative.
Shape box(float left, float top, float right, float bottom, float cornerRadius) {
    const float cx = (left + right) * 0.5f;
    const float cy = (top + bottom) * 0.5f;
    const float hx = (right - left) * 0.5f - cornerRadius;
    const float hy = (bottom - top) * 0.5f - cornerRadius;
    return {[=](float x, float y) {
                const float qx = std::abs(x - cx) - hx;
                const float qy = std::abs(y - cy) - hy;
                const float outside = std::hypot(std::max(qx, 0.f), std::max(qy, 0.f));
                return outside + std::min(std::max(qx, qy), 0.f) - cornerRadius;
            },
            left, top, right, bottom};
}

Shape segment(float x0, float y0, float x1, float y1, float halfWidth) {
    return {[=](float x, float y) {
                const float dx = x1 - x0;
                const float dy = y1 - y0;
                const float length2 = dx * dx + dy * dy;
                // Clamping to the ends of the line is what makes them round; a line of zero length
                // becomes a disc around its start.
                const float t =
                    length2 > 0.f ? std::clamp(((x - x0) * dx + (y - y0) * dy) / length2, 0.f, 1.f) : 0.f;
                return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy)) - halfWidth;
            },
            std::min(x0, x1) - halfWidth, std::min(y0, y1) - halfWidth, std::max(x0, x1) + halfWidth,
            std::max(y0, y1) + halfWidth};
}

Shape polygon(std::vector<std::pair<float, float>> points) {
    Shape shape;
    shape.left = shape.top = 1e9f;
    shape.right = shape.bottom = -1e9f;
    for (const auto& [x, y] : points) {
        shape.left = std::min(shape.left, x);
        shape.top = std::min(shape.top, y);
        shape.right = std::max(shape.right, x);
        shape.bottom = std::max(shape.bottom, y);
    }
    // The box is computed before this line because the points are moved into the function here.
    shape.distance = [points = std::move(points)](float x, float y) {
        float best = 1e9f;
        bool inside = false;
        const std::size_t n = points.size();
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const auto [xi, yi] = points[i];
            const auto [xj, yj] = points[j];
            const float ex = xj - xi;
            const float ey = yj - yi;
            const float length2 = ex * ex + ey * ey;
            const float t = length2 > 0.f ? std::clamp(((x - xi) * ex + (y - yi) * ey) / length2, 0.f, 1.f) : 0.f;
            best = std::min(best, std::hypot(x - (xi + t * ex), y - (yi + t * ey)));
            // Each edge crossed to the right of the point flips the state, so an odd count means
            // inside, whatever the winding. The first test also rules out horizontal edges, which
            // keeps the division by yj - yi from being by zero.
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
        }
        return inside ? -best : best;
    };
    return shape;
}

Shape unite(Shape a, Shape b) {
    // The bounds are copied out first, since the operands are moved into the function below.
    const float l = std::min(a.left, b.left), t = std::min(a.top, b.top);
    const float r = std::max(a.right, b.right), bt = std::max(a.bottom, b.bottom);
    return {[a = std::move(a), b = std::move(b)](float x, float y) { return std::min(a(x, y), b(x, y)); }, l, t, r,
            bt};
}

Shape intersect(Shape a, Shape b) {
    const float l = std::max(a.left, b.left), t = std::max(a.top, b.top);
    const float r = std::min(a.right, b.right), bt = std::min(a.bottom, b.bottom);
    return {[a = std::move(a), b = std::move(b)](float x, float y) { return std::max(a(x, y), b(x, y)); }, l, t, r,
            bt};
}

// Negating b's distance swaps its inside and outside: a point 3 inside a and 1 inside b gets
// max(-3, 1) = 1, so it is outside. Cutting can't enlarge a, so its box still holds the result.
Shape subtract(Shape a, Shape b) {
    const float l = a.left, t = a.top, r = a.right, bt = a.bottom;
    return {[a = std::move(a), b = std::move(b)](float x, float y) { return std::max(a(x, y), -b(x, y)); }, l, t, r,
            bt};
}

Shade solid(Rgba c) {
    return [c](float, float) { return c; };
}

Shade linear(float x0, float y0, Rgba c0, float x1, float y1, Rgba c1) {
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    // The lower limit avoids dividing by zero when both points coincide; the result is then c0
    // everywhere.
    const float length2 = std::max(dx * dx + dy * dy, 1e-6f);
    return [=](float x, float y) { return mix(c0, c1, ((x - x0) * dx + (y - y0) * dy) / length2); };
}

// The radius is a divisor and must be above zero.
Shade radial(float cx, float cy, float radius, Rgba c0, Rgba c1) {
    return [=](float x, float y) { return mix(c0, c1, std::hypot(x - cx, y - cy) / radius); };
}

// An empty clip means the whole target, not nothing. The clip is in target pixels and is not
// shifted by the origin. The target is kept by reference and must outlive the painter.
Painter::Painter(gui::PixelBuffer& target, int originX, int originY, gui::Rect clip)
    : target_(target), originX_(originX), originY_(originY),
      clip_(clip.isEmpty() ? target.bounds() : clip.intersected(target.bounds())) {}

void Painter::fill(const Shape& shape, const Shade& shade, float softness) {
    // Only the pixels near the shape's box can be touched.
    const float margin = softness + 1.f;
    const gui::Rect area = gui::Rect{int(std::floor(shape.left - margin)) + originX_,
                                     int(std::floor(shape.top - margin)) + originY_,
                                     int(std::ceil(shape.right + margin)) + originX_,
                                     int(std::ceil(shape.bottom + margin)) + originY_}
                               .intersected(clip_);
    for (int py = area.top; py < area.bottom; ++py) {
        std::uint32_t* row = target_.row(py);
        for (int px = area.left; px < area.right; ++px) {
            // Pixel centres, in the painter's coordinates.
            const float x = float(px - originX_) + 0.5f;
            const float y = float(py - originY_) + 0.5f;
            const float d = shape(x, y);
            // The edge fades over `softness` pixels centred on the outline: at softness 1,
            // distances -0.5, 0 and 0.5 give coverage 1, 0.5 and 0. Softness must be above zero.
            // The fade reaches only softness / 2 outward, which the margin above covers.
            const float coverage = std::clamp(0.5f - d / softness, 0.f, 1.f);
            if (coverage <= 0.f) continue;
            const Rgba c = shade(x, y);
            const gui::Color color = toColor(c);
            row[px] = gui::blendOver(row[px], color.argb(), unsigned(std::lround(coverage * 255.f)));
        }
    }
}

void Painter::text(const gui::Font& font, std::string_view text, int x, int y, Rgba c) {
    gui::Canvas canvas(target_);
    canvas.setClip(clip_);
    canvas.drawText(font, text, {x + originX_, y + originY_}, toColor(c), clip_);
}

void Painter::textAt(const gui::Font& font, std::string_view text, float x, float centreY, gui::Align align,
                     Rgba c) {
    const int width = font.textWidth(text);
    float left = x;
    if (align == gui::Align::Center) left = x - float(width) * 0.5f;
    if (align == gui::Align::Right) left = x - float(width);
    // Y grows downward, so the baseline lies half a capital's height below the centre: centre 50
    // and cap height 7 give 53.5, rounded to 54.
    const float baseline = centreY + float(font.capHeight()) * 0.5f;
    // The parameter named text hides the method, hence the explicit this.
    this->text(font, text, int(std::lround(left)), int(std::lround(baseline)), c);
}

int Painter::spacedWidth(const gui::Font& font, std::string_view text, int spacing) {
    int width = 0;
    for (char ch : text) width += font.textWidth(std::string_view(&ch, 1)) + spacing;
    // The loop adds a gap after the last character too, which is taken off here: widths 5, 6 and 7
    // with spacing 2 give 24 - 2 = 22. Empty text would otherwise come out as minus one gap.
    return text.empty() ? 0 : width - spacing;
}

// Steps by the same advance as spacedWidth, so the two must change together. Both go byte by byte,
// so the text must consist of single-byte characters.
void Painter::spacedText(const gui::Font& font, std::string_view text, int x, int y, int spacing, Rgba c) {
    for (char ch : text) {
        this->text(font, std::string_view(&ch, 1), x, y, c);
        x += font.textWidth(std::string_view(&ch, 1)) + spacing;
    }
}

}  // namespace quelmar::pictures
