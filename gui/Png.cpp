// PNG files on disk; the coding itself is in PngLibpng.cpp or PngStb.cpp.

#include "gui/Png.h"
#include "gui/PngPixels.h"

#include <fstream>
#include <iterator>

namespace quelmar::gui {

// Copies out of rgba, which stays the caller's. The sizes must not be negative: the buffer would
// clamp them to 0, but the loop count would not.
PixelBuffer png::fromRgba(const std::uint8_t* rgba, int width, int height) {
    PixelBuffer out(width, height);
    std::uint32_t* to = out.data();
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
        const std::uint8_t* p = rgba + i * 4;
        // Bytes 10, 20, 30, 255 become 0xff0a141e, whatever the machine's byte order.
        to[i] = Color{p[0], p[1], p[2], p[3]}.argb();
    }
    return out;
}

std::vector<std::uint8_t> png::toRgba(const PixelBuffer& pixels) {
    std::vector<std::uint8_t> rgba(std::size_t(pixels.width()) * std::size_t(pixels.height()) * 4);
    const std::uint32_t* from = pixels.data();
    for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
        const Color c = Color::fromArgb(from[i]);
        rgba[i * 4 + 0] = c.r;
        rgba[i * 4 + 1] = c.g;
        rgba[i * 4 + 2] = c.b;
        rgba[i * 4 + 3] = c.a;
    }
    return rgba;
}

bool writePng(const PixelBuffer& pixels, const std::string& path) {
    const std::vector<std::uint8_t> file = encodePng(pixels);
    // Checked before the file is opened, because opening truncates it: a failed encoding leaves an
    // existing file as it was.
    if (file.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    // A failed open or write leaves the stream in a failed state, so this one test after flushing
    // covers them too.
    return bool(out.flush());
}

std::optional<PixelBuffer> readPng(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return decodePng(file);
}

}  // namespace quelmar::gui
