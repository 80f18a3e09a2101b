// The flat members that only the compile-time name check covered, called without a context: each
// reaches the engine with every argument in its place (distinct values catch a swapped or dropped
// one), and the queries answer with the engine's state.
#include <gtest/gtest.h>

#include <functional>

#include "FlatEngineFixture.h"
#include "GPUInterfaceDevice.h"
#include "GPURenderTexture.h"
#include "GPUTextureLuminance.h"

// Each test builds an engine through the fixture, calls static members of Flat, which take no
// object, and then reads the engine's own fields to see what the calls did. The first test walks a
// table of setter cases in order against one engine, so state left by one row is still there for
// the next. The second compares query answers with the same values read from the engine's device
// and scene texture. MakeEngine has to succeed before anything else in either test.
#define PPFX_SOURCE_FILE "FlatRemainingForwardsTest.cpp"

namespace flat_remaining_forwards_test {

namespace {

using PPFX::CPostEffect;
using Flat = PPFX::IPfxBaseContext;

// The init flags the module's bridge makes the kit with.
constexpr uint32_t kBridgeInitFlags = 0x18a6800e;

// The call and its check are kept apart so that the loop can compare the returned result first and
// only then look at the engine's state.
struct Case {
  const char* name;
  std::function<HRESULT()> call;
  HRESULT result;
  std::function<void()> check;
};

TEST_F(FlatEngineTest, RemainingSettersReachTheEngineWithEveryArgumentInPlace) {
  ASSERT_TRUE(MakeEngine(kBridgeInitFlags));
  CPostEffect& e = Engine();
  // These are fatal checks: without both query objects on view 0 the test ends before the velocity
  // rows run.
  ASSERT_NE(e.m_pAutoExposureParam[0].m_pQuerySceneLuminance, nullptr);
  ASSERT_NE(e.m_pAutoFocusParam[0].m_pQuerySceneDepth, nullptr);
  // The digits locate a value: 0.22 is the second element of b2, and 3.2 is the second element of
  // v3, so a failure shows which argument landed in the wrong place.
  const float a2[2] = {0.11f, 0.12f}, b2[2] = {0.21f, 0.22f};
  const float v1[4] = {1.1f, 1.2f, 1.3f, 1.4f}, v2[4] = {2.1f, 2.2f, 2.3f, 2.4f}, v3[4] = {3.1f, 3.2f, 3.3f, 3.4f},
              v4[4] = {4.1f, 4.2f, 4.3f, 4.4f};
  // Building the table runs nothing; the lambdas run in the loop below. They capture the engine
  // and the arrays by reference, so those locals must outlive the loop.
  const Case cases[] = {
      {"exposure velocity cleared",
       [&] {
         // A non-zero seed makes the zero expected afterwards proof that the call cleared the
         // field, which might already have been zero.
         e.m_pAutoExposureParam[0].m_fVelocity = 0.75f;
         return Flat::InitializeAutoExposure(-1);
       },
       S_OK, [&] { EXPECT_EQ(e.m_pAutoExposureParam[0].m_fVelocity, 0.0f); }},
      {"focus velocity cleared",
       [&] {
         e.m_pAutoFocusParam[0].m_fVelocity = -0.5f;
         return Flat::InitializeAutoFocus(-1);
       },
       S_OK, [&] { EXPECT_EQ(e.m_pAutoFocusParam[0].m_fVelocity, 0.0f); }},
      {"a view that does not exist is left alone",
       [&] {
         // Seeded again because the first row left this field at zero. If view 5 were treated as
         // view 0 or as -1, the 0.75 would be lost.
         e.m_pAutoExposureParam[0].m_fVelocity = 0.75f;
         return Flat::InitializeAutoExposure(5);
       },
       S_OK, [&] { EXPECT_EQ(e.m_pAutoExposureParam[0].m_fVelocity, 0.75f); }},
      {"lens distortion field of view", [] { return Flat::SetLensDistortionFieldOfView(0.3f, 1.7f); }, S_OK,
       [&] {
         EXPECT_EQ(e.m_LensDistortion.Range[0], 0.3f);
         EXPECT_EQ(e.m_LensDistortion.Range[1], 1.7f);
       }},
      {"chromatic aberration, second set",
       [&] { return Flat::SetChromaticAberrationParameters2(a2, b2, 0.5f, 0.6f, 0.7f, 0); }, S_OK,
       [&] {
         // The two pairs land at indexes 3 and 4 of the shared array, not at its start.
         EXPECT_EQ(e.m_afChromaticAberrationPairs[3][0], 0.11f);
         EXPECT_EQ(e.m_afChromaticAberrationPairs[3][1], 0.12f);
         EXPECT_EQ(e.m_afChromaticAberrationPairs[4][0], 0.21f);
         EXPECT_EQ(e.m_afChromaticAberrationPairs[4][1], 0.22f);
         EXPECT_EQ(e.m_afChromaticAberrationScalars[0], 0.5f);
         EXPECT_EQ(e.m_afChromaticAberrationScalars[1], 0.6f);
         EXPECT_EQ(e.m_afChromaticAberrationScalars[2], 0.7f);
         EXPECT_EQ(e.m_bChromaticAberrationScalarOption, 0);
       }},
      {"ambient occlusion", [&] { return Flat::SetAmbientOcclusionParameters(3, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, v1); },
       S_OK,
       [&] {
         EXPECT_EQ(e.m_AmbientOcclusion.Mode, 3);
         // The floats 1 to 5 are passed in order, so P[0] must be 1 and P[4] must be 5; swapping
         // the middle two neighbours would put 3 in P[1].
         for (int i = 0; i < 5; ++i) EXPECT_EQ(e.m_AmbientOcclusion.P[i], static_cast<float>(i + 1)) << i;
         for (int i = 0; i < 4; ++i) EXPECT_EQ(e.m_AmbientOcclusion.Vector[i], v1[i]) << i;
       }},
      {"source pixel validation", [&] { return Flat::SetSourcePixelValidationParameters(7.0f, 8.0f, v1, v2, v3, v4); },
       S_OK,
       [&] {
         EXPECT_EQ(e.m_afSourcePixelValidation[0], 7.0f);
         EXPECT_EQ(e.m_afSourcePixelValidation[1], 8.0f);
         const float* colours[4] = {v1, v2, v3, v4};
         for (int k = 0; k < 4; ++k) {
           for (int i = 0; i < 4; ++i) EXPECT_EQ(e.m_avSourcePixelValidation[k][i], colours[k][i]) << k << " " << i;
         }
       }},
      {"temporal anti-aliasing jitter", [] { return Flat::SetTemporalAntialiasJitterMode(5); }, S_OK,
       [&] { EXPECT_EQ(e.m_iTemporalAntialiasMode, 5); }},
      {"temporal anti-aliasing history", [] { return Flat::SetTemporalAntialiasHistoryMode(1); }, S_OK,
       [&] { EXPECT_EQ(e.m_bTemporalAntialiasHistory, 1); }},
      {"resolve outside a scene", [] { return Flat::ResolveRenderTargets(0xFF, 1); }, S_OK, [] {}},
      {"output transfer without an effect source is refused",
       [] { return Flat::ApplyOptoElectronicTransfer(1, 1.0f, 0.0f, 0, 0, 0); }, E_FAIL,
       [&] { EXPECT_TRUE(Logged("Call SetEffectSource() before call ApplyOptoElectronicTransfer().")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.result);
    // Every row needs a callable check, even an empty lambda, because invoking an empty
    // std::function throws.
    c.check();
  }
}

// The queries answer what the engine holds: the device's restore capability and the scene
// buffer's tiling (none on this device).
TEST_F(FlatEngineTest, RemainingQueriesAnswerWithTheEnginesState) {
  ASSERT_TRUE(MakeEngine(kBridgeInitFlags));
  CPostEffect& e = Engine();
  ASSERT_NE(e.GetGPUDevice(), nullptr);
  EXPECT_EQ(Flat::IsRestoreTargetSupported(), e.GetGPUDevice()->GetDeviceCaps().m_bSupported_RestoreDeviceStates != 0);
  const PPFX::CRenderTexture* scene = e.GetSceneRenderTexture();
  ASSERT_NE(scene, nullptr);
  // Agreement with the scene texture would hold for any tiling; the zeros expected further down
  // also pin the actual values.
  EXPECT_EQ(Flat::GetRenderBufferTilingCount(), scene->GetTilingCount());
  EXPECT_EQ(Flat::GetRenderBufferTilingMaxWidth(), scene->GetTilingMaxWidth());
  EXPECT_EQ(Flat::GetRenderBufferTilingMaxHeight(), scene->GetTilingMaxHeight());
  EXPECT_EQ(Flat::GetRenderBufferTilingCount(), 0u) << "the software device tiles nothing";
  EXPECT_EQ(Flat::GetRenderBufferTilingMaxWidth(), 0);
  EXPECT_EQ(Flat::GetRenderBufferTilingMaxHeight(), 0);
}

}  // namespace

}  // namespace flat_remaining_forwards_test
