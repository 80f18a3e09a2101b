// The decals' row of the schedule: the frame holds the decal manager, leaves its initialisation
// to the host, and under the switch asks it for its update task right after
// "StageMainOpaqueBegin".
#include <cstring>
#include <vector>

#include "ScheduleFixture.h"
#include "scene/DecalManager.h"

namespace {

using Qo::Game::Common::DecalManager;
using Qo::Game::Common::GameRenderPassState;
using Qo::RenderPass::State;

// The update procedure is the manager's own.
struct ProcedureOf : DecalManager {
  static constexpr Qo::Eva::EmTaskProcedure kUpdate = &DecalManager::updateDecalManagement;
};

using DecalRowTest = rptest::ScheduleFixture;

TEST_F(DecalRowTest, TheSwitchBringsTheUpdateTask) {
  ASSERT_NE(DecalManager::GetInstancePtr(), nullptr);
  GameRenderPassState s;
  s.decalEnable = 1;
  StartWith(s, 0);
  const std::vector<State*> states = States();
  size_t at = states.size();
  for (size_t i = 0; i < states.size(); ++i) {
    if (std::strcmp(states[i]->name, "Update Decal Management") == 0) at = i;
  }
  ASSERT_LT(at, states.size());
  ASSERT_GT(at, 0u);
  EXPECT_STREQ(states[at - 1]->name, "StageMainOpaqueBegin");
  EXPECT_EQ(states[at]->key, 0x1700000u);
  EXPECT_EQ(states[at]->procedure, ProcedureOf::kUpdate);

  StartWith({}, 0);
  for (const State* st : States()) EXPECT_STRNE(st->name, "Update Decal Management");
}

// The frame's Initialize makes the manager but leaves it to the host's InitializeDecal, which
// gives it the main sub-scene; the finaliser and the frame's end give back what it made.
TEST_F(DecalRowTest, TheHostInitialisesTheDecalsAndTheFrameFinalisesThem) {
  DecalManager* manager = DecalManager::GetInstancePtr();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->IsInitialized(), 0);
  EXPECT_EQ(manager->CreateAddDecalControlUnit({}), DecalManager::DCU_HANDLE_INVALID);
  frame->InitializeDecal();
  EXPECT_EQ(manager->IsInitialized(), 1);
  EXPECT_EQ(manager->CreateAddDecalControlUnit({}), 0);
  // The carving passes go to sub-scene 29.
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  manager->BeginDrawCarvingDecal(context, 0);
  EXPECT_EQ(context->GetGDC()->GetAppliedPriority().subScene, 29);
  manager->EndDrawCarvingDecal(context, 0);
  frame->FinalizeDecal();
  EXPECT_EQ(manager->IsInitialized(), 0);
  frame->FinalizeDecal();  // again: nothing to do
  frame->InitializeDecal();
  EXPECT_EQ(manager->CreateAddDecalControlUnit({}), 0);
  delete frame;  // finalises and destroys the manager with the other singletons
  frame = nullptr;
  EXPECT_EQ(DecalManager::GetInstancePtr(), nullptr);
}

}  // namespace
