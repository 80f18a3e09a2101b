// A post-effect object on the software device with the texture utility ready and the frame's
// resources set by hand (render buffer, depth sources, pass targets), as Initialize and the
// pass switches would leave them, for the passes that open a frame. Textures are RGBA16F unless a
// test asks otherwise and are read back as floats; comparisons count half-float steps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../kit_texutil/TexUtilFixture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTextureArray.h"
#include "TestImage.h"
#include "ppfxMemoryAllocator.h"

#define PPFX_SOURCE_FILE "ScenePassesFixture.h"

namespace scenepasses {

using PPFX::CPostEffect;
using PPFX::CRenderTexture;

inline uint16_t ToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent <= 0) {
    if (exponent < -10) return static_cast<uint16_t>(sign);
    mantissa |= 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(14 - exponent);
    return static_cast<uint16_t>(sign | ((mantissa + (1u << (shift - 1))) >> shift));
  }
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  const uint32_t rounded = (static_cast<uint32_t>(exponent) << 10 | mantissa >> 13) + ((mantissa >> 12) & 1u);
  return static_cast<uint16_t>(sign | rounded);
}

inline float FromHalf(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1F;
  const uint32_t mantissa = h & 0x3FFu;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa != 0 ? NAN : INFINITY;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  }
  return sign != 0 ? -value : value;
}

// One half-float step at the magnitude of x (normal range), the unit the tolerances count in.
inline float HalfStep(float x) {
  const float a = std::max(std::fabs(x), 6.1035156e-05f);
  return std::ldexp(1.0f, static_cast<int>(std::floor(std::log2(a))) - 10);
}

// |got - want| within `steps` half-float steps of the larger magnitude, plus an absolute floor.
inline bool WithinHalfSteps(float got, float want, float steps, float floor = 0.0f) {
  return std::fabs(got - want) <= steps * HalfStep(std::max(std::fabs(got), std::fabs(want))) + floor;
}

// The typed format of a resource that render textures create typeless.
inline DXGI_FORMAT Typed(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
      return DXGI_FORMAT_R16G16B16A16_FLOAT;
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
      return DXGI_FORMAT_R32G32B32A32_FLOAT;
    case DXGI_FORMAT_R32_TYPELESS:
      return DXGI_FORMAT_R32_FLOAT;
    default:
      return format;
  }
}

struct ScenePassesTest : TexUtilTest {
  static constexpr uint32_t kW = 16;
  static constexpr uint32_t kH = 16;

  void SetUp() override {
    TexUtilTest::SetUp();
    util = PPFX::CSingleTextureUtil::Acquire();
    ASSERT_NE(util, nullptr);
    ASSERT_EQ(util->InitializeDevice(kit), S_OK);
    effect = std::make_unique<CPostEffect>();
    effect->SetGPUDevice(kit);
  }

  void TearDown() override {
    // SetUp may have stopped early; release only what it made.
    if (kit != nullptr) {
      EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
      kit->SetIndexBuffer(nullptr, 0);
    }
    if (effect != nullptr) {
      // The per-view records and the chain belong to the fixture, not to the object.
      effect->m_ppTemporalAntialias_History = nullptr;
      effect->m_pfTemporalAntialiasWeight0 = nullptr;
      effect->m_pfTemporalAntialiasWeight1 = nullptr;
      effect->m_pfTemporalAntialiasLuminanceScale = nullptr;
      effect->m_pTemporalAntialiasRecord = nullptr;
      effect->m_nReductionChainLevels = 0;
      std::fill(std::begin(effect->m_apReductionChain), std::end(effect->m_apReductionChain), nullptr);
      effect.reset();
    }
    for (CRenderTexture* t : made) EXPECT_EQ(t->Release(), 0);
    made.clear();
    if (util != nullptr) {
      EXPECT_EQ(PPFX::CSingleTextureUtil::Release(), 0);
    }
    TexUtilTest::TearDown();
  }

  // A render texture the fixture keeps; `owned` hands the object a reference of its own for the
  // members it releases itself.
  CRenderTexture* Make(uint32_t width, uint32_t height, DXGI_FORMAT format = DXGI_FORMAT_R16G16B16A16_FLOAT,
                       bool owned = false) {
    auto* t = PFX_NEW("scene pass test texture") CRenderTexture("ScenePassTest");
    EXPECT_NE(t, nullptr);
    made.push_back(t);
    EXPECT_EQ(t->InitializeDevice(kit), S_OK);
    EXPECT_EQ(t->Initialize(Desc(width, height, 0, format)), S_OK);
    if (owned) t->AddRef();
    return t;
  }

  // The render buffer: scene entry 0, work entry 1, ping-pong entries 2 and 3, all RGBA16F.
  void MakeRenderBuffer(uint32_t width = kW, uint32_t height = kH, int32_t depthFormat = 0, int32_t flags = 0) {
    effect->m_pRenderBuffer = PFX_NEW("test render buffer") PPFX::CRenderTextureArray("RenderBuffer");
    ASSERT_NE(effect->m_pRenderBuffer, nullptr);
    ASSERT_EQ(effect->m_pRenderBuffer->InitializeWith(4, 0, width, height, DXGI_FORMAT_R16G16B16A16_FLOAT, 1, 0, 0,
                                                      DXGI_FORMAT_UNKNOWN, depthFormat, flags),
              S_OK);
    ASSERT_EQ(effect->m_pRenderBuffer->InitializeDevice(kit), S_OK);
    effect->m_iSceneEntryIndex = 0;
    effect->m_iWorkEntryIndex = 1;
    effect->m_iFirstPingPongIndex = 2;
  }
  CRenderTexture* Entry(int32_t index) { return effect->m_pRenderBuffer->GetRenderTexture(index); }

  // Pixels of a float texture of 16 or 32 bits a channel (or one 32-bit channel), as RGBA floats.
  std::vector<Color> Read(CRenderTexture* t) {
    auto* resource = static_cast<ID3D11Texture2D*>(t->GetTexture()->GetD3DResource());
    D3D11_TEXTURE2D_DESC desc;
    resource->GetDesc(&desc);
    const DXGI_FORMAT format = Typed(desc.Format);
    desc.MipLevels = 1;
    desc = StagingDesc(desc);
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    if (staging.Get() == nullptr) return {};
    context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, resource, 0, nullptr);
    std::vector<Color> pixels(size_t{desc.Width} * desc.Height, Color{0, 0, 0, 0});
    if (format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
      const auto raw = MapRows<std::array<uint16_t, 4>>(staging.Get(), desc.Width, desc.Height);
      for (size_t i = 0; i < raw.size(); ++i) {
        for (int c = 0; c < 4; ++c) pixels[i][c] = FromHalf(raw[i][c]);
      }
    } else if (format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
      pixels = MapRows<Color>(staging.Get(), desc.Width, desc.Height);
    } else if (format == DXGI_FORMAT_R32_FLOAT) {
      const auto raw = MapRows<float>(staging.Get(), desc.Width, desc.Height);
      for (size_t i = 0; i < raw.size(); ++i) pixels[i] = {raw[i], 0.0f, 0.0f, 1.0f};
    } else {
      ADD_FAILURE() << "unread format " << format;
    }
    return pixels;
  }

  // Fills a texture (RGBA16F, RGBA32F or R32F) with the pixels.
  void Fill(CRenderTexture* t, const std::vector<Color>& pixels) {
    auto* resource = t->GetTexture()->GetD3DResource();
    D3D11_TEXTURE2D_DESC desc;
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&desc);
    ASSERT_EQ(pixels.size(), size_t{desc.Width} * desc.Height);
    desc.Format = Typed(desc.Format);
    if (desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
      std::vector<std::array<uint16_t, 4>> raw(pixels.size());
      for (size_t i = 0; i < raw.size(); ++i) {
        for (int c = 0; c < 4; ++c) raw[i][c] = ToHalf(pixels[i][c]);
      }
      context->UpdateSubresource(resource, 0, nullptr, raw.data(), desc.Width * 8, 0);
    } else if (desc.Format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
      context->UpdateSubresource(resource, 0, nullptr, pixels.data(), desc.Width * 16, 0);
    } else if (desc.Format == DXGI_FORMAT_R32_FLOAT) {
      std::vector<float> raw(pixels.size());
      for (size_t i = 0; i < raw.size(); ++i) raw[i] = pixels[i][0];
      context->UpdateSubresource(resource, 0, nullptr, raw.data(), desc.Width * 4, 0);
    } else {
      ADD_FAILURE() << "unfilled format " << desc.Format;
    }
  }
  void Fill(CRenderTexture* t, const Color& c) {
    const auto& d = t->GetDesc();
    Fill(t, std::vector<Color>(size_t{d.Width} * d.Height, c));
  }

  // Writes the pixels as a picture, each channel mapped from [lo, hi] to the byte range.
  static void Picture(const std::string& name, const std::vector<Color>& pixels, uint32_t width, uint32_t height,
                      float lo = 0.0f, float hi = 1.0f, bool opaque = true) {
    std::vector<uint8_t> bytes(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        const float v = std::clamp((pixels[i][c] - lo) / (hi - lo), 0.0f, 1.0f);
        bytes[4 * i + c] = (opaque && c == 3) ? 255 : static_cast<uint8_t>(std::lround(v * 255.0f));
      }
    }
    EXPECT_TRUE(testimage::WritePng(name, bytes, width, height, 8));
  }

  PPFX::CTextureUtil* util = nullptr;
  std::unique_ptr<CPostEffect> effect;
  std::vector<CRenderTexture*> made;
};

// The kit's left-handed, depth 0..1 camera: view distance z of a device depth d and back.
inline double ViewDistance(double d, double n, double f) { return n * f / (f - d * (f - n)); }
inline double DeviceDepth(double z, double n, double f) { return (z - n) * f / ((f - n) * z); }

// A view matrix (row vectors) of a camera at `position` looking along +z without rotation.
inline std::array<float, 16> TranslationView(float x, float y, float z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -x, -y, -z, 1};
}

}  // namespace scenepasses

#undef PPFX_SOURCE_FILE
