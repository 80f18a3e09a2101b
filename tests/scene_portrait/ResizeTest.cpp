// Portraits across a back buffer of another size: the host's device loss (frame loss, detach, new
// client size, attach, frame reset) leaves every unit of the frame's three types with the source
// region and UVs of a manager initialised at the new size, while the units the host holds stay
// held and set up; their atlas pictures went with the device, so they report themselves not rendered
// until the host renders them again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "../renderpass_procedures/ProceduresFixture.h"
#include "scene/PortraitManager.h"
#include "scene/Scene.h"

namespace portrait_resize_test {

using Qo::Game::Common::PORTRAIT_UNIT_NUM;
using Qo::Game::Common::PortraitCorners;
using Qo::Game::Common::PortraitData;
using Qo::Game::Common::PortraitManager;
using Qo::Game::Common::PortraitRenderingSetupParam;
using Qo::Game::Common::PortraitUnit;
using Qo::Game::Common::Scene;
using rptest::SimEvent;
using rptest::SimEventKind;

constexpr uint32_t kMainScene = 0, kNormalMap = 3;
constexpr uint32_t kFirstAtlas[3] = {172, 200, 207};
constexpr uint32_t kFirstUnit[3] = {0, 28, 56};

// The units as the frame's manager keeps them (the singleton is the frame's; a pointer to the
// member reads it without a derived object).
struct UnitsOf : PortraitManager {
  static const PortraitUnit& Unit(const PortraitManager& manager, uint32_t unit) {
    return (manager.*&UnitsOf::units)[unit];
  }
};

struct Snapshot {
  uint32_t canvas, typeIndex;
  PortraitCorners sourceRegion, cellUVs, canvasUVs;
};

std::vector<Snapshot> TakeSnapshot(const PortraitManager& manager) {
  std::vector<Snapshot> units;
  for (uint32_t u = 0; u < PORTRAIT_UNIT_NUM; ++u) {
    const PortraitUnit& unit = UnitsOf::Unit(manager, u);
    units.push_back({unit.canvas, unit.typeIndex, unit.sourceRegion, unit.cellUVs, unit.canvasUVs});
  }
  return units;
}

void ExpectSameCorners(const PortraitCorners& got, const PortraitCorners& want, const char* what) {
  for (int corner = 0; corner < 4; ++corner) {
    EXPECT_EQ(got.c[corner][0], want.c[corner][0]) << what << " corner " << corner;
    EXPECT_EQ(got.c[corner][1], want.c[corner][1]) << what << " corner " << corner;
  }
}

// The host's figure: one recorded draw, which carries the pass's state.
void drawFigure(void*, Qo::Eva::EmDrawContext* context) { Qo::StandIn::RecordHostDraw(context, 100); }

struct Region {
  double across, down;  // J and I
};

struct ResizeTest : rptest::ProceduresFixture {
  void SetUp() override {
    rptest::ProceduresFixture::SetUp();
    scene = std::make_unique<Scene>();
    manager = PortraitManager::GetInstancePtr();
    ASSERT_NE(manager, nullptr) << "the frame creates the portrait manager";
  }
  void TearDown() override {
    scene.reset();
    rptest::ProceduresFixture::TearDown();
  }

  // The host's way to a back buffer of another size.
  void Resize(uint32_t width, uint32_t height) {
    frame->OnLostDevice();
    Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
    engine->DetachNativeDevice();
    Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    ASSERT_TRUE(framework->SetClientSize(width, height) && framework->SetScreenSize(width, height) &&
                framework->SetViewport(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)));
    ASSERT_TRUE(engine->AttachNativeDevice(d3dDevice, d3dContext));
    frame->OnResetDevice();
  }

  static void PixelSize(uint32_t handle, double& width, double& height) {
    uint32_t w = 0, h = 0;
    const Qo::Eva::EmCanvas* canvas = Canvas(handle);
    ASSERT_NE(canvas, nullptr);
    canvas->GetPixelSizeRT(w, h);
    width = w;
    height = h;
  }

  // Type t's region from the frame's layouts: the pixels of one cell against the main scene's,
  // either scaled so that the larger side is the whole canvas, or (type 1) doubled and raised to
  // the whole canvas.
  static Region ExpectedRegion(uint32_t type) {
    double sceneWidth = 0, sceneHeight = 0, atlasWidth = 0, atlasHeight = 0;
    PixelSize(ColourHandle(kMainScene), sceneWidth, sceneHeight);
    PixelSize(ColourHandle(kFirstAtlas[type]), atlasWidth, atlasHeight);
    // Cells: type 0 the whole atlas; type 1 one across, four down; type 2 two by two.
    const double cellAcross[3] = {1.0, 1.0, 0.5}, cellDown[3] = {1.0, 0.25, 0.5};
    const double across = atlasWidth * cellAcross[type] / sceneWidth;
    const double down = atlasHeight * cellDown[type] / sceneHeight;
    if (type == 1) return {std::max(across * 2.0, 1.0), std::max(down * 2.0, 1.0)};
    const double larger = std::max(across, down);
    return {across / larger, down / larger};
  }

  std::unique_ptr<Scene> scene;
  PortraitManager* manager = nullptr;
};

// After each resize every unit equals a manager initialised afresh at that size, and the region of
// each type is the one its cell and the new main scene give: a tall screen, one pixel, back to the
// first size and a wide one. The HUD type's atlas keeps its size, so its region follows the aspect.
TEST_F(ResizeTest, UnitsFollowTheNewSize) {
  frame->InitializePortrait();
  ASSERT_EQ(manager->IsInitialized(), 1);
  struct Size {
    uint32_t width, height;
  };
  const Size sizes[] = {{36, 64}, {1, 1}, {kWidth, kHeight}, {200, 20}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    Resize(size.width, size.height);
    double sceneWidth = 0, sceneHeight = 0, hudWidth = 0, hudHeight = 0;
    PixelSize(ColourHandle(kMainScene), sceneWidth, sceneHeight);
    PixelSize(ColourHandle(kFirstAtlas[2]), hudWidth, hudHeight);
    ASSERT_EQ(sceneWidth, size.width);
    ASSERT_EQ(sceneHeight, size.height);
    ASSERT_EQ(hudWidth, 1536.0);
    ASSERT_EQ(hudHeight, 768.0);

    const std::vector<Snapshot> reset = TakeSnapshot(*manager);
    for (uint32_t t = 0; t < 3; ++t) {
      SCOPED_TRACE(testing::Message() << "type " << t);
      const Region want = ExpectedRegion(t);
      for (uint32_t k = 0; k < 28; ++k) {
        const Snapshot& unit = reset[kFirstUnit[t] + k];
        EXPECT_EQ(unit.typeIndex, t);
        const double region[4][2] = {{0, 0}, {0, want.down}, {want.across, 0}, {want.across, want.down}};
        for (int corner = 0; corner < 4; ++corner) {
          for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(std::isfinite(unit.sourceRegion.c[corner][i]) && std::isfinite(unit.cellUVs.c[corner][i]) &&
                        std::isfinite(unit.canvasUVs.c[corner][i]))
                << "unit " << kFirstUnit[t] + k;
            EXPECT_NEAR(unit.sourceRegion.c[corner][i], region[corner][i], 1e-6 * std::max(1.0, region[corner][i]))
                << "unit " << kFirstUnit[t] + k << " corner " << corner;
          }
        }
      }
    }

    // A fresh start at this size: the same units, field by field.
    frame->FinalizePortrait();
    frame->InitializePortrait();
    ASSERT_EQ(manager->IsInitialized(), 1);
    const std::vector<Snapshot> fresh = TakeSnapshot(*manager);
    for (uint32_t u = 0; u < PORTRAIT_UNIT_NUM; ++u) {
      SCOPED_TRACE(testing::Message() << "unit " << u);
      EXPECT_EQ(reset[u].canvas, fresh[u].canvas);
      EXPECT_EQ(reset[u].typeIndex, fresh[u].typeIndex);
      ExpectSameCorners(reset[u].sourceRegion, fresh[u].sourceRegion, "source region");
      ExpectSameCorners(reset[u].cellUVs, fresh[u].cellUVs, "cell");
      ExpectSameCorners(reset[u].canvasUVs, fresh[u].canvasUVs, "canvas");
    }
  }
}

// The units the host holds across the resize stay in use, the set-up one keeps the render lock and
// its set-up, the rendered one counts as not rendered (its picture is gone with the device); the
// held HUD unit renders at once with the new region: its figure passes' viewport and the union's
// source corners.
TEST_F(ResizeTest, HeldUnitsTakeTheNewRegion) {
  frame->InitializePortrait();
  const uint32_t rendered = manager->CreatePortraitUnit(0);
  const uint32_t held = manager->CreatePortraitUnit(2);
  ASSERT_EQ(rendered, 0u);
  ASSERT_EQ(held, 56u);
  ASSERT_EQ(manager->SetupPortraitRendering(rendered, PortraitRenderingSetupParam()), 1);
  PlayFrame([&](Qo::Eva::EmDrawContext* context) { EXPECT_EQ(manager->RenderPortrait(context, rendered), 1); });
  manager->ClearPortraitRendering(rendered);
  PortraitRenderingSetupParam param;
  param.hostValue = 0x1234;
  param.normalCallback.function = drawFigure;
  ASSERT_EQ(manager->SetupPortraitRendering(held, param), 1);
  const PortraitData uvsBefore = manager->GetPortraitCanvasUV(held);

  Resize(36, 64);
  EXPECT_EQ(manager->IsPortraitRendered(rendered), 0);
  EXPECT_EQ(manager->IsAllPortraitRendered(), 0);
  EXPECT_EQ(manager->IsPortraitRendered(held), 0);
  EXPECT_EQ(manager->CreatePortraitUnit(0), 1u) << "unit 0 is still in use";
  EXPECT_EQ(manager->CreatePortraitUnit(2), 57u) << "unit 56 is still in use";
  EXPECT_EQ(manager->SetupPortraitRendering(rendered, PortraitRenderingSetupParam()), 0) << "the lock is held";
  EXPECT_EQ(UnitsOf::Unit(*manager, held).setup.hostValue, 0x1234u);
  // The HUD's cell does not move on its fixed atlas.
  const PortraitData uvsAfter = manager->GetPortraitCanvasUV(held);
  EXPECT_EQ(uvsAfter.canvas, uvsBefore.canvas);
  for (int corner = 0; corner < 4; ++corner) {
    EXPECT_EQ(uvsAfter.uvs[corner][0], uvsBefore.uvs[corner][0]) << corner;
    EXPECT_EQ(uvsAfter.uvs[corner][1], uvsBefore.uvs[corner][1]) << corner;
  }

  // A tall screen: 768 / 36 across against 384 / 64 down, so the whole width and 9/32 of the height.
  const Region want = ExpectedRegion(2);
  EXPECT_NEAR(want.across, 1.0, 1e-12);
  EXPECT_NEAR(want.down, 0.28125, 1e-12);
  int result = 0;
  const std::vector<SimEvent> events =
      PlayFrame([&](Qo::Eva::EmDrawContext* context) { result = manager->RenderPortrait(context, held); });
  manager->ClearPortraitRendering(held);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(manager->IsPortraitRendered(held), 1);
  double normalWidth = 0, normalHeight = 0;
  PixelSize(ColourHandle(kNormalMap), normalWidth, normalHeight);
  const SimEvent* normal = nullptr;
  const SimEvent* unionDraw = nullptr;
  for (const SimEvent& e : events) {
    const auto& p = e.command.priority;
    if (e.kind == SimEventKind::HostDraw && p.subScene == 5 && p.pass == 3) normal = &e;
    if (e.kind == SimEventKind::Draw && p.subScene == 7 && p.pass == 13) unionDraw = &e;
  }
  ASSERT_NE(normal, nullptr);
  ASSERT_NE(unionDraw, nullptr);
  const Qo::Eva::EmViewportRange viewport = normal->state.render.viewport;
  EXPECT_EQ(viewport.width, static_cast<int32_t>(std::floor(normalWidth * want.across)));
  EXPECT_EQ(viewport.height, static_cast<int32_t>(std::floor(normalHeight * want.down)));
  const std::vector<float> vertices = unionDraw->command.DataAsFloats();
  ASSERT_EQ(vertices.size(), 20u);
  const double region[4][2] = {{0, 0}, {0, want.down}, {want.across, 0}, {want.across, want.down}};
  for (int v = 0; v < 4; ++v) {
    EXPECT_NEAR(vertices[v * 5 + 3], region[v][0], 1e-6) << v;
    EXPECT_NEAR(vertices[v * 5 + 4], region[v][1], 1e-6) << v;
  }
}

}  // namespace portrait_resize_test
