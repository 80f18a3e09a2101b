// The depth-of-field members of the flat interface, called without a context: the lens, focus,
// blur and bokeh setters reach the engine and its depth-of-field object, the numbered duplicate
// behaves as its original, and the optics queries answer the lens, or 0 while there is none.
#include <gtest/gtest.h>

#include <functional>

#include "FlatEngineFixture.h"
#include "GPUDepthOfField.h"

namespace {

using PPFX::CDepthOfField;
using PPFX::CPostEffect;
using Flat = PPFX::IPfxBaseContext;

// Every case runs against the same engine in table order, so a check may see what an earlier case
// left behind. The loop makes the call first and then reads the fields, because the HRESULT alone
// does not tell where a value was stored.
TEST_F(FlatEngineTest, DepthOfFieldSettersReachTheEngine) {
  ASSERT_TRUE(MakeEngine(0, 3, 3));
  CPostEffect& e = Engine();
  CDepthOfField* dof = e.m_pDepthOfField;
  ASSERT_NE(dof, nullptr);
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT result;
    std::function<void()> check;
  };
  // The refused focus range depends on its place after the accepted one. That case stores a blur
  // reference distance of 10; asking for focus 4 with reference 4 is then refused and the field
  // reads 0, so this refusal resets the reference instead of keeping the old 10.
  const Case cases[] = {
      {"lens record", [] { return Flat::SetDepthOfFieldParameters(3.0f, 2.8f, 0, 1.0f, 0.5f, 0.036f); }, S_OK,
       [&] {
         EXPECT_FLOAT_EQ(e.m_Lens.FocusDistance, 3.0f);
         EXPECT_FLOAT_EQ(e.m_Lens.ApertureValue, 2.8f);
         EXPECT_EQ(e.m_Lens.ApertureInputType, 0);
         EXPECT_FLOAT_EQ(e.m_Lens.ReferenceFieldOfView, 0.5f);
         EXPECT_FLOAT_EQ(e.m_Lens.SensorSize, 0.036f);
       }},
      {"numbered focus range", [] { return Flat::SetDepthOfFieldFocusRange2(5.0f, 10.0f, 0.002f, 0.024f); }, S_OK,
       [&] {
         // The four arguments fill these fields in order. The sensor size is 0.036 from the case
         // before, so reading 0.024 shows that this call replaced it.
         EXPECT_FLOAT_EQ(e.m_Lens.FocusDistance, 5.0f);
         EXPECT_FLOAT_EQ(e.m_Lens.BlurReferenceDistance, 10.0f);
         EXPECT_FLOAT_EQ(e.m_Lens.BlurReferenceSize, 0.002f);
         EXPECT_FLOAT_EQ(e.m_Lens.SensorSize, 0.024f);
       }},
      {"numbered focus range refused at its reference",
       [] { return Flat::SetDepthOfFieldFocusRange2(4.0f, 4.0f, 0.002f, 0.024f); }, E_INVALIDARG,
       [&] { EXPECT_FLOAT_EQ(e.m_Lens.BlurReferenceDistance, 0.0f); }},
      {"focus distance", [] { return Flat::SetDepthOfFieldFocusDistance(7.0f); }, S_OK,
       [&] { EXPECT_FLOAT_EQ(e.m_Lens.FocusDistance, 7.0f); }},
      {"switch", [] { return Flat::SetDepthOfFieldEnable(true); }, S_OK,
       [&] { EXPECT_EQ(e.m_bDepthOfFieldEnable, 1); }},
      {"focus limits", [] { return Flat::SetDepthOfFieldFocusLimits(2.0f, 50.0f); }, S_OK,
       [&] {
         EXPECT_FLOAT_EQ(e.m_afDepthOfFieldFocusLimits[0], 2.0f);
         EXPECT_FLOAT_EQ(e.m_afDepthOfFieldFocusLimits[1], 50.0f);
       }},
      {"intensity scale", [] { return Flat::SetDepthOfFieldIntensityScale(0.25f); }, S_OK,
       [] { EXPECT_FLOAT_EQ(Flat::GetDepthOfFieldIntensityScale(), 0.25f); }},
      {"object: level counts", [] { return Flat::SetDepthOfFieldMaxLevels(2, 5); }, S_OK,
       [&] {
         // From here on the values live in the depth-of-field object and not in the engine, which
         // is why the test needs the object to exist.
         EXPECT_EQ(dof->m_iMaxFrontLevels, 2);
         EXPECT_EQ(dof->m_iMaxBackLevels, 5);
       }},
      {"object: lens limit", [] { return Flat::SetDepthOfFieldLensLimitEx(2.0f, 0.5f, 1.25f); }, S_OK,
       [&] {
         EXPECT_FLOAT_EQ(dof->m_fLensMinFNumber1, 2.0f);
         EXPECT_FLOAT_EQ(dof->m_fLensLimitExponent, 0.5f);
         EXPECT_FLOAT_EQ(dof->m_fLensReference1, 1.25f);
       }},
      {"object: bokeh intensity", [] { return Flat::SetDepthOfFieldBokehIntensity(0.7f); }, S_OK,
       [&] { EXPECT_FLOAT_EQ(dof->m_fBokehIntensity, 0.7f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.result);
    c.check();
  }

  // The edge-quality and quality readers answer what the engine settled on at Initialize.
  EXPECT_EQ(Flat::GetDepthOfFieldEdgeQuality(), e.GetDepthOfFieldEdgeQuality());
  // The equality above would also hold if both sides answered -2, so that value is ruled out
  // separately.
  EXPECT_NE(Flat::GetDepthOfFieldEdgeQuality(), -2);
  EXPECT_TRUE(Flat::IsDepthOfFieldEdgeQualitySupported(-1));
  EXPECT_EQ(Flat::IsDepthOfFieldScatterEnabled(), dof->IsScatterMethodMode());
  // The two quality readers answer from the init record, not from the live object: the first gives
  // m_eDepthOfFieldEdgeQuality, the second m_eApertureFilterMode, which their names do not reveal.
  EXPECT_EQ(Flat::GetDepthOfFieldQualityValue(), e.m_initParam.m_eDepthOfFieldEdgeQuality);
  EXPECT_EQ(Flat::GetDepthOfFieldQualityValue2(), e.m_initParam.m_eApertureFilterMode);
}

// Every optics query, called through the flat interface.
const std::function<float()> kOpticsQueries[] = {
    [] { return Flat::GetDepthOfFieldFocusDistance(); },
    [] { return Flat::GetDepthOfFieldFocalLength(); },
    [] { return Flat::GetDepthOfFieldSensorSize(); },
    [] { return Flat::GetDepthOfFieldFNumber(); },
    [] { return Flat::GetDepthOfFieldEffectiveFNumber(); },
    [] { return Flat::GetDepthOfFieldApertureDiameter(); },
    [] { return Flat::GetDepthOfFieldCocScale(); },
    [] { return Flat::GetDepthOfFieldCocScaleRelative(); },
    [] { return Flat::GetDepthOfFieldCircleOfConfusion(10.0f); },
    [] { return Flat::GetDepthOfFieldCircleOfConfusionRelative(10.0f); },
    [] { return Flat::GetDepthOfFieldPermissibleCircleOfConfusion(); },
    [] { return Flat::GetDepthOfFieldInverseCocDivisor(); },
    [] { return Flat::GetDepthOfFieldHyperfocalDistance(); },
    [] { return Flat::GetDepthOfFieldNearFocusLimit(); },
    [] { return Flat::GetDepthOfFieldFarFocusLimit(); },
    [] { return Flat::GetDepthOfFieldFrontDepth(); },
    [] { return Flat::GetDepthOfFieldRearDepth(); },
    [] { return Flat::GetDepthOfFieldScaledWorkingFNumber(); },
    [] { return Flat::GetDepthOfFieldImageDistance(); },
    [] { return Flat::GetDepthOfFieldMagnification(); },
    [] { return Flat::GetDepthOfFieldWorkingFNumber(); },
    [] { return Flat::GetDepthOfFieldEffectiveWorkingFNumber(); },
    [] { return Flat::GetDepthOfFieldApertureRadius(0.05f); },
    [] { return Flat::GetDepthOfFieldMinimumFNumber(); },
    [] { return Flat::GetDepthOfFieldApertureOpeningRatio(); },
    [] { return Flat::GetDepthOfFieldScatterLutPosition(); },
    [] { return Flat::GetDepthOfFieldAiryDiscDiameter(5.8756e-7f, 1.0f); },
    [] { return Flat::GetDepthOfFieldAiryDiscDiameterRelative(5.8756e-7f, 1.0f); },
};

// Depth of field left out at Initialize, and no lens set: nothing for the queries to answer.
TEST_F(FlatEngineTest, OpticsQueriesAnswerNothingWithoutALens) {
  ASSERT_TRUE(MakeEngine(0, 3, -1));
  for (size_t i = 0; i < std::size(kOpticsQueries); ++i) EXPECT_EQ(kOpticsQueries[i](), 0.0f) << "query " << i;
  // Eleven floats for eight pointers: the first seven outputs take one float each and the last
  // takes four, 7 + 4 = 11, so it may write out[7] to out[10].
  float out[11];
  std::fill(std::begin(out), std::end(out), -5.0f);
  EXPECT_EQ(Flat::GetDepthOfFieldParameters(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &out[7]),
            1);
  for (float v : out) EXPECT_EQ(v, -5.0f) << "the record is left as it was";
  EXPECT_EQ(Flat::GetDepthOfFieldOpticalBlurScale(), 0.0f);
  EXPECT_EQ(Flat::GetDepthOfFieldOpticalBlurDistance(), 0.0f);

  // The two optical-blur readers skip the lens test; without the object itself they answer 0.
  CDepthOfField* dof = Engine().m_pDepthOfField;
  // The pointer is taken out by hand to reach the missing-object path, and put back two checks
  // later. Those checks are non-fatal EXPECTs, so the restoring line is reached even when one
  // fails; the engine needs its object again before TearDown.
  Engine().m_pDepthOfField = nullptr;
  EXPECT_EQ(Flat::GetDepthOfFieldOpticalBlurScale(), 0.0f);
  EXPECT_EQ(Flat::GetDepthOfFieldOpticalBlurDistance(), 0.0f);
  Engine().m_pDepthOfField = dof;
}

// Sets the perspective, the switch and a complete lens before the first query, then takes the
// focus away again at the end. Between the two, a query has to answer more than 0, because 0 is
// the answer for a missing lens.
TEST_F(FlatEngineTest, OpticsQueriesAnswerTheLensWithDepthOfField) {
  ASSERT_TRUE(MakeEngine(0, 3, 3));
  ASSERT_EQ(Engine().SetRenderScenePerspective(0.1f, 100.0f, 0.6f), S_OK);
  ASSERT_EQ(Flat::SetDepthOfFieldEnable(true), S_OK);
  ASSERT_EQ(Flat::SetDepthOfFieldParametersEx(3.0f, 2.8f, 0.036f), S_OK);
  // A lens limit, so that the minimum F-number and the opening ratio have something to answer.
  ASSERT_EQ(Flat::SetDepthOfFieldLensLimit(1.4f), S_OK);

  for (size_t i = 0; i < std::size(kOpticsQueries); ++i) {
    // Index 25 is the place of GetDepthOfFieldScatterLutPosition counted from 0, so inserting or
    // removing a query before it requires this number to change.
    if (i == 25) continue;  // the scatter look-up position is 0 outside the scatter method
    EXPECT_GT(kOpticsQueries[i](), 0.0f) << "query " << i;
  }
  EXPECT_FLOAT_EQ(Flat::GetDepthOfFieldFocusDistance(), 3.0f);
  EXPECT_FLOAT_EQ(Flat::GetDepthOfFieldFNumber(), 2.8f);
  EXPECT_FLOAT_EQ(Flat::GetDepthOfFieldSensorSize(), 0.036f);
  // The focal length is not among the three values passed above, so it is compared with what the
  // depth-of-field object works out.
  EXPECT_FLOAT_EQ(Flat::GetDepthOfFieldFocalLength(), Engine().m_pDepthOfField->GetFocalLength());
  float focus = 0.0f;
  float focal = 0.0f;
  float fNumber = 0.0f;
  float factor[4] = {};
  // Outputs that are not wanted can be null: four of the eight are left out and the call still
  // answers S_OK.
  EXPECT_EQ(Flat::GetDepthOfFieldParameters(&focus, &focal, &fNumber, nullptr, nullptr, nullptr, nullptr, factor),
            S_OK);
  EXPECT_FLOAT_EQ(focus, 3.0f);
  EXPECT_FLOAT_EQ(focal, Flat::GetDepthOfFieldFocalLength());
  EXPECT_FLOAT_EQ(fNumber, 2.8f);
  EXPECT_EQ(Flat::GetDepthOfFieldOpticalBlurScale(), Engine().GetDepthOfFieldOpticalBlurScale());
  EXPECT_EQ(Flat::GetDepthOfFieldOpticalBlurDistance(), Engine().GetDepthOfFieldOpticalBlurDistance());

  // Without a focus the lens is gone again and every query falls back to 0.
  ASSERT_EQ(Flat::SetDepthOfFieldFocusDistance(0.0f), S_OK);
  // Includes index 25 this time, since 0 is now expected from each query. The switch is still on
  // and the F-number was not changed; the zero focus distance alone removes the lens.
  for (size_t i = 0; i < std::size(kOpticsQueries); ++i) EXPECT_EQ(kOpticsQueries[i](), 0.0f) << "query " << i;
}

}  // namespace
