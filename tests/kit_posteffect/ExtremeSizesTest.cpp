// Frames of every shape the host accepts (each side 1 to 8192): the kit initialises at the size
// and one frame of a flat grey comes out as the same grey does at an ordinary size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "GPURenderGlare.h"

namespace {

struct ExtremeSizes : FrameFixture {
  // A width x height RGBA half-float picture of one grey, handed over as the effect source.
  void HandOverGrey(UINT width, UINT height, float grey) {
    std::vector<uint16_t> texels(size_t{width} * height * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = PPFX::FloatToHalf(i % 4 == 3 ? 1.0f : grey);
    D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{texels.data(), width * 8, 0};
    Com<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    Com<ID3D11ShaderResourceView> view;
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    ASSERT_EQ(effect->SetEffectSource(reinterpret_cast<uint64_t>(view.Get()), width, height,
                                      DXGI_FORMAT_R16G16B16A16_FLOAT, 0),
              S_OK);
    extraViews.push_back(std::move(view));
  }

  // A fresh kit at width x height (glare and depth of field on, no dither) and the back buffer
  // after one frame of a flat grey.
  std::vector<uint32_t> GreyFrameAt(UINT width, UINT height) {
    if (effect->m_pRenderBuffer != nullptr) PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
    effect = std::make_unique<PPFX::CPostEffect>();
    extraViews.clear();
    Win32Testing::ClearDebugOutput();
    BindTargets(width, height);
    EXPECT_EQ(Initialize(0, 3, 3), S_OK) << Win32Testing::GetDebugOutput();
    EXPECT_NE(effect->m_pRenderGlare, nullptr) << "the glare is made at this size";
    EXPECT_EQ(effect->SetExposureBias(1.0f, FLT_MAX), S_OK) << "no dither: a flat grey stays flat";
    HandOverGrey(width, height, 0.25f);
    EXPECT_EQ(effect->ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    return ReadBackBuffer();
  }
};

// Frames far wider than tall (whose luminance measurement once rounded to no row, and whose glare
// buffers once kept the ratio past the largest texture side), far taller than wide, and tiny.
TEST_F(ExtremeSizes, EveryAcceptedShapeInitialisesAndDrawsItsGrey) {
  const std::vector<uint32_t> reference = GreyFrameAt(kSize, kSize);
  ASSERT_FALSE(HasFailure());
  int32_t low = 255, high = 0;
  for (const uint32_t texel : reference) {
    for (int ch = 0; ch < 3; ++ch) {
      low = std::min(low, Channel(texel, ch));
      high = std::max(high, Channel(texel, ch));
    }
  }
  ASSERT_GT(low, 0);
  const struct {
    UINT width, height;
  } cases[] = {{8192, 9}, {8192, 1}, {2048, 2}, {1, 8192}, {2, 2048}, {9, 8192}, {1, 1}, {3, 1}, {1, 3}, {257, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::vector<uint32_t> picture = GreyFrameAt(c.width, c.height);
    if (HasFailure()) return;
    ASSERT_EQ(picture.size(), size_t{c.width} * c.height);
    size_t outside = 0;
    for (const uint32_t texel : picture) {
      for (int ch = 0; ch < 3; ++ch) outside += Channel(texel, ch) < low - 3 || Channel(texel, ch) > high + 3;
    }
    EXPECT_EQ(outside, 0u) << "channels away from the grey's " << low << " to " << high << " at " << kSize << " x "
                           << kSize;
  }
}

}  // namespace
