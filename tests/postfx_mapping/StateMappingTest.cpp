// One screen's post-effect state handed to the kit on the software device: what the kit holds
// afterwards, read back through its getters and fields, for the default state, edge states, the
// camera conventions and the radial blur.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <array>
#include <functional>
#include <string>

#include "../kit_context/FlatEngineFixture.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Framework.h"
#include "renderpass/framework/CommonRenderSettings.h"

namespace state_mapping_test {

namespace {

using PPFX::IPfxBaseContext;
using Qo::Eva::EmMatrix;
using Qo::Eva::EmVector;
using namespace Qo::PostFx;

// The init flags the bridge makes the kit with.
constexpr uint32_t kBridgeInitFlags = 0x18a6800e;
constexpr float kNear = 0.5f, kFar = 400.0f, kFovY = 0.9f, kAspect = 16.0f / 9.0f;
// The eye sits off the origin on all three axes, so a view matrix that loses its translation gives
// visibly wrong positions.
const EmVector kEye{3.0f, 2.0f, -10.0f, 1.0f};

// Multiplies a row vector by a matrix, so translation sits in row 3 and chained transforms read
// left to right: Times(Times(p, view), projection).
EmVector Times(const EmVector& p, const EmMatrix& m) {
  EmVector r{};
  // Writes the components by index, which relies on x, y, z and w lying next to each other in that
  // order.
  float* out = &r.x;
  for (int c = 0; c < 4; ++c) out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + p.w * m.m[3][c];
  return r;
}

// Holds the engine, the context and the records for Apply, plus the view and projection from which
// the tests work out their own expected positions. It also pins the frame timer, which is shared
// beyond the fixture and has to be released again in TearDown.
struct StateMappingTest : FlatEngineTest {
  void SetUp() override {
    FlatEngineTest::SetUp();
    ASSERT_TRUE(MakeEngine(kBridgeInitFlags));
    context = PPFX::IPfxContext::Instantiate();
    ASSERT_NE(context, nullptr);
    // A left-handed camera of the engine stand-in looking along +z from kEye.
    ASSERT_TRUE(Qo::Eva::EmCamera::BuildLookAtLH(kEye, {kEye.x, kEye.y, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, 0.0f,
                                                 view));
    // Uses the same four numbers as the camera record below. If they drifted apart, the expected
    // clip positions would no longer describe the camera the mapping sees.
    ASSERT_TRUE(Qo::Eva::EmCamera::BuildPerspectiveFovLH(kFovY, kAspect, kNear, kFar, projection));
    camera.nearClip = camera.prevNearClip = kNear;
    camera.farClip = camera.prevFarClip = kFar;
    camera.fovY = camera.prevFovY = kFovY;
    camera.aspect = camera.prevAspect = kAspect;
    camera.viewMatrix = camera.prevViewMatrix = view;
    // Motion blur strength depends on the elapsed time, so a real clock would make its value
    // differ from run to run. At 1/30 s the scale is (1/60) / (1/30) = 0.5.
    Timer()->PinElapsedTime(1.0f / 30.0f);
  }

  void TearDown() override {
    // The timer and the glare level live outside the fixture. Both are put back here so that a
    // pinned clock or a level of 2 does not reach later tests.
    Timer()->Unpin();
    common_render_settings::SetGlareLevel(1);
    if (context != nullptr) context->Release();
    FlatEngineTest::TearDown();
  }

  static Qo::Timer* Timer() { return Qo::Afx::IFramework::GetInstance()->GetFrameTimer(); }

  void Apply() { PostFxInterface::applyPeltaPfxState(context, config, state, filter, previous, camera, runtime); }

  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. The array
  // starts as zeros, so a getter that fails without writing gives a matrix that IsIdentity
  // rejects.
  std::array<float, 16> ColourMatrix(int index) {
    std::array<float, 16> m{};
    EXPECT_EQ(IPfxBaseContext::GetColorMatrixAt(index, m.data()), S_OK);
    return m;
  }
  static bool IsIdentity(const std::array<float, 16>& m) {
    for (int i = 0; i < 16; ++i) {
      // In a flat 4x4 array the diagonal sits at 0, 5, 10 and 15, the multiples of 5. The
      // comparison is exact because a reset matrix should hold exact ones and zeros.
      if (m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    }
    return true;
  }
  // Looks up the record at the kit's current light-shaft index on each call. The kit must have at
  // least one record for this to be valid, which the default-state test asserts.
  const PPFX::CPostEffect::LightShaftRecord& Shaft() { return Engine().m_aLightShafts[Engine().m_iLightShaftIndex]; }

  PPFX::IPfxContext_Dx11* context = nullptr;
  EmMatrix view{}, projection{};
  PostFxInitConfig config;
  PostFxState_Pelta state, previous;
  PostFxColorFilterState_Pelta filter;
  PostFxCameraState camera;
  PostFxRuntimeState_Pelta runtime;
};

TEST_F(StateMappingTest, DefaultStateGivesTheDocumentedKitValues) {
  ASSERT_GT(Engine().m_nLightShafts, 0);
  Apply();
  PPFX::CPostEffect& e = Engine();

  // The timer is pinned to 1/30 s, so a frame time of 1/60 shows that this value does not come
  // from the timer.
  EXPECT_FLOAT_EQ(e.m_fFrameTime, 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(IPfxBaseContext::GetRenderSceneNear(), kNear);
  EXPECT_FLOAT_EQ(IPfxBaseContext::GetRenderSceneFar(), kFar);
  EXPECT_NEAR(IPfxBaseContext::GetRenderSceneFieldOfView(), kFovY, 1e-6f);
  EXPECT_NEAR(IPfxBaseContext::GetRenderScenePrevFieldOfView(), kFovY, 1e-6f);

  // Glare on with type 1, the modulator asked for but without a texture: no modulator source.
  EXPECT_EQ(e.m_iGlareType, 1);
  EXPECT_FLOAT_EQ(e.m_fGlareStrength, 3.0f);
  EXPECT_EQ(e.m_iGlareRemapMode, 1);
  EXPECT_FLOAT_EQ(e.m_fGlareRemapFactor, 1.0f);
  EXPECT_EQ(e.m_eGlareModulatorSource, 0);
  EXPECT_EQ(e.m_pGlareModulatorSource, nullptr);

  // Focus 6.1 at f/1.4 on a 24 mm sensor; no depth-factor near range with depth of field off.
  EXPECT_FLOAT_EQ(e.m_Lens.FocusDistance, 6.1f);
  EXPECT_FLOAT_EQ(e.m_Lens.ApertureValue, 1.4f);
  EXPECT_FLOAT_EQ(e.m_Lens.SensorSize, 0.024f);
  EXPECT_EQ(e.m_afDepthOfFieldFocusLimits[0], 0.0f);

  // Motion blur strength is per 60 frames per second: a 30 fps frame halves it.
  EXPECT_EQ(e.m_MotionBlur.Mode, 2);
  EXPECT_FLOAT_EQ(e.m_MotionBlur.Amount1, 0.5f);
  EXPECT_FLOAT_EQ(e.m_MotionBlur.Depth[0], 0.15f);

  // Keep-exposure byte 0: the default exposure parameters come last and overwrite the state's
  // exposure and the 0x30003 filter pair.
  EXPECT_FLOAT_EQ(e.m_fExposure, 1.0f);
  EXPECT_EQ(e.m_iExposureFilterPair, -1);
  // Compared exactly, since -FLT_MAX is a marker value and not the result of a calculation.
  EXPECT_EQ(e.m_fDitherStep, -FLT_MAX);
  EXPECT_FLOAT_EQ(e.m_fExposureBias, 1.0f);

  // Colour matrix off: matrix 0 reset, as are 1, 2 and 3.
  for (int index : {0, 1, 2, 3}) EXPECT_TRUE(IsIdentity(ColourMatrix(index))) << "matrix " << index;

  EXPECT_FLOAT_EQ(e.m_afFeedback[0], 0.2f);
  EXPECT_FLOAT_EQ(e.m_afFeedback[1], 0.8f);
  EXPECT_FLOAT_EQ(e.m_afFeedback[2], 0.4f);
  EXPECT_EQ(e.m_fFeedbackAspectRatio, 0.0f);

  EXPECT_FLOAT_EQ(Shaft().Color[0], 1.0f);
  EXPECT_FLOAT_EQ(Shaft().StreakLength, 1.0f);
  EXPECT_FLOAT_EQ(Shaft().MaskThreshold, 0.25f);
  EXPECT_FLOAT_EQ(Shaft().CoronaParameter3, 0.2617994f);

  EXPECT_EQ(e.m_HeatShimmer.ParticleCount, 0);
  EXPECT_EQ(e.m_HeatShimmer.Particles, nullptr);
  EXPECT_EQ(e.m_HeatShimmer.NoiseSetting, 3);
  EXPECT_FLOAT_EQ(e.m_fGaussianBlurScale, 0.005f);
  EXPECT_EQ(e.m_afGaussianBlurSigma[0], 0.0f);
  EXPECT_FLOAT_EQ(e.m_afChromaticAberrationPairs[0][0], 0.02f);
  EXPECT_TRUE(IPfxBaseContext::GetAntialiasEnable());
}

// Each case starts from the default records, changes them (or what the mapping reads beside
// them), applies them over whatever the case before left in the kit, and checks what the kit holds.
struct EdgeCase {
  const char* name;
  std::function<void(StateMappingTest&)> change;
  std::function<void(StateMappingTest&, PPFX::CPostEffect&)> check;
};

TEST_F(StateMappingTest, EdgeStatesGiveTheDocumentedKitValues) {
  const EdgeCase cases[] = {
      {"focus below the near plane is sent as near", [](StateMappingTest& t) { t.state.focusDistance = 0.1f; },
       [](StateMappingTest&, PPFX::CPostEffect& e) { EXPECT_FLOAT_EQ(e.m_Lens.FocusDistance, kNear); }},
      {"focus beyond the far plane is sent as far", [](StateMappingTest& t) { t.state.focusDistance = 9000.0f; },
       [](StateMappingTest&, PPFX::CPostEffect& e) { EXPECT_FLOAT_EQ(e.m_Lens.FocusDistance, kFar); }},
      {"glare off sends type 0 but still its strength and threshold",
       [](StateMappingTest& t) {
         // Type 5 is set along with the switch off, so a type of 0 in the kit can only come from
         // the switch. Strength and threshold get values of their own to show that they pass
         // through regardless.
         t.state.glareEnable = 0;
         t.state.glareType = 5;
         t.state.glareStrength = 7.0f;
         t.state.glareThreshold = 0.25f;
       },
       [](StateMappingTest&, PPFX::CPostEffect& e) {
         EXPECT_EQ(e.m_iGlareType, 0);
         EXPECT_FLOAT_EQ(e.m_fGlareStrength, 7.0f);
         EXPECT_FLOAT_EQ(e.m_fGlareThreshold, 0.25f);
       }},
      {"a remap factor of 0 is raised to the smallest float, which the kit takes",
       [](StateMappingTest& t) {
         // Loads the kit with values that do not include 0.001, so the check fails if the
         // mapping's call is refused and leaves the kit's factor as it was.
         ASSERT_EQ(IPfxBaseContext::SetGlareParameters(1.0f, 0.0f, 1, 5.0f), S_OK);
         t.state.glareRemapFactor = 0.0f;
       },
       [](StateMappingTest&, PPFX::CPostEffect& e) { EXPECT_FLOAT_EQ(e.m_fGlareRemapFactor, 0.001f); }},
      {"colour matrix on keeps matrix 0 as built",
       [](StateMappingTest& t) {
         t.state.colorMatrixEnable = 1;
         // A saturation of 0 makes the built matrix differ from the identity. With neutral
         // settings the check could not tell a kept matrix from a reset one.
         t.state.saturation = 0.0f;
       },
       [](StateMappingTest& t, PPFX::CPostEffect& e) {
         EXPECT_FALSE(IsIdentity(t.ColourMatrix(0)));
         EXPECT_NE(e.m_abTransformMatrixValid[0], 0);
       }},
      {"colour matrix off resets matrix 0 whatever the state and the filter built",
       [](StateMappingTest& t) {
         // Saturation, fade and hue are all moved away from neutral while the switch stays at its
         // default. The case before left a matrix other than the identity in slot 0, so the reset
         // is visible.
         t.state.saturation = 0.0f;
         t.state.fadeAmount = 1.0f;
         t.filter.hue = 90.0f;
       },
       [](StateMappingTest& t, PPFX::CPostEffect& e) {
         EXPECT_TRUE(IsIdentity(t.ColourMatrix(0)));
         EXPECT_EQ(e.m_abTransformMatrixValid[0], 0);
       }},
      {"radial blur overrides the motion blur and the previous camera",
       [](StateMappingTest& t) {
         // Motion blur is switched off and given a strength of 7, so the enabled blur with amount
         // 1.0 in the check must come from the radial blur.
         t.state.motionBlurEnable = 0;
         t.state.motionBlurStrength60 = 7.0f;
         t.state.radialBlurEnable = 1;
         t.state.radialBlurCenterCoordinateSys = PFX_RADIAL_BLUR_COORDINATE_SYS_CLIP;
         t.state.radialBlurCenter = {0.5f, 0.0f, 0.5f, 1.0f};
         // The angle is taken off the previous field of view: 0.9 - 0.3 = 0.6, which is what the
         // check expects.
         t.state.radialBlurAngle = 0.3f;
       },
       [](StateMappingTest&, PPFX::CPostEffect& e) {
         EXPECT_TRUE(IPfxBaseContext::GetMotionBlurEnable());
         EXPECT_EQ(e.m_MotionBlur.Mode, 1);
         EXPECT_FLOAT_EQ(e.m_MotionBlur.Amount1, 1.0f);
         EXPECT_NEAR(IPfxBaseContext::GetRenderScenePrevFieldOfView(), kFovY - 0.3f, 1e-5f);
         // The previous camera is turned towards the centre, right of the view axis: the current
         // camera's forward point lies left of it.
         EmMatrix previousView{};
         std::memcpy(&previousView, e.m_mtxPrevInverseView, sizeof(previousView));
         // The point lies 60 units in front of the eye (50 - -10). Through the unturned view it
         // would land at (0, 0, 60), so a negative x measures the turn to the right.
         const EmVector ahead = Times({kEye.x, kEye.y, 50.0f, 1.0f}, previousView);
         EXPECT_LT(ahead.x, -0.5f);
         EXPECT_NEAR(ahead.y, 0.0f, 1e-3f);
         EXPECT_GT(ahead.z, 0.0f);
       }},
      {"glare level 2 halves the light-shaft colour, not its alpha",
       [](StateMappingTest& t) {
         common_render_settings::SetGlareLevel(2);
         t.state.lightShaftColor[0] = 0.8f;
         t.state.lightShaftColor[3] = 0.6f;
         // The expected red is 0.8 x 2.0 x 0.5 = 0.8, and green, left at its default, is 1.0 x 2.0
         // x 0.5 = 1.0. Alpha stays at 0.6, so neither the intensity nor the level touches it.
         t.state.lightShaftIntensity = 2.0f;
       },
       [](StateMappingTest& t, PPFX::CPostEffect&) {
         EXPECT_FLOAT_EQ(t.Shaft().Color[0], 0.8f);
         EXPECT_FLOAT_EQ(t.Shaft().Color[1], 1.0f);
         EXPECT_FLOAT_EQ(t.Shaft().Color[3], 0.6f);
       }},
      {"keep-exposure byte set: the state's exposure and filter pair stay",
       [](StateMappingTest& t) {
         t.state.keepExposureParameters = 1;
         t.state.exposure = 2.5f;
         t.state.exposureModeValue = 16.0f;
       },
       [](StateMappingTest&, PPFX::CPostEffect& e) {
         EXPECT_FLOAT_EQ(e.m_fExposure, 2.5f);
         EXPECT_EQ(e.m_iExposureFilterPair, 0x30003);
       }},
      {"keep-exposure byte 0: the defaults overwrite the state's exposure every frame",
       [](StateMappingTest& t) { t.state.exposure = 2.5f; },
       [](StateMappingTest&, PPFX::CPostEffect& e) {
         // The case before left 2.5 and 0x30003 in the kit, so both values here show that the
         // defaults were written over them.
         EXPECT_FLOAT_EQ(e.m_fExposure, 1.0f);
         EXPECT_EQ(e.m_iExposureFilterPair, -1);
       }},
      {"exposure limit is the bias only while its switch is on",
       [](StateMappingTest& t) {
         t.state.exposureLimitEnable = 1;
         // With the switch off the default-state test expects a bias of 1.0, so 0.4 shows that the
         // limit took its place.
         t.state.exposureLimit = 0.4f;
       },
       [](StateMappingTest&, PPFX::CPostEffect& e) { EXPECT_FLOAT_EQ(e.m_fExposureBias, 0.4f); }},
      {"light shaft without depth sends depth 0",
       [](StateMappingTest& t) {
         // The light stands 40 units in front of the eye, the same place as in the next case,
         // where its projected depth is sent. Only the switch makes the difference.
         t.state.lightShaftPosition = {kEye.x, kEye.y, 30.0f, 1.0f};
         t.state.lightShaftWithoutDepth = 1;
       },
       [](StateMappingTest& t, PPFX::CPostEffect&) { EXPECT_EQ(t.Shaft().Depth, 0.0f); }},
      {"light shaft with depth sends its projected depth",
       [](StateMappingTest& t) { t.state.lightShaftPosition = {kEye.x, kEye.y, 30.0f, 1.0f}; },
       [](StateMappingTest& t, PPFX::CPostEffect&) {
         // Works the depth out independently from the fixture's own matrices: world to view, view
         // to clip, then the divide by w.
         const EmVector clip = Times(Times({kEye.x, kEye.y, 30.0f, 1.0f}, t.view), t.projection);
         EXPECT_NEAR(t.Shaft().Depth, clip.z / clip.w, 1e-5f);
       }},
      {"heat-shimmer records are handed over only with a count above 0",
       [](StateMappingTest& t) {
         // Static, because the pointer is still read after this lambda returns: the runtime record
         // and the kit both hold it when the check runs.
         static const PostFxHeatShimmerParticle particles[2];
         t.runtime.heatShimmerParticles = particles;
         t.runtime.heatShimmerParticleNum = 2;
       },
       [](StateMappingTest& t, PPFX::CPostEffect& e) {
         EXPECT_EQ(e.m_HeatShimmer.ParticleCount, 2);
         // Compares addresses, not contents: the kit refers to the caller's own list, so the list
         // has to stay alive for as long as the kit may read it.
         EXPECT_EQ(e.m_HeatShimmer.Particles, t.runtime.heatShimmerParticles);
       }},
      {"a heat-shimmer count of 0 sends no list",
       [](StateMappingTest& t) {
         static const PostFxHeatShimmerParticle particles[2];
         t.runtime.heatShimmerParticles = particles;
         // The list pointer is valid but the count is 0. Since the case before left two records in
         // the kit, a null list shows that the old pointer was cleared too.
         t.runtime.heatShimmerParticleNum = 0;
       },
       [](StateMappingTest&, PPFX::CPostEffect& e) {
         EXPECT_EQ(e.m_HeatShimmer.ParticleCount, 0);
         EXPECT_EQ(e.m_HeatShimmer.Particles, nullptr);
       }},
      {"lens vignette off sends no vignette whatever its strength; the blur strength is every sigma",
       [](StateMappingTest& t) {
         // Gives the kit a vignette first, so Mode 0 in the check means that the mapping took it
         // away.
         ASSERT_EQ(IPfxBaseContext::SetVignetteByLens(0.3f, 0.05f), S_OK);
         t.state.gaussianBlurEnable = 1;
         t.state.gaussianBlurStrength = 3.0f;
         t.state.lensVignetteStrength = 0.7f;
       },
       [](StateMappingTest&, PPFX::CPostEffect& e) {
         EXPECT_EQ(e.m_Vignetting.Mode, 0);
         EXPECT_TRUE(IPfxBaseContext::GetGaussianBlurEnable());
         for (float sigma : e.m_afGaussianBlurSigma) EXPECT_FLOAT_EQ(sigma, 3.0f);
       }},
      {"lens vignette on sends its strength",
       [](StateMappingTest& t) {
         t.state.lensVignetteEnable = 1;
         t.state.lensVignetteStrength = 0.7f;
       },
       [](StateMappingTest&, PPFX::CPostEffect& e) {
         EXPECT_EQ(e.m_Vignetting.Mode, 1);
         EXPECT_FLOAT_EQ(e.m_Vignetting.Value, 0.7f);
         EXPECT_FLOAT_EQ(e.m_Vignetting.ShapeOrLensMix, 0.05f);
       }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The three records that cases edit are rebuilt each time, and so is the glare level, which is
    // global. The kit itself is not reset, so checks see new values written over old ones.
    state = PostFxState_Pelta();
    filter = PostFxColorFilterState_Pelta();
    runtime = PostFxRuntimeState_Pelta();
    common_render_settings::SetGlareLevel(1);
    c.change(*this);
    Apply();
    c.check(*this, Engine());
  }
}

TEST_F(StateMappingTest, GlareModulatorTakesTheRuntimeTextureOnlyWhileSwitchedOn) {
  D3D11_TEXTURE2D_DESC desc{16, 16, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> textureView;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &textureView), S_OK);
  // The runtime record stores a plain pointer, so textureView has to outlive both calls to Apply.
  runtime.glareModulatorSource = textureView.Get();
  runtime.glareModulatorWidth = 16;
  runtime.glareModulatorHeight = 16;

  Apply();
  EXPECT_EQ(Engine().m_eGlareModulatorSource, 5);
  EXPECT_NE(Engine().m_pGlareModulatorSource, nullptr);

  // The texture stays in the runtime record and only the switch changes, so the empty source that
  // follows is due to the switch alone.
  state.glareModulatorEnable = 0;
  Apply();
  EXPECT_EQ(Engine().m_eGlareModulatorSource, 0);
  EXPECT_EQ(Engine().m_pGlareModulatorSource, nullptr);
  // The registration is keyed by the view's address, so it is dropped while the view still exists.
  // The Com pointer gives the view up at the end of the test.
  IPfxBaseContext::UnregisterDeviceTexture(reinterpret_cast<uint64_t>(textureView.Get()));
}

TEST_F(StateMappingTest, DepthFactorNearRangeNeedsDepthOfFieldWithoutFrontCapAndANearDepthUser) {
  // One row of inputs with the near range they should give. Heat shimmer, light shaft and motion
  // blur are each tried alone as users of the near depth.
  struct Row {
    uint8_t dof;
    int32_t frontCap;
    uint8_t heat, shaft, motion, radial;
    float focus;
    float expected;
  };
  // With near at 0.5 the upper bound is 10 x 0.5 = 5. A focus of 20 therefore gives 5, while a
  // focus of 2 is the smaller of the two and is used itself. A front cap of -1 gives 0 even with
  // all three users on.
  const Row rows[] = {
      {1, 0, 1, 0, 0, 0, 20.0f, 10.0f * kNear},  // min(10 x near, focus)
      {1, 0, 0, 1, 0, 0, 2.0f, 2.0f},
      {1, 0, 0, 0, 1, 0, 20.0f, 10.0f * kNear},
      {1, 0, 0, 0, 1, 1, 20.0f, 0.0f},  // radial blur is no user of the near depth
      {1, -1, 1, 1, 1, 0, 20.0f, 0.0f},
      {0, 0, 1, 1, 1, 0, 20.0f, 0.0f},
      {1, 0, 0, 0, 0, 0, 20.0f, 0.0f},
  };
  for (const Row& r : rows) {
    // The uint8_t fields are cast to int because a stream would print them as characters.
    SCOPED_TRACE(testing::Message() << "dof " << int(r.dof) << " cap " << r.frontCap << " heat " << int(r.heat)
                                    << " shaft " << int(r.shaft) << " motion " << int(r.motion) << " radial "
                                    << int(r.radial));
    state = PostFxState_Pelta();
    state.depthOfFieldEnable = r.dof;
    state.depthOfFieldFrontMaxLevel = r.frontCap;
    state.heatShimmerParticleEnable = r.heat;
    state.lightShaftEnable = r.shaft;
    state.motionBlurEnable = r.motion;
    state.radialBlurEnable = r.radial;
    state.focusDistance = r.focus;
    // The calculation is checked on its own first and then through Apply, so a failure shows
    // whether the formula or the hand-over to the kit went wrong.
    EXPECT_FLOAT_EQ(PostFxInterface::calcDepthFactorRangeNear(camera, state), r.expected);
    Apply();
    EXPECT_FLOAT_EQ(Engine().m_afDepthOfFieldFocusLimits[0], r.expected);
  }
}

// The bridge hands the camera's view matrix into the kit's inverse-view slot; on the engine's
// left-handed camera a world point straight ahead lands in the middle of the frame.
TEST_F(StateMappingTest, PointStraightAheadLightsTheMiddleOfTheFrame) {
  state.lightShaftEnable = 1;
  struct Case {
    EmVector world;
    const char* where;
  };
  // The three points share a depth of 35 units from the eye. The second and third are each moved 4
  // units along a single axis, so every offset should show in one screen coordinate only.
  const Case cases[] = {{{kEye.x, kEye.y, 25.0f, 1.0f}, "ahead"},
                        {{kEye.x + 4.0f, kEye.y, 25.0f, 1.0f}, "right"},
                        {{kEye.x, kEye.y + 4.0f, 25.0f, 1.0f}, "up"}};
  float positions[3][2] = {};
  for (int i = 0; i < 3; ++i) {
    state.lightShaftPosition = cases[i].world;
    // Each call overwrites the same shaft record, so the position is copied out before the next
    // point is sent.
    Apply();
    positions[i][0] = Shaft().ScreenPosition[0];
    positions[i][1] = Shaft().ScreenPosition[1];
  }
  EXPECT_NEAR(positions[0][0], 0.5f, 1e-6f);
  EXPECT_NEAR(positions[0][1], 0.5f, 1e-6f);
  EXPECT_GT(positions[1][0], 0.5f);  // right of the axis: right in the frame
  EXPECT_NEAR(positions[1][1], 0.5f, 1e-6f);
  EXPECT_LT(positions[2][1], 0.5f);  // above the axis: towards the top row
  EXPECT_NEAR(positions[2][0], 0.5f, 1e-6f);

  // The kit's inverse-view slot holds the matrix the camera gave, which takes the point ahead
  // onto the kit's view axis in front of the camera.
  EmMatrix kitView{};
  std::memcpy(&kitView, Engine().m_mtxInverseView, sizeof(kitView));
  const EmVector inView = Times(cases[0].world, kitView);
  EXPECT_NEAR(inView.x, 0.0f, 1e-4f);
  EXPECT_NEAR(inView.y, 0.0f, 1e-4f);
  // The distance along the view axis is 25 - (-10) = 35.
  EXPECT_NEAR(inView.z, 35.0f, 1e-3f);
}

TEST_F(StateMappingTest, ClipCoordinatesMatchTheCamerasOwnProjection) {
  const EmVector world{kEye.x - 2.0f, kEye.y + 1.0f, 12.0f, 7.0f};  // w is not used
  // The expected value uses w = 1 in place of the 7 given in world. If the conversion used the 7,
  // the translation would be scaled by it and the results would differ.
  const EmVector expectedClip = Times(Times({world.x, world.y, world.z, 1.0f}, view), projection);
  const EmVector inView = Times({world.x, world.y, world.z, 1.0f}, view);

  EmVector out{};
  PostFxInterface::convertToClipCoordinate(out, world, PFX_COORDINATE_SYS_WORLD, camera);
  EXPECT_NEAR(out.x, expectedClip.x / expectedClip.w, 1e-5f);
  EXPECT_NEAR(out.y, expectedClip.y / expectedClip.w, 1e-5f);
  EXPECT_NEAR(out.z, expectedClip.z / expectedClip.w, 1e-5f);
  EXPECT_FLOAT_EQ(out.w, 1.0f);

  // The same point in view space, (-2, 1, 22), has to reach the same clip position, which checks
  // that the view step is skipped for this system.
  PostFxInterface::convertToClipCoordinate(out, inView, PFX_COORDINATE_SYS_VIEW, camera);
  EXPECT_NEAR(out.x, expectedClip.x / expectedClip.w, 1e-5f);
  EXPECT_NEAR(out.z, expectedClip.z / expectedClip.w, 1e-5f);

  PostFxInterface::convertToClipCoordinate(out, world, PFX_COORDINATE_SYS_CLIP, camera);
  // Clip input passes through without any arithmetic, so x, y and z are compared exactly, and only
  // w changes, from 7 to 1.
  EXPECT_EQ(out, (EmVector{world.x, world.y, world.z, 1.0f}));
}

TEST_F(StateMappingTest, RadialBlurTowardsTheMiddleKeepsTheCameraAndTurnsTowardsAnOffCentreOne) {
  // Writes a matrix that differs from the view first, because the loop below expects the previous
  // camera to equal the current one and would prove nothing if it already did.
  IPfxBaseContext::SetRenderScenePrevInverseViewMatrix(&Qo::Eva::EmMathConst::mIdentity.m[0][0], true);
  PostFxInterface::setRadialBlurParam(context, PFX_RADIAL_BLUR_COORDINATE_SYS_WORLD, {kEye.x, kEye.y, 40.0f, 1.0f},
                                      0.2f, camera);
  // The centre lies on the view axis, 50 units ahead, so no turn is needed. The small tolerance
  // leaves room for rounding in the calculation.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(Engine().m_mtxPrevInverseView[i], (&view.m[0][0])[i], 1e-4f) << i;

  // Above the axis in view space: the previous camera turns up, so the forward point drops below.
  PostFxInterface::setRadialBlurParam(context, PFX_RADIAL_BLUR_COORDINATE_SYS_VIEW, {0.0f, 3.0f, 10.0f, 1.0f}, 0.2f,
                                      camera);
  EmMatrix previousView{};
  std::memcpy(&previousView, Engine().m_mtxPrevInverseView, sizeof(previousView));
  // The same point 60 units ahead of the eye as in the edge case above, now used to measure a turn
  // upwards: y must fall while x stays at 0.
  const EmVector ahead = Times({kEye.x, kEye.y, 50.0f, 1.0f}, previousView);
  EXPECT_LT(ahead.y, -0.1f);
  EXPECT_NEAR(ahead.x, 0.0f, 1e-3f);
  // Still a rotation: the distance to the camera is kept.
  EXPECT_NEAR(std::sqrt(ahead.x * ahead.x + ahead.y * ahead.y + ahead.z * ahead.z), 60.0f, 1e-2f);
}

// Inputs that would hand the kit infinities: no elapsed time, no frame rate, a light on the
// camera plane; and calls without anything to act on.
TEST_F(StateMappingTest, DegenerateInputsKeepTheKitFinite) {
  // The blur scaling works with the frame's share of 1/60 s, so an elapsed time of 0 would mean a
  // division by zero.
  Timer()->PinElapsedTime(0.0f);
  state.motionBlurStrength60 = 0.75f;
  runtime.frameRate = 0.0f;
  // Gives the kit a known position first. A light with view depth 0 has no usable projection, and
  // finding 0.2 and 0.3 afterwards shows that the old position was left in place.
  ASSERT_EQ(IPfxBaseContext::SetLightShaftScreenPosition(0.2f, 0.3f), S_OK);
  state.lightShaftPosition = {kEye.x + 1.0f, kEye.y, kEye.z, 1.0f};  // beside the eye: view depth 0
  Apply();
  EXPECT_FLOAT_EQ(Engine().m_MotionBlur.Amount1, 0.75f);  // counted as a 60 fps frame
  EXPECT_FLOAT_EQ(Engine().m_fFrameTime, 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(Shaft().ScreenPosition[0], 0.2f);
  EXPECT_FLOAT_EQ(Shaft().ScreenPosition[1], 0.3f);
  EXPECT_EQ(Shaft().Depth, 0.0f);

  // No context: nothing is sent.
  state.glareType = 4;
  PostFxInterface::applyPeltaPfxState(nullptr, config, state, filter, previous, camera, runtime);
  // The type is still the 1 sent by the earlier Apply, so the 4 set just before the call without a
  // context did not get through.
  EXPECT_EQ(Engine().m_iGlareType, 1);
}

TEST_F(StateMappingTest, WithoutTheKitsEngineNothingIsSent) {
  // Takes the engine away while the context pointer stays valid, so a check of the context alone
  // would not be enough to stop the mapping.
  PPFX::ppfxUninitialize();
  ASSERT_EQ(PPFX::s_pSinglePostEffect, nullptr);
  Apply();
  PostFxInterface::setRadialBlurParam(context, PFX_RADIAL_BLUR_COORDINATE_SYS_CLIP, {0.5f, 0.5f, 0.5f, 1.0f}, 0.2f,
                                      camera);
  // Getting here without a crash is half of the test. The other half is that neither call created
  // a new engine.
  EXPECT_EQ(PPFX::s_pSinglePostEffect, nullptr);
}

}  // namespace

}  // namespace state_mapping_test
