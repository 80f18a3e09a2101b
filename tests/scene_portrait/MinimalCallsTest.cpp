// The smallest call sequences that showed a fault in the portraits' life, each a row: a device
// loss takes the atlas pictures with it, so a rendered unit reports itself not rendered (and binds
// no picture) until it is rendered again (it used to report rendered, and a host that redraws only
// the unrendered portraits never redrew it).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "../renderpass_procedures/ProceduresFixture.h"
#include "scene/PortraitManager.h"
#include "scene/Scene.h"

namespace portrait_minimal_calls_test {

using Qo::Game::Common::PortraitManager;
using Qo::Game::Common::PortraitRenderingSetupParam;
using Qo::Game::Common::Scene;
using rptest::SimEvent;

// Fixture for both sweeps: each test starts with a live scene and the frame's portrait types
// initialised, and Render takes one unit through the whole cycle of set-up, render and clear.
struct PortraitMinimalCalls : rptest::ProceduresFixture {
  void SetUp() override {
    rptest::ProceduresFixture::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // lines below would run on a frame that may not exist.
    if (HasFatalFailure()) return;
    // RenderPortrait returns 0 when no scene exists, so the scene has to live as long as the tests
    // render.
    scene = std::make_unique<Scene>();
    frame->InitializePortrait();
    manager = PortraitManager::GetInstancePtr();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    scene.reset();
    rptest::ProceduresFixture::TearDown();
  }
  // Returns 1 only when both the set-up and the render succeed. A refused set-up returns before
  // the clear, since it holds nothing to give back.
  int Render(uint32_t unit) {
    int result = 0;
    if (manager->SetupPortraitRendering(unit, PortraitRenderingSetupParam()) != 1) return 0;
    PlayFrame([&](Qo::Eva::EmDrawContext* context) { result = manager->RenderPortrait(context, unit); });
    // Runs even after a failed render: a set-up holds the render lock until it is cleared, and the
    // next unit's set-up needs it.
    manager->ClearPortraitRendering(unit);
    return result;
  }

  std::unique_ptr<Scene> scene;
  PortraitManager* manager = nullptr;
};

TEST_F(PortraitMinimalCalls, RenderedUnitsAfterADeviceLoss) {
  const struct {
    const char* name;
    std::function<void(Qo::Game::Common::GameRenderPass&)> loss;
  } rows[] = {
      {"loss", [](Qo::Game::Common::GameRenderPass& f) { f.OnLostDevice(); }},
      {"loss and reset", [](Qo::Game::Common::GameRenderPass& f) { f.OnLostDevice(), f.OnResetDevice(); }},
      {"two losses and resets",
       [](Qo::Game::Common::GameRenderPass& f) {
         // The second loss strikes canvases that were reset but not redrawn, so the units must
         // stay unrendered through it.
         f.OnLostDevice(), f.OnResetDevice(), f.OnLostDevice(), f.OnResetDevice();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // On fresh tables of 28 units a type, types 0 and 1 first hand out 0 and 28. That leaves unit
    // + 1, here 1, free for the check below.
    const uint32_t unit = manager->CreatePortraitUnit(0);
    const uint32_t other = manager->CreatePortraitUnit(1);
    ASSERT_EQ(Render(unit), 1);
    ASSERT_EQ(Render(other), 1);
    // Establishes that everything was rendered beforehand, so the zeros below can only come from
    // the loss.
    ASSERT_EQ(manager->IsAllPortraitRendered(), 1);

    row.loss(*frame);
    EXPECT_EQ(manager->IsPortraitRendered(unit), 0);
    EXPECT_EQ(manager->IsPortraitRendered(other), 0);
    EXPECT_EQ(manager->IsAllPortraitRendered(), 0);
    EXPECT_EQ(manager->SetPortraitTexture(Context(), 0, unit), 0) << "no picture to bind";
    EXPECT_EQ(manager->IsPortraitRendered(unit + 1), 1) << "a free unit has nothing to redraw";

    // The host redraws what reports unrendered, and the answers are true again.
    ASSERT_EQ(Render(unit), 1);
    EXPECT_EQ(manager->IsPortraitRendered(unit), 1);
    EXPECT_EQ(manager->IsAllPortraitRendered(), 0) << "the other unit is still to redraw";
    ASSERT_EQ(Render(other), 1);
    EXPECT_EQ(manager->IsAllPortraitRendered(), 1);
    // Both units go back before the next row, because a unit left over would count in that row's
    // IsAllPortraitRendered.
    manager->ReleasePortraitUnit(unit);
    manager->ReleasePortraitUnit(other);
  }
}

bool Finite(const Qo::Eva::EmVector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

using SceneDoorsSweep = PortraitMinimalCalls;

// The portraits' doors swept with 0, negative, NaN, infinities and the largest floats in the
// set-up a host fills, and with units, types and slots past their tables: a set-up is refused
// (and the render lock stays free) or the render's constants and vertices are finite; a number
// past a table is refused and changes nothing.
TEST_F(SceneDoorsSweep, PortraitDoors) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  // FLT_MAX is finite itself but overflows inside the render: halved by the blend it is about
  // 1.7e38, and squaring that for a row's length gives infinity in float.
  const float values[] = {0.0f, -1.0f, kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX};
  const struct {
    const char* name;
    std::function<void(PortraitRenderingSetupParam&, float)> set;
  } doors[] = {
      {"camera blend", [](PortraitRenderingSetupParam& p, float v) { p.cameraBlend = v; }},
      {"edge offset y", [](PortraitRenderingSetupParam& p, float v) { p.edgeOffsetY = v; }},
      {"edge offset z", [](PortraitRenderingSetupParam& p, float v) { p.edgeOffsetZ = v; }},
      {"camera offset x", [](PortraitRenderingSetupParam& p, float v) { p.cameraOffset.x = v; }},
      {"target view translation", [](PortraitRenderingSetupParam& p, float v) { p.targetView.m[3][0] = v; }},
      {"target view axis", [](PortraitRenderingSetupParam& p, float v) { p.targetView.m[0][0] = v; }},
  };
  // The two types differ in layout: type 0 gives each unit its own atlas canvas, type 2 packs four
  // units on one.
  for (const uint32_t type : {0u, 2u}) {
    const uint32_t unit = manager->CreatePortraitUnit(type);
    for (const auto& door : doors) {
      for (const float value : values) {
        SCOPED_TRACE(std::string(door.name) + " = " + std::to_string(value) + ", type " + std::to_string(type));
        PortraitRenderingSetupParam setup;
        // A blend of one half lets a bad target view reach the result together with the context's
        // view. The camera blend door overwrites it.
        setup.cameraBlend = 0.5f;
        door.set(setup, value);
        if (manager->SetupPortraitRendering(unit, setup) != 1) {
          // A refusal must not keep the lock, which shows only when another unit can be set up.
          // The probe is released each time, as the 84 combinations would otherwise exhaust the
          // type's 28 units.
          const uint32_t free = manager->CreatePortraitUnit(1);
          EXPECT_EQ(manager->SetupPortraitRendering(free, PortraitRenderingSetupParam()), 1) << "the lock is free";
          manager->ClearPortraitRendering(free);
          manager->ReleasePortraitUnit(free);
          continue;
        }
        int rendered = 0;
        const auto events =
            PlayFrame([&](Qo::Eva::EmDrawContext* context) { rendered = manager->RenderPortrait(context, unit); });
        // Cleared before the checks, since a failing ASSERT below leaves the test at once and
        // would leave the lock held.
        manager->ClearPortraitRendering(unit);
        EXPECT_EQ(rendered, 1);
        for (const SimEvent& e : events) {
          // Constants are checked at every event, clears included, so a bad register shows even if
          // no draw follows it.
          for (size_t r = 0; r < e.state.vsConstants.size(); ++r) {
            ASSERT_TRUE(Finite(e.state.vsConstants[r])) << "VS c" << r;
            ASSERT_TRUE(Finite(e.state.psConstants[r])) << "PS c" << r;
          }
          if (e.kind != rptest::SimEventKind::Draw) continue;
          for (const float f : e.command.DataAsFloats()) ASSERT_TRUE(std::isfinite(f)) << "a vertex";
        }
      }
    }
    manager->ReleasePortraitUnit(unit);
  }

  // Numbers past the tables.
  const uint32_t held = manager->CreatePortraitUnit(0);
  // PORTRAIT_UNIT_NUM is the first handle past the unit table, and 0xFFFFFFFF is the largest,
  // where adding 1 in an index or bounds check wraps to 0.
  for (const uint32_t past : {Qo::Game::Common::PORTRAIT_UNIT_NUM, 200u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(past);
    EXPECT_EQ(manager->CreatePortraitUnit(past), Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID) << "type";
    EXPECT_EQ(manager->SetupPortraitRendering(past, PortraitRenderingSetupParam()), 0);
    // These two calls return nothing, so whether they left other units alone is seen only when the
    // held unit renders after the loop.
    manager->ClearPortraitRendering(past);
    manager->ReleasePortraitUnit(past);
    EXPECT_EQ(manager->RenderPortrait(Context(), past), 0);
    // A number past the table reports not rendered, unlike a free unit inside it, which reports 1.
    EXPECT_EQ(manager->IsPortraitRendered(past), 0);
    EXPECT_EQ(manager->SetPortraitTexture(Context(), 0, past), 0);
    EXPECT_EQ(manager->GetPortraitCanvas(past), Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID);
    const Qo::Game::Common::PortraitData data = manager->GetPortraitCanvasUV(past);
    EXPECT_EQ(data.canvas, Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID);
  }
  // The unit is rendered first so that the zeros below can come only from the slot, not from a
  // missing picture.
  ASSERT_EQ(Render(held), 1);
  for (const uint32_t slot : {16u, 0xFFFFFFFFu})
    EXPECT_EQ(manager->SetPortraitTexture(Context(), slot, held), 0) << slot;
  EXPECT_EQ(manager->IsPortraitRendered(held), 1) << "the held unit is untouched";
  manager->ReleasePortraitUnit(held);
}

}  // namespace portrait_minimal_calls_test
