// The feedback pass's texture-coordinate matrix in pixels: it moves the current frame about the
// source rectangle's centre, in a frame whose x is stretched by the matrix parameter, for that
// draw only.
#include <cmath>

#include "ColourFixture.h"

namespace feedback_transform_test {

using namespace PPFX;

namespace {

Color Linear(double u, double v) {
  return {static_cast<float>(3.0 * u), static_cast<float>(2.0 * v), static_cast<float>(u + 2.0 * v), 1.0f};
}

}  // namespace

TEST_F(ColourTest, FeedbackMatrixMovesTheCurrentFrameAboutTheCentreForOneDrawOnly) {
  std::vector<Color> image(kW * kH);
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = Linear((i % kW + 0.5) / kW, (i / kW + 0.5) / kH);
  IGPUTexture* current = Upload(image);
  IGPUTexture* history = Upload(std::vector<Color>(kW * kH, Color{0.0f, 0.0f, 0.0f, 0.0f}));
  // Row vectors: p x M = 2 p + t. The pass reads at the inverse, (p - t) / 2, in the frame
  // x = (u - 0.5) 2 aspect, y = (v - 0.5) 2.
  struct Case {
    double scale, t[2], aspect;
  } cases[] = {{2.0, {0.4, -0.2}, 2.0}, {0.8, {-0.3, 0.1}, 0.5}};
  for (const Case& c : cases) {
    float matrix[16] = {};
    matrix[0] = matrix[5] = static_cast<float>(c.scale);
    matrix[10] = matrix[15] = 1.0f;
    matrix[12] = static_cast<float>(c.t[0]);
    matrix[13] = static_cast<float>(c.t[1]);
    ASSERT_GE(util->DrawRectGPU_Feedback(0, 0, kW, kH, 0, 0, 1, 1, false, 1.0f, 0.0f, current, history, nullptr, matrix,
                                         static_cast<float>(c.aspect), nullptr, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_Feedback_Blend);
    const std::vector<Color> got = Result("feedback_coordinate_matrix");
    int compared = 0;
    for (uint32_t i = 0; i < got.size(); ++i) {
      const double u = (i % kW + 0.5) / kW, v = (i / kW + 0.5) / kH;
      const double x = (u - 0.5) * 2.0 * c.aspect, y = (v - 0.5) * 2.0;
      const double at[2] = {(x - c.t[0]) / c.scale / (2.0 * c.aspect) + 0.5, (y - c.t[1]) / c.scale / 2.0 + 0.5};
      if (at[0] < 0.5 / kW || at[0] > 1.0 - 0.5 / kW || at[1] < 0.5 / kH || at[1] > 1.0 - 0.5 / kH) continue;
      const Color want = Linear(at[0], at[1]);
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(got[i][ch], want[ch], 2e-3) << "pixel " << i << " ch " << ch;
      ++compared;
    }
    EXPECT_GT(compared, 20);
    // Gone after the draw: the next draw reads the frame where it is.
    EXPECT_EQ(util->m_apTexCoordTransform[0], nullptr);
    EXPECT_EQ(util->m_fTexCoordTransformAspect, 1.0f);
    ASSERT_GE(util->DrawRectGPU_Feedback(0, 0, kW, kH, 0, 0, 1, 1, false, 1.0f, 0.0f, current, history, nullptr,
                                         nullptr, 1.0f, nullptr, 0),
              0);
    const std::vector<Color> plain = Result("feedback_after_matrix");
    for (uint32_t i = 0; i < plain.size(); ++i) {
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(plain[i][ch], image[i][ch], 1e-4) << "pixel " << i;
    }
  }
}

}  // namespace feedback_transform_test
