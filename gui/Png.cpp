// PNG files on disk; the coding itself is in PngLibpng.cpp or PngStb.cpp.

#include "gui/Png.h"

#include <fstream>
#include <iterator>

namespace quelmar::gui {

bool writePng(const PixelBuffer& pixels, const std::string& path) {
    const std::vector<std::uint8_t> file = encodePng(pixels);
    if (file.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out.flush());
}

std::optional<PixelBuffer> readPng(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return decodePng(file);
}

}  // namespace quelmar::gui
