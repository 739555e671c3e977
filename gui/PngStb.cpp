// The PNG functions of Png.h for builds without libpng (Windows): decoding with stb_image and
// encoding with stb_image_write, both from Debian's libstb-dev. They read and write the same
// 8-bit RGBA pixels as the libpng form.

#include "gui/Png.h"

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <limits>

namespace quelmar::gui {

std::optional<PixelBuffer> decodePng(std::span<const std::uint8_t> file) {
    if (file.empty() || file.size() > std::size_t(std::numeric_limits<int>::max())) return std::nullopt;
    int width = 0;
    int height = 0;
    if (!stbi_info_from_memory(file.data(), int(file.size()), &width, &height, nullptr)) return std::nullopt;
    if (width <= 0 || height <= 0 || width > 16384 || height > 65536) return std::nullopt;
    int channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &channels, 4);
    if (!rgba) return std::nullopt;
    PixelBuffer out(width, height);
    std::uint32_t* to = out.data();
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
        const stbi_uc* p = rgba + i * 4;
        to[i] = Color{p[0], p[1], p[2], p[3]}.argb();
    }
    stbi_image_free(rgba);
    return out;
}

std::vector<std::uint8_t> encodePng(const PixelBuffer& pixels) {
    if (pixels.isEmpty()) return {};
    std::vector<std::uint8_t> rgba(std::size_t(pixels.width()) * std::size_t(pixels.height()) * 4);
    const std::uint32_t* from = pixels.data();
    for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
        const Color c = Color::fromArgb(from[i]);
        rgba[i * 4 + 0] = c.r;
        rgba[i * 4 + 1] = c.g;
        rgba[i * 4 + 2] = c.b;
        rgba[i * 4 + 3] = c.a;
    }
    std::vector<std::uint8_t> out;
    auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<const std::uint8_t*>(data);
        static_cast<std::vector<std::uint8_t>*>(context)->insert(
            static_cast<std::vector<std::uint8_t>*>(context)->end(), bytes, bytes + size);
    };
    if (!stbi_write_png_to_func(append, &out, pixels.width(), pixels.height(), 4, rgba.data(), pixels.width() * 4))
        return {};
    return out;
}

}  // namespace quelmar::gui
