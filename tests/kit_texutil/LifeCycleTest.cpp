// The texture utility's life cycle: the singleton, construction, device initialisation with its
// system textures and buffers, the lost-device cycle and the release of everything.
#include <cmath>
#include <cstring>
#include <string>

#include "RefusingAllocator.h"
#include "TestImage.h"
#include "GPUBuiltInEffectPack.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceSurface.h"
#include "GPUMathColor.h"
#include "GPURenderTexturePool.h"
#include "TexUtilFixture.h"
#include "TinyEffect/TinyEffect.h"
#include "win32_testing.h"

namespace life_cycle_test {

using namespace PPFX;

namespace {

using testalloc::RefusingAllocator;

// An effect of the built-in pack whose lost-device call can be made to fail, and which says when
// it is destroyed.
class RefusingEffect : public IGPUEffect {
 public:
  RefusingEffect(IGPUDevice* device, bool* destroyed) : IGPUEffect(device), m_destroyed(destroyed) {}
  ~RefusingEffect() override { *m_destroyed = true; }
  // A failure code set in m_lostResult is returned before the base class is reached, so the base's
  // own lost-device work does not run in that case. With the default S_OK the call goes straight
  // through to IGPUEffect.
  HRESULT OnLostDevice(IGPUDevice* device) override {
    return FAILED(m_lostResult) ? m_lostResult : IGPUEffect::OnLostDevice(device);
  }
  // Public so that a test can let set-up and an earlier device loss succeed and switch to refusing
  // afterwards.
  HRESULT m_lostResult = S_OK;

 private:
  // Borrowed from the test. The destructor writes through it, so the flag has to outlive the
  // effect.
  bool* m_destroyed;
};

// Builds the effect by hand from the built-in pack: bytes, then a CTinyEffect parsed from them,
// then registration with a RefusingEffect. The caller receives the one reference made here, or
// null if a step failed, with whatever the earlier steps made already given back.
RefusingEffect* MakeRefusingEffect(IGPUDevice* device, bool* destroyed) {
  uint8_t* bytes = AllocateBuiltInEffectPack();
  if (bytes == nullptr) return nullptr;
  CTinyEffect* tiny =
      CTinyEffect::CreateFromMemoryNew(bytes, device->GetD3DDeviceContext(), false, GetBuiltInEffectPackSize());
  // Freed before the null check below, so the pack bytes go back whether or not parsing succeeded.
  FreeBuiltInEffectPack(bytes);
  if (tiny == nullptr) return nullptr;
  auto* effect = new (s_pMemoryAllocator, __FILE__, __LINE__, "RefusingEffect") RefusingEffect(device, destroyed);
  const HRESULT registered = effect->RegisterTinyEffect(tiny);
  // Drops this function's own reference to the parsed effect whichever way the registration went.
  // The result is kept in a variable so that this can come before the failure branch.
  tiny->Release();
  if (FAILED(registered)) {
    effect->Release();
    return nullptr;
  }
  return effect;
}

// Copies the texels in memory order. On little-endian Windows the low byte, which is red in these
// textures, comes first, as an RGBA picture needs. An empty input gives an empty vector.
std::vector<uint8_t> Bytes(const std::vector<uint32_t>& texels) {
  std::vector<uint8_t> bytes(texels.size() * 4);
  std::memcpy(bytes.data(), texels.data(), bytes.size());
  return bytes;
}

}  // namespace

TEST(TextureUtilSingleton, CountsReferencesAndDestroysAtTheLast) {
  CTextureUtil* first = CSingleTextureUtil::Acquire();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CSingleTextureUtil::Acquire(), first);
  // Release returns the count that is left: two acquisitions minus one gives 1, and the instance
  // has to survive that. The next call reaches 0 and clears the instance pointer.
  EXPECT_EQ(CSingleTextureUtil::Release(), 1);
  EXPECT_EQ(CSingleTextureUtil::GetInstance(), first);
  EXPECT_EQ(CSingleTextureUtil::GetRefCount(), 1);
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
  EXPECT_EQ(CSingleTextureUtil::GetInstance(), nullptr);
  // One release too many stays at 0. If the count went to -1 here, the next Acquire would bring it
  // to 0 while the object was alive.
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
  EXPECT_EQ(CSingleTextureUtil::GetRefCount(), 0);
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
}

TEST(TextureUtilSingleton, AFailedAllocationCountsNoReference) {
  RefusingAllocator allocator;
  ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
  // A budget of 0 refuses the very first request, and -1 further down lifts the limit again.
  allocator.allowed = 0;
  EXPECT_EQ(CSingleTextureUtil::Acquire(), nullptr);
  // If the failed call had been counted, the successful one below would bring the count to 2, and
  // the single Release would leave the object alive.
  EXPECT_EQ(CSingleTextureUtil::GetRefCount(), 0);
  allocator.allowed = -1;
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  EXPECT_NE(util, nullptr);
  EXPECT_EQ(CSingleTextureUtil::GetRefCount(), 1);
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
  // The allocator lives on this test's stack, so it has to be detached before the function
  // returns. The count of 0 just above shows that nothing made through it is still waiting to be
  // freed.
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
}

TEST(TextureUtil, ConstructionNamesItsObjectsAndFillsTheRandomOffsets) {
  {
    // No device exists in this test. The names, the pool object, the measurement target's
    // description and the default settings must come from construction alone, while the effect
    // pointer stays null until a device is initialised.
    CTextureUtil* util = CSingleTextureUtil::Acquire();
    ASSERT_NE(util, nullptr);
    EXPECT_STREQ(util->GetName().GetBuffer(), "CTextureUtil");
    ASSERT_NE(util->GetTexturePool(), nullptr);
    EXPECT_STREQ(util->GetTexturePool()->GetName().GetBuffer(), "CRenderTexturePool CTextureUtil::m_pTexturePool");
    ASSERT_NE(util->m_pTextureMeasurement, nullptr);
    EXPECT_EQ(util->m_pTextureMeasurement->GetDesc().Width, 16u);
    EXPECT_EQ(util->m_nHeatShimmerParticleCapacity, 128u);
    EXPECT_EQ(util->m_nViewCount, 1u);
    EXPECT_TRUE(util->m_bFilmGrain);
    EXPECT_TRUE(util->m_bInitializeSharedTexturePool);
    EXPECT_EQ(util->m_fTexCoordTransformAspect, 1.0f);
    EXPECT_EQ(util->m_shaderSet.m_pEffect, nullptr);
    CSingleTextureUtil::Release();
  }
  // A second utility beside the singleton: the class can be built directly, and then it lives and
  // dies with its scope, without the reference count.
  CTextureUtil named("Main");
  EXPECT_STREQ(named.GetName().GetBuffer(), "CTextureUtil Main");
  const float* offsets = GetTextureUtilRandomOffsets();
  const float expected[2][4] = {{-0.6233202f, 0.1254543f, 0.0f, 0.0f}, {-0.8726857f, 0.7774732f, 0.0f, 0.0f}};
  // The table is eight vectors of four floats. Comparing vector 0 and vector 7 (floats 28 to 31)
  // pins both ends of the sequence, so a changed generator or an extra draw between them shows up.
  // The last two components are zero.
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(offsets[i], expected[0][i], 1e-6f) << i;
    EXPECT_NEAR(offsets[7 * 4 + i], expected[1][i], 1e-6f) << i;
  }
  // The range is half open: -1 is allowed and 1 is not.
  for (int i = 0; i < 8 * 4; ++i) {
    EXPECT_GE(offsets[i], -1.0f);
    EXPECT_LT(offsets[i], 1.0f);
  }
}

TEST(TextureUtil, MotionBlurSampleCountFollowsTheParityMode) {
  struct Case {
    int32_t limit, parity;
    bool withParity;
    int32_t expected;
  };
  // These cases fit one rule: raise the limit to at least 4, or to at least 5 when parity is
  // applied, then let parity 1 round up to odd, 2 round up to even, and 0 leave the number alone.
  // So limit -5 with parity 2 goes to 5 and then 6, and limit 8 with parity 1 gives 9. INT32_MAX
  // is odd and cannot be rounded up to even, so it steps down by one.
  const Case cases[] = {{0, 1, false, 4}, {0, 1, true, 5}, {0, 2, true, 6}, {0, 0, true, 5}, {8, 0, true, 8},
                        {8, 1, true, 9},  {8, 2, true, 8}, {7, 0, true, 7}, {7, 1, true, 7}, {7, 2, true, 8},
                        {7, 2, false, 7}, {1, 2, false, 4},
                        // The largest limits keep their parity without overflowing.
                        {INT32_MAX, 1, true, INT32_MAX}, {INT32_MAX, 2, true, INT32_MAX - 1},
                        {INT32_MAX - 1, 2, true, INT32_MAX - 1}, {-5, 2, true, 6}};
  CTextureUtil util(nullptr);
  for (const Case& c : cases) {
    util.SetMotionBlurSampleLimit(c.limit);
    util.m_nMotionBlurSampleParity = c.parity;
    EXPECT_EQ(util.GetMotionBlurSampleCount(c.withParity), c.expected)
        << c.limit << " " << c.parity << " " << c.withParity;
  }
}

TEST(TextureUtil, PackColorPutsTheChannelsInTheirBytes) {
  struct Case {
    float color[4];
    uint32_t abgr, argb;
  };
  // Channels are clamped to 0..1, scaled by just under 256 and truncated: 0.5 gives 127 (0x7F),
  // 2.0 gives 0xFF and -1.0 gives 0. The value 0.999 tells this scale from a plain 255: 0.999 x
  // 256 is 255.7 and truncates to 0xFF, whereas 0.999 x 255 would truncate to 0xFE. ABGR keeps red
  // in the low byte, ARGB keeps blue there.
  const Case cases[] = {{{1.0f, 0.0f, 0.5f, 2.0f}, 0xFF7F00FFu, 0xFFFF007Fu},
                        {{-1.0f, 0.25f, 0.999f, 0.0f}, 0x00FF3F00u, 0x0000 | 0x3Fu << 8 | 0xFFu},
                        {{0.03125f, 0.96875f, 1.0f, 0.5f}, 0x7FFFF707u, 0x7F07F7FFu}};
  for (const Case& c : cases) {
    EXPECT_EQ(PackColorABGR8(c.color), c.abgr);
    EXPECT_EQ(PackColorARGB8(c.color), c.argb);
  }
}

TEST_F(TexUtilTest, InitializeDeviceBuildsTheSystemTexturesAndBuffers) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  // Everything below reads objects this call makes, so the test stops here if it fails. Each
  // texture is then read back from the GPU and compared with values worked out on the CPU.
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  EXPECT_NE(util->m_shaderSet.m_pEffect, nullptr);
  EXPECT_EQ(util->m_nMotionBlurSampleParity, 1);
  EXPECT_EQ(util->m_nMotionBlurSampleLimit, 0);
  // The pool and the measurement target were constructed without a device. Initialisation has to
  // attach both to the same one as the utility.
  EXPECT_EQ(util->GetTexturePool()->GetDevice(), kit);
  EXPECT_EQ(util->m_pTextureMeasurement->GetDevice(), kit);

  // Ordered dither: red and alpha from the matrix, green and blue from its first column.
  ASSERT_NE(util->m_pGPUTextureFullColorDitherMatrix, nullptr);
  EXPECT_EQ(util->m_pGPUTextureFullColorDitherMatrix->GetSamplerStateMode(), 13);
  const std::vector<uint32_t> dither = ReadLevel<uint32_t>(util->m_pGPUTextureFullColorDitherMatrix, 0);
  ASSERT_EQ(dither.size(), 16u);
  // Worked by hand from the matrix below: texel 1 holds entry 8, (2 x 8 + 1) x 8 - 1 = 135, and
  // its row starts with entry 0, which gives 7. Texel 12 starts the last row with entry 15, so its
  // four channels are all 31 x 8 - 1 = 247.
  EXPECT_EQ(dither[1], Rgba8(135, 7, 7, 135));
  EXPECT_EQ(dither[12], Rgba8(247, 247, 247, 247));
  const int matrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // (2 d + 1) / 32 of a byte scaled by just under 256 truncates to one below (2 d + 1) x 8.
      const uint32_t v = static_cast<uint32_t>((matrix[r][c] * 2 + 1) * 8 - 1);
      // Taken from column 0 of the same row, so green and blue stay constant along a row while red
      // and alpha change with the column.
      const uint32_t v0 = static_cast<uint32_t>((matrix[r][0] * 2 + 1) * 8 - 1);
      EXPECT_EQ(dither[r * 4 + c], Rgba8(v, v0, v0, v)) << r << " " << c;
    }
  }

  // Analyser: texel (x, y) holds 16 y + x in every channel.
  ASSERT_NE(util->m_pGPUTextureAnalyzer, nullptr);
  EXPECT_EQ(util->m_pGPUTextureAnalyzer->GetSamplerStateMode(), 5);
  const std::vector<uint32_t> analyzer = ReadLevel<uint32_t>(util->m_pGPUTextureAnalyzer, 0);
  ASSERT_EQ(analyzer.size(), 256u);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t k = 16 * y + x;
      EXPECT_EQ(analyzer[k], Rgba8(k, k, k, k)) << x << " " << y;
    }
  }

  // The three constants.
  const std::pair<IGPUTexture*, uint32_t> constants[] = {
      {util->m_pGPUTextureZero, 0}, {util->m_pGPUTextureGray, 0x7F}, {util->m_pGPUTextureOne, 0xFF}};
  for (const auto& [texture, value] : constants) {
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetSamplerStateMode(), 5);
    // Comparing with a one-element vector also fixes the size: a constant texture has exactly one
    // texel in level 0.
    EXPECT_EQ(ReadLevel<uint32_t>(texture, 0), std::vector<uint32_t>{Rgba8(value, value, value, value)});
  }
  EXPECT_EQ(util->m_pGPUTextureReserved, nullptr);

  // Spectrum: the wavelength colour from 350 nm on, the two end texels black.
  ASSERT_NE(util->m_pGPUTextureSpectrum, nullptr);
  EXPECT_EQ(util->m_pGPUTextureSpectrum->GetSamplerStateMode(), 3);
  EXPECT_FLOAT_EQ(GPUTexUtil_GetAspectRatio(util->m_pGPUTextureSpectrum), 256.0f);
  const std::vector<uint32_t> spectrum = ReadLevel<uint32_t>(util->m_pGPUTextureSpectrum, 0);
  ASSERT_EQ(spectrum.size(), 256u);
  EXPECT_EQ(spectrum[0], 0u);
  EXPECT_EQ(spectrum[255], 0u);
  uint32_t coloured = 0;
  for (uint32_t j = 1; j < 255; ++j) {
    float rgb[4];
    // The step is 380 / 255, so texel j = 254 samples about 728.5 nm and the unused texel 255
    // would fall on 730 nm. The reference calls the same conversion with the same arguments, so
    // this checks the sampling positions and the packing rather than the colour formula itself.
    GPUMath_WavelengthToRGB(rgb, 350.0f + 1.4901961f * static_cast<float>(j), static_cast<GPUCOLORSPACE>(0), 2.2f,
                            true, true, 0.2f);
    EXPECT_EQ(spectrum[j], PackColorABGR8(rgb)) << j;
    // The mask leaves alpha out, since an opaque black texel is not coloured. The count guards the
    // comparison above, which would also hold if the conversion returned black for both sides.
    coloured += spectrum[j] & 0xFFFFFFu ? 1 : 0;
  }
  EXPECT_GT(coloured, 200u);
  testimage::WritePng("spectrum", Bytes(spectrum), 256, 1, 4);

  // Radius-Gaussian fade: five levels of 64 .. 4 texels.
  ASSERT_NE(util->m_pGPUTextureRadiusGaussianFade, nullptr);
  ASSERT_EQ(util->m_pGPUTextureRadiusGaussianFade->GetLevelCount(), 5u);
  EXPECT_EQ(util->m_pGPUTextureRadiusGaussianFade->GetSamplerStateMode(), 3);
  // Each level is filled from the function at its own resolution, not filtered down from the level
  // above, so the expected values are worked out anew with that level's size and texel step.
  for (UINT level = 0; level < 5; ++level) {
    const uint32_t s = 64u >> level;
    const std::vector<uint8_t> fade = ReadLevel<uint8_t>(util->m_pGPUTextureRadiusGaussianFade, level);
    ASSERT_EQ(fade.size(), size_t{s} * s);
    float sharpness = 1.7f;
    const float texel[2] = {1.0f / static_cast<float>(s), 1.0f / static_cast<float>(s)};
    std::vector<uint8_t> picture;
    for (uint32_t k = 0; k < s; ++k) {
      for (uint32_t l = 0; l < s; ++l) {
        // Sample positions are texel centres: the first one is 0.5 / 64 = 0.0078 on the largest
        // level and 0.5 / 4 = 0.125 on the smallest.
        const float uv[2] = {(static_cast<float>(l) + 0.5f) / static_cast<float>(s),
                             (static_cast<float>(k) + 0.5f) / static_cast<float>(s)};
        float value[4];
        GPUTexUtil_FillRadiusGaussianFade(value, uv, texel, &sharpness);
        // The range checks come before the cast because converting a negative or too large float
        // to uint8_t is undefined. The factor 255.9999 keeps values just below 1 at 255 instead of
        // reaching 256.
        const uint8_t expected =
            value[0] >= 1.0f ? 255 : value[0] <= 0.0f ? 0 : static_cast<uint8_t>(value[0] * 255.9999f);
        EXPECT_EQ(fade[k * s + l], expected) << level << " " << l << " " << k;
        // The texture has one channel. The picture repeats it as grey with an opaque alpha.
        picture.insert(picture.end(), {fade[k * s + l], fade[k * s + l], fade[k * s + l], 255});
      }
    }
    EXPECT_EQ(fade[0], 0);  // the corners lie outside the unit circle
    if (level == 0) testimage::WritePng("radius_gaussian_fade", picture, s, s, 4);
  }

  // Film grain: four independent channels around 127.5, and a dithered box-filtered chain.
  ASSERT_NE(util->m_pGPUTextureFilmGrain, nullptr);
  // Nine levels are the full chain of a 256-texel side: 256, 128 and so on down to 1.
  EXPECT_EQ(util->m_pGPUTextureFilmGrain->GetLevelCount(), 9u);
  EXPECT_EQ(util->m_pGPUTextureFilmGrain->GetSamplerStateMode(), 15);
  const std::vector<uint32_t> grain = ReadLevel<uint32_t>(util->m_pGPUTextureFilmGrain, 0);
  ASSERT_EQ(grain.size(), 65536u);
  // Sums for the mean, the variance and the products of channel pairs, gathered in one pass. They
  // stay exact in a double: 65,536 x 255 x 255 is about 4.3 thousand million, far below 2 to the
  // power 53.
  double sum[4] = {}, square[4] = {}, cross[4][4] = {};
  uint32_t low = 255, high = 0;
  for (uint32_t texel : grain) {
    for (int a = 0; a < 4; ++a) {
      const double va = (texel >> (8 * a)) & 0xFF;
      low = std::min(low, static_cast<uint32_t>(va));
      high = std::max(high, static_cast<uint32_t>(va));
      sum[a] += va;
      square[a] += va * va;
      for (int b = 0; b < 4; ++b) cross[a][b] += va * ((texel >> (8 * b)) & 0xFF);
    }
  }
  const double n = 65536.0;
  for (int a = 0; a < 4; ++a) {
    const double mean = sum[a] / n;
    // The variance is the mean of the squares minus the square of the mean.
    const double deviation = std::sqrt(square[a] / n - mean * mean);
    EXPECT_NEAR(mean, 127.5, 0.5) << a;
    EXPECT_NEAR(deviation, 17.0, 1.0) << a;
    for (int b = a + 1; b < 4; ++b) {
      const double meanB = sum[b] / n;
      const double devB = std::sqrt(square[b] / n - meanB * meanB);
      // Pearson correlation of two channels. For 65,536 independent samples its standard error is
      // about 1 / 256 = 0.004, so the limit of 0.02 leaves roughly five of them, yet a copied or
      // shifted channel that still follows another one fails clearly.
      const double correlation = (cross[a][b] / n - mean * meanB) / (deviation * devB);
      EXPECT_LT(std::fabs(correlation), 0.02) << a << " " << b;
    }
  }
  // The bounds lie about four deviations of 17 from the middle, so this catches a noise function
  // with long tails, which mean and deviation alone could let through.
  EXPECT_GE(low, 58u);
  EXPECT_LE(high, 195u);
  const std::vector<uint32_t> grain1 = ReadLevel<uint32_t>(util->m_pGPUTextureFilmGrain, 1);
  ASSERT_EQ(grain1.size(), 128u * 128u);
  // Offsets added to a sum of four texels before it is divided by 4 and truncated, so they decide
  // which way the fraction goes. A sum of 510 is 127.5 texels: offset 0 gives 127, offset 2 gives
  // 128. The largest case, 1020 + 3.75, still gives 255, so no channel spills into its neighbour.
  const float bayer[4][4] = {{0, 2, 0.5f, 2.5f}, {3, 1, 3.5f, 1.5f}, {0.75f, 2.75f, 0.25f, 2.25f}, {3.75f, 1.75f, 3.25f, 1.25f}};
  // Counted rather than tested texel by texel, so a wrong filter gives one failure with a number
  // instead of up to 16,384 messages.
  uint32_t mismatches = 0;
  for (uint32_t y = 0; y < 128; ++y) {
    for (uint32_t x = 0; x < 128; ++x) {
      uint32_t expected = 0;
      for (int c = 0; c < 4; ++c) {
        uint32_t s = 0;
        for (uint32_t dy = 0; dy < 2; ++dy) {
          // The source is the 2 x 2 block of level 0 at (2x, 2y), in rows of 256 texels.
          for (uint32_t dx = 0; dx < 2; ++dx) s += (grain[(2 * y + dy) * 256 + 2 * x + dx] >> (8 * c)) & 0xFF;
        }
        // The column picks the matrix row here. The matrix is not symmetric (2 against 3 across
        // the diagonal), so swapping the two indices would change the expected picture.
        expected |= static_cast<uint32_t>((static_cast<float>(s) + bayer[x % 4][y % 4]) * 0.25f) << (8 * c);
      }
      mismatches += grain1[y * 128 + x] != expected ? 1 : 0;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  testimage::WritePng("film_grain", Bytes(grain), 256, 256);

  // Measurement depth surface and the drawing buffers.
  ASSERT_NE(util->m_pGPUDepthMeasurement, nullptr);
  // The same 16 x 16 as the colour measurement target. Direct3D 11 wants matching dimensions when
  // a depth surface and a render target are bound together.
  EXPECT_EQ(util->m_pGPUDepthMeasurement->GetPixels().Width, 16u);
  EXPECT_EQ(util->m_pGPUDepthMeasurement->GetPixels().Height, 16u);
  EXPECT_EQ(util->m_pGPUDepthMeasurement->GetPixels().Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_FLOAT_EQ(GPUTexUtil_GetAspectRatio(util->m_pGPUDepthMeasurement), 1.0f);
  ASSERT_NE(util->m_pRingVertexBuffer, nullptr);
  EXPECT_EQ(util->m_pRingVertexBuffer->GetBufferSize(), 192u);
  EXPECT_EQ(util->m_pRingVertexBuffer->GetBufferCount(), 768u);
  ASSERT_NE(util->m_pRingIndexBuffer, nullptr);
  EXPECT_EQ(util->m_pRingIndexBuffer->GetBufferSize(), 32u);
  EXPECT_EQ(util->m_pRingIndexBuffer->GetBufferCount(), 768u);
  EXPECT_EQ(util->m_nRingVertexSize, 192u);
  EXPECT_EQ(util->m_nRingIndexSize, 32u);
  ASSERT_NE(util->m_pStripIndexBuffer, nullptr);
  // Four 16-bit indices in their natural order, hence 8 bytes.
  const std::vector<uint8_t> strip = ReadBuffer(util->m_pStripIndexBuffer);
  ASSERT_EQ(strip.size(), 8u);
  uint16_t stripIndices[4];
  std::memcpy(stripIndices, strip.data(), 8);
  EXPECT_EQ(std::vector<uint16_t>(stripIndices, stripIndices + 4), (std::vector<uint16_t>{0, 1, 2, 3}));

  // Heat-shimmer particles: 128 constructed records, 3 vertex buffers, two triangles per quad.
  ASSERT_NE(util->m_pHeatShimmerParticles, nullptr);
  EXPECT_EQ(util->m_nHeatShimmerParticleRecords, 128u);
  const float record[14] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1};
  // The last record is checked so that construction must have reached the end of the array. memcmp
  // compares bits, so even a negative zero would count as a difference, and it covers the first 14
  // floats of the record.
  EXPECT_EQ(std::memcmp(&util->m_pHeatShimmerParticles[127], record, sizeof(record)), 0);
  ASSERT_NE(util->m_pHeatShimmerVertexBuffer, nullptr);
  // 176 bytes per particle are four vertices of 44 bytes. The three buffers are for one view; with
  // two views the count is six.
  EXPECT_EQ(util->m_pHeatShimmerVertexBuffer->GetBufferSize(), 176u * 128u);
  EXPECT_EQ(util->m_pHeatShimmerVertexBuffer->GetBufferCount(), 3u);
  ASSERT_NE(util->m_pHeatShimmerIndexBuffer, nullptr);
  const std::vector<uint8_t> quads = ReadBuffer(util->m_pHeatShimmerIndexBuffer);
  ASSERT_EQ(quads.size(), 12u * 128u);
  for (uint16_t q = 0; q < 128; ++q) {
    uint16_t indices[6];
    // A quad takes six 16-bit indices, 12 bytes. Quad 1 reads 4, 5, 6, 6, 5, 7: two triangles that
    // share the edge between its second and third vertex.
    std::memcpy(indices, &quads[12 * q], 12);
    const uint16_t b = static_cast<uint16_t>(4 * q);
    const std::vector<uint16_t> expected = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1),
                                            uint16_t(b + 3)};
    EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), expected) << q;
  }

  // UninitializeDevice gives everything back (the fixture checks memory and registries).
  EXPECT_EQ(util->UninitializeDevice(), S_OK);
  EXPECT_EQ(util->m_shaderSet.m_pEffect, nullptr);
  EXPECT_EQ(util->m_pGPUTextureFilmGrain, nullptr);
  EXPECT_EQ(util->m_pHeatShimmerParticles, nullptr);
  EXPECT_EQ(util->m_nHeatShimmerParticleRecords, 0u);
  EXPECT_EQ(util->m_pReleasedDevice, nullptr);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

TEST_F(TexUtilTest, WithoutParticleCapacityThereAreNoParticleObjects) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  // Both settings are read during initialisation, so they have to be written before it. The ring
  // buffer check further down shows that switching them off leaves the other buffers alone.
  util->m_nHeatShimmerParticleCapacity = 0;
  util->m_bFilmGrain = false;
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  EXPECT_EQ(util->m_pHeatShimmerParticles, nullptr);
  EXPECT_EQ(util->m_nHeatShimmerParticleRecords, 0u);
  EXPECT_EQ(util->m_pHeatShimmerVertexBuffer, nullptr);
  EXPECT_EQ(util->m_pHeatShimmerIndexBuffer, nullptr);
  EXPECT_EQ(util->m_pGPUTextureFilmGrain, nullptr);
  EXPECT_NE(util->m_pRingVertexBuffer, nullptr);
  // Destruction with the device still held releases it all.
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

TEST_F(TexUtilTest, ALostDeviceKeepsTheEffectAndAnotherDeviceGetsItsOwn) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  ASSERT_NE(effect, nullptr);
  // The bytes between the effect pointer and the input attributes are the handles looked up in the
  // effect. The arithmetic relies on m_pEffect being the first member and on m_apInputAttribute
  // following the handles; a member moved in TEXSHADERSET changes what is compared.
  const size_t handleBytes = offsetof(TEXSHADERSET, m_apInputAttribute) - sizeof(IGPUEffect*);
  std::vector<uint8_t> handles(handleBytes);
  std::memcpy(handles.data(), reinterpret_cast<const uint8_t*>(&util->m_shaderSet) + sizeof(IGPUEffect*), handleBytes);

  // Unlike UninitializeDevice, this remembers the device and keeps the effect, because parsing the
  // effect again is avoidable if the same device comes back. Textures and buffers go in both
  // cases.
  EXPECT_EQ(util->ReleaseDeviceResources(kit), S_OK);
  EXPECT_EQ(util->m_pReleasedDevice, kit);
  EXPECT_EQ(util->m_shaderSet.m_pEffect, effect);
  EXPECT_EQ(util->m_pGPUTextureSpectrum, nullptr);
  EXPECT_EQ(util->GetDevice(), nullptr);
  const int32_t allocations = s_iMemoryAllocationCount;
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  EXPECT_EQ(util->m_shaderSet.m_pEffect, effect);
  // The handles belong to the kept effect, so after the reset they must be the same bytes as
  // before, neither cleared nor looked up into different values.
  EXPECT_EQ(std::memcmp(handles.data(), reinterpret_cast<const uint8_t*>(&util->m_shaderSet) + sizeof(IGPUEffect*),
                        handleBytes),
            0);
  EXPECT_NE(util->m_pGPUTextureSpectrum, nullptr);
  EXPECT_GT(s_iMemoryAllocationCount, allocations);  // device objects again, but no second effect:
  EXPECT_EQ(util->m_shaderSet.m_pEffect->GetRefCount(), effect->GetRefCount());

  // Another device: the kept effect goes, a new one is made on that device.
  EXPECT_EQ(util->ReleaseDeviceResources(kit), S_OK);
  // A second device object on the same Direct3D context. It counts its own memory, so its tally
  // can be checked apart from the fixture's.
  IGPUDevice* other = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(util->InitializeDevice(other), S_OK);
  ASSERT_NE(util->m_shaderSet.m_pEffect, nullptr);
  EXPECT_EQ(util->m_shaderSet.m_pEffect->GetDevicePointer(), other);
  EXPECT_EQ(util->UninitializeDevice(), S_OK);
  EXPECT_EQ(other->GetGPUAllocatedMemorySizeInBytes(), 0u);
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
  other->Release();
  // This test made and released another device, so the global is pointed back at the fixture's own
  // before the fixture tears down.
  s_pCurrentGPUDevice = kit;
}

TEST_F(TexUtilTest, ASecondInitializationReplacesTheDeviceObjects) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  const uint32_t bytes = kit->GetGPUAllocatedMemorySizeInBytes();
  const int32_t allocations = s_iMemoryAllocationCount;
  // No release comes in between. Equal GPU bytes and equal allocation counts before and after show
  // that the old objects were let go and not merely overwritten by the new pointers.
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), bytes);
  EXPECT_EQ(s_iMemoryAllocationCount, allocations);
  EXPECT_NE(util->m_pGPUTextureSpectrum, nullptr);
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

TEST_F(TexUtilTest, DestructionAfterALostDeviceReleasesTheKeptEffect) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  EXPECT_EQ(util->ReleaseDeviceResources(kit), S_OK);
  // No device is held at this point, so a destructor that cleans up only when it has one would
  // leak the effect. The fixture's checks would report that.
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

// The manager's own tear-down (UninitializeDevice only while a device is held, then
// ReleaseSystemObjects) after a lost device: the effect kept for that device is released, not
// forgotten with the fields put back.
TEST_F(TexUtilTest, TearingDownAfterALostDeviceReleasesTheKeptEffect) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  ASSERT_EQ(util->ReleaseDeviceResources(kit), S_OK);
  // Confirms the starting point: without a kept effect the checks below would pass for nothing.
  ASSERT_NE(util->m_shaderSet.m_pEffect, nullptr);
  const int32_t allocations = s_iMemoryAllocationCount;
  EXPECT_EQ(util->Uninitialize(), S_OK);
  EXPECT_EQ(util->m_shaderSet.m_pEffect, nullptr);
  EXPECT_EQ(util->m_pReleasedDevice, nullptr);
  EXPECT_LT(s_iMemoryAllocationCount, allocations);
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

// A caller may destroy its lost device and go on with a new one. The device remembered for a
// later reset must still be there when the next initialisation asks it whether it is the same,
// and the new device (which the allocator may well put where the old one was) gets an effect
// made on it, not the one kept for the old device.
TEST_F(TexUtilTest, ALostDeviceItsOwnerDestroyedIsNotTakenForTheNextDevice) {
  // Restores the message switch in its destructor, because a failing ASSERT returns from the
  // middle of the test and would otherwise leave the logging on for later tests.
  struct InfoLines {
    uint32_t saved = s_uiMessageInfo;
    ~InfoLines() { s_uiMessageInfo = saved; }
  } infoLines;
  s_uiMessageInfo = 1;
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  // Several rounds give the allocator several chances to place a new device at the address of the
  // old one.
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    IGPUDevice* lost = IGPUDevice::CreateDevice(nullptr, context.Get());
    ASSERT_NE(lost, nullptr);
    ASSERT_EQ(util->InitializeDevice(lost), S_OK);
    ASSERT_EQ(util->ReleaseDeviceResources(lost), S_OK);
    // The result is not checked, since the utility may still hold the device it remembers. After
    // UninitializeDevice below the same call on the next device must return 0, which shows that no
    // reference was kept.
    lost->Release();

    IGPUDevice* next = IGPUDevice::CreateDevice(nullptr, context.Get());
    ASSERT_NE(next, nullptr);
    // The log is emptied here so that the line looked for afterwards can come only from the next
    // device's initialisation. The log is the evidence because a new effect could reuse the old
    // one's address.
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(util->InitializeDevice(next), S_OK);
    EXPECT_NE(Win32Testing::GetDebugOutput().find("==== TEXSHADERSET::CreateEffect() ===="), std::string::npos);
    ASSERT_NE(util->m_shaderSet.m_pEffect, nullptr);
    EXPECT_EQ(util->m_shaderSet.m_pEffect->GetDevicePointer(), next);
    EXPECT_NE(util->m_pGPUTextureSpectrum, nullptr);
    EXPECT_EQ(util->UninitializeDevice(), S_OK);
    EXPECT_EQ(util->m_shaderSet.m_pEffect, nullptr);
    EXPECT_EQ(next->GetGPUAllocatedMemorySizeInBytes(), 0u);
    EXPECT_EQ(next->Release(), 0);
  }
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
  s_pCurrentGPUDevice = kit;
}

// Destroyed while the effect refuses its lost-device call, the utility still lets go of the
// effect: nothing is left that could try again. Both with the device held and after a lost device.
TEST_F(TexUtilTest, DestructionReleasesAnEffectThatRefusesItsLostDeviceCall) {
  for (const bool afterLoss : {false, true}) {
    SCOPED_TRACE(afterLoss ? "after a lost device" : "with the device held");
    CTextureUtil* util = CSingleTextureUtil::Acquire();
    ASSERT_NE(util, nullptr);
    ASSERT_EQ(util->InitializeDevice(kit), S_OK);
    bool destroyed = false;
    RefusingEffect* effect = MakeRefusingEffect(kit, &destroyed);
    ASSERT_NE(effect, nullptr);
    // The field's reference passes from the original effect to the refusing one. From here on the
    // utility owns it, and the test must not release it itself.
    util->m_shaderSet.m_pEffect->Release();
    util->m_shaderSet.m_pEffect = effect;
    // Gives the shader set an input attribute as well, so destruction has more than the effect to
    // let go of when the call is refused.
    ASSERT_GE(util->m_shaderSet.CreateInputAttribute_2D_Tex2D1(), 0);
    ASSERT_NE(util->m_shaderSet.m_apInputAttribute[1], nullptr);
    if (afterLoss) {
      ASSERT_EQ(util->ReleaseDeviceResources(kit), S_OK);
    }
    // Set only now, so that the device loss above goes through and the refusal meets the
    // destruction in both rounds.
    effect->m_lostResult = E_FAIL;
    EXPECT_EQ(CSingleTextureUtil::Release(), 0);
    EXPECT_TRUE(destroyed);
  }
}

TEST_F(TexUtilTest, AMissingPoolOrMeasurementTargetIsReportedNotFollowed) {
  for (int missing = 0; missing < 2; ++missing) {
    CTextureUtil* util = CSingleTextureUtil::Acquire();
    ASSERT_NE(util, nullptr);
    if (missing == 0) {
      // The pool is a plain owned object and is deleted, while the measurement target is reference
      // counted and is released. Both fields are nulled afterwards, or the utility would follow a
      // pointer to a freed object.
      PfxDelete(util->m_pTexturePool);
      util->m_pTexturePool = nullptr;
    } else {
      util->m_pTextureMeasurement->Release();
      util->m_pTextureMeasurement = nullptr;
    }
    EXPECT_EQ(util->InitializeDevice(kit), E_OUTOFMEMORY) << missing;
    // Clearing needs the pool but not the measurement target, so it fails in the first round
    // alone.
    EXPECT_EQ(util->ClearSharedTexturePool(nullptr), missing == 0 ? E_OUTOFMEMORY : S_OK);
    EXPECT_EQ(util->UninitializeDevice(), S_OK);
    EXPECT_EQ(CSingleTextureUtil::Release(), 0);
  }
}

TEST_F(TexUtilTest, ListingsCountTheEffectsNames) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  EXPECT_EQ(util->GetTechniqueCount(0), 0u);  // no effect yet
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  GPUEffectDesc desc{};
  util->m_shaderSet.m_pEffect->GetDesc(&desc);
  uint32_t total = 0;
  // Summed over the 256 byte values, the counts must give the effect's own total. A technique
  // missing under its mark, or counted under two, changes the sum.
  for (uint32_t key = 0; key < 256; ++key) total += util->GetTechniqueCount(key);
  EXPECT_EQ(total, desc.uiTechniques);
  EXPECT_GT(util->GetVertexProgramCount(0) + util->GetFragmentProgramCount(0), 0u);
  EXPECT_EQ(util->GetTechniqueCount(0x100), 0u);  // no mark: not read as the mark of its low 8 bits
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

TEST(TextureUtil, NamesAndTheMeasurementTargetFollowTheConstructorsName) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Null and the empty string both give the bare class name, with no trailing space; a real name
  // is appended after one space.
  const Case cases[] = {{nullptr, "CTextureUtil"}, {"", "CTextureUtil"}, {"Main", "CTextureUtil Main"}};
  for (const Case& c : cases) {
    CTextureUtil util(c.name);
    EXPECT_STREQ(util.GetName().GetBuffer(), c.expected) << (c.name ? c.name : "null");
    ASSERT_NE(util.m_pTextureMeasurement, nullptr);
    const std::string measurement = util.m_pTextureMeasurement->GetName().GetBuffer();
    // A search instead of an exact match, since these names carry a prefix of their own, as in
    // "CRenderTexturePool CTextureUtil::m_pTexturePool".
    EXPECT_NE(measurement.find(std::string(c.expected) + "::m_pTextureMeasurement"), std::string::npos) << measurement;
    const std::string pool = util.GetTexturePool()->GetName().GetBuffer();
    EXPECT_NE(pool.find(std::string(c.expected) + "::m_pTexturePool"), std::string::npos) << pool;
    // The measurement target: 16 x 16 RGBA8, one sample, the whole mip chain asked for.
    const RenderTextureDesc& desc = util.m_pTextureMeasurement->GetDesc();
    EXPECT_EQ(desc.Flags, 0u);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Height, 16u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(desc.MultisampleCount, 1u);
    EXPECT_EQ(desc.MultisampleQuality, 0u);
    EXPECT_EQ(desc.MipLevels, 0u);
  }
}

TEST(TextureUtil, ReleaseSystemObjectsPutsTheConstructionSettingsBack) {
  CTextureUtil util(nullptr);
  float transform[16] = {};
  util.m_bInitializeSharedTexturePool = false;
  util.m_bFilmGrain = false;
  util.m_nHeatShimmerParticleCapacity = 0;
  util.m_nViewCount = 3;
  util.m_fTexCoordTransformAspect = 2.0f;
  // Only the address is stored. Using an entry other than the first shows that the reset runs over
  // the array and does not stop at its start.
  util.m_apTexCoordTransform[3] = transform;
  const int32_t allocations = s_iMemoryAllocationCount;
  EXPECT_EQ(util.ReleaseSystemObjects(), S_OK);
  EXPECT_EQ(util.m_pTextureMeasurement, nullptr);
  EXPECT_LT(s_iMemoryAllocationCount, allocations);  // the measurement target went with its reference
  EXPECT_TRUE(util.m_bInitializeSharedTexturePool);
  EXPECT_TRUE(util.m_bFilmGrain);
  EXPECT_EQ(util.m_nHeatShimmerParticleCapacity, 128u);
  EXPECT_EQ(util.m_nViewCount, 1u);
  EXPECT_EQ(util.m_fTexCoordTransformAspect, 1.0f);
  for (float* t : util.m_apTexCoordTransform) EXPECT_EQ(t, nullptr);
  EXPECT_NE(util.GetTexturePool(), nullptr);  // the pool lives until destruction
}

TEST_F(TexUtilTest, InitializeDeviceHonoursTheSettingsWrittenBeforeIt) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  // Without a device held or given nothing is made.
  EXPECT_EQ(util->InitializeDevice(nullptr), S_OK);
  EXPECT_EQ(util->m_shaderSet.m_pEffect, nullptr);
  EXPECT_EQ(util->m_pGPUTextureZero, nullptr);

  // The post effect clears the pool flag to initialise the pool itself, and serves two views.
  util->m_bInitializeSharedTexturePool = false;
  util->m_bFilmGrain = false;
  util->m_nViewCount = 2;
  // This flag, the motion blur limit and its parity are put back by InitializeDevice, whereas the
  // pool flag, the film grain flag and the view count above are taken as they are. The checks at
  // the end tell the two groups apart.
  util->m_bVignetteByOptics = true;
  util->SetMotionBlurSampleLimit(8);
  util->m_nMotionBlurSampleParity = 2;
  const uint32_t info = s_uiMessageInfo;
  s_uiMessageInfo = 1;
  Win32Testing::ClearDebugOutput();
  // The result is kept and asserted only after the message switch has been restored, so a failure
  // cannot leave logging on.
  const HRESULT initialized = util->InitializeDevice(kit);
  const std::string log = Win32Testing::GetDebugOutput();
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(util->InitializeDeviceSharedTexturePool(), S_OK);
  const std::string poolLog = Win32Testing::GetDebugOutput();
  s_uiMessageInfo = info;
  ASSERT_EQ(initialized, S_OK);
  // The steps report in order, and the pool, left to the caller, reports only when it is asked.
  const char* const steps[] = {"==== CTextureUtil::InitializeDevice() ====\n",
                               "CTextureUtil::InitializeDevice(): m_shaderSet.InitializeDevice() succeeded.\n",
                               "==== CTextureUtil::InitializeDevice() succeeded. ====\n"};
  size_t at = 0;
  for (const char* step : steps) {
    // Each search starts where the last one matched, which proves the order as well as the
    // presence. After a miss the position is npos and further searches would fail too, so the loop
    // stops.
    at = log.find(step, at);
    EXPECT_NE(at, std::string::npos) << step;
    if (at == std::string::npos) break;
  }
  const char* const poolSucceeded =
      "CTextureUtil::InitializeDeviceSharedTexturePoolWithCheck(): m_pTexturePool->InitializeDevice() succeeded.\n";
  EXPECT_EQ(log.find(poolSucceeded), std::string::npos);
  EXPECT_NE(poolLog.find(poolSucceeded), std::string::npos) << poolLog;
  EXPECT_EQ(util->GetTexturePool()->GetDevice(), kit);
  // Detaches the pool so that the next check means something: a null device afterwards shows that
  // the second initialisation left the pool to the caller.
  util->GetTexturePool()->UninitializeDevice();
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);  // a second time, as after the caller's own pool set-up
  EXPECT_EQ(util->GetTexturePool()->GetDevice(), nullptr);
  EXPECT_EQ(util->m_pGPUTextureFilmGrain, nullptr);
  ASSERT_NE(util->m_pHeatShimmerVertexBuffer, nullptr);
  // Three buffers per view, and two views.
  EXPECT_EQ(util->m_pHeatShimmerVertexBuffer->GetBufferCount(), 6u);
  EXPECT_FALSE(util->m_bVignetteByOptics);
  // Had limit 8 and parity 2 survived, this would return 8.
  EXPECT_EQ(util->GetMotionBlurSampleCount(true), 5);  // limit 0 and parity 1 again
  EXPECT_EQ(util->InitializeDeviceSharedTexturePool(), S_OK);
  EXPECT_EQ(util->GetTexturePool()->GetDevice(), kit);
  EXPECT_EQ(util->ClearSharedTexturePool(nullptr), S_OK);
  util->m_bVignetteByOptics = true;
  EXPECT_EQ(util->ResetVignetteByOpticsFlag(), S_OK);
  EXPECT_FALSE(util->m_bVignetteByOptics);
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

TEST_F(TexUtilTest, ParticleBuffersHoldNoMoreQuadsThanSixteenBitIndicesReach) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  util->m_bFilmGrain = false;
  struct Case {
    uint32_t capacity, quads;
  };
  // Quad 16,384 would start at vertex 65,536, which a 16-bit index cannot name.
  const Case cases[] = {{16384, 16384}, {16385, 16384}, {40000, 16384}};
  for (const Case& c : cases) {
    util->m_nHeatShimmerParticleCapacity = c.capacity;
    ASSERT_EQ(util->InitializeDevice(kit), S_OK) << c.capacity;
    // The record array keeps the full capacity; the cap applies to the quads in the buffers. With
    // a capacity of 16,385 there is one record more than there are quads.
    EXPECT_EQ(util->m_nHeatShimmerParticleRecords, c.capacity);
    ASSERT_NE(util->m_pHeatShimmerVertexBuffer, nullptr);
    EXPECT_EQ(util->m_pHeatShimmerVertexBuffer->GetBufferSize(), 176u * c.quads) << c.capacity;
    ASSERT_NE(util->m_pHeatShimmerIndexBuffer, nullptr);
    const std::vector<uint8_t> bytes = ReadBuffer(util->m_pHeatShimmerIndexBuffer);
    ASSERT_EQ(bytes.size(), 12u * c.quads) << c.capacity;
    std::vector<uint16_t> indices(bytes.size() / 2);
    std::memcpy(indices.data(), bytes.data(), bytes.size());
    // Every quad names its own four vertices, so no quad is drawn with another's corners.
    uint32_t wrong = 0;
    for (uint32_t q = 0; q < c.quads; ++q) {
      // The expected values are 32 bits wide and so cannot wrap. A quad 16,384 with its index
      // wrapped to 0 would be compared with 65,536 and counted. The last one that fits, quad
      // 16,383, uses vertices 65,532 to 65,535.
      const uint32_t expected[6] = {4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 2, 4 * q + 1, 4 * q + 3};
      for (int i = 0; i < 6; ++i) wrong += indices[6 * q + i] != expected[i] ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << c.capacity;
  }
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

// Every allocation of a device initialisation refused in turn, on the lost-device path (the kept
// effect leaves only the pool, the measurement target, the system textures and the buffers to
// make): each attempt either fails or succeeds, nothing it made outlives the next release, and a
// later attempt with memory builds everything again.
TEST_F(TexUtilTest, AnInitializationRunningOutOfMemoryLeavesNothingBehind) {
  RefusingAllocator allocator;
  // A fatal failure inside the helper returns from the helper only, so the macro is needed to stop
  // this test as well.
  ASSERT_NO_FATAL_FAILURE(ReopenKit(&allocator));
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  ASSERT_EQ(util->ReleaseDeviceResources(kit), S_OK);
  // The baselines are taken after one full cycle, so they include the kept effect. Each later
  // round has to return to exactly these numbers.
  const int32_t allocations = s_iMemoryAllocationCount;
  const uint32_t bytes = kit->GetGPUAllocatedMemorySizeInBytes();
  // The request counter starts again so that it measures a single initialisation, whose total
  // becomes the number of rounds.
  allocator.asked = 0;
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  const int needed = allocator.asked;
  // Keeps the loop from running empty, which would pass without having refused anything.
  ASSERT_GT(needed, 10);
  ASSERT_EQ(util->ReleaseDeviceResources(kit), S_OK);
  ASSERT_EQ(s_iMemoryAllocationCount, allocations);
  std::string log;
  for (int allowed = 0; allowed < needed; ++allowed) {
    Win32Testing::ClearDebugOutput();
    // The first `allowed` requests succeed and the next is refused, so successive rounds move the
    // point of failure one request further. The limit is lifted straight after the call, before
    // the log is collected and the objects are released.
    allocator.allowed = allowed;
    const HRESULT hr = util->InitializeDevice(kit);
    allocator.allowed = -1;
    log += Win32Testing::GetDebugOutput();
    // Success means every system texture is there (the buffers' results are not passed on: a
    // missing buffer shows up as a failing draw).
    if (SUCCEEDED(hr)) {
      const void* made[] = {util->m_pGPUTextureFullColorDitherMatrix, util->m_pGPUTextureFilmGrain,
                            util->m_pGPUTextureSpectrum, util->m_pGPUTextureRadiusGaussianFade,
                            util->m_pGPUTextureZero, util->m_pGPUTextureGray, util->m_pGPUTextureOne,
                            util->m_pGPUDepthMeasurement, util->m_pGPUTextureAnalyzer};
      for (const void* object : made) EXPECT_NE(object, nullptr) << allowed;
    }
    // Released after failed attempts too: a half-finished initialisation must be in a state that
    // the normal release can handle.
    EXPECT_EQ(util->ReleaseDeviceResources(kit), S_OK) << allowed;
    EXPECT_EQ(s_iMemoryAllocationCount, allocations) << allowed;
    EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), bytes) << allowed;
  }
  // Each creation that can fail has been refused once, and says which.
  const char* const fields[] = {"CreateTexture(&m_pGPUTextureFullColorDitherMatrix)",
                                "CreateTexture(&m_pGPUTextureFilmGrain)",
                                "CreateTexture(&m_pGPUTextureSpectrum)",
                                "CreateTexture(&m_pGPUTextureRadiusGaussianFade)",
                                "CreateTexture(&m_pGPUTextureZero)",
                                "CreateTexture(&m_pGPUTextureGray)",
                                "CreateTexture(&m_pGPUTextureOne)",
                                "CreateDepthStencilSurface(&m_pGPUDepthMeasurement)",
                                "CreateTexture(&m_pGPUTextureAnalyzer)"};
  for (const char* field : fields) {
    // The match stops at "(0x", so the text and the field are fixed but the error code that
    // follows is not.
    const std::string line =
        std::string("PPFX ERROR: CTextureUtil::InitializeDevice(): m_pGPUDevice->") + field + " failed (0x";
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  EXPECT_NE(util->m_pGPUTextureAnalyzer, nullptr);
  EXPECT_NE(util->m_pHeatShimmerIndexBuffer, nullptr);
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
  // The device was opened with the local allocator, so it has to go before that allocator is
  // detached. The pointer is nulled so that an assertion failing in between does not leave the
  // fixture a dead device, and a new one is then made for the fixture's own tear-down.
  kit->Release();
  kit = nullptr;
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
  kit = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(kit, nullptr);
}

}  // namespace life_cycle_test
