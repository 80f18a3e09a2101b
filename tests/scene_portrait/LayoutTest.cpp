// Portrait units without a frame: the atlas layout of one type on canvases made here, the type
// ranges, the render lock and the unit queries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "EngineScreen.h"
#include "qocore/Canvas.h"
#include "qocore/Sampler.h"
#include "scene/PortraitManager.h"

namespace {

using Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID;
using Qo::Game::Common::PortraitCorners;
using Qo::Game::Common::PortraitData;
using Qo::Game::Common::PortraitInitConfig;
using Qo::Game::Common::PortraitManager;
using Qo::Game::Common::PortraitRenderingSetupParam;
using Qo::Game::Common::PortraitTypeParams;
using Qo::Game::Common::PortraitUnit;

constexpr uint32_t kInvalid = PORTRAIT_UNIT_HANDLE_INVALID;

class ProbeManager : public PortraitManager {
 public:
  using PortraitManager::getUnit;
  using PortraitManager::isPortraitRenderLockAcquired;
  using PortraitManager::samplers;
};

struct LayoutTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(rptest::ResetEngineScreen(3, 64, 36));
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
  }
  void TearDown() override { Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset(); }

  static uint32_t MakeCanvas(uint32_t width, uint32_t height) {
    Qo::Eva::EmResult result = 0;
    const uint32_t handle =
        Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas({0, 0, 0, width, height, {0, 0}}, result);
    EXPECT_EQ(result, 0);
    return handle;
  }
  // `count` atlas canvases of one size.
  static std::vector<uint32_t> MakeAtlases(uint32_t count, uint32_t width, uint32_t height) {
    std::vector<uint32_t> atlases;
    for (uint32_t i = 0; i < count; ++i) atlases.push_back(MakeCanvas(width, height));
    return atlases;
  }

  // Type 0 alone, with `atlases` and a reference canvas of the given size.
  static PortraitInitConfig OneType(PortraitTypeParams type, std::vector<uint32_t>& atlases, uint32_t refWidth,
                                    uint32_t refHeight) {
    PortraitInitConfig config;
    type.colorCanvas = MakeCanvas(refWidth, refHeight);
    type.atlasCanvases = &atlases;
    config.types[0] = type;
    return config;
  }

  static void ExpectCorners(const PortraitCorners& got, const float (&want)[4][2], const char* what) {
    for (int corner = 0; corner < 4; ++corner) {
      EXPECT_NEAR(got.c[corner][0], want[corner][0], 1e-6f) << what << " corner " << corner;
      EXPECT_NEAR(got.c[corner][1], want[corner][1], 1e-6f) << what << " corner " << corner;
    }
  }
};

// One unit of one type, with the cell UVs, the canvas UVs and the source region's fractions
// (J, I) worked out by hand.
TEST_F(LayoutTest, CellCornersAndFractions) {
  struct Case {
    const char* name;
    uint32_t columns, rows, transpose, swapSecond, swapFirst;
    uint32_t atlasWidth, atlasHeight, refWidth, refHeight;
    uint32_t unit;
    float cell[4][2];
    float canvas[4][2];  // differs from the cell only with a sub-rectangle
    float across, down;
    void (*extra)(PortraitTypeParams&);
  };
  const Case cases[] = {
      // Plain 4 x 1: cell 2 spans u 0.5 to 0.75; the region is the atlas cell's aspect scaled to 1.
      {"plain", 4, 1, 0, 0, 0, 256, 64, 128, 64, 2,
       {{0.5f, 0.0f}, {0.5f, 1.0f}, {0.75f, 0.0f}, {0.75f, 1.0f}},
       {{0.5f, 0.0f}, {0.5f, 1.0f}, {0.75f, 0.0f}, {0.75f, 1.0f}}, 0.5f, 1.0f, nullptr},
      // Transposed 4 x 1: one cell across, four down; unit 1 at origin (0, 0.25), corner 0
      // (vT, uL) = (0.25, 0).
      {"transpose", 4, 1, 1, 0, 0, 64, 256, 64, 64, 1,
       {{0.25f, 0.0f}, {0.5f, 0.0f}, {0.25f, 1.0f}, {0.5f, 1.0f}},
       {{0.25f, 0.0f}, {0.5f, 0.0f}, {0.25f, 1.0f}, {0.5f, 1.0f}}, 1.0f, 1.0f, nullptr},
      // The swaps exchange components that differ only in a transposed cell.
      {"transpose, swap second", 4, 1, 1, 1, 0, 64, 256, 64, 64, 1,
       {{0.25f, 1.0f}, {0.5f, 1.0f}, {0.25f, 0.0f}, {0.5f, 0.0f}},
       {{0.25f, 1.0f}, {0.5f, 1.0f}, {0.25f, 0.0f}, {0.5f, 0.0f}}, 1.0f, 1.0f, nullptr},
      {"transpose, swap first", 4, 1, 1, 0, 1, 64, 256, 64, 64, 1,
       {{0.5f, 0.0f}, {0.25f, 0.0f}, {0.5f, 1.0f}, {0.25f, 1.0f}},
       {{0.5f, 0.0f}, {0.25f, 0.0f}, {0.5f, 1.0f}, {0.25f, 1.0f}}, 1.0f, 1.0f, nullptr},
      {"plain 2 x 2, both swaps", 2, 2, 0, 1, 1, 128, 128, 128, 128, 3,
       {{0.5f, 0.5f}, {0.5f, 1.0f}, {1.0f, 0.5f}, {1.0f, 1.0f}},
       {{0.5f, 0.5f}, {0.5f, 1.0f}, {1.0f, 0.5f}, {1.0f, 1.0f}}, 1.0f, 1.0f, nullptr},
      // Limit cell: 256 x 128 atlas in 2 x 2, at most 100 x 48 pixels used, centred:
      // w = 100 / 256, h = 48 / 128, offsets (0.5 - w) / 2 and (0.5 - h) / 2; the region
      // (256 w / 512, 128 h / 256) = (0.1953125, 0.1875) scaled by its larger part.
      {"limit cell", 2, 2, 0, 0, 0, 256, 128, 512, 256, 1,
       {{0.5546875f, 0.0625f}, {0.5546875f, 0.4375f}, {0.9453125f, 0.0625f}, {0.9453125f, 0.4375f}},
       {{0.5546875f, 0.0625f}, {0.5546875f, 0.4375f}, {0.9453125f, 0.0625f}, {0.9453125f, 0.4375f}}, 1.0f,
       0.96f,
       [](PortraitTypeParams& t) {
         t.limitCell = 1;
         t.maxCellWidth = 100.0f;
         t.maxCellHeight = 48.0f;
       }},
      // Sub-rectangle: the canvas UVs are the type's rectangle in cell units from the cell origin
      // (0.5, 0.5) with the cell size 0.5; the cell UVs stay.
      {"sub-rectangle", 2, 2, 0, 0, 0, 256, 128, 64, 36, 3,
       {{0.5f, 0.5f}, {0.5f, 1.0f}, {1.0f, 0.5f}, {1.0f, 1.0f}},
       {{0.46f, 0.5f}, {0.46f, 1.07f}, {1.04f, 0.5f}, {1.04f, 1.07f}}, 1.0f, 32.0f / 36.0f,
       [](PortraitTypeParams& t) {
         t.canvasSubRectEnable = 1;
         t.subRect[0] = -0.08f;
         t.subRect[1] = 0.0f;
         t.subRect[2] = 1.08f;
         t.subRect[3] = 1.14f;
       }},
      // Render scale on a small cell: (16 x 0.25 x 2 / 64, 16 x 0.25 x 2 / 64) raised to 1.
      {"render scale, small cell", 4, 4, 0, 0, 0, 16, 16, 64, 64, 0,
       {{0.0f, 0.0f}, {0.0f, 0.25f}, {0.25f, 0.0f}, {0.25f, 0.25f}},
       {{0.0f, 0.0f}, {0.0f, 0.25f}, {0.25f, 0.0f}, {0.25f, 0.25f}}, 1.0f, 1.0f,
       [](PortraitTypeParams& t) {
         t.renderScaleEnable = 1;
         t.renderScale = 2.0f;
       }},
      {"full source", 4, 1, 0, 0, 0, 256, 64, 1024, 1024, 0,
       {{0.0f, 0.0f}, {0.0f, 1.0f}, {0.25f, 0.0f}, {0.25f, 1.0f}},
       {{0.0f, 0.0f}, {0.0f, 1.0f}, {0.25f, 0.0f}, {0.25f, 1.0f}}, 1.0f, 1.0f,
       [](PortraitTypeParams& t) { t.fullSource = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortraitTypeParams type;
    type.columns = c.columns;
    type.rows = c.rows;
    type.unitCount = c.columns * c.rows;
    type.transpose = static_cast<int32_t>(c.transpose);
    type.swapSecondComponents = static_cast<int32_t>(c.swapSecond);
    type.swapFirstComponents = static_cast<int32_t>(c.swapFirst);
    if (c.extra != nullptr) c.extra(type);
    std::vector<uint32_t> atlases = MakeAtlases(1, c.atlasWidth, c.atlasHeight);
    ProbeManager manager;
    manager.Initialize(OneType(type, atlases, c.refWidth, c.refHeight));
    const PortraitUnit* unit = manager.getUnit(c.unit);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->canvas, atlases[0]);
    EXPECT_EQ(unit->typeIndex, 0u);
    ExpectCorners(unit->cellUVs, c.cell, "cell");
    ExpectCorners(unit->canvasUVs, c.canvas, "canvas");
    const float region[4][2] = {{0.0f, 0.0f}, {0.0f, c.down}, {c.across, 0.0f}, {c.across, c.down}};
    ExpectCorners(unit->sourceRegion, region, "source region");
    const PortraitData data = manager.GetPortraitCanvasUV(c.unit);
    EXPECT_EQ(data.canvas, atlases[0]);
    for (int corner = 0; corner < 4; ++corner) EXPECT_EQ(data.uvs[corner][0], unit->canvasUVs.c[corner][0]);
    manager.Finalize();
  }
}

// 28 units on seven atlas canvases of 4 x 1 cells: four units a canvas, in order; too few cells
// leave every unit of the type without a canvas.
TEST_F(LayoutTest, AtlasCanvasPerUnit) {
  PortraitTypeParams type;
  type.columns = 4;
  type.rows = 1;
  type.unitCount = 28;
  std::vector<uint32_t> atlases = MakeAtlases(7, 256, 64);
  ProbeManager manager;
  manager.Initialize(OneType(type, atlases, 64, 64));
  EXPECT_EQ(manager.GetPortraitCanvas(0), atlases[0]);
  EXPECT_EQ(manager.GetPortraitCanvas(3), atlases[0]);
  EXPECT_EQ(manager.GetPortraitCanvas(4), atlases[1]);
  EXPECT_EQ(manager.GetPortraitCanvas(24), atlases[6]);
  EXPECT_EQ(manager.GetPortraitCanvas(27), atlases[6]);
  EXPECT_EQ(manager.GetPortraitCanvas(28), kInvalid) << "past the type";

  type.unitCount = 29;
  manager.Initialize(OneType(type, atlases, 64, 64));
  for (uint32_t u : {0u, 27u, 28u}) EXPECT_EQ(manager.GetPortraitCanvas(u), kInvalid) << u;
}

// Ranges follow each other from unit 0 and stop at the last unit; a type starting past it has
// none, and a count that would wrap the unit numbers is cut as well.
TEST_F(LayoutTest, TypeRanges) {
  struct Case {
    uint32_t counts[3];
    uint32_t firstOf[3];  // kInvalid: the type gets no unit
    uint32_t units[3];
  };
  const Case cases[] = {
      {{28, 28, 28}, {0, 28, 56}, {28, 28, 28}},
      {{100, 100, 5}, {0, 100, kInvalid}, {100, 28, 0}},
      {{0xFFFFFFFFu, 1, 0}, {0, kInvalid, kInvalid}, {128, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counts[1]);
    PortraitInitConfig config;
    for (int t = 0; t < 3; ++t) config.types[t].unitCount = c.counts[t];
    PortraitManager manager;
    manager.Initialize(config);
    for (uint32_t t = 0; t < 3; ++t) {
      EXPECT_EQ(manager.CreatePortraitUnit(t), c.firstOf[t]) << "type " << t;
      uint32_t made = c.firstOf[t] != kInvalid ? 1 : 0;
      while (manager.CreatePortraitUnit(t) != kInvalid) ++made;
      EXPECT_EQ(made, c.units[t]) << "type " << t;
    }
    EXPECT_EQ(manager.CreatePortraitUnit(16), kInvalid);
  }
}

// Unit handles of 128 and more, the invalid handle and a manager that is not initialised are no
// unit everywhere.
TEST_F(LayoutTest, NoUnitAnswers) {
  PortraitManager manager;
  EXPECT_EQ(manager.CreatePortraitUnit(0), kInvalid) << "not initialised";
  EXPECT_EQ(manager.IsAllPortraitRendered(), 0);
  EXPECT_EQ(manager.IsPortraitRendered(0), 0);

  PortraitInitConfig config;
  config.types[0].unitCount = 4;
  manager.Initialize(config);
  for (uint32_t unit : {128u, 200u, kInvalid}) {
    SCOPED_TRACE(unit);
    const PortraitData data = manager.GetPortraitCanvasUV(unit);
    EXPECT_EQ(data.canvas, kInvalid);
    for (const auto& corner : data.uvs) {
      EXPECT_EQ(corner[0], 0.0f);
      EXPECT_EQ(corner[1], 0.0f);
    }
    EXPECT_EQ(manager.GetPortraitCanvas(unit), kInvalid);
    EXPECT_EQ(manager.IsPortraitRendered(unit), 0);
    EXPECT_EQ(manager.SetupPortraitRendering(unit, PortraitRenderingSetupParam()), 0);
    manager.ReleasePortraitUnit(unit);
    manager.ClearPortraitRendering(unit);
  }
  EXPECT_EQ(manager.IsAllPortraitRendered(), 1) << "no unit in use";
  const uint32_t unit = manager.CreatePortraitUnit(0);
  EXPECT_EQ(manager.IsPortraitRendered(unit), 0) << "created, never rendered";
  EXPECT_EQ(manager.IsPortraitRendered(unit + 1), 1) << "free";
  EXPECT_EQ(manager.IsAllPortraitRendered(), 0);
}

// One set-up at a time: a second fails until the holder clears, is released or the manager is
// finalised; a unit not in use cannot take the lock.
TEST_F(LayoutTest, RenderLock) {
  PortraitInitConfig config;
  config.types[0].unitCount = 8;
  ProbeManager manager;
  manager.Initialize(config);
  const PortraitRenderingSetupParam setup;
  std::vector<uint32_t> unit;
  for (int i = 0; i < 6; ++i) unit.push_back(manager.CreatePortraitUnit(0));

  EXPECT_EQ(manager.SetupPortraitRendering(7, setup), 0) << "not in use";
  EXPECT_EQ(manager.isPortraitRenderLockAcquired(7), 0);
  ASSERT_EQ(manager.SetupPortraitRendering(unit[3], setup), 1);
  EXPECT_EQ(manager.getUnit(unit[3])->setUp, 1);
  EXPECT_EQ(manager.SetupPortraitRendering(unit[5], setup), 0);
  EXPECT_EQ(manager.SetupPortraitRendering(unit[3], setup), 0) << "the holder itself";
  manager.ClearPortraitRendering(unit[5]);
  EXPECT_EQ(manager.SetupPortraitRendering(unit[5], setup), 0) << "only the holder's clear frees it";
  manager.ClearPortraitRendering(unit[3]);
  EXPECT_EQ(manager.getUnit(unit[3])->setUp, 0);
  EXPECT_EQ(manager.SetupPortraitRendering(unit[5], setup), 1);

  // A released holder can never clear: its release frees the lock.
  manager.ReleasePortraitUnit(unit[5]);
  EXPECT_EQ(manager.isPortraitRenderLockAcquired(unit[5]), 0);
  EXPECT_EQ(manager.SetupPortraitRendering(unit[1], setup), 1);

  // Nor can a holder of a finalised manager.
  manager.Finalize();
  manager.Initialize(config);
  EXPECT_EQ(manager.getUnit(unit[1])->inUse, 0);
  const uint32_t again = manager.CreatePortraitUnit(0);
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(manager.SetupPortraitRendering(again, setup), 1);
}

// Initialising an initialised manager starts over: no unit stays in use behind the cleared ranges,
// so the next creation does not hand out a unit someone holds, and the samplers are not doubled.
TEST_F(LayoutTest, InitializeAgainStartsOver) {
  PortraitInitConfig config;
  config.types[0].unitCount = 2;
  ProbeManager manager;
  manager.Initialize(config);
  const size_t samplers = Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size();
  const uint32_t held = manager.CreatePortraitUnit(0);
  ASSERT_EQ(manager.SetupPortraitRendering(held, PortraitRenderingSetupParam()), 1);
  manager.Initialize(config);
  EXPECT_EQ(manager.getUnit(held)->inUse, 0);
  EXPECT_EQ(manager.isPortraitRenderLockAcquired(held), 0);
  EXPECT_EQ(manager.CreatePortraitUnit(0), held);
  EXPECT_EQ(manager.CreatePortraitUnit(0), held + 1);
  EXPECT_EQ(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size(), samplers);
  manager.Finalize();
  EXPECT_EQ(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size(), samplers - 2);
}

// A grid whose cell count does not fit 32 bits (65536 x 65536) still lays its units out cell by
// cell from the first; counted in 32 bits the count is 0 and the cell index a division by zero.
TEST_F(LayoutTest, CellCountsPastThirtyTwoBits) {
  struct Case {
    const char* name;
    uint32_t columns, rows, transpose;
    float cell[4][2];  // unit 2's corners
  };
  constexpr float s = 1.0f / 65536.0f;
  const Case cases[] = {
      {"65536 x 65536", 65536, 65536, 0, {{2 * s, 0.0f}, {2 * s, s}, {3 * s, 0.0f}, {3 * s, s}}},
      {"65536 x 65536 transposed", 65536, 65536, 1, {{0.0f, 2 * s}, {s, 2 * s}, {0.0f, 3 * s}, {s, 3 * s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortraitTypeParams type;
    type.columns = c.columns;
    type.rows = c.rows;
    type.transpose = static_cast<int32_t>(c.transpose);
    type.unitCount = 3;
    std::vector<uint32_t> atlases = MakeAtlases(1, 256, 64);
    ProbeManager manager;
    manager.Initialize(OneType(type, atlases, 64, 64));
    const PortraitUnit* unit = manager.getUnit(2);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->canvas, atlases[0]);
    EXPECT_EQ(unit->typeIndex, 0u);
    ExpectCorners(unit->cellUVs, c.cell, "cell");
    manager.Finalize();
  }
}

// A cell limit or render scale that is no size (not finite, negative; a scale of 0) leaves the type
// without a layout, as a type without a reference canvas; a limit of 0 and a tiny scale are sizes
// and give finite corners.
TEST_F(LayoutTest, CellLimitsAndScalesThatAreNoSize) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    int32_t limitCell;
    float maxWidth, maxHeight;
    int32_t scaleEnable;
    float scale;
    bool laidOut;
  };
  const Case cases[] = {
      {"limit width NaN", 1, nan, 48.0f, 0, 1.0f, false},
      {"limit height endless", 1, 100.0f, inf, 0, 1.0f, false},
      {"limit width negative", 1, -1.0f, 48.0f, 0, 1.0f, false},
      {"scale NaN", 0, 0.0f, 0.0f, 1, nan, false},
      {"scale endless", 0, 0.0f, 0.0f, 1, inf, false},
      {"scale 0", 0, 0.0f, 0.0f, 1, 0.0f, false},
      {"scale negative", 0, 0.0f, 0.0f, 1, -2.0f, false},
      {"limits of 0", 1, 0.0f, 0.0f, 0, 1.0f, true},
      {"tiny scale", 0, 0.0f, 0.0f, 1, 1e-30f, true},
      // Ignored while their switch is off.
      {"NaN limit, not limited", 0, nan, nan, 0, 1.0f, true},
      {"NaN scale, not scaled", 0, 0.0f, 0.0f, 0, nan, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortraitTypeParams type;
    type.columns = 2;
    type.rows = 2;
    type.unitCount = 4;
    type.limitCell = c.limitCell;
    type.maxCellWidth = c.maxWidth;
    type.maxCellHeight = c.maxHeight;
    type.renderScaleEnable = c.scaleEnable;
    type.renderScale = c.scale;
    std::vector<uint32_t> atlases = MakeAtlases(1, 256, 128);
    ProbeManager manager;
    manager.Initialize(OneType(type, atlases, 64, 36));
    const PortraitUnit* unit = manager.getUnit(3);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->canvas, atlases[0]);
    EXPECT_EQ(unit->typeIndex, c.laidOut ? 0u : kInvalid);
    for (const PortraitCorners* corners : {&unit->cellUVs, &unit->canvasUVs, &unit->sourceRegion}) {
      for (const auto& corner : corners->c) EXPECT_TRUE(std::isfinite(corner[0]) && std::isfinite(corner[1]));
    }
    manager.Finalize();
  }
}

// A reset after the canvases took other sizes lays the units out as a fresh manager on those sizes
// does: a limited cell on an atlas now 128 x 128 (w = 64 / 128, h = 48 / 128, centred in v) and a
// reference now 100 x 300 (region 0.64 by 0.16, scaled to 1 by 0.25). Without a reference canvas to
// measure the reset keeps what the units had, and a manager that is not initialised has nothing.
TEST_F(LayoutTest, ResetFollowsTheCanvasSizes) {
  PortraitTypeParams type;
  type.columns = 2;
  type.rows = 2;
  type.unitCount = 4;
  type.limitCell = 1;
  type.maxCellWidth = 100.0f;
  type.maxCellHeight = 48.0f;
  std::vector<uint32_t> atlases = MakeAtlases(1, 256, 128);
  const PortraitInitConfig config = OneType(type, atlases, 512, 256);
  ProbeManager manager;
  manager.Initialize(config);
  const uint32_t held = manager.CreatePortraitUnit(0);
  ASSERT_EQ(manager.SetupPortraitRendering(held, PortraitRenderingSetupParam()), 1);

  Qo::Eva::EmCanvasPortfolio* portfolio = Qo::Eva::EmCanvasPortfolio::GetInstance();
  Qo::Eva::EmResult result = 0;
  portfolio->RecreateCanvas(atlases[0], {0, 0, 0, 128, 128, {0, 0}}, result);
  ASSERT_EQ(result, 0);
  const uint32_t reference = config.types[0].colorCanvas;
  portfolio->RecreateCanvas(reference, {0, 0, 0, 100, 300, {0, 0}}, result);
  ASSERT_EQ(result, 0);
  manager.OnResetDevice();

  const float cell[4][2] = {{0.5f, 0.0625f}, {0.5f, 0.4375f}, {1.0f, 0.0625f}, {1.0f, 0.4375f}};
  const float region[4][2] = {{0.0f, 0.0f}, {0.0f, 0.25f}, {1.0f, 0.0f}, {1.0f, 0.25f}};
  ExpectCorners(manager.getUnit(1)->cellUVs, cell, "cell");
  ExpectCorners(manager.getUnit(1)->canvasUVs, cell, "canvas");
  ExpectCorners(manager.getUnit(1)->sourceRegion, region, "source region");
  EXPECT_EQ(manager.getUnit(held)->inUse, 1);
  EXPECT_EQ(manager.getUnit(held)->setUp, 1);
  EXPECT_EQ(manager.isPortraitRenderLockAcquired(held), 1);

  ProbeManager fresh;
  fresh.Initialize(config);
  for (uint32_t u = 0; u < 4; ++u) {
    SCOPED_TRACE(u);
    const PortraitUnit& got = *manager.getUnit(u);
    const PortraitUnit& want = *fresh.getUnit(u);
    EXPECT_EQ(got.canvas, want.canvas);
    ExpectCorners(got.cellUVs, want.cellUVs.c, "cell");
    ExpectCorners(got.canvasUVs, want.canvasUVs.c, "canvas");
    ExpectCorners(got.sourceRegion, want.sourceRegion.c, "source region");
  }

  ASSERT_TRUE(portfolio->Remove(reference, false));
  manager.OnResetDevice();
  ExpectCorners(manager.getUnit(1)->cellUVs, cell, "cell kept");
  ExpectCorners(manager.getUnit(1)->sourceRegion, region, "source region kept");

  manager.Finalize();
  manager.OnResetDevice();
  EXPECT_EQ(manager.IsInitialized(), 0);
  EXPECT_EQ(manager.CreatePortraitUnit(0), kInvalid);
}

// The two samplers the passes bind, as the device is asked to make them: filters 2, 2, 2 (edge
// line and plain union) and 1, 1, 2 (a type's own union technique), address modes 3, 3, 1, no LOD
// bias, anisotropy 1, comparison 1, border -1 and the whole LOD range. Finalize gives both back.
TEST_F(LayoutTest, TheTwoSamplers) {
  constexpr float lowest = std::numeric_limits<float>::lowest();
  constexpr float highest = std::numeric_limits<float>::max();
  const Qo::GE::SamplerCreationDesc want[2] = {
      {2, 2, 2, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, lowest, highest},
      {1, 1, 2, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, lowest, highest},
  };
  Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  ProbeManager manager;
  EXPECT_EQ(manager.samplers[0], kInvalid);
  EXPECT_EQ(manager.samplers[1], kInvalid);
  manager.Initialize(PortraitInitConfig());
  const uint32_t made[2] = {manager.samplers[0], manager.samplers[1]};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Qo::GE::SamplerCreationDesc got{};
    ASSERT_TRUE(pool->GetDesc(made[i], got));
    EXPECT_EQ(got, want[i]);
  }
  manager.Finalize();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(manager.samplers[i], kInvalid);
    Qo::GE::SamplerCreationDesc got{};
    EXPECT_FALSE(pool->GetDesc(made[i], got)) << "released";
  }
}

}  // namespace
