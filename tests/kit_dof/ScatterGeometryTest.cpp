// The scatter method at frame geometries far from the usual: frames of a few texels under a very
// wide aperture, and bases so wide or tall that the levels would pass the device's largest texture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "DofObjectFixture.h"
#include "LensProbe.h"
#include "d3d11.h"

namespace scatter_geometry_test {

using namespace PPFX;
using filter::Image;

namespace {

struct GeometryProbe : LensProbe {
  using CDepthOfField::m_apScatterDilationBackTexture;
  using CDepthOfField::m_apScatterDilationFrontTexture;
  using CDepthOfField::m_apScatterGradiantMaskTexture;
  using CDepthOfField::m_apScatterMultiViewportsTexture;
  using CDepthOfField::m_apScatterSourceTexture;
  using CDepthOfField::m_aScatterBackLayout;
  using CDepthOfField::m_fCocScaleRelative;
  using CDepthOfField::m_nScatterLevels;
  using CDepthOfField::m_pScatterSharpTexture;
};

constexpr uint32_t kMaxSide = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;

}  // namespace

struct ScatterGeometryTest : DofObjectTest {
  std::vector<std::unique_ptr<GeometryProbe>> objects;
  void TearDown() override {
    objects.clear();
    DofObjectTest::TearDown();
  }
  GeometryProbe* Object(uint32_t baseW, uint32_t baseH, CRenderTexture* frame, HRESULT* result) {
    DOF_INITPARAM p = Param(baseW, baseH, 4);
    p.m_bScatterMethodMode = 1;
    p.m_iScatterQuality = 0;
    p.m_bFrameBufferLevels = 1;
    objects.push_back(std::make_unique<GeometryProbe>());
    *result = objects.back()->Initialize(frame, &p);
    return objects.back().get();
  }
};

// A whole frame with the fewest calls at geometries where the levels are one or two texels wide
// and every texel is blurred far past the largest scatter level: the frames end and give a finite
// picture. The 2 x 7 frame at f/0.5 and a 5-degree view is the host's: before, enlarging the front
// levels toward their scatter level picked two textures of one or two texels in turn and never
// finished.
TEST_F(ScatterGeometryTest, TinyFramesUnderAWideApertureFinish) {
  struct Case {
    const char* name;
    uint32_t frameW, frameH, baseW, baseH;
    float fNumber, fovDegrees;
  };
  const Case cases[] = {
      {"host_2x7", 2, 7, 16, 56, 0.5f, 5.0f},
      {"sideways_7x2", 7, 2, 56, 16, 0.5f, 5.0f},
      {"one_texel", 1, 1, 16, 16, 0.5f, 5.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRenderTexture* frame = Target(c.frameW, c.frameH);
    HRESULT initialised = E_FAIL;
    GeometryProbe* dof = Object(c.baseW, c.baseH, frame, &initialised);
    ASSERT_EQ(initialised, S_OK);
    const double fov = c.fovDegrees * 3.14159265358979 / 180.0;
    // The focal length that gives the view on the probe's 24-unit sensor, focused at 2000.
    const double focal = 12.0 / std::tan(fov / 2.0);
    ASSERT_EQ(dof->Lens(focal, c.fNumber, 2000.0f), S_OK);
    const float light = 40.0f * dof->m_vBokehAperture[1] / dof->m_fSourceScale;
    // Texels far behind and far in front, one of them a light above the threshold.
    Image scene(size_t(c.frameW) * c.frameH);
    for (size_t i = 0; i < scene.size(); ++i) {
      const float f = (i % 2 == 0 ? 1.0f : -1.0f) * (1.0f + float(i)) / dof->m_fCocScaleRelative;
      const float v = i == 0 ? light : 0.5f;
      scene[i] = {v, v, v, f};
    }
    util->Resample(Half16(scene, c.frameW, c.frameH), frame, 0, nullptr);
    CRenderTexture* destination = Target(c.frameW, c.frameH);
    for (int run = 0; run < 2; ++run) ASSERT_EQ(dof->ApplyDepthOfField(frame, nullptr, destination, true), S_OK);
    for (const Color& texel : Read(destination, std::string("dof_tiny_") + c.name)) {
      for (int ch = 0; ch < 3; ++ch) ASSERT_TRUE(std::isfinite(texel[ch]));
    }
  }
}

// The scatter plans of the bases that the post-effect chain plans for host frames of extreme
// proportions (8192 x 9, 8192 x 1, 2048 x 2, 1 x 8192): every scatter texture within the device's
// largest side, each level half the one before where that fits. Before, the first level of the
// 131072-texel bases was planned at the base's size and the object failed to initialise.
TEST_F(ScatterGeometryTest, LevelsOfExtremeBasesStayWithinTheLargestTexture) {
  struct Case {
    uint32_t frameW, frameH, baseW, baseH;
  };
  const Case cases[] = {{8192, 9, 14564, 16}, {8192, 1, 131072, 16}, {2048, 2, 16384, 16}, {1, 8192, 16, 131072}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "base " << c.baseW << " x " << c.baseH);
    CRenderTexture* frame = Target(c.frameW, c.frameH);
    HRESULT initialised = E_FAIL;
    GeometryProbe* dof = Object(c.baseW, c.baseH, frame, &initialised);
    // The object's other levels are not the scatter's: whatever the whole answers, the scatter's
    // plan was made whole.
    ASSERT_EQ(dof->m_nScatterLevels, 3);
    auto within = [&](const CRenderTexture* t, const std::string& what) {
      ASSERT_NE(t, nullptr) << what;
      const uint32_t w = t->GetDesc().Width, h = t->GetDesc().Height;
      EXPECT_TRUE(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide) << what << " is " << w << " x " << h;
    };
    within(dof->m_pScatterSharpTexture, "the sharp picture");
    for (int32_t k = 0; k < dof->m_nScatterLevels; ++k) {
      const std::string level = " of level " + std::to_string(k);
      within(dof->m_apScatterSourceTexture[k], "the source" + level);
      within(dof->m_apScatterMultiViewportsTexture[k], "the sprites' texture" + level);
      within(dof->m_apScatterDilationBackTexture[k], "the back dilation" + level);
      within(dof->m_apScatterDilationFrontTexture[k], "the front dilation" + level);
      within(dof->m_apScatterGradiantMaskTexture[k], "the mask" + level);
      if (k > 0) {
        const auto& finer = dof->m_aScatterBackLayout[k - 1];
        const auto& L = dof->m_aScatterBackLayout[k];
        EXPECT_EQ(L.m_uiWidth, (finer.m_uiWidth + 1) / 2) << level;
        EXPECT_EQ(L.m_uiHeight, (finer.m_uiHeight + 1) / 2) << level;
      }
    }
    within(dof->m_apScatterSourceTexture[dof->m_nScatterLevels], "the last source's reduction");
    if (c.baseW <= kMaxSide && c.baseH <= kMaxSide) {
      EXPECT_EQ(initialised, S_OK);
    }
  }
}

}  // namespace scatter_geometry_test
