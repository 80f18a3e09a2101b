// A post-effect object initialised on a 32 x 32 RGBA16F back buffer with the texture-utility
// kernels registered, half-float render textures filled and read back (the read also written as a
// picture), the feedback buffer's entries, and smooth gradient images to feed them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../kit_texutil_filter/FilterFixture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTextureArray.h"
#include "PostEffectFixture.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"
#include "TextureReadBack.h"

// Sets up a small half-float render target and gives derived tests the steps of an image
// comparison: start the effect, fill textures, draw, read back. SetUp must run before Start, since
// it binds the back buffer and viewport the effect is initialised against. Images travel as float
// pixels, are packed to four halves per texel for upload by Fill, and are unpacked again by Read.
// Fill assumes a texture and image of kSide by kSide, while Read takes the size from the texture.
struct HalfBackBufferTest : PostEffectInitTest {
  static constexpr UINT kSide = 32;
  void SetUp() override {
    PostEffectInitTest::SetUp();
    // The base SetUp has to come first, because it provides the device and context used below.
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    D3D11_TEXTURE2D_DESC desc{kSide,
                              kSide,
                              1,
                              1,
                              DXGI_FORMAT_R16G16B16A16_FLOAT,
                              {1, 0},
                              D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
                              0,
                              0};
    Com<ID3D11Texture2D> color;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &color), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(color.Get(), nullptr, &backBufferView), S_OK);
    ID3D11RenderTargetView* views[] = {backBufferView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(kSide), static_cast<float>(kSide), 0.0f, 1.0f};
    context->RSSetViewports(1, &viewport);
  }
  // The ASSERT macros return from this helper only, so a test that must not go on after a failed
  // start has to check HasFatalFailure().
  void Start(uint32_t flags, const PPFX::PFX_INITPARAM* param = nullptr) {
    ASSERT_EQ(Initialize(flags, 3, 3, param), S_OK) << Win32Testing::GetDebugOutput();
    ASSERT_EQ(effect->UpdateParameters_HDRFormat(), S_OK);
    effect->m_fGlareStrength = 0.0f;  // no glare in the tone mapping
  }

  void Fill(PPFX::CRenderTexture* t, const filter::Image& image) {
    std::vector<uint16_t> halves(4 * image.size());
    for (size_t i = 0; i < image.size(); ++i) {
      for (int c = 0; c < 4; ++c) halves[4 * i + c] = PPFX::FloatToHalf(image[i][c]);
    }
    // The row pitch is 32 texels of 8 bytes, 256 in all, with no padding between rows.
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, halves.data(), kSide * 8, 0);
  }
  filter::Image Read(PPFX::CRenderTexture* t, const std::string& picture) {
    EXPECT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    auto* resource = static_cast<ID3D11Texture2D*>(t->GetTexture()->GetD3DResource());
    D3D11_TEXTURE2D_DESC desc;
    resource->GetDesc(&desc);
    const std::vector<uint8_t> halves = readback::Bytes(context.Get(), resource, 0, 8);
    // A failed read gives an empty image, so callers should check the size before indexing pixels.
    if (halves.empty()) return {};
    filter::Image pixels(size_t{desc.Width} * desc.Height);
    std::vector<uint8_t> bytes(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
      uint16_t h[4];
      std::memcpy(h, halves.data() + i * 8, 8);
      for (int c = 0; c < 4; ++c) pixels[i][c] = filter::HalfBits(h[c]);
      // Only the picture is clamped and cut to 8 bits, with 0.5 becoming 127; the returned pixels
      // keep values outside 0 to 1.
      for (int c = 0; c < 3; ++c) bytes[4 * i + c] = static_cast<uint8_t>(std::clamp(pixels[i][c], 0.0f, 1.0f) * 255.0f);
      bytes[4 * i + 3] = 255;
    }
    testimage::WritePng(picture, bytes, desc.Width, desc.Height, 8);
    return pixels;
  }

  PPFX::CRenderTexture* FeedbackEntry(int32_t index) const {
    return effect->m_ppFeedbackBuffer[0]->GetRenderTexture(index);
  }
  // A smooth scene in [0.05, 0.8] and a different previous feedback frame.
  static filter::Image Gradient(float a, float b) {
    filter::Image image(kSide * kSide);
    for (UINT y = 0; y < kSide; ++y) {
      for (UINT x = 0; x < kSide; ++x) {
        const float u = static_cast<float>(x) / kSide, v = static_cast<float>(y) / kSide;
        // Red rises with x, green with y and blue falls with x, so a flip or swapped channel
        // shows. With a = 0.05 and b = 0.75, red runs from 0.05 to about 0.777 at x = 31, and blue
        // starts at 0.8.
        image[y * kSide + x] = Color{a + b * u, a + b * v, a + b * (1 - u), 1.0f};
      }
    }
    return image;
  }
};
