// The lens-effect, glare, tone and effect-pass members of the flat interface, called without a
// context: they reach the engine; the flat forms that fix an engine argument pass the fixed value;
// the render-to-texture forms pass the wrapped render texture (null for a null wrapper) and the
// handle forms register the device texture.
#include <gtest/gtest.h>

#include <functional>

#include "FlatEngineFixture.h"
#include "GPUDepthOfField.h"
#include "GPURenderTexture.h"

#define PPFX_SOURCE_FILE "FlatForwardsBEffectsTest.cpp"

namespace {

using PPFX::CPostEffect;
using Flat = PPFX::IPfxBaseContext;

// One row of a table: the flat call, the HRESULT it must give and the fields to read afterwards. A
// refusal is a row like the others, with a check for what is left in the engine.
struct Case {
  const char* name;
  std::function<HRESULT()> call;
  HRESULT result;
  std::function<void()> check;
};

// Walks the half-open range from begin to end, so tables of different sizes share it. Rows run in
// order on one engine and may build on each other. Failures are non-fatal, so a bad row is
// reported under its name and the later rows still run.
void RunCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(c->call(), c->result);
    c->check();
  }
}

// Motion blur, chromatic aberration and heat-shimmer particles are switched on below without a
// flag of their own, so this one must stay in the mask. An engine made with flags 0 refuses the
// chromatic-aberration switch.
constexpr uint32_t kLensAndPassFlags = PPFX::PFXINIT_LENSDISTORTION;  // one bit for the group of scene passes

// Depth of field is part of this engine because the optics vignette writes its switch to
// m_pDepthOfField as well as its values to m_Vignetting; without the object the check could not
// follow the pointer.
TEST_F(FlatEngineTest, LensEffectsReachTheEngine) {
  ASSERT_TRUE(MakeEngine(kLensAndPassFlags, 3, 3));
  CPostEffect& e = Engine();
  const Case cases[] = {
      {"vignette by lens", [] { return Flat::SetVignetteByLens(0.5f, 2.0f); }, S_OK,
       [&] {
         // The setter that was called determines the mode: 1 by lens, 2 by optics and, in a later
         // test, 4 for the simple optics form. ShapeOrLensMix is written by more than one of them,
         // so it has to be read together with Mode.
         EXPECT_EQ(e.m_Vignetting.Mode, 1);
         EXPECT_FLOAT_EQ(e.m_Vignetting.Value, 0.5f);
         EXPECT_FLOAT_EQ(e.m_Vignetting.ShapeOrLensMix, 2.0f);
       }},
      {"vignette by optics", [] { return Flat::SetVignetteByOptics(0.5f, 1.0f, 0.25f, 0.5f, -1.5f, 1, 0, 1); }, S_OK,
       [&] {
         EXPECT_EQ(e.m_Vignetting.Mode, 2);
         EXPECT_FLOAT_EQ(e.m_Vignetting.ImageCircleSize, 1.0f);
         EXPECT_EQ(e.m_pDepthOfField->m_bOpticsEnabled, 1);
       }},
      {"lens distortion on", [] { return Flat::SetLensDistortionEnable(true); }, S_OK,
       [] { EXPECT_TRUE(Flat::GetLensDistortionEnable()); }},
      {"lens distortion shape", [] { return Flat::SetLensDistortionParameters(0.7f, 0.1f, 0.2f, 0.3f, 0.4f); }, S_OK,
       [&] {
         EXPECT_EQ(e.m_LensDistortion.Mode, 2);
         EXPECT_FLOAT_EQ(e.m_LensDistortion.Amount, 0.7f);
         EXPECT_FLOAT_EQ(e.m_LensDistortion.Shape[3], 0.4f);
       }},
      {"lens distortion fitting", [] { return Flat::SetLensDistortionFitting(2, 0.75f); }, S_OK,
       [&] {
         EXPECT_EQ(e.m_LensDistortion.FittingMode, 2);
         EXPECT_FLOAT_EQ(e.m_LensDistortion.FittingValue, 0.75f);
       }},
      {"sensor noise on", [] { return Flat::SetImageSensorNoiseEnable(true); }, S_OK,
       [] { EXPECT_TRUE(Flat::GetImageSensorNoiseEnable()); }},
      {"sensor noise values", [] { return Flat::SetImageSensorNoiseParameters(0.1f, 0.2f, 0.3f, 0.4f, 0.6f); }, S_OK,
       [&] { EXPECT_FLOAT_EQ(e.m_ImageSensorNoise.Values[4], 0.6f); }},
      {"Airy disc on", [] { return Flat::SetApertureAiryDiscEnable(true); }, S_OK,
       [] { EXPECT_TRUE(Flat::GetApertureAiryDiscEnable()); }},
  };
  RunCases(std::begin(cases), std::end(cases));
}

TEST_F(FlatEngineTest, GlareLightShaftsAndToneReachTheEngine) {
  PPFX::PFX_INITPARAM param;
  // Three shafts give the selectors 0, 1 and 2, so the table below accepts index 2 and sees 3
  // refused.
  param.m_nLightShafts = 3;
  ASSERT_TRUE(MakeEngine(PPFX::PFXINIT_LIGHTSHAFT, 3, -1, &param));
  CPostEffect& e = Engine();
  ASSERT_EQ(Flat::GetLightShaftCount(), 3);
  // Row order matters in this table. The refused glare parameters must leave the 2.0 of the
  // accepted row, and the refused index 3 must leave 2 as the current shaft, which the later
  // switch without a selector then acts on.
  const Case cases[] = {
      {"glare parameters", [] { return Flat::SetGlareParameters(2.0f, 0.5f, 2, 0.25f); }, S_OK,
       [&] {
         EXPECT_FLOAT_EQ(e.m_fGlareStrength, 2.0f);
         EXPECT_FLOAT_EQ(e.m_fGlareThreshold, 0.5f);
         EXPECT_EQ(e.m_iGlareRemapMode, 2);
         EXPECT_FLOAT_EQ(e.m_fGlareRemapFactor, 0.25f);
       }},
      {"glare parameters refused", [] { return Flat::SetGlareParameters(3.0f, 0.1f, 1, 0.0f); }, E_FAIL,
       [&] { EXPECT_FLOAT_EQ(e.m_fGlareStrength, 2.0f); }},
      {"glare type", [] { return Flat::SetGlareType(4); }, S_OK, [&] { EXPECT_EQ(e.m_iGlareType, 4); }},
      {"ghost size variation", [] { return Flat::SetGlareGhostSizeVariation(0.3f); }, S_OK,
       [] { EXPECT_FLOAT_EQ(Flat::GetGlareGhostSizeVariation(), 0.3f); }},
      {"anamorphic flare", [] { return Flat::SetGlareAnamorphicFlareEnable(true); }, S_OK,
       [] { EXPECT_TRUE(Flat::GetGlareAnamorphicFlareEnable()); }},
      {"light-shaft index", [] { return Flat::SetLightShaftIndex(2); }, S_OK,
       [] { EXPECT_EQ(Flat::GetLightShaftIndex(), 2); }},
      {"light-shaft index out of range", [] { return Flat::SetLightShaftIndex(3); }, E_INVALIDARG,
       [] { EXPECT_EQ(Flat::GetLightShaftIndex(), 2); }},
      {"current light shaft on", [] { return Flat::SetLightShaftEnable(true); }, S_OK,
       [&] {
         EXPECT_TRUE(Flat::GetLightShaftEnable());
         EXPECT_EQ(e.m_aLightShafts[2].Enable, 1);
       }},
      {"light shaft by selector", [] { return Flat::SetLightShaftScreenPositionAt(1, 0.25f, 0.75f); }, S_OK,
       [&] {
         EXPECT_FLOAT_EQ(e.m_aLightShafts[1].ScreenPosition[0], 0.25f);
         EXPECT_FLOAT_EQ(e.m_aLightShafts[1].ScreenPosition[1], 0.75f);
         // The selector form writes to shaft 1 and leaves the current shaft 2 alone: its first
         // coordinate is still 0.5, which no row has set, and not 0.25.
         EXPECT_FLOAT_EQ(e.m_aLightShafts[2].ScreenPosition[0], 0.5f);
       }},
      {"exposure", [] { return Flat::SetExposure(2.0f); }, S_OK, [&] { EXPECT_FLOAT_EQ(e.m_fExposure, 2.0f); }},
      {"exposure mode with an empty range", [] { return Flat::SetExposureMode(3, 0.0f); }, E_INVALIDARG,
       [&] { EXPECT_EQ(e.m_iExposureFilterPair, 3); }},
      {"output level", [] { return Flat::SetOutputLevel(0.25f); }, S_OK,
       [&] { EXPECT_FLOAT_EQ(e.m_fOutputLevel, 0.25f); }},
      {"tone tint", [] { return Flat::SetTonemapTintParameters(0.1f, 0.2f, 0.3f, 0.4f, 0.5f); }, S_OK,
       [&] {
         EXPECT_FLOAT_EQ(e.m_vToneCurve[2], 0.3f);
         EXPECT_FLOAT_EQ(e.m_fToneCurveScalar, 0.5f);
       }},
  };
  RunCases(std::begin(cases), std::end(cases));

  CPostEffect::USERGLAREDEF definition{};
  // On success the return value is the caller's own pointer, so it tells whether there was a
  // definition to give; for index 14 it is null.
  EXPECT_EQ(Flat::GetGlareDefinition(0, &definition), &definition);
  EXPECT_EQ(Flat::GetGlareDefinition(14, &definition), nullptr);
}

// Anti-aliasing and feedback have flags of their own, which are added to the mask. Depth of field
// is left out with -1, which shows that these settings do not depend on it.
TEST_F(FlatEngineTest, EffectPassSettingsReachTheEngine) {
  ASSERT_TRUE(MakeEngine(kLensAndPassFlags | PPFX::PFXINIT_ANTIALIAS | PPFX::PFXINIT_FEEDBACK, 3, -1));
  CPostEffect& e = Engine();
  const float sigma[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  const Case cases[] = {
      {"motion blur on", [] { return Flat::SetMotionBlurEnable(true); }, S_OK,
       [&] { EXPECT_EQ(e.m_MotionBlur.Enable, 1); }},
      {"motion blur", [] { return Flat::SetMotionBlurParameters(2.0f, 0.5f, 5, 7, 3.0f); }, S_OK,
       [&] {
         EXPECT_FLOAT_EQ(e.m_MotionBlur.Amount1, 2.0f);
         EXPECT_EQ(e.m_MotionBlur.SampleLimit, 5);
         EXPECT_EQ(e.m_MotionBlur.RecurrenceLimit, 7);
       }},
      {"motion blur depth", [] { return Flat::SetMotionBlurDepthParameters(0.2f, 0.3f, 0.4f); }, S_OK,
       [&] { EXPECT_FLOAT_EQ(e.m_MotionBlur.Depth[2], 0.4f); }},
      {"Gaussian blur", [&] { return Flat::SetGaussianBlurParameters(sigma, 0.25f, 0, 0); }, S_OK,
       [&] {
         EXPECT_FLOAT_EQ(e.m_afGaussianBlurSigma[3], 4.0f);
         EXPECT_EQ(e.m_bGaussianBlurLarge, 0);
       }},
      {"Gaussian blur mode refused", [] { return Flat::SetGaussianBlurMode(7); }, E_INVALIDARG,
       [&] { EXPECT_EQ(e.m_iGaussianBlurMode, 2); }},
      {"anti-alias on", [] { return Flat::SetAntialiasEnable(true); }, S_OK,
       [&] { EXPECT_EQ(e.m_bAntialiasEnable, 1); }},
      {"anti-alias falloff", [] { return Flat::SetAntialiasFalloffDistance(10.0f, 20.0f); }, S_OK,
       [&] { EXPECT_FLOAT_EQ(e.m_afAntialiasFalloff[1], 20.0f); }},
      {"temporal anti-alias sharpness", [] { return Flat::SetTemporalAntialiasSharpness(0.5f); }, S_OK,
       [&] { EXPECT_FLOAT_EQ(e.m_fTemporalAntialiasSharpness, 0.5f); }},
      {"ambient occlusion blur", [] { return Flat::SetAmbientOcclusionBlurParameters(2.0f, 3.0f, 5.0f, 1); }, S_OK,
       [&] {
         EXPECT_FLOAT_EQ(e.m_AmbientOcclusion.Blur[2], 5.0f);
         EXPECT_EQ(e.m_AmbientOcclusion.BlurSetting, 1);
       }},
      {"feedback on", [] { return Flat::SetFeedbackEnable(true); }, S_OK, [&] { EXPECT_EQ(e.m_bFeedbackEnable, 1); }},
      {"feedback", [] { return Flat::SetFeedbackParameters(0.5f, 0.25f, 2.0f); }, S_OK,
       [&] { EXPECT_FLOAT_EQ(e.m_afFeedback[2], 2.0f); }},
      {"chromatic aberration on", [] { return Flat::SetChromaticAberrationEnable(true); }, S_OK,
       [&] { EXPECT_EQ(e.m_bChromaticAberrationEnable, 1); }},
      {"heat-shimmer particles on", [] { return Flat::SetHeatShimmerParticleEnable(true); }, S_OK,
       [&] { EXPECT_EQ(e.m_bHeatShimmerParticleEnable, 1); }},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// The engine members take an argument more than the flat forms; each flat form passes the value
// its own callers expect.
TEST_F(FlatEngineTest, FlatFormsPassTheirFixedArguments) {
  // Each block first uses the engine's own member to store other values, such as an optics switch
  // of 1 that the flat form must turn to 0. Without that, a fixed value could pass merely by being
  // the default.
  ASSERT_TRUE(MakeEngine(kLensAndPassFlags, 3, 3));
  CPostEffect& e = Engine();
  const float pair1[2] = {0.1f, 0.2f};
  const float pair2[2] = {0.3f, 0.4f};
  const float pair3[2] = {0.5f, 0.6f};

  // Simple optical vignetting: optics switch off, near side on.
  ASSERT_EQ(e.SetVignetteByOptics(0.5f, 1.0f, 0.25f, 0.5f, -1.5f, 1, 0, 1), S_OK);
  ASSERT_EQ(e.m_pDepthOfField->m_bOpticsEnabled, 1);
  EXPECT_EQ(Flat::SetVignetteByOpticsSimple(0.6f, 0.2f, 0.3f, 0.4f), S_OK);
  EXPECT_EQ(e.m_Vignetting.Mode, 4);
  EXPECT_FLOAT_EQ(e.m_Vignetting.Amount, 0.6f);
  EXPECT_FLOAT_EQ(e.m_Vignetting.Spread, 0.2f);
  EXPECT_FLOAT_EQ(e.m_Vignetting.ManualValue, 0.3f);
  EXPECT_FLOAT_EQ(e.m_Vignetting.ShapeOrLensMix, 0.4f);
  EXPECT_EQ(e.m_Vignetting.NearSide, 1);
  EXPECT_EQ(e.m_pDepthOfField->m_bOpticsEnabled, 0);

  // Airy disc: independent of depth of field, the chromatic option as given.
  ASSERT_EQ(e.SetApertureAiryDiscParameters(4e-7f, 1, 0), S_OK);
  EXPECT_EQ(Flat::SetApertureAiryDiscParameters(6e-7f, false), S_OK);
  EXPECT_FLOAT_EQ(e.m_AiryDisc.Wavelength, 6e-7f);
  EXPECT_EQ(e.m_AiryDisc.Chromatic, 0);
  EXPECT_EQ(e.m_AiryDisc.DepthOfFieldIndependent, 1);
  // Only the option differs from the call before, so Chromatic going from 0 to 1 shows that it is
  // passed on and not one of the fixed values.
  EXPECT_EQ(Flat::SetApertureAiryDiscParameters(6e-7f, true), S_OK);
  EXPECT_EQ(e.m_AiryDisc.Chromatic, 1);

  // Chromatic aberration: the copy option cleared, the three pairs in order.
  ASSERT_EQ(e.SetChromaticAberrationParameters(1, 1, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Flat::SetChromaticAberrationParameters(3, pair1, pair2, pair3), S_OK);
  // The engine call above gave both the mode and the copy option as 1, so the 3 and the 0 read
  // here are the flat form's doing.
  EXPECT_EQ(e.m_iChromaticAberrationMode, 3);
  EXPECT_EQ(e.m_bChromaticAberrationCopy, 0);
  EXPECT_FLOAT_EQ(e.m_afChromaticAberrationPairs[0][1], 0.2f);
  EXPECT_FLOAT_EQ(e.m_afChromaticAberrationPairs[1][0], 0.3f);
  EXPECT_FLOAT_EQ(e.m_afChromaticAberrationPairs[2][1], 0.6f);

  // Enables and the anti-alias falloff of features that were not initialised: refused, and never
  // quietly.
  ASSERT_EQ(e.GetFeatureSwitches().Antialias, 0);
  ASSERT_EQ(Engine().SetRenderScenePerspective(1.0f, 100.0f, 0.8f), S_OK);
  struct Refusal {
    const char* name;
    std::function<HRESULT()> call;
    const char* warning;
  };
  const Refusal refusals[] = {
      {"anti-alias", [] { return Flat::SetAntialiasEnable(true); },
       "CPostEffect::SetAntialiasEnable(): Initialize() with PFXINIT_ANTIALIAS flag"},
      {"anti-alias falloff", [] { return Flat::SetAntialiasFalloffDistance(10.0f, 20.0f); },
       "CPostEffect::SetAntialiasFalloffDistance(): Initialize() with PFXINIT_ANTIALIAS_DISTANCEFALLOFF flag"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // Emptied before each call, so that Logged() cannot be satisfied by a line from making the
    // engine or from the previous row.
    Win32Testing::ClearDebugOutput();
    // 1 is S_FALSE, which SUCCEEDED() accepts. A caller that tests only for failure does not
    // notice the refusal, so the debug-output line is what makes it visible.
    EXPECT_EQ(r.call(), 1);
    EXPECT_TRUE(Logged(r.warning));
  }
  EXPECT_EQ(e.m_bAntialiasEnable, 0);
  EXPECT_FLOAT_EQ(e.m_afAntialiasFalloff[1], 0.0f);
}

// Uses flags 0 instead of kLensAndPassFlags, which takes away the whole group of scene passes. The
// feature switch is asserted first, so the refusal is known to come from the missing feature.
TEST_F(FlatEngineTest, ChromaticAberrationEnableIsNeverQuiet) {
  ASSERT_TRUE(MakeEngine(0, 3, -1));
  ASSERT_EQ(Engine().GetFeatureSwitches().ChromaticAberration, 0);
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(Flat::SetChromaticAberrationEnable(true), 1);
  EXPECT_TRUE(Logged("CPostEffect::SetChromaticAberrationEnable(): Initialize() with PFXINIT_CHROMATICABERRATION flag"));
  EXPECT_EQ(Engine().m_bChromaticAberrationEnable, 0);
}

// The wrapper's owner stands for a context; the wrapper hands it only to the accessor, which
// answers no engine, so no scene is ever open for it. Each test runs in a process of its own.
alignas(8) char g_ownerToken[8];
// Points at eight bytes and not at a context, so nothing may read or call through it; it serves as
// an address only.
PPFX::IPfxContext_Dx11* const kOwner = reinterpret_cast<PPFX::IPfxContext_Dx11*>(g_ownerToken);

// Adds one wrapper and one device texture to the engine fixture. There is a single slot for each,
// so a test calls MakeWrapper() and MakeTextureHandle() at most once; TearDown() releases just the
// wrapper stored last.
struct FlatSourceFormsTest : FlatEngineTest {
  void SetUp() override {
    FlatEngineTest::SetUp();
    PPFX::IPfxBaseRenderToTexture::SetOwnerPostEffectAccessor([](PPFX::IPfxContext_Dx11*) -> CPostEffect* {
      return nullptr;
    });
  }
  // The wrapper goes first, while the accessor is still installed and the engine still exists.
  // Release() must give 0, which shows that nothing else holds a reference to the wrapper.
  void TearDown() override {
    if (wrapper != nullptr) {
      EXPECT_EQ(wrapper->Release(), 0);
    }
    PPFX::IPfxBaseRenderToTexture::SetOwnerPostEffectAccessor(nullptr);
    FlatEngineTest::TearDown();
  }

  // A wrapper around a render texture of its own (the engine only keeps the pointer).
  PPFX::CRenderTexture* MakeWrapper() {
    wrapper = PPFX::IPfxRenderToTexture::Instantiate();
    EXPECT_NE(wrapper, nullptr);
    PPFX::CRenderTexture* texture = PFX_NEW("test render texture") PPFX::CRenderTexture("FlatSource");
    EXPECT_NE(texture, nullptr);
    EXPECT_EQ(wrapper->Initialize(kOwner, texture), S_OK);
    // Gives up the reference from creation, leaving the wrapper as the owner. It has to come after
    // Initialize(), or the texture would be gone before the wrapper could take it.
    texture->Release();
    return wrapper->GetRenderTexture();
  }

  // A shader-readable device texture and the handle the host passes for it.
  uint64_t MakeTextureHandle(UINT width, UINT height) {
    D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 0};
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &handleTexture), S_OK);
    EXPECT_EQ(device->CreateShaderResourceView(handleTexture.Get(), nullptr, &handleView), S_OK);
    return reinterpret_cast<uint64_t>(handleView.Get());
  }

  PPFX::IPfxRenderToTexture_Dx11* wrapper = nullptr;
  Com<ID3D11Texture2D> handleTexture;
  Com<ID3D11ShaderResourceView> handleView;
};

// For both sources the test binds a wrapper, then unbinds with a null one, then goes through a
// device handle. The normal source registers the handle first and the velocity source uses it
// second; the same pointer and a count of 1 then show that they share one registration.
TEST_F(FlatSourceFormsTest, RenderToTextureAndHandleFormsBindTheirTextures) {
  ASSERT_TRUE(MakeEngine(kLensAndPassFlags, 3, -1));
  CPostEffect& e = Engine();
  PPFX::CRenderTexture* wrapped = MakeWrapper();
  ASSERT_NE(wrapped, nullptr);
  const float scale[2] = {0.5f, 2.0f};
  // Diagonal 2, 2, 2, 1, so the inverse is 0.5, 0.5, 0.5, 1 and can be checked by eye. The engine
  // stores the inverse, hence the 0.5 expected at element 0 where the given matrix has 2.
  const float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};

  EXPECT_EQ(Flat::SetMotionBlurVelocitySource(1, wrapper, 3, scale, 1), S_OK);
  EXPECT_EQ(e.m_MotionBlur.VelocitySource, 1);
  EXPECT_EQ(e.m_MotionBlur.VelocityTexture, wrapped);
  EXPECT_EQ(e.m_MotionBlur.VelocityIndex, 3);
  EXPECT_FLOAT_EQ(e.m_MotionBlur.VelocityScale[1], 2.0f);
  EXPECT_EQ(e.m_MotionBlur.VelocityOption, 1);
  EXPECT_EQ(Flat::SetMotionBlurVelocitySource(1, static_cast<PPFX::IPfxBaseRenderToTexture*>(nullptr), 3, nullptr, 0),
            S_OK);
  EXPECT_EQ(e.m_MotionBlur.VelocityTexture, nullptr);

  EXPECT_EQ(Flat::SetAmbientOcclusionNormalSource(2, wrapper, 1, 0, 1, matrix), S_OK);
  EXPECT_EQ(e.m_AmbientOcclusion.NormalSource, 2);
  EXPECT_EQ(e.m_AmbientOcclusion.NormalTexture, wrapped);
  EXPECT_EQ(e.m_AmbientOcclusion.NormalEncoding, 1);
  EXPECT_EQ(e.m_AmbientOcclusion.NormalYFlip, 0);
  EXPECT_EQ(e.m_AmbientOcclusion.NormalSpace, 1);
  EXPECT_FLOAT_EQ(e.m_AmbientOcclusion.InverseNormalMatrix[0], 0.5f);
  EXPECT_EQ(Flat::SetAmbientOcclusionNormalSource(2, static_cast<PPFX::IPfxBaseRenderToTexture*>(nullptr), 1, 0, 1,
                                                  nullptr),
            S_OK);
  EXPECT_EQ(e.m_AmbientOcclusion.NormalTexture, nullptr);

  // The handle forms register the device texture once and bind what it was registered as.
  const uint64_t handle = MakeTextureHandle(32, 16);
  EXPECT_EQ(Flat::SetAmbientOcclusionNormalSource(2, handle, 32, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, 0, nullptr),
            S_OK);
  // Fatal, since the next line dereferences begin() of the map, which is only valid when the map
  // has an entry.
  ASSERT_EQ(e.GetRegisteredRenderTextureCount(), 1u);
  PPFX::CRenderTexture* registered = e.m_mapDeviceTextureRenderTexture.begin()->second;
  EXPECT_EQ(e.m_AmbientOcclusion.NormalTexture, registered);
  EXPECT_EQ(Flat::SetMotionBlurVelocitySource(1, handle, 32, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0, nullptr, 0), S_OK);
  EXPECT_EQ(e.m_MotionBlur.VelocityTexture, registered);
  EXPECT_EQ(e.GetRegisteredRenderTextureCount(), 1u);
}

}  // namespace
