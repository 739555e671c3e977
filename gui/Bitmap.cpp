/*
 * Treats one pixel buffer as a vertical strip of frames; the count is kept at 1 or more so that
 * dividing the height by it works.
 */
#include "gui/Bitmap.h"

#include "gui/Png.h"

namespace quelmar::gui {

Bitmap::Bitmap(PixelBuffer pixels, int frameCount)
    : pixels_(std::move(pixels)), frameCount_(std::max(frameCount, 1)) {}

std::shared_ptr<const Bitmap> Bitmap::fromPng(std::span<const std::uint8_t> file, int frameCount) {
    std::optional<PixelBuffer> pixels = decodePng(file);
    if (!pixels) return nullptr;
    return std::make_shared<const Bitmap>(std::move(*pixels), frameCount);
}

Rect Bitmap::frameRect(int frame) const {
    frame = std::clamp(frame, 0, frameCount_ - 1);
    // 100 rows in 3 frames give 33 each, so frame 2 starts at row 66.
    return Rect::fromSize(0, frame * frameHeight(), width(), frameHeight());
}

}  // namespace quelmar::gui
