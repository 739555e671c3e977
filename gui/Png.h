#pragma once
// PNG reading and writing of pixel buffers, for embedded pictures and snapshots (libpng on
// Linux, stb_image on Windows; the same pixels either way).

#include "gui/PixelBuffer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelmar::gui {

// Decodes a PNG file held in memory; nothing when the data is not a readable PNG.
std::optional<PixelBuffer> decodePng(std::span<const std::uint8_t> file);

// Encodes the buffer as an 8-bit RGBA PNG; empty on failure.
std::vector<std::uint8_t> encodePng(const PixelBuffer& pixels);

// Writes the buffer to a PNG file; false when it could not be written.
bool writePng(const PixelBuffer& pixels, const std::string& path);

// Reads a PNG file; nothing when it cannot be read or decoded.
std::optional<PixelBuffer> readPng(const std::string& path);

}  // namespace quelmar::gui
