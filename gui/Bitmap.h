#pragma once
// A picture made of one or more equally tall frames stacked vertically, first frame on top.

#include "gui/PixelBuffer.h"

#include <cstdint>
#include <memory>
#include <span>

namespace quelmar::gui {

// Immutable once made; controls share a bitmap through std::shared_ptr<const Bitmap>.
class Bitmap {
public:
    // frameCount < 1 counts as 1. A height that frameCount does not divide leaves the
    // remainder rows unused.
    explicit Bitmap(PixelBuffer pixels, int frameCount = 1);

    // Decodes a PNG file held in memory; nullptr when it is not a readable PNG.
    static std::shared_ptr<const Bitmap> fromPng(std::span<const std::uint8_t> file, int frameCount = 1);

    int width() const { return pixels_.width(); }
    int height() const { return pixels_.height(); }
    int frameCount() const { return frameCount_; }
    int frameHeight() const { return pixels_.height() / frameCount_; }
    // The rectangle of frame `frame` inside the bitmap; the index is clamped to the frames.
    Rect frameRect(int frame) const;
    const PixelBuffer& pixels() const { return pixels_; }

private:
    PixelBuffer pixels_;
    int frameCount_;
};

}  // namespace quelmar::gui
