// The PNG functions of Png.h for builds without libpng (Windows): decoding with stb_image and
// encoding with stb_image_write, both from Debian's libstb-dev. They read and write the same
// 8-bit RGBA pixels as the libpng form.

#include "gui/Png.h"
#include "gui/PngPixels.h"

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
    if (!png::acceptableSize(width, height)) return std::nullopt;
    int channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &channels, 4);
    if (!rgba) return std::nullopt;
    PixelBuffer out = png::fromRgba(rgba, width, height);
    stbi_image_free(rgba);
    return out;
}

std::vector<std::uint8_t> encodePng(const PixelBuffer& pixels) {
    if (pixels.isEmpty()) return {};
    const std::vector<std::uint8_t> rgba = png::toRgba(pixels);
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
