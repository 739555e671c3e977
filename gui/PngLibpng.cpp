// The PNG coding of Png.h with libpng (the Linux build).

#include "gui/Png.h"

#include <png.h>

namespace quelmar::gui {

std::optional<PixelBuffer> decodePng(std::span<const std::uint8_t> file) {
    if (file.empty()) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    const std::size_t width = image.width;
    const std::size_t height = image.height;
    if (width == 0 || height == 0 || width > 16384 || height > 65536) {
        png_image_free(&image);
        return std::nullopt;
    }
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    PixelBuffer out(static_cast<int>(width), static_cast<int>(height));
    std::uint32_t* to = out.data();
    for (std::size_t i = 0; i < width * height; ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        to[i] = Color{p[0], p[1], p[2], p[3]}.argb();
    }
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
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(pixels.width());
    image.height = png_uint_32(pixels.height());
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    out.resize(size);
    return out;
}

}  // namespace quelmar::gui
