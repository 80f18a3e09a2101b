// The camera blurs over a half-float source (the kit's buffers are RGBA16F) at every register
// width the processor has, against the baseline kept to its general paths: the rotate-perspective
// blur with matrices that turn and scale the picture (taps between texel centres) and the
// directional blur's multiply-add pass over a step of a fraction of a texel. The destination is
// RGBA32F and compared as float bytes, which an 8-bit frame would round away.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MotionFixture.h"
#include "SwSimd.h"
#include "d3d11sw.h"

namespace half_source_width_test {

using namespace PPFX;

namespace {

constexpr uint32_t kW = 37, kH = 23;

struct HalfSourceWidthTest : MotionBlurTest<kW, kH> {
  HalfSourceWidthTest() : MotionBlurTest("half source widths") {}
  void SetUp() override {
    MotionBlurTest::SetUp();
    if (HasFatalFailure()) return;
    half = Make(kW, kH, DXGI_FORMAT_R16G16B16A16_FLOAT);
    // Random positive halves below 2 with every mantissa bit in play.
    std::mt19937 random(29);
    std::vector<uint16_t> texels(size_t{kW} * kH * 4);
    for (uint16_t& h : texels) h = static_cast<uint16_t>(0x2000 + random() % 0x1C00);
    context->UpdateSubresource(half->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * 8, 0);
  }
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    MotionBlurTest::TearDown();
  }

  // The destination's floats after `draw`, at the baseline's general paths and at each width.
  template <class Draw>
  void ExpectEveryWidthAlike(const char* what, const Draw& draw) {
    const auto run = [&] {
      EXPECT_EQ(draw(), S_OK) << what;
      return Read(destination, std::string("half_source_widths_") + what);
    };
    std::vector<Color> reference;
    {
      const swsimd::ScopedWidthForTests scope(swsimd::Width::kBaseline);
      d3d11sw::SetGeneralPathsOnly(true);
      reference = run();
      d3d11sw::SetGeneralPathsOnly(false);
    }
    ASSERT_EQ(reference.size(), size_t{kW} * kH);
    for (swsimd::Width width : {swsimd::Width::kBaseline, swsimd::Width::kAvx, swsimd::Width::kAvx2,
                                swsimd::Width::kAvx512}) {
      if (width > swsimd::Detected()) continue;
      const swsimd::ScopedWidthForTests scope(width);
      const std::vector<Color> got = run();
      ASSERT_EQ(got.size(), reference.size());
      size_t differ = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        for (int c = 0; c < 4; ++c) differ += std::memcmp(&got[i][c], &reference[i][c], 4) != 0;
      }
      EXPECT_EQ(differ, 0u) << what << " at " << swsimd::NameOf(width) << ": channels that differ";
    }
  }

  CRenderTexture* half = nullptr;
};

TEST_F(HalfSourceWidthTest, CameraBlursGiveTheBaselinesFloatsAtEveryWidth) {
  // Four taps, each turned a little further about the picture's centre and scaled a little.
  std::vector<float> matrices(16 * 4, 0.0f);
  for (int j = 0; j < 4; ++j) {
    const float angle = 0.013f * static_cast<float>(j + 1), scale = 1.0f + 0.011f * static_cast<float>(j);
    float* m = &matrices[16 * j];
    m[0] = scale * std::cos(angle);
    m[1] = scale * std::sin(angle);
    m[4] = -scale * std::sin(angle);
    m[5] = scale * std::cos(angle);
    m[10] = 1.0f;
    m[15] = 1.0f;
    m[12] = 0.37f * static_cast<float>(j) / kW;
    m[13] = -0.29f * static_cast<float>(j) / kH;
  }
  const float colors[16] = {0.4f, 0.3f, 0.2f, 0.1f, 0.3f, 0.3f, 0.3f, 0.3f,
                            0.2f, 0.3f, 0.4f, 0.3f, 0.1f, 0.1f, 0.1f, 0.3f};
  ExpectEveryWidthAlike("rotate_perspective", [&] {
    EXPECT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
    return util->DrawRectGPU_MotionBlurCameraRotatePerspective(0, 0, kW, kH, 0, 0, 1, 1, 4, matrices.data(), nullptr,
                                                               colors, half->GetTexture(), 0, 0);
  });
  // A little over three texels across, in steps between texel centres (a temporary, as the kit's
  // own, in case the plan takes two passes; two never write the source).
  const float vector[2] = {-3.3f / kW, 0.9f / kH};
  CRenderTexture* temporary = Make(kW, kH, DXGI_FORMAT_R16G16B16A16_FLOAT);
  const float color[4] = {1.0f, 0.75f, 0.5f, 1.0f};
  ExpectEveryWidthAlike("directional", [&] {
    return util->MotionBlurDirectionalPasses(half, destination, temporary, vector, -1, 1.0f, 0, color, true);
  });
}

}  // namespace

}  // namespace half_source_width_test
