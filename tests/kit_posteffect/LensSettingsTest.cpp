// The camera lens settings: the thin-lens record, what is written straight into the depth-of-field
// object and refused without it, edge quality and bokeh clamps, the optics queries' lens test,
// vignetting, lens distortion, sensor noise and the Airy disc.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "GPUDepthOfField.h"
#include "GPUPostEffectObject.h"
#include "PostEffectSettingsFixture.h"

// Paired with the #undef at the end, so the name lives no longer than this file and another source
// in the same translation unit can define it anew.
#define PPFX_SOURCE_FILE "LensSettingsTest.cpp"

namespace {

using PPFX::CPostEffect;
using posteffect::PostEffectSettings;

// Pi / 4, or 45 degrees. Setters that rewrite the record without being given a field of view are
// expected to store this as the reference, and SetDepthOfFieldLensLimit uses it for its first lens
// reference.
constexpr float kQuarterPi = 0.7853982f;

// Runs each setter on a fresh effect and compares the complete record afterwards. The start record
// holds a non-zero value in each field, so a field that is reset can be told from one that is
// left: the F-number case must turn the old power 0.9 into 1.0 and the blur reference pair into 0,
// 0, while SetDepthOfFieldFocusDistance may change nothing but the distance.
TEST_F(PostEffectSettings, LensSettersWriteTheWholeLensRecord) {
  struct Case {
    const char* name;
    std::function<HRESULT(CPostEffect&)> set;
    HRESULT result;
    // Expected even when the call fails: a focus range whose reference equals the focus distance 5
    // answers E_INVALIDARG, yet distance, sensor and aperture are written and the reference pair
    // is cleared. The 0.02897 in those rows equals 0.024 / (2 * tan(pi / 8)), the thin-lens focal
    // length for sensor 0.024 and a view of pi / 4. With no reference distance or no sensor size
    // the aperture becomes 0 and the call still succeeds.
    CPostEffect::LensParameters lens;
  };
  using L = CPostEffect::LensParameters;
  // Each case starts from a record with a blur reference pair and sensor 0.05 set before.
  const Case cases[] = {
      {"general", [](CPostEffect& e) { return e.SetDepthOfFieldParameters(3, 2.8f, 2, 0.7f, 0.5f, 0.036f); }, S_OK,
       L{3, 0.036f, 2, 2.8f, 0.7f, 0.5f, 0, 0}},
      {"F-number", [](CPostEffect& e) { return e.SetDepthOfFieldParametersEx(4, 5.6f, 0.024f); }, S_OK,
       L{4, 0.024f, 0, 5.6f, 1.0f, kQuarterPi, 0, 0}},
      {"F-number with power", [](CPostEffect& e) { return e.SetDepthOfFieldLensParameters(4, 8, 0.25f, -1); }, S_OK,
       L{4, 0.05f, 0, 8, 0.25f, kQuarterPi, 0, 0}},
      {"diameter, sensor 0 stored", [](CPostEffect& e) { return e.SetDepthOfFieldFocus(2, 0.01f, 0); }, S_OK,
       L{2, 0, 1, 0.01f, 0, kQuarterPi, 0, 0}},
      {"focus range", [](CPostEffect& e) { return e.SetDepthOfFieldFocusRange(5, 10, 0.002f, 0.024f); }, S_OK,
       L{5, 0.024f, 1, 0.02897f, 0.5f, kQuarterPi, 10, 0.002f}},
      {"focus range at its reference", [](CPostEffect& e) { return e.SetDepthOfFieldFocusRange(5, 5, 0.002f, 0.024f); },
       E_INVALIDARG, L{5, 0.024f, 1, 0.02897f, 0.5f, kQuarterPi, 0, 0}},
      {"focus range without reference", [](CPostEffect& e) { return e.SetDepthOfFieldFocusRange(5, 0, 0.002f, 0.024f); },
       S_OK, L{5, 0.024f, 1, 0, 0.5f, kQuarterPi, 0, 0}},
      {"focus range without sensor", [](CPostEffect& e) { return e.SetDepthOfFieldFocusRange(5, 10, 0.002f, 0); }, S_OK,
       L{5, 0, 1, 0, 0.5f, kQuarterPi, 0, 0}},
      {"focus distance only", [](CPostEffect& e) { return e.SetDepthOfFieldFocusDistance(7); }, S_OK,
       L{7, 0.05f, 3, 0.03f, 0.9f, 0.6f, 20, 0.001f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPostEffect e;
    // Written straight into the member, so the start state does not depend on a setter. The 0.05
    // must survive in "F-number with power", whose setter has no sensor argument, whereas
    // SetDepthOfFieldFocus is handed a sensor of 0 and has to store that 0.
    e.m_Lens = L{1, 0.05f, 3, 0.03f, 0.9f, 0.6f, 20, 0.001f};
    EXPECT_EQ(c.set(e), c.result);
    // Holds for the E_INVALIDARG row too, because that call has rewritten the record as well.
    EXPECT_EQ(e.m_bParametersChanged, 1);
    EXPECT_FLOAT_EQ(e.m_Lens.FocusDistance, c.lens.FocusDistance);
    EXPECT_FLOAT_EQ(e.m_Lens.SensorSize, c.lens.SensorSize);
    // The F-number setters store type 0, the diameter and focus range setters type 1, and the
    // general setter the type it was given.
    EXPECT_EQ(e.m_Lens.ApertureInputType, c.lens.ApertureInputType);
    EXPECT_FLOAT_EQ(e.m_Lens.ApertureValue, c.lens.ApertureValue);
    EXPECT_FLOAT_EQ(e.m_Lens.ApertureScalePower, c.lens.ApertureScalePower);
    EXPECT_FLOAT_EQ(e.m_Lens.ReferenceFieldOfView, c.lens.ReferenceFieldOfView);
    EXPECT_FLOAT_EQ(e.m_Lens.BlurReferenceDistance, c.lens.BlurReferenceDistance);
    EXPECT_FLOAT_EQ(e.m_Lens.BlurReferenceSize, c.lens.BlurReferenceSize);
  }
}

// These setters need the depth-of-field object and answer 1, which is S_FALSE, while none is
// attached. SUCCEEDED() is true for that code, so a caller that must know whether the setting
// arrived has to compare with S_OK.
TEST_F(PostEffectSettings, ObjectSettingsAreRefusedWithoutTheDepthOfFieldObject) {
  const std::function<HRESULT(CPostEffect&)> setters[] = {
      [](CPostEffect& e) { return e.SetDepthOfFieldFNumberStopStep(0.5f); },
      [](CPostEffect& e) { return e.SetDepthOfFieldLensLimit(2); },
      [](CPostEffect& e) { return e.SetDepthOfFieldLensLimitEx(2, 0.5f, 1); },
      [](CPostEffect& e) { return e.SetDepthOfFieldLensLimitsByFocalLength(1, 2, 3, 4, 5, 6); },
      [](CPostEffect& e) { return e.SetDepthOfFieldLensLimitsByFieldOfView(1, 2, 3, 4, 5, 6); },
      [](CPostEffect& e) { return e.SetDepthOfFieldClampToLensLimit(true); },
      [](CPostEffect& e) { return e.SetDepthOfFieldBlurScale(0.2f); },
      [](CPostEffect& e) { return e.SetDepthOfFieldLayerMaskParameters(0.2f, 1); },
      [](CPostEffect& e) { return e.SetApertureFilterLevelVisualize(true); },
      [](CPostEffect& e) { return e.SetDepthOfFieldMaxLevels(1, 2); },
      [](CPostEffect& e) { return e.SetDepthOfFieldScatterSourceSelect(0.5f); },
      [](CPostEffect& e) { return e.SetDepthOfFieldBokehLutShape(3); },
      [](CPostEffect& e) { return e.SetDepthOfFieldScatterLutPosition(0.3f, 1); },
      [](CPostEffect& e) { return e.SetDepthOfFieldBokehShape(4, 1, 0.5f, 1, 1); },
      [](CPostEffect& e) { return e.SetDepthOfFieldBokehAperture(0.5f, 0.1f, 16); },
      [](CPostEffect& e) { return e.SetDepthOfFieldBokehMode(true); },
      [](CPostEffect& e) { return e.SetDepthOfFieldBokehIntensity(2); },
      [](CPostEffect& e) { return e.SetDepthOfFieldDepthRange(1, 10); },
      [](CPostEffect& e) { return e.SetDepthOfFieldEnable(true); },
  };
  // The lambdas carry no names, so a failure is reported by its position in the array.
  for (size_t i = 0; i < std::size(setters); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(setters[i](effect), 1);
  }
  // SetDepthOfFieldEnable(true) was among the refused calls, so the effect's own switch must still
  // be off.
  EXPECT_EQ(effect.m_bDepthOfFieldEnable, 0);
  // Some calls succeed without the object. The edge quality setter answers S_OK although the
  // getter then reports -2, and the focus limits are kept in the effect itself, which is why they
  // can be read back below.
  EXPECT_EQ(effect.SetDepthOfFieldEdgeQuality(2), S_OK);
  EXPECT_EQ(effect.GetDepthOfFieldEdgeQuality(), -2);
  // With an object attached the same -1 counts as supported, as the edge quality test shows.
  EXPECT_FALSE(effect.IsDepthOfFieldEdgeQualitySupported(-1));
  EXPECT_FALSE(effect.IsDepthOfFieldScatterEnabled());
  EXPECT_EQ(effect.SetDepthOfFieldFocusLimits(2, 50), S_OK);
  EXPECT_FLOAT_EQ(effect.m_afDepthOfFieldFocusLimits[1], 50.0f);
  EXPECT_EQ(effect.GetDepthOfFieldOpticalBlurScale(), 0.0f);
}

TEST_F(PostEffectSettings, ObjectSettingsReachTheDepthOfFieldObject) {
  auto* dof = AttachDepthOfField(false, 0);
  EXPECT_EQ(effect.SetDepthOfFieldEnable(true), S_OK);
  EXPECT_EQ(effect.m_bDepthOfFieldEnable, 1);
  // The arguments alternate between a minimum F-number and its reference, so the last one, 0.1,
  // lands in the third reference. This form marks the references as focal lengths and sets the
  // exponent to 1.
  EXPECT_EQ(effect.SetDepthOfFieldLensLimitsByFocalLength(1.4f, 0.035f, 2, 0.05f, 2.8f, 0.1f), S_OK);
  EXPECT_EQ(dof->m_bLensReferencesAreFocalLengths, 1);
  EXPECT_FLOAT_EQ(dof->m_fLensReference3, 0.1f);
  EXPECT_FLOAT_EQ(dof->m_fLensLimitExponent, 1.0f);
  // Moved off 1.0 by hand; otherwise the check after the next call would pass on the value left by
  // the previous one.
  dof->m_fLensLimitExponent = 0.3f;
  // The short form fills the first limit and resets everything else the longer form had set: the
  // exponent, the second and third pairs and the focal length mark.
  EXPECT_EQ(effect.SetDepthOfFieldLensLimit(2), S_OK);
  EXPECT_FLOAT_EQ(dof->m_fLensMinFNumber1, 2.0f);
  EXPECT_FLOAT_EQ(dof->m_fLensReference1, kQuarterPi);
  EXPECT_FLOAT_EQ(dof->m_fLensLimitExponent, 1.0f);
  // One sum covers the four fields that must be cleared. The call by focal length had given them
  // 2, 0.05, 2.8 and 0.1, which would add up to 4.95.
  EXPECT_EQ(dof->m_fLensMinFNumber2 + dof->m_fLensReference2 + dof->m_fLensMinFNumber3 + dof->m_fLensReference3, 0.0f);
  EXPECT_EQ(dof->m_bLensReferencesAreFocalLengths, 0);
  // The second argument is the exponent, the third the reference.
  EXPECT_EQ(effect.SetDepthOfFieldLensLimitEx(0, 0.75f, kQuarterPi), S_OK);
  EXPECT_FLOAT_EQ(dof->m_fLensLimitExponent, 0.75f);
  EXPECT_EQ(effect.SetDepthOfFieldLayerMaskParameters(0.1f, 2), S_OK);
  EXPECT_FLOAT_EQ(dof->m_fLevelBlurScale, 0.1f);
  EXPECT_EQ(dof->m_iLayerMaskQuality, 2);
  // A front level count of -1 is stored as given and not raised to 0.
  EXPECT_EQ(effect.SetDepthOfFieldMaxLevels(-1, 3), S_OK);
  EXPECT_EQ(dof->m_iMaxFrontLevels, -1);
  EXPECT_EQ(dof->m_iMaxBackLevels, 3);

  // Lookup shapes: 0 only clears the switch; 1-4 the first shape, 5-8 their own, above 8 the last.
  const struct {
    int32_t shape;
    uint8_t enabled;
    // The rows build on each other, because 0 and -2 must leave the index of the row before.
    // Traced: 3 stores 0, 6 stores 6 - 5 = 1, 0 keeps that 1, 9 is held at the last index 3, -2
    // keeps the 3, and 8 stores 8 - 5 = 3.
    int32_t stored;
  } shapes[] = {{3, 1, 0}, {6, 1, 1}, {0, 0, 1}, {9, 1, 3}, {-2, 0, 3}, {8, 1, 3}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.shape);
    EXPECT_EQ(effect.SetDepthOfFieldBokehLutShape(s.shape), S_OK);
    EXPECT_EQ(dof->m_bBokehParametersEnabled, s.enabled);
    EXPECT_EQ(dof->m_iScatterLutShape, s.stored);
  }
}

// The stored order differs from the argument order. The numbers fit: the second argument held to
// 0..1, the third held to 1..65000, then 2 divided by the first argument after holding that to
// 0..1, with 65000 as the ceiling. So 0.5, 0.1, 16 becomes 0.1, 16, 2 / 0.5 = 4, and a first
// argument of 0 gives 65000 instead of infinity. NaN acts like the lower bound in each place.
TEST_F(PostEffectSettings, BokehApertureIsHeldAndNeedsScatterMode) {
  const struct {
    float in[3];
    float out[3];
  } cases[] = {
      {{4.0f, 2.0f, 0.0f}, {1.0f, 1.0f, 2.0f}},
      {{0.5f, 0.1f, 16.0f}, {0.1f, 16.0f, 4.0f}},
      {{0.0f, -1.0f, 1e9f}, {0.0f, 65000.0f, 65000.0f}},
      {{NAN, NAN, NAN}, {0.0f, 1.0f, 65000.0f}},
  };
  for (bool scatter : {false, true}) {
    auto* dof = AttachDepthOfField(scatter, 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.in[0]);
      // Without scatter mode the answer is 1, yet the values are expected in the object all the
      // same.
      EXPECT_EQ(effect.SetDepthOfFieldBokehAperture(c.in[0], c.in[1], c.in[2]), scatter ? S_OK : 1);
      for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(dof->m_vBokehAperture[i], c.out[i]) << i;
    }
    // Cleared first so that a write shows. Unlike the aperture, the mode is not stored when it is
    // refused: the byte stays 0 without scatter.
    dof->m_bBokehMode = 0;
    EXPECT_EQ(effect.SetDepthOfFieldBokehMode(true), scatter ? S_OK : 1);
    EXPECT_EQ(dof->m_bBokehMode, scatter ? 1 : 0);
    DetachDepthOfField();
  }
}

// The rows run in order on one object, so each answer also depends on the calls before it.
// Qualities 0 and -1 are accepted and the getter's answer is the same as before them, 1 and 2; the
// refused 3 and 4 leave the answer at 2.
TEST_F(PostEffectSettings, EdgeQualityFollowsTheInitialFlagsAndTheScatterMode) {
  Quiet();
  auto* dof = AttachDepthOfField(false, 2);
  const struct {
    int32_t quality;
    bool supported;
    HRESULT result;
    int32_t answer;  // after the call
  } cases[] = {
      {1, true, S_OK, 1}, {0, true, S_OK, 1}, {2, true, S_OK, 2},
      {3, false, E_INVALIDARG, 2}, {-1, true, S_OK, 2}, {4, false, E_INVALIDARG, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    // Emptied for each row, or the message of a refused quality would still be found in the next
    // one.
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(effect.IsDepthOfFieldEdgeQualitySupported(c.quality), c.supported);
    EXPECT_EQ(effect.SetDepthOfFieldEdgeQuality(c.quality), c.result);
    EXPECT_EQ(effect.GetDepthOfFieldEdgeQuality(), c.answer);
    // Compared in both directions: the message must appear for E_INVALIDARG and must be absent for
    // an accepted quality.
    EXPECT_EQ(Logged("CPostEffect::SetDepthOfFieldEdgeQuality(): Specified edge quality could not be used on this "
                     "context.\n"),
              c.result == E_INVALIDARG);
  }
  // Written past the setter to reach a flag value for which the getter answers -2, the same answer
  // it gives without an object.
  dof->m_uiEdgeQualityFlags = 5;
  EXPECT_EQ(effect.GetDepthOfFieldEdgeQuality(), -2);
  DetachDepthOfField();

  dof = AttachDepthOfField(true, 0);
  // In scatter mode this flag value is reported as quality 3, and 3 is also the quality the
  // support query accepts here.
  dof->m_uiEdgeQualityFlags = 6;
  EXPECT_TRUE(effect.IsDepthOfFieldScatterEnabled());
  EXPECT_TRUE(effect.IsDepthOfFieldEdgeQualitySupported(3));
  EXPECT_FALSE(effect.IsDepthOfFieldEdgeQualitySupported(1));
  // An unsupported quality gets 1 in scatter mode, not the E_INVALIDARG seen above, and the
  // current quality 3 stays.
  EXPECT_EQ(effect.SetDepthOfFieldEdgeQuality(1), 1);
  EXPECT_EQ(effect.GetDepthOfFieldEdgeQuality(), 3);
}

// SetDepthOfFieldFocusLimits rewrites the object's present range in place: values outside the clip
// planes 1 and 100 are replaced first, then near takes the larger and far the smaller of range and
// limit.
TEST_F(PostEffectSettings, FocusLimitsNarrowTheObjectsDepthRange) {
  auto* dof = AttachDepthOfField(false, 0);
  dof->m_fNearClip = 1.0f;
  dof->m_fFarClip = 100.0f;
  // Third row: far 0 counts as unset and becomes 100, near becomes max(10, 20) = 20, and far stays
  // min(100, 500) = 100. Last row: near 150 lies beyond the far plane and falls back to the near
  // plane 1, not to 100, while the far limit 0 is taken literally, min(80, 0) = 0.
  const struct {
    float current[2];
    float limits[2];
    float expected[2];
  } cases[] = {
      {{0.5f, 200.0f}, {5.0f, 50.0f}, {5.0f, 50.0f}},    // outside the clip planes: the planes, then narrowed
      {{10.0f, 40.0f}, {5.0f, 50.0f}, {10.0f, 40.0f}},   // already narrower
      {{10.0f, 0.0f}, {20.0f, 500.0f}, {20.0f, 100.0f}},  // no far yet: the far plane
      {{150.0f, 80.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}},     // the defaults
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current[0]);
    // Set anew in each row, since the call before has already narrowed the range.
    dof->m_fDepthNear = c.current[0];
    dof->m_fDepthFar = c.current[1];
    EXPECT_EQ(effect.SetDepthOfFieldFocusLimits(c.limits[0], c.limits[1]), S_OK);
    EXPECT_FLOAT_EQ(dof->m_fDepthNear, c.expected[0]);
    EXPECT_FLOAT_EQ(dof->m_fDepthFar, c.expected[1]);
  }
  // The depth range is held inside the focus range the camera allows.
  effect.SetRenderScenePerspective(2.0f, 60.0f, 1.0f);
  // Puts the stored limits back to 0, 0 so that the perspective alone shapes the next result:
  // 1..80 is cut to 2..60. Here a far limit of 0 does not pull the far depth down to 0.
  effect.SetDepthOfFieldFocusLimits(0, 0);
  EXPECT_EQ(effect.SetDepthOfFieldDepthRange(1.0f, 80.0f), S_OK);
  EXPECT_FLOAT_EQ(dof->m_fDepthNear, 2.0f);
  EXPECT_FLOAT_EQ(dof->m_fDepthFar, 60.0f);
}

// Sends one list of queries through the effect twice, first with a usable lens and then with focus
// distance 0, so both passes cover the same getters.
TEST_F(PostEffectSettings, OpticsQueriesAnswerOnlyForAValidLens) {
  auto* dof = AttachDepthOfField(false, 0);
  effect.SetDepthOfFieldEnable(true);
  effect.SetRenderScenePerspective(0.1f, 100.0f, 0.6f);
  effect.SetDepthOfFieldParametersEx(3.0f, 2.8f, 0.036f);
  // The checks after the first loop pick answers by position: 0 is the focus distance, 1 the focal
  // length and 3 the F-number. Add new queries at the end or adjust those indices.
  const std::function<float(CPostEffect&)> queries[] = {
      [](CPostEffect& e) { return e.GetDepthOfFieldFocusDistance(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldFocalLength(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldSensorSize(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldFNumber(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldApertureDiameter(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldCocScale(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldCocScaleRelative(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldEffectiveFNumber(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldCircleOfConfusion(10.0f); },
      [](CPostEffect& e) { return e.GetDepthOfFieldCircleOfConfusionRelative(10.0f); },
      [](CPostEffect& e) { return e.GetDepthOfFieldPermissibleCircleOfConfusion(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldInverseCocDivisor(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldHyperfocalDistance(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldFrontDepth(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldRearDepth(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldNearFocusLimit(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldFarFocusLimit(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldWorkingFNumber(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldEffectiveWorkingFNumber(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldImageDistance(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldMagnification(); },
      [](CPostEffect& e) { return e.GetDepthOfFieldApertureRadius(0.05f); },
      [](CPostEffect& e) { return e.GetDepthOfFieldAiryDiscDiameter(5.8756e-7f, 1.0f); },
  };
  // A valid lens: every answer is the object's own and not 0.
  std::vector<float> valid;
  for (size_t i = 0; i < std::size(queries); ++i) {
    SCOPED_TRACE(i);
    valid.push_back(queries[i](effect));
    EXPECT_NE(valid.back(), 0.0f);
  }
  EXPECT_FLOAT_EQ(valid[0], 3.0f);
  EXPECT_FLOAT_EQ(valid[1], dof->GetFocalLength());
  EXPECT_FLOAT_EQ(valid[3], 2.8f);
  float focal = 0.0f;
  float factor[4] = {};
  // Null is accepted for outputs the caller does not want; only the focal length and the four
  // factors are asked for.
  EXPECT_EQ(effect.GetDepthOfFieldParameters(nullptr, &focal, nullptr, nullptr, nullptr, nullptr, nullptr, factor), S_OK);
  EXPECT_FLOAT_EQ(focal, valid[1]);

  // A focus distance of 0 leaves no lens; the object still holds the earlier one.
  effect.SetDepthOfFieldFocusDistance(0.0f);
  for (size_t i = 0; i < std::size(queries); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(queries[i](effect), 0.0f);
  }
  // A marker no valid focal length would have. It must still be there after the refusal, which
  // shows that outputs are left untouched when the answer is 1.
  focal = -5.0f;
  EXPECT_EQ(effect.GetDepthOfFieldParameters(nullptr, &focal, nullptr, nullptr, nullptr, nullptr, nullptr, factor), 1);
  EXPECT_EQ(focal, -5.0f);
}

// Mode is 1 for the lens form, 2 for optics, 3 for the optics image circle, 4 for the simple form
// and 0 for off. The object's optics switch is expected on with modes 2 to 4 and off with 0 and 1.
TEST_F(PostEffectSettings, VignettingModes) {
  Quiet();
  struct Case {
    const char* name;
    // Forms 2 and 3 need the feature only when there is something to draw: with strength and
    // circle both 0 they answer S_OK without a warning. A refused call answers 1 and turns
    // vignetting off, so the earlier mode is lost.
    uint32_t flags;  // 0x40000: the optical-vignetting feature
    std::function<HRESULT(CPostEffect&)> set;
    HRESULT result;
    int32_t mode;
    uint8_t opticsSwitch;
    bool warned;
  };
  const char* opticsWarning =
      "CPostEffect::SetVignetteByOptics(): Initialize() with PFXINIT_OPTICALVIGNETTING flag for optical vignetting.\n";
  const char* circleWarning =
      "CPostEffect::SetVignetteByOpticsImageCircle(): Initialize() with PFXINIT_OPTICALVIGNETTING flag for optical "
      "vignetting.\n";
  const Case cases[] = {
      {"lens 0 is off", 0, [](CPostEffect& e) { return e.SetVignetteByLens(0, 5); }, S_OK, 0, 0, false},
      {"lens negative", 0, [](CPostEffect& e) { return e.SetVignetteByLens(-1, 0.2f); }, S_OK, 1, 0, false},
      {"optics nothing to do", 0, [](CPostEffect& e) { return e.SetVignetteByOptics(0, 0, 1, 1, 1, 0, 0, 1); }, S_OK,
       0, 0, false},
      {"optics without feature", 0, [](CPostEffect& e) { return e.SetVignetteByOptics(0.5f, 0, 0, 0, 0, 0, 0, 1); },
       1, 0, 0, true},
      {"optics image circle", 0x40000, [](CPostEffect& e) { return e.SetVignetteByOptics(0, 1, 0, 2, -1, 1, 1, 1); },
       S_OK, 2, 1, false},
      {"image circle without feature", 0,
       [](CPostEffect& e) { return e.SetVignetteByOpticsImageCircle(0, 0.5f, 1, 1, 1, 0, 1); }, 1, 0, 0, true},
      {"image circle nothing to do", 0,
       [](CPostEffect& e) { return e.SetVignetteByOpticsImageCircle(0, 0, 1, 1, 1, 0, 1); }, S_OK, 0, 0, false},
      {"image circle", 0x40000, [](CPostEffect& e) { return e.SetVignetteByOpticsImageCircle(1, 0.5f, 1, 1, 1, 0, 1); },
       S_OK, 3, 1, false},
      {"simple needs no feature", 0, [](CPostEffect& e) { return e.SetVignetteByOpticsSimple(0, 0, 0, 1, 1, 0); },
       S_OK, 4, 1, false},
      {"simple off", 0, [](CPostEffect& e) { return e.SetVignetteByOpticsSimple(0, 0, -1, 1, 0, 0); }, S_OK, 0, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Win32Testing::ClearDebugOutput();
    auto* dof = AttachDepthOfField(false, 0);
    effect.ApplyInitFlags(c.flags, 0, 0, 1);
    // Mode and switch both start on, so rows that expect 0 prove that the call cleared them.
    effect.m_Vignetting.Mode = 1;
    dof->m_bOpticsEnabled = 1;
    EXPECT_EQ(c.set(effect), c.result);
    EXPECT_EQ(effect.m_Vignetting.Mode, c.mode);
    EXPECT_EQ(dof->m_bOpticsEnabled, c.opticsSwitch);
    EXPECT_EQ(Logged(opticsWarning) || Logged(circleWarning), c.warned);
    DetachDepthOfField();
  }
  // Without the object the vignetting is stored all the same.
  effect.ApplyInitFlags(0x40000, 0, 0, 1);
  // Strength and image circle size are the first two arguments, so 2 is the value read back below.
  EXPECT_EQ(effect.SetVignetteByOptics(0.3f, 2, 1, 0, 1, 1, 0, 1), S_OK);
  EXPECT_EQ(effect.m_Vignetting.Mode, 2);
  EXPECT_FLOAT_EQ(effect.m_Vignetting.ImageCircleSize, 2.0f);
}

// Distortion and the Airy disc are refused with a warning until the feature is prepared, and the
// getters must then report false. The second half repeats the calls with the feature on.
TEST_F(PostEffectSettings, LensDistortionNoiseAndAiryDisc) {
  Quiet();
  effect.ApplyInitFlags(0, 0, 0, 1);
  EXPECT_EQ(effect.SetLensDistortionEnable(true), 1);
  EXPECT_TRUE(Logged(
      "CPostEffect::SetLensDistortionEnable(): Initialize() with PFXINIT_LENSDISTORTION flag for lens distortion.\n"));
  EXPECT_EQ(effect.SetApertureAiryDiscEnable(true), 1);
  EXPECT_TRUE(Logged("CPostEffect::SetApertureAiryDiscEnable(): Initialize() with PFXINIT_APERTUREAIRYDISC flag for "
                     "airydisc simulation.\n"));
  EXPECT_FALSE(effect.GetLensDistortionEnable());
  EXPECT_FALSE(effect.GetApertureAiryDiscEnable());
  // The sensor noise needs nothing prepared.
  EXPECT_EQ(effect.SetImageSensorNoiseEnable(true), S_OK);
  EXPECT_TRUE(effect.GetImageSensorNoiseEnable());

  effect.ApplyInitFlags(0x40000, 0, 0, 1);
  EXPECT_EQ(effect.SetLensDistortionEnable(true), S_OK);
  EXPECT_EQ(effect.SetApertureAiryDiscEnable(true), S_OK);
  EXPECT_TRUE(effect.GetLensDistortionEnable());
  EXPECT_TRUE(effect.GetApertureAiryDiscEnable());

  // A reference, so each check below reads the record as the latest call left it.
  auto& d = effect.m_LensDistortion;
  // The setter called last picks the mode: the full parameters give 2, the scale 0 and the
  // coefficient 1. The last four arguments fill Shape in order, which makes Shape[3] 4.
  EXPECT_EQ(effect.SetLensDistortionParameters(0.5f, 1, 2, 3, 4), S_OK);
  EXPECT_EQ(d.Mode, 2);
  EXPECT_FLOAT_EQ(d.Shape[3], 4.0f);
  EXPECT_EQ(effect.SetLensDistortionScale(0.7f, 1.2f), S_OK);
  EXPECT_EQ(d.Mode, 0);
  EXPECT_FLOAT_EQ(d.FixedFieldOfView, 1.2f);
  EXPECT_EQ(effect.SetLensDistortionCoefficient(0.9f), S_OK);
  EXPECT_EQ(d.Mode, 1);
  EXPECT_FLOAT_EQ(d.Amount, 0.9f);
  EXPECT_FLOAT_EQ(d.Shape[0], 1.0f);  // the shape stays for a later mode 2
}

}  // namespace

#undef PPFX_SOURCE_FILE
