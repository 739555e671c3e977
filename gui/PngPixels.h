#pragma once
// What the two PNG codings (libpng, stb) share: the largest picture taken, and the conversion
// between the codecs' 8-bit RGBA rows and our pixel buffers.

#include "gui/PixelBuffer.h"

#include <cstdint>
#include <vector>

namespace quelmar::gui::png {

// Larger pictures are refused before decoding (nothing the editor embeds comes close).
constexpr int kMaxWidth = 16384;
constexpr int kMaxHeight = 65536;

inline bool acceptableSize(long long width, long long height) {
    return width > 0 && height > 0 && width <= kMaxWidth && height <= kMaxHeight;
}

// `rgba` holds width x height pixels, 4 bytes each, rows top to bottom.
PixelBuffer fromRgba(const std::uint8_t* rgba, int width, int height);
std::vector<std::uint8_t> toRgba(const PixelBuffer& pixels);

}  // namespace quelmar::gui::png
