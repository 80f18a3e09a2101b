// Pictures that tests make, for a person to look at: 8-bit RGBA written as PNG with stored
// (uncompressed) deflate blocks, which every reader accepts and which needs no compression
// library. Every area's pictures go to <build folder>/test-images/<area>/.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace testimage {

// The folder of the area this test binary belongs to; the test build defines both names.
inline std::filesystem::path Folder() { return std::filesystem::path(RP_TEST_IMAGE_ROOT) / RP_TEST_AREA; }

// `rgba` holds width x height texels of four bytes, rows top to bottom; `scale` enlarges each
// texel to a square so that tiny targets stay visible, up to 256 pixels a side. False when the
// file could not be written.
inline bool WritePng(const std::string& name, const uint8_t* rgba, uint32_t width, uint32_t height,
                     uint32_t scale = 1) {
  // Pixel tests write many enlarged pictures, and the sanitizer build compiles tests without
  // optimisation: every byte is placed with memcpy into storage reserved once, and the checksums
  // work a table (CRC) or a block (Adler) at a time.
  static const std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      table[n] = c;
    }
    return table;
  }();
  auto crcUpdate = [](uint32_t c, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c;
  };
  auto putBe32 = [](uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  scale = std::max(scale, 1u);
  // The enlargement is there for tiny targets: a larger one is enlarged less, since an eightfold copy
  // of a 128-texel target (megabytes placed and written per picture) cost its tests a fifth of their
  // time.
  constexpr uint32_t kEnlargedSide = 256;
  while (scale > 1 && static_cast<uint64_t>(std::max(width, height)) * scale > kEnlargedSide) --scale;
  const uint32_t w = width * scale, h = height * scale;
  const size_t rowBytes = 4 * static_cast<size_t>(w) + 1;  // a filter byte (none) before each row
  std::vector<uint8_t> raw(rowBytes * h);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = raw.data() + static_cast<size_t>(y) * scale * rowBytes;
    row[0] = 0;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* texel = rgba + (static_cast<size_t>(y) * width + x) * 4;
      for (uint32_t k = 0; k < scale; ++k) std::memcpy(row + 1 + (static_cast<size_t>(x) * scale + k) * 4, texel, 4);
    }
    for (uint32_t k = 1; k < scale; ++k) std::memcpy(row + k * rowBytes, row, rowBytes);
  }

  // zlib stream of stored blocks of at most 65535 bytes.
  const size_t blocks = std::max<size_t>(1, (raw.size() + 65534) / 65535);
  std::vector<uint8_t> z(2 + blocks * 5 + raw.size() + 4);
  z[0] = 0x78;
  z[1] = 0x01;
  size_t put = 2;
  for (size_t at = 0;;) {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    z[put++] = at + n >= raw.size() ? 1 : 0;
    z[put++] = static_cast<uint8_t>(n);
    z[put++] = static_cast<uint8_t>(n >> 8);
    z[put++] = static_cast<uint8_t>(~n);
    z[put++] = static_cast<uint8_t>(~n >> 8);
    if (n > 0) std::memcpy(z.data() + put, raw.data() + at, n);
    put += n;
    at += n;
    if (at >= raw.size()) break;
  }
  uint32_t a = 1, b = 0;
  for (size_t at = 0; at < raw.size();) {
    const size_t n = std::min<size_t>(raw.size() - at, 5552);  // sums stay below 2^32 for a block
    for (size_t i = 0; i < n; ++i) b += a += raw[at + i];
    a %= 65521u;
    b %= 65521u;
    at += n;
  }
  putBe32(z.data() + put, (b << 16) | a);
  z.resize(put + 4);

  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> png(sizeof(signature));
  png.reserve(8 + 25 + 12 + z.size() + 12);
  std::memcpy(png.data(), signature, sizeof(signature));
  auto chunk = [&](const char* type, const uint8_t* data, size_t size) {
    const size_t at = png.size();
    png.resize(at + 12 + size);
    putBe32(png.data() + at, static_cast<uint32_t>(size));
    std::memcpy(png.data() + at + 4, type, 4);
    if (size > 0) std::memcpy(png.data() + at + 8, data, size);
    putBe32(png.data() + at + 8 + size, ~crcUpdate(0xFFFFFFFFu, png.data() + at + 4, 4 + size));
  };
  uint8_t header[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, no filter set, no interlace
  putBe32(header, w);
  putBe32(header + 4, h);
  chunk("IHDR", header, sizeof(header));
  chunk("IDAT", z.data(), z.size());
  chunk("IEND", nullptr, 0);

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

// An RGBA32F result (`bytes`, width x height texels of sixteen bytes) as a picture enlarged by
// `scale`: the colour times `colourScale` clamped into 0..1, alpha opaque, and a NaN channel (some
// cases drive pixels to NaN) black, since converting it to a byte is undefined.
inline bool WriteFloatPng(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t width,
                          uint32_t height, float colourScale = 1.0f, uint32_t scale = 4) {
  const size_t texels = static_cast<size_t>(width) * height;
  if (bytes.size() < texels * 16) return false;
  std::vector<uint8_t> rgba8(texels * 4);
  for (size_t i = 0; i < texels; ++i) {
    float p[4];
    std::memcpy(p, bytes.data() + i * 16, 16);
    for (int ch = 0; ch < 4; ++ch) {
      const float c = ch == 3 ? 1.0f : p[ch] * colourScale;
      rgba8[i * 4 + ch] = std::isnan(c) ? 0 : static_cast<uint8_t>(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  }
  return WritePng(name, rgba8, width, height, scale);
}

}  // namespace testimage
