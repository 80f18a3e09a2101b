// The weighted composites over render textures: weights folded with the scale, the per-channel
// maximum, each source's sampler mode during the draw and after it, and refused input.
#include "GlareFixture.h"

namespace composite_test {

using namespace PPFX;
using glare::GlareTest;
using glare::Image;

namespace {

constexpr uint32_t kW = 8, kH = 8;

struct CompositeTest : GlareTest {
  void MakeSources(uint32_t n, uint32_t seed) {
    for (uint32_t j = 0; j < n; ++j) {
      images.push_back(glare::Noise(seed + j, 1.0f, kW * kH));
      sources.push_back(Source(images.back(), kW, kH));
    }
  }
  std::vector<Image> images;
  std::vector<CRenderTexture*> sources;
};

// The sum of the weighted sources times the scale, through the array form and both overloads,
// with and without weights; the vectors the compositing pass received show the folding.
TEST_F(CompositeTest, WeightedSumFoldsTheScaleIntoTheWeights) {
  MakeSources(3, 11);
  CRenderTexture* destination = Make(kW, kH);
  const float weights[12] = {0.5f, 0.25f, 1.0f, 1.0f, 0.75f, 0.5f, -0.25f, 0.5f, 0.125f, 1.5f, 0.5f, 0.0f};
  struct Case {
    const char* picture;
    uint32_t n;
    int form;  // 0 array, 1 two-texture overload, 2 three-texture overload
    bool weighted;
    float scale;
  } cases[] = {{"weighted_2_scale2", 2, 1, false, 2.0f},
               {"weighted_2_weights", 2, 0, true, 1.0f},
               {"weighted_3_weights_scale2", 3, 2, true, 2.0f},
               {"weighted_3_white", 3, 0, false, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    const float* w = c.weighted ? weights : nullptr;
    HRESULT result = E_FAIL;
    if (c.form == 0) {
      result = util->CompositeWeightedTextures(destination, c.n, sources.data(), w, c.scale, 1.0f, 0, false);
    } else if (c.form == 1) {
      result = util->CompositeWeightedTextures(destination, sources[0], sources[1], w, c.scale, 1.0f, 0, false);
    } else {
      result =
          util->CompositeWeightedTextures(destination, sources[0], sources[1], sources[2], w, c.scale, 1.0f, 0, false);
    }
    ASSERT_EQ(result, S_OK);
    const std::vector<float> uploaded = Vectors("afRGBA_Modulate", c.n);
    for (uint32_t i = 0; i < 4 * c.n; ++i) EXPECT_FLOAT_EQ(uploaded[i], (w != nullptr ? w[i] : 1.0f) * c.scale) << i;
    ExpectPixels(Read(destination, c.picture), kW, kH, [&](int x, int y) {
      Color s{};
      for (uint32_t j = 0; j < c.n; ++j) {
        for (int ch = 0; ch < 4; ++ch) s[ch] += (w != nullptr ? w[4 * j + ch] : 1.0f) * c.scale * images[j][y * kW + x][ch];
      }
      return s;
    }, 1e-5f);
  }
}

// colour x the per-channel maximum of the weighted sources.
TEST_F(CompositeTest, MaxColorLumGammaTakesTheWeightedMaximum) {
  MakeSources(3, 21);
  CRenderTexture* destination = Make(kW, kH);
  const float colour[4] = {0.5f, 1.5f, 1.0f, 2.0f};
  const float weights[3] = {1.0f, 0.6f, 1.4f};
  ASSERT_EQ(util->MaxColorLumGamma(destination, 3, sources.data(), colour, weights, 1.0f, 0, false), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MaxColorTn(3, 0));
  ExpectPixels(Read(destination, "maxcolorlumgamma_3"), kW, kH, [&](int x, int y) {
    Color top{};
    for (uint32_t j = 0; j < 3; ++j) {
      for (int ch = 0; ch < 4; ++ch) top[ch] = std::max(j == 0 ? -1e9f : top[ch], weights[j] * images[j][y * kW + x][ch]);
    }
    for (int ch = 0; ch < 4; ++ch) top[ch] *= colour[ch];
    return top;
  }, 1e-5f);
}

// A source smaller than the destination is read bilinear, even when it was set to point sampling,
// and every source gets its own mode back afterwards.
TEST_F(CompositeTest, SmallerSourcesAreReadBilinearAndModesComeBack) {
  constexpr uint32_t kSmall = 4;
  Image ramp(kSmall * kSmall);
  for (uint32_t i = 0; i < ramp.size(); ++i) {
    const float v = static_cast<float>(i % kSmall) / kSmall;
    ramp[i] = {v, v, v, 1.0f};
  }
  CRenderTexture* small = Source(ramp, kSmall, kSmall);
  MakeSources(1, 31);
  CRenderTexture* destination = Make(kW, kH);
  small->GetTexture()->SetSamplerStateMode(5);
  sources[0]->GetTexture()->SetSamplerStateMode(15);
  ASSERT_EQ(util->CompositeWeightedTextures(destination, sources[0], small, nullptr, 1.0f, 1.0f, 0, false), S_OK);
  EXPECT_EQ(small->GetTexture()->GetSamplerStateMode(), 5);
  EXPECT_EQ(sources[0]->GetTexture()->GetSamplerStateMode(), 15);
  // Destination pixel x maps to source coordinate (x + 0.5) / 2 - 0.5 texels of the small ramp
  // (clamped at the edges); point sampling would give steps.
  ExpectPixels(Read(destination, "weighted_bilinear"), kW, kH, [&](int x, int y) {
    const float s = std::clamp((static_cast<float>(x) + 0.5f) / 2.0f - 0.5f, 0.0f, kSmall - 1.0f);
    const float v = s / kSmall;
    const Color& a = images[0][y * kW + x];
    return Color{a[0] + v, a[1] + v, a[2] + v, a[3] + 1.0f};
  }, 1e-5f);
}

// Refused input changes nothing: no technique, no sampler mode, no pixel. A destination that
// cannot be bound is returned as a failure with every source's mode written back.
TEST_F(CompositeTest, BadInputAndFailedBindsChangeNothing) {
  MakeSources(2, 41);
  CRenderTexture* destination = Make(kW, kH);
  CRenderTexture* unbindable = Make(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, false);
  std::vector<CRenderTexture*> seventeen(17, sources[0]);
  CRenderTexture* const withNull[2] = {sources[0], nullptr};
  const float colour[4] = {1, 1, 1, 1};
  for (CRenderTexture* s : sources) s->GetTexture()->SetSamplerStateMode(9);
  SelectSentinel();
  struct Case {
    const char* what;
    CRenderTexture* destination;
    uint32_t n;
    CRenderTexture* const* sources;
    HRESULT expected;
  } cases[] = {{"no sources", destination, 0, sources.data(), E_INVALIDARG},
               {"seventeen", destination, 17, seventeen.data(), E_INVALIDARG},
               {"null source", destination, 2, withNull, E_INVALIDARG},
               {"null array", destination, 2, nullptr, E_INVALIDARG},
               {"no destination", nullptr, 2, sources.data(), E_INVALIDARG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(util->CompositeWeightedTextures(c.destination, c.n, c.sources, nullptr, 2.0f, 1.0f, 0, false), c.expected);
    EXPECT_EQ(util->MaxColorLumGamma(c.destination, c.n, c.sources, colour, nullptr, 1.0f, 0, false), c.expected);
    EXPECT_EQ(Current(), Sentinel());
    for (CRenderTexture* s : sources) EXPECT_EQ(s->GetTexture()->GetSamplerStateMode(), 9);
  }
  EXPECT_EQ(util->MaxColorLumGamma(destination, 2, sources.data(), nullptr, nullptr, 1.0f, 0, false), E_INVALIDARG);

  EXPECT_LT(util->CompositeWeightedTextures(unbindable, 2, sources.data(), nullptr, 2.0f, 1.0f, 0, false), 0);
  EXPECT_LT(util->MaxColorLumGamma(unbindable, 2, sources.data(), colour, nullptr, 1.0f, 0, false), 0);
  EXPECT_EQ(Current(), Sentinel());
  for (CRenderTexture* s : sources) EXPECT_EQ(s->GetTexture()->GetSamplerStateMode(), 9);

  CTextureUtil bare("bare");
  EXPECT_EQ(bare.CompositeWeightedTextures(destination, 2, sources.data(), nullptr, 1.0f, 1.0f, 0, false), E_FAIL);
  EXPECT_EQ(bare.MaxColorLumGamma(destination, 2, sources.data(), colour, nullptr, 1.0f, 0, false), E_FAIL);
}

}  // namespace

}  // namespace composite_test
