// Auto focus on a scene whose depth reaches the kit as a depth factor, not as device depth: the
// host's depth-factor texture, or the factor the frame keeps in the work entry's alpha. The factor
// is planted with the kit's own conversion for the lens in use (factor = A (1 - k / z) + B, with the
// vector (A, B, ., .) and the reference distance k the kit reports), the way a host fills its map;
// the focus pass must read the planted distance back out of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "GPUDepthOfField.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureLuminance.h"
#include "PostEffectFixture.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace autofocus_depth_factor_test {

using PPFX::CPostEffect;
using PPFX::CRenderTexture;
using PPFX::CTextureLuminanceManage;

constexpr float kNear = 0.1f, kFar = 500.0f;
constexpr float kSensor = 0.024f;
constexpr float kDegree = 3.14159265f / 180.0f;

// A lens and where its depth-factor scale A lands: t = u / S is the blur scale of the lens
// (u = a f / (s - f), a = f / N) and D the floor of the factor's denominator, 0.2 for 8-bit
// channels; a depth window whose near end F lies before the focus raises it to (s - F) / F x t when
// that is larger, which gives A = F / s.
struct Lens {
  const char* name;
  float fovDegrees;
  float fNumber;
  float focus;      // where the lens is focused now
  float windowNear; // near end of a depth window (0: no depth window)
  float distance;   // the subject the focus point looks at
};

// The factor scale the lens should have, from the thin-lens model the kit's lens follows.
double ExpectedFactorScale(const Lens& l) {
  const double s = l.focus, S = kSensor;
  const double m = 2.0 * std::tan(l.fovDegrees * kDegree / 2.0);
  const double f = (s * S / 2.0) / (m * s / 2.0 + S / 2.0);
  const double t = (f / l.fNumber) * f / (s - f) / S;
  double D = 0.2;
  if (l.windowNear > 0.0 && s > l.windowNear) D = std::max(D, (s - l.windowNear) / l.windowNear * t);
  return std::clamp(t / (D + t), 1e-4, 0.5);
}

struct AutoFocusDepthFactorTest : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    BindTargets(64, 36);
  }

  // Render buffers of 8-bit channels, as the host's: the lens then keeps the factor in the form
  // that such a channel can hold, with the scale A of the table below.
  void Start(uint32_t flags) {
    PPFX::PFX_INITPARAM init;
    init.m_eRenderBufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    const CPostEffect::DeviceParam param{context.Get(), 1, nullptr};
    ASSERT_EQ(effect->Initialize(&param, 3, 3, flags, &init), S_OK);
    ASSERT_NE(effect->m_pDepthOfField, nullptr);
    ASSERT_EQ(effect->SetAutoFocusEnable(-1, true), S_OK);
    ASSERT_EQ(effect->SetAutoFocusInterval(-1, 1, 0.0f), S_OK);
  }

  // Camera and lens as the bridge sets them each frame; a depth window, when the lens asks for one,
  // from motion blur of the kind that needs depth over the whole range, its near end moved to the
  // lens's by the focus limits. Returns the conversion's (A, B) and k.
  void SetLens(const Lens& l, float* a, float* b, float* k) {
    ASSERT_EQ(effect->SetRenderSceneParameters(kNear, kFar, l.fovDegrees * kDegree, 1.0f / 60.0f, 1.0f), S_OK);
    ASSERT_EQ(effect->SetDepthOfFieldEnable(true), S_OK);
    ASSERT_EQ(effect->SetDepthOfFieldParametersEx(l.focus, l.fNumber, kSensor), S_OK);
    const bool window = l.windowNear > 0.0f;
    ASSERT_GE(effect->SetMotionBlurEnable(window), S_OK);
    if (window) {
      ASSERT_EQ(effect->SetMotionBlurMode(2), S_OK);
    }
    ASSERT_EQ(effect->SetDepthOfFieldFocusLimits(window ? l.windowNear : 0.0f, 0.0f), S_OK);
    float vector[4] = {0, 0, 0, 0};
    ASSERT_EQ(effect->GetDepthFactorConvertVector(vector), S_OK) << l.name << ": no lens conversion";
    ASSERT_EQ(effect->m_bApplyDepthOfField, 1) << l.name;
    *a = vector[0];
    *b = vector[1];
    *k = effect->GetDepthFactorReferenceDistance();
    // The row exercises the branch its name says.
    ASSERT_NEAR(*a, ExpectedFactorScale(l), 2e-3 * ExpectedFactorScale(l)) << l.name;
    ASSERT_EQ(*k, l.focus) << l.name;
  }

  // Runs the focus pass until one measurement has come back; the distance it measured.
  float Measure() {
    CTextureLuminanceManage* manager = effect->m_pAutoFocusParam[0].m_pQuerySceneDepth;
    EXPECT_NE(manager, nullptr);
    if (manager == nullptr) return 0.0f;
    EXPECT_EQ(effect->ResetAutoFocus(-1, 0.0f), S_OK);
    for (int poll = 0; poll < 40 && manager->m_bMeasuring; ++poll) manager->UpdateAdaptation();
    const int32_t ring = manager->m_iRingIndex;
    for (int frame = 0; frame < 24 && manager->m_iRingIndex == ring; ++frame) {
      effect->m_bAutoFocusDone = 0;
      EXPECT_EQ(effect->ApplyEffects_AutoFocus(), S_OK);
    }
    EXPECT_NE(manager->m_iRingIndex, ring) << "no measurement came back";
    return manager->m_afMeasuredValue[ring % 17];
  }

  std::vector<Com<ID3D11ShaderResourceView>> views;
};

// The lenses: a 45 mm and a 26 mm lens (30 and 50 degrees on the 24 mm sensor) from f/1.2 to f/8,
// focused nearer and farther than the subject (the kit's idle focus among them), without a depth
// window (A at the 0.2 floor) and with one that starts at the near plane (A = F / s) or at 1 m.
constexpr Lens kLenses[] = {
    {"45mm f/1.2 floor", 30.0f, 1.2f, 4.85f, 0.0f, 4.85f},
    {"45mm f/2 floor, focused at 10 m", 30.0f, 2.0f, 10.0f, 0.0f, 4.85f},
    {"45mm f/4 floor, focused far", 30.0f, 4.0f, 251.25f, 0.0f, 4.85f},
    {"26mm f/2 floor", 50.0f, 2.0f, 4.85f, 0.0f, 4.85f},
    {"26mm f/4 floor, focused at 37 m", 50.0f, 4.0f, 37.0f, 0.0f, 4.85f},
    {"26mm f/8 floor, subject at 12 m", 50.0f, 8.0f, 6.0f, 0.0f, 12.0f},
    {"45mm f/1.2 window at near: F / s", 30.0f, 1.2f, 4.85f, kNear, 4.85f},
    {"45mm f/2 window at near: F / s, subject at 2 m", 30.0f, 2.0f, 10.0f, kNear, 2.0f},
    {"26mm f/2 window at near: F / s", 50.0f, 2.0f, 4.85f, kNear, 4.85f},
    {"26mm f/4 window at 1 m: floor", 50.0f, 4.0f, 10.0f, 1.0f, 4.85f},
};

// The host's depth-factor texture (one float channel, the factor as it is): the distance measured
// is the planted one within 0.5 %, for every lens.
TEST_F(AutoFocusDepthFactorTest, FocusReadsThePlantedDistanceFromTheHostsFactorTexture) {
  Start(PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE | PPFX::PFXINIT_MOTIONBLUR);
  constexpr UINT kW = 16, kH = 9;
  D3D11_TEXTURE2D_DESC desc{kW, kH, 1, 1, DXGI_FORMAT_R32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  CRenderTexture* source = nullptr;
  ASSERT_EQ(effect->RegisterDeviceTexture(reinterpret_cast<uint64_t>(view.Get()), kW, kH, DXGI_FORMAT_R32_FLOAT,
                                          nullptr, &source),
            S_OK);
  views.push_back(std::move(view));
  // Red channel, the factor of the lens's own conversion, unscaled: as the bridge binds the map.
  ASSERT_EQ(effect->SetDepthFactorSource(0, source, nullptr, 2, 1.0f, 0.0f), S_OK);

  for (const Lens& l : kLenses) {
    SCOPED_TRACE(l.name);
    float a = 0, b = 0, k = 0;
    SetLens(l, &a, &b, &k);
    if (HasFatalFailure()) return;
    // The subject fills the picture except a far corner, so that a read off the point would show.
    std::vector<float> factor(size_t{kW} * kH, a * (1.0f - k / l.distance) + b);
    factor[0] = a * (1.0f - k / kFar) + b;
    context->UpdateSubresource(texture.Get(), 0, nullptr, factor.data(), kW * 4, 0);
    const float measured = Measure();
    std::printf("%-48s A %.5f: measured %.4f m for %.4f m\n", l.name, a, measured, l.distance);
    EXPECT_NEAR(measured / l.distance, 1.0, 0.005) << "measured " << measured << " m, A " << a << ", k " << k;
  }
  ASSERT_EQ(effect->SetDepthFactorSource(9, static_cast<CRenderTexture*>(nullptr), nullptr, 5, 1.0f, 0.0f), S_OK);
}

// Without a depth texture or a host texture the factor comes from the work entry's alpha, 8 bits
// here: the distance measured is the one its stored code stands for, within the 16 bits the focus
// read-back keeps, and so within half a code of the planted distance.
TEST_F(AutoFocusDepthFactorTest, FocusReadsTheFactorInTheWorkEntrysAlpha) {
  Start(PPFX::PFXINIT_MOTIONBLUR);
  ASSERT_EQ(effect->m_bDepthTextureInUse, 0);
  ASSERT_EQ(effect->m_pDepthFactorSource, nullptr);
  CRenderTexture* entry = effect->m_pRenderBuffer->GetRenderTexture(effect->m_iWorkEntryIndex);
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->GetTexture(), nullptr);
  ASSERT_EQ(entry->GetDesc().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  auto* texture = static_cast<ID3D11Texture2D*>(entry->GetTexture()->GetD3DResource());
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);

  for (const Lens& l : kLenses) {
    SCOPED_TRACE(l.name);
    float a = 0, b = 0, k = 0;
    SetLens(l, &a, &b, &k);
    if (HasFatalFailure()) return;
    // Distance from a stored factor: the factor's space back to 1 - k / z.
    const auto distanceOf = [&](double stored) { return k / (1.0 - (stored - b) / a); };
    const double planted = a * (1.0 - k / l.distance) + b;
    ASSERT_GT(planted, 0.0);
    ASSERT_LT(planted, 1.0);
    const auto code = static_cast<uint32_t>(std::lround(planted * 255.0));
    std::vector<uint32_t> texels(size_t{desc.Width} * desc.Height, 0x00203040u | (code << 24));
    context->UpdateSubresource(texture, 0, nullptr, texels.data(), desc.Width * 4, 0);
    const float measured = Measure();
    // The codes half a step either side bound what the channel can say; the top code stands for
    // everything from half a step below it out to infinity.
    const double lo = distanceOf((code - 0.5) / 255.0);
    std::printf("%-48s A %.5f: code %u, measured %.4f m for %.4f m\n", l.name, a, code, measured, l.distance);
    EXPECT_GE(measured, lo * 0.995) << "measured " << measured << " m";
    if (code < 255) {
      const double stands = distanceOf(code / 255.0), hi = distanceOf((code + 0.5) / 255.0);
      EXPECT_NEAR(measured / stands, 1.0, 0.005) << "measured " << measured << " m for the code's " << stands << " m";
      EXPECT_LE(measured, hi * 1.005) << "measured " << measured << " m";
    }
  }
}

}  // namespace autofocus_depth_factor_test
