// The steps of the state mapping that nothing else looks at: auto focus and auto exposure (their
// fixed settings, and the kit's own focus and exposure taking over from the state's while they
// run), lens distortion and image-sensor noise. Each case puts values in the kit first that the
// mapping must replace, so a step that sends nothing is caught.
#include <gtest/gtest.h>

#include <functional>

#include "../kit_context/FlatEngineFixture.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Framework.h"
#include "renderpass/framework/CommonRenderSettings.h"

namespace {

using Qo::Eva::EmMatrix;
using Qo::Eva::EmVector;
using namespace Qo::PostFx;

// The init flags the bridge makes the kit with.
constexpr uint32_t kBridgeInitFlags = 0x18a6800e;
// Two checks lean on these numbers: the lens distortion case expects kFovY back from the kit, and
// the unclamped focus case needs a distance beyond kFar.
constexpr float kNear = 0.5f, kFar = 400.0f, kFovY = 0.9f, kAspect = 16.0f / 9.0f;

// Holds one kit engine, one context and the records that Apply passes on. A test edits the
// records, calls Apply and then reads the engine's fields. The base SetUp has to come first,
// because MakeEngine and the context follow from it.
struct MappingStepsTest : FlatEngineTest {
  void SetUp() override {
    FlatEngineTest::SetUp();
    ASSERT_TRUE(MakeEngine(kBridgeInitFlags));
    context = PPFX::IPfxContext::Instantiate();
    ASSERT_NE(context, nullptr);
    const EmVector eye{3.0f, 2.0f, -10.0f, 1.0f};
    EmMatrix view{};
    // The target shares the eye's x and y, so the view runs straight along +z without tilt.
    ASSERT_TRUE(Qo::Eva::EmCamera::BuildLookAtLH(eye, {eye.x, eye.y, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, 0.0f,
                                                 view));
    // Previous values equal the current ones throughout, so the mapping sees a camera that did not
    // move or zoom between frames.
    camera.nearClip = camera.prevNearClip = kNear;
    camera.farClip = camera.prevFarClip = kFar;
    camera.fovY = camera.prevFovY = kFovY;
    camera.aspect = camera.prevAspect = kAspect;
    camera.viewMatrix = camera.prevViewMatrix = view;
  }

  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp returned early, and then context may still be
    // null. The context is released before the base class takes its own setup down.
    if (context != nullptr) context->Release();
    FlatEngineTest::TearDown();
  }

  void Apply() { PostFxInterface::applyPeltaPfxState(context, config, state, filter, previous, camera, runtime); }

  PPFX::IPfxContext_Dx11* context = nullptr;
  PostFxInitConfig config;
  PostFxState_Pelta state, previous;
  PostFxColorFilterState_Pelta filter;
  PostFxCameraState camera;
  PostFxRuntimeState_Pelta runtime;
};

// One row of the table: change runs before Apply and may edit both the records and the kit, check
// runs after it and reads the kit.
struct StepCase {
  const char* name;
  std::function<void(MappingStepsTest&, PPFX::CPostEffect&)> change;
  std::function<void(MappingStepsTest&, PPFX::CPostEffect&)> check;
};

TEST_F(MappingStepsTest, StepsSendTheirFixedSettingsAndTheKitsOwnResultsWin) {
  const StepCase cases[] = {
      {"auto focus on runs the kit's focus with the mapping's fixed settings",
       [](MappingStepsTest& t, PPFX::CPostEffect& e) {
         // Every value loaded here and in the next two calls differs from what the check expects,
         // for example smoothing 0.9 against 0.5 and interval 7 against -1.
         ASSERT_EQ(e.SetAutoFocusParameters(0, 1, 0.9f, 5.0f), S_OK);
         ASSERT_EQ(e.SetAutoFocusInterval(0, 1, 7.0f), S_OK);
         ASSERT_EQ(e.SetAutoFocusPoint(0, 0.1f, 0.8f), S_OK);
         t.state.autoFocusEnable = 1;
       },
       [](MappingStepsTest&, PPFX::CPostEffect& e) {
         const PPFX::CPostEffect::AutoFocusParam& f = e.m_pAutoFocusParam[0];
         EXPECT_EQ(f.m_bEnable, 1);
         EXPECT_EQ(f.m_bStopAtTarget, 0);
         EXPECT_FLOAT_EQ(f.m_fSmoothing, 0.5f);
         EXPECT_FLOAT_EQ(f.m_fMaxSpeed, 1.0f);
         EXPECT_EQ(f.m_iIntervalMode, 0);
         EXPECT_EQ(f.m_fInterval, -1.0f);
         EXPECT_EQ(f.m_afPoint[0], 0.5f);
         EXPECT_EQ(f.m_afPoint[1], 0.5f);
       }},
      {"auto focus on sends the kit's focus, not the state's",
       [](MappingStepsTest& t, PPFX::CPostEffect& e) {
         // 42 lies inside the camera's range of 0.5 to 400 and differs from the state's 6.1, so
         // the result tells which source was used and clamping plays no part.
         ASSERT_EQ(e.ResetAutoFocus(0, 42.0f), S_OK);
         t.state.autoFocusEnable = 1;
         t.state.focusDistance = 6.1f;
       },
       [](MappingStepsTest&, PPFX::CPostEffect& e) { EXPECT_FLOAT_EQ(e.m_Lens.FocusDistance, 42.0f); }},
      {"auto focus on: the kit's focus is not held to the camera's range",
       [](MappingStepsTest& t, PPFX::CPostEffect& e) {
         // 1000 is beyond the far plane. Held to the camera's range it would come out as 400, so
         // reading 1000 back proves that no clamp was applied.
         ASSERT_EQ(e.ResetAutoFocus(0, 1000.0f), S_OK);
         t.state.autoFocusEnable = 1;
       },
       [](MappingStepsTest&, PPFX::CPostEffect& e) { EXPECT_FLOAT_EQ(e.m_Lens.FocusDistance, 1000.0f); }},
      {"auto focus off sends the state's focus and stops the kit's",
       [](MappingStepsTest& t, PPFX::CPostEffect& e) {
         // The kit's focus is switched on first, so m_bEnable can only read 0 afterwards if the
         // mapping switched it off.
         ASSERT_EQ(e.SetAutoFocusEnable(0, true), S_OK);
         ASSERT_EQ(e.ResetAutoFocus(0, 42.0f), S_OK);
         t.state.focusDistance = 12.0f;
       },
       [](MappingStepsTest&, PPFX::CPostEffect& e) {
         EXPECT_EQ(e.m_pAutoFocusParam[0].m_bEnable, 0);
         EXPECT_FLOAT_EQ(e.m_Lens.FocusDistance, 12.0f);
       }},
      {"auto exposure on runs the kit's exposure with the state's key and the fixed settings",
       [](MappingStepsTest& t, PPFX::CPostEffect& e) {
         // None of these seven values matches the one expected in its place, so a parameter the
         // mapping leaves alone shows up in the check.
         ASSERT_EQ(e.SetAutoExposureParameters(0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 2.0f), S_OK);
         ASSERT_EQ(e.SetAutoExposureInterval(0, 1, 9.0f), S_OK);
         t.state.autoExposureEnable = 1;
         t.state.autoExposureKey = 0.3f;
       },
       [](MappingStepsTest&, PPFX::CPostEffect& e) {
         const PPFX::CPostEffect::AutoExposureParam& x = e.m_pAutoExposureParam[0];
         EXPECT_EQ(x.m_bEnable, 1);
         EXPECT_FLOAT_EQ(x.m_fKey, 0.3f);
         EXPECT_FLOAT_EQ(x.m_fGlareWeight, 1.0f);
         // Darken (0.5, 0.85, 7); brighten takes the darken smoothing and compression, speed 1.
         EXPECT_FLOAT_EQ(x.m_afDarken[0], 0.5f);
         EXPECT_FLOAT_EQ(x.m_afDarken[1], 0.85f);
         EXPECT_FLOAT_EQ(x.m_afDarken[2], 7.0f);
         EXPECT_FLOAT_EQ(x.m_afBrighten[0], 0.5f);
         EXPECT_FLOAT_EQ(x.m_afBrighten[1], 0.85f);
         EXPECT_FLOAT_EQ(x.m_afBrighten[2], 1.0f);
         EXPECT_FLOAT_EQ(x.m_fReferenceExposure, 1.0f);
         EXPECT_EQ(x.m_iIntervalMode, 0);
         EXPECT_EQ(x.m_fInterval, -1.0f);
       }},
      {"auto exposure on sends the kit's exposure, not the state's",
       [](MappingStepsTest& t, PPFX::CPostEffect& e) {
         ASSERT_EQ(e.ResetAutoExposure(0, 0.18f, 3.0f), S_OK);
         t.state.autoExposureEnable = 1;
         // Without this byte the default exposure parameters would be sent too, and they set the
         // exposure to 1.0. With it, only the kit's 3.0 and the state's 2.5 compete.
         t.state.keepExposureParameters = 1;
         t.state.exposure = 2.5f;
       },
       [](MappingStepsTest&, PPFX::CPostEffect& e) { EXPECT_FLOAT_EQ(e.m_fExposure, 3.0f); }},
      {"auto exposure off sends the state's exposure and stops the kit's",
       [](MappingStepsTest& t, PPFX::CPostEffect& e) {
         // Same setup as the case before, but with the kit's exposure switched on by hand and the
         // state's switch left at its default. The winner must now be 2.5 instead of 3.0.
         ASSERT_EQ(e.SetAutoExposureEnable(0, true), S_OK);
         ASSERT_EQ(e.ResetAutoExposure(0, 0.18f, 3.0f), S_OK);
         t.state.keepExposureParameters = 1;
         t.state.exposure = 2.5f;
       },
       [](MappingStepsTest&, PPFX::CPostEffect& e) {
         EXPECT_EQ(e.m_pAutoExposureParam[0].m_bEnable, 0);
         EXPECT_FLOAT_EQ(e.m_fExposure, 2.5f);
       }},
      {"lens distortion: the switch, and the scale over the camera's field of view",
       [](MappingStepsTest& t, PPFX::CPostEffect& e) {
         // Puts the kit into the parameter form first, so that Mode 0 in the check shows a real
         // change back to the scale form.
         ASSERT_EQ(e.SetLensDistortionParameters(0.1f, 1.0f, 2.0f, 3.0f, 4.0f), S_OK);
         t.state.lensDistortionEnable = 1;
         t.state.lensDistortionScale = 0.7f;
       },
       [](MappingStepsTest&, PPFX::CPostEffect& e) {
         EXPECT_TRUE(e.GetLensDistortionEnable());
         EXPECT_FLOAT_EQ(e.m_LensDistortion.Amount, 0.7f);
         EXPECT_FLOAT_EQ(e.m_LensDistortion.FixedFieldOfView, kFovY);
         EXPECT_EQ(e.m_LensDistortion.Mode, 0) << "the scale form replaces the parameter form";
       }},
      {"lens distortion off",
       [](MappingStepsTest&, PPFX::CPostEffect& e) { ASSERT_EQ(e.SetLensDistortionEnable(true), S_OK); },
       [](MappingStepsTest&, PPFX::CPostEffect& e) {
         EXPECT_FALSE(e.GetLensDistortionEnable());
         // The case before ended with an amount of 0.7, so 1.0 here means that the amount is set
         // again even while the switch is off.
         EXPECT_FLOAT_EQ(e.m_LensDistortion.Amount, 1.0f);
       }},
      {"image-sensor noise: the switch and the five parameters in order",
       [](MappingStepsTest& t, PPFX::CPostEffect&) {
         t.state.imageSensorNoiseEnable = 1;
         // Five different values, so two parameters sent in swapped order cannot pass.
         const float values[5] = {0.2f, 0.4f, 0.6f, 0.8f, 1.6f};
         for (int i = 0; i < 5; ++i) t.state.imageSensorNoiseParameters[i] = values[i];
       },
       [](MappingStepsTest&, PPFX::CPostEffect& e) {
         EXPECT_TRUE(e.GetImageSensorNoiseEnable());
         const float values[5] = {0.2f, 0.4f, 0.6f, 0.8f, 1.6f};
         for (int i = 0; i < 5; ++i) EXPECT_EQ(e.m_ImageSensorNoise.Values[i], values[i]) << "parameter " << i;
       }},
      {"image-sensor noise off",
       [](MappingStepsTest&, PPFX::CPostEffect& e) { ASSERT_EQ(e.SetImageSensorNoiseEnable(true), S_OK); },
       [](MappingStepsTest&, PPFX::CPostEffect& e) {
         EXPECT_FALSE(e.GetImageSensorNoiseEnable());
         // The case before left 1.6 in this slot. Reading 0.5 shows that the parameters are sent
         // with the switch off as well.
         EXPECT_EQ(e.m_ImageSensorNoise.Values[4], 0.5f);
       }},
  };
  PPFX::CPostEffect& engine = Engine();
  // The focus and exposure cases are meant for a kit that has both queries, so this is checked
  // once before any case runs.
  ASSERT_NE(engine.m_pAutoFocusParam[0].m_pQuerySceneDepth, nullptr) << "the bridge's kit measures depth";
  ASSERT_NE(engine.m_pAutoExposureParam[0].m_pQuerySceneLuminance, nullptr);
  // All cases share one engine and run in table order, so each starts from what the previous one
  // left in the kit. Take care when reordering them, as some checks gain their force from those
  // leftovers.
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the state is reset, which keeps a switch set by one case from leaking into the next.
    // The other records are not changed by any case.
    state = PostFxState_Pelta();
    // A failed ASSERT inside a lambda leaves only that lambda. The loop goes on to Apply and
    // check, so one failure can be followed by others from the same case.
    c.change(*this, engine);
    Apply();
    c.check(*this, engine);
  }
}

}  // namespace
