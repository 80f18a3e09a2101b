// The tone map and the output transfer in pixels, and their technique search and parameters by
// name. The tone map's reference is the CPU inverse of each curve: mapping a grey ramp and
// inverting the result must give the ramp back.
#include <cfloat>
#include <cmath>

#include "ColourFixture.h"
#include "GPUInterfaceSurface.h"
#include "GPUTextureUtilColour.h"
#include "win32_testing.h"

using namespace PPFX;

namespace {

struct TonemapTest : ColourTest {
  // A grey ramp over the columns, 0 < x <= white.
  std::vector<Color> Ramp(float white) {
    std::vector<Color> image(kW * kH);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const float v = white * (static_cast<float>(x) + 1.0f) / kW;
        image[y * kW + x] = {v, v, v, 1.0f};
      }
    }
    return image;
  }
  HRESULT Tonemap(IGPUTexture* scene, int32_t curve, float white, float scale, float exposure = 1.0f,
                  float dither = 0.0f, const float* vignette4 = nullptr, float p0 = 0, float p1 = 0, float p3 = 0,
                  const float* curveData = nullptr) {
    float rects[12] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0};
    if (vignette4 != nullptr) std::memcpy(rects + 8, vignette4, sizeof(float) * 4);
    return util->DrawRectGPU_TonemapHDR(0, 0, kW, kH, rects, exposure, 0.0f, scene, nullptr, 1.0f, curve, white, scale,
                                        curveData, dither, nullptr, nullptr, p0, p1, 0.5f, p3, nullptr, nullptr,
                                        nullptr, nullptr, 0.0f, false, false, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f,
                                        false, 0);
  }
};

// Each curve family, a PREMAP form among them: y = curve(x) on the device, then the CPU inverse
// with the same white and scale (after the PREMAP folding) gives x within 1e-3 relative.
TEST_F(TonemapTest, EveryCurveFamilyInvertsOnTheCpu) {
  struct Case {
    int32_t curve;
    float white, scale;
    float inverseWhite, inverseScale;  // the values the folded curve works with
    const char* picture;
  } cases[] = {{2, 8, 2, 8, 2, "reinhard"},     {3, 8, 2, 4, 1, "reinhard_premap"}, {4, 8, 2, 8, 2, "reinhardlum"},
               {6, 8, 2, 8, 2, "log"},          {8, 6, 1, 6, 1, "loglum"},          {10, 8, 2, 8, 2, "sensitometric"},
               {14, 8, 2, 8, 2, "linear_scale"}, {1, 1, 1, 1, 1, "linearsat"},       {0, 1, 1, 1, 1, "linear"}};
  for (const Case& c : cases) {
    const std::vector<Color> ramp = Ramp(c.curve == 14 ? 2.0f : c.inverseWhite);
    IGPUTexture* scene = Upload(ramp);
    ASSERT_NE(scene, nullptr);
    ASSERT_GE(Tonemap(scene, c.curve, c.white, c.scale), 0) << c.picture;
    const std::vector<Color> got = Result((std::string("tonemap_") + c.picture).c_str());
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const float x = ramp[i][0];
      for (int ch = 0; ch < 3; ++ch) {
        const float back = HDRTMAP_InverseTonemap(c.curve, got[i][ch], c.inverseWhite, c.inverseScale);
        ASSERT_NEAR(back, x, 1e-3f * x + 1e-5f) << c.picture << " pixel " << i << " y " << got[i][ch];
      }
      EXPECT_EQ(got[i][3], 1.0f);
    }
  }
}

// Curves 1 and 14 share one technique; 14 gets its scale's parameters and 1 zeros, and both
// invert (above). PREMAP 3 with 8 / 2 works as 4 / 1 and never retries with exposure.
TEST_F(TonemapTest, CurveParametersAndTheFormSearch) {
  IGPUTexture* scene = Upload(Ramp(1.0f));
  ASSERT_GE(Tonemap(scene, 3, 8.0f, 2.0f), 0);
  const std::vector<float> reinhard = Vectors("fParam_TonemapMaxMappingLuminance", 1);
  const float expected[4] = {4.0f / 16.0f - 2.0f, 1.0f, 1.0f / 16.0f, 8.0f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(reinhard[i], expected[i]);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_TonemapHDR[0][3]);
  EXPECT_EQ(util->m_shaderSet.tech_TonemapHDR[0][1], util->m_shaderSet.tech_TonemapHDR[0][14]);
  ASSERT_EQ(util->SetTonemapCurveParameters(1, 8.0f, 2.0f, nullptr), S_OK);
  EXPECT_EQ(Vectors("fParam_TonemapMaxMappingLuminance", 1), std::vector<float>(4, 0.0f));
  ASSERT_EQ(util->SetTonemapCurveParameters(14, 8.0f, 2.0f, nullptr), S_OK);
  EXPECT_EQ(Vectors("fParam_TonemapMaxMappingLuminance", 1), (std::vector<float>{0.5f, 0.0f, 3.0f, 1.0f / 3.0f}));
  const float c0 = 0.125f;  // cube root 0.5
  ASSERT_EQ(util->SetTonemapCurveParameters(10, 8.0f, 2.0f, &c0), S_OK);
  const std::vector<float> film = Vectors("fParam_TonemapMaxMappingLuminance", 1);
  EXPECT_NEAR(film[0], 2.0891273f * 0.5f + 1.0f, 1e-6f);
  EXPECT_NEAR(film[1], 0.353307f, 1e-6f);

  // Without the plain PREMAP form the search must not fall back to the exposure form.
  Win32Testing::ClearDebugOutput();
  util->m_shaderSet.tech_TonemapHDR[0][3] = 0;
  SelectSentinel();
  const uint32_t sentinel = Current();
  EXPECT_EQ(Tonemap(scene, 3, 8.0f, 2.0f), E_NOTIMPL);
  EXPECT_EQ(Current(), sentinel);
  EXPECT_NE(Win32Testing::GetDebugOutput().find("0x0000, HDRTMAP_IsPremap(eTonemap: 3): true,\n\tbFullColorDither: "
                                                "false, bVignette: false, bVignetteSim: false, bExposure: false"),
            std::string::npos)
      << Win32Testing::GetDebugOutput();
  // A base curve without its plain form (never in the pack) finds the exposure form.
  ASSERT_GE(Tonemap(scene, 2, 8.0f, 2.0f), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_TonemapHDR[16][2]);
}

// The simulated vignette without dither retries with dither (and exposure) on; when that form is
// missing too, the log shows the flags as the retries left them.
TEST_F(TonemapTest, SimulatedVignetteRetriesWithDither) {
  IGPUTexture* scene = Upload(Ramp(1.0f));
  const float vignette[4] = {-1, -1, 1, 1};
  ASSERT_GE(Tonemap(scene, 3, 8.0f, 2.0f, 1.0f, 0.0f, vignette, 1.0f, 2.0f, 0.5f), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_TonemapHDR[2 | 4 | 8 | 16][3]);
  util->m_shaderSet.tech_TonemapHDR[2 | 4 | 8 | 16][3] = 0;
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(Tonemap(scene, 3, 8.0f, 2.0f, 1.0f, 0.0f, vignette, 1.0f, 2.0f, 0.5f), E_NOTIMPL);
  EXPECT_NE(Win32Testing::GetDebugOutput().find("CTextureUtil::DrawRectGPU_TonemapHDR(): 0x000c, HDRTMAP_IsPremap("
                                                "eTonemap: 3): true,\n\tbFullColorDither: true, bVignette: true, "
                                                "bVignetteSim: true, bExposure: true,\n\tbPreColorMatrix: false, "
                                                "bColorMatrix: false, bGammaCorrect: false\n"),
            std::string::npos)
      << Win32Testing::GetDebugOutput();
  // p0 > 0 without a simulation drops the vignette altogether.
  ASSERT_GE(Tonemap(scene, 3, 8.0f, 2.0f, 1.0f, 0.0f, vignette, 1.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_TonemapHDR[0][3]);
}

// Row vectors times the matrices, rows being the inputs and row 3 the offsets: the pre-matrix
// (with exposure folded in) and the colour matrix around the linear curve.
TEST_F(TonemapTest, MatricesMultiplyRowVectors) {
  std::vector<Color> image = NoiseImage(12, 1.0f);
  IGPUTexture* scene = Upload(image);
  // pre: out = (g, b, r) + (0, 0.05, 0); colour: out = (r + 0.5 g, g, b) + (0.1, 0, 0).
  const float pre[16] = {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.05f, 0, 1};
  const float colour[16] = {1, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 1, 0, 0.1f, 0, 0, 1};
  const float rects[12] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0};
  ASSERT_GE(util->DrawRectGPU_TonemapHDR(0, 0, kW, kH, rects, 2.0f, 0.0f, scene, nullptr, 1.0f, 0, 1.0f, 1.0f, nullptr,
                                         0.0f, colour, pre, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0.0f,
                                         false, false, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, false, 0),
            0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_TonemapHDR[1 | 32][0]);
  const std::vector<Color> got = Result("tonemap_matrices");
  for (uint32_t i = 0; i < got.size(); ++i) {
    const Color& c = image[i];
    // Exposure 2 scales the colour before the pre-matrix (its offsets stay).
    const float p[3] = {2 * c[1], 2 * c[2] + 0.05f, 2 * c[0]};
    const float want[3] = {p[0] + 0.5f * p[1] + 0.1f, p[1], p[2]};
    for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[i][ch], want[ch], 1e-5f) << i << " " << ch;
  }
}

TEST_F(TonemapTest, DitherSentinels) {
  IGPUTexture* scene = Upload(Ramp(1.0f));
  ASSERT_GE(Tonemap(scene, 3, 8.0f, 2.0f, 1.0f, -FLT_MAX), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_TonemapHDR[2][3]);
  const std::vector<float> scale = Vectors("fParam_DitherOffsetScale", 1);
  EXPECT_EQ(scale, (std::vector<float>{0.00392156886f, 0.00392156886f, -0.00392156886f, 0.0f}));
  // The dither adds at most half a step either way.
  const std::vector<Color> got = Result("tonemap_dither");
  for (uint32_t i = 0; i < kW * kH; ++i) {
    const float x = (static_cast<float>(i % kW) + 1.0f) / kW;
    const float y = x * (1.0f + x / 16.0f) / (1.0f + x);
    ASSERT_NEAR(got[i][0], y, 0.5f * 0.00392156886f + 1e-6f) << i;
  }
  ASSERT_GE(Tonemap(scene, 3, 8.0f, 2.0f, 1.0f, FLT_MAX), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_TonemapHDR[0][3]);
}

// The tone map's grain generator moves only with the animate flag, and never the lens passes'.
TEST_F(TonemapTest, GrainStatesMoveOnlyWhenAnimated) {
  IGPUTexture* scene = Upload(Ramp(1.0f));
  const uint32_t* grain = GetTonemapGrainStates();
  const uint32_t* lens = GetLensNoiseStates();
  const std::vector<uint32_t> before(grain, grain + 4), lensBefore(lens, lens + 4);
  const float rects[12] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0};
  for (bool animate : {false, true}) {
    ASSERT_GE(util->DrawRectGPU_TonemapHDR(0, 0, kW, kH, rects, 1.0f, 0.0f, scene, nullptr, 1.0f, 3, 8.0f, 2.0f,
                                           nullptr, 0.0f, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                           nullptr, 0.0f, false, false, 0.5f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, animate, 0),
              0);
    EXPECT_EQ(grain[0], animate ? before[0] * 1566083941u + 16777217u : before[0]);
  }
  EXPECT_EQ(std::vector<uint32_t>(lens, lens + 4), lensBefore);
  EXPECT_EQ(Vectors("afRGBA_Offset", 4), (std::vector<float>{2, -1, 0.05f, 0, 0, 0, 0, 0, 2, -1, 0.25f, 1, 0, 0, 0, 0}));
}

struct TransferTest : TonemapTest {
  void SetUp() override {
    TonemapTest::SetUp();
    surface = IGPUSurface::CreateSurface_D3DSurface(kit, targetView.Get(), GPUUSAGE_RENDERTARGET, 0, nullptr, false,
                                                    "target");
    ASSERT_NE(surface, nullptr);
  }
  void TearDown() override {
    kit->SetRenderTarget(0, nullptr);
    if (surface != nullptr) surface->Release();
    TonemapTest::TearDown();
  }
  // Column values v[x % n] on every row.
  IGPUTexture* Columns(std::initializer_list<float> values) {
    std::vector<Color> image(kW * kH);
    const std::vector<float> v(values);
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const float c = v[(i % kW) % v.size()];
      image[i] = {c, c, c, 1.0f};
    }
    return Upload(image);
  }
  IGPUSurface* surface = nullptr;
};

TEST_F(TransferTest, PqHlgAndClampEncodeTheirReferencePoints) {
  struct Case {
    int32_t kind;
    float peak;
    float in[2], out[2];
    const char* picture;
  } cases[] = {{0, 100.0f, {1.0f, 100.0f}, {0.508f, 1.0f}, "pq"},
               {1, 12.0f, {1.0f, 12.0f}, {0.5f, 1.0f}, "hlg"},
               {2, 1.0f, {0.25f, 1.0f}, {std::pow(0.25f, 1.0f / 2.2f), 1.0f}, "clamp"}};
  for (const Case& c : cases) {
    IGPUTexture* source = Columns({c.in[0], c.in[1]});
    ASSERT_GE(util->OptoElectronicTransfer(0, 0, kW, kH, 0, 0, 1, 1, source, surface, c.kind, nullptr, 1.0f, c.peak,
                                           1.0f, 0.0f, nullptr, 0, 0),
              0)
        << c.picture;
    EXPECT_EQ(Current(), c.kind == 0   ? util->m_shaderSet.tech_OptoElectronicTransfer_PQ
                         : c.kind == 1 ? util->m_shaderSet.tech_OptoElectronicTransfer_HLG
                                       : util->m_shaderSet.tech_OptoElectronicTransfer_CLAMP);
    const std::vector<Color> got = Result((std::string("transfer_") + c.picture).c_str());
    for (uint32_t i = 0; i < kW * kH; ++i) {
      for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[i][ch], c.out[i % 2], 1e-3f) << c.picture << " " << i;
    }
  }
  // The encoded peak for PQ at P = 1: 0.508, so that the peak becomes 1.0.
  IGPUTexture* source = Columns({1.0f});
  ASSERT_GE(util->OptoElectronicTransfer(0, 0, kW, kH, 0, 0, 1, 1, source, surface, 0, nullptr, 1.0f, 1.0f, 1.0f,
                                         0.0f, nullptr, 0, 0),
            0);
  EXPECT_NEAR(Vectors("afRGBA_Modulate", 2)[4], 0.508f, 1e-3f);
  EXPECT_NEAR(Result("transfer_pq_peak1")[0][0], 1.0f, 1e-4f);
  // A missing form or an unknown kind draws nothing and changes nothing.
  SelectSentinel();
  const uint32_t sentinel = Current();
  EXPECT_EQ(util->OptoElectronicTransfer(0, 0, kW, kH, 0, 0, 1, 1, source, surface, 3, nullptr, 1.0f, 1.0f, 1.0f,
                                         0.0f, nullptr, 0, 0),
            E_INVALIDARG);
  util->m_shaderSet.tech_OptoElectronicTransfer_HLG = 0;
  EXPECT_EQ(util->OptoElectronicTransfer(0, 0, kW, kH, 0, 0, 1, 1, source, surface, 1, nullptr, 1.0f, 1.0f, 1.0f,
                                         0.0f, nullptr, 0, 0),
            E_NOTIMPL);
  EXPECT_EQ(Current(), sentinel);
}

// Split display: the left half as encoded, the right half held to the reference white (w = 1):
// 100 encodes to 1.0 on the left and as 1.0 (PQ 0.508) on the right.
TEST_F(TransferTest, SplitDisplayShowsTheReferenceOnTheRight) {
  IGPUTexture* source = Columns({100.0f});
  ASSERT_GE(util->OptoElectronicTransfer(0, 0, kW, kH, 0, 0, 1, 1, source, surface, 0, nullptr, 1.0f, 100.0f, 1.0f,
                                         0.0f, nullptr, 2, 0),
            0);
  const std::vector<Color> got = Result("transfer_split");
  for (uint32_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i][0], i % kW < kW / 2 ? 1.0f : 0.508f, 1e-3f) << i;
  }
}

}  // namespace
