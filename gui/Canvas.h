#pragma once
// The software renderer: draws rectangles, bitmap frames and text into a PixelBuffer.

#include "gui/Bitmap.h"
#include "gui/Font.h"
#include "gui/Geometry.h"
#include "gui/PixelBuffer.h"

#include <string_view>

namespace quelmar::gui {

// Every drawing call is clipped to the canvas's clip rectangle (initially the whole target)
// and blends with straight alpha onto what is there. Drawing is plain integer arithmetic, so
// the same calls give the same pixels on every machine.
class Canvas {
public:
    explicit Canvas(PixelBuffer& target);

    PixelBuffer& target() { return target_; }
    Rect clip() const { return clip_; }
    // The clip becomes r limited to the target.
    void setClip(Rect r) { clip_ = r.intersected(target_.bounds()); }

    void fillRect(Rect r, Color c);
    // A border `thickness` pixels wide just inside r.
    void frameRect(Rect r, Color c, int thickness = 1);
    // Draws frame `frame` of the bitmap with its top-left corner at `to`.
    void drawBitmapFrame(const Bitmap& bitmap, int frame, Point to);
    // Draws the part `source` of the pixels with its top-left corner at `to`.
    void drawPixels(const PixelBuffer& pixels, Rect source, Point to);
    // Draws text with its baseline starting at `origin`; also clipped to `within`.
    void drawText(const Font& font, std::string_view text, Point origin, Color c, Rect within);
    // Draws text in a box: aligned horizontally (`inset` pixels from the edge for left and
    // right alignment), its capital letters centred vertically, clipped to the box.
    void drawText(const Font& font, std::string_view text, Rect box, Color c, Align align, int inset = 0);

    // The baseline origin drawText(font, text, box, ...) uses.
    static Point textOrigin(const Font& font, std::string_view text, Rect box, Align align, int inset = 0);

private:
    PixelBuffer& target_;
    Rect clip_;
};

}  // namespace quelmar::gui
