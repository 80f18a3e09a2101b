// The composite's scatter pre-pass at scatter quality 1 and above: the bokeh blur of the source into
// the work texture, which the composite then reads in place of the source; without a work texture
// the pre-pass logs, only the merge runs and the composite reads the source; a refused blur is
// logged and the composite goes on without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "DofObjectFixture.h"
#include "win32_testing.h"

namespace scatter_pre_pass_test {

using namespace PPFX;
using filter::Image;

namespace {

struct PrePassProbe : DofProbe {
  using CDepthOfField::ImageBasedBokehBlur;
  using CDepthOfField::m_bBokehMode;
  using CDepthOfField::m_bBokehParametersEnabled;
  using CDepthOfField::m_uiEdgeQualityFlags;
  using CDepthOfField::m_vBokehAperture;
  using DofProbe::DofProbe;
};

constexpr uint32_t kW = 96, kH = 54;
const float kOne[4] = {1, 1, 1, 1};

// Dots on a dim ground, the blur factor growing to the right (far) so that the blur spreads them.
Image Scene() {
  Image image(size_t{kW} * kH);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      image[size_t{y} * kW + x] = Color{0.05f, 0.1f, 0.02f, static_cast<float>(x) / kW};
    }
  }
  for (uint32_t d = 0; d < 6; ++d) {
    Color& c = image[size_t{8 + 7 * d} * kW + 10 + 15 * d];
    c[0] = c[1] = c[2] = 20.0f;
  }
  return image;
}

::testing::AssertionResult Near(const Image& got, const Image& want, float tolerance) {
  return ImagesNear(got, want, tolerance, kW);
}

double MaxDifference(const Image& a, const Image& b) {
  double d = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    for (int c = 0; c < 3; ++c) d = std::max(d, double(std::fabs(a[i][c] - b[i][c])));
  }
  return d;
}

struct ScatterPrePassTest : DofObjectTest {
  // A scatter-mode object whose levels are filtered once from the scene; the composites of a test
  // then differ only by what their pre-pass does.
  PrePassProbe* Object(CRenderTexture* source) {
    DOF_INITPARAM p = Param(kW, kH, 3);
    p.m_bScatterMethodMode = 1;
    p.m_iScatterQuality = 1;
    auto owned = std::make_unique<PrePassProbe>("pre-pass");
    PrePassProbe* dof = owned.get();
    Keep(std::move(owned));
    EXPECT_EQ(dof->Initialize(Target(kW, kH), &p), S_OK);
    dof->m_fCocScaleRelative = 0.4f;
    dof->m_bBokehParametersEnabled = 0;
    dof->m_bBokehMode = 0;
    // Nothing scatters: the composite's sharp picture is then what the pre-pass gives it, as it is
    // (a scattered texel's light would leave it for the sprite).
    dof->m_vBokehAperture[1] = 65000.0f;
    EXPECT_EQ(dof->ApplyDepthOfField(source, nullptr, Target(kW, kH), true), S_OK);
    return dof;
  }
  // Levels that blend in nowhere: the composite passes its first texture through, so that what it
  // read shows directly.
  static void Unblend(PrePassProbe* dof) {
    for (int32_t i = 0; i < dof->m_nDOFLevelParams; ++i) {
      std::fill(std::begin(dof->m_pDOFLevelParam[i].m_vLevelBlendFactorCoc),
                std::end(dof->m_pDOFLevelParam[i].m_vLevelBlendFactorCoc), 0.0f);
    }
  }
  // The composite with the pre-pass doing nothing but the merge (quality 0, no optics).
  Image MergeOnly(PrePassProbe* dof, CRenderTexture* source, const std::string& name) {
    const int32_t quality = dof->m_dofParam.m_iScatterQuality;
    dof->m_dofParam.m_iScatterQuality = 0;
    CRenderTexture* destination = Target(kW, kH);
    EXPECT_EQ(dof->ApplyDepthOfField_Composite(source, nullptr, destination), S_OK);
    dof->m_dofParam.m_iScatterQuality = quality;
    return Read(destination, name);
  }
};

}  // namespace

TEST_F(ScatterPrePassTest, WorkTextureTakesTheBlurredSourceAndTheCompositeReadsIt) {
  const Image scene = Scene();
  CRenderTexture* source = Half16(scene, kW, kH);
  PrePassProbe* dof = Object(source);
  Unblend(dof);
  const Image plain = MergeOnly(dof, source, "dof_prepass_plain");
  EXPECT_TRUE(Near(plain, scene, 2e-3f));

  for (int32_t quality : {1, 2}) {
    SCOPED_TRACE(quality);
    dof->m_dofParam.m_iScatterQuality = quality;
    CRenderTexture* work = Target(kW, kH);
    CRenderTexture* destination = Target(kW, kH);
    ASSERT_EQ(dof->ApplyDepthOfField_Composite(source, work, destination), S_OK);
    const Image blurred = Read(work, "dof_prepass_work");
    const Image got = Read(destination, "dof_prepass_result");

    // The work texture holds the composite kind's two-ring blur of the source, limited by level 0.
    CRenderTexture* reference = Target(kW, kH);
    ASSERT_EQ(dof->ImageBasedBokehBlur(2, 2, source, reference, nullptr, kOne, 0.0f, dof->Level(0).m_fRelativeRadius,
                                       true, quality < 2, static_cast<uint32_t>(-1)),
              S_OK);
    EXPECT_TRUE(Near(blurred, Read(reference, "dof_prepass_reference"), 2e-3f));
    // The far dots were spread, the one near focus much less.
    auto dot = [&](uint32_t d) { return blurred[size_t{8 + 7 * d} * kW + 10 + 15 * d][0]; };
    EXPECT_LT(dot(3), 5.0f);
    EXPECT_LT(dot(5), 5.0f);
    EXPECT_GT(dot(0), dot(5));

    // The composite read the work texture in place of the source.
    EXPECT_TRUE(Near(got, blurred, 2e-3f));
    EXPECT_GT(MaxDifference(got, plain), 1.0);
  }
}

TEST_F(ScatterPrePassTest, WithoutWorkTextureOnlyTheMergeRuns) {
  CRenderTexture* source = Half16(Scene(), kW, kH);
  PrePassProbe* dof = Object(source);
  Unblend(dof);
  const Image before = Read(source, "dof_prepass_source");
  // Stale merge targets show whether the merge ran.
  const Color stale = {0.5f, 0.5f, 0.5f, 0.5f};
  std::vector<CRenderTexture*> merged;
  for (int32_t i = 0; i < dof->m_nDOFLevelParams; ++i) {
    CRenderTexture* t = dof->m_pDOFLevelParam[i].m_pResultMergedScatter;
    if (t != nullptr && std::find(merged.begin(), merged.end(), t) == merged.end()) merged.push_back(t);
  }
  ASSERT_FALSE(merged.empty());
  for (CRenderTexture* t : merged) ASSERT_EQ(t->ClearAllLevels(stale.data()), S_OK);

  Win32Testing::SetDebugOutputEcho(false);
  Win32Testing::ClearDebugOutput();
  CRenderTexture* destination = Target(kW, kH);
  const HRESULT hr = dof->ApplyDepthOfField_Composite(source, nullptr, destination);
  const std::string log = Win32Testing::GetDebugOutput();
  Win32Testing::SetDebugOutputEcho(true);
  EXPECT_EQ(hr, S_OK);
  EXPECT_NE(log.find("no work texture for the scatter pre-pass"), std::string::npos) << log;
  // The composite read the unblurred source.
  EXPECT_TRUE(Near(Read(destination, "dof_prepass_no_work"), before, 2e-3f));
  for (CRenderTexture* t : merged) {
    const Image m = Read(t, "dof_prepass_merged");
    EXPECT_TRUE(std::any_of(m.begin(), m.end(), [&](const Color& p) { return p != stale; }));
  }
  EXPECT_TRUE(Near(Read(source, "dof_prepass_source_after"), before, 0.0f));  // the source is never drawn into
}

// A refused blur costs the frame only the pre-pass: the composite reads the unblurred source, the
// merge runs and the composite's result is returned. A failure that goes on is logged once, and
// again after the pre-pass has worked in between.
TEST_F(ScatterPrePassTest, RefusedBlurLeavesTheCompositeWithoutIt) {
  CRenderTexture* source = Half16(Scene(), kW, kH);
  PrePassProbe* dof = Object(source);
  Unblend(dof);
  const Image before = Read(source, "dof_prepass_source");
  uint32_t* row = util->m_shaderSet.tech_BokehBlur[4 * 8];  // the composite kind, plain form
  uint32_t saved[5];
  std::copy(row, row + 5, saved);
  const Color stale = {0.5f, 0.5f, 0.5f, 0.5f};
  std::vector<CRenderTexture*> merged;
  for (int32_t i = 0; i < dof->m_nDOFLevelParams; ++i) {
    CRenderTexture* t = dof->m_pDOFLevelParam[i].m_pResultMergedScatter;
    if (t != nullptr && std::find(merged.begin(), merged.end(), t) == merged.end()) merged.push_back(t);
  }
  ASSERT_FALSE(merged.empty());
  CRenderTexture* work = Target(kW, kH);
  auto count = [](const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("scatter pre-pass failed"); at != std::string::npos;
         at = log.find("scatter pre-pass failed", at + 1)) {
      ++n;
    }
    return n;
  };
  // Runs the composite with the blur refused or not: its result and how often the failure was logged.
  auto composite = [&](bool refused, CRenderTexture* destination, size_t* logged) {
    if (refused) std::fill(row, row + 5, 0u);
    Win32Testing::SetDebugOutputEcho(false);
    Win32Testing::ClearDebugOutput();
    const HRESULT hr = dof->ApplyDepthOfField_Composite(source, work, destination);
    *logged = count(Win32Testing::GetDebugOutput());
    Win32Testing::SetDebugOutputEcho(true);
    std::copy(saved, saved + 5, row);
    return hr;
  };

  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    for (CRenderTexture* t : merged) ASSERT_EQ(t->ClearAllLevels(stale.data()), S_OK);
    CRenderTexture* destination = Target(kW, kH);
    ASSERT_EQ(destination->ClearAllLevels(stale.data()), S_OK);
    size_t logged = 0;
    EXPECT_EQ(composite(true, destination, &logged), S_OK);
    EXPECT_EQ(logged, frame == 0 ? 1u : 0u);
    // The composite read the unblurred source, and the merge ran.
    EXPECT_TRUE(Near(Read(destination, "dof_prepass_refused"), before, 2e-3f));
    for (CRenderTexture* t : merged) {
      const Image m = Read(t, "dof_prepass_refused_merged");
      EXPECT_TRUE(std::any_of(m.begin(), m.end(), [&](const Color& p) { return p != stale; }));
    }
  }
  // The blur works again, then fails again: logged again.
  size_t logged = 0;
  CRenderTexture* destination = Target(kW, kH);
  EXPECT_EQ(composite(false, destination, &logged), S_OK);
  EXPECT_EQ(logged, 0u);
  EXPECT_GT(MaxDifference(Read(destination, "dof_prepass_recovered"), before), 1.0);
  EXPECT_EQ(composite(true, Target(kW, kH), &logged), S_OK);
  EXPECT_EQ(logged, 1u);
}

}  // namespace scatter_pre_pass_test
