// The flat render-scene, exposure and focus, and colour-matrix members, called through the class
// without a context. Each table row calls a flat member and the engine member of the same name with
// the same distinct argument values from the same starting state: both must leave the engine alike
// and differ from the start, so an argument handed on out of order shows. Then the rows the flat
// interface fixes: the viewport scale never clears, and the per-view readers' view selection.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "FlatForwardsAFixture.h"

namespace {

using PPFX::CPostEffect;
using PPFX::IPfxBaseContext;

// Holds one comparison as two deferred calls. The lambdas built by FLAT_ROW capture by reference
// and evaluate their arguments when invoked, so a row must run while the locals it mentions, such
// as axis in the colour-matrix test, are still alive. ExpectEachRowActsAsTheEngine runs the flat
// call first and then the engine call, with the saved state put back before each.
struct Row {
  // The stringized member name, used as the trace label so that a failed expectation tells which
  // row it came from.
  const char* member;
  std::function<HRESULT()> flat;
  // Takes the engine as a parameter because these members are called on an object, while the flat
  // ones are static.
  std::function<HRESULT(CPostEffect&)> engine;
};

// One row: the flat member and the engine member, each given the same arguments.
#define FLAT_ROW(member, ...)                                  \
  Row {                                                        \
    #member, [&] { return IPfxBaseContext::member(__VA_ARGS__); }, \
        [&](CPostEffect& e) { return e.member(__VA_ARGS__); }    \
  }

// The part of the engine one group of members writes: taken, put back and read as numbers.
struct EngineState {
  // A field that a row's member writes belongs in save, restore and read alike. Left out of
  // restore it would carry over into the next row, and left out of read a difference in it would
  // go unnoticed.
  std::function<void()> save;
  std::function<void()> restore;
  // Flattens floats, flags and 32-bit integers to double, which holds each of them exactly, so two
  // readings can be compared with plain equality and no tolerance. Both readings must list the
  // values in the same order.
  std::function<std::vector<double>()> read;
};

struct FlatCameraColourTest : FlatForwardsATest {
  // Two views make 0 and 1 valid indices, so a test can address view 1 and notice a write that
  // lands in view 0 instead. The two quality arguments repeat MakeEngine's defaults because the
  // init parameter comes after them.
  bool MakeTwoViewEngine() {
    PPFX::PFX_INITPARAM init;
    init.m_nEffectViews = 2;
    return MakeEngine(0, 3, 3, &init);
  }

  // Saves the state once, then for each row restores it, runs the flat call, reads, restores
  // again, runs the engine call and reads again. Rows are therefore independent of their order: a
  // multiply row starts from the saved matrix, not from what the previous row produced. The checks
  // are non-fatal, so one failing row does not hide the results of later ones.
  void ExpectEachRowActsAsTheEngine(const EngineState& state, const std::vector<Row>& rows) {
    state.save();
    const std::vector<double> start = state.read();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.member);
      state.restore();
      // The status is kept aside because it can only be compared once the engine has been run from
      // the same start.
      const HRESULT flatResult = row.flat();
      const std::vector<double> byFlat = state.read();
      state.restore();
      const HRESULT engineResult = row.engine(Engine());
      EXPECT_EQ(flatResult, engineResult);
      EXPECT_EQ(byFlat, state.read());
      // Guards against an empty match: if the arguments equalled the current values, or both calls
      // were refused, the two readings would agree without showing that anything was forwarded.
      EXPECT_NE(byFlat, start);
    }
    // Undoes the last row, so assertions that follow in the calling test start from the saved
    // state.
    state.restore();
  }
};

// Taking the array by reference keeps its length N, so the whole array is appended without a
// separate count; a four-element array adds four doubles. A plain pointer would not match this
// parameter.
template <class T, size_t N>
void Append(std::vector<double>* out, const T (&values)[N]) {
  out->insert(out->end(), values, values + N);
}

// Asymmetric, so a transposed copy differs: element 1 is 0.1 while element 4 is -0.1. It is also
// invertible, with a determinant of 0.8 * (0.9 * 1.1 + 0.2 * 0.2) + 0.1 * 0.1 * 1.1 = 0.835, which
// lets the same values serve the view and inverse-view setters.
constexpr float kMatrix[16] = {0.8f, 0.1f, 0.0f, 0.0f, -0.1f, 0.9f, 0.2f, 0.0f,
                               0.0f, -0.2f, 1.1f, 0.0f, 1.5f,  2.5f, 3.5f, 1.0f};

// Covers both the current and the previous camera in one reading, so a setter that reached the
// wrong one of the two would put its numbers at other positions and fail the comparison.
TEST_F(FlatCameraColourTest, RenderSceneMembersActAsTheEngine) {
  ASSERT_TRUE(MakeTwoViewEngine());
  CPostEffect& engine = Engine();
  // Backing store shared by the save and restore lambdas below. It lives on the test's stack and
  // is captured by reference, so the state object must not outlive this test body.
  struct Saved {
    CPostEffect::CameraParameters camera, prevCamera;
    float matrices[4][16];
    float frameTime, luminanceScale, luminanceScaleFactor;
    float tonemapViewportScale[4];
    uint8_t depthReversed;
  } saved{};
  // Gives save, restore and read one fixed order for the four matrices, so index i means the same
  // matrix in each of them.
  const auto matrices = [&] {
    return std::array<float*, 4>{engine.m_mtxView, engine.m_mtxInverseView, engine.m_mtxPrevView,
                                 engine.m_mtxPrevInverseView};
  };
  const EngineState state{
      [&] {
        saved.camera = engine.m_Camera;
        saved.prevCamera = engine.m_PrevCamera;
        // The size is taken from the local 16-float array, 64 bytes. Taking it from matrices()[i]
        // would give the size of a pointer and copy only part of the matrix.
        for (int i = 0; i < 4; ++i) std::memcpy(saved.matrices[i], matrices()[i], sizeof(saved.matrices[i]));
        saved.frameTime = engine.m_fFrameTime;
        saved.luminanceScale = engine.m_fRenderSceneLuminanceScale;
        saved.luminanceScaleFactor = engine.m_fRenderSceneLuminanceScaleFactor;
        std::memcpy(saved.tonemapViewportScale, engine.m_afTonemapViewportScale, sizeof(saved.tonemapViewportScale));
        saved.depthReversed = engine.m_bDepthReversed;
      },
      [&] {
        // Whole-structure assignment also puts back camera fields that the reading below does not
        // list.
        engine.m_Camera = saved.camera;
        engine.m_PrevCamera = saved.prevCamera;
        for (int i = 0; i < 4; ++i) std::memcpy(matrices()[i], saved.matrices[i], sizeof(saved.matrices[i]));
        engine.m_fFrameTime = saved.frameTime;
        engine.m_fRenderSceneLuminanceScale = saved.luminanceScale;
        engine.m_fRenderSceneLuminanceScaleFactor = saved.luminanceScaleFactor;
        std::memcpy(engine.m_afTonemapViewportScale, saved.tonemapViewportScale, sizeof(saved.tonemapViewportScale));
        engine.m_bDepthReversed = saved.depthReversed;
      },
      [&] {
        // The result has 84 numbers: 6 for each of the two cameras, 16 for each of the four
        // matrices, 4 scalars and 4 viewport scale values.
        std::vector<double> values;
        for (const CPostEffect::CameraParameters* c : {&engine.m_Camera, &engine.m_PrevCamera}) {
          values.insert(values.end(), {c->Near, c->Far, c->TanHalfFovY, c->FieldOfView, c->OffsetX, c->OffsetY});
        }
        for (float* m : matrices()) values.insert(values.end(), m, m + 16);
        values.insert(values.end(), {engine.m_fFrameTime, engine.m_fRenderSceneLuminanceScale,
                                     engine.m_fRenderSceneLuminanceScaleFactor,
                                     static_cast<double>(engine.m_bDepthReversed)});
        Append(&values, engine.m_afTonemapViewportScale);
        return values;
      }};
  // Within a perspective row the arguments differ from one another, so two that were swapped on
  // the way would end up in different fields than in the engine's own call.
  ExpectEachRowActsAsTheEngine(
      state, {
                 FLAT_ROW(SetRenderSceneParameters, 2.0f, 500.0f, 0.9f, 0.02f, 1.5f),
                 FLAT_ROW(SetRenderScenePerspective, 3.0f, 300.0f, 0.7f),
                 FLAT_ROW(SetRenderScenePerspectiveOffCenter, 4.0f, 400.0f, 0.5f, 0.1f, 0.2f),
                 FLAT_ROW(SetRenderScenePrevPerspective, 5.0f, 600.0f, 1.1f),
                 FLAT_ROW(SetRenderScenePrevPerspectiveOffCenter, 6.0f, 700.0f, 0.3f, -0.1f, 0.05f),
                 FLAT_ROW(SetRenderSceneViewMatrix, kMatrix, false),
                 FLAT_ROW(SetRenderSceneInverseViewMatrix, kMatrix, false),
                 FLAT_ROW(SetRenderScenePrevViewMatrix, kMatrix, false),
                 FLAT_ROW(SetRenderScenePrevInverseViewMatrix, kMatrix, false),
                 FLAT_ROW(SetRenderSceneLuminanceScale, 2.5f),
                 FLAT_ROW(SetRenderSceneLuminanceScaleFactor, 0.5f),
                 FLAT_ROW(SetTonemapViewportScale, 0.5f, 0.25f, 0.1f, 0.2f),
                 FLAT_ROW(SetDepthReversed, true, false),
             });

  // The rows have been undone by now, so the previous camera is set again to give its readers
  // known values: near 6 and far 700. The field of view is compared with what the engine stored
  // instead of a literal.
  ASSERT_EQ(IPfxBaseContext::SetRenderScenePrevPerspectiveOffCenter(6.0f, 700.0f, 0.3f, -0.1f, 0.05f), S_OK);
  EXPECT_EQ(IPfxBaseContext::GetRenderScenePrevNear(), 6.0f);
  EXPECT_EQ(IPfxBaseContext::GetRenderScenePrevFar(), 700.0f);
  EXPECT_EQ(IPfxBaseContext::GetRenderScenePrevFieldOfView(), engine.m_PrevCamera.FieldOfView);
  EXPECT_EQ(IPfxBaseContext::GetRenderSceneNear(), engine.m_Camera.Near);

  float vector[4] = {};
  float direct[4] = {};
  // The flat call and the engine call fill separate arrays, so the components can be compared one
  // by one as well as the returned status.
  EXPECT_EQ(IPfxBaseContext::CopyDepthFactorConvertVector(vector), engine.CopyDepthFactorConvertVector(direct));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vector[i], direct[i]) << i;
  EXPECT_EQ(IPfxBaseContext::GetDepthFactorConvertVector(vector), engine.GetDepthFactorConvertVector(direct));
  EXPECT_EQ(IPfxBaseContext::GetDepthFactorReferenceDistance(), engine.GetDepthFactorReferenceDistance());
}

TEST_F(FlatCameraColourTest, ViewportScaleKeepsTheRenderBufferContent) {
  ASSERT_TRUE(MakeTwoViewEngine());
  CPostEffect& engine = Engine();
  PPFX::CRenderTexture* scene = engine.GetSceneRenderTexture();
  ASSERT_NE(scene, nullptr);
  PPFX::IGPUSurface* surface = scene->GetAlternateSurface(0);
  ASSERT_NE(surface, nullptr);
  // The fill has to read back as something other than 0, because 0 is what the first texel holds
  // after the clearing call at the end. Without that check, kept and cleared content could not be
  // told apart.
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  ASSERT_EQ(scene->Clear(red, -1), S_OK);
  const uint32_t filled = FirstTexel(surface);
  ASSERT_NE(filled, 0u);

  // With the default 64 x 48 targets, a scale of 0.5 gives a viewport of 64 * 0.5 = 32 by 48 * 0.5
  // = 24. The texel must still hold the fill colour afterwards.
  EXPECT_EQ(IPfxBaseContext::SetRenderSceneViewportScale(0.5f, 0.5f, 0.0f, 0.0f), S_OK);
  EXPECT_EQ(engine.GetRenderBufferViewportWidth(), 32);
  EXPECT_EQ(engine.GetRenderBufferViewportHeight(), 24);
  EXPECT_EQ(FirstTexel(surface), filled);
  // A non-zero offset is refused, and refused before anything changes: the scale of 1.0 in this
  // call would have brought the width back to 64, so a width of 32 shows that the earlier viewport
  // stayed in force.
  EXPECT_EQ(IPfxBaseContext::SetRenderSceneViewportScale(1.0f, 1.0f, 0.5f, 0.0f), E_NOTIMPL);
  EXPECT_EQ(engine.GetRenderBufferViewportWidth(), 32);
  // The engine's clearing form, for contrast: the same call with clearing empties the buffer.
  ASSERT_EQ(engine.SetRenderSceneViewportScale(1.0f, 1.0f, 0.0f, 0.0f, true), S_OK);
  EXPECT_EQ(FirstTexel(surface), 0u);
}

// Reads the parameters of both views in one pass, so a member that wrote to view 0 when given view
// 1 would change the first half of the numbers instead of the second.
TEST_F(FlatCameraColourTest, ExposureAndFocusMembersActAsTheEngine) {
  ASSERT_TRUE(MakeTwoViewEngine());
  CPostEffect& engine = Engine();
  // One slot per view. The size of 2 and the loop bounds below must match the view count that
  // MakeTwoViewEngine asks for, since the engine's parameter arrays are indexed directly.
  std::vector<CPostEffect::AutoExposureParam> savedExposure(2);
  std::vector<CPostEffect::AutoFocusParam> savedFocus(2);
  const EngineState state{
      [&] {
        // Copies complete parameter structures, adapted values included, because the reset members
        // may change more than the single setting a row names.
        for (int v = 0; v < 2; ++v) savedExposure[v] = engine.m_pAutoExposureParam[v];
        for (int v = 0; v < 2; ++v) savedFocus[v] = engine.m_pAutoFocusParam[v];
      },
      [&] {
        for (int v = 0; v < 2; ++v) engine.m_pAutoExposureParam[v] = savedExposure[v];
        for (int v = 0; v < 2; ++v) engine.m_pAutoFocusParam[v] = savedFocus[v];
      },
      [&] {
        std::vector<double> values;
        for (int v = 0; v < 2; ++v) {
          const CPostEffect::AutoExposureParam& e = engine.m_pAutoExposureParam[v];
          values.insert(values.end(), {static_cast<double>(e.m_bEnable), e.m_fKey, e.m_fGlareWeight,
                                       e.m_fFixedLuminance, static_cast<double>(e.m_iIntervalMode), e.m_fInterval,
                                       e.m_fMinExposure, e.m_fMaxExposure, e.m_fReferenceExposure,
                                       e.m_fAdaptedLuminance, e.m_fAdaptedExposure});
          Append(&values, e.m_afArea);
          Append(&values, e.m_afDarken);
          Append(&values, e.m_afBrighten);
          const CPostEffect::AutoFocusParam& f = engine.m_pAutoFocusParam[v];
          values.insert(values.end(), {static_cast<double>(f.m_bEnable), static_cast<double>(f.m_iIntervalMode),
                                       f.m_fInterval, f.m_fMinDistance, f.m_fMaxDistance, f.m_fFixedDistance,
                                       f.m_fSmoothing, static_cast<double>(f.m_bStopAtTarget), f.m_fMaxSpeed,
                                       f.m_fAdaptedDistance, f.m_fFocusDistance});
          Append(&values, f.m_afPoint);
        }
        return values;
      }};
  // INT_MAX in the SetAutoExposureParameters row is a view argument that the setter has to act on,
  // since a row must change the state to pass. The readers treat the same value differently and
  // answer zero for it, as the per-view test below shows.
  ExpectEachRowActsAsTheEngine(
      state, {
                 FLAT_ROW(ResetAutoExposure, 1, 0.3f, 2.5f),
                 FLAT_ROW(SetAutoExposureEnable, 1, true),
                 FLAT_ROW(SetAutoExposureLuminance, 1, 0.4f),
                 FLAT_ROW(SetAutoExposureRange, 1, 0.25f, 4.0f),
                 FLAT_ROW(SetAutoExposureKey, 1, 0.3f, 0.6f),
                 FLAT_ROW(SetAutoExposureInterval, 1, 1, 5.0f),
                 FLAT_ROW(SetAutoExposureParameters, INT_MAX, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f),
                 FLAT_ROW(SetAutoExposureArea, 1, 0.5f, 0.25f, 0.125f, 0.375f),
                 FLAT_ROW(ResetAutoFocus, 1, 7.0f),
                 FLAT_ROW(SetAutoFocusEnable, 1, true),
                 FLAT_ROW(SetAutoFocusDistance, 1, 9.0f),
                 FLAT_ROW(SetAutoFocusRange, 1, 2.0f, 50.0f),
                 FLAT_ROW(SetAutoFocusInterval, 1, 1, 3.0f),
                 FLAT_ROW(SetAutoFocusParameters, 1, 1, 0.3f, 4.0f),
                 FLAT_ROW(SetAutoFocusPoint, 1, 0.25f, 0.75f),
             });
}

TEST_F(FlatCameraColourTest, PerViewReadersSelectTheActiveViewAndAnswerZeroOutsideTheViews) {
  ASSERT_TRUE(MakeTwoViewEngine());
  // The two views get different values, and only view 1 is enabled, so each answer identifies the
  // view it came from: 0.5, 4.0 and disabled for view 0, against 2.5, 8.0 and enabled for view 1.
  // These values are exact in binary, so they can be compared without a tolerance.
  ASSERT_EQ(IPfxBaseContext::ResetAutoExposure(0, 0.18f, 0.5f), S_OK);
  ASSERT_EQ(IPfxBaseContext::ResetAutoExposure(1, 0.18f, 2.5f), S_OK);
  ASSERT_EQ(IPfxBaseContext::SetAutoExposureEnable(1, true), S_OK);
  ASSERT_EQ(IPfxBaseContext::ResetAutoFocus(0, 4.0f), S_OK);
  ASSERT_EQ(IPfxBaseContext::ResetAutoFocus(1, 8.0f), S_OK);
  ASSERT_EQ(IPfxBaseContext::SetAutoFocusEnable(1, true), S_OK);

  struct Case {
    int32_t activeView;
    // The argument handed to the readers: -1 means the active view, 0 and 1 name a view directly.
    int32_t view;
    float exposure;
    bool exposureEnabled;
    float focus;
    bool focusEnabled;
  };
  // With view 1 active, -1 yields 2.5 and 8.0, while an explicit 0 still yields 0.5 and 4.0, so a
  // named view wins over the active one. The values 2, -2 and INT_MAX match no view and give zero
  // and false; they do not fall back to active view 0, which would give 0.5 and 4.0.
  const Case cases[] = {
      {1, -1, 2.5f, true, 8.0f, true},   {0, -1, 0.5f, false, 4.0f, false}, {0, 1, 2.5f, true, 8.0f, true},
      {1, 0, 0.5f, false, 4.0f, false},  {0, 2, 0.0f, false, 0.0f, false},  {0, -2, 0.0f, false, 0.0f, false},
      {0, INT_MAX, 0.0f, false, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "active " << c.activeView << ", view " << c.view);
    // Must come before the readers, because their answer for -1 depends on it. A fatal check is
    // used since the expectations of this case mean nothing if the switch failed.
    ASSERT_EQ(IPfxBaseContext::SetActiveView(c.activeView), S_OK);
    EXPECT_EQ(IPfxBaseContext::GetAutoExposureValue(c.view), c.exposure);
    EXPECT_EQ(IPfxBaseContext::GetAutoExposureEnable(c.view), c.exposureEnabled);
    EXPECT_EQ(IPfxBaseContext::GetAutoFocusValue(c.view), c.focus);
    EXPECT_EQ(IPfxBaseContext::GetAutoFocusEnable(c.view), c.focusEnabled);
  }
}

// Treats the matrices, their validity flags, the input matrix and the two colour space numbers as
// one state, so a row that touches a different slot than the engine does is caught.
TEST_F(FlatCameraColourTest, ColourMatrixMembersActAsTheEngine) {
  ASSERT_TRUE(MakeTwoViewEngine());
  CPostEffect& engine = Engine();
  struct Saved {
    float matrices[PPFX::PFXMTX_COUNT][16];
    uint8_t valid[PPFX::PFXMTX_COUNT];
    float input[16];
    int32_t inputSpace, outputSpace;
  } saved{};
  const EngineState state{
      [&] {
        // Matrices and validity flags are saved and restored together, since a matrix put back
        // without its flag would leave the slot in a state it did not have at the start.
        std::memcpy(saved.matrices, engine.m_amtxTransformMatrix, sizeof(saved.matrices));
        std::memcpy(saved.valid, engine.m_abTransformMatrixValid, sizeof(saved.valid));
        std::memcpy(saved.input, engine.m_mtxInputColorMatrix, sizeof(saved.input));
        saved.inputSpace = engine.m_iInputColorSpace;
        saved.outputSpace = engine.m_iOutputColorSpace;
      },
      [&] {
        std::memcpy(engine.m_amtxTransformMatrix, saved.matrices, sizeof(saved.matrices));
        std::memcpy(engine.m_abTransformMatrixValid, saved.valid, sizeof(saved.valid));
        std::memcpy(engine.m_mtxInputColorMatrix, saved.input, sizeof(saved.input));
        engine.m_iInputColorSpace = saved.inputSpace;
        engine.m_iOutputColorSpace = saved.outputSpace;
      },
      [&] {
        std::vector<double> values;
        for (int32_t i = 0; i < PPFX::PFXMTX_COUNT; ++i) {
          // Reads through the flat value reader after the flat call and after the engine call
          // alike, so both readings come by the same route and differ only if the engine's state
          // does.
          const std::array<float, 16> m = IPfxBaseContext::GetColorMatrixValueAt(i);
          values.insert(values.end(), m.begin(), m.end());
          // Recorded next to its 16 values, so a slot that merely becomes valid or invalid, with
          // unchanged numbers, still counts as a change.
          values.push_back(engine.IsColorMatrixValidAt(i) ? 1.0 : 0.0);
        }
        Append(&values, engine.m_mtxInputColorMatrix);
        values.insert(values.end(), {static_cast<double>(engine.m_iInputColorSpace),
                                     static_cast<double>(engine.m_iOutputColorSpace)});
        return values;
      }};
  // Captured by reference in the RotationAxisAt row, so it has to be declared before the rows and
  // outlive their run. The RotationAxisRGBAt row passes the same three components as separate
  // arguments.
  const float axis[3] = {0.2f, 0.3f, 0.9f};
  // Members without an index and their At forms have separate rows, since they are separate
  // forwards. The At rows spread over slots 1 to 5, so an index that was dropped or swapped with a
  // value would show up in another slot.
  ExpectEachRowActsAsTheEngine(
      state, {
                 FLAT_ROW(SetInputColorMatrix, 0.9f, 0.1f, 0.2f, 0.3f, 0.8f, 0.4f, 0.5f, 0.6f, 0.7f),
                 FLAT_ROW(SetInputColorSpace, 2),
                 FLAT_ROW(SetOutputColorSpace, 3),
                 FLAT_ROW(SetColorMatrix, kMatrix),
                 FLAT_ROW(MultiplyColorMatrix, kMatrix),
                 FLAT_ROW(MultiplyColorMatrixHueRotation, 0.7f),
                 FLAT_ROW(MultiplyColorMatrixMonochrome),
                 FLAT_ROW(MultiplyColorMatrixNegative),
                 FLAT_ROW(MultiplyColorMatrixSaturation, 0.4f),
                 FLAT_ROW(MultiplyColorMatrixSaturationRGB, 0.4f, 0.6f, 0.8f),
                 FLAT_ROW(MultiplyColorMatrixBrightness, 1.5f),
                 FLAT_ROW(MultiplyColorMatrixBrightnessRGB, 1.5f, 0.5f, 0.75f),
                 FLAT_ROW(MultiplyColorMatrixContrast, 1.5f),
                 FLAT_ROW(MultiplyColorMatrixContrastRGB, 1.5f, 0.5f, 0.75f),
                 FLAT_ROW(MultiplyColorMatrixTint, 0.5f),
                 FLAT_ROW(MultiplyColorMatrixTintRGB, 0.9f, 0.5f, 0.25f),
                 FLAT_ROW(MultiplyColorMatrixHueSaturation, 0.7f, 0.4f, 1.2f),
                 FLAT_ROW(MultiplyColorMatrixToning, 0.9f, 0.5f, 0.25f, 0.3f),
                 FLAT_ROW(MultiplyColorMatrixToningEx, 0.9f, 0.5f, 0.25f, 0.3f, 0.6f),
                 FLAT_ROW(MultiplyColorMatrixSepia, 0.6f),
                 FLAT_ROW(MultiplyColorMatrixColorFilter, 0.9f, 0.5f, 0.25f, 0.3f),
                 FLAT_ROW(SetColorMatrixAt, 3, kMatrix),
                 FLAT_ROW(MultiplyColorMatrixAt, 2, kMatrix),
                 FLAT_ROW(MultiplyColorMatrixHueRotationAt, 2, 0.7f, false),
                 FLAT_ROW(MultiplyColorMatrixMonochromeAt, 4),
                 FLAT_ROW(MultiplyColorMatrixNegativeAt, 5),
                 FLAT_ROW(MultiplyColorMatrixSaturationAt, 1, 0.4f),
                 FLAT_ROW(MultiplyColorMatrixSaturationRGBAt, 1, 0.4f, 0.6f, 0.8f),
                 FLAT_ROW(MultiplyColorMatrixBrightnessAt, 1, 1.5f),
                 FLAT_ROW(MultiplyColorMatrixBrightnessRGBAt, 2, 1.5f, 0.5f, 0.75f),
                 FLAT_ROW(MultiplyColorMatrixWhiteBalanceAt, 3, 0.7f, 0.4f, 0.9f, true),
                 FLAT_ROW(MultiplyColorMatrixContrastAt, 1, 1.5f),
                 FLAT_ROW(MultiplyColorMatrixContrastRGBAt, 2, 1.5f, 0.5f, 0.75f),
                 FLAT_ROW(MultiplyColorMatrixTintAt, 3, 0.5f, 0.7f),
                 FLAT_ROW(MultiplyColorMatrixTintRGBAt, 3, 0.9f, 0.5f, 0.25f, 0.7f),
                 FLAT_ROW(MultiplyColorMatrixHueTintAt, 4, 0.7f, 0.4f, 0.2f, 0.6f),
                 FLAT_ROW(MultiplyColorMatrixHueSaturationAt, 4, 0.7f, 0.4f, 1.2f, false),
                 FLAT_ROW(MultiplyColorMatrixToningAt, 5, 0.9f, 0.5f, 0.25f, 0.3f),
                 FLAT_ROW(MultiplyColorMatrixToningExAt, 5, 0.9f, 0.5f, 0.25f, 0.3f, 0.6f),
                 FLAT_ROW(MultiplyColorMatrixWhiteBalanceExAt, 1, 0.7f, 0.4f, 0.6f, false),
                 FLAT_ROW(MultiplyColorMatrixWhiteBalanceEx2At, 1, 0.7f, 0.4f, 0.3f, 0.6f, true),
                 FLAT_ROW(MultiplyColorMatrixSepiaAt, 2, 0.6f),
                 FLAT_ROW(MultiplyColorMatrixColorFilterAt, 2, 0.9f, 0.5f, 0.25f, 0.3f),
                 FLAT_ROW(MultiplyColorMatrixColorTemperatureAt, 3, 4500.0f, 0.5f),
                 FLAT_ROW(MultiplyColorMatrixColorTemperatureExAt, 3, 4500.0f, 0.5f),
                 FLAT_ROW(MultiplyColorMatrixRotationRedAt, 4, 0.3f),
                 FLAT_ROW(MultiplyColorMatrixRotationGreenAt, 4, 0.3f),
                 FLAT_ROW(MultiplyColorMatrixRotationBlueAt, 4, 0.3f),
                 FLAT_ROW(MultiplyColorMatrixRotationAxisAt, 5, axis, 0.4f),
                 FLAT_ROW(MultiplyColorMatrixRotationAxisRGBAt, 5, 0.2f, 0.3f, 0.9f, 0.4f),
                 FLAT_ROW(MultiplyColorMatrixScaleAt, 1, 0.5f),
                 FLAT_ROW(MultiplyColorMatrixScaleRGBAt, 1, 0.5f, 0.75f, 1.25f),
                 FLAT_ROW(MultiplyColorMatrixOffsetAt, 2, 0.1f, 0.2f, 0.3f),
             });

  // The readers and the resets, on a state the setters left behind.
  ASSERT_EQ(IPfxBaseContext::SetColorMatrixAt(3, kMatrix), S_OK);
  // The stored matrix must come back unchanged, so the elements are compared exactly. Index 6 is
  // then refused with E_INVALIDARG, and the buffer's content is not examined after that call.
  float out[16] = {};
  EXPECT_EQ(IPfxBaseContext::GetColorMatrixAt(3, out), S_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], kMatrix[i]) << i;
  EXPECT_EQ(IPfxBaseContext::GetColorMatrixAt(6, out), E_INVALIDARG);
  // Sets a matrix first so that the reset has something to undo. The flat and the engine reader
  // must then agree on all 16 values of slot 0.
  ASSERT_EQ(IPfxBaseContext::SetColorMatrix(kMatrix), S_OK);
  EXPECT_EQ(IPfxBaseContext::ResetColorMatrix(), S_OK);
  EXPECT_EQ(IPfxBaseContext::GetColorMatrix(out), S_OK);
  EXPECT_EQ(IPfxBaseContext::GetColorMatrixValueAt(0), engine.GetColorMatrixValueAt(0));
  EXPECT_EQ(IPfxBaseContext::ResetColorMatrixAt(PPFX::PFXMTX_ALL), S_OK);
  // Slot 3 was filled by SetColorMatrixAt above, and after the reset with PFXMTX_ALL it must no
  // longer be marked valid.
  EXPECT_FALSE(engine.IsColorMatrixValidAt(3));
}

}  // namespace
