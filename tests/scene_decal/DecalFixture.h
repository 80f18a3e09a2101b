// A decal manager on the engine stand-in (draw context 0), with its protected members open to the
// tests, and helpers that make units and run the frame's update task.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qocore/Draw.h"
#include "qocore/Task.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "scene/DecalManager.h"

namespace decaltest {

using Qo::Game::Common::DecalManager;

class Probe : public DecalManager {
 public:
  static constexpr Qo::Eva::EmTaskProcedure kUpdateTask = &DecalManager::updateDecalManagement;
  const std::vector<int32_t>& Drawable() const { return drawableDcuList; }
  const std::vector<int32_t>& Registered() const { return dcuRegisteredList; }
  Qo::Monitor& Monitor() { return monitor; }
  Qo::Eva::IEmMaterialCallbackFunctor* Functor(int id) const { return mcbfTable[id]; }
  int SubScene() const { return carvingSubScene; }
};

struct DecalFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    Qo::RenderPass::Initialize();
    Qo::RenderPass::ClearTaskStates();
    manager = std::make_unique<Probe>();
    ASSERT_EQ(DecalManager::GetInstancePtr(), manager.get());
  }
  void TearDown() override {
    manager.reset();
    EXPECT_EQ(DecalManager::GetInstancePtr(), nullptr);
    Qo::RenderPass::ClearTaskStates();
  }

  static Qo::Eva::EmDrawContext* Context() { return Qo::Eva::EmDraw::GetInstance()->GetContext(0); }
  static const std::deque<Qo::Eva::CommandEntry>& Log() { return Qo::StandIn::GetCommandLog(0); }

  void Initialize() { manager->Initialize({29}); }
  // A unit of that priority; its handle.
  int Create(int32_t priority, int32_t frustumTest = 0) {
    DecalManager::DCUParam param;
    param.priority = priority;
    param.frustumTest = frustumTest;
    return manager->CreateAddDecalControlUnit(param);
  }
  // The frame's update task, as the engine runs it.
  static void RunUpdateTask() {
    Qo::Eva::EmTask task;
    Probe::kUpdateTask(task);
  }

  std::unique_ptr<Probe> manager;
};

}  // namespace decaltest
