// The colour-matrix helpers, checked by applying them to colours against a CPU reference.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "GPUPostEffect.h"

namespace color_matrix_helpers_test {

namespace {

using Rgb = std::array<double, 3>;

// c' = c x M for the row-vector convention, offset row included.
Rgb Apply(const float* m, const Rgb& c) {
  Rgb out{};
  for (int j = 0; j < 3; ++j) out[j] = c[0] * m[j] + c[1] * m[4 + j] + c[2] * m[8 + j] + m[12 + j];
  return out;
}

Rgb Saturate(const Rgb& c, double saturation, bool rec601) {
  const double w[3] = {rec601 ? 0.29891 : 0.2126, rec601 ? 0.58661 : 0.7152, rec601 ? 0.11448 : 0.0722};
  const double luma = c[0] * w[0] + c[1] * w[1] + c[2] * w[2];
  Rgb out{};
  for (int i = 0; i < 3; ++i) out[i] = luma + saturation * (c[i] - luma);
  return out;
}

constexpr Rgb kColours[] = {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {0.25, 0.5, 0.75}, {0.9, 0.1, 0.3}, {2.0, 0.0, 0.5}};

TEST(PostEffectColorMatrix, ScaleThenSaturation) {
  struct Case {
    float r, g, b, saturation, t;
    bool rec601;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, false},  // identity
      {2.0f, 0.5f, 1.0f, 1.0f, 1.0f, false},  // scale only
      {2.0f, 0.5f, 1.0f, 1.0f, 0.5f, false},  // half the scale blended in
      {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, true},   // grey, Rec. 601 weights
      {1.5f, 1.0f, 0.25f, 0.6f, 0.8f, false},
      {1.5f, 1.0f, 0.25f, 1.4f, 0.3f, true},
  };
  for (const Case& c : cases) {
    float m[16];
    PPFX::MakeColorScaleSaturationMatrix(m, c.r, c.g, c.b, c.saturation, c.t, c.rec601);
    for (const Rgb& colour : kColours) {
      // Saturation first, then the blended scale (S x B with row vectors).
      const double scale[3] = {1 + c.t * (c.r - 1.0), 1 + c.t * (c.g - 1.0), 1 + c.t * (c.b - 1.0)};
      const Rgb saturated = Saturate(colour, c.saturation, c.rec601);
      const Rgb expected{saturated[0] * scale[0], saturated[1] * scale[1], saturated[2] * scale[2]};
      const Rgb got = Apply(m, colour);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[i], expected[i], 1e-5) << "channel " << i << " scale " << c.r << "," << c.g << "," << c.b
                                               << " saturation " << c.saturation << " t " << c.t;
      }
    }
  }
}

TEST(PostEffectColorMatrix, HueTintWithoutRotation) {
  // With no hue rotation the tint scales red towards 1/w and the others towards 0 by `amount`.
  struct Case {
    float amount, saturation, t;
    bool rec601;
  };
  const Case cases[] = {{0.0f, 1.0f, 1.0f, false}, {0.5f, 1.0f, 1.0f, false}, {0.5f, 0.7f, 0.5f, true},
                        {1.0f, 1.2f, 0.25f, false}};
  for (const Case& c : cases) {
    float m[16];
    PPFX::MakeHueTintSaturationMatrix(m, 0.0f, c.amount, c.saturation, c.t, false, c.rec601);
    const double w = c.rec601 ? 0.29891 : 0.2126;
    const double d[3] = {1 + (1 / w - 1) * c.amount, 1 - c.amount, 1 - c.amount};
    for (const Rgb& colour : kColours) {
      const Rgb saturated = Saturate(colour, c.saturation, c.rec601);
      Rgb expected{};
      for (int i = 0; i < 3; ++i) expected[i] = saturated[i] * (1 + c.t * (d[i] - 1));
      const Rgb got = Apply(m, colour);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-4) << "channel " << i << " amount " << c.amount;
    }
  }
}

TEST(PostEffectColorMatrix, HueTintFollowsTheRotatedRed) {
  // A third of a turn about the grey axis carries pure red onto green or blue, so the full tint
  // of white is a pure green or blue of 1/w.
  float m[16];
  PPFX::MakeHueTintSaturationMatrix(m, static_cast<float>(2 * std::numbers::pi / 3), 1.0f, 1.0f, 1.0f, false, false);
  const Rgb got = Apply(m, {1.0, 1.0, 1.0});
  const double w = 0.2126;
  EXPECT_NEAR(got[0], 0.0, 1e-4);
  EXPECT_NEAR(got[1] + got[2], 1 / w, 1e-3);
  EXPECT_NEAR(got[1] * got[2], 0.0, 1e-3);
}

}  // namespace

}  // namespace color_matrix_helpers_test
