// A post-effect frame at 32 x 32 on the software device: the host hands its scene over as a
// half-float texture, the frame tone-maps into an R8G8B8A8 back buffer, and the test reads the
// back buffer (or any texture) back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "GPURenderTexture.h"
#include "GPUUtil.h"
#include "PostEffectFixture.h"
#include "TextureReadBack.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

struct FrameFixture : PostEffectInitTest {
  static constexpr UINT kSize = 32;

  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  }
  void TearDown() override {
    if (effect->m_pRenderBuffer != nullptr) PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
    extraViews.clear();
    PostEffectInitTest::TearDown();
  }

  void InitializeWith(uint32_t flags, const PPFX::PFX_INITPARAM* param = nullptr) {
    BindTargets(kSize, kSize);
    ASSERT_EQ(Initialize(flags, 3, -1, param), S_OK) << Win32Testing::GetDebugOutput();
  }

  // A size x size RGBA half-float texture and its view (kept until the test ends).
  ID3D11ShaderResourceView* MakeHalfTexture(const std::vector<float>& rgba, UINT size) {
    std::vector<uint16_t> texels(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) texels[i] = PPFX::FloatToHalf(rgba[i]);
    D3D11_TEXTURE2D_DESC desc{size, size, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{texels.data(), size * 8, 0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    ID3D11ShaderResourceView* raw = view.Get();
    extraViews.push_back(std::move(view));
    return raw;
  }

  // Hands a size x size picture over as the effect source.
  void HandOver(const std::vector<float>& rgba, UINT size = kSize) {
    ID3D11ShaderResourceView* view = MakeHalfTexture(rgba, size);
    ASSERT_EQ(effect->SetEffectSource(reinterpret_cast<uint64_t>(view), size, size,
                                      DXGI_FORMAT_R16G16B16A16_FLOAT, 0),
              S_OK);
  }

  static std::vector<float> Uniform(float r, float g, float b, float a = 1.0f, UINT size = kSize) {
    std::vector<float> rgba(size_t{size} * size * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = r;
      rgba[i + 1] = g;
      rgba[i + 2] = b;
      rgba[i + 3] = a;
    }
    return rgba;
  }

  // Black with a bright 2 x 2 block at the centre.
  static std::vector<float> CentreBlock(float value) {
    std::vector<float> rgba = Uniform(0.0f, 0.0f, 0.0f);
    for (UINT y = kSize / 2 - 1; y <= kSize / 2; ++y) {
      for (UINT x = kSize / 2 - 1; x <= kSize / 2; ++x) {
        for (int c = 0; c < 3; ++c) rgba[(size_t{y} * kSize + x) * 4 + c] = value;
      }
    }
    return rgba;
  }
  static bool InCentreBlock(UINT x, UINT y) {
    return x + 1 >= kSize / 2 && x <= kSize / 2 && y + 1 >= kSize / 2 && y <= kSize / 2;
  }

  // The bytes of level 0 of a 2D texture, row after row (`texelBytes` a texel; 0: the format's).
  std::vector<uint8_t> ReadBytes(ID3D11Resource* resource, UINT texelBytes = 0) {
    return readback::Bytes(context.Get(), resource, 0, texelBytes);
  }

  // The back buffer's texels, RGBA8 each (red in the low byte).
  std::vector<uint32_t> ReadBackBuffer() {
    Com<ID3D11Resource> resource;
    backBufferView->GetResource(&resource);
    return readback::Texels32(context.Get(), resource.Get());
  }

  void ClearBackBuffer(float value) {
    const float colour[4] = {value, value, value, value};
    context->ClearRenderTargetView(backBufferView.Get(), colour);
  }

  std::vector<uint32_t> Frame() {
    EXPECT_EQ(effect->ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    return ReadBackBuffer();
  }

  static int32_t Channel(uint32_t texel, int c) { return static_cast<int32_t>((texel >> (8 * c)) & 0xFF); }
  static int32_t Luminance(uint32_t texel) { return Channel(texel, 0) + Channel(texel, 1) + Channel(texel, 2); }

  std::vector<Com<ID3D11ShaderResourceView>> extraViews;
};
