// The gradient mask: a reduced scene (colour, depth-of-field factor in alpha) into a half-size mask,
// in pixels against a reference computed here from each destination texel's 2 x 2 footprint.
#include <cmath>
#include <limits>

#include "ScreenFixture.h"

using namespace PPFX;

namespace {

struct MaskParams {
  const char* name;
  float k, p, q;
  float u[4], w[4];
  float r, s;
};

// What the gather keeps of one footprint: 1 - the share taken over by scattered bokeh.
float ReferenceKept(const Color* taps[4], const MaskParams& m) {
  double peak = 0.0, low = INFINITY;
  bool blurred = false;
  for (int i = 0; i < 4; ++i) {
    double b = 0.0;
    for (int c = 0; c < 3; ++c) {
      if ((*taps[i])[c] > b) b = (*taps[i])[c];
    }
    // Whether the brightest tap (the first of equal ones) is blurred enough for the level.
    const float f = (*taps[i])[3];
    if (i == 0 || b > peak) blurred = f <= m.r || f >= m.s;
    peak = std::max(peak, b);
    low = std::min(low, b);
  }
  // Whole footprints: scattered (0) when the brightest tap is blurred, brighter than q and stands
  // out by more than p.
  const double relative = peak > 0.0 ? (peak - low) / peak : 0.0;
  return blurred && peak > m.q && relative > m.p ? 0.0f : 1.0f;
}

class GradientMaskTest : public ScreenTest {
 protected:
  // Footprints of the 8 x 4 mask over the 16 x 8 source: a few chosen ones, the rest varied.
  std::vector<Color> Scene() {
    std::vector<Color> scene(kW * kH);
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const uint32_t h = (i * 2654435761u) >> 7;
      const float level = (h % 7 == 0) ? 40.0f : 3.0f;  // some hot texels among ordinary ones
      scene[i] = {level * static_cast<float>(h % 13) / 12.0f, level * static_cast<float>(h % 5) / 4.0f,
                  static_cast<float>(h % 3), static_cast<float>(h % 9) / 4.0f - 1.0f};
    }
    auto block = [&](uint32_t bx, uint32_t by, Color base, Color point) {
      for (uint32_t j = 0; j < 2; ++j) {
        for (uint32_t i = 0; i < 2; ++i) scene[(2 * by + j) * kW + 2 * bx + i] = base;
      }
      scene[(2 * by) * kW + 2 * bx + 1] = point;
    };
    block(0, 0, {30, 30, 30, 1.5f}, {30, 30, 30, 1.5f});         // flat and bright: gathered
    block(1, 0, {0, 0, 0, 1.5f}, {32, 8, 8, 1.5f});              // a hot point behind: scattered
    block(2, 0, {0, 0, 0, 0.1f}, {32, 8, 8, 0.1f});              // the same point in focus: gathered
    block(3, 0, {0, 0, 0, -1.5f}, {32, 8, 8, -1.5f});            // the same point in front: scattered
    block(4, 0, {0, 0, 0, 1.5f}, {4, 1, 1, 1.5f});               // a dim point: gathered
    const float nan = std::numeric_limits<float>::quiet_NaN();
    block(5, 0, {0, 0, 0, 1.5f}, {nan, 32, nan, 1.5f});          // a NaN channel reads as dark
    block(6, 0, {0, 0, 0, 1.5f}, {32, 8, 8, 0.1f});              // a sharp point on a blurred ground: gathered
    return scene;
  }
};

TEST_F(GradientMaskTest, MaskKeepsWhatScatteredBokehDoesNotTakeOver) {
  const std::vector<Color> scene = Scene();
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW / 2, kH / 2);
  Fill(source, scene, kW);
  source->GetTexture()->SetSamplerStateMode(4);
  const MaskParams cases[] = {
      {"gradient_mask", 4.0f, 0.1f, 16.0f, {1, 1, 1, 1}, {0, 0, 0, 0}, -0.5f, 0.5f},
      // Last scatter level: the brightness threshold halved.
      {"gradient_mask_last_level", 2.0f, 0.1f, 8.0f, {1, 1, 1, 1}, {0, 0, 0, 0}, -0.5f, 0.5f},
      // Multiply-add of the output: the share itself in rgb, a half-weighted kept value in alpha.
      {"gradient_mask_share", 4.0f, 0.3f, 16.0f, {-1, -1, -1, 0.5f}, {1, 1, 1, 0.25f}, -1.0f, 1.0f},
  };
  for (const MaskParams& m : cases) {
    ASSERT_EQ(util->GradientMask(source, destination, m.k, m.p, m.q, m.u, m.w, m.r, m.s), S_OK) << m.name;
    EXPECT_EQ(Current(), Technique("tech_GradientMaskT1_S4"));
    EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 4) << m.name;
    const std::vector<Color> got = Read(destination, m.name, kW / 2, kH / 2);
    for (uint32_t y = 0; y < kH / 2; ++y) {
      for (uint32_t x = 0; x < kW / 2; ++x) {
        const Color* taps[4] = {&scene[2 * y * kW + 2 * x], &scene[2 * y * kW + 2 * x + 1],
                                &scene[(2 * y + 1) * kW + 2 * x], &scene[(2 * y + 1) * kW + 2 * x + 1]};
        const float kept = ReferenceKept(taps, m);
        for (int c = 0; c < 4; ++c) {
          const float expected = std::clamp(m.u[c] * kept + m.w[c], 0.0f, 1.0f);
          ASSERT_NEAR(got[y * (kW / 2) + x][c], expected, 1e-5f) << m.name << " " << x << "," << y << " c" << c;
        }
      }
    }
  }
  // The chosen footprints under the first parameters, so that the reference cannot drift with the
  // kernel: flat stays, hot points out of focus go, the same point in focus stays, and a point
  // below the brightness threshold stays however contrasty.
  ASSERT_EQ(util->GradientMask(source, destination, 4.0f, 0.1f, 16.0f, cases[0].u, cases[0].w, -0.5f, 0.5f), S_OK);
  const std::vector<Color> got = Read(destination, "gradient_mask_chosen", kW / 2, kH / 2);
  const float expected[] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
  for (uint32_t x = 0; x < 7; ++x) EXPECT_NEAR(got[x][3], expected[x], 1e-5f) << "footprint " << x;
}

TEST_F(GradientMaskTest, MissingInputsAndTechniqueAreRefused) {
  CRenderTexture* source = MakeRenderTexture(kW, kH);
  CRenderTexture* destination = MakeRenderTexture(kW / 2, kH / 2);
  const float one[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(util->GradientMask(nullptr, destination, 4, 0.1f, 16, one, zero, -1, 1), E_INVALIDARG);
  EXPECT_EQ(util->GradientMask(source, nullptr, 4, 0.1f, 16, one, zero, -1, 1), E_INVALIDARG);
  EXPECT_EQ(util->GradientMask(source, destination, 4, 0.1f, 16, nullptr, zero, -1, 1), E_INVALIDARG);
  const uint32_t saved = util->m_shaderSet.tech_GradientMaskT1_S4;
  util->m_shaderSet.tech_GradientMaskT1_S4 = 0;
  source->GetTexture()->SetSamplerStateMode(6);
  EXPECT_EQ(util->GradientMask(source, destination, 4, 0.1f, 16, one, zero, -1, 1), E_NOTIMPL);
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode(), 6);
  util->m_shaderSet.tech_GradientMaskT1_S4 = saved;
}

}  // namespace
