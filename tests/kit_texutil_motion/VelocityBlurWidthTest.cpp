// The velocity blur over byte textures (the frame's form: R8G8B8A8 colour and velocity with its
// depth, the velocity magnified) at every register width the processor has, against the device's
// general paths: the blurred floats are the same bits. Steps of up to several texels a tap in any
// direction and two depth layers put taps inside the texture, across its edges and behind the
// pixel, so the device's wide batches meet groups they take and groups they hand back.
#include <cstring>
#include <random>
#include <vector>

#include "MotionFixture.h"
#include "SwSimd.h"
#include "d3d11sw.h"

namespace velocity_blur_width_test {

using namespace PPFX;

namespace {

constexpr uint32_t kW = 46, kH = 26;
constexpr uint32_t kVelocityW = 35, kVelocityH = 20;

struct VelocityBlurWidthTest : MotionBlurTest<kW, kH> {
  VelocityBlurWidthTest() : MotionBlurTest("velocity blur widths") {}
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    MotionBlurTest::TearDown();
  }

  // Random bytes into an R8G8B8A8 texture `w` wide; `depthLayers` keeps the third channel to two
  // values so that the depth test cuts some taps and keeps others.
  CRenderTexture* Bytes(uint32_t w, uint32_t h, std::mt19937& random, bool depthLayers) {
    CRenderTexture* t = Make(w, h, DXGI_FORMAT_R8G8B8A8_UNORM);
    std::vector<uint8_t> texels(size_t{w} * h * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
      texels[i] = static_cast<uint8_t>(random());
      if (depthLayers && i % 4 == 2) texels[i] = (i / 4 / 7) % 2 == 0 ? 40 : 200;
    }
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), w * 4, 0);
    return t;
  }
};

TEST_F(VelocityBlurWidthTest, ByteTexturesGiveTheGeneralPathsBitsAtEveryWidth) {
  std::mt19937 random(17);
  CRenderTexture* colour = Bytes(kW, kH, random, false);
  CRenderTexture* velocity = Bytes(kVelocityW, kVelocityH, random, true);
  struct Case {
    const char* name;
    float clamp;       // e1, in texture units (0: none)
    float depthRange;  // e2 (0: no depth test)
    bool inner;
  };
  const Case cases[] = {
      {"plain", 0.0f, 0.0f, false},
      {"depth_test", 0.0f, 0.25f, false},
      {"depth_test_clamped_inner", 3.0f / kW, 0.25f, true},
  };
  // Bytes decode to -8 .. 8 texels a tap on each axis.
  const float decode[4] = {16.0f / kW, 16.0f / kH, -8.0f / kW, -8.0f / kH};
  const float step[2] = {1, 1};
  std::vector<swsimd::Width> widths;
  for (swsimd::Width w : {swsimd::Width::kBaseline, swsimd::Width::kAvx2, swsimd::Width::kAvx512}) {
    if (w <= swsimd::Detected()) widths.push_back(w);
  }
  for (const Case& k : cases) {
    const auto blur = [&] {
      EXPECT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
      EXPECT_EQ(util->DrawRectGPU_MotionBlurVelocity(0, 0, kW, kH, 0, 0, 1, 1, 4, decode, step, 2.0f / kH, k.clamp,
                                                     k.depthRange, 0.0f, k.inner, nullptr, velocity->GetTexture(),
                                                     colour->GetTexture(), 0, 0),
                S_OK)
          << k.name;
      return Read(destination, std::string("velocity_blur_widths_") + k.name, 1.0f, 8);
    };
    std::vector<Color> reference;
    {
      const swsimd::ScopedWidthForTests scope(swsimd::Width::kBaseline);
      d3d11sw::SetGeneralPathsOnly(true);
      reference = blur();
      d3d11sw::SetGeneralPathsOnly(false);
    }
    ASSERT_EQ(reference.size(), size_t{kW} * kH);
    for (const swsimd::Width width : widths) {
      const swsimd::ScopedWidthForTests scope(width);
      const std::vector<Color> got = blur();
      ASSERT_EQ(got.size(), reference.size());
      EXPECT_EQ(std::memcmp(got.data(), reference.data(), got.size() * sizeof(Color)), 0)
          << k.name << " at " << swsimd::NameOf(width);
    }
  }
}

}  // namespace

}  // namespace velocity_blur_width_test
