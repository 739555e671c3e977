/*
 * Writes 32-bit pixels to disk as an 8-bit RGBA PNG. The pixels are first unpacked into a byte
 * array, and an OutputFile supplies a temporary path for the platform's PNG library to write to.
 * Only a successful write is committed to the target path.
 */
#include "host/PngFile.h"

#include <cstddef>
#include <vector>

#include "host/OutputFile.h"

#ifdef _WIN32
// No libpng on Windows: stb_image_write (Debian's libstb-dev), its functions private to this file.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#else
#include <png.h>
#endif

namespace quelmar {

bool writePngFile(const std::string& path, int width, int height, const uint32_t* pixels) {
    if (width <= 0 || height <= 0 || !pixels) return false;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<uint8_t> rgba(count * 4);
    // Shifting gives the order R, G, B, A whatever the machine's byte order: 0x80112233 becomes 11
    // 22 33 80.
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        rgba[i * 4 + 0] = static_cast<uint8_t>(p >> 16);
        rgba[i * 4 + 1] = static_cast<uint8_t>(p >> 8);
        rgba[i * 4 + 2] = static_cast<uint8_t>(p);
        rgba[i * 4 + 3] = static_cast<uint8_t>(p >> 24);
    }
    // Written beside the target and renamed into place: a failure leaves the old file.
    OutputFile output;
    // The stream is closed at once because the PNG library opens the temporary path by name
    // itself.
    if (!output.create(path) || !output.closeStream()) return false;
    const std::string& temporary = output.temporaryPath();
#ifdef _WIN32
    return stbi_write_png(temporary.c_str(), width, height, 4, rgba.data(), width * 4) != 0 && output.commit();
#else
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // The second 0 is the row stride, meaning tightly packed rows; the first asks for no
    // conversion to 8 bits.
    const bool written = png_image_write_to_file(&image, temporary.c_str(), 0, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return written && output.commit();
#endif
}

}  // namespace quelmar
