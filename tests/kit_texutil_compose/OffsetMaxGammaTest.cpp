// The texture-count passes beyond the plain sum: offset and limits, the per-channel maximum, and
// the luminance gamma of both, in pixels against CPU references; their walks and hand-overs.
#include <algorithm>

#include "ComposeFixture.h"

using namespace PPFX;
using compose::ComposeTest;
using compose::Image;
using compose::kH;
using compose::kW;

namespace {

struct Inputs {
  std::vector<Image> images;
  std::vector<CRenderTexture*> sources;
  std::vector<IGPUTexture*> textures;
};

struct ComposeCountTest : ComposeTest {
  Inputs Make(uint32_t n, uint32_t seed, float scale = 2.0f, DXGI_FORMAT format = DXGI_FORMAT_R32G32B32A32_FLOAT) {
    Inputs in;
    for (uint32_t j = 0; j < n; ++j) {
      in.images.push_back(compose::MakeImage(seed + j, scale, format));
      in.sources.push_back(Source(in.images.back(), format));
      in.textures.push_back(in.sources.back()->GetTexture());
    }
    return in;
  }
};

// An independent reference of the luminance gamma: l -> l^x at constant chromaticity.
Color LumGamma(Color c, float gamma) {
  const double l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  const double k = l > 0.0 ? std::pow(l, 1.0 / gamma) / l : 0.0;
  for (int ch = 0; ch < 3; ++ch) c[ch] = static_cast<float>(c[ch] * k);
  return c;
}

// Sums with a negative weight clamp at 0 under the default limits; a caller's block offsets and
// clamps; pair 3 clamps in linear colour and then encodes. Three textures have no technique.
TEST_F(ComposeCountTest, MadOffsetAddsAndClampsInLinearColour) {
  const Inputs in = Make(2, 61);
  const float colors[8] = {1.0f, 0.5f, -0.5f, 1.0f, -1.0f, -0.25f, 0.5f, 0.0f};
  const float block[12] = {0.1f, -0.2f, 0.3f, 0.0f, 0.2f, 0.0f, 0.1f, 0.25f, 0.9f, 0.8f, 0.7f, 0.75f};
  struct Case {
    const char* picture;
    uint32_t n, pair;
    const float* offsets;
    bool renderTextures;
  } cases[] = {{"madoffset_default", 2, 0, nullptr, false},
               {"madoffset_block", 2, 0, block, true},
               {"madoffset_reinhard", 1, 3, block, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    const HRESULT result =
        c.renderTextures
            ? util->DrawRectGPU_MadOffsetTn(0, 0, kW, kH, 0, 0, 1, 1, c.n, in.sources.data(), colors, c.offsets, c.pair, 0)
            : util->DrawRectGPU_MadOffsetTn(0, 0, kW, kH, 0, 0, 1, 1, c.n, in.textures.data(), colors, c.offsets,
                                            c.pair, 0);
    ASSERT_GE(result, 0);
    EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MadOffsetTn(static_cast<int32_t>(c.n), static_cast<int32_t>(c.pair)));
    ExpectPixels(Result(c.picture), [&](int x, int y) {
      Color s{};
      for (uint32_t j = 0; j < c.n; ++j) {
        const Color t = At(in.images[j], x, y);
        for (int ch = 0; ch < 4; ++ch) s[ch] += colors[4 * j + ch] * t[ch];
      }
      for (int ch = 0; ch < 4; ++ch) {
        const float offset = c.offsets != nullptr ? c.offsets[ch] : 0.0f;
        const float lower = c.offsets != nullptr ? c.offsets[4 + ch] : 0.0f;
        const float upper = c.offsets != nullptr ? c.offsets[8 + ch] : 64512.0f;
        s[ch] = std::min(std::max(s[ch] + offset, lower), upper);
      }
      texutil::EncodePair(c.pair, factors, s.data());
      return s;
    }, 1e-5f, 0, 1e-6f);
  }
  const Inputs three = Make(3, 65);
  EXPECT_EQ(util->DrawRectGPU_MadOffsetTn(0, 0, kW, kH, 0, 0, 1, 1, 3, three.textures.data(), nullptr, nullptr, 0, 0),
            E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_MadOffsetTn(0, 0, kW, kH, 0, 0, 1, 1, 2, static_cast<IGPUTexture* const*>(nullptr),
                                          nullptr, nullptr, 0, 0),
            E_INVALIDARG);
}

// colour x the per-channel maximum of the weighted textures; eleven textures walk to twelve; one
// texture is the plain sum with the weighted colour and selects no maximum technique.
TEST_F(ComposeCountTest, MaxColorTakesTheWeightedMaximumPerChannel) {
  const Inputs in = Make(11, 71);
  const float colour[4] = {0.5f, 1.5f, 1.0f, 2.0f};
  std::vector<float> weights(11);
  for (uint32_t j = 0; j < 11; ++j) weights[j] = 0.6f + 0.15f * static_cast<float>(j % 4);
  struct Case {
    const char* picture;
    uint32_t n, row;
    bool weighted;
  } cases[] = {{"maxcolor_3", 3, 3, true}, {"maxcolor_11", 11, 12, false}, {"maxcolor_1", 1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    const float* w = c.weighted ? weights.data() : nullptr;
    ASSERT_GE(util->DrawRectGPU_MaxColorTn(0, 0, kW, kH, 0, 0, 1, 1, c.n, in.sources.data(), colour, w, 0, 0), 0);
    EXPECT_EQ(Current(), c.n == 1 ? util->m_shaderSet.GetHandle_tech_MadTn(1, 0)
                                  : util->m_shaderSet.GetHandle_tech_MaxColorTn(static_cast<int32_t>(c.row), 0));
    ExpectPixels(Result(c.picture), [&](int x, int y) {
      Color top{};
      for (uint32_t j = 0; j < c.n; ++j) {
        const Color t = At(in.images[j], x, y);
        for (int ch = 0; ch < 4; ++ch) {
          const float v = (w != nullptr ? w[j] : 1.0f) * t[ch];
          top[ch] = j == 0 ? v : std::max(top[ch], v);
        }
      }
      for (int ch = 0; ch < 4; ++ch) top[ch] *= colour[ch];
      return top;
    }, 1e-5f, 0, 1e-6f);
  }
  EXPECT_EQ(util->DrawRectGPU_MaxColorTn(0, 0, kW, kH, 0, 0, 1, 1, 2, in.sources.data(), nullptr, nullptr, 0, 0),
            E_INVALIDARG);
  EXPECT_EQ(util->DrawRectGPU_MaxColorTn(0, 0, kW, kH, 0, 0, 1, 1, 17, in.sources.data(), colour, nullptr, 0, 0),
            E_NOTIMPL);
}

// At gamma 2.2 the result's luminance is raised to 1/2.2 at constant chromaticity, for the sum and
// for the maximum (one texture included); RGBA16F sources.
TEST_F(ComposeCountTest, LuminanceGammaFormsRaiseTheLuminance) {
  constexpr DXGI_FORMAT kHalf = DXGI_FORMAT_R16G16B16A16_FLOAT;
  const Inputs in = Make(3, 81, 1.5f, kHalf);
  const float colors[12] = {0.5f, 0.4f, 0.3f, 1.0f, 0.25f, 0.5f, 0.75f, 0.5f, 0.2f, 0.2f, 0.2f, 0.2f};
  const float colour[4] = {0.8f, 1.2f, 1.0f, 1.0f};
  const float weights[3] = {1.0f, 0.7f, 1.3f};
  struct Case {
    const char* picture;
    bool max;
    uint32_t n;
  } cases[] = {{"madlumgamma_3", false, 3}, {"maxcolorlumgamma_2", true, 2}, {"maxcolorlumgamma_1", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    if (c.max) {
      ASSERT_GE(util->DrawRectGPU_MaxColorLumGammaTn(0, 0, kW, kH, 0, 0, 1, 1, 2.2f, c.n, in.sources.data(), colour,
                                                     weights, 0, 0),
                0);
      EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MaxColorLumGammaTn(static_cast<int32_t>(c.n), 0));
    } else {
      ASSERT_GE(util->DrawRectGPU_MadLumGammaTn(0, 0, kW, kH, 0, 0, 1, 1, 2.2f, c.n, in.sources.data(), colors, 0, 0),
                0);
      EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MadLumGammaTn(static_cast<int32_t>(c.n), 0));
    }
    ExpectPixels(Result(c.picture), [&](int x, int y) {
      Color r{};
      for (uint32_t j = 0; j < c.n; ++j) {
        const Color t = At(in.images[j], x, y);
        for (int ch = 0; ch < 4; ++ch) {
          const float v = c.max ? weights[j] * t[ch] : colors[4 * j + ch] * t[ch];
          r[ch] = c.max ? (j == 0 ? v : std::max(r[ch], v)) : r[ch] + v;
        }
      }
      if (c.max) {
        for (int ch = 0; ch < 4; ++ch) r[ch] *= colour[ch];
      }
      return LumGamma(r, 2.2f);
    }, 1e-5f, 0, 1e-5f);
  }
}

// Gamma 1, 0 and -2 hand over to the plain passes: the same technique and the very same pixels.
TEST_F(ComposeCountTest, NeutralGammasAreThePlainPasses) {
  const Inputs in = Make(3, 91);
  const float colors[12] = {0.5f, 0.4f, 0.3f, 1.0f, 0.25f, 0.5f, 0.75f, 0.5f, 0.2f, 0.2f, 0.2f, 0.2f};
  const float colour[4] = {0.8f, 1.2f, 1.0f, 1.0f};
  ASSERT_GE(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 3, in.sources.data(), colors, 0, 0), 0);
  const uint32_t sum = Current();
  const std::vector<Color> sumPixels = Result("neutral_madtn");
  ASSERT_GE(util->DrawRectGPU_MaxColorTn(0, 0, kW, kH, 0, 0, 1, 1, 3, in.sources.data(), colour, nullptr, 0, 0), 0);
  const uint32_t max = Current();
  const std::vector<Color> maxPixels = Result("neutral_maxcolor");
  for (float gamma : {1.0f, 0.0f, -2.0f}) {
    SCOPED_TRACE(gamma);
    ASSERT_GE(util->DrawRectGPU_MadLumGammaTn(0, 0, kW, kH, 0, 0, 1, 1, gamma, 3, in.textures.data(), colors, 0, 0), 0);
    EXPECT_EQ(Current(), sum);
    EXPECT_EQ(Result("neutral_madlumgamma"), sumPixels);
    ASSERT_GE(util->DrawRectGPU_MaxColorLumGammaTn(0, 0, kW, kH, 0, 0, 1, 1, gamma, 3, in.textures.data(), colour,
                                                   nullptr, 0, 0),
              0);
    EXPECT_EQ(Current(), max);
    EXPECT_EQ(Result("neutral_maxcolorlumgamma"), maxPixels);
  }
  EXPECT_EQ(util->DrawRectGPU_MadLumGammaTn(0, 0, kW, kH, 0, 0, 1, 1, NAN, 3, in.textures.data(), colors, 0, 0),
            E_INVALIDARG);
}

// Thirteen textures walk to the sixteen-texture technique, whose elements 13-15 are unbound though
// the previous pass left textures there.
TEST_F(ComposeCountTest, MadLumGammaWalksToSixteenAndUnbindsTheRest) {
  const Inputs in = Make(16, 101, 0.25f);
  ASSERT_GE(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 16, in.textures.data(), nullptr, 0, 0), 0);
  StartJournal();
  ASSERT_GE(util->DrawRectGPU_MadLumGammaTn(0, 0, kW, kH, 0, 0, 1, 1, 2.2f, 13, in.sources.data(), nullptr, 0, 0), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MadLumGammaTn(16, 0));
  const std::vector<std::string> binds = Calls("PSSetShaderResources");
  ASSERT_FALSE(binds.empty());
  for (uint32_t j = 13; j < 16; ++j) {
    const std::string stale = Id(in.textures[j]->GetD3DShaderResourceView());
    for (const std::string& args : binds) EXPECT_EQ(args.find(stale), std::string::npos) << j << ": " << args;
  }
  const std::string last = Id(in.textures[12]->GetD3DShaderResourceView());
  EXPECT_TRUE(std::any_of(binds.begin(), binds.end(),
                          [&](const std::string& args) { return args.find(last) != std::string::npos; }));
  ExpectPixels(Result("madlumgamma_13"), [&](int x, int y) {
    Color s{};
    for (uint32_t j = 0; j < 13; ++j) {
      const Color t = At(in.images[j], x, y);
      for (int ch = 0; ch < 4; ++ch) s[ch] += t[ch];
    }
    return LumGamma(s, 2.2f);
  }, 1e-5f, 0, 1e-5f);
}

}  // namespace
