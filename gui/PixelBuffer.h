#pragma once
// A 32-bit image in memory: the frame buffer of a window and the pixels of every bitmap.

#include "gui/Geometry.h"

#include <cstdint>
#include <vector>

namespace quelmar::gui {

// Width x height pixels, each 0xAARRGGBB with straight alpha, rows top to bottom without
// padding. On a little-endian machine a pixel lies in memory as B, G, R, A.
class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(int width, int height, std::uint32_t fill = 0);

    int width() const { return width_; }
    int height() const { return height_; }
    Rect bounds() const { return {0, 0, width_, height_}; }
    bool isEmpty() const { return pixels_.empty(); }

    std::uint32_t* data() { return pixels_.data(); }
    const std::uint32_t* data() const { return pixels_.data(); }
    std::uint32_t* row(int y) { return pixels_.data() + std::size_t(y) * std::size_t(width_); }
    const std::uint32_t* row(int y) const { return pixels_.data() + std::size_t(y) * std::size_t(width_); }

    // Reading outside the buffer gives 0; writing outside does nothing.
    std::uint32_t pixel(int x, int y) const;
    void setPixel(int x, int y, std::uint32_t argb);

    void fill(std::uint32_t argb);
    // A copy of the part of this buffer inside r (clipped to the buffer).
    PixelBuffer copy(Rect r) const;

    friend bool operator==(const PixelBuffer&, const PixelBuffer&) = default;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

// src composited over dst (both straight alpha), with src's alpha scaled by coverage/255.
std::uint32_t blendOver(std::uint32_t dst, std::uint32_t src, unsigned coverage = 255);

}  // namespace quelmar::gui
