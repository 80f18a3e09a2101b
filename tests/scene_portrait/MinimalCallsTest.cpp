// The smallest call sequences that showed a fault in the portraits' life, each a row: a device
// loss takes the atlas pictures with it, so a rendered unit reports itself not rendered (and binds
// no picture) until it is rendered again (it used to report rendered, and a host that redraws only
// the unrendered portraits never redrew it).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "../renderpass_procedures/ProceduresFixture.h"
#include "scene/PortraitManager.h"
#include "scene/Scene.h"

namespace portrait_minimal_calls_test {

using Qo::Game::Common::PortraitManager;
using Qo::Game::Common::PortraitRenderingSetupParam;
using Qo::Game::Common::Scene;

struct PortraitMinimalCalls : rptest::ProceduresFixture {
  void SetUp() override {
    rptest::ProceduresFixture::SetUp();
    if (HasFatalFailure()) return;
    scene = std::make_unique<Scene>();
    frame->InitializePortrait();
    manager = PortraitManager::GetInstancePtr();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    scene.reset();
    rptest::ProceduresFixture::TearDown();
  }
  int Render(uint32_t unit) {
    int result = 0;
    if (manager->SetupPortraitRendering(unit, PortraitRenderingSetupParam()) != 1) return 0;
    PlayFrame([&](Qo::Eva::EmDrawContext* context) { result = manager->RenderPortrait(context, unit); });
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
         f.OnLostDevice(), f.OnResetDevice(), f.OnLostDevice(), f.OnResetDevice();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const uint32_t unit = manager->CreatePortraitUnit(0);
    const uint32_t other = manager->CreatePortraitUnit(1);
    ASSERT_EQ(Render(unit), 1);
    ASSERT_EQ(Render(other), 1);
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
    manager->ReleasePortraitUnit(unit);
    manager->ReleasePortraitUnit(other);
  }
}

}  // namespace portrait_minimal_calls_test
