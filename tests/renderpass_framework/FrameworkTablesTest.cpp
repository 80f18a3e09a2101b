/*
 * Checks the framework's shared tables: the drawing size picked by a post param's mode, the engine
 * index behind each technique id, the LOD viewport defaults and the current canvas table. The
 * fixture has already run Initialize when a test body starts, so a test that needs empty tables
 * has to reset them first. Full-screen size, screen scale and canvas table are global state, set
 * here before each read.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FrameworkFixture.h"
#include "qocore/Technique.h"
#include "renderpass/framework/CanvasHelper.h"

namespace {

using namespace Qo::RenderPass;

using FrameworkTablesTest = rptest::FrameworkFixture;

// The drawing rectangle of a post param: mode 0 as stored, -1 the full screen times the screen
// scale (1/1024 units), n the full screen shifted right by (n - 1) mod 32 and kept within 1 to
// 8192.
TEST_F(FrameworkTablesTest, ScreenSizeByMode) {
  struct Case {
    int32_t mode;
    uint32_t fullWidth, fullHeight, scale;
    float width, height;
  };
  // Mode 3 shifts by 2, so 1920 becomes 480 and 1080 becomes 270. Mode 20 shifts by 19, which
  // leaves 0 and is raised to 1. Mode 33 wraps round to a shift of 0, and mode -5 gives (-6) mod
  // 32 = 26, again raised to 1. Scale 512 halves mode -1 but leaves mode 1 alone.
  const Case cases[] = {
      {3, 1920, 1080, 1024, 480.0f, 270.0f},    {20, 1920, 1080, 1024, 1.0f, 1.0f},
      {-1, 1920, 1080, 512, 960.0f, 540.0f},    {1, 1920, 1080, 512, 1920.0f, 1080.0f},
      {2, 1280, 720, 1024, 640.0f, 360.0f},     {33, 1280, 720, 1024, 1280.0f, 720.0f},
      {1, 16384, 9000, 1024, 8192.0f, 8192.0f}, {-5, 1280, 720, 1024, 1.0f, 1.0f},
      {-1, 1280, 720, 1536, 1920.0f, 1080.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Qo::Eva::EmDraw::GetInstance()->SetFullScreenSize(c.fullWidth, c.fullHeight);
    ASSERT_TRUE(Qo::Eva::EmCanvasPortfolio::GetInstance()->SetScreenScale(c.scale, c.scale));
    PostParam param{c.mode, 11.0f, 22.0f, 33.0f, 44.0f};
    float sw = 0, sh = 0, rw = 0, rh = 0;
    GetScreenSizeByMode(sw, sh, rw, rh, &param);
    EXPECT_EQ(sw, c.width);
    EXPECT_EQ(rw, c.width);
    EXPECT_EQ(sh, c.height);
    EXPECT_EQ(rh, c.height);
  }
  PostParam explicitSizes{0, 11.0f, 22.0f, 33.0f, 44.0f};
  float sw = 0, sh = 0, rw = 0, rh = 0;
  GetScreenSizeByMode(sw, sh, rw, rh, &explicitSizes);
  EXPECT_EQ((std::array<float, 4>{sw, sh, rw, rh}), (std::array<float, 4>{11.0f, 22.0f, 33.0f, 44.0f}));
  // A null param leaves the outputs untouched, so the 11 from the call before still stands.
  GetScreenSizeByMode(sw, sh, rw, rh, nullptr);
  EXPECT_EQ(sw, 11.0f);
  // The last case left the scale at 1536; 1024 is a factor of one.
  ASSERT_TRUE(Qo::Eva::EmCanvasPortfolio::GetInstance()->SetScreenScale(1024, 1024));
}

// Initialize resolves each technique name once with the engine; ids outside the table have none.
TEST_F(FrameworkTablesTest, InitializeResolvesTheTechniqueNames) {
  ResetTables();
  EXPECT_EQ(GetTechIndex(50), -1);
  Initialize();
  Qo::Eva::EmTechniqueContainer* container = Qo::Eva::EmTechniqueContainer::GetInstance();
  const std::pair<RenderTechniqueId, std::string> spots[] = {{0, "EdgeDetectLap"},
                                                             {16, "NineConeFilter"},
                                                             {50, "DepthToDepth"},
                                                             {113, "SSReflectionScreen"},
                                                             {202, "GI_Blue"}};
  for (const auto& [id, name] : spots) {
    // Stops on a null name, which must not be compared with a std::string.
    ASSERT_NE(container->GetName(GetTechIndex(id)), nullptr) << id;
    EXPECT_EQ(container->GetName(GetTechIndex(id)), name);
  }
  // A set drops duplicates, so a full count proves that no two ids share an index.
  std::set<int> indices;
  for (RenderTechniqueId id = 0; id < static_cast<RenderTechniqueId>(RENDER_TECHNIQUE_NUM); ++id) {
    indices.insert(GetTechIndex(id));
  }
  EXPECT_EQ(indices.size(), RENDER_TECHNIQUE_NUM);
  EXPECT_EQ(indices.count(-1), 0u);
  EXPECT_EQ(GetTechIndex(-1), -1);
  EXPECT_EQ(GetTechIndex(203), -1);

  // Nothing switches the LOD viewport on.
  EXPECT_EQ(IsRenderFlag(0xFFFFFFFFu), 0);
  EXPECT_EQ(GetLodViewportEnable(), 0);
  float x = 0, y = 0;
  GetLodViewportScale(x, y);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, 1.0f);
}

// Counts its releases and keeps the last flag, which starts as true so that only a call passing
// false can clear it.
struct CountingCanvasTable : CanvasHelperBase {
  void Release(bool flag) override {
    ++releases;
    lastFlag = flag;
  }
  int releases = 0;
  bool lastFlag = true;
};

// Finalize releases the current canvas table without the engine's flag, once.
TEST_F(FrameworkTablesTest, FinalizeReleasesTheCurrentCanvasTable) {
  CountingCanvasTable table;
  SetCanvasHelper(&table);
  EXPECT_EQ(GetCanvasHelper(), &table);
  Finalize();
  // The first call has already cleared the current table, so this one finds nothing to release.
  Finalize();
  EXPECT_EQ(table.releases, 1);
  EXPECT_FALSE(table.lastFlag);
  EXPECT_EQ(GetCanvasHelper(), nullptr);
}

}  // namespace
