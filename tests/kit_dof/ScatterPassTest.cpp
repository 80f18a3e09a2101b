// What the scatter quad pass uploads for each scatter level (the vectors its kernels read), the
// lookup-level split, and the point program's declaration against what its kernel reads.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "DofObjectFixture.h"
#include "texutil/TexUtilPrograms.h"

using namespace PPFX;

namespace {

struct ScatterProbe : CDepthOfField {
  using CDepthOfField::BuildScatterPassConstants;
  using CDepthOfField::m_aScatterBackLayout;
  using CDepthOfField::m_aScatterFrontLayout;
  using CDepthOfField::m_bBokehMode;
  using CDepthOfField::m_bBokehParametersEnabled;
  using CDepthOfField::m_dofParam;
  using CDepthOfField::m_fApertureRotation;
  using CDepthOfField::m_fBokehIntensity;
  using CDepthOfField::m_fCocScaleRelative;
  using CDepthOfField::m_fScatterBokehLutValueDefault;
  using CDepthOfField::m_fScatterBokehRadiusScaleDefault;
  using CDepthOfField::m_nScatterLevels;
  using CDepthOfField::m_vDepthConvertFactor;
  using CDepthOfField::ScatterPassConstants;
  using CDepthOfField::SplitScatterLutPosition;

  // Three levels of a 1280 x 720 base, laid out independently of the object's own builder: the
  // radius bounds {0.0175, 0.07, 0.28, 2.0}, a background viewport on top of a foreground one.
  ScatterProbe() {
    const float bound[4] = {0.0175f, 0.07f, 0.28f, 2.0f};
    const uint32_t w[3] = {1280, 640, 320}, h[3] = {720, 360, 180};
    for (int k = 0; k < 3; ++k) {
      const float m = bound[k + 1] + 2.0f;
      for (int side = 0; side < 2; ++side) {
        ScatterLayout& L = side == 0 ? back[k] : front[k];
        std::memset(&L, 0, sizeof(L));
        L.m_uiWidth = w[k];
        L.m_uiHeight = h[k];
        const float rect[4] = {1.0f, 1.0f / m, 0.0f, side == 0 ? 0.0f : (m - 1.0f) / m};
        std::memcpy(L.m_vViewportRect, rect, sizeof(rect));
        std::memcpy(L.m_vViewportRect2, rect, sizeof(rect));
        L.m_vRadiusRange[0] = side == 0 ? bound[k] : -bound[k];
        L.m_vRadiusRange[1] = side == 0 ? bound[k + 1] : -bound[k + 1];
      }
    }
    m_aScatterBackLayout = back;
    m_aScatterFrontLayout = front;
    m_nScatterLevels = 3;
    m_dofParam.m_uiBaseWidth = 1280;
    m_dofParam.m_uiBaseHeight = 720;
    m_dofParam.m_fAspectRatio = 1280.0f / 720.0f;
    m_dofParam.m_fAspectScale = 1.0f;
    m_dofParam.m_bScatterOption = 0;
    m_fCocScaleRelative = 0.04f;
  }
  // The layouts are the test's, not the kit allocator's.
  ~ScatterProbe() override {
    m_aScatterBackLayout = nullptr;
    m_aScatterFrontLayout = nullptr;
    m_nScatterLevels = 0;
  }
  ScatterPassConstants Constants(int32_t k) const {
    ScatterPassConstants c;
    BuildScatterPassConstants(k, &c);
    return c;
  }

  ScatterLayout back[3];
  ScatterLayout front[3];
};

}  // namespace

TEST(ScatterPassConstants, RadiusRangeFadeAndLastLevelPerScatterLevel) {
  ScatterProbe dof;
  struct Row {
    int32_t level;
    float rMin, rMax, f;
    bool first, last;
  };
  const Row rows[] = {{0, 0.00875f, 0.035f, 3.0f, true, false},
                      {1, 0.035f, 0.14f, 2.2f, false, false},
                      {2, 0.14f, 1.0f, 2.2f, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    const auto c = dof.Constants(r.level);
    EXPECT_FLOAT_EQ(c.V[13][0], r.rMax);
    EXPECT_FLOAT_EQ(c.V[13][1], 0.5f * r.rMax);
    EXPECT_FLOAT_EQ(c.V[13][2], r.rMin * r.f);
    EXPECT_FLOAT_EQ(c.V[13][3], 0.5f * r.rMin);
    EXPECT_FLOAT_EQ(c.V[11][0], r.first ? -1.0f / (r.rMax - r.rMin) : 0.0f);
    EXPECT_FLOAT_EQ(c.V[11][1], r.first ? r.rMin / (r.rMax - r.rMin) : 0.0f);
    EXPECT_EQ(c.V[12][3], r.last ? 1.0f : 0.0f);
    const float w = 1280.0f / float(1 << r.level), h = 720.0f / float(1 << r.level);
    EXPECT_FLOAT_EQ(c.V[14][0], 1.0f / w);
    EXPECT_FLOAT_EQ(c.V[14][3], -0.5f / h);
    EXPECT_FLOAT_EQ(c.C[0][0], 2.0f * w);
    EXPECT_FLOAT_EQ(c.C[0][1], 2.0f * h);
    EXPECT_FLOAT_EQ(c.C[0][2], r.rMin);
    EXPECT_FLOAT_EQ(c.C[2][2], -r.rMin);
    // Background on top, foreground at the bottom of the stacked target.
    const float m = 2.0f * r.rMax + 2.0f;
    EXPECT_FLOAT_EQ(c.V[0][0], 2.0f);
    EXPECT_FLOAT_EQ(c.V[0][1], -2.0f / m);
    EXPECT_FLOAT_EQ(c.V[0][2], -1.0f);
    EXPECT_FLOAT_EQ(c.V[0][3], 1.0f);
    EXPECT_FLOAT_EQ(c.V[2][3], 1.0f - 2.0f * (m - 1.0f) / m);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(c.V[1][i], c.V[0][i]);
      EXPECT_EQ(c.V[3][i], c.V[2][i]);
      // V4.y: a pixel of radius at the 720-high base as a blur factor (V5.x the radius of a
      // factor of 1, relative to half the height); V4.z: the finer level's mask is bound beside
      // this level's (every level but the first).
      const float V4[4] = {0.0f, 1.0f / (c.V[5][0] * 720.0f), r.first ? 0.0f : 1.0f, 0.0f};
      EXPECT_FLOAT_EQ(c.V[4][i], V4[i]) << "V4 " << i;
      // C1: the finer level's source size, doubled (every level but the first).
      const float finer[4] = {2.0f * w * 2.0f, 2.0f * h * 2.0f, 0.0f, 0.0f};
      EXPECT_EQ(c.C[1][i], r.first ? 0.0f : finer[i]) << "C1 " << i;
      EXPECT_EQ(c.C[3][i], 0.0f);
      EXPECT_EQ(c.C[4][i], 0.0f);
    }
  }
  // Outside the levels nothing is uploaded.
  const auto outside = dof.Constants(3);
  EXPECT_EQ(outside.V[13][0], 0.0f);
}

TEST(ScatterPassConstants, LensBrightnessEclipseAspectAndRotation) {
  ScatterProbe dof;
  // Without the lens and without a user picture, the zero defaults count as 1.
  auto c = dof.Constants(0);
  EXPECT_FLOAT_EQ(c.V[5][0], 0.02f);
  EXPECT_EQ(c.V[5][2], 0.0f) << "no lens: no brightness";
  EXPECT_EQ(c.V[5][3], 0.5f);
  EXPECT_EQ(c.V[7][0], 1.0f);
  EXPECT_EQ(c.V[7][1], 1.0f);
  EXPECT_EQ(c.V[6][2], 0.0f) << "no eclipse";
  EXPECT_EQ(c.V[12][2], 0.0f);
  EXPECT_FLOAT_EQ(c.V[8][0], 1280.0f / 720.0f);
  EXPECT_FLOAT_EQ(c.V[8][2], 720.0f / 1280.0f);
  EXPECT_FLOAT_EQ(c.V[12][0], 0.0f) << "no target texture yet";
  // An unset rotation turns nothing; the second matrix undoes the first.
  dof.m_fApertureRotation = -FLT_MAX;
  c = dof.Constants(0);
  EXPECT_EQ(c.M[0][0], 1.0f);
  EXPECT_EQ(c.M[0][1], 0.0f);

  dof.m_fScatterBokehRadiusScaleDefault = 0.5f;
  dof.m_fScatterBokehLutValueDefault = 0.25f;
  dof.m_bBokehMode = 1;
  dof.m_fBokehIntensity = 0.25f;
  dof.m_fApertureRotation = 0.5f;
  c = dof.Constants(1);
  EXPECT_FLOAT_EQ(c.V[7][0], 2.0f);
  EXPECT_FLOAT_EQ(c.V[7][1], 4.0f);
  EXPECT_FLOAT_EQ(c.V[6][2], -0.001f);
  EXPECT_FLOAT_EQ(c.V[6][3], 0.001f);
  EXPECT_FLOAT_EQ(c.V[12][2], 0.001f * 2.0f * 1280.0f);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      float product = 0.0f;
      for (int k = 0; k < 2; ++k) product += c.M[0][4 * i + k] * c.M[1][4 * k + j];
      EXPECT_NEAR(product, i == j ? 1.0f : 0.0f, 1e-6f);
    }
  }
  EXPECT_FLOAT_EQ(c.M[0][0], std::cos(0.5f));
  // A zero intensity leaves the eclipse off whatever the mode.
  dof.m_fBokehIntensity = 0.0f;
  EXPECT_EQ(dof.Constants(1).V[6][3], 0.0f);
  // A portrait base scales the radius bounds by its width over its height.
  dof.m_dofParam.m_uiBaseWidth = 360;
  EXPECT_FLOAT_EQ(dof.Constants(0).V[13][0], 0.035f * 0.5f);
  // With the aspect scale on and the scatter option off, the base's own aspect counts.
  dof.m_dofParam.m_uiBaseWidth = 1280;
  dof.m_dofParam.m_fAspectScale = 2.0f;
  EXPECT_FLOAT_EQ(dof.Constants(0).V[8][0], 1280.0f / 720.0f);
  dof.m_dofParam.m_fAspectRatio = 3.0f;
  EXPECT_FLOAT_EQ(dof.Constants(0).V[8][0], 1280.0f / 720.0f);
  dof.m_dofParam.m_bScatterOption = 1;
  EXPECT_FLOAT_EQ(dof.Constants(0).V[8][0], 3.0f);
}

TEST(ScatterPassConstants, LookupPositionSplitsIntoLevelAndBlend) {
  struct Row {
    float t;
    int32_t level;
    float blend;
  };
  const Row rows[] = {{2.5f, 2, 0.5f}, {1.0f, 1, 1.0f}, {0.25f, 0, 0.25f}, {0.0f, 0, 0.0f}, {3.75f, 3, 0.75f},
                      {5.5f, 3, 0.5f},
                      // Far beyond the lookup's levels either way (a position far outside [0, 1]):
                      // the level clamps before it becomes an integer, and the blend stays finite.
                      {-2.57e27f, 0, 0.0f}, {2.57e27f, 3, 0.0f}, {-5.5f, 0, 0.5f}};
  for (const Row& r : rows) {
    int32_t level = -1;
    float blend = -1.0f;
    ScatterProbe::SplitScatterLutPosition(r.t, 4, &level, &blend);
    EXPECT_EQ(level, r.level) << r.t;
    EXPECT_FLOAT_EQ(blend, r.blend) << r.t;
  }
}

TEST(ScatterPassConstants, PointProgramDeclaresWhatItsKernelReads) {
  const swprog::ProgramDecl& decl = texutil::VertexProgramOf(texutil::VertexProgram::kPointR16G16).decl;
  for (swprog::Constant c : {swprog::Constant::afParam_TexCoordScaler8, swprog::Constant::afUV_TexCoordOffsetV16,
                             swprog::Constant::am44_TransformMatrix,
                             swprog::Constant::fParam_DepthOfFieldFactorScaleOffset}) {
    EXPECT_TRUE(swprog::Declares(decl, c)) << static_cast<int>(c);
  }
  ASSERT_EQ(decl.resources.size(), 2u);
  EXPECT_STREQ(decl.resources[0].name, "asamp2D_VertexTexture");
  EXPECT_EQ(decl.resources[1].bindCount, 4u);
  bool vertex = false, pixel = false;
  for (const texutil::Kernel& k : texutil::Kernels()) {
    vertex = vertex || (std::string(k.name) == "texutil.vs.PointR16G16" && k.vertex != nullptr);
    pixel = pixel || (std::string(k.name) == "texutil.ps.ScatterCoc" && k.pixel != nullptr);
  }
  EXPECT_TRUE(vertex);
  EXPECT_TRUE(pixel);
}
