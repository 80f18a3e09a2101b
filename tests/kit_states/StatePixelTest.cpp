// What the render-state and sampler modes do to pixels, and the occlusion count of what was
// drawn, on the software device.
#include <cmath>

#include "KitDrawFixture.h"

using namespace PPFX;

namespace {

// Exact in binary, so that every blend result is exact too.
constexpr Color kDestination{0.25f, 0.5f, 0.75f, 0.5f};
constexpr Color kSource{0.5f, 0.25f, 1.0f, 0.75f};
constexpr Color kFactor{0.5f, 0.5f, 0.25f, 1.0f};

void ExpectEveryPixel(const std::vector<Color>& pixels, const Color& expected, float tolerance = 0.0f) {
  for (size_t i = 0; i < pixels.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      ASSERT_NEAR(pixels[i][c], expected[c], tolerance) << "pixel " << i << " channel " << c;
    }
  }
}

}  // namespace

TEST_F(KitDrawTest, BlendModesAndWriteMasksGiveTheirPixels) {
  struct Case {
    int32_t mode;
    Color expected;
  };
  const Case cases[] = {
      {0, {0.5f, 0.25f, 1.0f, 0.75f}},            // opaque
      {1, {0.4375f, 0.3125f, 0.9375f, 0.6875f}},  // alpha blend: s * sa + d * (1 - sa)
      {2, {0.75f, 0.75f, 1.75f, 1.25f}},          // additive
      {3, {0.625f, 0.625f, 1.0f, 0.875f}},        // screen: s + d * (1 - s)
      {4, {0.125f, 0.125f, 0.75f, 0.375f}},       // multiply
      {5, {0.625f, 0.5f, 1.1875f, 1.25f}},        // s + d * blend factor
      {8, {0.5f, 0.25f, 1.0f, 0.5f}},             // opaque, colour only
      {9, {0.4375f, 0.3125f, 0.9375f, 0.5f}},     // alpha blend, destination alpha kept
      {13, {0.625f, 0.5f, 1.1875f, 0.5f}},        // blend factor, colour only
      {16, {0.25f, 0.5f, 0.75f, 0.75f}},          // opaque, alpha only
      {18, {0.25f, 0.5f, 0.75f, 1.25f}},          // additive, alpha only
      {20, {0.25f, 0.5f, 0.75f, 0.375f}},         // multiply, alpha only
  };
  ASSERT_EQ(kit->SetBlendFactor(kFactor[0], kFactor[1], kFactor[2], kFactor[3]), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ClearTarget(kDestination);
    ASSERT_EQ(kit->SetRenderStateMode(c.mode), S_OK);
    ASSERT_GE(kit->ApplyRenderStateMode(-1, 1), S_OK);
    Fill(kSource);
    ExpectEveryPixel(TargetPixels(), c.expected);
  }
}

TEST_F(KitDrawTest, TheScissorBitLimitsDrawingToTheScissorRectangle) {
  const D3D11_RECT scissor{2, 1, 6, 4};
  ASSERT_EQ(kit->SetScissorRect(&scissor), S_OK);
  for (int32_t scissorBit : {1, 0}) {
    SCOPED_TRACE(scissorBit);
    ClearTarget({0, 0, 0, 0});
    ASSERT_EQ(kit->SetRenderStateMode_Scissor(scissorBit), S_OK);
    ASSERT_EQ(kit->ApplyRenderStateMode(-1, 1), S_OK);
    Fill({1, 1, 1, 1});
    const std::vector<Color> pixels = TargetPixels();
    for (uint32_t y = 0; y < kTargetSize; ++y) {
      for (uint32_t x = 0; x < kTargetSize; ++x) {
        const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
        EXPECT_EQ(pixels[y * kTargetSize + x][0], inside || scissorBit == 0 ? 1.0f : 0.0f) << x << "," << y;
      }
    }
  }
}

namespace {

// Sampling reference for a row of texels: the texel a coordinate reads with an address mode
// (null for the border) and the point and bilinear filters along u.
const float* AddressTexel(const std::vector<float>& texels, int i, D3D11_TEXTURE_ADDRESS_MODE mode) {
  const int n = static_cast<int>(texels.size());
  switch (mode) {
    case D3D11_TEXTURE_ADDRESS_WRAP:
      return &texels[static_cast<size_t>(((i % n) + n) % n)];
    case D3D11_TEXTURE_ADDRESS_MIRROR: {
      const int period = ((i % (2 * n)) + 2 * n) % (2 * n);
      return &texels[static_cast<size_t>(period < n ? period : 2 * n - 1 - period)];
    }
    case D3D11_TEXTURE_ADDRESS_CLAMP:
      return &texels[static_cast<size_t>(std::clamp(i, 0, n - 1))];
    default:
      return i >= 0 && i < n ? &texels[static_cast<size_t>(i)] : nullptr;
  }
}

float ReferenceSample(const std::vector<float>& texels, float u, bool point, D3D11_TEXTURE_ADDRESS_MODE mode) {
  auto texel = [&](int i) {
    const float* value = AddressTexel(texels, i, mode);
    return value != nullptr ? *value : 0.0f;  // the border colour is 0
  };
  const float x = u * static_cast<float>(texels.size());
  if (point) return texel(static_cast<int>(std::floor(x)));
  const float s = x - 0.5f;
  const int i = static_cast<int>(std::floor(s));
  const float f = s - static_cast<float>(i);
  return texel(i) * (1.0f - f) + texel(i + 1) * f;
}

}  // namespace

TEST_F(KitDrawTest, SamplerModesFilterAndAddressAsNamed) {
  // A row of four texels, sampled across u from -1 to 2 so that every pixel column reads a
  // different place inside or outside the texture.
  const std::vector<float> row = {0.0f, 0.25f, 0.5f, 1.0f};
  Kit<IGPUTexture> texture;
  ASSERT_EQ(kit->CreateTexture(4, 1, 1, 0, DXGI_FORMAT_R32G32B32A32_FLOAT, GPUMULTISAMPLE_NONE, 0, &texture, 0), S_OK);
  std::vector<Color> texels;
  for (float value : row) texels.push_back({value, 0, 0, 1});
  context->UpdateSubresource(texture->GetD3DResource(), 0, nullptr, texels.data(), 4 * sizeof(Color), 0);
  ID3D11ShaderResourceView* views[] = {texture->GetD3DShaderResourceView()};
  context->PSSetShaderResources(0, 1, views);
  UsePixelProgram(kitstates::kSamplePixel);

  const D3D11_TEXTURE_ADDRESS_MODE addresses[] = {D3D11_TEXTURE_ADDRESS_BORDER, D3D11_TEXTURE_ADDRESS_CLAMP,
                                                  D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_WRAP};
  // Top-level bilinear (0) and point (1) with each address mode.
  for (int32_t mode = 0; mode < GPUSAMPLERSTATEMODE_COUNT; ++mode) {
    const int32_t filter = mode & 3;
    if (filter > 1) continue;
    SCOPED_TRACE(mode);
    ASSERT_EQ(texture->SetSamplerStateMode(mode), S_OK);
    ASSERT_EQ(texture->ApplySamplerStateMode(0, 1), S_OK);
    DrawRect(0, 0, kTargetSize, kTargetSize, {-1.0f, 0.5f, 0, 0}, {2.0f, 0.5f, 0, 0});
    const std::vector<Color> pixels = TargetPixels();
    for (uint32_t x = 0; x < kTargetSize; ++x) {
      const float u = -1.0f + 3.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(kTargetSize);
      const float expected = ReferenceSample(row, u, filter == 1, addresses[mode >> 2]);
      EXPECT_NEAR(pixels[3 * kTargetSize + x][0], expected, 1e-5f) << "column " << x << ", u " << u;
    }
  }
}

TEST_F(KitDrawTest, SamplerModesReachTheMipLevelsAsNamed) {
  // Level 0 holds 0 and level 1 holds 1. An 8 x 8 texture drawn into 5 x 5 pixels is minified to
  // level 0.678: the top-level filters read 0, the nearest mip is level 1, trilinear blends.
  Kit<IGPUTexture> texture;
  ASSERT_EQ(kit->CreateTexture(8, 8, 2, 0, DXGI_FORMAT_R32G32B32A32_FLOAT, GPUMULTISAMPLE_NONE, 0, &texture, 0), S_OK);
  const std::vector<Color> level0(64, Color{0, 0, 0, 1});
  const std::vector<Color> level1(16, Color{1, 1, 1, 1});
  context->UpdateSubresource(texture->GetD3DResource(), 0, nullptr, level0.data(), 8 * sizeof(Color), 0);
  context->UpdateSubresource(texture->GetD3DResource(), 1, nullptr, level1.data(), 4 * sizeof(Color), 0);
  ID3D11ShaderResourceView* views[] = {texture->GetD3DShaderResourceView()};
  context->PSSetShaderResources(0, 1, views);
  UsePixelProgram(kitstates::kSamplePixel);

  const float level = std::log2(8.0f / 5.0f);
  struct Case {
    int32_t mode;
    float expected;
  };
  const Case cases[] = {{4, 0.0f}, {5, 0.0f}, {6, 1.0f}, {7, level}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ClearTarget({-1, -1, -1, -1});
    ASSERT_EQ(texture->SetSamplerStateMode(c.mode), S_OK);
    ASSERT_EQ(texture->ApplySamplerStateMode(0, 1), S_OK);
    DrawRect(0, 0, 5, 5, {0, 0, 0, 0}, {1, 1, 0, 0});
    const std::vector<Color> pixels = TargetPixels();
    for (uint32_t y = 0; y < 5; ++y) {
      for (uint32_t x = 0; x < 5; ++x) EXPECT_NEAR(pixels[y * kTargetSize + x][0], c.expected, 0.02f) << x << "," << y;
    }
  }
}

TEST_F(KitDrawTest, TheOcclusionCountIsTheNumberOfPixelsDrawn) {
  aids->SetLatency(2);
  const D3D11_RECT scissor{0, 0, 3, 8};
  ASSERT_EQ(kit->SetScissorRect(&scissor), S_OK);
  struct Case {
    int32_t mode;
    float x0, y0, x1, y1;
    int32_t pixels;
  };
  const Case cases[] = {
      {0, 1, 2, 5, 5, 12},  // 4 x 3
      {0, 0, 0, 8, 8, 64},
      {32, 1, 2, 5, 5, 6},             // the scissor keeps columns 1 and 2
      {0, 2.5f, 1.5f, 2.5f, 6.5f, 0},  // no area
  };
  Kit<IGPUQueryOcclusion> query;
  ASSERT_EQ(kit->CreateQueryOcclusion(&query), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixels);
    ASSERT_GE(kit->ApplyRenderStateMode(c.mode, 1), S_OK);
    ASSERT_EQ(query->Begin(), S_OK);
    DrawRect(c.x0, c.y0, c.x1, c.y1, {1, 1, 1, 1}, {1, 1, 1, 1});
    ASSERT_EQ(query->End(), S_OK);
    EXPECT_EQ(query->Poll(1), S_FALSE);
    int32_t count = -1;
    ASSERT_EQ(query->GetResult(&count, 1), S_OK);
    EXPECT_EQ(count, c.pixels);
  }
}
