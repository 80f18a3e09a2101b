// The rotate-perspective blur in pixels: each tap's matrix moves the pixel's clip position, the
// tap reads the source there. Matrices that shift by whole texels keep every read on a texel
// centre, so the CPU reference is a weighted sum of neighbouring texels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "TestImage.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPUMath.h"
#include "GPURenderTexture.h"
#include "MotionFixture.h"

using namespace PPFX;

namespace {

constexpr uint32_t kW = 16, kH = 8;

struct RotatePerspectiveTest : MotionBlurTest<kW, kH> {
  RotatePerspectiveTest() : MotionBlurTest("motion") {}
  void SetUp() override {
    MotionBlurTest::SetUp();
    if (HasFatalFailure()) return;
    UploadRamp(0.03f);
  }
  // n matrices, tap j shifting the clip position by j texels to the right.
  static std::vector<float> Shifts(uint32_t n) {
    std::vector<float> m(16 * n, 0.0f);
    for (uint32_t j = 0; j < n; ++j) {
      for (int i = 0; i < 16; i += 5) m[16 * j + i] = 1.0f;
      m[16 * j + 12] = 2.0f * static_cast<float>(j) / kW;
    }
    return m;
  }
  HRESULT Draw(uint32_t n, const float* matrices, const float* falloff, const float* colors) {
    EXPECT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
    return util->DrawRectGPU_MotionBlurCameraRotatePerspective(0, 0, kW, kH, 0, 0, 1, 1, n, matrices, falloff, colors,
                                                               source->GetTexture(), 0, 0);
  }
  // sum over taps j of weight(j) x texel (x + j, y), only where every tap stays inside.
  template <typename Weight>
  void Check(const std::vector<Color>& got, uint32_t n, Weight weight) {
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x + n <= kW; ++x) {
        for (int c = 0; c < 4; ++c) {
          float expected = 0.0f;
          for (uint32_t j = 0; j < n; ++j) expected += weight(j) * image[y * kW + x + j][c];
          ASSERT_NEAR(got[y * kW + x][c], expected, 2e-5f) << "x " << x << " y " << y << " channel " << c;
        }
      }
    }
  }

};

TEST_F(RotatePerspectiveTest, TapsReadWhereTheirMatricesMoveThePixel) {
  // Identity matrices give the source back.
  const std::vector<float> identity = Shifts(1);
  std::vector<float> same;
  for (int j = 0; j < 3; ++j) same.insert(same.end(), identity.begin(), identity.end());
  ASSERT_EQ(Draw(3, same.data(), nullptr, nullptr), S_OK);
  Check(Read(destination, "rotate_perspective_identity"), 1, [](uint32_t) { return 1.0f; });
  // Shifted taps with their own colours.
  const std::vector<float> shifts = Shifts(4);
  const float colors[16] = {0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f, 0.2f,
                            0.3f, 0.3f, 0.3f, 0.3f, 0.4f, 0.4f, 0.4f, 0.4f};
  ASSERT_EQ(Draw(4, shifts.data(), nullptr, colors), S_OK);
  Check(Read(destination, "rotate_perspective_shifted"), 4,
        [](uint32_t j) { return 0.1f * static_cast<float>(j + 1); });
  // A falloff record (0, x) is no falloff: the plain forms, the same picture.
  const float none[2] = {0.0f, 0.75f};
  ASSERT_EQ(Draw(4, shifts.data(), none, colors), S_OK);
  Check(Read(destination, "rotate_perspective_no_falloff"), 4,
        [](uint32_t j) { return 0.1f * static_cast<float>(j + 1); });
}

TEST_F(RotatePerspectiveTest, FalloffFadesFarTapsAndKeepsTheTotal) {
  // Uploaded form (a, b) = (4 / W, 0) in clip units: taps 0..3 reach 0, 2, 4, 6 / W and keep the
  // weights 1, 1/2, 0, 0, scaled back to the colours' total of 1.
  const float falloff[2] = {0.99609375f * 4.0f / kW, 0.00390625f};
  const std::vector<float> shifts = Shifts(4);
  ASSERT_EQ(Draw(4, shifts.data(), falloff, nullptr), S_OK);
  const float w[4] = {1.0f / 1.5f, 0.5f / 1.5f, 0.0f, 0.0f};
  Check(Read(destination, "rotate_perspective_falloff"), 4, [&](uint32_t j) { return w[j]; });
}

TEST_F(RotatePerspectiveTest, TapCountColoursAndMissingForms) {
  const std::vector<float> shifts = Shifts(9);
  EXPECT_EQ(Draw(0, shifts.data(), nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(Draw(9, shifts.data(), nullptr, nullptr), E_NOTIMPL);
  // Without colours: 1/n each, then their sum.
  ASSERT_EQ(Draw(4, shifts.data(), nullptr, nullptr), S_OK);
  float uploaded[20];
  util->m_shaderSet.m_pEffect->GetVectorArray(util->GetParameterHandle("afRGBA_Modulate"), uploaded, 5);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(uploaded[i], 0.25f);
  for (int i = 16; i < 20; ++i) EXPECT_EQ(uploaded[i], 1.0f);
  // A pack without the form: nothing is drawn with whatever technique was current.
  std::memset(util->m_shaderSet.tech_MotionBlurCameraRotatePerspective_SM3_T1_Sn, 0,
              sizeof(util->m_shaderSet.tech_MotionBlurCameraRotatePerspective_SM3_T1_Sn));
  const float marker[4] = {7, 7, 7, 7};
  ASSERT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, marker, 1.0f, 0), S_OK);
  EXPECT_EQ(Draw(4, shifts.data(), nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(Read(destination, "rotate_perspective_missing")[5][0], 7.0f);
}

TEST_F(RotatePerspectiveTest, IdenticalCamerasCopyAndResetSamplers) {
  float camera[16] = {}, projection[16];
  for (int i = 0; i < 16; i += 5) camera[i] = 1.0f;
  GPUMath_MatrixPerspectiveFov(projection, false, true, 1.0f, 2.0f, 0.5f, 50.0f);
  const float color[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  CRenderTexture* temporary = Make();
  ASSERT_EQ(util->MotionBlurCameraRotatePerspective(source, source, temporary, camera, camera, projection, projection,
                                                    nullptr, 1.0f, 0.0f, -1, 1.0f, 0, color, true),
            S_OK);
  ASSERT_EQ(util->MotionBlurCameraRotatePerspective(source, destination, temporary, camera, camera, projection,
                                                    projection, nullptr, 1.0f, 0.0f, -1, 1.0f, 0, color, true),
            S_OK);
  Check(Read(destination, "rotate_perspective_still_copy"), 1, [](uint32_t) { return 0.5f; });
  for (CRenderTexture* t : {source, destination, temporary}) EXPECT_EQ(t->GetTexture()->GetSamplerStateMode(), 0);
  EXPECT_EQ(util->MotionBlurCameraRotatePerspective(source, nullptr, temporary, camera, camera, projection,
                                                    projection, nullptr, 1.0f, 0.0f, -1, 1.0f, 0, color, true),
            E_INVALIDARG);
}

// A camera turning about its y axis: the tap at plan time t reads where the pixel's view ray lands
// once the camera has turned by t times the yaw. With a 90-degree square projection a ray at clip
// x = tan(a) turned by f lands at tan(a + f); blue rises by 0.03 a texel along x, so a bilinear read
// is exact and the reference is the mean of the landing texels' blue. The falloff forms read by
// point (the nearest texel); a falloff reaching far past every tap leaves the weights even.
TEST_F(RotatePerspectiveTest, ATurnBlursAlongTheTurnedViewRays) {
  constexpr float kPi = 3.14159265f, kYaw = 0.2f;
  float cameraA[16] = {}, cameraB[16] = {}, projection[16];
  for (int i = 0; i < 16; i += 5) cameraA[i] = cameraB[i] = 1.0f;
  cameraB[0] = cameraB[10] = std::cos(kYaw);
  cameraB[2] = -std::sin(kYaw);
  cameraB[8] = std::sin(kYaw);
  GPUMath_MatrixPerspectiveFov(projection, false, true, kPi / 2, 1.0f, 0.5f, 50.0f);
  const float wide[2] = {1e6f, 0.00390625f};
  const struct {
    const char* name;
    const float* falloff;
    bool point;
  } cases[] = {{"rotate_perspective_yaw", nullptr, false}, {"rotate_perspective_yaw_falloff", wide, true}};
  CRenderTexture* temporary = Make();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    int32_t taps = 0, passes = 0, lastTaps = 0;
    float length = 0.0f, stepScale = 0.0f;
    util->CalcMotionBlurCameraRotatePerspective(source, cameraA, cameraB, projection, projection, k.falloff, 1.0f, 0.0f,
                                                -1, 1.0f, 0, &taps, &passes, &lastTaps, &length, &stepScale, nullptr,
                                                nullptr);
    ASSERT_EQ(passes, 1) << "the reference covers one pass";
    ASSERT_GE(lastTaps, 3);
    ASSERT_EQ(util->MotionBlurCameraRotatePerspective(source, destination, temporary, cameraA, cameraB, projection,
                                                      projection, k.falloff, 1.0f, 0.0f, -1, 1.0f, 0, nullptr, true),
              S_OK);
    const std::vector<Color> got = Read(destination, k.name);
    int checked = 0, filterShows = 0;
    float largestShift = 0.0f;
    for (uint32_t x = 0; x < kW; ++x) {
      const float a = std::atan(2.0f * (static_cast<float>(x) + 0.5f) / kW - 1.0f);
      float bilinear = 0.0f, point = 0.0f;
      bool usable = true;
      for (int32_t j = 0; j < lastTaps; ++j) {
        const float landed = std::tan(a + static_cast<float>(j) * stepScale * kYaw);
        const float texel = kW * (0.5f + 0.5f * landed) - 0.5f;
        const float nearest = std::floor(texel + 0.5f);
        // Inside the picture, and not on a texel border where the nearest texel is a coin toss.
        usable = usable && texel >= 0.0f && texel <= kW - 1.0f && std::fabs(texel + 0.5f - nearest) > 1e-3f &&
                 std::fabs(texel + 0.5f - nearest - 1.0f) > 1e-3f;
        bilinear += 0.03f * texel / static_cast<float>(lastTaps);
        point += 0.03f * nearest / static_cast<float>(lastTaps);
      }
      if (!usable) continue;
      const float expected = k.point ? point : bilinear;
      largestShift = std::max(largestShift, std::fabs(expected - image[x][2]));
      if (std::fabs(point - bilinear) > 2e-3f) ++filterShows;
      for (uint32_t y = 0; y < kH; ++y) {
        ASSERT_NEAR(got[y * kW + x][2], expected, 3e-4f) << "x " << x << " y " << y;
        ++checked;
      }
    }
    EXPECT_GE(checked, static_cast<int>(kW * kH / 2));
    EXPECT_GT(largestShift, 0.01f) << "the turn moves the picture by a visible part of a texel";
    EXPECT_GT(filterShows, 0) << "some pixels tell point from bilinear reads";
  }
}

TEST_F(RotatePerspectiveTest, VelocityPassTapCountAndClampFamilies) {
  const float v[4] = {1, 1, 0, 0}, step[2] = {0.01f, 0.02f};
  CRenderTexture* colour = Make();
  auto draw = [&](uint32_t n, float e1) {
    EXPECT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
    return util->DrawRectGPU_MotionBlurVelocity(0, 0, kW, kH, 0, 0, 1, 1, n, v, step, 0.0f, e1, 0.0f, 0.0f, true,
                                                nullptr, source->GetTexture(), colour->GetTexture(), 0, 0);
  };
  EXPECT_EQ(draw(0, 0.0f), E_NOTIMPL);
  EXPECT_EQ(draw(9, 0.5f), E_NOTIMPL);
  // Only the Clamp forms left: e1 = 0 finds no form and draws nothing; e1 = 0.5 finds one.
  auto& tables = util->m_shaderSet.tech_MotionBlurVelocityT2_Sn;
  std::memset(tables[0], 0, sizeof(tables[0]));
  ASSERT_NE(tables[1][1][2][1][3][0], 0u) << "the pack holds the Clamp DirDepthInnerscreen SM3 forms";
  EXPECT_EQ(draw(4, 0.0f), E_NOTIMPL);
  EXPECT_NE(draw(4, 0.5f), E_NOTIMPL);
  float uploaded[20];
  util->m_shaderSet.m_pEffect->GetVectorArray(util->GetParameterHandle("afRGBA_Offset"), uploaded, 5);
  const float expected[20] = {1, 1, 0, 0, 0.01f, 0.02f, 0, 0, 0.01f, 0.02f, 0, 0.5f, 0, 0, 0, 0, 2, 2, -1, -1};
  for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(uploaded[i], expected[i]) << i;
}

}  // namespace
