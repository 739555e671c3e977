#pragma once
// Writing pictures as PNG files (libpng; stb_image_write on Windows), for the snapshot and edit
// commands. The file is written beside the target and renamed into place when complete
// (OutputFile.h), so a failure leaves any previous file as it was.
#include <cstdint>
#include <string>

namespace quelmar {

// Writes width x height pixels, each 0xAARRGGBB, rows top to bottom, as an 8-bit RGBA PNG
// file. False when the file cannot be written. Any thread; one file per call.
bool writePngFile(const std::string& path, int width, int height, const uint32_t* pixels);

}  // namespace quelmar
