// The CPU texel generators, the fall-off test, the mip builder and the HDR encoding factors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "RefusingAllocator.h"
#include "TestImage.h"
#include "GPUInterfaceEffect.h"
#include "TexUtilFixture.h"

using namespace PPFX;

namespace {

constexpr double kPi = 3.14159265358979323846;

// One channel of a fill function at texel (column, row) of a w x h image.
float Fill(GPUTexUtilFillFunction fill, void* parameters, uint32_t column, uint32_t row, uint32_t w, uint32_t h,
           float* alpha = nullptr) {
  // Samples sit at texel centres, so column 0 of 64 passes uv 0.5 / 64, not 0. The expectations
  // below place that texel at u = -1 and column 63 at u = +1, so a generator has to stretch the
  // centres to the edges itself, with the texel size it is handed: u = 2 column / (w - 1) - 1.
  const float uv[2] = {(static_cast<float>(column) + 0.5f) / static_cast<float>(w),
                       (static_cast<float>(row) + 0.5f) / static_cast<float>(h)};
  const float texel[2] = {1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h)};
  // -9 lies outside the values the tests expect, so a channel the generator leaves unwritten shows
  // up as a failure instead of passing as a plausible 0 or 1.
  float out[4] = {-9, -9, -9, -9};
  const float* result = fill(out, uv, texel, parameters);
  EXPECT_EQ(result, out);
  if (alpha != nullptr) *alpha = out[3];
  return out[0];
}

using testalloc::RefusingAllocator;

}  // namespace

TEST(TexelGenerators, RadiusFadesUseEdgeNormalisedPositions) {
  // In the middle row of a 64 x 3 image, v = 0: the radius fade with r0 = 0 is 1 - |u|.
  float r0 = 0.0f;
  EXPECT_NEAR(Fill(GPUTexUtil_FillRadiusFade, &r0, 0, 1, 64, 3), 0.0f, 1e-5f);       // u = -1
  EXPECT_NEAR(Fill(GPUTexUtil_FillRadiusFade, &r0, 63, 1, 64, 3), 0.0f, 1e-5f);      // u = +1
  // With an even width no texel falls on u = 0: column 32 gives 2 * 32 / 63 - 1 = 1/63, and column
  // 16 gives -31/63.
  EXPECT_NEAR(Fill(GPUTexUtil_FillRadiusFade, &r0, 32, 1, 64, 3), 1.0f - 1.0f / 63.0f, 1e-5f);
  EXPECT_NEAR(Fill(GPUTexUtil_FillRadiusFade, &r0, 16, 1, 64, 3), 1.0f - 31.0f / 63.0f, 1e-5f);

  // r0 = 0.5: 1 at the centre, 0.5 at d = 0.75 (texel 7 of 9 in the middle row), 0 at a corner;
  // a one-texel image gives 0.
  r0 = 0.5f;
  EXPECT_FLOAT_EQ(Fill(GPUTexUtil_FillRadiusFade, &r0, 4, 4, 9, 9), 1.0f);
  // Column 7 of 9 gives u = 14 / 8 - 1 = 0.75, and the fade runs from 1 at r0 to 0 at d = 1: (1 -
  // 0.75) / (1 - 0.5) = 0.5.
  EXPECT_NEAR(Fill(GPUTexUtil_FillRadiusFade, &r0, 7, 4, 9, 9), 0.5f, 1e-5f);
  // A corner has d = sqrt(2), beyond the end of the fade, so the exact comparison demands a clamp
  // to 0 and not a negative value.
  EXPECT_EQ(Fill(GPUTexUtil_FillRadiusFade, &r0, 0, 0, 9, 9), 0.0f);
  // With a width of 1 the edge-to-edge stretch would divide by w - 1 = 0; the generator has to
  // answer 0 here and not NaN.
  EXPECT_EQ(Fill(GPUTexUtil_FillRadiusFade, &r0, 0, 0, 1, 1), 0.0f);

  // Gaussian fade: continuous at d = 0.75 (texel 7 of 9 again), 0 at d = 1 and 0 for one texel.
  float g = 1.7f;
  const double e = std::exp(-(1.7 * 0.75) * (1.7 * 0.75));
  EXPECT_NEAR(Fill(GPUTexUtil_FillRadiusGaussianFade, &g, 7, 4, 9, 9), e, 1e-5);
  // On a fine row, texel 250 lies at u = -0.75 and texel 249 just beyond it.
  const float before = Fill(GPUTexUtil_FillRadiusGaussianFade, &g, 250, 1, 2001, 3);  // u = -0.75
  const float after = Fill(GPUTexUtil_FillRadiusGaussianFade, &g, 249, 1, 2001, 3);   // u = -0.751
  // The Gaussian itself drops by only about 0.00085 over this step of 0.001 in u, so the tolerance
  // of 0.002 admits the slope but catches a jump where the outer fade takes over.
  EXPECT_NEAR(before, after, 2e-3f);
  EXPECT_NEAR(before, e, 1e-4);
  EXPECT_NEAR(Fill(GPUTexUtil_FillRadiusGaussianFade, &g, 0, 1, 64, 3), 0.0f, 1e-5f);
  EXPECT_EQ(Fill(GPUTexUtil_FillRadiusGaussianFade, &g, 0, 0, 1, 1), 0.0f);
}

TEST(TexelGenerators, CosineRingFadesOnlyNearTheEdge) {
  // ring[0] is the number of cosine periods from the centre to d = 1 and ring[1] their amplitude,
  // as the expected formula below uses them.
  float ring[2] = {3.0f, 0.8f};
  // Texel 30 of 51 in the middle row has u = 0.2; texel 45 u = 0.8 (not beyond it).
  for (uint32_t column : {25u, 30u, 45u}) {
    const double d = std::fabs(2.0 * column / 50.0 - 1.0);
    // The phase of pi starts the ring at its minimum: at d = 0 the cosine is -1 and the value (1 -
    // 0.8) / 2 = 0.1.
    const double expected = (std::cos(d * kPi * 3.0 + kPi) * 0.8 + 1.0) * 0.5;
    EXPECT_NEAR(Fill(GPUTexUtil_FillCosineRing, ring, column, 1, 51, 3), expected, 1e-5) << column;
  }
  // d = 0.9: the edge term (sin(s pi)^2 1.1 + s) with s = 0.5.
  const double base = (std::cos(0.9 * kPi * 3.0 + kPi) * 0.8 + 1.0) * 0.5;
  // Column 95 of 101 gives d = 190 / 100 - 1 = 0.9, and s = (1 - 0.9) / (1 - 0.8) = 0.5. The
  // factor is then 1.6 and the result about 1.18, so the generator must not clamp to 1.
  EXPECT_NEAR(Fill(GPUTexUtil_FillCosineRing, ring, 95, 1, 101, 3), base * (1.1 + 0.5), 1e-4);
  EXPECT_EQ(Fill(GPUTexUtil_FillCosineRing, ring, 0, 1, 51, 3), 0.0f);
  EXPECT_EQ(Fill(GPUTexUtil_FillCosineRing, ring, 0, 0, 51, 51), 0.0f);
}

TEST(TexelGenerators, PolygonApertureWithFullRoundnessIsACircle) {
  for (int32_t blades : {5, 6, 8}) {
    // Rotation, curvature and lobe split are deliberately non-zero: at roundness 1 the bulge is
    // scaled by sin(pi) = 0 and the boundary radius becomes 1 in every direction, so none of them
    // may show. The struct is built anew for each blade count because the fill function writes to
    // it.
    POLYGONAPERTURE_PARAM param{blades, 0.3f, 1.0f, 0.7f, 0.4f, 0.0f};
    // An odd size puts texel (16, 16) exactly on the centre, where u = v = 0 and the direction
    // angle has no meaning.
    constexpr uint32_t kSize = 33;
    for (uint32_t row = 0; row < kSize; ++row) {
      for (uint32_t column = 0; column < kSize; ++column) {
        const double u = 2.0 * column / (kSize - 1) - 1.0, v = 2.0 * row / (kSize - 1) - 1.0;
        const double d = std::sqrt(u * u + v * v);
        float alpha = -1;
        const float f = Fill(GPUTexUtil_FillPolygonAperture, &param, column, row, kSize, kSize, &alpha);
        ASSERT_NEAR(f, 1.0 - d, 1e-4) << blades << " " << column << " " << row;
        EXPECT_EQ(alpha, f > 0.0f ? 1.0f : 0.0f);
      }
    }
    // fEdgeFactor starts at 0 and is an output: the fill function stores the distance from the
    // centre to the middle of a straight edge there, about 0.809 for five blades. This is why the
    // parameters cannot be const.
    EXPECT_NEAR(param.fEdgeFactor, std::cos(kPi / blades), 1e-6);
  }

  // Straight blades (o = 0): a hexagon with its corners on the unit circle and its edges' middles
  // at cos(pi / 6), whatever its rotation.
  POLYGONAPERTURE_PARAM hexagon{6, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f};
  std::vector<uint8_t> picture;
  constexpr uint32_t kSize = 128;
  uint32_t covered = 0;
  for (uint32_t row = 0; row < kSize; ++row) {
    for (uint32_t column = 0; column < kSize; ++column) {
      float alpha = 0;
      const float f = Fill(GPUTexUtil_FillPolygonAperture, &hexagon, column, row, kSize, kSize, &alpha);
      const double u = 2.0 * column / (kSize - 1) - 1.0, v = 2.0 * row / (kSize - 1) - 1.0;
      const double d = std::sqrt(u * u + v * v);
      // Between the inner circle of radius 0.866 and the corners at radius 1, coverage depends on
      // the angle, so texels there are only counted for the area check. The margins of 0.02 keep
      // borderline texels out of both assertions.
      if (d < std::cos(kPi / 6) - 0.02) {
        EXPECT_EQ(alpha, 1.0f) << column << " " << row;
      }
      if (d > 1.02) {
        EXPECT_EQ(alpha, 0.0f) << column << " " << row;
      }
      covered += alpha > 0 ? 1 : 0;
      // f is negative outside the aperture, and converting a negative float to uint8_t is
      // undefined, so the clamp has to come before the cast.
      const auto byte = static_cast<uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f);
      picture.insert(picture.end(), {byte, byte, byte, static_cast<uint8_t>(alpha * 255)});
    }
  }
  // A regular hexagon of circumradius 1 covers 3 sqrt(3) / 2 of the 4 square units.
  EXPECT_NEAR(covered / double(kSize * kSize), 3.0 * std::sqrt(3.0) / 8.0, 0.02);
  testimage::WritePng("polygon_aperture_6", picture, kSize, kSize);
}

TEST(TexelGenerators, DistanceFalloffIsActiveOnlyWhereItCanShow) {
  struct Case {
    float nearDistance, farDistance, start, end;
    bool active;
  };
  // A fall-off counts when start and end are both non-zero, differ, and the near-far range reaches
  // past the start. Far 10 with start 10 only touches it and is inactive. A reversed pair such as
  // 20 to 10 is valid, but near 30 already lies beyond it.
  const Case cases[] = {{0.1f, 1000, 10, 10, false}, {0.1f, 1000, 10, 20, true}, {0.1f, 5, 10, 20, false},
                        {0.1f, 1000, 0, 20, false},  {0.1f, 1000, 10, 0, false},  {0.1f, 1000, 20, 10, true},
                        {30, 1000, 20, 10, false},   {0.1f, 10, 10, 20, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(GPUTexUtil_IsDistanceFalloffActive(c.nearDistance, c.farDistance, c.start, c.end), c.active)
        << c.nearDistance << " " << c.farDistance << " " << c.start << " " << c.end;
  }
}

TEST(HDRFormatFactor, LogRGBExponentSolvesItsEquation) {
  // The equation (e^f - 1) / f = x has a positive solution only for x above 1, because the left
  // side tends to 1 as f goes to 0. Inputs at or below 1 must therefore give exactly 0.
  EXPECT_EQ(GPUTexUtil_CalcLogRGBExponent(1.0f, 0), 0.0f);
  EXPECT_EQ(GPUTexUtil_CalcLogRGBExponent(0.5f, 0), 0.0f);
  EXPECT_EQ(GPUTexUtil_CalcLogRGBExponent(5.0f, -1), 1.0f);
  // Below 1.1 the result is linear in x - 1.
  const float a = GPUTexUtil_CalcLogRGBExponent(1.001f, 0);
  // For small f the left side is about 1 + f / 2, so f is close to 2 (x - 1), and doubling the
  // excess over 1 doubles the result.
  const float b = GPUTexUtil_CalcLogRGBExponent(1.002f, 0);
  EXPECT_GT(a, 0.0f);
  EXPECT_NEAR(b / a, 2.0f, 1e-2f);
  for (float x : {1.1f, 1.7f, 10.0f, 32.0f, 4096.0f}) {
    const double f = GPUTexUtil_CalcLogRGBExponent(x, 0);
    ASSERT_GT(f, 0.0) << x;
    // The result is put back into the equation instead of being compared with a table. For x = 1.7
    // the exponent is just under 1, as (e - 1) / 1 = 1.718. The error allowed is 1% of x.
    EXPECT_NEAR((std::exp(f) - 1.0) / f, x, 0.01 * x) << x;
  }
}

TEST_F(TexUtilTest, HDRFormatFactorSetsTheThreeEncodingVectors) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  EXPECT_EQ(util->SetHDRFormatFactor(32.0f, 1.0f), E_FAIL);  // no effect yet
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  const uint32_t logRGB = effect->GetParameterByName(0, "fParam_HDRFormatFactor_LOGRGB");
  const uint32_t rgbaLum = effect->GetParameterByName(0, "fParam_HDRFormatFactor_RGBALUM");
  const uint32_t reinhard = effect->GetParameterByName(0, "fParam_HDRFormatFactor_REINHARDRGB");
  ASSERT_NE(logRGB * rgbaLum * reinhard, 0u);

  struct Case {
    float a, b;
    double clampedB, g;
  };
  // g is a / b held between 1.01 and 4096, and b is then recomputed as a / g. The lower bound
  // matters because g = 1 would make 1 / (g - 1) and 1 / f infinite: a = b = 1 becomes g = 1.01
  // with b = 0.990. With a = 10000, g stops at 4096 and b rises to 2.44.
  const Case cases[] = {{32.0f, 1.0f, 1.0, 32.0}, {1.0f, 1.0f, 1.0 / 1.01, 1.01}, {10000.0f, 1.0f, 10000.0 / 4096, 4096.0}};
  bool first = true;
  for (const Case& c : cases) {
    // InitializeDevice has already set (32, 1).
    if (!first) util->SetHDRFormatFactor(c.a, c.b);
    first = false;
    const double f = GPUTexUtil_CalcLogRGBExponent(static_cast<float>(c.g), 0);
    const double ef = std::exp(f) - 1.0;
    const double b = c.clampedB, g = c.g, a = c.a;
    // For (32, 1) the second row is {1, 1, 31, 1/31} and the third {4/1024 - 2, 1, 1/1024, 512}.
    // Factors are stored next to their reciprocals, except in the third row.
    const double expected[3][4] = {{f, 1 / f, ef / a, a / ef},
                                   {b, 1 / b, g - 1, 1 / (g - 1)},
                                   {4 / (g * g) - 2, 1 / b, 1 / (g * g), a * a / (2 * b)}};
    const uint32_t handles[3] = {logRGB, rgbaLum, reinhard};
    for (int v = 0; v < 3; ++v) {
      float got[4] = {};
      ASSERT_EQ(effect->GetVector(handles[v], got), S_OK);
      for (int i = 0; i < 4; ++i) {
        // Components run from far below 1 up to about 2e7 in the third case, so the tolerance is
        // mainly relative; the small absolute part covers values near zero.
        EXPECT_NEAR(got[i], expected[v][i], 2e-4 * std::fabs(expected[v][i]) + 1e-6) << c.a << " " << v << " " << i;
      }
    }
  }
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

TEST_F(TexUtilTest, MipBuilderAveragesPairsAndRepeatsSingleRowsAndColumns) {
  // 4 x 1: level 0 unchanged; level 1 averages horizontal pairs with the row used twice, without
  // dither (2 x 1 is below 4); level 2 from 2 x 1 the same.
  Kit<IGPUTexture> texture;
  ASSERT_EQ(kit->CreateTexture(4, 1, 0, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &texture, 0), S_OK);
  ASSERT_EQ(texture->GetLevelCount(), 3u);
  const uint32_t top[4] = {Rgba8(10, 20, 30, 40), Rgba8(11, 21, 31, 41), Rgba8(200, 0, 255, 1), Rgba8(100, 1, 255, 3)};
  uint8_t** levels = nullptr;
  ASSERT_EQ(GPUTexUtil_Build2DMipmaps(texture.Get(), top, 2.2f, 1, 1, &levels), S_OK);
  ASSERT_NE(levels, nullptr);
  // trunc((2 (p + q) + 2) / 4)
  auto mean = [](uint32_t p, uint32_t q) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      // Doubling the pair stands for the single row being read twice, making four samples. For 10
      // and 11 that is 42, and (42 + 2) / 4 gives 11. The largest sum, 1020, gives 255, so no
      // channel carries into the next.
      const uint32_t s = 2 * (((p >> (8 * c)) & 0xFF) + ((q >> (8 * c)) & 0xFF));
      out |= ((s + 2) / 4) << (8 * c);
    }
    return out;
  };
  const std::vector<uint32_t> level1 = {mean(top[0], top[1]), mean(top[2], top[3])};
  const std::vector<uint32_t> level2 = {mean(level1[0], level1[1])};
  EXPECT_EQ(ReadLevel<uint32_t>(texture.Get(), 0), std::vector<uint32_t>(top, top + 4));
  EXPECT_EQ(ReadLevel<uint32_t>(texture.Get(), 1), level1);
  EXPECT_EQ(ReadLevel<uint32_t>(texture.Get(), 2), level2);
  uint32_t fromList[2];
  // The level list holds byte pointers, so the two texels are copied out instead of being read
  // through a cast pointer.
  std::memcpy(fromList, levels[1], 8);
  EXPECT_EQ(std::vector<uint32_t>(fromList, fromList + 2), level1);
  // Each level block is preceded by an eight-byte count of its elements, here 4 texels of 4 bytes.
  // Code that frees or walks a block depends on this layout.
  EXPECT_EQ(*reinterpret_cast<const uint64_t*>(levels[0] - 8), 16u);  // the block's element count
  GPUTexUtil_FreeMipmapLevels(levels);
  EXPECT_EQ(levels, nullptr);

  // 1 x 4: the single column is used twice; 1 x 2 to 1 x 1 likewise.
  Kit<IGPUTexture> column;
  ASSERT_EQ(kit->CreateTexture(1, 4, 0, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &column, 0), S_OK);
  // The list argument is optional: with null the levels are still uploaded, and the caller has
  // nothing to free.
  ASSERT_EQ(GPUTexUtil_Build2DMipmaps(column.Get(), top, 2.2f, 1, 1, nullptr), S_OK);
  EXPECT_EQ(ReadLevel<uint32_t>(column.Get(), 1), level1);
  EXPECT_EQ(ReadLevel<uint32_t>(column.Get(), 2), level2);
  // Averaging four copies of a texel gives it back: trunc((4 v + 2) / 4) = v.
  const uint32_t one = Rgba8(1, 128, 254, 255);
  EXPECT_EQ(mean(one, one), one);

  // Only 4-byte formats are averaged.
  Kit<IGPUTexture> narrow;
  ASSERT_EQ(kit->CreateTexture(4, 4, 0, 0, DXGI_FORMAT_R8_UNORM, GPUMULTISAMPLE_NONE, 0, &narrow, 0), S_OK);
  EXPECT_EQ(GPUTexUtil_Build2DMipmaps(narrow.Get(), top, 2.2f, 1, 1, nullptr), E_INVALIDARG);
}

TEST_F(TexUtilTest, MipBuilderAveragesOnlyFourUnsignedBytesAndUploadsNothingForOtherFormats) {
  // Every 4-byte format has the same texel size, but only unsigned 8-bit channels average as bytes:
  // an R32_FLOAT pair {1, 3} averaged bytewise is 3.5, an SNORM pair {-127, 127} is -128.
  struct Case {
    DXGI_FORMAT format;
    bool built;
  };
  const Case cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, true},       {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, true},
      {DXGI_FORMAT_R8G8B8A8_UINT, true},        {DXGI_FORMAT_B8G8R8A8_UNORM, true},
      {DXGI_FORMAT_B8G8R8X8_UNORM, true},       {DXGI_FORMAT_R8G8B8A8_SNORM, false},
      {DXGI_FORMAT_R8G8B8A8_SINT, false},       {DXGI_FORMAT_R32_FLOAT, false},
      {DXGI_FORMAT_R32_UINT, false},            {DXGI_FORMAT_R16G16_FLOAT, false},
      {DXGI_FORMAT_R16G16_UNORM, false},        {DXGI_FORMAT_R10G10B10A2_UNORM, false},
      {DXGI_FORMAT_R11G11B10_FLOAT, false},     {DXGI_FORMAT_R9G9B9E5_SHAREDEXP, false},
      {DXGI_FORMAT_R8G8B8A8_TYPELESS, false},
  };
  // 2 x 1 texels: {1.0f, 3.0f} as floats; as bytes 0x3F800000 and 0x40400000.
  const float top[2] = {1.0f, 3.0f};
  for (const Case& c : cases) {
    // The format test comes before the texture is created, so it also covers formats that the
    // device declines to create and the loop then skips.
    EXPECT_EQ(GPUTexUtil_IsMipmapBuildableFormat(c.format), c.built) << c.format;
    Kit<IGPUTexture> texture;
    if (kit->CreateTexture(2, 1, 0, 0, c.format, GPUMULTISAMPLE_NONE, 0, &texture, 0) != S_OK) continue;
    ASSERT_EQ(texture->GetLevelCount(), 2u) << c.format;
    // A non-null marker tells an untouched output apart from one that was set to null; a refused
    // call must leave it as it was.
    uint8_t** levels = reinterpret_cast<uint8_t**>(0x1);
    const HRESULT hr = GPUTexUtil_Build2DMipmaps(texture.Get(), top, 2.2f, 0, 0, &levels);
    if (c.built) {
      EXPECT_EQ(hr, S_OK) << c.format;
      GPUTexUtil_FreeMipmapLevels(levels);
      continue;
    }
    EXPECT_EQ(hr, E_INVALIDARG) << c.format;
    EXPECT_EQ(levels, reinterpret_cast<uint8_t**>(0x1)) << c.format;  // nothing handed out
    if (levels != reinterpret_cast<uint8_t**>(0x1)) GPUTexUtil_FreeMipmapLevels(levels);
    // The source texels are non-zero, so reading zeros back shows that not even level 0 was
    // uploaded before the refusal.
    EXPECT_EQ(ReadLevel<uint32_t>(texture.Get(), 0), std::vector<uint32_t>(2, 0u)) << c.format;
    EXPECT_EQ(ReadLevel<uint32_t>(texture.Get(), 1), std::vector<uint32_t>(1, 0u)) << c.format;
  }
}

TEST_F(TexUtilTest, MipBuilderRunningOutOfMemoryLeavesNothing) {
  RefusingAllocator allocator;
  ASSERT_NO_FATAL_FAILURE(ReopenKit(&allocator));
  {
    Kit<IGPUTexture> texture;
    ASSERT_EQ(kit->CreateTexture(8, 8, 0, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &texture, 0), S_OK);
    std::vector<uint32_t> pixels(64, Rgba8(9, 9, 9, 9));
    // The level list, then one block per level (4).
    for (int allowed = 0; allowed < 5; ++allowed) {
      const int32_t allocations = s_iMemoryAllocationCount;
      allocator.allowed = allowed;
      uint8_t** levels = reinterpret_cast<uint8_t**>(0x1);
      EXPECT_EQ(GPUTexUtil_Build2DMipmaps(texture.Get(), pixels.data(), 2.2f, 1, 1, &levels), E_OUTOFMEMORY)
          << allowed;
      EXPECT_EQ(levels, reinterpret_cast<uint8_t**>(0x1));  // nothing handed out
      allocator.allowed = -1;
      EXPECT_EQ(s_iMemoryAllocationCount, allocations) << allowed;
    }
    EXPECT_EQ(ReadLevel<uint32_t>(texture.Get(), 0), std::vector<uint32_t>(64, 0u));  // nothing uploaded
    // Exactly five allocations suffice, which confirms that the loop above covered every point of
    // failure.
    allocator.allowed = 5;
    EXPECT_EQ(GPUTexUtil_Build2DMipmaps(texture.Get(), pixels.data(), 2.2f, 1, 1, nullptr), S_OK);
    allocator.allowed = -1;
  }
  // The order matters: the texture has gone with its scope, then the kit goes, and only then is
  // the allocator replaced. The allocator is a local object, so it must not stay installed after
  // the test. Clearing the pointer keeps a failed assertion from leaving a released kit in the
  // fixture.
  kit->Release();
  kit = nullptr;
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
  kit = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(kit, nullptr);
}

namespace {

// The aperture's value at the edge-normalised position (u, v), computed in double from the blade
// geometry: sector angle, straight-edge radius, the two lobes of the bulge and the roundness.
// `bulge` false leaves the blades straight.
double ApertureReference(const POLYGONAPERTURE_PARAM& p, double u, double v, bool bulge) {
  const double n = p.nBlades, alpha = 2.0 * kPi / n;
  // The quarter turn puts a corner at u = 0, v = -1 when the rotation is 0. fmod keeps the sign of
  // its argument, so negative angles need a full turn added before they are split into sectors.
  double phi = std::atan2(v, u) - p.fRotation + kPi / 2.0;
  phi = std::fmod(phi, 2.0 * kPi);
  if (phi < 0.0) phi += 2.0 * kPi;
  const double g = phi / alpha - std::floor(phi / alpha);
  // g runs from 0 to 1 across a blade. At its corners the two cosines cancel and the radius is 1;
  // in the middle it is cos(alpha / 2), 0.866 for six blades.
  const double straight = std::cos(alpha / 2.0) / std::cos(std::fabs(g * alpha - alpha / 2.0));
  double b = 0.0;
  if (bulge) {
    // Negative curvature mirrors the blade, so a split of 0.3 acts as 0.7. In the cases with bulge
    // false l comes out as 0, which would divide by zero below.
    const double l = p.fCurvature < 0.0f ? 1.0 - p.fLobeSplit : p.fLobeSplit;
    if (g < l) {
      b = std::pow(std::sin(kPi * g / l), 0.75);
    } else {
      const double s = (g - l) / (1.0 - l);
      // The second lobe bends the other way and is scaled by the ratio of the widths: for l = 0.75
      // its depth is a third of the first lobe's height. The max keeps a sine rounded below zero
      // from turning pow into NaN.
      b = -std::pow(std::max(0.0, std::sin(kPi * s)), 0.75) * (1.0 - l) / l;
    }
  }
  const double o = p.fRoundness;
  const double r = (1.0 + std::sin(o * kPi) * b * p.fCurvature * o / n) * straight;
  // Roundness blends the blade radius towards the unit circle: r = 0.866 with o = 0.5 gives 0.933.
  const double boundary = (1.0 - r) * o + r;
  const double d = std::sqrt(u * u + v * v), q = d / boundary;
  // On the boundary q = 1 and the value is 0 whatever d is; at the centre it is 1. The sign thus
  // separates inside from outside, which is what alpha is checked against.
  return 1.0 - (d + (q - d) * q);
}

}  // namespace

TEST(TexelGenerators, PolygonApertureBulgesItsBladesByTheirLobes) {
  struct Case {
    POLYGONAPERTURE_PARAM param;
    bool bulge;  // false: the split leaves one lobe no width, the blades stay straight
  };
  const float pi = static_cast<float>(kPi);
  const Case cases[] = {
      {{5, pi / 5, 0.5f, 0.85f, 0.75f, 0}, true},    {{6, pi / 6, 0.25f, 0.85f, 0.75f, 0}, true},
      {{7, 0.4f, 0.75f, -0.85f, 0.3f, 0}, true},     {{8, -2.0f, 0.5f, 2.0f, 0.5f, 0}, true},
      {{5, pi / 5, 0.5f, 0.85f, 0.0f, 0}, false},    {{6, 0.0f, 0.0f, 0.85f, 0.0f, 0}, false},
      {{7, pi / 7, 0.75f, -0.85f, 1.0f, 0}, false},  {{8, 1.0f, 0.5f, 0.0f, 0.0f, 0}, false},
  };
  constexpr uint32_t kSize = 64;
  for (const Case& c : cases) {
    // The fill function writes fEdgeFactor, so it works on a copy while the reference reads the
    // untouched case.
    POLYGONAPERTURE_PARAM param = c.param;
    uint32_t off = 0, nonFinite = 0, alphaWrong = 0;
    for (uint32_t row = 0; row < kSize; ++row) {
      for (uint32_t column = 0; column < kSize; ++column) {
        const double u = 2.0 * column / (kSize - 1) - 1.0, v = 2.0 * row / (kSize - 1) - 1.0;
        float alpha = -1;
        const float f = Fill(GPUTexUtil_FillPolygonAperture, &param, column, row, kSize, kSize, &alpha);
        nonFinite += std::isfinite(f) ? 0 : 1;
        // The comparison is written so that a NaN, for which every ordering is false, counts as
        // off. Counting also gives one message per case instead of up to 4096.
        off += std::fabs(f - ApertureReference(c.param, u, v, c.bulge)) < 1e-3 ? 0 : 1;
        alphaWrong += alpha == (f > 0.0f ? 1.0f : 0.0f) ? 0 : 1;
      }
    }
    const std::string label = std::to_string(param.nBlades) + " blades, split " + std::to_string(param.fLobeSplit) +
                              ", curvature " + std::to_string(param.fCurvature);
    EXPECT_EQ(nonFinite, 0u) << label;
    EXPECT_EQ(off, 0u) << label;
    EXPECT_EQ(alphaWrong, 0u) << label;
    EXPECT_NEAR(param.fEdgeFactor, std::cos(kPi / param.nBlades), 1e-6) << label;
  }
}

TEST_F(TexUtilTest, MipBuilderDithersColourAndAlphaByTheirOwnSwitches) {
  // The ordered-dither offsets, indexed [column mod 4][row mod 4].
  const double bayer[4][4] = {
      {0, 2, 0.5, 2.5}, {3, 1, 3.5, 1.5}, {0.75, 2.75, 0.25, 2.25}, {3.75, 1.75, 3.25, 1.25}};
  struct Size {
    uint32_t w, h;
  };
  struct Switches {
    uint8_t color, alpha;
  };
  // 16 x 4 shrinks through 8 x 2 and 4 x 1, so a level with a single row is still wide enough to
  // be dithered; 8 x 8 keeps both sides equal.
  const Size sizes[] = {{8, 8}, {16, 4}};
  const Switches switches[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  uint32_t seed = 12345;
  for (const Size& size : sizes) {
    std::vector<uint8_t> top(size.w * size.h * 4);
    for (uint8_t& byte : top) {
      // A fixed seed makes the bytes the same on each run. The top byte is taken because the low
      // bits of such a generator repeat after short periods.
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(seed >> 24);
    }
    for (const Switches& sw : switches) {
      Kit<IGPUTexture> texture;
      ASSERT_EQ(kit->CreateTexture(size.w, size.h, 0, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &texture,
                                   0),
                S_OK);
      ASSERT_EQ(GPUTexUtil_Build2DMipmaps(texture.Get(), top.data(), 2.2f, sw.color, sw.alpha, nullptr), S_OK);
      // Each level from the one above: 2 x 2 sums (a single row or column used twice), the
      // offset added before the quarter is truncated; dithered only while the level spans 4.
      std::vector<uint8_t> above = top;
      uint32_t aw = size.w, ah = size.h;
      for (UINT level = 1; aw > 1 || ah > 1; ++level) {
        const uint32_t w = std::max(aw / 2, 1u), h = std::max(ah / 2, 1u);
        const bool large = std::max(w, h) >= 4;
        std::vector<uint8_t> expected(w * h * 4);
        for (uint32_t y = 0; y < h; ++y) {
          for (uint32_t x = 0; x < w; ++x) {
            // A side that is already 1 cannot halve, so aw equals w and the same index is used
            // twice, which keeps the sum at four samples.
            const uint32_t xs[2] = {aw > w ? 2 * x : x, aw > w ? 2 * x + 1 : x};
            const uint32_t ys[2] = {ah > h ? 2 * y : y, ah > h ? 2 * y + 1 : y};
            for (uint32_t ch = 0; ch < 4; ++ch) {
              uint32_t sum = 0;
              for (uint32_t sy : ys) {
                for (uint32_t sx : xs) sum += above[(sy * aw + sx) * 4 + ch];
              }
              const bool dither = large && (ch < 3 ? sw.color : sw.alpha) != 0;
              // Without dither the offset is the constant 2, which rounds to nearest; it replaces
              // the table value and is not added to it.
              const double offset = dither ? bayer[x % 4][y % 4] : 2.0;
              expected[(y * w + x) * 4 + ch] = static_cast<uint8_t>(std::floor((sum + offset) / 4.0));
            }
          }
        }
        const std::vector<uint32_t> got = ReadLevel<uint32_t>(texture.Get(), level);
        ASSERT_EQ(got.size(), size_t{w} * h);
        std::vector<uint8_t> gotBytes(got.size() * 4);
        std::memcpy(gotBytes.data(), got.data(), gotBytes.size());
        EXPECT_EQ(gotBytes, expected) << size.w << "x" << size.h << " level " << level << " switches "
                                      << int(sw.color) << int(sw.alpha);
        // The next level builds on the truncated bytes of this one, not on exact averages. Taking
        // the expected bytes keeps the reference independent of what the builder produced.
        above = expected;
        aw = w;
        ah = h;
      }
    }
  }
}
