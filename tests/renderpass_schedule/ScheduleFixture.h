// A render pass on the engine stand-in (fresh draw contexts, an empty canvas portfolio, a client
// area of 64 x 36) with helpers to start a schedule under given switches and to read its States.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "EngineScreen.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Framework.h"
#include "qocore/Heap.h"
#include "qocore/Sampler.h"
#include "qocore/Task.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace rptest {

using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::GameRenderPassState;

// Runs a render pass on a clean screen for each test and reads back the schedule it builds. SetUp
// resets the screen and settings before it creates and initialises the pass; StartWith then puts
// the switches into the state manager and starts the pass under the given flags. States,
// ColourHandle and DepthHandle read the framework's global State pool and canvas table, so their
// results belong to the latest start and to the canvases that exist at the time of the call.
class ScheduleProbe : public GameRenderPass {
 public:
  using GameRenderPass::make;
  using GameRenderPass::makeScreenSpaceReflexImageTask;
  using GameRenderPass::releaseCanvas;
  Qo::Eva::IEmTaskSystem* TaskSystem() const { return taskSystem; }
};

// Stands both for a target that a block leaves alone and for a failed canvas lookup; unbinding a
// target is the different value 0.
constexpr uint32_t kNone = 0xFFFFFFFFu;

struct ScheduleFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(rptest::ResetEngineScreen(3, kWidth, kHeight));
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
    Qo::Afx::IFramework::GetInstance()->GetProfile().SetInt("System/Job/ConcurrencyLevel", 4);
    common_render_settings::SetShadowMapMultiplier(0);
    frame = new (nullptr, -1, nullptr) ScheduleProbe();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Initialize(), 0);
  }

  void TearDown() override {
    delete frame;
    frame = nullptr;
    // Counted after the delete, so a canvas that the pass still holds once destroyed fails the
    // test that left it behind.
    EXPECT_EQ(Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount(), 0u);
  }

  void SetState(const GameRenderPassState& state) { frame->GetGRPStateMgr()->UpdateState(state); }

  // Starts the schedule with these switches and flags (stopping a running one first).
  void StartWith(const GameRenderPassState& state, uint32_t flags) {
    // The running schedule is stopped before the switches change, so one test can go through many
    // configurations on the same pass.
    if (frame->IsStarted() != 0) frame->Stop();
    SetState(state);
    frame->Start(flags);
  }

  static std::vector<Qo::RenderPass::State*> States() {
    std::vector<Qo::RenderPass::State*> states;
    // The pointers lead into the pool, whose entries the next start hands out again, so fetch a
    // new list after each StartWith.
    for (uint32_t i = 0; i < Qo::RenderPass::GetTaskStateCount(); ++i)
      states.push_back(Qo::RenderPass::GetTaskState(static_cast<int>(i)));
    return states;
  }

  static uint32_t ColourHandle(uint32_t id) {
    const Qo::RenderPass::CanvasHelperBase* table = Qo::RenderPass::GetCanvasHelper();
    // Tests may release the canvases, so a missing table gives kNone just as an unknown id does.
    const Qo::RenderPass::CanvasInfo* info = table ? table->GetCanvasInfoList().GetColorBufferInfo(id) : nullptr;
    return info != nullptr ? info->GetHandle() : kNone;
  }
  static uint32_t DepthHandle(uint32_t id) {
    const Qo::RenderPass::CanvasHelperBase* table = Qo::RenderPass::GetCanvasHelper();
    const Qo::RenderPass::CanvasInfo* info = table ? table->GetCanvasInfoList().GetDepthBufferInfo(id) : nullptr;
    return info != nullptr ? info->GetHandle() : kNone;
  }

  static constexpr uint32_t kWidth = 64, kHeight = 36;
  ScheduleProbe* frame = nullptr;
};

}  // namespace rptest
