// The colour and lens passes in pixels against CPU references, their technique choice and the
// calls they refuse.
#include <cmath>
#include <string>

#include "ColourFixture.h"
#include "GPUTextureUtilColour.h"

using namespace PPFX;

namespace {

std::vector<Color> GreyRamp(float top) {
  std::vector<Color> image(ColourTest::kW * ColourTest::kH);
  for (uint32_t i = 0; i < image.size(); ++i) {
    const float v = top * (static_cast<float>(i % ColourTest::kW) + 0.5f) / ColourTest::kW;
    image[i] = {v, v, v, 1.0f};
  }
  return image;
}

void ExpectImage(const std::vector<Color>& got, const std::vector<Color>& want, float tolerance, const char* what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], want[i][c], tolerance) << what << " pixel " << i << " ch " << c;
  }
}

TEST_F(ColourTest, ConstantColourFillsOneOrFourTargets) {
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  ASSERT_GE(util->DrawRectGPU_Color(0, 0, kW, kH, colour, 1, 0), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_ConstantColor);
  for (const Color& c : Result("constant_1")) EXPECT_EQ(c, (Color{0.25f, 0.5f, 0.75f, 1.0f}));

  Com<ID3D11Texture2D> more[3];
  Com<ID3D11RenderTargetView> views[3];
  for (int i = 0; i < 3; ++i) {
    more[i] = MakeTexture(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET);
    ASSERT_EQ(device->CreateRenderTargetView(more[i].Get(), nullptr, &views[i]), S_OK);
  }
  ID3D11RenderTargetView* bound[4] = {targetView.Get(), views[0].Get(), views[1].Get(), views[2].Get()};
  context->OMSetRenderTargets(4, bound, nullptr);
  const float four[4] = {0.125f, 0.0f, 1.0f, 0.5f};
  ASSERT_GE(util->DrawRectGPU_Color(0, 0, kW, kH, four, 4, 0), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_ConstantColorOn[3]);
  for (ID3D11Texture2D* t : {target.Get(), more[0].Get(), more[1].Get(), more[2].Get()}) {
    for (const Color& c : ReadFloatPixels(t)) EXPECT_EQ(c, (Color{0.125f, 0.0f, 1.0f, 0.5f}));
  }
  Bind();
  // Counts the table has no row for, and a count the pack lacks, draw nothing and change nothing.
  SelectSentinel();
  const uint32_t sentinel = Current();
  EXPECT_EQ(util->DrawRectGPU_Color(0, 0, kW, kH, colour, 0, 0), E_INVALIDARG);
  EXPECT_EQ(util->DrawRectGPU_Color(0, 0, kW, kH, colour, 5, 0), E_INVALIDARG);
  EXPECT_EQ(util->DrawRectGPU_Color(0, 0, kW, kH, colour, 2, 0), E_NOTIMPL);
  EXPECT_EQ(Current(), sentinel);
}

TEST_F(ColourTest, ColourFrameKeepsTheTechniqueAndTheConstants) {
  const float clear[4] = {0, 0, 0, 0};
  ASSERT_GE(util->DrawRectGPU_Color(0, 0, kW, kH, clear, 1, 0), 0);
  SelectSentinel();
  const uint32_t sentinel = Current();
  const float before[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  util->m_shaderSet.m_pEffect->SetVectorArray(util->GetParameterHandle("afRGBA_Constant"), before, 4);
  const float red[4] = {1, 0, 0, 1};
  ASSERT_GE(util->DrawRectGPU_ColorBorder(0, 0, kW, kH, 2.0f, red, 0), 0);
  EXPECT_EQ(Current(), sentinel);
  EXPECT_EQ(Vectors("afRGBA_Constant", 4), std::vector<float>(before, before + 16));
  const std::vector<Color> got = Result("border");
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const bool inside = x >= 2 && x < kW - 2 && y >= 2 && y < kH - 2;
      EXPECT_EQ(got[y * kW + x][0], inside ? 0.0f : 1.0f) << x << ", " << y;
    }
  }
}

// a = 0.5, b = 2 on a ramp to 2: 2 max(x - 0.5, 0). Type 0 is type 1 without its knee; the
// luminance forms give the same on grey.
TEST_F(ColourTest, BrightPassThresholdsARamp) {
  const std::vector<Color> ramp = GreyRamp(2.0f);
  IGPUTexture* source = Upload(ramp);
  std::vector<Color> want = ramp;
  for (Color& c : want) {
    for (int ch = 0; ch < 3; ++ch) c[ch] = 2.0f * std::max(c[ch] - 0.5f, 0.0f);
  }
  struct Case {
    int32_t type;
    float knee;
    uint32_t row;
  } cases[] = {{1, 0.0f, 0}, {0, 0.7f, 0}, {2, 0.0f, 1}};
  for (const Case& c : cases) {
    ASSERT_GE(util->DrawRectGPU_BrightPass(0, 0, kW, kH, 0, 0, 1, 1, source, 0.5f, 2.0f, c.knee, c.type, 1.0f, nullptr,
                                           0, 0, 0, 0, 0, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_BrightPassT1_Sn[c.row][0][0]);
    EXPECT_EQ(Vectors("afRGBA_Modulate", 3)[8], c.type == 0 ? 0.0f : c.knee);
    ExpectImage(Result("brightpass"), want, 1e-5f, "bright pass");
  }
  // The vignette variants by their parameters; p0 > 0 without a simulation ignores the rectangle.
  const float rect[4] = {-1, -1, 1, 1};
  struct Variant {
    float p0, p1, p3;
    uint32_t column;
  } variants[] = {{0.0f, 0.0f, 0.0f, 1}, {1.0f, 0.5f, 0.0f, 2}, {1.0f, 0.0f, 0.25f, 2}, {1.0f, 0.0f, 0.0f, 0}};
  for (const Variant& v : variants) {
    ASSERT_GE(util->DrawRectGPU_BrightPass(0, 0, kW, kH, 0, 0, 1, 1, source, 0.5f, 2.0f, 0, 3, 2.0f, rect, v.p0, v.p1,
                                           0.5f, v.p3, 7, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_BrightPassT1_Sn[2][v.column][7]);
  }
  EXPECT_EQ(Vectors("fParam_BrightPassRemapFactor", 1), (std::vector<float>{-1.0f, 1.0f, 0.25f, 2.0f}));
}

// The vignette forms weigh each pixel by where it lies in the vignette rectangle, handed as the
// second coordinate set: (0, -1)-(2, 1) puts the optical centre on the left edge. Plain: the cosine
// law to the fourth power, 1 / (1 + r^2)^2. Simulated with (p0, p1, p2, p3) = (d, P, c, w): the
// cosine law to the power P, blended from 1 inside c - w to d beyond c + w.
TEST_F(ColourTest, BrightPassVignetteFollowsTheVignetteRectangle) {
  const float grey = 0.8f;
  IGPUTexture* source = Upload(std::vector<Color>(kW * kH, Color{grey, grey, grey, 1.0f}));
  const float rect[4] = {0.0f, -1.0f, 2.0f, 1.0f};
  const double d = 0.25, P = 2.0, c = 0.5, w = 0.4;
  for (bool simulated : {false, true}) {
    ASSERT_GE(util->DrawRectGPU_BrightPass(0, 0, kW, kH, 0, 0, 1, 1, source, 0.0f, 1.0f, 0.0f, 1, 1.0f, rect,
                                           simulated ? static_cast<float>(d) : 0.0f, static_cast<float>(P),
                                           static_cast<float>(c), static_cast<float>(w), 0, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_BrightPassT1_Sn[0][simulated ? 2 : 1][0]);
    const std::vector<Color> got = Result(simulated ? "brightpass_vignette_simulated" : "brightpass_vignette");
    for (uint32_t i = 0; i < got.size(); ++i) {
      const double u = rect[0] + (rect[2] - rect[0]) * (i % kW + 0.5) / kW;
      const double v = rect[1] + (rect[3] - rect[1]) * (i / kW + 0.5) / kH;
      const double r2 = u * u + v * v;
      double factor = 1.0 / ((1.0 + r2) * (1.0 + r2));
      if (simulated) {
        const double blend = std::clamp((c + w - std::sqrt(r2)) / (2.0 * w), 0.0, 1.0);
        factor = std::pow(1.0 + r2, -P / 2.0) * (d + (1.0 - d) * blend);
      }
      for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[i][ch], grey * factor, 1e-5) << simulated << " pixel " << i;
    }
  }
}

// a x current + b x history: by the device's blend factor over the history already in the target,
// or from both textures; the two give the same pixels.
TEST_F(ColourTest, FeedbackBlendsTheSameByDeviceOrByTexture) {
  const std::vector<Color> current = NoiseImage(3, 1.0f), history = NoiseImage(4, 1.0f);
  IGPUTexture* cur = Upload(current);
  IGPUTexture* hist = Upload(history);
  std::vector<Color> want(current.size());
  for (size_t i = 0; i < want.size(); ++i) {
    for (int c = 0; c < 4; ++c) want[i][c] = 0.75f * current[i][c] + 0.5f * history[i][c];
  }
  ASSERT_GE(util->DrawRectGPU_Feedback(0, 0, kW, kH, 0, 0, 1, 1, false, 0.75f, 0.5f, cur, hist, nullptr, nullptr,
                                       1.0f, nullptr, 0),
            0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_Feedback_Blend);
  EXPECT_EQ(kit->GetRenderStateMode_Blend(), 0);
  ExpectImage(Result("feedback_textures"), want, 1e-5f, "two textures");
  FillTarget(history);
  ASSERT_GE(util->DrawRectGPU_Feedback(0, 0, kW, kH, 0, 0, 1, 1, true, 0.75f, 0.5f, cur, nullptr, nullptr, nullptr,
                                       1.0f, nullptr, 0),
            0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_Feedback);
  EXPECT_EQ(kit->GetRenderStateMode_Blend(), 5);
  ExpectImage(Result("feedback_device"), want, 1e-5f, "device blend");
  kit->SetRenderStateMode_Blend(0);
  // A colour matrix other than the identity selects the matrix form; a missing form is refused.
  float scale[16] = {};
  for (int i = 0; i < 4; ++i) scale[5 * i] = 0.5f;
  ASSERT_GE(util->DrawRectGPU_Feedback(0, 0, kW, kH, 0, 0, 1, 1, false, 1.0f, 0.0f, cur, hist, scale, nullptr, 1.0f,
                                       nullptr, 0),
            0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_Feedback_Blend_Matrix);
  EXPECT_NEAR(Result("feedback_matrix")[5][0], 0.5f * current[5][0], 1e-6f);
  SelectSentinel();
  const uint32_t sentinel = Current();
  util->m_shaderSet.tech_Feedback_Blend = 0;
  EXPECT_EQ(util->DrawRectGPU_Feedback(0, 0, kW, kH, 0, 0, 1, 1, false, 0.75f, 0.5f, cur, hist, nullptr, nullptr,
                                       1.0f, nullptr, 0),
            E_NOTIMPL);
  EXPECT_EQ(Current(), sentinel);
}

// Scale and shift 0 put every tap on the pixel itself: the colour columns sum to one, so the
// source comes back, with and without the mask, and with the noise mask of zero edge width.
TEST_F(ColourTest, ChromaticAberrationWithoutScaleOrShiftReturnsTheSource) {
  const std::vector<Color> image = NoiseImage(5, 1.0f);
  IGPUTexture* source = Upload(image);
  IGPUTexture* noise = Upload(NoiseImage(6, 1.0f));
  const float zero[2] = {0, 0}, size[2] = {1.0f, 0.5f};
  struct Case {
    int32_t taps;
    float edge;
    const float* size;
    float noise;
    uint32_t technique;
    const char* picture;
  } cases[] = {{3, -1.0f, nullptr, 0.0f, util->m_shaderSet.tech_TransformMadT1_Sn[2], "ca_3"},
               {6, -1.0f, nullptr, 0.0f, util->m_shaderSet.tech_TransformMadT1_Sn[4], "ca_6_as_5"},
               {9, -1.0f, nullptr, 0.0f, util->m_shaderSet.tech_TransformMadT1_Sn[6], "ca_9_as_7"},
               {5, 0.1f, size, 0.0f, util->m_shaderSet.tech_ChromaticAberrationWithMask_Sn[4], "ca_mask"},
               {7, -1.0f, nullptr, 0.3f, util->m_shaderSet.tech_ChromaticAberrationWithMask_Noise_Sn[6], "ca_noise"}};
  for (const Case& c : cases) {
    ASSERT_GE(util->DrawRectGPU_TransformMad(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, 2.0f, c.taps, zero, zero, zero, c.edge,
                                             zero, c.size, c.noise, 4.0f, true, source, noise, nullptr, 0),
              0)
        << c.picture;
    EXPECT_EQ(Current(), c.technique) << c.picture;
    ExpectImage(Result(c.picture), image, 1e-4f, c.picture);
  }
  // The noise mask has no edge: its slope is infinite and no pixel turns NaN (checked above).
  EXPECT_TRUE(std::isinf(Vectors("afUVWQ_TexCoordScaleOffset", 2)[5]));
  SelectSentinel();
  const uint32_t sentinel = Current();
  util->m_shaderSet.tech_TransformMadT1_Sn[2] = 0;
  EXPECT_EQ(util->DrawRectGPU_TransformMad(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, 2.0f, 2, zero, zero, zero, -1.0f, zero,
                                           nullptr, 0.0f, 1.0f, false, source, nullptr, nullptr, 0),
            E_NOTIMPL);
  EXPECT_EQ(Current(), sentinel);
}

// Nine requested taps run seven with a shift step of a quarter: on an image linear in u, red is
// 3 (u + sum of the red weights times each tap's shift), the shift of tap k being
// (1/2 - k/4) x shift / (2 aspect) in texture units.
TEST_F(ColourTest, SevenTapsShiftByQuarterSteps) {
  std::vector<Color> image(kW * kH);
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = {3.0f * (static_cast<float>(i % kW) + 0.5f) / kW, 0, 0, 1};
  IGPUTexture* source = Upload(image);
  const float zero[2] = {0, 0}, shift[2] = {0.25f, 0.0f};
  const float aspect = 2.0f;
  ASSERT_GE(util->DrawRectGPU_TransformMad(0, 0, kW, kH, 0, 0, 1, 1, 0.0f, aspect, 9, zero, shift, zero, -1.0f, zero,
                                           nullptr, 0.0f, 1.0f, false, source, nullptr, nullptr, 0),
            0);
  const float red[7] = {0.1625f, 0.5625f, 0.25f, 0.0f, 0.0f, 0.0f, 0.025f};
  float moved = 0.0f;
  for (int k = 0; k < 7; ++k) moved += red[k] * (0.5f - 0.25f * static_cast<float>(k)) * shift[0] / (2.0f * aspect);
  const std::vector<Color> got = Result("ca_7_shift");
  EXPECT_EQ(Current(), util->m_shaderSet.tech_TransformMadT1_Sn[6]);
  for (uint32_t i = 0; i < got.size(); ++i) {
    const uint32_t x = i % kW;
    if (x < 2 || x >= kW - 2) continue;  // taps clamped at the border
    ASSERT_NEAR(got[i][0], image[i][0] + 3.0f * moved, 1e-4f) << i;
  }
}

// The texel value is linear in its centre's coordinates, so bilinear reads of the interior equal
// the function itself: the lens pass must read it where the CPU mapping says.
TEST_F(ColourTest, LensDistortionFollowsTheCpuMapping) {
  std::vector<Color> image(kW * kH);
  const auto f = [](float u, float v) { return Color{u * 3.0f, v * 2.0f, 0.5f, 1.0f}; };
  for (uint32_t i = 0; i < image.size(); ++i) {
    image[i] = f((static_cast<float>(i % kW) + 0.5f) / kW, (static_cast<float>(i / kW) + 0.5f) / kH);
  }
  IGPUTexture* source = Upload(image);
  for (float amount : {0.0f, 0.8f}) {
    ASSERT_GE(util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, 1, 1, 1.2f, 2.0f, amount, 0, 0, 0, 0, 0.1f, 0, 0, 0,
                                               1.0f, false, 0.0f, 1.0f, false, 0.0f, false, source, nullptr, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_LensDistortionConv);
    const std::vector<Color> got = Result(amount == 0.0f ? "lens_identity" : "lens_08");
    int compared = 0;
    for (uint32_t i = 0; i < got.size(); ++i) {
      const float uv[2] = {(static_cast<float>(i % kW) + 0.5f) / kW, (static_cast<float>(i / kW) + 0.5f) / kH};
      float at[2];
      TransformTexCoordByLensDistortion(at, 1, uv, 1.2f, 2.0f, amount, 0, 0, 0, 0, 0, 1.0f);
      if (amount == 0.0f) {
        for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], image[i][c], 1e-4f) << i;
        continue;
      }
      if (at[0] < 0.5f / kW || at[0] > 1 - 0.5f / kW || at[1] < 0.5f / kH || at[1] > 1 - 0.5f / kH) continue;
      const Color want = f(at[0], at[1]);
      for (int c = 0; c < 2; ++c) ASSERT_NEAR(got[i][c], want[c], 2e-3f) << i;
      ++compared;
    }
    if (amount != 0.0f) {
      EXPECT_GT(compared, 20);
    }
  }
}

TEST_F(ColourTest, LensDistortionRefusesAMissingPlaneAndKeepsItsNoiseStates) {
  IGPUTexture* source = Upload(NoiseImage(8, 1.0f));
  SelectSentinel();
  const uint32_t sentinel = Current();
  // Axis 3 or zoom 0 would make every lens pixel NaN.
  for (auto [axis, zoom] : {std::pair{3, 1.0f}, std::pair{-1, 1.0f}, std::pair{0, 0.0f}, std::pair{1, -2.0f}}) {
    EXPECT_EQ(util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, 1, 1, 1.2f, 2.0f, 0.5f, 0, 0, 0, 0, 0.1f, 0, 0, axis,
                                               zoom, false, 0.0f, 1.0f, false, 0.0f, true, source, nullptr, 0),
              E_INVALIDARG);
  }
  EXPECT_EQ(Current(), sentinel);
  const uint32_t* states = GetLensNoiseStates();
  const std::vector<uint32_t> before(states, states + 4);
  // Intensity 0 never moves the states, whatever the flags.
  ASSERT_GE(util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, 1, 1, 1.2f, 2.0f, 0.5f, 0, 0, 0, 0, 0.1f, 0, 0, 0,
                                             1.0f, true, 0.0f, 1.0f, true, 0.0f, true, source, nullptr, 0),
            0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_LensDistortionFalloff);
  EXPECT_EQ(std::vector<uint32_t>(states, states + 4), before);
  // The image-sensor noise does not map through the lens: it draws with axis 3, and without the
  // animate flag keeps its states.
  ASSERT_GE(util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, 1, 1, 1.2f, 2.0f, 0.0f, 0, 0, 0, 0, 0.1f, 0, 0, 3,
                                             0.0f, false, 0.5f, 1.0f, true, 0.0f, false, source, nullptr, 0),
            0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_ImageSensorNoise_Additive);
  EXPECT_EQ(std::vector<uint32_t>(states, states + 4), before);
  EXPECT_EQ(Vectors("afRGBA_Modulate", 2), (std::vector<float>{2, -1, 0.0005f, 0, 0.5f, 0, 0, 0}));
  ASSERT_GE(util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, 1, 1, 1.2f, 2.0f, 0.5f, 0, 0, 0, 0, 0.1f, 0, 0, 0,
                                             1.0f, false, 0.5f, 1.0f, false, 0.0f, true, source, nullptr, 0),
            0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_LensDistortionConv_Noise);
  EXPECT_EQ(states[0], before[0] * 1566083941u + 16777217u);
  SelectSentinel();
  util->m_shaderSet.tech_LensDistortionConv = 0;
  EXPECT_EQ(util->DrawRectGPU_LensDistortion(0, 0, kW, kH, 0, 0, 1, 1, 1.2f, 2.0f, 0.5f, 0, 0, 0, 0, 0.1f, 0, 0, 0,
                                             1.0f, false, 0.0f, 1.0f, false, 0.0f, false, source, nullptr, 0),
            E_NOTIMPL);
  EXPECT_EQ(Current(), sentinel);
}

TEST_F(ColourTest, PostAntiAliasKeepsAFlatImageAndSoftensAnEdge) {
  const float texel[2] = {1.0f / kW, 1.0f / kH};
  std::vector<Color> flat(kW * kH, Color{0.3f, 0.6f, 0.2f, 1.0f});
  IGPUTexture* flatSource = Upload(flat);
  ASSERT_GE(util->DrawRectGPU_Fxaa2(0, 0, kW, kH, 0, 0, 1, 1, flatSource, texel, 8.0f, nullptr, 0.0f, 0), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_Fxaa2_Tonemap);
  ExpectImage(Result("fxaa_flat"), flat, 1e-6f, "flat");
  // Corners at half a texel with l = 0.
  const std::vector<float> taps = Vectors("afUV_TexCoordOffsetV16", 5);
  const float half[2] = {0.5f / kW, 0.5f / kH};
  EXPECT_EQ(taps, (std::vector<float>{0, 0, 0, 0, -half[0], -half[1], 0, 0, half[0], -half[1], 0, 0, -half[0], half[1],
                                      0, 0, half[0], half[1], 0, 0}));

  // A diagonal step edge: pixels with x + y below 12 are black.
  std::vector<Color> edge(kW * kH);
  for (uint32_t i = 0; i < edge.size(); ++i) {
    const float v = (i % kW) + (i / kW) < 12 ? 0.0f : 1.0f;
    edge[i] = {v, v, v, 1.0f};
  }
  IGPUTexture* edgeSource = Upload(edge);
  const float falloff[2] = {0.0f, 4.0f};
  ASSERT_GE(util->DrawRectGPU_Fxaa2(0, 0, kW, kH, 0, 0, 1, 1, edgeSource, texel, 8.0f, falloff, 0.0f, 0), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_Fxaa2_Tonemap_Falloff);
  EXPECT_EQ(Vectors("afRGBA_Modulate", 2), (std::vector<float>{texel[0], texel[1], 8.0f, 0, 0.0f, 4.0f, 0, 0}));
  const std::vector<Color> got = Result("fxaa_edge");
  int softened = 0;
  for (uint32_t i = 0; i < got.size(); ++i) {
    const int d = static_cast<int>(i % kW) + static_cast<int>(i / kW) - 12;
    if (d < -2 || d > 1) {
      EXPECT_NEAR(got[i][0], edge[i][0], 1e-6f) << "away from the edge " << i;
    } else if (got[i][0] > 0.05f && got[i][0] < 0.95f) {
      ++softened;
    }
    EXPECT_GE(got[i][0], 0.0f);
    EXPECT_LE(got[i][0], 1.0f);
  }
  EXPECT_GT(softened, 4);

  // An 8-bit source takes the plain form; a missing form is refused.
  Com<ID3D11Texture2D> bytes = MakeTexture(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(bytes.Get(), nullptr, &view), S_OK);
  IGPUTexture* byteSource =
      IGPUTexture::CreateTexture_GPUDEVICETEXTURE(kit, view.Get(), DXGI_FORMAT_R8G8B8A8_UNORM, "bytes");
  ASSERT_NE(byteSource, nullptr);
  textures.push_back(byteSource);
  ASSERT_GE(util->DrawRectGPU_Fxaa2(0, 0, kW, kH, 0, 0, 1, 1, byteSource, texel, 8.0f, nullptr, 0.0f, 0), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_Fxaa2);
  SelectSentinel();
  const uint32_t sentinel = Current();
  util->m_shaderSet.tech_Fxaa2_Tonemap = 0;
  EXPECT_EQ(util->DrawRectGPU_Fxaa2(0, 0, kW, kH, 0, 0, 1, 1, flatSource, texel, 8.0f, nullptr, 0.0f, 0), E_NOTIMPL);
  EXPECT_EQ(Current(), sentinel);
}

}  // namespace
