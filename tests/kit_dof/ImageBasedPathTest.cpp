// The scatter shape's high-quality gather level: the bokeh blur with the level's rings, radius and
// limit, the Gaussian that softens the two deepest levels, the median of level 1 (blurred aside
// into the work texture first) and the near side's coverage blur behind an alpha-only write mask.
// Each level's result is checked in pixels against the same steps taken one by one, with the
// median computed on the CPU; refusals leave the destination as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "DofObjectFixture.h"
#include "GPUInterfaceDevice.h"

namespace image_based_path_test {

using namespace PPFX;
using filter::Image;

namespace {

struct PathProbe : DofProbe {
  using CDepthOfField::ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter;
  using CDepthOfField::ImageBasedBokehBlur;
  using CDepthOfField::m_bBokehMode;
  using CDepthOfField::m_bBokehParametersEnabled;
  using CDepthOfField::m_fBokehIntensity;
  using DofProbe::DofProbe;
};

constexpr uint32_t kW = 48, kH = 32;
constexpr int32_t kLevels = 4;
const float kOne[4] = {1, 1, 1, 1};

// Bright dots on a dim ground whose blur factor runs from -1 (left, near) to +1 (right, far), so
// that both sides find pixels to blur and pixels near focus that only the smallest radius reaches.
Image Scene() {
  Image image(size_t{kW} * kH);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const float f = (static_cast<float>(x) - 23.5f) / 23.5f;
      image[size_t{y} * kW + x] = Color{0.05f, 0.1f, 0.02f, f};
    }
  }
  const uint32_t dots[][2] = {{4, 8}, {12, 20}, {22, 12}, {26, 24}, {36, 6}, {43, 18}};
  for (const auto& d : dots) {
    Color& c = image[size_t{d[1]} * kW + d[0]];
    c[0] = 30.0f;
    c[1] = 20.0f;
    c[2] = 10.0f;
  }
  return image;
}

// The separable 3 x 3 median with clamped edges: per channel, the median of the three row medians.
Image Median3x3(const Image& in) {
  Image out(in.size());
  auto at = [&](int x, int y, int c) {
    x = std::clamp(x, 0, static_cast<int>(kW) - 1);
    y = std::clamp(y, 0, static_cast<int>(kH) - 1);
    return in[size_t(y) * kW + size_t(x)][c];
  };
  auto med = [](float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
  for (int y = 0; y < static_cast<int>(kH); ++y) {
    for (int x = 0; x < static_cast<int>(kW); ++x) {
      for (int c = 0; c < 4; ++c) {
        float row[3];
        for (int d = -1; d <= 1; ++d) row[d + 1] = med(at(x - 1, y + d, c), at(x, y + d, c), at(x + 1, y + d, c));
        out[size_t(y) * kW + size_t(x)][c] = med(row[0], row[1], row[2]);
      }
    }
  }
  return out;
}

::testing::AssertionResult Near(const Image& got, const Image& want, float tolerance) {
  return ImagesNear(got, want, tolerance, kW);
}

double MaxDifference(const Image& a, const Image& b) {
  double d = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    for (int c = 0; c < 4; ++c) d = std::max(d, double(std::fabs(a[i][c] - b[i][c])));
  }
  return d;
}

struct ImageBasedPathTest : DofObjectTest {
  PathProbe* Probe() {
    auto dof = std::make_unique<PathProbe>("image-based");
    const DOF_INITPARAM p = Param(96, 54, kLevels, 0, EAPERTUREFM_SCATTER);
    EXPECT_EQ(dof->Initialize(Target(96, 54), &p), S_OK);
    dof->m_dofParam.m_iScatterQuality = 2;
    dof->m_fCocScaleRelative = 0.3f;
    dof->m_bBokehParametersEnabled = 0;
    dof->m_bBokehMode = 0;
    PathProbe* raw = dof.get();
    Keep(std::move(dof));
    return raw;
  }
  CRenderTexture* Filled(const Color& c) {
    CRenderTexture* t = Target(kW, kH);
    EXPECT_EQ(t->ClearAllLevels(c.data()), S_OK);
    return t;
  }
  // Through a fresh temporary, mirrored when the path mirrors its work texture.
  void Gaussian(CRenderTexture* from, CRenderTexture* to, float s, bool mirror = false) {
    const float sigma[4] = {s, s, s, s};
    CRenderTexture* temporary = Target(kW, kH);
    if (mirror) temporary->GetTexture()->SetSamplerStateMode_Address(2);
    ASSERT_EQ(util->GaussianFilterMax29x29_2Pass(from, temporary, to, sigma, 1.0f, 0.002f, 0, kOne, false, false, false,
                                                 0, 0),
              S_OK);
  }
};

}  // namespace

// Every level on both sides, against the steps taken one by one with the values worked out here:
// rings 2 + taps (at most 5), radius a quarter of the relative radius (doubled on the near side
// from level 2 unless the eclipse is on), limit the relative radius held to half the height.
TEST_F(ImageBasedPathTest, EachLevelTakesItsStepsInOrder) {
  PathProbe* dof = Probe();
  const Image scene = Scene();
  CRenderTexture* source = Half16(scene, kW, kH);
  Image maskImage(scene.size(), Color{0, 0, 0, 0.6f});
  CRenderTexture* mask = Half16(maskImage, kW, kH);
  struct Case {
    int32_t level;
    bool background, eclipse;
  } cases[] = {{0, true, false},  {1, true, false},  {2, true, false},  {3, true, false}, {0, false, false},
               {1, false, false}, {2, false, false}, {3, false, false}, {3, false, true}};
  for (const Case& c : cases) {
    const std::string name =
        "level" + std::to_string(c.level) + (c.background ? "_far" : "_near") + (c.eclipse ? "_eclipse" : "");
    SCOPED_TRACE(name);
    dof->m_bBokehMode = c.eclipse ? 1 : 0;
    dof->m_fBokehIntensity = c.eclipse ? 0.5f : 0.0f;
    const DOF_LEVELPARAM& L = dof->Level(c.level);
    ASSERT_GT(L.m_fRelativeRadius, 0.0f);

    // Stale content everywhere, so that a step that writes the wrong texture shows.
    CRenderTexture* destination = Filled(Color{0.5f, 0.5f, 0.5f, 0.5f});
    CRenderTexture* work = Filled(Color{0.25f, 0.25f, 0.25f, 0.25f});
    CRenderTexture* W[6] = {work};
    CRenderTexture* maskSource = c.background ? mask : source;
    ASSERT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(
                  c.level, c.background, source, destination, W, maskSource, 0),
              S_OK);
    EXPECT_EQ(dof->GetDevice()->GetRenderStateMode_WriteMask(), GPURENDERSTATEMODE_WRITEMASK_RGBA);
    const Image got = Read(destination, "dof_image_path_" + name);

    // The same steps one by one.
    const int32_t rings = 2 + std::min(L.m_nTaps, 3);
    float radius = L.m_fRelativeRadius * 0.25f;
    if (!c.background && c.level >= 2 && !c.eclipse) radius *= 2.0f;
    const float limit = std::min(L.m_fRelativeRadius, 0.5f);  // the base is wider than high
    CRenderTexture* blurred = Target(kW, kH);
    ASSERT_EQ(dof->ImageBasedBokehBlur(rings, c.background ? 0 : 1, source, blurred, maskSource, kOne, radius, limit,
                                       c.background, false, 0),
              S_OK);
    const Image blurOnly = Read(blurred, "dof_image_path_blur_" + name);
    if (c.level >= kLevels - 2) {
      Gaussian(blurred, blurred, kH / 9.0f * 0.3f * (c.level == kLevels - 1 ? 1.0f : 0.25f));
    }
    Image want = Read(blurred, "dof_image_path_softened_" + name);
    if (c.level == 1) want = Median3x3(want);
    if (!c.background) {
      // Only the coverage is blurred, by its own sigma; the colour stays.
      CRenderTexture* coverage = Half16(want, kW, kH);
      Gaussian(coverage, coverage, static_cast<float>(L.m_uiHeight) * L.m_fRelativeRadius * 0.125f, true);
      const Image alpha = Read(coverage, "dof_image_path_coverage_" + name);
      for (size_t p = 0; p < want.size(); ++p) want[p][3] = alpha[p][3];
    }
    EXPECT_TRUE(Near(got, want, 4e-3f));
    // The median and the last level's softening are visible: the result is not the bare blur (the
    // second-deepest level's sigma is a quarter texel, too small to show).
    if (c.level == 1 || c.level == kLevels - 1) {
      EXPECT_GT(MaxDifference(got, blurOnly), 0.05);
    }
    // From level 1 on, the bare blur spread the dots: the brightest texel is well below the dot's.
    float peak = 0;
    for (const Color& t : blurOnly) peak = std::max(peak, t[0]);
    if (c.level >= 1) {
      EXPECT_LT(peak, 20.0f);
    }
  }
}

// The work texture must stand apart from the destination and the source, and a refused step stops
// the level: nothing is drawn, the code comes back, the write mask is whole again.
TEST_F(ImageBasedPathTest, RefusalsLeaveTheDestinationAlone) {
  PathProbe* dof = Probe();
  CRenderTexture* source = Half16(Scene(), kW, kH);
  const Color stale = {0.5f, 0.5f, 0.5f, 0.5f};
  auto untouched = [&](CRenderTexture* t, const std::string& name) {
    for (const Color& p : Read(t, name)) {
      if (p != stale) return false;
    }
    return true;
  };
  for (int32_t level : {0, 1}) {
    SCOPED_TRACE(level);
    CRenderTexture* destination = Filled(stale);
    CRenderTexture* none[6] = {};
    CRenderTexture* same[6] = {destination};
    CRenderTexture* reads[6] = {source};
    EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(
                  level, false, source, destination, none, source, 0),
              E_FAIL);
    EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(
                  level, false, source, destination, same, source, 0),
              E_FAIL);
    EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(
                  level, false, source, destination, reads, source, 0),
              E_FAIL);
    EXPECT_TRUE(untouched(destination, "dof_image_path_refused"));
  }

  // No bokeh-blur technique for the near side at any ring count: the blur refuses, and neither
  // the median nor the coverage blur runs on the stale texels.
  uint32_t* row = util->m_shaderSet.tech_BokehBlur[2 * 8];
  uint32_t saved[5];
  std::copy(row, row + 5, saved);
  std::fill(row, row + 5, 0u);
  for (int32_t level : {1, 3}) {
    SCOPED_TRACE(level);
    CRenderTexture* destination = Filled(stale);
    CRenderTexture* work = Filled(stale);
    CRenderTexture* W[6] = {work};
    EXPECT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(
                  level, false, source, destination, W, source, 0),
              E_NOTIMPL);
    EXPECT_EQ(dof->GetDevice()->GetRenderStateMode_WriteMask(), GPURENDERSTATEMODE_WRITEMASK_RGBA);
    EXPECT_TRUE(untouched(destination, "dof_image_path_no_technique"));
  }
  std::copy(saved, saved + 5, row);
}

// Scatter quality 1 takes the image-based form for the far side of level 1 only; the near side
// and the other levels keep the filter form, whose result differs.
TEST_F(ImageBasedPathTest, QualityOneUsesItForTheFarSideOfLevelOne) {
  PathProbe* dof = Probe();
  dof->m_dofParam.m_iScatterQuality = 1;
  CRenderTexture* source = Half16(Scene(), kW, kH);
  struct Case {
    int32_t level;
    bool background, imageBased;
  } cases[] = {{1, true, true}, {1, false, false}, {0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << (c.background ? " far" : " near"));
    CRenderTexture* destination = Filled(Color{0.5f, 0.5f, 0.5f, 0.5f});
    CRenderTexture* W[6] = {Target(kW, kH), Target(kW, kH)};
    uint32_t before[4], after[4];
    CDepthOfField::GetBokehJitterState(before);
    ASSERT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(
                  c.level, c.background, source, destination, W, source, 0),
              S_OK);
    CDepthOfField::GetBokehJitterState(after);
    // Every bokeh blur advances the jitter; the filter form draws none.
    EXPECT_EQ(std::memcmp(before, after, sizeof(before)) != 0, c.imageBased);
  }
}

}  // namespace image_based_path_test
