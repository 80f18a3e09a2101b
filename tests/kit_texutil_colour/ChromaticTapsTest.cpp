// Chromatic aberration in pixels: where each tap reads (its scale, shift and the centre offset in
// the frame of the aspect), how the taps' colours mix, and where the mask lets the aberration in,
// against a CPU reference built from the pass's geometry, not from its kernel.
#include <array>
#include <cmath>
#include <string>

#include "ColourFixture.h"

namespace chromatic_taps_test {

using namespace PPFX;

namespace {

// The tap colours by tap count; every column sums to one.
const std::vector<std::array<float, 4>>& TapColours(uint32_t n) {
  static const std::vector<std::array<float, 4>> three = {{1, 0, 0, 1.0f / 3}, {0, 1, 0, 1.0f / 3}, {0, 0, 1, 1.0f / 3}};
  static const std::vector<std::array<float, 4>> five = {{7.0f / 12, 0, 0, 0.2f},
                                                         {5.0f / 12, 1.0f / 6, 0, 0.2f},
                                                         {0, 2.0f / 3, 0, 0.2f},
                                                         {0, 1.0f / 6, 1.0f / 3, 0.2f},
                                                         {0, 0, 2.0f / 3, 0.2f}};
  static const std::vector<std::array<float, 4>> seven = {
      {0.1625f, 0, 0, 1.0f / 7}, {0.5625f, 0, 0, 1.0f / 7}, {0.25f, 0.25f, 0, 1.0f / 7}, {0, 0.5f, 0, 1.0f / 7},
      {0, 0.25f, 0.25f, 1.0f / 7}, {0, 0, 0.5f, 1.0f / 7},   {0.025f, 0, 0.25f, 1.0f / 7}};
  return n == 3 ? three : (n == 5 ? five : seven);
}

// The source: each channel linear in the texel centre's coordinates, so that a bilinear read of
// the interior gives the function itself.
Color Linear(double u, double v) {
  return {static_cast<float>(3.0 * u), static_cast<float>(2.0 * v), static_cast<float>(u + v), 1.0f};
}

struct TapGeometry {
  uint32_t n;
  double aspect;
  double scale[2], shift[2], centre[2];

  double Step() const { return n == 7 ? 0.25 : 1.0 / (n - 1); }
  // Where tap k reads for the pixel at (u, v), with the source rectangle (0, 0)-(1, 1): into the
  // frame (x across [-aspect, aspect], y across [-1, 1], both about the centre offset), scaled and
  // shifted there, and back.
  void Read(uint32_t k, double u, double v, double* at) const {
    double tapScale[2];
    for (int a = 0; a < 2; ++a) {
      const double s = scale[a] > 0 ? -1.0 : (scale[a] < 0 ? 1.0 : 0.0);
      const double b = std::pow(std::fabs(scale[a]) + 1.0, s * Step());
      const double first = std::pow(b, n) > 1.0 ? 1.0 / std::pow(b, n) : 1.0;
      tapScale[a] = first * std::pow(b, k);
    }
    const double halfWidth = 1.0 / (2.0 * aspect), halfHeight = 0.5;
    const double originU = 0.5 + centre[0] * halfWidth, originV = 0.5 + centre[1] * halfHeight;
    const double frameX = (u - originU) / halfWidth, frameY = (v - originV) / halfHeight;
    const double movedX = frameX * tapScale[0] + shift[0] / 2.0 - shift[0] * Step() * k;
    const double movedY = frameY * tapScale[1] + shift[1] / 2.0 - shift[1] * Step() * k;
    at[0] = movedX * halfWidth + originU;
    at[1] = movedY * halfHeight + originV;
  }
  // The frame position of a pixel (mask coordinates before the mask's offset and size).
  void Frame(double u, double v, double* f) const {
    const double halfWidth = 1.0 / (2.0 * aspect);
    f[0] = (u - 0.5 - centre[0] * halfWidth) / halfWidth;
    f[1] = (v - 0.5 - centre[1] * 0.5) / 0.5;
  }
};

bool Inside(const double* at) {
  const double u0 = 0.5 / ColourTest::kW, v0 = 0.5 / ColourTest::kH;
  return at[0] >= u0 && at[0] <= 1.0 - u0 && at[1] >= v0 && at[1] <= 1.0 - v0;
}

std::vector<Color> LinearImage() {
  std::vector<Color> image(ColourTest::kW * ColourTest::kH);
  for (uint32_t i = 0; i < image.size(); ++i) {
    image[i] = Linear((i % ColourTest::kW + 0.5) / ColourTest::kW, (i / ColourTest::kW + 0.5) / ColourTest::kH);
  }
  return image;
}

}  // namespace

// Each tap reads the source at its own scale and shift about the centre offset; the pixel is the
// colour-weighted sum of the taps. Both signs of the scale amount (a positive amount shrinks from
// 1, a negative one starts at 1 / b^n), both axes, the three tap counts.
TEST_F(ColourTest, ChromaticTapsReadAtTheirScaleAndShiftAboutTheCentre) {
  IGPUTexture* source = Upload(LinearImage());
  struct Case {
    int32_t requested;
    TapGeometry g;
  } cases[] = {
      {2, {3, 2.0, {0.5, -0.4}, {0.1, -0.05}, {0.2, 0.1}}},
      {5, {5, 2.0, {-0.6, 0.3}, {-0.08, 0.04}, {-0.3, 0.0}}},
      {8, {7, 1.5, {0.3, 0.3}, {0.0, 0.12}, {0.0, -0.2}}},
  };
  for (const Case& c : cases) {
    const float scale[2] = {static_cast<float>(c.g.scale[0]), static_cast<float>(c.g.scale[1])};
    const float shift[2] = {static_cast<float>(c.g.shift[0]), static_cast<float>(c.g.shift[1])};
    const float centre[2] = {static_cast<float>(c.g.centre[0]), static_cast<float>(c.g.centre[1])};
    const float zero[2] = {0, 0};
    ASSERT_GE(util->DrawRectGPU_TransformMad(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, static_cast<float>(c.g.aspect),
                                             c.requested, scale, shift, centre, -1.0f, zero, nullptr, 0.0f, 1.0f,
                                             false, source, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_TransformMadT1_Sn[c.g.n - 1]) << c.requested;
    const std::vector<Color> got = Result(("ca_taps_" + std::to_string(c.g.n)).c_str());
    const auto& colours = TapColours(c.g.n);
    int compared = 0;
    for (uint32_t i = 0; i < got.size(); ++i) {
      const double u = (i % kW + 0.5) / kW, v = (i / kW + 0.5) / kH;
      double want[4] = {};
      bool inside = true;
      for (uint32_t k = 0; k < c.g.n; ++k) {
        double at[2];
        c.g.Read(k, u, v, at);
        inside = inside && Inside(at);
        const Color texel = Linear(at[0], at[1]);
        for (int ch = 0; ch < 4; ++ch) want[ch] += colours[k][ch] * texel[ch];
      }
      if (!inside) continue;  // a tap clamped at the border
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(got[i][ch], want[ch], 2e-3) << c.g.n << " pixel " << i << " ch " << ch;
      ++compared;
    }
    EXPECT_GT(compared, 40) << c.g.n;
  }
}

// The mask is an ellipse of the mask size about the mask offset, in the frame of the aspect:
// inside it (clear of its edge band) the pixel is the aberrated sum, outside it the source itself.
TEST_F(ColourTest, ChromaticMaskLetsTheAberrationInOnlyInsideItsEllipse) {
  const std::vector<Color> image = LinearImage();
  IGPUTexture* source = Upload(image);
  const TapGeometry g{3, 2.0, {0.0, 0.0}, {0.3, 0.2}, {0.2, 0.0}};
  struct Case {
    double offset[2], size[2], edge;
  } cases[] = {{{0.6, 0.0}, {0.9, 0.6}, 0.05}, {{-0.7, 0.3}, {0.8, 0.5}, 0.1}};
  for (const Case& c : cases) {
    const float shift[2] = {0.3f, 0.2f}, centre[2] = {0.2f, 0.0f}, zero[2] = {0, 0};
    const float offset[2] = {static_cast<float>(c.offset[0]), static_cast<float>(c.offset[1])};
    const float size[2] = {static_cast<float>(c.size[0]), static_cast<float>(c.size[1])};
    ASSERT_GE(util->DrawRectGPU_TransformMad(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, 2.0f, 3, zero, shift, centre,
                                             static_cast<float>(c.edge), offset, size, 0.0f, 1.0f, false, source,
                                             nullptr, nullptr, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_ChromaticAberrationWithMask_Sn[2]);
    // The edge is at least two pixels of the destination's height across the larger mask axis.
    const double edge = std::max(c.edge, 2.0 / (std::max(c.size[0], c.size[1]) * kH));
    const std::vector<Color> got = Result("ca_mask_ellipse");
    int in = 0, out = 0;
    for (uint32_t i = 0; i < got.size(); ++i) {
      const double u = (i % kW + 0.5) / kW, v = (i / kW + 0.5) / kH;
      double f[2];
      g.Frame(u, v, f);
      const double d = std::hypot((f[0] - c.offset[0]) / c.size[0], (f[1] - c.offset[1]) / c.size[1]);
      if (d >= 1.0) {
        for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(got[i][ch], image[i][ch], 1e-4) << "outside, pixel " << i;
        ++out;
      } else if (d <= 1.0 - edge) {
        double want[4] = {};
        bool inside = true;
        for (uint32_t k = 0; k < 3; ++k) {
          double at[2];
          g.Read(k, u, v, at);
          inside = inside && Inside(at);
          const Color texel = Linear(at[0], at[1]);
          for (int ch = 0; ch < 4; ++ch) want[ch] += TapColours(3)[k][ch] * texel[ch];
        }
        if (!inside) continue;
        for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(got[i][ch], want[ch], 2e-3) << "inside, pixel " << i;
        ++in;
      }
    }
    EXPECT_GT(in, 4);
    EXPECT_GT(out, 20);
  }
}

}  // namespace chromatic_taps_test
