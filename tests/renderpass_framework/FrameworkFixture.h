// The engine stand-in with fresh draw contexts and an empty canvas portfolio, the framework's
// tables reset, and helpers to read what a frame recorded on draw context 0.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Framework.h"
#include "qocore/Sampler.h"
#include "qocore/testing/Simulator.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace rptest {

using Qo::Eva::CommandEntry;
using Qo::Eva::Opcode;
using Qo::Eva::Priority;
using Qo::StandIn::SimEvent;
using Qo::StandIn::SimEventKind;

struct FrameworkFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    Qo::Eva::EmDraw::GetInstance()->SetFullScreenSize(1280, 720);
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetScreenSize(1280, 720));
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetViewport(0, 0, 1280, 720));
    context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    device = context->GetGDC();
    Qo::RenderPass::Initialize();
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
    Qo::RenderPass::FinalizeSamplers();
    // Reused States keep what earlier builders wrote; start every test from the pool defaults,
    // also when the tests share one process.
    for (int i = 0; i < static_cast<int>(Qo::RenderPass::TASK_STATE_POOL_SIZE); ++i) {
      Qo::RenderPass::State* state = Qo::RenderPass::GetTaskState(i);
      Qo::RenderPass::releaseBindSamplers(state->beginBlock);
      Qo::RenderPass::releaseBindSamplers(state->endBlock);
      *state = Qo::RenderPass::State{};
    }
  }

  uint32_t MakeCanvas(int32_t kind, int32_t format, uint32_t width, uint32_t height) {
    Qo::Eva::EmResult result = 0;
    const uint32_t handle =
        Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas({kind, format, 0, width, height, {}}, result);
    EXPECT_EQ(result, 0);
    return handle;
  }
  uint32_t MakeColourCanvas(uint32_t width, uint32_t height) { return MakeCanvas(0, 0, width, height); }
  uint32_t MakeDepthCanvas(uint32_t width, uint32_t height) { return MakeCanvas(2, 7, width, height); }

  // Takes States until the one at `index` and returns it.
  static Qo::RenderPass::State* TakeStates(int index) {
    Qo::RenderPass::State* state = nullptr;
    for (int i = 0; i <= index; ++i) state = Qo::RenderPass::GetNextTaskState();
    return state;
  }

  // Runs a State's BeginRender and EndRender with a host-draw marker between them.
  void Bracket(Qo::RenderPass::State* state, int32_t marker = 1) {
    Qo::RenderPass::RenderTaskWork work{state->index};
    Qo::RenderPass::BeginRender(context, &work);
    Qo::StandIn::RecordHostDraw(context, marker);
    Qo::RenderPass::EndRender(context, &work);
  }

  // Closes the command buffer and simulates the frame it held.
  std::vector<SimEvent> SimulateFrame() {
    device->EndCommandBuffer();
    return Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
  }

  static std::vector<const SimEvent*> EventsOf(const std::vector<SimEvent>& events, SimEventKind kind) {
    std::vector<const SimEvent*> found;
    for (const SimEvent& event : events) {
      if (event.kind == kind) found.push_back(&event);
    }
    return found;
  }

  // Entries of the command log with one of the opcodes, in record order.
  static std::vector<const CommandEntry*> LogEntries(Opcode opcode) {
    std::vector<const CommandEntry*> found;
    for (const CommandEntry& entry : Qo::StandIn::GetCommandLog(0)) {
      if (entry.opcode == opcode) found.push_back(&entry);
    }
    return found;
  }

  static std::vector<Opcode> LogOpcodes() {
    std::vector<Opcode> opcodes;
    for (const CommandEntry& entry : Qo::StandIn::GetCommandLog(0)) opcodes.push_back(entry.opcode);
    return opcodes;
  }

  Qo::Eva::EmDrawContext* context = nullptr;
  Qo::Eva::EmGeDeviceContext* device = nullptr;
};

inline Priority P(int32_t scene, int32_t subScene, int32_t pass, uint32_t user) {
  return {scene, subScene, pass, user};
}

}  // namespace rptest
