// The pyramid Gaussian: which level it blurs on, the resamples down and up, the blend between two
// levels, and a large blur of a delta against the Gaussian it stands for.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "PassRecorder.h"

namespace filter {
namespace {

using PPFX::CRenderTexture;

struct Pyramid {
  std::vector<CRenderTexture*> entries;  // level k + 1 at 2k, its temporary at 2k + 1
};

struct GaussianBlurTest : RecordingTest {
  // A source of w x h with its temporary, level-0 result, destination and `levels` levels.
  void Build(uint32_t w, uint32_t h, int levels, const Image& image) {
    source = Half16(image, w, h);
    temporary = Target(w, h);
    levelZero = Target(w, h);
    destination = Target(w, h);
    names = {{View(source), "S"}, {View(temporary), "T"}, {View(levelZero), "Z"}, {View(destination), "D"}};
    pyramid.clear();
    for (int k = 1; k <= levels; ++k) {
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
      pyramid.push_back(Target(w, h));
      pyramid.push_back(Target(w, h));
      names[View(pyramid[pyramid.size() - 2])] = "L" + std::to_string(k);
      names[View(pyramid.back())] = "T" + std::to_string(k);
    }
  }
  // The targets of the recorded passes, by name.
  std::string Targets() {
    std::string out;
    for (const RecordedPass& p : Passes()) out += (out.empty() ? "" : " ") + names[p.target];
    return out;
  }

  CRenderTexture* source = nullptr;
  CRenderTexture* temporary = nullptr;
  CRenderTexture* levelZero = nullptr;
  CRenderTexture* destination = nullptr;
  std::vector<CRenderTexture*> pyramid;
  std::map<ID3D11RenderTargetView*, std::string> names;
};

TEST_F(GaussianBlurTest, LevelAndBlendFollowTheSigma) {
  struct Case {
    const char* name;
    float sigma;
    int levels;
    bool withLevelZero;
    std::string targets;
    int gaussianPass;  // index of the first pass of the main Gaussian
    int level;         // its level: the sigma is divided by 2^level
    float blend;       // G, 0 without a composite
  } cases[] = {
      // Sigma 3, threshold 4: d = 0.585, the top level and no blend.
      {"s3", 3.0f, 3, true, "T D", 0, 0, 0.0f},
      // Sigma 24: d = 3.585, level 3 with f = 0.585 < 0.65; up to level 2, then the destination.
      {"s24", 24.0f, 3, true, "L1 L2 L3 T3 L3 L2 D", 3, 3, 0.0f},
      // Two levels only: level 2, f = 0.
      {"s24_two_levels", 24.0f, 2, true, "L1 L2 T2 L2 L1 D", 2, 2, 0.0f},
      // d = 0.9 at the top: G = (0.9 - 0.75) / 0.25; the full-size blur goes to the level-0
      // result (else into the source), level 1 is blurred with half the sigma.
      {"blend_top", 4.0f * std::pow(2.0f, -0.1f), 3, true, "L1 T Z T1 L1 D", 1, 0, 0.6f},
      {"blend_top_in_source", 4.0f * std::pow(2.0f, -0.1f), 3, false, "L1 T S T1 L1 D", 1, 0, 0.6f},
      // d = 1.8: level 1, G = (0.8 - 0.65) / 0.35; level 2 is resampled up into level 1's temporary.
      {"blend_level1", 4.0f * std::pow(2.0f, 0.8f), 3, true, "L1 L2 T1 L1 T2 L2 T1 D", 2, 1, 0.15f / 0.35f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(64, 48, c.levels, glare::Noise(5, 1.0f, 64 * 48));
    const float sigma[4] = {c.sigma, c.sigma, c.sigma, c.sigma};
    Passes().clear();
    ASSERT_EQ(util->GaussianBlurFilter(source, temporary, c.withLevelZero ? levelZero : nullptr, destination, sigma,
                                       2.0f, -9.0f, 0, nullptr, c.levels, pyramid.data(), 4.0f, 2, false, false, false,
                                       0, 0),
              S_OK);
    EXPECT_EQ(Targets(), c.targets);
    const std::vector<RecordedPass> passes = Passes();
    ASSERT_EQ(passes.size(), static_cast<size_t>(std::count(c.targets.begin(), c.targets.end(), ' ') + 1));
    // The main Gaussian's taps are those of GaussianFilter with sigma / 2^level.
    Passes().clear();
    const float scaled = std::ldexp(c.sigma, -c.level);
    const float reduced[4] = {scaled, scaled, scaled, scaled};
    ASSERT_EQ(util->GaussianFilter(source, temporary, destination, reduced, 2.0f, -9.0f, 0, nullptr, false, false,
                                   false, 0, 0),
              S_OK);
    ASSERT_EQ(Passes().size(), 2u);
    for (uint32_t i = 0; i < 9; ++i) {
      EXPECT_FLOAT_EQ(passes[c.gaussianPass].Weight(i)[0], Passes()[0].Weight(i)[0]) << i;
      EXPECT_FLOAT_EQ(passes[c.gaussianPass + 1].Weight(i)[0], Passes()[1].Weight(i)[0]) << i;
    }
    // The blend weighs the two images (1 - G) and G.
    if (c.blend != 0.0f) {
      const RecordedPass& composite = passes.back();
      for (int ch = 0; ch < 4; ++ch) {
        EXPECT_NEAR(composite.modulate.at(ch), 1.0f - c.blend, 1e-6f) << ch;
        EXPECT_NEAR(composite.modulate.at(4 + ch), c.blend, 1e-6f) << ch;
      }
    }
  }
}

TEST_F(GaussianBlurTest, FirstStepSkipsLevelsOnlyOnALargeSource) {
  // Level 1 at exactly half of a source wider than 2 x 320 lets the first step go level step
  // levels at once (log2 of it); a level step below 2 goes one level per step instead of never
  // arriving.
  struct Case {
    uint32_t width;
    int32_t step;
    std::string targets;
  } cases[] = {
      {644, 4, "L2 L3 T3 L3 L2 D"},
      {644, 8, "L3 T3 L3 L2 D"},
      {644, 1, "L1 L2 L3 T3 L3 L2 D"},
      {644, 0, "L1 L2 L3 T3 L3 L2 D"},
      {636, 4, "L1 L2 L3 T3 L3 L2 D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " step " + std::to_string(c.step));
    Build(c.width, 8, 3, Image(c.width * 8, Color{1, 1, 1, 1}));
    const float sigma[4] = {24, 24, 24, 24};
    Passes().clear();
    ASSERT_EQ(util->GaussianBlurFilter(source, temporary, nullptr, destination, sigma, 1.0f, -3.0f, 0, nullptr, 3,
                                       pyramid.data(), 4.0f, c.step, false, false, false, 0, 0),
              S_OK);
    EXPECT_EQ(Targets(), c.targets);
  }
}

TEST_F(GaussianBlurTest, RefusesMissingTexturesAndPyramids) {
  Build(32, 32, 2, Delta(32, 32));
  const float sigma[4] = {24, 24, 24, 24};
  PPFX::CTextureUtil bare("bare");
  EXPECT_EQ(bare.GaussianBlurFilter(source, temporary, nullptr, destination, sigma, 1.0f, 0.01f, 0, nullptr, 2,
                                    pyramid.data(), 4.0f, 2, false, false, false, 0, 0),
            E_FAIL);
  CRenderTexture* empty = Make(16, 16, DXGI_FORMAT_R16G16B16A16_FLOAT, false);
  std::vector<CRenderTexture*> holed = pyramid;
  holed[3] = nullptr;
  std::vector<CRenderTexture*> unmade = pyramid;
  unmade[2] = empty;
  struct Case {
    const char* name;
    CRenderTexture* source;
    CRenderTexture* zero;
    const float* sigma;
    int levels;
    CRenderTexture* const* pyramid;
  } cases[] = {
      {"no source", nullptr, nullptr, sigma, 2, pyramid.data()},
      {"unmade level zero", source, empty, sigma, 2, pyramid.data()},
      {"no sigma", source, nullptr, nullptr, 2, pyramid.data()},
      {"negative levels", source, nullptr, sigma, -1, pyramid.data()},
      {"no pyramid", source, nullptr, sigma, 2, nullptr},
      {"missing entry", source, nullptr, sigma, 2, holed.data()},
      {"unmade entry", source, nullptr, sigma, 2, unmade.data()},
  };
  SelectSentinel();
  for (const Case& c : cases) {
    EXPECT_EQ(util->GaussianBlurFilter(c.source, temporary, c.zero, destination, c.sigma, 1.0f, 0.01f, 0, nullptr,
                                       c.levels, c.pyramid, 4.0f, 2, false, false, false, 0, 0),
              E_INVALIDARG)
        << c.name;
  }
  EXPECT_TRUE(Passes().empty());
  EXPECT_EQ(Current(), Sentinel());
  // Without levels a sigma far above the threshold stays at the top.
  EXPECT_EQ(util->GaussianBlurFilter(source, temporary, nullptr, destination, sigma, 1.0f, -9.0f, 0, nullptr, 0,
                                     nullptr, 4.0f, 2, false, false, false, 0, 0),
            S_OK);
  EXPECT_EQ(Targets(), "T D");
}

// Mass, centre and spread of the red channel of an n x n picture.
struct Moments {
  double mass = 0.0, mx = 0.0, my = 0.0, sx = 0.0, sy = 0.0;
  Moments(const Image& got, uint32_t n) {
    for (uint32_t y = 0; y < n; ++y) {
      for (uint32_t x = 0; x < n; ++x) {
        const double v = got[y * n + x][0];
        mass += v;
        mx += v * x;
        my += v * y;
      }
    }
    mx /= mass;
    my /= mass;
    for (uint32_t y = 0; y < n; ++y) {
      for (uint32_t x = 0; x < n; ++x) {
        const double v = got[y * n + x][0];
        sx += v * (x - mx) * (x - mx);
        sy += v * (y - my) * (y - my);
      }
    }
    sx = std::sqrt(sx / mass);
    sy = std::sqrt(sy / mass);
  }
};

// Just below the threshold the top level's blur is blended with level 1's. Drawn in place (the
// destination is the source, or the level-0 result is the destination), the blend used to read
// the picture it was drawing into and came out dimmer or was refused; it now draws the Gaussian of
// the source, as it does into a destination of its own.
TEST_F(FilterTest, GaussianBlurFilterBlendingLevelsInPlaceIsTheGaussian) {
  constexpr uint32_t n = 64;
  constexpr float kMass = 1000.0f;
  struct Case {
    const char* name;
    float sigma;
    bool inSource;  // the destination is the source; else the level-0 result is the destination
  } cases[] = {{"sigma 3.4 in the source", 3.4f, true},
               {"sigma 3.9 in the source", 3.9f, true},
               {"sigma 3.6 through the level-0 result", 3.6f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRenderTexture* source = Half16(Delta(n, n, kMass), n, n);
    CRenderTexture* temporary = Target(n, n);
    CRenderTexture* destination = c.inSource ? source : Target(n, n);
    std::vector<CRenderTexture*> pyramid;
    for (uint32_t k = 1, size = n / 2; k <= 2; ++k, size /= 2) {
      pyramid.push_back(Target(size, size));
      pyramid.push_back(Target(size, size));
    }
    const float sigma[4] = {c.sigma, c.sigma, c.sigma, c.sigma};
    ASSERT_EQ(util->GaussianBlurFilter(source, temporary, c.inSource ? nullptr : destination, destination, sigma, 1.0f,
                                       0.002f, 0, nullptr, 2, pyramid.data(), 4.0f, 2, false, false, false, 0, 0),
              S_OK);
    const Image got = Read(destination, std::string("gauss_blur_blend_in_place_") + (c.inSource ? "source" : "zero") +
                                            "_" + std::to_string(static_cast<int>(c.sigma * 10)));
    const Moments m(got, n);
    EXPECT_NEAR(m.mass, kMass, 0.01 * kMass);
    EXPECT_NEAR(m.mx, n / 2.0, 0.5);
    EXPECT_NEAR(m.my, n / 2.0, 0.5);
    EXPECT_NEAR(m.sx, c.sigma, 0.1 * c.sigma);
    EXPECT_NEAR(m.sy, c.sigma, 0.1 * c.sigma);
    const double peak = kMass / (2.0 * 3.14159265358979 * c.sigma * c.sigma);
    double worst = 0.0;
    for (uint32_t y = 0; y < n; ++y) {
      for (uint32_t x = 0; x < n; ++x) {
        const double r2 = (x - n / 2.0) * (x - n / 2.0) + (y - n / 2.0) * (y - n / 2.0);
        worst = std::max(worst, std::fabs(got[y * n + x][0] - peak * std::exp(-r2 / (2.0 * c.sigma * c.sigma))));
      }
    }
    EXPECT_LT(worst, 0.2 * peak);
  }
}

TEST_F(FilterTest, GaussianBlurFilterOfADeltaIsCloseToTheGaussian) {
  constexpr uint32_t n = 256;
  constexpr float kSigma = 24.0f;
  constexpr float kMass = 1000.0f;
  CRenderTexture* source = Half16(Delta(n, n, kMass), n, n);
  CRenderTexture* temporary = Target(n, n);
  CRenderTexture* destination = Target(n, n);
  std::vector<CRenderTexture*> pyramid;
  for (uint32_t k = 1, size = n / 2; k <= 4; ++k, size /= 2) {
    pyramid.push_back(Target(size, size));
    pyramid.push_back(Target(size, size));
  }
  const float sigma[4] = {kSigma, kSigma, kSigma, kSigma};
  ASSERT_EQ(util->GaussianBlurFilter(source, temporary, nullptr, destination, sigma, 1.0f, 0.002f, 0, nullptr, 4,
                                     pyramid.data(), 4.0f, 2, false, false, false, 0, 0),
            S_OK);
  const Image got = Read(destination, "gauss_blur_s24_delta");
  // Mass, centre and spread of the red channel.
  double mass = 0.0, mx = 0.0, my = 0.0;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const double v = got[y * n + x][0];
      mass += v;
      mx += v * x;
      my += v * y;
    }
  }
  mx /= mass;
  my /= mass;
  double vx = 0.0, vy = 0.0;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const double v = got[y * n + x][0];
      vx += v * (x - mx) * (x - mx);
      vy += v * (y - my) * (y - my);
    }
  }
  // The blur runs on level 3 with sigma 3; the resamples down and up add blur of their own (the
  // spread comes out near 25.8 texels), so the tolerances are: mass within 1 %, centre within one
  // texel, spread within 10 % of 24, and every texel within 20 % of the Gaussian's peak.
  EXPECT_NEAR(mass, kMass, 0.01 * kMass);
  EXPECT_NEAR(mx, n / 2.0, 1.0);
  EXPECT_NEAR(my, n / 2.0, 1.0);
  EXPECT_NEAR(std::sqrt(vx / mass), kSigma, 0.1 * kSigma);
  EXPECT_NEAR(std::sqrt(vy / mass), kSigma, 0.1 * kSigma);
  const double peak = kMass / (2.0 * 3.14159265358979 * kSigma * kSigma);
  double worst = 0.0;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const double r2 = (x - mx) * (x - mx) + (y - my) * (y - my);
      const double want = peak * std::exp(-r2 / (2.0 * kSigma * kSigma));
      worst = std::max(worst, std::fabs(got[y * n + x][0] - want));
    }
  }
  EXPECT_LT(worst, 0.2 * peak);
  // The other channels carry the same.
  EXPECT_FLOAT_EQ(got[(n / 2) * n + n / 2][1], got[(n / 2) * n + n / 2][0]);
}

}  // namespace
}  // namespace filter
