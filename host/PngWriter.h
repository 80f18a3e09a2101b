// Frames out as 8-bit sRGB PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Writes width x height RGBA bytes (rows top to bottom); false when the file cannot be written or
// the bytes do not match the size.
bool WritePngRgba(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

}  // namespace host
