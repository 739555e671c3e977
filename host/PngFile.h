#pragma once
// Writing pictures as PNG files (libpng), for the snapshot command.
#include <cstdint>
#include <string>

namespace quelmar {

// Writes width x height pixels, each 0xAARRGGBB, rows top to bottom, as an 8-bit RGBA PNG
// file. False when the file cannot be written.
bool writePngFile(const std::string& path, int width, int height, const uint32_t* pixels);

}  // namespace quelmar
