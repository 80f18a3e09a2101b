// The HDR encodings on the CPU: the library the kernels run is also the tests' reference, so it
// must itself be the exact inverse pair it claims to be.
#include <gtest/gtest.h>

#include <cmath>

#include "GPUTextureUtil.h"
#include "texutil/HdrEncoding.h"

namespace {

using texutil::HdrEncoding;

// The factors the utility sets for (a, b), through its own exponent.
texutil::HdrFactors Factors(float a, float b) {
  const float f = PPFX::GPUTexUtil_CalcLogRGBExponent(a / b, 0);
  return texutil::MakeHdrFactors(a, b, f);
}

TEST(HdrEncoding, PairsNameTheirSourceAndDestination) {
  EXPECT_EQ(texutil::PairSource(0), HdrEncoding::kNone);
  EXPECT_EQ(texutil::PairDestination(0), HdrEncoding::kNone);
  const HdrEncoding forms[5] = {HdrEncoding::kREINHARDRGB, HdrEncoding::kREINHARDRGBLUM, HdrEncoding::kLOGRGB,
                                HdrEncoding::kLOGRGBLUM, HdrEncoding::kRGBALUM};
  for (uint32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(texutil::PairSource(3 * k + 1), forms[k]);
    EXPECT_EQ(texutil::PairDestination(3 * k + 1), HdrEncoding::kRGB);
    EXPECT_EQ(texutil::PairSource(3 * k + 2), forms[k]);
    EXPECT_EQ(texutil::PairDestination(3 * k + 2), HdrEncoding::kRGBFAST);
    EXPECT_EQ(texutil::PairSource(3 * k + 3), HdrEncoding::kRGB);
    EXPECT_EQ(texutil::PairDestination(3 * k + 3), forms[k]);
    EXPECT_EQ(texutil::PairSource(16 + k), forms[k]);
    EXPECT_EQ(texutil::PairDestination(16 + k), forms[k]);
  }
  EXPECT_EQ(texutil::PairSource(21), HdrEncoding::kALPHA);
  EXPECT_EQ(texutil::PairDestination(21), HdrEncoding::kRGB);
}

// RGB -> X (pair 3k+3) then X -> RGB (3k+1, 3k+2) returns every colour of [0, a] within 1e-5 a,
// and the encoded values (the luminance of the luminance forms) stay in [0, 1], for ratios a / b up
// to the default 32 and the clamped low end (in 32-bit floats the Reinhard curve is too flat near
// its top for this bound at much larger ratios).
TEST(HdrEncoding, EveryEncodingRoundTripsOverTheRange) {
  const float settings[][2] = {{32.0f, 1.0f}, {1.0f, 1.0f / 1.01f}, {4.0f, 1.0f}, {64.0f, 2.0f}};
  for (const auto& s : settings) {
    const float a = s[0];
    const texutil::HdrFactors k = Factors(a, s[1]);
    for (uint32_t e = 0; e < 5; ++e) {
      for (uint32_t back : {3 * e + 1, 3 * e + 2}) {
        for (int i = 0; i <= 64; ++i) {
          const float t = static_cast<float>(i) / 64.0f;
          // Unequal channels, so that the luminance forms' scaling and RGBALUM's maximum matter.
          const float in[4] = {a * t, a * t * t, a * (1.0f - t) * 0.5f, 0.25f};
          float c[4] = {in[0], in[1], in[2], in[3]};
          texutil::EncodePair(3 * e + 3, k, c);
          // The luminance forms bound the luminance; a channel above it may leave [0, 1].
          const bool luminance = e == 1 || e == 3;
          const float l = c[0] * texutil::kLumWeights[0] + c[1] * texutil::kLumWeights[1] + c[2] * texutil::kLumWeights[2];
          for (int ch = 0; ch < 3; ++ch) EXPECT_GE(c[ch], -1e-6f);
          for (int ch = 0; ch < (luminance ? 1 : 3); ++ch) {
            EXPECT_LE(luminance ? l : c[ch], 1.0f + 1e-5f) << "a " << a << " pair " << 3 * e + 3 << " t " << t;
          }
          texutil::DecodePair(back, k, c);
          for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(c[ch], in[ch], 1e-5f * a) << "a " << a << " pairs " << 3 * e + 3 << "/" << back << " t " << t
                                                  << " channel " << ch;
          }
        }
      }
    }
  }
}

TEST(HdrEncoding, TheTopOfTheRangeEncodesToOne) {
  const float a = 32.0f;
  const texutil::HdrFactors k = Factors(a, 1.0f);
  EXPECT_NEAR(texutil::EncodeLogCurve(a, k.logRGB), 1.0f, 1e-6f);
  EXPECT_NEAR(texutil::EncodeReinhardCurve(a, k.reinhardRGB), 1.0f, 1e-6f);
  float c[4] = {a, 0.0f, 0.0f, 1.0f};
  texutil::EncodeHdr(HdrEncoding::kRGBALUM, k, c);
  EXPECT_NEAR(c[0], 1.0f, 1e-6f);
  EXPECT_NEAR(c[3], 1.0f, 1e-6f);
}

// The encoders take no negative channel; pair 0 and the linear forms keep it; alpha passes the
// per-channel and luminance forms unchanged; the ALPHA source spreads alpha.
TEST(HdrEncoding, NegativesAlphaAndTheAlphaSource) {
  const texutil::HdrFactors k = Factors(32.0f, 1.0f);
  for (uint32_t pair : {3u, 6u, 9u, 12u, 15u}) {
    float c[4] = {-1.0f, -2.0f, 0.0f, 0.5f};
    texutil::EncodePair(pair, k, c);
    EXPECT_GE(c[0], 0.0f) << pair;
    EXPECT_GE(c[1], 0.0f) << pair;
  }
  for (uint32_t pair : {0u, 1u, 2u}) {
    float c[4] = {-1.0f, 2.0f, 3.0f, 0.5f};
    texutil::EncodePair(pair, k, c);
    EXPECT_EQ(c[0], -1.0f) << pair;
  }
  for (uint32_t pair : {3u, 6u, 9u, 12u}) {
    float c[4] = {1.0f, 2.0f, 3.0f, 0.375f};
    texutil::EncodePair(pair, k, c);
    EXPECT_EQ(c[3], 0.375f) << pair;
    texutil::DecodePair(pair - 2, k, c);
    EXPECT_EQ(c[3], 0.375f) << pair;
  }
  float c[4] = {0.1f, 0.2f, 0.3f, 0.75f};
  texutil::DecodePair(21, k, c);
  for (float v : c) EXPECT_EQ(v, 0.75f);
  float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  texutil::EncodePair(6, k, black);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(black[ch], 0.0f);
}

// X -> X (pairs 16..20, drawn by the texture-count passes): decoding then encoding one value
// returns it, and the mean of two taps is encode(mean of the decoded values), not the mean of the
// encoded ones.
TEST(HdrEncoding, SameEncodingPairsAverageInLinearColour) {
  const texutil::HdrFactors k = Factors(32.0f, 1.0f);
  for (uint32_t pair = 16; pair <= 20; ++pair) {
    // Encoded values as the encoder writes them (RGBALUM has many spellings of one colour).
    float p[4] = {3.0f, 9.0f, 0.5f, 0.4f}, q[4] = {20.0f, 0.25f, 6.0f, 0.8f};
    texutil::EncodePair(pair, k, p);
    texutil::EncodePair(pair, k, q);
    float one[4] = {p[0], p[1], p[2], p[3]};
    texutil::DecodePair(pair, k, one);
    texutil::EncodePair(pair, k, one);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(one[c], p[c], 1e-5f) << pair << " " << c;
    float dp[4] = {p[0], p[1], p[2], p[3]}, dq[4] = {q[0], q[1], q[2], q[3]};
    texutil::DecodePair(pair, k, dp);
    texutil::DecodePair(pair, k, dq);
    float mean[4];
    for (int c = 0; c < 4; ++c) mean[c] = 0.5f * (dp[c] + dq[c]);
    texutil::EncodePair(pair, k, mean);
    float back[4] = {mean[0], mean[1], mean[2], mean[3]};
    texutil::DecodePair(pair, k, back);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], 0.5f * (dp[c] + dq[c]), 1e-4f) << pair << " " << c;
    EXPECT_GT(std::fabs(mean[0] - 0.5f * (p[0] + q[0])), 1e-3f) << pair;
  }
}

}  // namespace
