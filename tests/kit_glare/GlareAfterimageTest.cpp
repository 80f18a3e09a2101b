// The afterimage: its weights by a table, and on the software device a light moving one texel a
// frame leaving a trail that follows clamp(w x level + b x previous + o, 0, 64512).
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "../kit_texutil_filter/FilterFixture.h"
#include "GPUGlareDef.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"

#define PPFX_SOURCE_FILE "GlareAfterimageTest.cpp"

namespace {

using namespace PPFX;
using filter::FilterTest;
using glare::Image;

// The long times show the limits of the weights: a stops at 0.1, or 0.01 in high precision, and b
// at 0.999. The offset is minus one step of the format: 1/255 for 8 bits, 1/1023 for 10 bits, and
// 1/32767 for both float formats.
TEST(GlareAfterimagePlanTest, WeightsHoldsAndOffsets) {
  struct Case {
    const char* what;
    float step, time;
    bool high;
    int32_t format;
    float a, b, offset;
  } cases[] = {
      {"step equal to the time, 8-bit", 1.0f, 1.0f, false, DXGI_FORMAT_R8G8B8A8_UNORM,
       1.0f - std::pow(0.5f, 28.8f), std::pow(0.5f, 16.6666667f), -1.0f / 255},
      {"high precision", 1.0f, 2.0f, true, DXGI_FORMAT_R16G16B16A16_FLOAT, 1.0f - std::pow(0.5f, 25.6f),
       std::pow(0.5f, 6.25f), -1.0f / 32767},
      {"very long time: held", 1.0f, 1e6f, false, DXGI_FORMAT_R10G10B10A2_UNORM, 0.1f, 0.999f, -1.0f / 1023},
      {"very long time, high precision", 1.0f, 1e6f, true, DXGI_FORMAT_R32G32B32A32_FLOAT, 0.01f, 0.999f,
       -1.0f / 32767},
      {"negative time: a 1, b 0", 1.0f, -1.0f, false, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, 1.0f, 0.0f, -1.0f / 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlareAfterimagePlan plan;
    // The two factors 2 and 3 enter the weight with an eighth, so the held case a = 0.1 gives 0.1
    // x 2 x 3 x 0.125 = 0.075.
    GlarePlanAfterimage(c.step, c.time, c.high, c.format, 2.0f, 3.0f, &plan);
    EXPECT_NEAR(plan.fA, c.a, 1e-6f);
    EXPECT_NEAR(plan.fB, c.b, 1e-6f);
    EXPECT_NEAR(plan.fWeight, c.a * 2.0f * 3.0f * 0.125f, 1e-5f);
    EXPECT_NEAR(plan.fOffset, c.offset, 1e-9f);
  }
}

struct GlareAfterimagePixelTest : FilterTest {
  void TearDown() override {
    // Stays null if a test stops before creating the glare. The release comes before the base
    // TearDown, and its result of 0 shows that no other reference is left.
    if (glare != nullptr) {
      EXPECT_EQ(glare->Release(), 0);
    }
    FilterTest::TearDown();
  }
  CRenderGlare* glare = nullptr;
};

TEST_F(GlareAfterimagePixelTest, MovingLightLeavesAFadingTrail) {
  constexpr uint32_t N = 64;
  GLARE_INITPARAM p;
  p.uiWidth = N;
  p.uiHeight = N;
  p.uiSourceWidth = 4 * N;
  p.uiSourceHeight = 4 * N;
  p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  p.bGhost = 0;
  p.bAfterimage = 1;
  glare = PFX_NEW("test") CRenderGlare("test");
  ASSERT_EQ(glare->Initialize(p), S_OK);
  ASSERT_EQ(glare->InitializeDevice(kit), S_OK);
  glare->m_bVignette = 0;
  const float black[4] = {0, 0, 0, 0};
  ASSERT_EQ(glare->InitializeAfterimage(INT_MAX, black), S_OK);
  CRenderTextureArray* history = glare->m_ppAfterimageGeneration[0];
  ASSERT_NE(history, nullptr);
  // Frame 0 blends over this starting content, so it is read back instead of being assumed black.
  Image previous = Read(history->GetRenderTexture(RENDERTEXTUREARRAY_INDEX_CURRENT), "glare_afterimage_start");
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    Image scene(size_t{N} * N, Color{0, 0, 0, 0});
    // Row 32, column 20 + frame: the light sits at columns 20, 21 and 22 in turn.
    scene[32 * N + 20 + frame] = Color{1000, 1000, 1000, 0};
    CRenderTexture* sceneTexture = Half16(scene, N, N);
    const int32_t before = history->m_iCurrentIndex;
    ASSERT_EQ(glare->GenerateGlare(sceneTexture, 2.0f, 1.0f, 1.0f, 1.0f, 1, 1.0f, 5, nullptr, 1.0f, 0.0f, 0, 0,
                                   nullptr),
              S_OK);
    // The history is a pair of textures whose roles swap each frame; the one just written becomes
    // current and the other holds the previous trail.
    EXPECT_EQ(history->m_iCurrentIndex, 1 - before);
    GlareAfterimagePlan plan;
    // The expected weights come from the planner itself, which the table test above checks on its
    // own. This test therefore covers the blend and the history swap.
    GlarePlanAfterimage(1.0f, 6.0f, glare->IsResultFormatHighPrecision(), p.eSourceFormat,
                        glare->GetBaseGlareLuminance(), 1.0f, &plan);
    const Image level = Read(glare->m_pLevels[0].pEntry0, "glare_afterimage_level");
    const Image current = Read(history->GetRenderTexture(RENDERTEXTUREARRAY_INDEX_CURRENT), "glare_afterimage");
    Image want(current.size());
    for (size_t i = 0; i < want.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        // The negative offset together with the lower clamp lets a faint trail reach exactly 0,
        // which multiplying by b alone would only approach.
        want[i][c] = std::clamp(plan.fWeight * filter::Half(level[i][c]) + plan.fB * filter::Half(previous[i][c]) +
                                    plan.fOffset,
                                0.0f, 64512.0f);
      }
    }
    ExpectInterior(current, want, N, N, 0, 2e-4f, "afterimage");
    // The old positions still glow, less each frame.
    for (int old = 0; old < frame; ++old) {
      EXPECT_GT(current[32 * N + 20 + old][0], 0.0f) << old;
      // Comparing two old positions needs at least two of them, so this runs only in frame 2,
      // where column 20 must be darker than column 21.
      if (old > 0) {
        EXPECT_LT(current[32 * N + 20 + old - 1][0], current[32 * N + 20 + old][0]);
      }
    }
    // Continuing from the texels read back, not from the computed ones, keeps rounding differences
    // from adding up over the frames.
    previous = current;
  }
}

}  // namespace
