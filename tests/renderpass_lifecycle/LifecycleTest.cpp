// The render pass from creation to release: the module's entry points, initialisation, the
// schedule's start, stop and restart, frames, device loss and finalisation.
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "LifecycleFixture.h"
#include "dyntoon/DynToonRendererInterface.h"
#include "massptcl/MassiveParticlesInterface.h"
#include "postfx/PostFxInterface.h"
#include "scene/DecalManager.h"
#include "scene/PortraitManager.h"
#include "scene/SceneDynToonLightManager.h"
#include "scene/SceneSSPLManager.h"

namespace rptest {
namespace {

using Qo::Game::Common::GameRenderPassState;
using Qo::Game::Common::MAIN_FRAME_CANVAS_TAG_0;

// ---- entry points ----

TEST(ModuleEntry, CreatesOneInstanceUntilReleased) {
  const size_t blocksBefore = Qo::HeapDebug::GetLiveBlockCount();
  ReleaseInstance();  // nothing to release yet

  Qo::RenderPass::IRenderPass* first = CreateInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CreateInstance(), first);
  EXPECT_EQ(CreateInstanceKOLM(), first);
  EXPECT_EQ(GameRenderPass::GetInstancePtr(), first);

  // Creating does not initialise.
  auto* pass = static_cast<GameRenderPass*>(first);
  EXPECT_EQ(pass->IsInitialized(), 0);
  EXPECT_EQ(Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount(), 0u);

  ASSERT_EQ(first->Initialize(), 0);
  ReleaseInstance();  // finalises on the way out
  EXPECT_EQ(GameRenderPass::GetInstancePtr(), nullptr);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocksBefore);
  EXPECT_EQ(Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount(), 0u);

  Qo::RenderPass::IRenderPass* second = CreateInstance();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GameRenderPass::GetInstancePtr(), second);
  ReleaseInstance();
}

TEST(ModuleEntry, NoInstanceWhenTheHeapHasNoBlock) {
  Qo::HeapDebug::FailNthAllocation(1);
  EXPECT_EQ(CreateInstance(), nullptr);
  Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
  Qo::RenderPass::IRenderPass* instance = CreateInstance();
  EXPECT_NE(instance, nullptr);
  ReleaseInstance();
}

// ---- the whole life ----

TEST_F(LifecycleFixture, RunsFramesBetweenStartAndStop) {
  ASSERT_EQ(frame->Initialize(), 0);
  EXPECT_EQ(frame->IsInitialized(), 1);

  // The schedule for flag 0x20 and default switches holds 55 tasks and the palette's; the capture
  // task joins them from the kept request.
  constexpr size_t kTasks = 55 + 1 + 1;
  frame->GetMainFrameCapture().MakeTask(ColourHandle(0));
  frame->Start(GameRenderPass::START_FLAG_SHADOW);
  EXPECT_EQ(frame->IsStarted(), 1);
  EXPECT_EQ(frame->TaskCount(), kTasks);

  frame->GetMainFrameCapture().OnCapture(MAIN_FRAME_CANVAS_TAG_0);
  RenderFrame();
  EXPECT_EQ(frame->RunCount(), 1u);
  EXPECT_EQ(frame->GetMainFrameCapture().ExistCapture(MAIN_FRAME_CANVAS_TAG_0), 1);

  frame->Stop();
  EXPECT_EQ(frame->IsStarted(), 0);
  EXPECT_EQ(frame->TaskCount(), 0u);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 0u);
  const size_t runs = frame->RunCount();
  RenderFrame();
  EXPECT_EQ(frame->RunCount(), runs) << "OnRender after Stop runs nothing";

  // Restart keeps the flags and builds the same schedule again, request included.
  frame->Start(GameRenderPass::START_FLAG_SHADOW);
  frame->Restart();
  EXPECT_EQ(frame->IsStarted(), 1);
  EXPECT_EQ(frame->TaskCount(), kTasks);
  frame->GetMainFrameCapture().Reset();
  frame->GetMainFrameCapture().OnCapture(MAIN_FRAME_CANVAS_TAG_0);
  RenderFrame();
  EXPECT_EQ(frame->GetMainFrameCapture().ExistCapture(MAIN_FRAME_CANVAS_TAG_0), 1);

  frame->OnLostDevice();
  frame->OnResetDevice();
  RenderFrame();

  frame->Stop();
  frame->Finalize();
  EXPECT_EQ(frame->IsInitialized(), 0);
  EXPECT_EQ(Canvases()->GetLiveCount(), 0u);
  GameRenderPass::InitConfig config{};
  frame->GetInitConfig(config);
  EXPECT_EQ(config.reserved0, 0);
  EXPECT_EQ(config.dynToonCanvasNum, -1);
  EXPECT_EQ(config.reserved2, 1);
  EXPECT_EQ(config.reserved3, 1);
}

// Initialize() makes the seven singletons of the other subsystems and initialises the parts it
// owns (the toon renderer and lights, the bridge, the particles); the point lights, portraits and
// decals wait for the host. Finalize gives every singleton up.
TEST_F(LifecycleFixture, InitializeMakesTheSevenSingletonsAndStartsItsOwnParts) {
  const auto singletons = [] {
    return std::vector<const void*>{Qo::DynToon::DynToonRendererInterface::GetInstancePtr(),
                                    Qo::Game::Common::SceneDynToonLightManager::GetInstancePtr(),
                                    Qo::Game::Common::SceneSSPLManager::GetInstancePtr(),
                                    Qo::PostFx::PostFxInterface::GetInstancePtr(),
                                    Qo::Game::Common::PortraitManager::GetInstancePtr(),
                                    Qo::Game::Common::DecalManager::GetInstancePtr(),
                                    Qo::MassPtcl::MassiveParticlesInterface::GetInstancePtr()};
  };
  for (const void* s : singletons()) EXPECT_EQ(s, nullptr) << "created, not initialised: no singleton yet";

  ASSERT_EQ(frame->Initialize(), 0);
  for (const void* s : singletons()) EXPECT_NE(s, nullptr);
  EXPECT_EQ(frame->dynToonRendererFlag, 1);
  EXPECT_EQ(frame->dynToonLightFlag, 1);
  EXPECT_EQ(Qo::Game::Common::SceneDynToonLightManager::GetInstance().GetIdNum(),
            Qo::Eva::EmDraw::GetInstance()->GetContextNum() + 8);
  EXPECT_EQ(frame->postFxFlag, 1);
  EXPECT_EQ(Qo::PostFx::PostFxInterface::GetInstance().IsInitialized(), 1);
  EXPECT_EQ(frame->massiveParticlesFlag, 1);
  EXPECT_EQ(frame->ssplFlag, 0);
  EXPECT_EQ(frame->portraitFlag, 0);
  EXPECT_EQ(frame->decalFlag, 0);

  frame->Finalize();
  for (const void* s : singletons()) EXPECT_EQ(s, nullptr);
  for (int32_t flag : {frame->dynToonRendererFlag, frame->dynToonLightFlag, frame->postFxFlag,
                       frame->massiveParticlesFlag}) {
    EXPECT_EQ(flag, 0);
  }
}

TEST_F(LifecycleFixture, FrameBracketOpensAndClosesEveryDrawContext) {
  ASSERT_EQ(frame->Initialize(), 0);
  frame->Start(0);
  Qo::Game::Common::GameRenderPassTargetState target;
  target.charaEdgeWidth = 2.5f;
  GameRenderPassState state;
  state.waterEnable = 1;
  frame->GetGRPStateMgr()->UpdateState(state);
  frame->GetGRPStateMgr()->UpdateTargetState(target);

  RenderFrame();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Qo::StandIn::GetCurrentFrame(i), 1u) << "context " << i;
    EXPECT_EQ(Qo::StandIn::GetContextCounters(i).framesPlayed, 1u) << "context " << i;
  }
  // The frame's copies are what the task procedures read.
  GameRenderPassState copied;
  frame->GetCurFrameGameRenderPassState(copied);
  EXPECT_EQ(copied, state);
  Qo::Game::Common::GameRenderPassTargetState copiedTarget;
  frame->GetCurFrameGameRenderPassTargetState(copiedTarget);
  EXPECT_EQ(copiedTarget, target);
  // The other contexts follow context 0's state.
  int32_t test = 0, write = 0;
  Qo::Eva::EmDraw::GetInstance()->GetContext(2)->GetGDC()->GetZBufferState(test, write);
  EXPECT_EQ(test, 1);
  EXPECT_EQ(write, 1);
}

TEST_F(LifecycleFixture, BeginRenderSetsUpTheFrameFromTheFramework) {
  ASSERT_EQ(frame->Initialize(), 0);
  Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
  ASSERT_TRUE(framework->SetClientSize(800, 600));
  ASSERT_TRUE(framework->SetViewport(16, 8, 640, 480));
  Qo::Eva::EmGeDeviceContext* device = Qo::Eva::EmDraw::GetInstance()->GetContext(0)->GetGDC();
  device->SetCullMode(1);
  device->SetBlendState(0, 0x02650265u);
  device->SetZBufferState(0, 0);
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  context->SetMaterialEnable(0);
  context->SetTextureEnable(0);

  frame->BeginRenderPass();
  frame->BeginRender(0);
  uint32_t width = 0, height = 0;
  Qo::Eva::EmDraw::GetInstance()->GetFullScreenSize(width, height);
  EXPECT_EQ(width, 800u);
  EXPECT_EQ(height, 600u);
  Qo::Eva::EmViewportRange viewport{};
  device->GetViewport(viewport);
  EXPECT_EQ(viewport, (Qo::Eva::EmViewportRange{16, 8, 640, 480, 0.0f, 1.0f}));
  EXPECT_EQ(device->GetCullMode(), 2);
  EXPECT_EQ(device->GetBlendState(0), 0x01220122u);
  int32_t depthTest = 0, depthWrite = 0;
  device->GetZBufferState(depthTest, depthWrite);
  EXPECT_EQ(depthTest, 1);
  EXPECT_EQ(depthWrite, 1);
  EXPECT_EQ(context->GetMaterialEnable(), 1);
  EXPECT_EQ(context->GetTextureEnable(), 1);
  EXPECT_EQ(device->GetPendingPriority().subScene, 29) << "the host draws into \"Main\" by default";
  // Without copying, the other contexts keep their own state but their buffers open too.
  Qo::Eva::EmViewportRange other{};
  Qo::Eva::EmDraw::GetInstance()->GetContext(1)->GetGDC()->GetViewport(other);
  EXPECT_NE(other, viewport);
  EXPECT_EQ(Qo::StandIn::GetCurrentFrame(1), 1u);
  frame->EndRender();
}

TEST_F(LifecycleFixture, ConcurrencyLevelZeroReportsButStillInitialises) {
  Qo::Afx::IFramework::GetInstance()->GetProfile().SetInt("System/Job/ConcurrencyLevel", 0);
  EXPECT_EQ(frame->Initialize(), -6);
  EXPECT_EQ(frame->IsInitialized(), 1);
  EXPECT_NE(ColourHandle(0), kNone);
  EXPECT_NE(frame->GetGRPStateMgr(), nullptr);

  // A second Initialize redoes the parts and reports again: the -6 is not hidden.
  const size_t canvases = Canvases()->GetLiveCount();
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  EXPECT_EQ(frame->Initialize(), -6);
  EXPECT_EQ(Canvases()->GetLiveCount(), canvases);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);

  // Once the level is usable, the parts that failed are made.
  Qo::Afx::IFramework::GetInstance()->GetProfile().SetInt("System/Job/ConcurrencyLevel", 4);
  EXPECT_EQ(frame->Initialize(), 0);
}

TEST_F(LifecycleFixture, SecondInitializeOfTheFrameIsIgnored) {
  ASSERT_EQ(frame->Initialize(GameRenderPass::InitConfig{7, 3, 7, 7}), 0);
  Qo::Game::Common::GameRenderPassStateMgr* manager = frame->GetGRPStateMgr();
  const size_t canvases = Canvases()->GetLiveCount();
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();

  EXPECT_EQ(frame->Initialize(GameRenderPass::InitConfig{0, -1, 1, 1}), 0);
  EXPECT_EQ(frame->GetGRPStateMgr(), manager);
  EXPECT_EQ(Canvases()->GetLiveCount(), canvases);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
  GameRenderPass::InitConfig config{};
  frame->GetInitConfig(config);
  EXPECT_EQ(config.dynToonCanvasNum, 3);
}

TEST_F(LifecycleFixture, StartAppliesOnlyToAnInitialisedFrameNotStarted) {
  frame->Start(0);
  EXPECT_EQ(frame->IsStarted(), 0);
  RenderFrame();

  ASSERT_EQ(frame->Initialize(), 0);
  frame->GetMainFrameCapture().MakeTask(ColourHandle(0));
  // Flag 0x1 with default switches: the 50 tasks every schedule has, the palette's, the 6
  // low-resolution ones and the capture task; the second Start would have added the shadows and
  // made every task twice.
  constexpr size_t kTasks = 50u + 1u + 6u + 1u;
  frame->Start(0x1);
  frame->Start(0x20);
  EXPECT_EQ(frame->TaskCount(), kTasks);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), kTasks);

  // Restart keeps the flags of the Start that counted.
  GameRenderPassState state;
  state.postEffectEnable = 1;
  frame->GetGRPStateMgr()->UpdateState(state);
  frame->Restart();
  EXPECT_EQ(frame->TaskCount(), kTasks - 2u + 4u)
      << "post effects leave out \"PreFXAA\" and \"FXAA\" and bring the bridge's four tasks";
  EXPECT_EQ(frame->NeedsRestart(), 0) << "Restart takes the new start copy";
}

TEST_F(LifecycleFixture, RestartBeforeStartDoesNothing) {
  ASSERT_EQ(frame->Initialize(), 0);
  frame->Restart();
  EXPECT_EQ(frame->IsStarted(), 0);
  EXPECT_EQ(frame->NeedsRestart(), 0);
}

TEST_F(LifecycleFixture, FinalizeStopsARunningSchedule) {
  ASSERT_EQ(frame->Initialize(), 0);
  frame->GetMainFrameCapture().MakeTask(ColourHandle(0));
  frame->Start(0);
  RenderFrame();
  frame->Finalize();
  EXPECT_EQ(frame->IsStarted(), 0);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 0u);
  // The host's next frame finds nothing to run rather than released objects.
  RenderFrame();

  // A fresh life on the same object: the capture follows the new canvases. The request still names
  // the first life's source, which died with it: nothing is bound or copied until the host names
  // one that lives.
  ASSERT_EQ(frame->Initialize(), 0);
  frame->Start(0);
  EXPECT_EQ(frame->GetMainFrameCapture().GetCanvasHandle(MAIN_FRAME_CANVAS_TAG_0), ColourHandle(236));
  frame->GetMainFrameCapture().OnCapture(MAIN_FRAME_CANVAS_TAG_0);
  RenderFrame();
  EXPECT_EQ(frame->GetMainFrameCapture().ExistCapture(MAIN_FRAME_CANVAS_TAG_0), 0);
  frame->GetMainFrameCapture().MakeTask(ColourHandle(0));
  RenderFrame();
  EXPECT_EQ(frame->GetMainFrameCapture().ExistCapture(MAIN_FRAME_CANVAS_TAG_0), 1);
}

struct RestartCase {
  const char* what;
  void (*change)(GameRenderPassState& state);
  int expected;
};

TEST_F(LifecycleFixture, NeedsRestartComparesTheScheduleSwitches) {
  const RestartCase cases[] = {
      {"nothing", [](GameRenderPassState&) {}, 0},
      {"postEffectEnable", [](GameRenderPassState& s) { s.postEffectEnable = 1; }, 1},
      {"dynToonEnable", [](GameRenderPassState& s) { s.dynToonEnable = 1; }, 1},
      {"waterEnable", [](GameRenderPassState& s) { s.waterEnable = 1; }, 1},
      {"colorFilterEnable", [](GameRenderPassState& s) { s.colorFilterEnable = 1; }, 1},
      {"ssReflectionEnable", [](GameRenderPassState& s) { s.ssReflectionEnable = 1; }, 1},
      {"massiveParticlesEnable", [](GameRenderPassState& s) { s.massiveParticlesEnable = 1; }, 1},
      {"reflectMirrorDisable", [](GameRenderPassState& s) { s.reflectMirrorDisable = 1; }, 0},
      {"edgeLineDisable", [](GameRenderPassState& s) { s.edgeLineDisable = 1; }, 0},
      {"drawBackDivided", [](GameRenderPassState& s) { s.drawBackDivided = 1; }, 0},
      {"velocityMapDisable", [](GameRenderPassState& s) { s.velocityMapDisable = 1; }, 0},
      {"vfxTranslucentDisable", [](GameRenderPassState& s) { s.vfxTranslucentDisable = 1; }, 0},
      {"frameRate", [](GameRenderPassState& s) { s.frameRate = 30.0f; }, 0},
  };
  ASSERT_EQ(frame->Initialize(), 0);
  EXPECT_EQ(frame->NeedsRestart(), 0) << "before Start";
  frame->Start(0);
  for (const RestartCase& c : cases) {
    GameRenderPassState state;
    c.change(state);
    frame->GetGRPStateMgr()->UpdateState(state);
    EXPECT_EQ(frame->NeedsRestart(), c.expected) << c.what;
  }
  frame->ResetGameRenderPassState();
  EXPECT_EQ(frame->NeedsRestart(), 0);
}

TEST_F(LifecycleFixture, FrameRateBeforeAndAfterInitialize) {
  // Before Initialize there is no state to hold a rate: the default answers, and the resolution
  // controller still takes the new target.
  EXPECT_EQ(frame->GetFrameRate(), 60.0f);
  frame->SetFrameRate(30.0f);
  EXPECT_EQ(frame->GetFrameRate(), 60.0f);
  Qo::Game::Common::DynamicResolutionMgr::Parameters parameters;
  frame->GetDynamicResolutionManager().GetParameters(parameters);
  EXPECT_EQ(parameters.targetFrameRate, 30.0f);

  ASSERT_EQ(frame->Initialize(), 0);
  frame->SetFrameRate(50.0f);
  EXPECT_EQ(frame->GetFrameRate(), 50.0f);
  frame->GetDynamicResolutionManager().GetParameters(parameters);
  EXPECT_EQ(parameters.targetFrameRate, 50.0f);
}

// A rate no frame can run at changes nothing: before, a negative rate reached the resolution
// controller, which then took every frame as too slow and lowered the resolution to its last level.
TEST_F(LifecycleFixture, AFrameRateThatCannotBeMeantChangesNothing) {
  ASSERT_EQ(frame->Initialize(), 0);
  frame->SetFrameRate(30.0f);
  Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(0.025f);  // inside 30 frames a second
  Qo::Game::Common::DynamicResolutionMgr& resolution = frame->GetDynamicResolutionManager();
  for (const float rate : {-30.0f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(rate);
    frame->SetFrameRate(rate);
    EXPECT_EQ(frame->GetFrameRate(), 30.0f);
    Qo::Game::Common::DynamicResolutionMgr::Parameters parameters;
    resolution.GetParameters(parameters);
    EXPECT_EQ(parameters.targetFrameRate, 30.0f);
    resolution.Update(0);
    EXPECT_EQ(resolution.GetCurrentLevel(0), 0u) << "the resolution stays at its first level";
  }
  Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->Unpin();
}

// Load the host appends from its threads counts towards the next resolution update as frame time
// (1/6000 s a unit): 60 units on top of a 0.010 s frame make it 0.020 s, which at 60 frames a second
// raises the level by the five levels at most one update may.
TEST_F(LifecycleFixture, RenderingLoadFromManyThreadsRaisesTheResolutionLevel) {
  ASSERT_EQ(frame->Initialize(), 0);
  frame->SetFrameRate(60.0f);
  Qo::Game::Common::DynamicResolutionMgr& resolution = frame->GetDynamicResolutionManager();
  Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(0.010f);
  resolution.Update(0);
  EXPECT_EQ(resolution.GetCurrentLevel(0), 0u) << "0.010 s alone is fast enough";

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 15; ++i) frame->AppendRenderingLoad(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  resolution.Update(0);
  EXPECT_EQ(resolution.GetCurrentLevel(0), 5u);
  resolution.Update(0);
  EXPECT_EQ(resolution.GetPreviousLevel(0), 5u) << "the load counts once";
  EXPECT_LT(resolution.GetCurrentLevel(0), 5u);
  Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->Unpin();
}

TEST_F(LifecycleFixture, OperationsWithoutEffectChangeNothing) {
  ASSERT_EQ(frame->Initialize(), 0);
  frame->Start(0);
  const Qo::StandIn::ContextCounters before = Qo::StandIn::GetContextCounters(0);
  frame->EndRenderPass();
  frame->OnUpdate();
  frame->OnSyncUpdate();
  frame->updateCanvasSizes(640, 360);
  frame->RegistRenderCallback(nullptr);
  frame->UnregistRenderCallback();
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).recorded, before.recorded);
  EXPECT_EQ(frame->FlipDividedScreenFrame(), 0u) << "no scene: one screen, which stays screen 0";
  EXPECT_EQ(frame->GetDevidedScreenIndex(), 0u);
}

TEST_F(LifecycleFixture, BuildsTheInstancedVertexDeclaration) {
  EXPECT_EQ(frame->BuildInstancedVertexDeclarations(), 1);
  EXPECT_EQ(Qo::Eva::EmVsDeclContainer::GetInstance()->GetInstancedDeclarationCount(), 1u);
  EXPECT_EQ(GameRenderPass::GetScreenBias(4, 2), 0.5f);
}

TEST_F(LifecycleFixture, InitializeSurvivesAnEmptyHeap) {
  // Every allocation of the frame's own part fails: the frame is still "initialised" (the host
  // cannot tell), but nothing it does afterwards may touch what it could not make.
  Qo::HeapDebug::FailAllAllocations(true);
  const Qo::ErrorCode result = frame->Initialize();
  Qo::HeapDebug::FailAllAllocations(false);
  EXPECT_EQ(result, -6);
  EXPECT_EQ(frame->GetGRPStateMgr(), nullptr);
  frame->Start(0);
  RenderFrame();
  EXPECT_EQ(frame->NeedsRestart(), 0);
  frame->Stop();
  frame->Finalize();
}

}  // namespace
}  // namespace rptest
