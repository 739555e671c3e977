/*
 * Renders by cutting each shape to the clip rectangle first and then writing the target row by
 * row, so the inner loops need no bounds checks. Bitmap frames go through drawPixels, borders
 * through fillRect, and boxed text through textOrigin to the drawText that takes a baseline. The
 * canvas keeps a reference to its target, which must outlive it.
 */
#include "gui/Canvas.h"

namespace quelmar::gui {

Canvas::Canvas(PixelBuffer& target) : target_(target), clip_(target.bounds()) {}

void Canvas::fillRect(Rect r, Color c) {
    r = r.intersected(clip_);
    const std::uint32_t argb = c.argb();
    for (int y = r.top; y < r.bottom; ++y) {
        std::uint32_t* row = target_.row(y);
        if (c.a == 255) {
            std::fill(row + r.left, row + r.right, argb);
        } else {
            for (int x = r.left; x < r.right; ++x) row[x] = blendOver(row[x], argb);
        }
    }
}

void Canvas::frameRect(Rect r, Color c, int thickness) {
    if (r.isEmpty() || thickness < 1) return;
    // Half the size rounded up already fills the rectangle and keeps each strip inside it: 5 by 9
    // pixels allow at most 3.
    thickness = std::min({thickness, (r.width() + 1) / 2, (r.height() + 1) / 2});
    fillRect({r.left, r.top, r.right, r.top + thickness}, c);
    fillRect({r.left, r.bottom - thickness, r.right, r.bottom}, c);
    // The sides leave out the rows of the top and bottom strips, so they do not blend a
    // translucent colour into the corners again.
    fillRect({r.left, r.top + thickness, r.left + thickness, r.bottom - thickness}, c);
    fillRect({r.right - thickness, r.top + thickness, r.right, r.bottom - thickness}, c);
}

void Canvas::drawPixels(const PixelBuffer& pixels, Rect source, Point to) {
    source = source.intersected(pixels.bounds());
    const Rect dest = Rect::fromSize(to.x, to.y, source.width(), source.height()).intersected(clip_);
    for (int y = dest.top; y < dest.bottom; ++y) {
        // What clipping cuts from the left and top is skipped in the source too: with to.x at -3
        // and dest.left at 0, reading starts 3 pixels in.
        const std::uint32_t* from = pixels.row(source.top + (y - to.y)) + source.left + (dest.left - to.x);
        std::uint32_t* row = target_.row(y);
        for (int x = dest.left; x < dest.right; ++x, ++from) row[x] = blendOver(row[x], *from);
    }
}

void Canvas::drawBitmapFrame(const Bitmap& bitmap, int frame, Point to) {
    drawPixels(bitmap.pixels(), bitmap.frameRect(frame), to);
}

void Canvas::drawText(const Font& font, std::string_view text, Point origin, Color c, Rect within) {
    if (!font.isValid() || text.empty()) return;
    const Rect clip = clip_.intersected(within);
    if (clip.isEmpty()) return;
    const std::uint32_t argb = c.argb();
    const std::vector<int> pens = font.caretPositions(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Text is taken byte by byte; the cast keeps bytes above 127 from turning negative where
        // char is signed.
        const Font::Glyph& g = font.glyph(static_cast<unsigned char>(text[i]));
        if (g.coverage.empty()) continue;
        const int left = origin.x + pens[i] + g.left;
        const int top = origin.y - g.top;
        const Rect area = Rect::fromSize(left, top, g.width, g.height).intersected(clip);
        for (int y = area.top; y < area.bottom; ++y) {
            // Rows and columns count from the unclipped top and left, so a partly hidden glyph
            // keeps its shape.
            const std::uint8_t* cover = &g.coverage[std::size_t(y - top) * std::size_t(g.width)];
            std::uint32_t* row = target_.row(y);
            for (int x = area.left; x < area.right; ++x) {
                const unsigned coverage = cover[x - left];
                if (coverage != 0) row[x] = blendOver(row[x], argb, coverage);
            }
        }
    }
}

Point Canvas::textOrigin(const Font& font, std::string_view text, Rect box, Align align, int inset) {
    int x = box.left + inset;
    if (align != Align::Left) {
        const int width = font.textWidth(text);
        if (align == Align::Center) {
            const int spare = box.width() - width;
            // Halves are rounded down for negative spare too: -3 gives -2, where plain division
            // would give -1.
            x = box.left + (spare >= 0 ? spare / 2 : -((1 - spare) / 2));
        } else {
            x = box.right - inset - width;
        }
    }
    // Capital letters centred; descenders hang into the space below.
    const int y = box.top + (box.height() + font.capHeight()) / 2;
    return {x, y};
}

void Canvas::drawText(const Font& font, std::string_view text, Rect box, Color c, Align align, int inset) {
    drawText(font, text, textOrigin(font, text, box, align, inset), c, box);
}

}  // namespace quelmar::gui
