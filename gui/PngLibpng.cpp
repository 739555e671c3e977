// The PNG coding of Png.h with libpng (the Linux build).

#include "gui/Png.h"
#include "gui/PngPixels.h"

#include <png.h>

namespace quelmar::gui {

std::optional<PixelBuffer> decodePng(std::span<const std::uint8_t> file) {
    if (file.empty()) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // This reads the header and fills in the size; on failure libpng has already released its
    // state.
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
    // Set after the header is read and before the pixels are: it makes libpng convert grey,
    // palette or 16-bit pictures to 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    const std::size_t width = image.width;
    const std::size_t height = image.height;
    // Tested before the pixel memory is allocated. From here libpng holds read state, so leaving
    // early has to free it.
    if (!png::acceptableSize(width, height)) {
        png_image_free(&image);
        return std::nullopt;
    }
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    // Row stride 0 means rows without padding, the layout fromRgba expects.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return png::fromRgba(rgba.data(), static_cast<int>(width), static_cast<int>(height));
}

std::vector<std::uint8_t> encodePng(const PixelBuffer& pixels) {
    if (pixels.isEmpty()) return {};
    const std::vector<std::uint8_t> rgba = png::toRgba(pixels);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(pixels.width());
    image.height = png_uint_32(pixels.height());
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // A first pass without an output buffer just finds the encoded size; the second pass below
    // writes the bytes.
    if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    // size went in as the capacity and came back as the number of bytes written.
    out.resize(size);
    return out;
}

}  // namespace quelmar::gui
