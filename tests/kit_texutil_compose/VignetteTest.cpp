// The one-texture offset pass with its vignette, and the simulated vignette's parameters: a flat
// colour in, so that each pixel shows the vignette factor at its radius.
#include <algorithm>

#include "ComposeFixture.h"

using namespace PPFX;
using compose::ComposeTest;
using compose::Image;
using compose::kH;
using compose::kW;

namespace {

constexpr Color kFlat = {0.8f, 0.6f, 0.4f, 0.5f};
// Over this rectangle pixel (4, 4) sits on the optical centre and u, v step by 0.25.
constexpr float kRect[4] = {-1.125f, -1.125f, 0.875f, 0.875f};
constexpr float kWhite[4] = {1, 1, 1, 1};
constexpr float kZero[4] = {0, 0, 0, 0};

double RadiusAt(int x, int y) {
  const double u = kRect[0] + (kRect[2] - kRect[0]) * (x + 0.5) / kW;
  const double v = kRect[1] + (kRect[3] - kRect[1]) * (y + 0.5) / kH;
  return std::sqrt(u * u + v * v);
}

// The vignette from its parameters: the cosine law to the power P times a blend from 1 inside
// c - w to d beyond c + w; w = 0 is a hard edge at c and w < 0 no blend at all.
double Simulated(double r, double power, double c, double w, double d) {
  double t = 1.0;
  if (w == 0.0) {
    t = r < c ? 1.0 : 0.0;
  } else if (w > 0.0) {
    t = std::clamp(0.5 - 0.5 * (r - c) / w, 0.0, 1.0);
  }
  return std::pow(1.0 + r * r, -power / 2.0) * (d + (1.0 - d) * t);
}

struct VignetteTest : ComposeTest {
  void SetUp() override {
    ComposeTest::SetUp();
    flat = Source(Image(kW * kH, kFlat))->GetTexture();
  }
  IGPUTexture* flat = nullptr;
};

// The simulated parameters: w < 0 is neutral, c < w and c >= w give the ramp and the squared ratio,
// and w = 0 a finite ramp steep enough to be an edge at c.
TEST_F(VignetteTest, SimulatedParametersStayFinite) {
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  struct Case {
    float power, c, w, d;
    float expected[4];
  } cases[] = {{3.0f, 0.5f, -1.0f, 0.2f, {0.0f, 1.0f, 0.2f, 1.0f}},
               {4.0f, 0.5f, 1.0f, 0.2f, {-0.5f, 0.75f, 0.2f, 0.25f}},
               {4.0f, 0.75f, 0.25f, 0.3f, {-2.0f, 2.0f, 0.3f, 1.0f}}};
  for (const Case& c : cases) {
    ASSERT_EQ(util->SetVignetteSimulateParameters(c.power, c.c, c.w, c.d), S_OK);
    float v[4] = {};
    ASSERT_EQ(effect->GetVector(util->GetParameterHandle("fParam_VignetteSimulate"), v), S_OK);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(v[i], c.expected[i]) << "w " << c.w << " component " << i;
    float power[4] = {};
    ASSERT_EQ(effect->GetVector(util->GetParameterHandle("fParam_VignettePowerOfCosine"), power), S_OK);
    EXPECT_EQ(power[0], c.power / 2.0f);
  }
  for (float centre : {0.6f, 0.0f}) {
    ASSERT_EQ(util->SetVignetteSimulateParameters(4.0f, centre, 0.0f, 0.1f), S_OK);
    float v[4] = {};
    ASSERT_EQ(effect->GetVector(util->GetParameterHandle("fParam_VignetteSimulate"), v), S_OK);
    for (float x : v) EXPECT_TRUE(std::isfinite(x)) << "c " << centre;
    EXPECT_EQ(v[3], centre > 0.0f ? 1.0f : 0.0f);
    auto blend = [&](float r) { return std::clamp(v[0] * r + v[1], 0.0f, 1.0f); };
    if (centre > 0.0f) {
      EXPECT_EQ(blend(centre - 1e-3f), 1.0f);
      EXPECT_EQ(blend(centre + 1e-3f), 0.0f);
    } else {
      EXPECT_EQ(blend(1e-3f), 0.0f);
    }
  }
}

// The factor darkens rgb, not alpha: 1 at the centre (apart from a blend that is already below 1
// there, c < w), falling with the radius, and as the formula says at every pixel, corners included.
TEST_F(VignetteTest, VignetteFallsFromTheCentreAsTheFormulaSays) {
  struct Case {
    const char* picture;
    bool simulated, direct;
    float power, c, w, d;
  } cases[] = {{"vignette_plain", false, false, 4, 0, 0, 0},
               {"vignette_sim_c_below_w", true, false, 4.0f, 0.5f, 1.0f, 0.2f},
               {"vignette_sim_c_above_w", true, false, 3.0f, 0.75f, 0.25f, 0.3f},
               {"vignette_sim_hard_edge", true, false, 4.0f, 0.6f, 0.0f, 0.1f},
               {"vignette_sim_no_blend", true, true, 3.0f, 0.5f, -1.0f, 0.2f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    if (c.direct) {
      // A negative width reaches the programs only from callers that set it themselves (the
      // offset pass hands over its absolute value).
      ASSERT_EQ(util->SetVignetteSimulateParameters(c.power, c.c, c.w, c.d), S_OK);
      IGPUEffect* effect = util->m_shaderSet.m_pEffect;
      ASSERT_EQ(effect->SetTechnique(util->m_shaderSet.GetHandle_tech_MadOffsetVignetteSimulateTn(1, 0)), S_OK);
      const float block[12] = {0, 0, 0, 0, 0, 0, 0, 0, 64512, 64512, 64512, 64512};
      effect->SetVectorArray(util->GetParameterHandle("afRGBA_Modulate"), kWhite, 1);
      effect->SetVectorArray(util->GetParameterHandle("afRGBA_Offset"), block, 3);
      effect->SetTexture(util->m_shaderSet.m_hsamp2D_Texture0, flat);
      ASSERT_GE(util->DrawRect2D_Tex2D2(0, 0, kW, kH, 0, 0, 1, 1, kRect[0], kRect[1], kRect[2], kRect[3], 0), 0);
    } else {
      ASSERT_GE(util->DrawRectGPU_MadOffsetT1(0, 0, kW, kH, 0, 0, 1, 1, kWhite, kZero, nullptr, kRect,
                                              c.simulated ? 1 : 0, c.d, c.power, c.c, c.w, flat, 0, 0),
                0);
      EXPECT_EQ(Current(), c.simulated ? util->m_shaderSet.GetHandle_tech_MadOffsetVignetteSimulateTn(1, 0)
                                       : util->m_shaderSet.GetHandle_tech_MadOffsetVignetteTn(1, 0));
    }
    auto factor = [&](double r) {
      return c.simulated ? Simulated(r, c.power, c.c, c.w, c.d) : std::pow(1.0 + r * r, -2.0);
    };
    const std::vector<Color> got = Result(c.picture);
    ExpectPixels(got, [&](int x, int y) {
      const double f = factor(RadiusAt(x, y));
      return Color{static_cast<float>(kFlat[0] * f), static_cast<float>(kFlat[1] * f), static_cast<float>(kFlat[2] * f),
                   kFlat[3]};
    }, 1e-6f, 0, 1e-5f);
    const bool dimCentre = c.simulated && c.w > 0.0f && c.c < c.w;
    if (!dimCentre) {
      EXPECT_EQ(got[4 * kW + 4], kFlat);
    }
    // Outwards along the row and along the diagonal from the centre.
    for (int k = 4; k > 0; --k) {
      EXPECT_GE(got[4 * kW + k][0], got[4 * kW + k - 1][0]) << k;
      EXPECT_GE(got[k * kW + k][0], got[(k - 1) * kW + k - 1][0]) << k;
    }
    EXPECT_LT(got[0][0], got[4 * kW + 4][0]);
  }
}

// A vignette rectangle of zeros is no vignette: the plain offset technique, drawn with the caller's
// offset and limits.
TEST_F(VignetteTest, AZeroRectangleIsNoVignette) {
  const Image image = compose::MakeImage(111, 1.0f);
  IGPUTexture* texture = Source(image)->GetTexture();
  const float colour[4] = {1.5f, 0.5f, 1.0f, 1.0f};
  const float offset[4] = {-0.1f, 0.2f, 0.0f, 0.0f};
  const float limits[8] = {0.1f, 0.1f, 0.1f, 0.0f, 0.7f, 0.7f, 0.7f, 1.0f};
  ASSERT_GE(util->DrawRectGPU_MadOffsetT1(0, 0, kW, kH, 0, 0, 1, 1, colour, offset, limits, kZero, 1, 0.2f, 4.0f,
                                          0.5f, 1.0f, texture, 2, 0),
            0);
  EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MadOffsetTn(1, 2));
  ExpectPixels(Result("offset_t1_zero_rect"), [&](int x, int y) {
    Color t = At(image, x, y);
    texutil::DecodePair(2, factors, t.data());
    for (int ch = 0; ch < 4; ++ch) t[ch] = std::min(std::max(t[ch] * colour[ch] + offset[ch], limits[ch]), limits[4 + ch]);
    texutil::EncodePair(2, factors, t.data());
    return t;
  }, 1e-5f, 0, 1e-6f);
}

// The vignette forms exist for pairs 0, 1, 4, 7, 10 and 13 only. Pair 2 with a vignette has no
// technique: the pass reports it and leaves the technique, the uploads and the target alone
// instead of drawing with whatever an earlier pass selected.
TEST_F(VignetteTest, AVignetteInAPairWithoutOneDrawsNothing) {
  ASSERT_GE(util->DrawRectGPU_MadOffsetT1(0, 0, kW, kH, 0, 0, 1, 1, kWhite, kZero, nullptr, kRect, 0, 0, 0, 0, 0, flat,
                                          1, 0),
            0);
  EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MadOffsetVignetteTn(1, 1));
  const uint32_t before = Current();
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  float modulate[4] = {}, offsets[12] = {};
  effect->GetVectorArray(util->GetParameterHandle("afRGBA_Modulate"), modulate, 1);
  effect->GetVectorArray(util->GetParameterHandle("afRGBA_Offset"), offsets, 3);
  const std::vector<Color> drawn = Result("offset_t1_pair1");
  StartJournal();
  const float colour[4] = {2, 2, 2, 2};
  const float offset[4] = {1, 1, 1, 1};
  for (uint8_t simulate : {0, 1}) {
    EXPECT_EQ(util->DrawRectGPU_MadOffsetT1(0, 0, kW, kH, 0, 0, 1, 1, colour, offset, nullptr, kRect, simulate, 0.2f,
                                            4.0f, 0.5f, 1.0f, flat, 2, 0),
              E_NOTIMPL);
  }
  EXPECT_EQ(util->DrawRectGPU_MadOffsetT1(0, 0, kW, kH, 0, 0, 1, 1, nullptr, offset, nullptr, nullptr, 0, 0, 0, 0, 0,
                                          flat, 0, 0),
            E_INVALIDARG);
  EXPECT_EQ(Current(), before);
  float modulateAfter[4] = {}, offsetsAfter[12] = {};
  effect->GetVectorArray(util->GetParameterHandle("afRGBA_Modulate"), modulateAfter, 1);
  effect->GetVectorArray(util->GetParameterHandle("afRGBA_Offset"), offsetsAfter, 3);
  EXPECT_TRUE(std::equal(modulate, modulate + 4, modulateAfter));
  EXPECT_TRUE(std::equal(offsets, offsets + 12, offsetsAfter));
  EXPECT_TRUE(Calls("DrawIndexed").empty());
  EXPECT_TRUE(Calls("Draw").empty());
  EXPECT_EQ(Result("offset_t1_pair2"), drawn);
}

}  // namespace
