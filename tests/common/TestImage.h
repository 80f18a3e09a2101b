// Pictures that tests make, for a person to look at: 8-bit RGBA written as PNG with stored
// (uncompressed) deflate blocks, which every reader accepts and which needs no compression
// library. Every area's pictures go to <build folder>/test-images/<area>/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace testimage {

// The folder of the area this test binary belongs to; the test build defines both names.
inline std::filesystem::path Folder() { return std::filesystem::path(RP_TEST_IMAGE_ROOT) / RP_TEST_AREA; }

// `rgba` holds width x height texels of four bytes, rows top to bottom; `scale` enlarges each
// texel to a square so that tiny targets stay visible. False when the file could not be written.
inline bool WritePng(const std::string& name, const uint8_t* rgba, uint32_t width, uint32_t height,
                     uint32_t scale = 1) {
  auto crc32 = [](const uint8_t* data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
      c ^= data[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  scale = std::max(scale, 1u);
  const uint32_t w = width * scale, h = height * scale;
  std::vector<uint8_t> raw;  // a filter byte (none) before each row
  raw.reserve(static_cast<size_t>(h) * (4 * w + 1));
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* texel = rgba + (static_cast<size_t>(y / scale) * width + x / scale) * 4;
      raw.insert(raw.end(), texel, texel + 4);
    }
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  for (size_t at = 0;;) {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    z.push_back(at + n >= raw.size() ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    if (at >= raw.size()) break;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) a = (a + v) % 65521u, b = (b + a) % 65521u;
  be32(z, (b << 16) | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    be32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    be32(png, crc32(body.data(), body.size()));
  };
  std::vector<uint8_t> header;
  be32(header, w);
  be32(header, h);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
  chunk("IHDR", header);
  chunk("IDAT", z);
  chunk("IEND", {});

  std::error_code error;
  std::filesystem::create_directories(Folder(), error);
  FILE* file = std::fopen((Folder() / (name + ".png")).string().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && written;
}

inline bool WritePng(const std::string& name, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                     uint32_t scale = 1) {
  if (rgba.size() < static_cast<size_t>(width) * height * 4) return false;
  return WritePng(name, rgba.data(), width, height, scale);
}

}  // namespace testimage
