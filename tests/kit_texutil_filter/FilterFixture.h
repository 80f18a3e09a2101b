// Filters on the software device: small RGBA16F images in, results read back and compared with
// CPU convolutions of the same weights. The CPU side samples like the device: texel centres,
// bilinear between them, and only pixels far enough from the border that addressing plays no part
// are compared.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "../kit_texutil_glare/GlareFixture.h"
#include "GPUUtil.h"

namespace filter {

using glare::Image;

constexpr uint32_t kW = 16;
constexpr uint32_t kH = 14;

inline float HalfBits(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1u, exponent = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu;
  float f = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                          : std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  return sign != 0 ? -f : f;
}
// What a value looks like after a round trip through a half float.
inline float Half(float v) { return HalfBits(PPFX::FloatToHalf(v)); }

// One bright texel in the middle of black.
inline Image Delta(uint32_t w = kW, uint32_t h = kH, float value = 1.0f) {
  Image image(size_t{w} * h, Color{0, 0, 0, 0});
  image[(h / 2) * w + w / 2] = Color{value, value, value, value};
  return image;
}

// A 2-D tap of the CPU reference: offset in texels, weight per channel.
struct Tap {
  float dx, dy;
  std::array<float, 4> w;
};

struct FilterTest : glare::GlareTest {
  // An RGBA16F render texture holding the image (rounded to half floats).
  PPFX::CRenderTexture* Half16(const Image& image, uint32_t w = kW, uint32_t h = kH) {
    PPFX::CRenderTexture* t = Make(w, h, DXGI_FORMAT_R16G16B16A16_FLOAT);
    if (t->GetTexture() == nullptr) return t;
    std::vector<uint16_t> halves(4 * image.size());
    for (size_t i = 0; i < image.size(); ++i) {
      for (int c = 0; c < 4; ++c) halves[4 * i + c] = PPFX::FloatToHalf(image[i][c]);
    }
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, halves.data(), w * 8, 0);
    return t;
  }
  // The RGBA16F texels after the bound targets are resolved, as floats; also a picture.
  Image Read(PPFX::CRenderTexture* t, const std::string& picture) {
    EXPECT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    ID3D11Resource* resource = t->GetTexture()->GetD3DResource();
    D3D11_TEXTURE2D_DESC desc;
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&desc);
    desc = StagingDesc(desc);
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    if (staging.Get() == nullptr) return {};
    context->CopyResource(staging.Get(), resource);
    using Texel = std::array<uint16_t, 4>;
    const std::vector<Texel> texels = MapRows<Texel>(staging.Get(), desc.Width, desc.Height);
    Image pixels(texels.size());
    std::vector<uint8_t> bytes(pixels.size() * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
      for (int c = 0; c < 4; ++c) pixels[i][c] = HalfBits(texels[i][c]);
      for (int c = 0; c < 3; ++c)
        bytes[4 * i + c] = static_cast<uint8_t>(std::clamp(pixels[i][c], 0.0f, 1.0f) * 255.0f);
      bytes[4 * i + 3] = 255;
    }
    testimage::WritePng(picture, bytes, desc.Width, desc.Height, 8);
    return pixels;
  }
  PPFX::CRenderTexture* Target(uint32_t w = kW, uint32_t h = kH) { return Make(w, h, DXGI_FORMAT_R16G16B16A16_FLOAT); }

  // The image (as half floats) read at texel centre (x, y) + (dx, dy), bilinear, clamped.
  static float Sample(const Image& image, uint32_t w, uint32_t h, float x, float y, int c) {
    const float fx = x + 0.0f, fy = y + 0.0f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
    auto at = [&](int xx, int yy) {
      xx = std::clamp(xx, 0, static_cast<int>(w) - 1);
      yy = std::clamp(yy, 0, static_cast<int>(h) - 1);
      return Half(image[static_cast<size_t>(yy) * w + xx][c]);
    };
    return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
           ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
  }
  static Image Convolve(const Image& image, uint32_t w, uint32_t h, const std::vector<Tap>& taps) {
    Image out(image.size());
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        for (int c = 0; c < 4; ++c) {
          float sum = 0.0f;
          for (const Tap& t : taps)
            sum += t.w[c] * Sample(image, w, h, static_cast<float>(x) + t.dx, static_cast<float>(y) + t.dy, c);
          out[size_t{y} * w + x][c] = sum;
        }
      }
    }
    return out;
  }
  // Pixels at least `margin` texels inside the border agree within the tolerance.
  static void ExpectInterior(const Image& got, const Image& want, uint32_t w, uint32_t h, int margin, float tolerance,
                             const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (int y = margin; y < static_cast<int>(h) - margin; ++y) {
      for (int x = margin; x < static_cast<int>(w) - margin; ++x) {
        for (int c = 0; c < 4; ++c) {
          const float e = want[y * w + x][c];
          ASSERT_NEAR(got[y * w + x][c], e, tolerance + std::fabs(e) * 2e-3f)
              << what << ": pixel " << x << ", " << y << " channel " << c;
        }
      }
    }
  }
};

// Separable taps (texel offset, weight) as the 2-D product, each channel weighed by colour.
inline std::vector<Tap> Product(const std::vector<std::pair<float, float>>& taps1d, const float* colour4) {
  std::vector<Tap> out;
  for (const auto& [oy, wy] : taps1d) {
    for (const auto& [ox, wx] : taps1d) {
      out.push_back({ox, oy, {wx * wy * colour4[0], wx * wy * colour4[1], wx * wy * colour4[2], wx * wy * colour4[3]}});
    }
  }
  return out;
}

// The nine taps of a row-major 3 x 3 kernel, scaled by factor x colour.
inline std::vector<Tap> Kernel3x3(const float* k, float factor, const float* colour4) {
  std::vector<Tap> out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const float v = k[3 * r + c] * factor;
      out.push_back({static_cast<float>(c - 1),
                     static_cast<float>(r - 1),
                     {v * colour4[0], v * colour4[1], v * colour4[2], v * colour4[3]}});
    }
  }
  return out;
}

}  // namespace filter
