#include <gtest/gtest.h>

#include <cstring>

#include "EngineFixture.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"
#include "qocore/Sampler.h"
#include "qocore/Technique.h"
#include "qocore/testing/Simulator.h"

namespace {

using Qo::Eva::EmCanvasPortfolio;
using Qo::GE::Engine;
using Qo::StandIn::SimEvent;
using Qo::StandIn::SimEventKind;
using Qo::StandIn::TextureBinding;

// Writes (1, 2, 3, 4) to the address in the first payload word.
uint32_t FillConstant(const uint64_t* command) {
  float* target = nullptr;
  std::memcpy(&target, command + 2, sizeof(target));
  const float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  std::memcpy(target, values, sizeof(values));
  return 0;
}

struct SimulatorTest : qotest::EngineFixture {
  void SetUp() override {
    qotest::EngineFixture::SetUp();
    EmCanvasPortfolio::GetInstance()->Reset();
    commandId = Engine::GetInstance()->RegisterUserCommand(FillConstant);
    ASSERT_LT(commandId, Engine::kMaxUserCommands);
    Qo::Eva::EmResult result = 0;
    target = EmCanvasPortfolio::GetInstance()->CreateAddCanvas({0, 0, 0, 64, 32, {}}, result);
    source = EmCanvasPortfolio::GetInstance()->CreateAddCanvas({0, 0, 0, 64, 32, {}}, result);
    sampler = Qo::Eva::EmSamplerMemoryPool::GetInstance()->CreateAddSampler(
        {2, 2, 2, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, -1.0f, 1.0f});
  }
  void TearDown() override {
    Engine::GetInstance()->RemoveUserCommand(commandId);
    Qo::Eva::EmSamplerMemoryPool::GetInstance()->SafeRemove(sampler);
    EmCanvasPortfolio::GetInstance()->Reset();
  }

  // Records a frame out of stream order: the copy draw of sub-scene 29 first, then a shadow clear
  // of sub-scene 10 that also switches culling off, then the update of sub-scene 1 that fills the
  // constant the draw reads by address.
  void RecordFrame() {
    device->BeginCommandBuffer();
    device->ApplyPrioritySet(0, 29, 0, 0);
    EmCanvasPortfolio::GetInstance()->SetRenderTarget(draw, 0, target);
    EmCanvasPortfolio::GetInstance()->SetTexture(draw, 0, source);
    Qo::Eva::EmSamplerMemoryPool::GetInstance()->SetSampler(draw, Qo::GE::kPixelStage, 0, sampler);
    device->SetBlendState(0, 0x05220522);
    Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(draw, 52);
    Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(draw, 2, -1);
    const float matrix[16] = {2.0f / 64, 0, 0, -1, 0, -2.0f / 32, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    device->SetVertexShaderConstantF(0, matrix, 4);
    constant = static_cast<float*>(device->AllocCommandBuffer(16, 16));
    for (int k = 0; k < 4; ++k) constant[k] = -1.0f;  // until the user command fills it
    device->SetPixelShaderConstantDirectF(110, constant, 1);
    const float strip[4 * 5] = {0, 0, 0, 0, 0, 0, 32, 0, 0, 1, 64, 0, 0, 1, 0, 64, 32, 0, 1, 1};
    device->DrawPrimitiveDirect(5, 2, strip, 20);
    device->ApplyPrioritySet(0, 29, 0, 1);
    Qo::StandIn::RecordHostDraw(draw, 3);

    device->ApplyPrioritySet(0, 10, 0, 0);
    device->SetCullMode(0);
    device->SetBlendState(0, 0x01220122);
    device->ClearBuffer(0x3F, 0xFF000000u, 1.0f, 0);

    device->ApplyPrioritySet(0, 1, 0, 0);
    void* payload = device->GetGeDevice()->SetUserCommand(commandId, 8);
    std::memcpy(payload, &constant, sizeof(constant));
    device->EndCommandBuffer();
  }

  uint32_t commandId = 0, target = 0, source = 0, sampler = 0;
  float* constant = nullptr;
};

TEST_F(SimulatorTest, EventsCarryTheStateInForceInStreamOrder) {
  RecordFrame();
  const std::vector<SimEvent> events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, SimEventKind::UserCommand);
  EXPECT_EQ(events[1].kind, SimEventKind::Clear);
  EXPECT_EQ(events[2].kind, SimEventKind::Draw);
  EXPECT_EQ(events[3].kind, SimEventKind::HostDraw);
  EXPECT_EQ(events[3].command.i[0], 3);

  // The clear plays before the draw's bindings: the back buffer, the default blend.
  const auto& clear = events[1].state;
  EXPECT_TRUE(clear.render.backBufferTargets);
  EXPECT_EQ(clear.render.blend[0], 0x01220122u);
  EXPECT_EQ(clear.render.technique, -1);

  // The draw sees its own bindings and, although recorded before it, the cull mode set in the
  // earlier sub-scene.
  const auto& state = events[2].state;
  EXPECT_EQ(state.render.cull, 0);
  EXPECT_FALSE(state.render.backBufferTargets);
  EXPECT_EQ(state.render.targetCanvases[0], target);
  EXPECT_EQ(state.stages[0].texture, (TextureBinding{TextureBinding::Canvas, source}));
  EXPECT_EQ(state.samplers[Qo::GE::kPixelStage][0], sampler);
  EXPECT_EQ(state.render.blend[0], 0x05220522u);
  EXPECT_EQ(state.render.technique, 52);
  EXPECT_EQ(state.drawTechnique, 52);
  EXPECT_EQ(clear.drawTechnique, -1);
  EXPECT_EQ(state.render.vertexDeclaration, 2);
  EXPECT_FLOAT_EQ(state.vsConstants[0].x, 2.0f / 64);
  EXPECT_FLOAT_EQ(state.vsConstants[1].w, 1.0f);
  EXPECT_EQ(events[2].command.data.size(), 4u * 20u);
  EXPECT_EQ(events[3].state.render.technique, 52);
}

// During playback the direct constant is read after the user command of sub-scene 1 filled it.
TEST_F(SimulatorTest, PlaybackSimulatesWithTheValuesReadAtPlayback) {
  RecordFrame();
  const uint32_t frame = Qo::StandIn::GetCurrentFrame(0);
  const auto before = Qo::StandIn::SimulateFrame(0, frame);
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(before[2].state.psConstants[110].x, -1.0f);  // the user command has not run yet

  Engine::GetInstance()->Playback();
  uint32_t playedFrame = 0;
  const auto played = Qo::StandIn::GetPlayedEvents(0, &playedFrame);
  EXPECT_EQ(playedFrame, frame);
  ASSERT_EQ(played.size(), 4u);
  EXPECT_EQ(played[2].state.psConstants[110], (Qo::Eva::EmVector{1.0f, 2.0f, 3.0f, 4.0f}));
  EXPECT_EQ(played[0].command.pointer, nullptr);  // it pointed into the freed frame memory
  // The frame's memory is gone; it can no longer be simulated from the log.
  EXPECT_TRUE(Qo::StandIn::SimulateFrame(0, frame).empty());
  EXPECT_TRUE(Qo::StandIn::SimulateFrame(7, 1).empty());
}

// Each frame starts from the engine defaults, whatever the previous frame left in force.
TEST_F(SimulatorTest, EveryFrameStartsFromTheDefaults) {
  RecordFrame();
  Engine::GetInstance()->Playback();
  device->BeginCommandBuffer();
  device->ClearBuffer(0x0F, 0, 1.0f, 0);
  device->EndCommandBuffer();
  const auto events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
  ASSERT_EQ(events.size(), 1u);
  const Qo::StandIn::StateSnapshot defaults;
  EXPECT_EQ(events[0].state.render, defaults.render);
  EXPECT_EQ(events[0].state.samplers, defaults.samplers);
}

}  // namespace
