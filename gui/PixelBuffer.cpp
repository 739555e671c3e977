/*
 * Stores, copies and composites straight-alpha pixels. Single-pixel access checks its coordinates
 * and copy clips its rectangle, while row() and data() check nothing. blendOver touches no buffer:
 * it takes two packed pixels and returns the mix for the caller to store.
 */
#include "gui/PixelBuffer.h"

namespace quelmar::gui {

// Negative sizes become 0. pixels_ is sized from the clamped members, so width_ and height_ must
// stay declared before it.
PixelBuffer::PixelBuffer(int width, int height, std::uint32_t fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(std::size_t(width_) * std::size_t(height_), fill) {}

std::uint32_t PixelBuffer::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return row(y)[x];
}

void PixelBuffer::setPixel(int x, int y, std::uint32_t argb) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    row(y)[x] = argb;
}

void PixelBuffer::fill(std::uint32_t argb) { std::fill(pixels_.begin(), pixels_.end(), argb); }

PixelBuffer PixelBuffer::copy(Rect r) const {
    // The result can be smaller than asked: {-5, 0, 5, 10} on a 20 x 20 buffer gives 5 x 10
    // pixels.
    r = r.intersected(bounds());
    PixelBuffer out(r.width(), r.height());
    for (int y = 0; y < r.height(); ++y) {
        const std::uint32_t* from = row(r.top + y) + r.left;
        std::copy(from, from + r.width(), out.row(y));
    }
    return out;
}

std::uint32_t blendOver(std::uint32_t dst, std::uint32_t src, unsigned coverage) {
    // Source alpha in 0..255*255, scaled by the coverage.
    const unsigned sa = (src >> 24) * std::min(coverage, 255u);
    if (sa == 0) return dst;
    if (sa == 255u * 255u) return src;
    const unsigned da = dst >> 24;
    if (da == 255) {
        // The common case: drawing onto an opaque buffer.
        const unsigned inv = 255u * 255u - sa;
        auto channel = [&](int shift) {
            const unsigned s = (src >> shift) & 0xff;
            const unsigned d = (dst >> shift) & 0xff;
            // The weights sa and inv add up to 65025; adding half of that rounds to nearest. White
            // at coverage 128 over opaque black has sa = 32640 and gives 128.
            return ((s * sa + d * inv + 255u * 255u / 2) / (255u * 255u)) << shift;
        };
        return 0xff000000u | channel(16) | channel(8) | channel(0);
    }
    // General case: both may be translucent. Work in units of 255*255.
    const unsigned dWeight = da * (255u * 255u - sa) / 255u;  // dst alpha after being covered
    // Two alphas of 128 at full coverage give 32640 + 16256 = 48896, stored as alpha 192.
    const unsigned outA = sa + dWeight;                          // 0..255*255
    if (outA == 0) return 0;
    auto channel = [&](int shift) {
        const unsigned s = (src >> shift) & 0xff;
        const unsigned d = (dst >> shift) & 0xff;
        // Dividing by outA takes the alpha weighting out again, since the result is straight
        // alpha.
        return ((s * sa + d * dWeight + outA / 2) / outA) << shift;
    };
    const unsigned a = (outA + 127u) / 255u;
    return (a << 24) | channel(16) | channel(8) | channel(0);
}

}  // namespace quelmar::gui
