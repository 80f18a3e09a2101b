// The engine stand-in with fresh draw contexts, an empty canvas portfolio and a concurrency level
// of 4, and a render pass made the way CreateInstance makes it. FrameProbe opens the protected
// parts that the tests look at.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Heap.h"
#include "qocore/Sampler.h"
#include "qocore/Task.h"
#include "qocore/Technique.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace rptest {

using Qo::Game::Common::GameRenderPass;

// Gives each test a render pass that is constructed but not initialised, so the test itself
// decides when to call Initialize, Start and Finalize. SetUp puts the process-wide singletons into
// a known state and notes the live heap blocks; TearDown deletes the pass and compares against
// that count. The static lookups lead from a canvas id through the helper's table to a handle, and
// from the handle to the engine's record.
class FrameProbe : public GameRenderPass {
 public:
  using GameRenderPass::createCanvas;
  using GameRenderPass::makePortraitInitConfig;
  using GameRenderPass::makePostFxInitConfig;
  using GameRenderPass::portraitConfig;
  using GameRenderPass::postFxConfig;
  using GameRenderPass::releaseCanvas;
  using GameRenderPass::dynToonRendererConfig;
  using GameRenderPass::dynToonRendererFlag;
  using GameRenderPass::decalFlag;
  using GameRenderPass::dynToonLightFlag;
  using GameRenderPass::massiveParticlesFlag;
  using GameRenderPass::portraitFlag;
  using GameRenderPass::postFxFlag;
  using GameRenderPass::ssplFlag;

  // Zero also covers a pass with no task system.
  size_t TaskCount() const { return taskSystem != nullptr ? taskSystem->GetTaskCount() : 0; }
  size_t RunCount() const { return taskSystem != nullptr ? taskSystem->GetRunLog().size() : 0; }
};

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct LifecycleFixture : ::testing::Test {
  void SetUp() override {
    // A failed ASSERT leaves SetUp and skips the test body, but TearDown still runs, with frame
    // null.
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    // The portfolio outlives a test, so canvases left by an earlier one would spoil the live
    // count.
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    ASSERT_TRUE(framework->SetClientSize(1280, 720));
    ASSERT_TRUE(framework->SetViewport(0, 0, 1280, 720));
    // Set anew each time because a test may leave 0 in the shared profile, which makes Initialize
    // return -6.
    framework->GetProfile().SetInt("System/Job/ConcurrencyLevel", 4);
    common_render_settings::SetShadowMapMultiplier(1);
    // Counted before the pass is allocated, so its own block must be returned too.
    heapBlocksBefore = Qo::HeapDebug::GetLiveBlockCount();
    frame = new (nullptr, -1, nullptr) FrameProbe();
    ASSERT_NE(frame, nullptr);
  }

  void TearDown() override {
    // Tests may end with the pass still started, so the counts below also check the destructor's
    // clean-up.
    delete frame;
    frame = nullptr;
    // Everything the frame made goes with it: blocks, canvases, samplers.
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), heapBlocksBefore);
    EXPECT_EQ(Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount(), 0u);
  }

  static Qo::Eva::EmCanvasPortfolio* Canvases() { return Qo::Eva::EmCanvasPortfolio::GetInstance(); }

  // The description and size the engine holds for a handle.
  static Qo::Eva::EmCanvasPortfolio::CanvasRecord Record(uint32_t handle) {
    Qo::Eva::EmCanvasPortfolio::CanvasRecord record{};
    // ASSERT cannot be used in a function that returns a value; on failure the test goes on with
    // the zeroed record.
    EXPECT_TRUE(Canvases()->GetRecord(handle, record)) << "handle " << handle;
    return record;
  }

  static const Qo::RenderPass::CanvasInfoList& Table() {
    return Qo::RenderPass::GetCanvasHelper()->GetCanvasInfoList();
  }
  // Ask again after a Finalize and Initialize, as an old handle may name a dead canvas.
  static uint32_t ColourHandle(uint32_t id) {
    const Qo::RenderPass::CanvasInfo* info = Table().GetColorBufferInfo(id);
    return info != nullptr ? info->GetHandle() : kNone;
  }
  static uint32_t DepthHandle(uint32_t id) {
    const Qo::RenderPass::CanvasInfo* info = Table().GetDepthBufferInfo(id);
    return info != nullptr ? info->GetHandle() : kNone;
  }

  // One frame in the host's order, played by the device.
  void RenderFrame() {
    frame->BeginRenderPass();
    // With 1 the other contexts take over context 0's state; with 0 they keep their own.
    frame->BeginRender(1);
    frame->OnRender();
    frame->EndRender();
    frame->EndRenderPass();
    Qo::GE::Engine::GetInstance()->Playback();
    frame->OnSync();
    frame->OnSyncRender();
  }

  size_t heapBlocksBefore = 0;
  FrameProbe* frame = nullptr;
};

}  // namespace rptest
