// Writes RGBA8 pictures as PNG files (stored deflate blocks, no compression) under
// test-images/<area>/ in the test's working folder, which ctest puts in the build tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scenetest {

// Builds a complete PNG in memory and writes it to disk in one go. WritePng expands the texels
// into scanlines, wraps them in a zlib stream of stored blocks, then frames header, data and end
// marker as chunks, with Crc32 supplying each chunk's checksum. The CRC works bit by bit without a
// table, and inverting on entry and exit lets an earlier result be passed back as `crc` to
// continue over further data.
inline uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The inner subtraction turns the low bit into a mask of all ones or all zeros, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// `rgba` holds width x height texels of four bytes; `scale` enlarges each texel to a square.
inline void WritePng(const std::string& area, const std::string& name, const std::vector<uint8_t>& rgba,
                     uint32_t width, uint32_t height, uint32_t scale = 1) {
  const uint32_t w = width * scale, h = height * scale;
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    for (uint32_t x = 0; x < w; ++x) {
      // Integer division repeats texels: with scale 3, output columns 0 to 2 read texel 0 and
      // columns 3 to 5 read texel 1.
      const uint8_t* texel = &rgba[((y / scale) * width + x / scale) * 4];
      raw.insert(raw.end(), texel, texel + 4);
    }
  }
  std::vector<uint8_t> zlib = {0x78, 0x01};
  uint32_t a = 1, b = 0;
  // Adler-32 covers the uncompressed bytes, filter bytes included, not the block headers added
  // below.
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block's length field has 16 bits, so 70000 bytes become blocks of 65535 and 4465. The
  // `offset == 0` test still emits one block for empty input.
  for (size_t offset = 0; offset < raw.size() || offset == 0; offset += 65535) {
    const size_t length = std::min<size_t>(65535, raw.size() - offset);
    // The first byte flags the last block. The length follows low byte first, then its complement,
    // unlike the big-endian PNG fields.
    zlib.push_back(offset + length >= raw.size() ? 1 : 0);
    zlib.push_back(length & 0xFF);
    zlib.push_back(length >> 8);
    zlib.push_back(~length & 0xFF);
    zlib.push_back((~length >> 8) & 0xFF);
    zlib.insert(zlib.end(), raw.begin() + offset, raw.begin() + offset + length);
    if (raw.empty()) break;
  }
  const uint32_t adler = (b << 16) | a;
  for (int s = 24; s >= 0; s -= 8) zlib.push_back((adler >> s) & 0xFF);

  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&file](const char* type, const std::vector<uint8_t>& body) {
    const uint32_t size = static_cast<uint32_t>(body.size());
    for (int s = 24; s >= 0; s -= 8) file.push_back((size >> s) & 0xFF);
    // The CRC spans type and body but not the size, hence the joined copy.
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    file.insert(file.end(), typed.begin(), typed.end());
    const uint32_t crc = Crc32(typed.data(), typed.size());
    for (int s = 24; s >= 0; s -= 8) file.push_back((crc >> s) & 0xFF);
  };
  std::vector<uint8_t> header;
  for (uint32_t value : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) header.push_back((value >> s) & 0xFF);
  }
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
  chunk("IHDR", header);
  chunk("IDAT", zlib);
  chunk("IEND", {});

  const std::filesystem::path folder = std::filesystem::path("test-images") / area;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / (name + ".png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

}  // namespace scenetest
