// The image-sensor noise's placement in pixels: the grain is read over the rectangle the four
// process-wide noise states give (origin in [-1, 1], a mirrored or plain extent of 2048 x grain
// aspect / (grain width x scale) across and 2048 / (grain height x scale) down), the states
// advancing only with the animate flag. A grain texture of known texels stands in for the film
// grain, so that each pixel shows where the grain was read.
#include <cmath>
#include <string>

#include "ColourFixture.h"
#include "GPUTextureUtilColour.h"

namespace lens_noise_test {

using namespace PPFX;

namespace {

constexpr uint32_t kGrainW = 16, kGrainH = 8;

// Point-sampled with wrapping: red names the column, green the row.
Color GrainTexel(double u, double v) {
  const double fu = u - std::floor(u), fv = v - std::floor(v);
  const double x = std::floor(fu * kGrainW), y = std::floor(fv * kGrainH);
  return {static_cast<float>(x / kGrainW), static_cast<float>(y / kGrainH), 0.0f, 0.0f};
}

// Near a texel edge the rasteriser's rounding may pick either neighbour.
bool NearEdge(double u, double v) {
  const double fx = u * kGrainW - std::floor(u * kGrainW), fy = v * kGrainH - std::floor(v * kGrainH);
  return fx < 0.01 || fx > 0.99 || fy < 0.01 || fy > 0.99;
}

}  // namespace

TEST_F(ColourTest, SensorNoiseReadsTheGrainOverTheRectangleOfTheNoiseStates) {
  IGPUTexture* black = Upload(std::vector<Color>(kW * kH, Color{0, 0, 0, 0}));
  std::vector<Color> texels(kGrainW * kGrainH);
  for (uint32_t i = 0; i < texels.size(); ++i) {
    texels[i] = {static_cast<float>(i % kGrainW) / kGrainW, static_cast<float>(i / kGrainW) / kGrainH, 0, 0};
  }
  IGPUTexture* grain = Upload(texels, kGrainW, kGrainH);
  grain->SetSamplerStateMode(1 | (3 << 2));  // point, wrap
  // The utility's own grain comes back however the test ends: the stand-in is the fixture's.
  struct GrainSwap {
    CTextureUtil* util;
    IGPUTexture* kept;
    ~GrainSwap() { util->m_pGPUTextureFilmGrain = kept; }
  } swap{util, util->m_pGPUTextureFilmGrain};
  util->m_pGPUTextureFilmGrain = grain;

  struct Case {
    float grainAspect, scale;
    bool animate;
  } cases[] = {{0.0f, 61.0f, false}, {1.5f, 37.0f, true}, {0.5f, 93.0f, true}};
  const float aspect = 2.0f;
  for (const Case& c : cases) {
    const uint32_t* states = GetLensNoiseStates();
    uint32_t s[4] = {states[0], states[1], states[2], states[3]};
    if (c.animate) {
      for (uint32_t& x : s) x = x * 1566083941u + 16777217u;
    }
    double k[4];
    for (int j = 0; j < 4; ++j) k[j] = static_cast<double>(s[j] >> 14) / 262143.0 * 2.0 - 1.0;
    const double g = c.grainAspect != 0.0f ? c.grainAspect : aspect;
    const double rect[4] = {k[0], k[1], k[0] + (k[2] >= 0 ? 1.0 : -1.0) * 2048.0 * g / (kGrainW * c.scale),
                            k[1] + (k[3] >= 0 ? 1.0 : -1.0) * 2048.0 / (kGrainH * c.scale)};
    // Additive noise at intensity 1000: the pixel is 2 grain - 1 over the black source.
    ASSERT_GE(util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, 1, 1, 1.2f, aspect, 0.0f, 0, 0, 0, 0, 0.1f, 0, 0, 0,
                                               1.0f, false, 1000.0f, c.scale, true, c.grainAspect, c.animate, black,
                                               nullptr, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_ImageSensorNoise_Additive);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(states[j], s[j]) << j;
    const std::vector<Color> got = Result("sensor_noise_rectangle");
    int compared = 0;
    for (uint32_t i = 0; i < got.size(); ++i) {
      const double u = rect[0] + (i % kW + 0.5) / kW * (rect[2] - rect[0]);
      const double v = rect[1] + (i / kW + 0.5) / kH * (rect[3] - rect[1]);
      if (NearEdge(u, v)) continue;
      const Color want = GrainTexel(u, v);
      for (int ch = 0; ch < 2; ++ch) {
        ASSERT_NEAR(got[i][ch], 2.0f * want[ch] - 1.0f, 1e-5f) << c.scale << " pixel " << i << " ch " << ch;
      }
      ++compared;
    }
    EXPECT_GT(compared, static_cast<int>(kW * kH) / 2) << c.scale << " " << rect[0] << " " << rect[1];
  }
}

}  // namespace lens_noise_test
