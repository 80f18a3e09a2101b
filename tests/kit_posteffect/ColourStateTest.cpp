// The colour state around the grade: what a new Initialize leaves of an earlier one's colour
// settings, and which colour matrices the exposure measurement looks through (the scene as it
// enters the grade: the input colour matrix and the colour-space conversion, never the host's
// grade itself, which the exposure would otherwise measure and partly undo).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "GPUMath.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPUTextureLuminance.h"
#include "PostEffectFixture.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace colour_state_test {

namespace {

using PPFX::CPostEffect;
using PPFX::CRenderTexture;
using PPFX::CTextureLuminanceManage;

struct Rgb {
  float r, g, b;
};

// Linear Rec. 2020 to linear Rec. 709 (both with the D65 white), as published for the two
// primaries sets: output channel i = sum over j of kRec2020To709[i][j] x input channel j.
constexpr float kRec2020To709[3][3] = {{1.660491f, -0.587641f, -0.072850f},
                                       {-0.124550f, 1.132900f, -0.008349f},
                                       {-0.018151f, -0.100579f, 1.118730f}};

struct ColourStateTest : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    BindTargets(64, 36);
  }

  void Start() {
    ASSERT_EQ(Initialize(0), S_OK) << Win32Testing::GetDebugOutput();
    // The frame's vignetting set-up does not run here: the pictures are measured without one.
    effect->m_pRenderGlare->m_bVignette = 0;
  }

  // A uniform host texture of one float colour, handed over as the kit would get it.
  CRenderTexture* SceneTexture(Rgb c) {
    constexpr UINT kWidth = 16, kHeight = 20;
    std::vector<float> texels(4 * kWidth * kHeight, 1.0f);
    for (size_t i = 0; i < texels.size(); i += 4) {
      texels[i] = c.r;
      texels[i + 1] = c.g;
      texels[i + 2] = c.b;
    }
    D3D11_TEXTURE2D_DESC desc{kWidth, kHeight, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{texels.data(), kWidth * 16u, 0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    const uint64_t handle = reinterpret_cast<uint64_t>(view.Get());
    sceneViews.push_back(std::move(view));
    CRenderTexture* scene = nullptr;
    EXPECT_EQ(effect->RegisterDeviceTexture(handle, kWidth, kHeight, DXGI_FORMAT_R32G32B32A32_FLOAT, nullptr, &scene),
              S_OK);
    return scene;
  }

  struct Measurement {
    Rgb display;      // the averaged colour of the measurement image, as read back
    float luminance;  // the scene luminance the manager took from it
    float exposure;   // the adapted exposure after a few frames fed back
  };

  // From a fresh reset at exposure 1: frames of the exposure pass until a measurement is collected,
  // the host feeding the adapted exposure back each frame, then a fixed number of frames more.
  Measurement Measure(CRenderTexture* scene) {
    Measurement m{};
    CTextureLuminanceManage* manager = effect->m_pAutoExposureParam[0].m_pQuerySceneLuminance;
    // A measurement left in flight by the previous call saw the previous colour state.
    for (int poll = 0; poll < 40 && manager->m_bMeasuring; ++poll) manager->UpdateAdaptation();
    EXPECT_FALSE(manager->m_bMeasuring);
    EXPECT_EQ(effect->SetExposure(1.0f), S_OK);
    EXPECT_EQ(effect->ResetAutoExposure(-1, 0.18f, 1.0f), S_OK);
    const int32_t ring = manager->m_iRingIndex;
    int frame = 0;
    for (; frame < 12 && manager->m_iRingIndex == ring; ++frame) Frame(scene);
    EXPECT_NE(manager->m_iRingIndex, ring) << "a measurement was collected";
    const float* color = manager->m_pQueryLuminance->m_vColor;
    m.display = {color[0], color[1], color[2]};
    m.luminance = manager->m_afMeasuredValue[ring % 17];
    for (; frame < 20; ++frame) Frame(scene);
    m.exposure = effect->GetAutoExposureValue(-1);
    return m;
  }

  void Frame(CRenderTexture* scene) {
    ASSERT_EQ(effect->ApplyEffects_AutoExposure(scene), S_OK);
    effect->SetExposure(effect->GetAutoExposureValue(-1));
  }

  std::vector<Com<ID3D11ShaderResourceView>> sceneViews;
};

// ---- Initialisation ----

// The object outlives an initialisation: a second Initialize must not keep the first one's input
// colour matrix, colour spaces or matrix flags, or the new pictures come out graded by them.
TEST_F(ColourStateTest, ReinitialisingClearsTheWholeColourState) {
  BindTargets(32, 32);
  ASSERT_EQ(Initialize(0), S_OK) << Win32Testing::GetDebugOutput();
  ASSERT_EQ(effect->SetInputColorMatrix(0.5f, 0.1f, 0.0f, 0.2f, 0.9f, 0.0f, 0.0f, 0.3f, 1.2f), S_OK);
  ASSERT_EQ(effect->SetInputColorSpace(PPFX::GPUCOLORSPACE_REC2020), S_OK);
  ASSERT_EQ(effect->SetOutputColorSpace(PPFX::GPUCOLORSPACE_DISPLAYP3), S_OK);
  for (int32_t i = 0; i < PPFX::PFXMTX_COUNT; ++i) ASSERT_EQ(effect->MultiplyColorMatrixBrightnessAt(i, 2.0f), S_OK);
  CPostEffect::TonemapParameters before;
  effect->GetTonemapParameters(&before);
  ASSERT_NE(before.PreColorMatrix, nullptr) << "the input colour state reaches the tone mapping";

  ASSERT_EQ(Initialize(0), S_OK) << Win32Testing::GetDebugOutput();
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(effect->GetInputColorMatrix()[k], identity[k]) << "element " << k;
  float converted[16];
  effect->GetInputColorMatrixWithConversion(converted);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(converted[k], identity[k]) << "no conversion left, element " << k;
  for (int32_t i = 0; i < PPFX::PFXMTX_COUNT; ++i) {
    EXPECT_EQ(effect->m_abTransformMatrixValid[i], 0) << "matrix " << i;
    const std::array<float, 16> m = effect->GetColorMatrixValueAt(i);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m[k], identity[k]) << "matrix " << i << " element " << k;
  }
  CPostEffect::TonemapParameters after;
  effect->GetTonemapParameters(&after);
  EXPECT_EQ(after.ColorMatrix, nullptr);
  EXPECT_EQ(after.PreColorMatrix, nullptr);
}

// ---- The exposure measurement's colour ----

// A grade in matrix 0 or a pre-tonemap matrix changes neither the measurement nor the exposure
// that follows from it; the input colour matrix and the colour-space conversion do, applied to
// the measured colour as they are composed (input matrix first, then the conversion).
TEST_F(ColourStateTest, ExposureMeasuresThroughTheInputColourOnly) {
  Start();
  ASSERT_EQ(effect->SetAutoExposureEnable(-1, true), S_OK);
  ASSERT_EQ(effect->SetAutoExposureInterval(-1, 1, 0.0f), S_OK);
  const Rgb scene{0.3f, 0.22f, 0.12f};
  CRenderTexture* texture = SceneTexture(scene);
  // Every measurement below starts from the state the one before it left (its last measurement
  // still in flight): so does the reference.
  Measure(texture);
  const Measurement plain = Measure(texture);
  ASSERT_GT(plain.display.r, 0.1f);
  ASSERT_LT(plain.display.r, 0.9f);

  // A grade the host applies after the measurement must not feed back into the exposure.
  struct Grade {
    const char* what;
    int32_t index;
    float brightness;
  };
  for (const Grade g : {Grade{"brightness 2 in matrix 0", 0, 2.0f}, Grade{"brightness 0.25 in matrix 0", 0, 0.25f},
                        Grade{"brightness 3 before the tone map", 1, 3.0f}}) {
    SCOPED_TRACE(g.what);
    ASSERT_EQ(effect->ResetColorMatrixAt(PPFX::PFXMTX_ALL), S_OK);
    ASSERT_EQ(effect->MultiplyColorMatrixBrightnessAt(g.index, g.brightness), S_OK);
    const Measurement graded = Measure(texture);
    EXPECT_EQ(graded.display.r, plain.display.r);
    EXPECT_EQ(graded.display.g, plain.display.g);
    EXPECT_EQ(graded.display.b, plain.display.b);
    EXPECT_EQ(graded.luminance, plain.luminance);
    EXPECT_EQ(graded.exposure, plain.exposure);
  }
  ASSERT_EQ(effect->ResetColorMatrixAt(PPFX::PFXMTX_ALL), S_OK);

  // The input colour matrix (given output channel by output channel) and the conversion from the
  // input to the output colour space act on the measured colour.
  const float swapAndScale[3][3] = {{0.0f, 1.0f, 0.0f}, {0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float none[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  struct Case {
    const char* what;
    const float (*input)[3];
    int32_t inputSpace, outputSpace;
    const float (*conversion)[3];
  };
  const Case cases[] = {
      {"input matrix", swapAndScale, 0, 0, none},
      {"Rec. 2020 into sRGB", identity, PPFX::GPUCOLORSPACE_REC2020, PPFX::GPUCOLORSPACE_SRGB, kRec2020To709},
      {"input matrix, then Rec. 2020 into sRGB", swapAndScale, PPFX::GPUCOLORSPACE_REC2020, PPFX::GPUCOLORSPACE_SRGB,
       kRec2020To709},
      {"equal spaces convert nothing", identity, PPFX::GPUCOLORSPACE_REC2020, PPFX::GPUCOLORSPACE_REC2020, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float(*x)[3] = c.input;
    ASSERT_EQ(effect->SetInputColorMatrix(x[0][0], x[0][1], x[0][2], x[1][0], x[1][1], x[1][2], x[2][0], x[2][1],
                                          x[2][2]),
              S_OK);
    ASSERT_EQ(effect->SetInputColorSpace(c.inputSpace), S_OK);
    ASSERT_EQ(effect->SetOutputColorSpace(c.outputSpace), S_OK);
    // The matrices act on the tone-mapped colour of the plain measurement.
    const float d[3] = {plain.display.r, plain.display.g, plain.display.b};
    float afterInput[3], want[3];
    for (int i = 0; i < 3; ++i) afterInput[i] = x[i][0] * d[0] + x[i][1] * d[1] + x[i][2] * d[2];
    for (int i = 0; i < 3; ++i) {
      want[i] = c.conversion[i][0] * afterInput[0] + c.conversion[i][1] * afterInput[1] +
                c.conversion[i][2] * afterInput[2];
    }
    const Measurement got = Measure(texture);
    // Half a byte on the plain reading, carried through the matrix, and half a byte on this one.
    const float tolerance = 2.5f / 255.0f;
    EXPECT_NEAR(got.display.r, want[0], tolerance);
    EXPECT_NEAR(got.display.g, want[1], tolerance);
    EXPECT_NEAR(got.display.b, want[2], tolerance);
    const bool changes = c.conversion != none || x != identity;
    if (changes) {
      EXPECT_NE(got.exposure, plain.exposure) << "the exposure follows what the measurement saw";
    } else {
      EXPECT_EQ(got.exposure, plain.exposure);
    }
  }
}

}  // namespace

}  // namespace colour_state_test
