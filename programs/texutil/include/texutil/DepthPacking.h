// Depth in an RGBA8 target: the 24-bit unsigned-normalised depth split into three bytes, most
// significant in red, with alpha 1. Depth-stencil formats keep 24 bits, so a depth read from one
// survives the round trip exactly; the encode kernels, the kernels that read such depth back and
// the tests all use these two functions.
#pragma once

#include <cmath>
#include <cstdint>

namespace texutil {

inline constexpr uint32_t kDepthPackingMax = (1u << 24) - 1;

// rgba receives byte / 255 per channel, which a UNORM8 target stores exactly.
inline void PackDepthRGBA8(float depth, float* rgba) {
  const float clamped = depth > 0.0f ? (depth < 1.0f ? depth : 1.0f) : 0.0f;
  // Double keeps the product exact for every 24-bit value before rounding.
  const auto q = static_cast<uint32_t>(std::lround(static_cast<double>(clamped) * kDepthPackingMax));
  rgba[0] = static_cast<float>(q >> 16) / 255.0f;
  rgba[1] = static_cast<float>((q >> 8) & 0xffu) / 255.0f;
  rgba[2] = static_cast<float>(q & 0xffu) / 255.0f;
  rgba[3] = 1.0f;
}

// The 24-bit value of three bytes.
inline uint32_t DepthBitsFromBytes(uint8_t r, uint8_t g, uint8_t b) {
  return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
}

// The depth of a texel as sampled from a UNORM8 target (byte / 255 per channel).
inline float UnpackDepthRGBA8(const float* rgba) {
  auto byte = [](float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return static_cast<uint8_t>(std::lround(c * 255.0f));
  };
  const uint32_t bits = DepthBitsFromBytes(byte(rgba[0]), byte(rgba[1]), byte(rgba[2]));
  return static_cast<float>(static_cast<double>(bits) / kDepthPackingMax);
}

}  // namespace texutil
