// The scene rectangle's depth transform: the scene's alpha is taken from the space it is stored in
// to device depth before it is linearised, and the colour does not depend on it.
#include <cmath>

#include "ScreenFixture.h"

using namespace PPFX;

namespace {

TEST_F(ScreenTest, TheDepthTransformTakesTheStoredDepthToDeviceDepthFirst) {
  std::vector<Color> scene(kW * kH);
  for (uint32_t i = 0; i < kW * kH; ++i) {
    scene[i] = {0.5f, 0.25f, static_cast<float>(i % 7) / 8.0f, 0.1f + 0.8f * static_cast<float>(i) / (kW * kH)};
  }
  IGPUTexture* texture = UploadColour(scene);
  const float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float dof[4] = {0.1f, -0.5f, 0.0f, 0.0f};
  const float nearZ = 1.0f, farZ = 100.0f;
  struct Case {
    const char* name;
    float transform[4];  // device depth = stored x [0] + [1]
  } cases[] = {{"scene_depth_identity", {1.0f, 0.0f, 1.0f, 0.0f}},
               {"scene_depth_halved", {0.5f, 0.25f, 2.0f, -0.5f}},
               {"scene_depth_reversed", {-1.0f, 1.0f, -1.0f, 1.0f}}};
  for (const Case& c : cases) {
    ASSERT_GE(util->DrawRectGPU_RenderSceneRect(0, 0, kW, kH, 0, 0, 1, 1, texture, 0, 0, nearZ, farZ, 10.0f, 1.0f,
                                                1.0f, colour, dof, 0, c.transform),
              0)
        << c.name;
    const std::vector<Color> got = Result(c.name, 0.5f);
    for (uint32_t i = 0; i < kW * kH; ++i) {
      for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[i][ch], scene[i][ch], 1e-6) << c.name << " texel " << i;
      const double d = static_cast<double>(scene[i][3]) * c.transform[0] + c.transform[1];
      const double v = nearZ * farZ / (farZ - d * (farZ - nearZ)) * dof[0] + dof[1];
      ASSERT_NEAR(got[i][3], v, 1e-4 * (1.0 + std::fabs(v))) << c.name << " texel " << i;
    }
  }
}

}  // namespace
