// The toon renderer as a part of the frame: created with the frame's singletons, initialised with
// the toon canvases, reset with the device, drawn by its task and finalised with the frame.
#include <gtest/gtest.h>

#include <set>

#include "LifecycleFixture.h"
#include "dyntoon/DynToonRendererInterface.h"
#include "qocore/Draw.h"
#include "qocore/testing/Simulator.h"

namespace {

using Qo::DynToon::DynToonRendererInterface;
using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::GameRenderPassState;
using rptest::LifecycleFixture;
using rptest::kNone;

TEST_F(LifecycleFixture, ToonRendererTakesTheToonCanvasesInIdOrder) {
  ASSERT_EQ(DynToonRendererInterface::GetInstancePtr(), nullptr);
  ASSERT_EQ(frame->Initialize(), 0);
  DynToonRendererInterface* renderer = DynToonRendererInterface::GetInstancePtr();
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->IsInitialized(), 1);
  EXPECT_EQ(frame->dynToonRendererFlag, 1);
  EXPECT_EQ(frame->dynToonRendererConfig.reserved0, 16);
  EXPECT_EQ(frame->dynToonRendererConfig.unchangeSamplerStateOption, 1);
  EXPECT_EQ(renderer->GetInitConfig().unchangeSamplerStateOption, 1);
  EXPECT_EQ(renderer->GetFreeCanvasCount(), 160u);
  EXPECT_EQ(renderer->AllocToonCanvas(), ColourHandle(11));
  EXPECT_EQ(renderer->AllocToonCanvas(), ColourHandle(12));

  frame->OnLostDevice();
  EXPECT_EQ(renderer->IsDeviceResetPending(), 0);
  frame->OnResetDevice();
  EXPECT_EQ(renderer->IsDeviceResetPending(), 1);

  frame->Finalize();
  EXPECT_EQ(frame->dynToonRendererFlag, 0);
  EXPECT_EQ(frame->dynToonRendererConfig.reserved0, 0);
  EXPECT_EQ(DynToonRendererInterface::GetInstancePtr(), nullptr);
  frame->OnResetDevice();  // no renderer any more: nothing happens
}

TEST_F(LifecycleFixture, ToonRendererRegistersTheCanvasesTheTableMade) {
  ASSERT_EQ(frame->Initialize(GameRenderPass::InitConfig{0, 5, 1, 1}), 0);
  DynToonRendererInterface* renderer = DynToonRendererInterface::GetInstancePtr();
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->IsInitialized(), 0) << "only the interface's Initialize() starts the toon renderer";
  frame->InitializeDynToonRenderer();
  EXPECT_EQ(renderer->GetFreeCanvasCount(), 5u);
  frame->FinalizeDynToonRenderer();
  EXPECT_EQ(renderer->IsInitialized(), 0);
  EXPECT_EQ(renderer->GetFreeCanvasCount(), 0u);
  frame->FinalizeDynToonRenderer();  // twice: nothing more
}

// Initialising again (the interface's Initialize() a second time, or the part's own initialiser)
// must not register the toon canvases a second time: the renderer would then hand one canvas to
// two rendering units, which draw over each other's ramps.
TEST_F(LifecycleFixture, InitialisingAgainHandsEachToonCanvasOutOnce) {
  ASSERT_EQ(frame->Initialize(), 0);
  DynToonRendererInterface& renderer = DynToonRendererInterface::GetInstance();
  std::set<uint32_t> handedOut = {renderer.AllocToonCanvas(), renderer.AllocToonCanvas()};
  ASSERT_EQ(handedOut.size(), 2u);

  ASSERT_EQ(frame->Initialize(), 0);
  frame->InitializeDynToonRenderer();
  EXPECT_EQ(renderer.IsInitialized(), 1);
  EXPECT_EQ(frame->dynToonRendererFlag, 1);
  EXPECT_EQ(renderer.GetFreeCanvasCount() + renderer.GetHeldCanvasCount(), 160u);
  for (uint32_t handle = renderer.AllocToonCanvas(); handle != kNone; handle = renderer.AllocToonCanvas()) {
    EXPECT_TRUE(handedOut.insert(handle).second) << "canvas " << handle << " handed out twice";
  }
  EXPECT_EQ(handedOut.size(), 160u);
  for (uint32_t id = 11; id <= 170; ++id) EXPECT_EQ(handedOut.count(ColourHandle(id)), 1u) << "id " << id;

  // After the part's finaliser the canvases are registered anew, once.
  for (uint32_t handle : handedOut) renderer.FreeToonCanvas(handle);
  frame->FinalizeDynToonRenderer();
  EXPECT_EQ(renderer.GetFreeCanvasCount(), 0u);
  frame->InitializeDynToonRenderer();
  EXPECT_EQ(renderer.GetFreeCanvasCount(), 160u);
}

TEST_F(LifecycleFixture, ToonRenderTaskDrawsPreparedUnitsInTheToonMapSubScene) {
  ASSERT_EQ(frame->Initialize(), 0);
  GameRenderPassState state;
  state.dynToonEnable = 1;
  frame->GetGRPStateMgr()->UpdateState(state);
  frame->Start(0);
  DynToonRendererInterface& renderer = DynToonRendererInterface::GetInstance();
  Qo::DynToon::DynToonContainer container;
  container.CreateAddDynToonCluster();
  container.GetToonCluster(0)->GetBlock(0).GetLine(0).CreateAddTone({0.0f, 1.0f, 0xFF112233u});
  Qo::DynToon::DynToonRUController controller;
  ASSERT_EQ(renderer.PrepareToonRenderingUnit(&controller, &container), 1);
  controller.SetMainCluster(0);

  RenderFrame();
  std::vector<Qo::StandIn::SimEvent> events = Qo::StandIn::GetPlayedEvents(0);
  size_t toonDraws = 0;
  for (const auto& e : events) {
    if (e.kind != Qo::StandIn::SimEventKind::Draw || e.state.render.targetCanvases[0] != controller.GetTexture())
      continue;
    ++toonDraws;
    EXPECT_EQ(e.command.priority.subScene, 2);
  }
  EXPECT_EQ(toonDraws, 1u);

  // Nothing changed: the next frame draws no toon canvas.
  RenderFrame();
  events = Qo::StandIn::GetPlayedEvents(0);
  for (const auto& e : events) {
    if (e.kind == Qo::StandIn::SimEventKind::Draw) {
      EXPECT_NE(e.state.render.targetCanvases[0], controller.GetTexture());
    }
  }
  controller.DetachTRU();
  frame->Stop();
}

}  // namespace
