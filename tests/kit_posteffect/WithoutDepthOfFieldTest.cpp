// A kit initialised with a negative depth-of-field quality has no depth of field: its lens
// settings answer as such, its optics queries stay 0 whatever lens it is given, and a frame with a
// lens set neither runs nor fails the depth of field. The same calls on a kit with depth of field
// show what the answers would be otherwise.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "GPUDepthOfField.h"

namespace {

using PPFX::CPostEffect;

struct WithoutDepthOfField : FrameFixture {
  void InitializeQuality(int32_t dofQuality) {
    BindTargets(kSize, kSize);
    ASSERT_EQ(Initialize(0, 3, dofQuality), S_OK) << Win32Testing::GetDebugOutput();
  }
  // A usable lens and camera, as the bridge sets them every frame: 50 mm at f/2 focused at 5 m.
  void SetLensAndCamera() {
    ASSERT_EQ(effect->SetRenderSceneParameters(0.1f, 200.0f, 0.6f, 1.0f / 60.0f, 1.0f), S_OK);
    ASSERT_EQ(effect->SetDepthOfFieldParametersEx(5.0f, 2.0f, 0.036f), S_OK);
    ASSERT_EQ(effect->SetDepthOfFieldEnable(true), effect->GetFeatureSwitches().DepthOfField != 0 ? S_OK : 1);
  }
};

// The settings that act on the depth-of-field object answer 1 without it and 0 with it; the edge
// quality, scatter and optics answers are those of a kit without the object.
TEST_F(WithoutDepthOfField, SettingsAndQueriesAnswerAsAKitWithoutIt) {
  const std::function<HRESULT(CPostEffect&)> objectSetters[] = {
      [](CPostEffect& e) { return e.SetDepthOfFieldEnable(true); },
      [](CPostEffect& e) { return e.SetDepthOfFieldFNumberStopStep(0.5f); },
      [](CPostEffect& e) { return e.SetDepthOfFieldLensLimit(2.0f); },
      [](CPostEffect& e) { return e.SetDepthOfFieldLensLimitEx(2.0f, 0.5f, 1.0f); },
      [](CPostEffect& e) { return e.SetDepthOfFieldLensLimitsByFocalLength(1, 2, 3, 4, 5, 6); },
      [](CPostEffect& e) { return e.SetDepthOfFieldLensLimitsByFieldOfView(1, 2, 3, 4, 5, 6); },
      [](CPostEffect& e) { return e.SetDepthOfFieldClampToLensLimit(true); },
      [](CPostEffect& e) { return e.SetDepthOfFieldBlurScale(0.2f); },
      [](CPostEffect& e) { return e.SetDepthOfFieldLayerMaskParameters(0.2f, 1); },
      [](CPostEffect& e) { return e.SetApertureFilterLevelVisualize(true); },
      [](CPostEffect& e) { return e.SetDepthOfFieldMaxLevels(1, 2); },
      [](CPostEffect& e) { return e.SetDepthOfFieldScatterLutPosition(0.3f, 1); },
      [](CPostEffect& e) { return e.SetDepthOfFieldBokehLutShape(3); },
      [](CPostEffect& e) { return e.SetDepthOfFieldBokehIntensity(2.0f); },
      [](CPostEffect& e) { return e.SetDepthOfFieldBokehShape(4, 1.0f, 0.5f, 1.0f, 1.0f); },
      [](CPostEffect& e) { return e.SetDepthOfFieldDepthRange(1.0f, 10.0f); },
  };
  struct Case {
    int32_t quality;
    bool with;
  };
  for (const Case c : {Case{-1, false}, Case{3, true}}) {
    SCOPED_TRACE("depth-of-field quality " + std::to_string(c.quality));
    InitializeQuality(c.quality);
    EXPECT_EQ(effect->GetFeatureSwitches().DepthOfField != 0, c.with);
    for (size_t i = 0; i < std::size(objectSetters); ++i) {
      SCOPED_TRACE("setter " + std::to_string(i));
      EXPECT_EQ(objectSetters[i](*effect), c.with ? S_OK : 1);
    }
    EXPECT_EQ(effect->m_bDepthOfFieldEnable, c.with ? 1 : 0) << "without the object the enable stores false";
    EXPECT_EQ(effect->SetDepthOfFieldEdgeQuality(2), S_OK);
    EXPECT_EQ(effect->IsDepthOfFieldEdgeQualitySupported(-1), c.with);
    EXPECT_EQ(effect->GetDepthOfFieldEdgeQuality() == -2, !c.with);
    EXPECT_FALSE(effect->IsDepthOfFieldScatterEnabled());

    // Every optics query answers 0 without the object, even with a lens that would work out; the
    // same lens with the object gives real values.
    SetLensAndCamera();
    float focus = -1.0f;
    EXPECT_EQ(effect->GetDepthOfFieldParameters(&focus, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              c.with ? S_OK : 1);
    const std::function<float(CPostEffect&)> queries[] = {
        [](CPostEffect& e) { return e.GetDepthOfFieldFocusDistance(); },
        [](CPostEffect& e) { return e.GetDepthOfFieldFocalLength(); },
        [](CPostEffect& e) { return e.GetDepthOfFieldFNumber(); },
        [](CPostEffect& e) { return e.GetDepthOfFieldApertureDiameter(); },
        [](CPostEffect& e) { return e.GetDepthOfFieldCocScale(); },
        [](CPostEffect& e) { return e.GetDepthOfFieldHyperfocalDistance(); },
        [](CPostEffect& e) { return e.GetDepthOfFieldCircleOfConfusion(20.0f); },
        [](CPostEffect& e) { return e.GetDepthOfFieldFrontDepth(); },
    };
    for (size_t i = 0; i < std::size(queries); ++i) {
      SCOPED_TRACE("query " + std::to_string(i));
      const float answer = queries[i](*effect);
      if (c.with) {
        EXPECT_GT(answer, 0.0f);
      } else {
        EXPECT_EQ(answer, 0.0f);
      }
    }
    if (c.with) {
      EXPECT_FLOAT_EQ(focus, 5.0f);
    }
  }
}

// The bridge at depth-of-field level 0 sets a lens and a camera every frame: a kit without depth
// of field draws the frame it would draw without a lens, and logs no failure.
TEST_F(WithoutDepthOfField, AFrameWithALensRunsNoDepthOfFieldAndLogsNoFailure) {
  InitializeQuality(-1);
  ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
  ASSERT_EQ(effect->SetRenderSceneParameters(0.1f, 200.0f, 0.6f, 1.0f / 60.0f, 1.0f), S_OK);
  HandOver(CentreBlock(0.8f));
  ClearBackBuffer(0.0f);
  const std::vector<uint32_t> plain = Frame();

  SetLensAndCamera();
  Win32Testing::ClearDebugOutput();
  HandOver(CentreBlock(0.8f));
  ClearBackBuffer(0.0f);
  const std::vector<uint32_t> withLens = Frame();
  const std::string log = Win32Testing::GetDebugOutput();
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;
  EXPECT_EQ(effect->m_bApplyDepthOfField, 0);
  ASSERT_EQ(withLens.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(withLens[i], plain[i]) << "texel " << i;
  EXPECT_GT(Luminance(plain[(kSize / 2) * kSize + kSize / 2]), 0) << "the block reaches the back buffer";
}

}  // namespace
