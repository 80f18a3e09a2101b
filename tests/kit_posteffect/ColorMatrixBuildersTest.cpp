// The colour-grading members that build a factor of their own (hue rotation, monochrome, contrast,
// sepia, the colour-axis rotations, the hue tint and the white-balance trio), each applied after an
// offset already in the matrix and compared, colour by colour, with a reference worked out here
// from what the factor does to a colour.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "GPUPostEffectObject.h"

namespace color_matrix_builders_test {

namespace {

using PPFX::CPostEffect;
using Rgb = std::array<double, 3>;

// The references are worked out in double, so the differences the tolerance has to absorb come
// almost wholly from the library's single precision.
constexpr double kPi = 3.14159265358979323846;
// The weights add up to 1, so a grey has its own value as luminance and Saturate leaves it alone.
constexpr Rgb kWeights = {0.2126, 0.7152, 0.0722};
// Black and the three colours after it do not lie in one plane, so together they pin down all
// twelve coefficients of the colour transform; black alone reads the translation row. The fifth
// colour is an extra check.
constexpr Rgb kColours[] = {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {0.25, 0.5, 0.75}, {0.9, 0.1, 0.3}, {0.0, 0.6, 0.2}};
// Already in the matrix before the member runs: the member's factor must act on the shifted colour.
constexpr Rgb kOffset = {0.05, -0.1, 0.2};

double Luma(const Rgb& c) { return kWeights[0] * c[0] + kWeights[1] * c[1] + kWeights[2] * c[2]; }

// Every channel moved about the colour's luminance by s.
Rgb Saturate(const Rgb& c, double s) {
  // With s = 0 the result is grey and with s = 1 the colour is unchanged; the luminance is kept
  // for any s. Pure red at s = 0.5 has l = 0.2126 and becomes (0.6063, 0.1063, 0.1063).
  const double l = Luma(c);
  return {l + s * (c[0] - l), l + s * (c[1] - l), l + s * (c[2] - l)};
}

// The luminance-keeping hue rotation, input channel by input channel.
Rgb HueRotate(const Rgb& c, double angle) {
  const double k = std::cos(angle), s = std::sin(angle);
  // Row i holds what input channel i adds to each output. Each column adds up to 1 at any angle,
  // which keeps greys fixed, and angle 0 gives the identity. The three-decimal weights are
  // rounded, so luminance by kWeights is kept closely, not exactly.
  const double rows[3][3] = {{0.213 + 0.787 * k - 0.213 * s, 0.213 - 0.213 * k + 0.143 * s, 0.213 - 0.213 * k - 0.787 * s},
                             {0.715 - 0.715 * k - 0.715 * s, 0.715 + 0.285 * k + 0.140 * s, 0.715 - 0.715 * k + 0.715 * s},
                             {0.072 - 0.072 * k + 0.928 * s, 0.072 - 0.072 * k - 0.283 * s, 0.072 + 0.928 * k + 0.072 * s}};
  Rgb out{};
  for (int j = 0; j < 3; ++j) out[j] = c[0] * rows[0][j] + c[1] * rows[1][j] + c[2] * rows[2][j];
  return out;
}

// Rodrigues' rotation of the colour as a vector about a unit axis.
Rgb Rotate(const Rgb& c, Rgb axis, double angle) {
  // The axis is a by-value copy, so it can be normalised here and callers may pass any length
  // except zero, which would divide by zero.
  const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (double& a : axis) a /= n;
  const double k = std::cos(angle), s = std::sin(angle);
  const double dot = c[0] * axis[0] + c[1] * axis[1] + c[2] * axis[2];
  // Axis x colour, in this order, sets the direction of a positive angle: about blue, red turns
  // toward green. Swapping the operands would reverse the rotations.
  const Rgb cross = {axis[1] * c[2] - axis[2] * c[1], axis[2] * c[0] - axis[0] * c[2], axis[0] * c[1] - axis[1] * c[0]};
  Rgb out{};
  for (int i = 0; i < 3; ++i) out[i] = c[i] * k + cross[i] * s + axis[i] * dot * (1 - k);
  return out;
}

// Hue toning: saturation w1, then each channel scaled toward the hue-turned red of luminance 1.
Rgb HueTone(const Rgb& c, double angle, double a2, double w1, double t, bool luminanceHue) {
  // Dividing by the red weight makes this red about 4.70, which has luminance 1. The hue turn then
  // spreads it over the channels, giving multipliers centred on 1 for the toning below.
  const Rgb red = {1.0 / kWeights[0], 0.0, 0.0};
  const Rgb p = luminanceHue ? HueRotate(red, angle) : Rotate(red, {1, 1, 1}, angle);
  const Rgb s = Saturate(c, w1);
  Rgb out{};
  // A channel whose p is 1 keeps its value, and t = 0 or a2 = 0 leaves only the saturation. In the
  // Ex case a2 is 1 - 0.75 x 0.6 = 0.55 and t is 0.6, so each multiplier moves 0.33 of the way
  // from 1 to p.
  for (int i = 0; i < 3; ++i) out[i] = s[i] * (1.0 + t * a2 * (p[i] - 1.0));
  return out;
}

// The index must be the matrix that the member call writes to, since the offset is put there and
// the result read from there; members that take no index work on matrix 0. The reference receives
// the colour with the offset already added.
struct Case {
  const char* what;
  int32_t index;
  std::function<HRESULT(CPostEffect&)> member;
  std::function<Rgb(const Rgb&)> reference;
};

// Each case puts an offset in one matrix, runs the member, and passes the test colours through the
// result. The offset shows up a factor multiplied on the wrong side: contrast 1.5 must take
// black's red to 0.5 + 1.5 x (0.05 - 0.5) = -0.175, whereas adding the offset last would give
// -0.2.
TEST(PostEffectColorMatrixBuilders, EachFactorActsOnTheColourAsItsNameSays) {
  // A turn of 120 degrees about the grey axis maps the red, green and blue axes onto one another,
  // so the expected result is a plain swap of channels that doesn't depend on Rotate.
  const double third = 2.0 * kPi / 3.0;
  const Case cases[] = {
      {"hue rotation of matrix 0 keeps luminance", 0,
       [](CPostEffect& e) { return e.MultiplyColorMatrixHueRotation(0.7f); },
       [](const Rgb& c) { return HueRotate(c, 0.7); }},
      {"hue rotation at an index, luminance-keeping", 3,
       [](CPostEffect& e) { return e.MultiplyColorMatrixHueRotationAt(3, -1.2f, true); },
       [](const Rgb& c) { return HueRotate(c, -1.2); }},
      {"hue rotation by a third about grey cycles the channels", 2,
       [third](CPostEffect& e) { return e.MultiplyColorMatrixHueRotationAt(2, static_cast<float>(third), false); },
       [](const Rgb& c) { return Rgb{c[2], c[0], c[1]}; }},
      {"hue rotation about grey, any angle", 5,
       [](CPostEffect& e) { return e.MultiplyColorMatrixHueRotationAt(5, 0.4f, false); },
       [](const Rgb& c) { return Rotate(c, {1, 1, 1}, 0.4); }},
      {"monochrome", 0, [](CPostEffect& e) { return e.MultiplyColorMatrixMonochrome(); },
       [](const Rgb& c) { return Rgb{Luma(c), Luma(c), Luma(c)}; }},
      {"monochrome at an index", 4, [](CPostEffect& e) { return e.MultiplyColorMatrixMonochromeAt(4); },
       [](const Rgb& c) { return Rgb{Luma(c), Luma(c), Luma(c)}; }},
      {"contrast about one half", 0, [](CPostEffect& e) { return e.MultiplyColorMatrixContrast(1.5f); },
       [](const Rgb& c) { return Rgb{0.5 + 1.5 * (c[0] - 0.5), 0.5 + 1.5 * (c[1] - 0.5), 0.5 + 1.5 * (c[2] - 0.5)}; }},
      {"contrast per channel", 1, [](CPostEffect& e) { return e.MultiplyColorMatrixContrastRGBAt(1, 2.0f, 0.5f, 0.0f); },
       [](const Rgb& c) { return Rgb{0.5 + 2.0 * (c[0] - 0.5), 0.5 + 0.5 * (c[1] - 0.5), 0.5}; }},
      {"sepia", 0, [](CPostEffect& e) { return e.MultiplyColorMatrixSepia(0.6f); },
       [](const Rgb& c) {
         // Strength 0.6 leaves 1 - 0.6 = 0.4 of the saturation, and the tone then multiplies by
         // the same strength: red by 1 + 0.6 x (0.941 - 1) = 0.9646. At strength 1 this becomes
         // luminance times the tone, the form the next case uses.
         const Rgb s = Saturate(c, 0.4);
         const Rgb tone = {0.941, 0.784, 0.569};
         Rgb out{};
         for (int i = 0; i < 3; ++i) out[i] = s[i] * (1.0 + 0.6 * (tone[i] - 1.0));
         return out;
       }},
      {"full sepia at an index", 2, [](CPostEffect& e) { return e.MultiplyColorMatrixSepiaAt(2, 1.0f); },
       [](const Rgb& c) { return Rgb{0.941 * Luma(c), 0.784 * Luma(c), 0.569 * Luma(c)}; }},
      {"rotation about red", 1, [](CPostEffect& e) { return e.MultiplyColorMatrixRotationRedAt(1, 0.5f); },
       [](const Rgb& c) { return Rotate(c, {1, 0, 0}, 0.5); }},
      {"rotation about green", 1, [](CPostEffect& e) { return e.MultiplyColorMatrixRotationGreenAt(1, 0.5f); },
       [](const Rgb& c) { return Rotate(c, {0, 1, 0}, 0.5); }},
      {"rotation about blue", 1, [](CPostEffect& e) { return e.MultiplyColorMatrixRotationBlueAt(1, -0.9f); },
       [](const Rgb& c) { return Rotate(c, {0, 0, 1}, -0.9); }},
      {"rotation about blue by a quarter turns red into green", 0,
       [](CPostEffect& e) { return e.MultiplyColorMatrixRotationBlueAt(0, static_cast<float>(kPi / 2)); },
       [](const Rgb& c) { return Rgb{-c[1], c[0], c[2]}; }},
      {"rotation about an axis that is not unit length", 3,
       [](CPostEffect& e) {
         // The length is 2.83, not 1, and the reference uses (1, 0, 1), so the member has to
         // normalise the axis for the two to agree.
         const float axis[3] = {2.0f, 0.0f, 2.0f};
         return e.MultiplyColorMatrixRotationAxisAt(3, axis, 1.1f);
       },
       [](const Rgb& c) { return Rotate(c, {1, 0, 1}, 1.1); }},
      {"rotation about an axis by components", 3,
       [](CPostEffect& e) { return e.MultiplyColorMatrixRotationAxisRGBAt(3, 0.3f, -0.5f, 0.8f, 2.0f); },
       [](const Rgb& c) { return Rotate(c, {0.3, -0.5, 0.8}, 2.0); }},
      {"hue tint: red turned in hue, desaturated, scaled, mixed by the amount", 4,
       [](CPostEffect& e) { return e.MultiplyColorMatrixHueTintAt(4, 1.0f, 0.5f, 2.0f, 0.25f); },
       [](const Rgb& c) {
         // The hue turn comes before the desaturation and the scale of 2 is applied last. The
         // turned red can have channels outside 0..1, and nothing here clamps them.
         const Rgb tint = Saturate(HueRotate({1, 0, 0}, 1.0), 0.5);
         Rgb out{};
         // With T as the scaled tint and a as the amount, each channel is c x (1 - T x a) + T. At
         // a = 0 this is plain addition, as in the next case; at a = 1 white would stay white. The
         // 0.25 here tests a point between the two.
         for (int i = 0; i < 3; ++i) out[i] = c[i] * (1.0 - 2.0 * tint[i] * 0.25) + 2.0 * tint[i];
         return out;
       }},
      {"hue tint with amount 0 adds the tint", 0,
       [](CPostEffect& e) { return e.MultiplyColorMatrixHueTintAt(0, 0.0f, 1.0f, 0.5f, 0.0f); },
       [](const Rgb& c) { return Rgb{c[0] + 0.5, c[1], c[2]}; }},
      {"white balance: grey scale then brightness", 5,
       [](CPostEffect& e) { return e.MultiplyColorMatrixWhiteBalanceAt(5, 0.8f, 0.7f, 1.5f, true); },
       [](const Rgb& c) { return Rgb{1.5 * Luma(c), 1.5 * Luma(c), 1.5 * Luma(c)}; }},
      {"white balance Ex2, luminance-keeping hue", 1,
       [](CPostEffect& e) { return e.MultiplyColorMatrixWhiteBalanceEx2At(1, 0.6f, 0.3f, 0.8f, 0.5f, true); },
       [](const Rgb& c) { return HueTone(c, 0.6, 0.3, 0.8, 0.5, true); }},
      {"white balance Ex2, hue about grey", 1,
       [](CPostEffect& e) { return e.MultiplyColorMatrixWhiteBalanceEx2At(1, 0.6f, 0.3f, 0.8f, 0.5f, false); },
       [](const Rgb& c) { return HueTone(c, 0.6, 0.3, 0.8, 0.5, false); }},
      {"white balance Ex: strength and saturation from c and t", 2,
       [](CPostEffect& e) { return e.MultiplyColorMatrixWhiteBalanceExAt(2, -0.4f, 0.25f, 0.6f, true); },
       [](const Rgb& c) { return HueTone(c, -0.4, 1.0 - 0.75 * 0.6, 0.4, 0.6, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new effect for each case, so that no factor carries over and the check at the end of the
    // loop finds the other matrices untouched.
    CPostEffect effect;
    // The offset has to go in before the member runs: the products act on row vectors, so what is
    // multiplied in later acts on the colour later.
    ASSERT_EQ(effect.MultiplyColorMatrixOffsetAt(c.index, static_cast<float>(kOffset[0]),
                                                 static_cast<float>(kOffset[1]), static_cast<float>(kOffset[2])),
              S_OK);
    ASSERT_EQ(c.member(effect), S_OK);
    EXPECT_TRUE(effect.IsColorMatrixValidAt(c.index));
    const std::array<float, 16> m = effect.GetColorMatrixValueAt(c.index);
    // The fourth column must stay 0, 0, 0, 1, because the colours below are transformed without a
    // divide by w; a stray value there would otherwise go unseen.
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
    for (const Rgb& colour : kColours) {
      Rgb got{};
      for (int j = 0; j < 3; ++j) {
        // Elements 0, 4 and 8 plus j weigh red, green and blue, and the row starting at 12 is
        // added as the translation. Reading the matrix transposed would reverse the rotations and
        // lose the offset.
        got[j] = colour[0] * m[j] + colour[1] * m[4 + j] + colour[2] * m[8 + j] + m[12 + j];
      }
      const Rgb shifted = {colour[0] + kOffset[0], colour[1] + kOffset[1], colour[2] + kOffset[2]};
      const Rgb want = c.reference(shifted);
      for (int j = 0; j < 3; ++j) {
        // The hue rotation's published coefficients carry three decimals; everything else is
        // single-precision arithmetic on values near 1.
        EXPECT_NEAR(got[j], want[j], 2e-5) << "channel " << j << " of (" << colour[0] << ", " << colour[1] << ", "
                                           << colour[2] << ")";
      }
    }
    // A member that wrote to a matrix other than its own would mark that one valid, which the
    // colour comparison alone would not reveal.
    for (int32_t other = 0; other < PPFX::PFXMTX_COUNT; ++other) {
      if (other != c.index) {
        EXPECT_FALSE(effect.IsColorMatrixValidAt(other)) << "matrix " << other;
      }
    }
  }
}

}  // namespace

}  // namespace color_matrix_builders_test
