// The Gaussians: the two-pass filter against a CPU separable convolution, its tap counts and
// dispatch to the fixed-size filters as drawn, the 31-tap plain-colour filter and its hand-over,
// and the one-pass square kernels.
#include <algorithm>
#include <cmath>
#include <string>

#include "PassRecorder.h"

namespace filter {
namespace {

using PPFX::CRenderTexture;

float Gauss(float t, float sigma) { return std::exp(-(t * t) / (2.0f * sigma * sigma)); }

// The texel weights of a Gaussian kernel that spans +-extent texels and is divided by its sum,
// of which the taps within +-reach are drawn.
std::vector<float> TexelWeights(float sigma, int extent, int reach) {
  float total = 0.0f;
  for (int t = -extent; t <= extent; ++t) total += Gauss(static_cast<float>(t), sigma);
  std::vector<float> w;
  for (int t = -reach; t <= reach; ++t) w.push_back(Gauss(static_cast<float>(t), sigma) / total);
  return w;
}

// The 2-D taps of per-channel separable kernels (index t - (-reach)), times scale x colour.
std::vector<Tap> Separable(const std::array<std::vector<float>, 4>& w, float scale, const float* colour4) {
  const int reach = static_cast<int>(w[0].size() / 2);
  std::vector<Tap> taps;
  for (int y = -reach; y <= reach; ++y) {
    for (int x = -reach; x <= reach; ++x) {
      Tap t{static_cast<float>(x), static_cast<float>(y), {}};
      for (int c = 0; c < 4; ++c) t.w[c] = w[c][x + reach] * w[c][y + reach] * scale * colour4[c];
      taps.push_back(t);
    }
  }
  return taps;
}

// The separable convolution on the CPU, row pass then column pass, clamped at the borders like
// the device's addressing; per-channel weights of taps -reach..reach, times scale x colour.
Image ConvolveSeparable(const Image& image, uint32_t w, uint32_t h, const std::array<std::vector<float>, 4>& k,
                        float scale, const float* colour4) {
  const int reach = static_cast<int>(k[0].size() / 2);
  const int W = static_cast<int>(w), H = static_cast<int>(h);
  Image rows(image.size()), out(image.size());
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (int t = -reach; t <= reach; ++t) sum += k[c][t + reach] * Half(image[y * W + std::clamp(x + t, 0, W - 1)][c]);
        rows[y * W + x][c] = sum;
      }
    }
  }
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (int t = -reach; t <= reach; ++t) sum += k[c][t + reach] * rows[std::clamp(y + t, 0, H - 1) * W + x][c];
        out[y * W + x][c] = sum * scale * colour4[c];
      }
    }
  }
  return out;
}

constexpr uint32_t kBigW = 44;
constexpr uint32_t kBigH = 40;

TEST_F(FilterTest, GaussianFilterMax29x29MatchesTheCpuSeparableConvolution) {
  struct Case {
    const char* name;
    float sigma[4];
    float cutoff;
    bool point;
    float colour[4];
    int extent;  // half width of the kernel the weights are divided over (7 point, 14 bilinear)
    int reach;   // texels reached
  } cases[] = {
      // Cut-off 0.005 stops sigma 1.5 at index 5: 5 bilinear taps or 9 point taps, both to +-4.
      {"s1.5_bilinear", {1.5f, 1.5f, 1.5f, 1.5f}, 0.005f, false, {1, 1, 1, 1}, 14, 4},
      {"s1.5_point", {1.5f, 1.5f, 1.5f, 1.5f}, 0.005f, true, {1, 1, 1, 1}, 7, 4},
      // The whole kernel: 15 bilinear taps reach 14 texels, 15 point taps 7.
      {"s4_bilinear", {4, 4, 4, 4}, -15.0f, false, {0.5f, 1.0f, 2.0f, 1.0f}, 14, 14},
      {"s4_point", {4, 4, 4, 4}, -8.0f, true, {2, 2, 2, 2}, 7, 7},
  };
  const Image noise = glare::Noise(17, 1.0f, kBigW * kBigH);
  const Image delta = Delta(kBigW, kBigH);
  for (const Case& c : cases) {
    for (const Image* image : {&delta, &noise}) {
      const std::string name = std::string("gauss29_") + c.name + (image == &delta ? "_delta" : "_noise");
      CRenderTexture* source = Half16(*image, kBigW, kBigH);
      CRenderTexture* temporary = Target(kBigW, kBigH);
      CRenderTexture* destination = Target(kBigW, kBigH);
      ASSERT_EQ(util->GaussianFilterMax29x29_2Pass(source, temporary, destination, c.sigma, 3.0f, c.cutoff, 0,
                                                   c.colour, false, false, c.point, 0, 0),
                S_OK)
          << name;
      std::array<std::vector<float>, 4> w;
      for (int ch = 0; ch < 4; ++ch) w[ch] = TexelWeights(c.sigma[ch], c.extent, c.reach);
      const Image want = ConvolveSeparable(*image, kBigW, kBigH, w, 3.0f, c.colour);
      ExpectInterior(Read(destination, name), want, kBigW, kBigH, c.reach, 2e-3f, name);
    }
  }
}

TEST_F(FilterTest, GaussianFilterMax29x29KeepsEachChannelsSigma) {
  // Unequal sigmas with the first positive take point taps, one kernel per channel.
  const float sigma[4] = {1.0f, 2.5f, 1.5f, 0.5f};
  const Image image = glare::Noise(23, 1.0f, kBigW * kBigH);
  CRenderTexture* source = Half16(image, kBigW, kBigH);
  CRenderTexture* temporary = Target(kBigW, kBigH);
  CRenderTexture* destination = Target(kBigW, kBigH);
  ASSERT_EQ(util->GaussianFilterMax29x29_2Pass(source, temporary, destination, sigma, 1.0f, -8.0f, 0, nullptr, false,
                                               false, false, 0, 0),
            S_OK);
  std::array<std::vector<float>, 4> w;
  for (int ch = 0; ch < 4; ++ch) w[ch] = TexelWeights(sigma[ch], 7, 7);
  const float white[4] = {1, 1, 1, 1};
  const Image want = ConvolveSeparable(image, kBigW, kBigH, w, 1.0f, white);
  ExpectInterior(Read(destination, "gauss29_per_channel"), want, kBigW, kBigH, 7, 2e-3f, "per channel");
}

// The fixed-radius two-pass Gaussians: 2R + 1 texels per axis, each channel's weights divided by
// their sum, the colour once; merged bilinear taps land on the same convolution as point taps.
TEST_F(FilterTest, FixedRadiusGaussiansMatchTheCpuSeparableConvolution) {
  struct Case {
    const char* name;
    int radius;
    float sigma[4];
    bool point;
  } cases[] = {
      {"r1_bilinear", 1, {0.8f, 0.8f, 0.8f, 0.8f}, false},
      {"r3_bilinear", 3, {1.5f, 1.5f, 1.5f, 1.5f}, false},
      {"r5_bilinear", 5, {2.5f, 2.5f, 2.5f, 2.5f}, false},
      {"r3_point", 3, {1.5f, 1.5f, 1.5f, 1.5f}, true},
      // Unequal sigmas with the first positive take point taps, one kernel per channel.
      {"r1_channels", 1, {0.6f, 1.2f, 0.9f, 2.0f}, false},
      {"r5_channels", 5, {1.0f, 3.0f, 2.0f, 1.5f}, false},
  };
  const float colour[4] = {0.5f, 1.0f, 2.0f, 1.5f};
  const float scale = 3.0f;
  const Image noise = glare::Noise(29, 1.0f, kBigW * kBigH);
  const Image delta = Delta(kBigW, kBigH);
  for (const Case& c : cases) {
    for (const Image* image : {&delta, &noise}) {
      const std::string name = std::string("gauss_fixed_") + c.name + (image == &delta ? "_delta" : "_noise");
      CRenderTexture* source = Half16(*image, kBigW, kBigH);
      CRenderTexture* temporary = Target(kBigW, kBigH);
      CRenderTexture* destination = Target(kBigW, kBigH);
      const HRESULT hr =
          c.radius == 1   ? util->GaussianFilterRadius1_2Pass(source, temporary, destination, c.sigma, scale, 0.0f, 0,
                                                              colour, false, false, c.point, 0, 0)
          : c.radius == 3 ? util->GaussianFilterRadius3_2Pass(source, temporary, destination, c.sigma, scale, 0.0f, 0,
                                                              colour, false, false, c.point, 0, 0)
                          : util->GaussianFilterRadius5_2Pass(source, temporary, destination, c.sigma, scale, 0.0f, 0,
                                                              colour, false, false, c.point, 0, 0);
      ASSERT_EQ(hr, S_OK) << name;
      std::array<std::vector<float>, 4> w;
      for (int ch = 0; ch < 4; ++ch) w[ch] = TexelWeights(c.sigma[ch], c.radius, c.radius);
      const Image want = ConvolveSeparable(*image, kBigW, kBigH, w, scale, colour);
      ExpectInterior(Read(destination, name), want, kBigW, kBigH, c.radius, 3e-3f, name);
      EXPECT_EQ(source->GetTexture()->GetSamplerStateMode_Filter(), 0) << name;
      EXPECT_EQ(temporary->GetTexture()->GetSamplerStateMode_Filter(), 0) << name;
    }
  }
}

// One recorded case of the two-pass filter.
struct PlanCase {
  const char* name;
  float sigma[4];
  float cutoff;
  bool point;
  float colour[4];
  uint32_t pair;
  bool inPlace;
  // Expected: passes drawn, taps per pass, point filtering while drawing.
  size_t passes;
  uint32_t taps;
  bool pointFilter;
};

struct GaussianPlanTest : RecordingTest {
  void Check(const PlanCase& c) {
    SCOPED_TRACE(c.name);
    CRenderTexture* source = Half16(glare::Noise(3, 1.0f, kW * kH));
    CRenderTexture* temporary = Target();
    CRenderTexture* destination = c.inPlace ? source : Target();
    Passes().clear();
    ASSERT_EQ(util->GaussianFilterMax29x29_2Pass(source, temporary, destination, c.sigma, 4.0f, c.cutoff, c.pair,
                                                 c.colour, false, false, c.point, 0, 0),
              S_OK);
    const std::vector<RecordedPass>& passes = Passes();
    ASSERT_EQ(passes.size(), c.passes);
    for (size_t p = 0; p < passes.size(); ++p) {
      const RecordedPass& r = passes[p];
      const bool last = p + 1 == passes.size();
      EXPECT_EQ(r.target, View(last ? destination : temporary)) << p;
      EXPECT_EQ(r.texture0, (p == 0 ? source : temporary)->GetTexture()) << p;
      EXPECT_EQ(r.filter0, c.pointFilter ? 1 : 0) << p;
      EXPECT_EQ(r.Pair(), last ? c.pair : (c.passes == 2 && !fixedSize ? 0u : c.pair)) << p;
      EXPECT_GE(r.TechniqueTaps(), c.taps) << p;
      float sum[4] = {};
      for (uint32_t i = 0; i < r.TechniqueTaps(); ++i) {
        const auto w = r.Weight(i);
        for (int ch = 0; ch < 4; ++ch) {
          if (i >= c.taps) {
            EXPECT_EQ(w[ch], 0.0f) << "pass " << p << " tap " << i;
          } else {
            sum[ch] += w[ch];
          }
        }
        if (i < c.taps && c.passes == 2) {
          // Horizontal, then vertical.
          EXPECT_EQ(r.Offset(i)[p == 0 ? 1 : 0], 0.0f) << "pass " << p << " tap " << i;
        }
      }
      lastSums.push_back({sum[0], sum[1], sum[2], sum[3]});
    }
    EXPECT_EQ(source->GetTexture()->GetSamplerStateMode_Filter(), 0);
    EXPECT_EQ(temporary->GetTexture()->GetSamplerStateMode_Filter(), 0);
  }
  bool fixedSize = false;
  std::vector<std::array<float, 4>> lastSums;
};

TEST_F(GaussianPlanTest, TapCountsFollowTheCutOff) {
  const PlanCase cases[] = {
      // Sigma 1 stops at index 3 (w(3) < 0.005 with 0.991 kept): 3 bilinear or 5 point taps.
      {"s1_cut", {1, 1, 1, 1}, 0.005f, false, {1, 1, 1, 1}, 0, false, 2, 3, false},
      {"s1_cut_point", {1, 1, 1, 1}, 0.005f, true, {1, 1, 1, 1}, 0, false, 2, 5, true},
      // Cut-off 0 asks for nothing: the whole kernel, also with point taps.
      {"a0", {2, 2, 2, 2}, 0.0f, false, {1, 1, 1, 1}, 0, false, 2, 15, false},
      {"a0_point", {2, 2, 2, 2}, 0.0f, true, {1, 1, 1, 1}, 0, false, 2, 15, true},
      // -5: 5 bilinear taps, 9 point taps.
      {"a-5", {2, 2, 2, 2}, -5.0f, false, {1, 1, 1, 1}, 0, false, 2, 5, false},
      {"a-5_point", {2, 2, 2, 2}, -5.0f, true, {1, 1, 1, 1}, 0, false, 2, 9, true},
      // Counts past the 15-tap kernels are held to 15: -10 with point taps asks for 19, sigma 4
      // cut at 0.005 (index 11) for 21 point taps.
      {"a-10_point", {2, 2, 2, 2}, -10.0f, true, {1, 1, 1, 1}, 0, false, 2, 15, true},
      {"s4_cut_point", {4, 4, 4, 4}, 0.005f, true, {1, 1, 1, 1}, 0, false, 2, 15, true},
      {"a-1000000", {2, 2, 2, 2}, -1.0e6f, false, {1, 1, 1, 1}, 0, false, 2, 15, false},
      // Unequal sigmas with a positive first one force point taps.
      {"unequal", {1, 2, 1, 1}, -5.0f, false, {1, 1, 1, 1}, 0, false, 2, 9, true},
      {"unequal_bilinear", {-1, 2, 1, 1}, -5.0f, false, {1, 1, 1, 1}, 0, false, 2, 5, false},
      // The caller's pair only in the second pass.
      {"pair3", {2, 2, 2, 2}, -7.0f, false, {1, 0.5f, 1, 1}, 3, false, 2, 7, false},
  };
  for (const PlanCase& c : cases) Check(c);
}

TEST_F(GaussianPlanTest, WeightsCarryScaleAndColourInTheSecondPass) {
  // Bilinear taps of the whole kernel divide by their sum: each pass sums to sqrt(scale), the
  // second times the colour; a grey colour is a scale.
  const PlanCase colour{"colour", {2, 2, 2, 2}, -15.0f, false, {0.5f, 1.0f, 2.0f, 1.5f}, 0, false, 2, 15, false};
  Check(colour);
  ASSERT_EQ(lastSums.size(), 2u);
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_NEAR(lastSums[0][ch], 2.0f, 1e-5f) << ch;
    EXPECT_NEAR(lastSums[1][ch], 2.0f * colour.colour[ch], 1e-5f) << ch;
  }
  lastSums.clear();
  const PlanCase grey{"grey", {2, 2, 2, 2}, -15.0f, false, {0.25f, 0.25f, 0.25f, 0.25f}, 0, false, 2, 15, false};
  Check(grey);
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_NEAR(lastSums[0][ch], 1.0f, 1e-5f) << ch;  // sqrt(4 x 0.25)
    EXPECT_NEAR(lastSums[1][ch], 1.0f, 1e-5f) << ch;
  }
  // Unequal sigmas with bilinear taps share offsets averaged over the channels: the first pair
  // sits between the channels' own positions.
  Passes().clear();
  const PlanCase unequal{"unequal", {-1, 3, 1, 1}, -3.0f, false, {1, 1, 1, 1}, 0, false, 2, 3, false};
  Check(unequal);
  float mean = 0.0f;
  for (float s : {1.0f, 3.0f, 1.0f, 1.0f}) mean += 1.0f + Gauss(2.0f, s) / (Gauss(1.0f, s) + Gauss(2.0f, s));
  EXPECT_NEAR(Passes()[0].Offset(1)[0], 0.25f * mean / static_cast<float>(kW), 1e-6f);
  EXPECT_NEAR(Passes()[0].Offset(2)[0], -0.25f * mean / static_cast<float>(kW), 1e-6f);
}

TEST_F(GaussianPlanTest, SmallKernelsGoToTheFixedSizeFilters) {
  fixedSize = true;
  const PlanCase cases[] = {
      // Two bilinear taps asked for: the one-pass 3 x 3 (5 bilinear taps) ...
      {"r2", {0.8f, 0.8f, 0.8f, 0.8f}, -2.0f, false, {1, 1, 1, 1}, 0, false, 1, 5, false},
      // ... but in place two passes of radius 1 (2 bilinear taps each), with the caller's pair.
      {"r2_in_place", {0.8f, 0.8f, 0.8f, 0.8f}, -2.0f, false, {1, 1, 1, 1}, 2, true, 2, 2, false},
      {"r4", {1.5f, 1.5f, 1.5f, 1.5f}, -4.0f, false, {1, 1, 1, 1}, 3, false, 2, 4, false},
      {"r6", {2, 2, 2, 2}, -6.0f, false, {1, 1, 1, 1}, 0, false, 2, 6, false},
      // Sigma 2 cut at 0.005 stops at 6: radius 5, point taps as asked (11).
      {"s2_cut_point", {2, 2, 2, 2}, 0.005f, true, {1, 1, 1, 1}, 0, false, 2, 11, true},
  };
  for (const PlanCase& c : cases) Check(c);
}

TEST_F(GaussianPlanTest, GaussianFilter3x3DrawsOneTapWhenTheKernelIsACentre) {
  CRenderTexture* source = Half16(Delta());
  CRenderTexture* destination = Target();
  const float narrow[4] = {0.05f, 0.05f, 0.05f, 0.05f};
  const float colour[4] = {1.0f, 2.0f, 0.5f, 1.0f};
  // The bilinear taps start at the centre, which then carries everything: one tap. The point
  // taps start at a corner, so all nine are drawn, the centre (tap 4) weighing the whole.
  for (bool point : {false, true}) {
    Passes().clear();
    ASSERT_EQ(util->GaussianFilter3x3(source, destination, narrow, 3.0f, 0, colour, false, false, point, 0, 0), S_OK);
    ASSERT_EQ(Passes().size(), 1u);
    const RecordedPass& r = Passes()[0];
    const uint32_t centre = point ? 4 : 0;
    EXPECT_EQ(r.TechniqueTaps(), point ? 9u : 1u);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(r.Weight(centre)[c], 3.0f * colour[c]) << point;
    EXPECT_EQ(r.Offset(centre)[0], 0.0f);
    EXPECT_EQ(r.Offset(centre)[1], 0.0f);
  }
}

TEST_F(FilterTest, SquareGaussiansMatchTheCpuKernel) {
  struct Case {
    const char* name;
    int half;
    bool point;
    float sigma;
  } cases[] = {
      {"3x3_bilinear", 1, false, 1.0f},
      {"3x3_point", 1, true, 1.0f},
      {"5x5_bilinear", 2, false, 1.2f},
      {"5x5_point", 2, true, 1.2f},
  };
  const Image image = glare::Noise(29, 1.0f, kW * kH);
  const float colour[4] = {1.0f, 0.5f, 2.0f, 1.0f};
  for (const Case& c : cases) {
    CRenderTexture* source = Half16(image);
    CRenderTexture* destination = Target();
    const float sigma[4] = {c.sigma, c.sigma, c.sigma, c.sigma};
    const HRESULT hr =
        c.half == 1 ? util->GaussianFilter3x3(source, destination, sigma, 2.0f, 0, colour, false, false, c.point, 0, 0)
                    : util->GaussianFilter5x5(source, destination, sigma, 2.0f, 0, colour, false, false, c.point, 0, 0);
    ASSERT_EQ(hr, S_OK) << c.name;
    std::array<std::vector<float>, 4> w;
    for (auto& channel : w) channel = TexelWeights(c.sigma, c.half, c.half);
    const Image want = Convolve(image, kW, kH, Separable(w, 2.0f, colour));
    ExpectInterior(Read(destination, std::string("gauss_") + c.name), want, kW, kH, c.half, 3e-3f, c.name);
  }
}

TEST_F(FilterTest, GaussianFilterDrawsUpTo31BilinearTaps) {
  constexpr uint32_t n = 72;
  struct Case {
    const char* name;
    float sigma;
    float cutoff;
    int reach;
  } cases[] = {
      {"whole", 5.0f, -31.0f, 30},
      // Odd counts beyond the kernel's 31 taps are held to 31.
      {"asked_41", 5.0f, -41.0f, 30},
      // Sigma 8 cut at 0.005 stops at index 22: 23 taps reaching 22 texels.
      {"cut", 8.0f, 0.005f, 22},
  };
  const Image image = glare::Noise(31, 1.0f, n * n);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  for (const Case& c : cases) {
    CRenderTexture* source = Half16(image, n, n);
    CRenderTexture* temporary = Target(n, n);
    CRenderTexture* destination = Target(n, n);
    const float sigma[4] = {c.sigma, c.sigma, c.sigma, c.sigma};
    ASSERT_EQ(
        util->GaussianFilter(source, temporary, destination, sigma, 2.0f, c.cutoff, 0, grey, false, false, false, 0, 0),
        S_OK)
        << c.name;
    std::array<std::vector<float>, 4> w;
    for (auto& channel : w) channel = TexelWeights(c.sigma, 30, c.reach);
    const float white[4] = {1, 1, 1, 1};
    const Image want = ConvolveSeparable(image, n, n, w, 1.0f, white);  // scale 2 x grey 0.5
    ExpectInterior(Read(destination, std::string("gauss31_") + c.name), want, n, n, c.reach + 1, 2e-3f, c.name);
  }
}

TEST_F(GaussianPlanTest, GaussianFilterRefusesEncodedOrPointTapsAndHandsOverTheRest) {
  CRenderTexture* source = Half16(glare::Noise(3, 1.0f, kW * kH));
  CRenderTexture* temporary = Target();
  CRenderTexture* destination = Target();
  const float sigma[4] = {2, 2, 2, 2};
  const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  SelectSentinel();
  EXPECT_EQ(util->GaussianFilter(source, temporary, destination, sigma, 1.0f, 0.01f, 3, grey, false, false, false, 0, 0),
            E_NOTIMPL);
  EXPECT_EQ(util->GaussianFilter(source, temporary, destination, sigma, 1.0f, 0.01f, 0, grey, false, false, true, 0, 0),
            E_NOTIMPL);
  EXPECT_TRUE(Passes().empty());
  EXPECT_EQ(Current(), Sentinel());

  struct Case {
    const char* name;
    float sigma[4];
    float cutoff;
    float colour[4];
    uint32_t pair;
    uint32_t taps;        // per pass
    bool scalar;          // the 31-tap scalar-weight pass
    uint32_t secondPair;  // pair of the last pass
  } cases[] = {
      // A colour that is not grey, or unequal sigmas, go to the two-pass filter (pair kept).
      {"colour", {2, 2, 2, 2}, -7.0f, {1.0f, 0.5f, 1.0f, 1.0f}, 3, 7, false, 3},
      {"unequal", {-2, 3, 2, 2}, -7.0f, {1, 1, 1, 1}, 0, 7, false, 0},
      // An even count up to 15 too, with pair 0: -12 there is the whole 15-tap kernel.
      {"even", {2, 2, 2, 2}, -12.0f, {1, 1, 1, 1}, 0, 15, false, 0},
      // Its own path: the scalar-weight pass of up to 31 taps.
      {"own", {8, 8, 8, 8}, -31.0f, {1, 1, 1, 1}, 0, 31, true, 0},
      {"odd_17", {8, 8, 8, 8}, -17.0f, {1, 1, 1, 1}, 0, 17, false, 0},
  };
  for (const Case& c : cases) {
    Passes().clear();
    ASSERT_EQ(util->GaussianFilter(source, temporary, destination, c.sigma, 1.0f, c.cutoff, c.pair, c.colour, false,
                                   false, false, 0, 0),
              S_OK)
        << c.name;
    ASSERT_EQ(Passes().size(), 2u) << c.name;
    EXPECT_EQ(Passes()[0].Pair(), 0u) << c.name;
    EXPECT_EQ(Passes()[1].Pair(), c.secondPair) << c.name;
    EXPECT_EQ(Passes()[1].target, View(destination)) << c.name;
    EXPECT_EQ(Passes()[1].Scalar(), c.scalar) << c.name;
    const RecordedPass& r = Passes()[1];
    EXPECT_GE(r.TechniqueTaps(), c.taps) << c.name;
    EXPECT_NE(r.Weight(c.taps - 1)[0], 0.0f) << c.name;
    if (r.TechniqueTaps() > c.taps) {
      EXPECT_EQ(r.Weight(c.taps)[0], 0.0f) << c.name;
    }
  }
}

TEST_F(FilterTest, GaussiansRefuseWithoutDeviceOrTextures) {
  CRenderTexture* s = Half16(Delta());
  CRenderTexture* t = Target();
  CRenderTexture* d = Target();
  const float sigma[4] = {1, 1, 1, 1};
  auto run = [&](PPFX::CTextureUtil& u, CRenderTexture* a, CRenderTexture* b, CRenderTexture* c, const float* sg) {
    return std::vector<HRESULT>{
        u.GaussianFilterMax29x29_2Pass(a, b, c, sg, 1.0f, 0.01f, 0, nullptr, false, false, false, 0, 0),
        u.GaussianFilter(a, b, c, sg, 1.0f, 0.01f, 0, nullptr, false, false, false, 0, 0),
        u.GaussianFilter3x3(a, c, sg, 1.0f, 0, nullptr, false, false, false, 0, 0),
        u.GaussianFilter5x5(a, c, sg, 1.0f, 0, nullptr, false, false, false, 0, 0),
        u.GaussianFilterRadius1_2Pass(a, b, c, sg, 1.0f, 0.0f, 0, nullptr, false, false, false, 0, 0),
        u.GaussianFilterRadius3_2Pass(a, b, c, sg, 1.0f, 0.0f, 0, nullptr, false, false, false, 0, 0),
        u.GaussianFilterRadius5_2Pass(a, b, c, sg, 1.0f, 0.0f, 0, nullptr, false, false, false, 0, 0),
    };
  };
  PPFX::CTextureUtil bare("bare");
  for (HRESULT hr : run(bare, s, t, d, sigma)) EXPECT_EQ(hr, E_FAIL);
  CRenderTexture* empty = Make(kW, kH, DXGI_FORMAT_R16G16B16A16_FLOAT, false);
  SelectSentinel();
  struct Case {
    CRenderTexture* a;
    CRenderTexture* b;
    CRenderTexture* c;
    const float* sigma;
  } cases[] = {{nullptr, t, d, sigma}, {s, t, nullptr, sigma}, {empty, t, d, sigma}, {s, t, empty, sigma},
               {s, t, d, nullptr}};
  for (const Case& c : cases) {
    for (HRESULT hr : run(*util, c.a, c.b, c.c, c.sigma)) EXPECT_EQ(hr, E_INVALIDARG);
  }
  // The two-pass ones also need their temporary.
  EXPECT_EQ(util->GaussianFilterMax29x29_2Pass(s, nullptr, d, sigma, 1.0f, -9.0f, 0, nullptr, false, false, false, 0, 0),
            E_INVALIDARG);
  EXPECT_EQ(util->GaussianFilterRadius3_2Pass(s, empty, d, sigma, 1.0f, 0.0f, 0, nullptr, false, false, false, 0, 0),
            E_INVALIDARG);
  EXPECT_EQ(Current(), Sentinel());
}

}  // namespace
}  // namespace filter
