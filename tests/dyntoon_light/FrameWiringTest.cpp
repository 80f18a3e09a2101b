// The frame's toon-light part: Initialize() creates the scene toon-light manager through its
// holder and initialises it with one id per draw context plus eight; the finaliser ends it; the
// frame gives everything back (the fixture checks the engine heap and the canvases at the end).
#include <gtest/gtest.h>

#include "../renderpass_lifecycle/LifecycleFixture.h"
#include "dyntoon/DynToonLightInterface.h"
#include "dyntoon/DynToonModel.h"
#include "scene/SceneDynToonLightManager.h"

namespace rptest {
namespace {

using Qo::DynToon::DynToonLightInterface;
using Qo::DynToon::DynToonRUController;
using Qo::Game::Common::SceneDynToonLightManager;

// The frame's toon-light flag, read through a member pointer taken where it is accessible.
struct FlagAccess : GameRenderPass {
  static int32_t GameRenderPass::*Flag() { return &FlagAccess::dynToonLightFlag; }
};
int32_t LightFlag(const GameRenderPass& frame) { return frame.*FlagAccess::Flag(); }

SceneDynToonLightManager* Manager() { return SceneDynToonLightManager::GetInstancePtr(); }

TEST_F(LifecycleFixture, InitializeMakesTheManagerWithAnIdPerContextPlusEight) {
  EXPECT_EQ(Manager(), nullptr);
  ASSERT_EQ(frame->Initialize(), 0);
  ASSERT_NE(Manager(), nullptr);
  EXPECT_EQ(Manager()->IsInitialized(), 1);
  EXPECT_EQ(Manager()->GetIdNum(), 3 + 8);
  EXPECT_EQ(LightFlag(*frame), 1);
  ASSERT_NE(DynToonLightInterface::GetInstancePtr(), nullptr);
  EXPECT_EQ(DynToonLightInterface::GetInstance().IsInitialized(), 1);

  DynToonRUController controller;
  for (int32_t id = 0; id < 11; ++id) ASSERT_EQ(Manager()->CreateAddLightSourceBasicFromDynTRUC(&controller), id);
  EXPECT_EQ(Manager()->CreateAddLightSourceBasicFromDynTRUC(&controller), -1);
  // Entries still held when the frame goes: the fixture sees every block given back.
  ASSERT_EQ(Manager()->CreateUnlitLightSource(&controller), 1);
  Manager()->RemoveLightSource(3);
  ASSERT_EQ(Manager()->CreateAddLightSourceBasicFromDyt("ramp", 4), 3);
}

TEST_F(LifecycleFixture, FinaliserEndsTheManagerAndTheInitialiserStartsItAgain) {
  ASSERT_EQ(frame->Initialize(), 0);
  SceneDynToonLightManager* manager = Manager();
  ASSERT_NE(manager, nullptr);
  ASSERT_EQ(manager->CreateAddLightSourceBasicFromDyt("ramp", 4), 0);

  frame->FinalizeDynToonLight();
  EXPECT_EQ(LightFlag(*frame), 0);
  EXPECT_EQ(Manager(), manager) << "the manager lives until the frame's holders go";
  EXPECT_EQ(manager->IsInitialized(), 0);
  EXPECT_EQ(DynToonLightInterface::GetInstancePtr(), nullptr);
  frame->FinalizeDynToonLight();  // not initialised: nothing more

  frame->InitializeDynToonLight();
  EXPECT_EQ(LightFlag(*frame), 1);
  EXPECT_EQ(manager->IsInitialized(), 1);
  EXPECT_EQ(manager->GetIdNum(), 11);
  ASSERT_EQ(manager->CreateAddLightSourceBasicFromDyt("ramp", 4), 0);
  // The host may call the exported initialiser while the part is initialised.
  frame->InitializeDynToonLight();
  EXPECT_EQ(manager->GetLightSource(0), nullptr);
  EXPECT_NE(DynToonLightInterface::GetInstancePtr(), nullptr);

  frame->Finalize();
  EXPECT_EQ(Manager(), nullptr);
  EXPECT_EQ(DynToonLightInterface::GetInstancePtr(), nullptr);
  EXPECT_EQ(LightFlag(*frame), 0);
}

TEST_F(LifecycleFixture, WithoutTheManagerTheInitialiserDoesNothing) {
  // Before Initialize no holder exists.
  frame->InitializeDynToonLight();
  EXPECT_EQ(LightFlag(*frame), 0);
  EXPECT_EQ(Manager(), nullptr);
  EXPECT_EQ(DynToonLightInterface::GetInstancePtr(), nullptr);
  frame->FinalizeDynToonLight();
}

}  // namespace
}  // namespace rptest
