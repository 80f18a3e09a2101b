// PNG output of test pictures: 8-bit RGBA, the image data in stored (uncompressed) deflate blocks,
// which every reader accepts and which needs no compression library.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProceduresFixture.h"

namespace rptest {

namespace {

// Steps the reflected CRC-32 bit by bit and returns the register before its final inversion, which
// PutChunk applies.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The mask 0u - (crc & 1u) is all ones when the bit shifted out is 1 and zero otherwise, so
    // the polynomial is folded in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

void PutBig32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  // The length counts the body alone, while the checksum covers the type as well; hence the joined
  // copy.
  PutBig32(out, static_cast<uint32_t>(body.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBig32(out, Crc32(typed.data(), typed.size()) ^ 0xFFFFFFFFu);
}

}  // namespace

void ProceduresFixture::SavePicture(const Image& image, const std::string& name) {
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < image.height; ++y) {
    raw.push_back(0);  // no filter
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t t = image.At(x, y);
      for (int c = 0; c < 4; ++c) raw.push_back(static_cast<uint8_t>(t >> (8 * c)));
    }
  }
  std::vector<uint8_t> zlib = {0x78, 0x01};
  // Adler-32 of the unpacked bytes; reducing at each step keeps both sums below 65536, so they
  // pack into one word.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521u;
    b = (b + a) % 65521u;
  }
  // A stored block holds at most 65535 bytes. A 64 x 36 picture makes 36 * 257 = 9252 bytes, so
  // one final block with length 0x2424 and complement 0xDBDB; the at == 0 test gives an empty
  // image its one empty block.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    zlib.push_back(at + n >= raw.size() ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(n));
    zlib.push_back(static_cast<uint8_t>(n >> 8));
    zlib.push_back(static_cast<uint8_t>(~n));
    zlib.push_back(static_cast<uint8_t>(~n >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    if (raw.empty()) break;
  }
  PutBig32(zlib, (b << 16) | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBig32(header, image.width);
  PutBig32(header, image.height);
  // Eight bits per channel, colour type 6 (RGBA), no interlacing.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});

  std::error_code error;
  std::filesystem::create_directories(RP_TEST_IMAGE_DIR, error);
  std::ofstream file(std::string(RP_TEST_IMAGE_DIR) + "/" + name + ".png", std::ios::binary);
  file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace rptest
