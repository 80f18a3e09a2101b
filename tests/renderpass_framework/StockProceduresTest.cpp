/*
 * Runs the stock render procedures as engine tasks and checks the draws that come out. Each case
 * fills a State, CreateTasks turns the States into tasks, Run records their commands on context 0,
 * and the simulated frame yields the clears and draws with the state in force at each. The system
 * samplers must exist before the tasks run, because the expected pixel samplers come from slots 60
 * and 62.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FrameworkFixture.h"
#include "qocore/Task.h"
#include "qocore/Technique.h"
#include "renderpass/framework/RenderPassProcedures.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace {

using namespace Qo::RenderPass;
using rptest::P;
using rptest::SimEventKind;

struct StockProceduresTest : rptest::FrameworkFixture {
  void SetUp() override {
    rptest::FrameworkFixture::SetUp();
    // The first value is the task capacity: 16, ample for the four tasks made here.
    const Qo::Eva::EmTaskSystemDesc desc{16, 1, 32, 16, 0};
    system = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    ASSERT_NE(system, nullptr);
    // Has to follow the fixture's SetUp, which finalizes the samplers and would empty the slots
    // again.
    CreateSystemSamplers();
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when there may be no system to
    // release.
    if (system != nullptr) system->Release();
    FinalizeSamplers();
  }
  // The sampler in slot `slot` of the table, as SetSamplerSlot binds it.
  uint32_t SlotSampler(uint32_t slot) {
    // The slot must be filled: an empty one logs no bind, and the last entry would then belong to
    // an earlier call or not exist.
    SetSamplerSlot(context, 0, slot, Qo::GE::kPixelStage);
    return static_cast<uint32_t>(LogEntries(rptest::Opcode::SetSampler).back()->i[2]);
  }
  Qo::Eva::IEmTaskSystem* system = nullptr;
};

// Each stock procedure draws its rectangle under its State's priority with its technique and
// sampler, sized by the State's post param (mode 3 of 1920 x 1080: 480 x 270).
TEST_F(StockProceduresTest, ProceduresDrawTheirPassUnderTheirPriority) {
  Qo::Eva::EmDraw::GetInstance()->SetFullScreenSize(1920, 1080);
  struct Case {
    const char* name;
    Qo::Eva::EmTaskProcedure procedure;
    int32_t subScene;
    const char* technique;  // null: the engine's composite technique 52
    uint32_t samplerSlot;
    int32_t zTest, zWrite, zFunc;
    float set1U, set1V;  // second texture coordinates of the offset blur
  };
  // The binding-only case stays last because the check loop pairs draw i with case i, and that
  // case yields no draw.
  const Case cases[] = {
      {"renderDepthCopy", renderDepthCopy, 21, "DepthToDepth", 62, 1, 1, 8, 0, 0},
      {"renderOffsetBlur", renderOffsetBlur, 52, "NineConeFilter", 60, 0, 0, 4, 0.5f / 480.0f, 0.25f / 270.0f},
      {"renderBlendLowRez", renderBlendLowRez, 54, nullptr, 60, 0, 0, 4, 0, 0},
      {"renderBindingOnly", renderBindingOnly, 41, nullptr, 0, 0, 0, 0, 0, 0},
  };
  const uint32_t target = MakeColourCanvas(480, 270);
  for (const Case& c : cases) {
    State* state = GetNextTaskState();
    state->name = c.name;
    state->key = 0x1000000;
    state->procedure = c.procedure;
    state->subScene = c.subScene;
    state->pass = 2;
    state->PostParam.mode = 3;
    // User floats 5 and 6 are the blur's offsets in pixels; divided by the 480 x 270 size they
    // give the expected second coordinates, 0.5 / 480 and 0.25 / 270.
    state->SetUserFloat(5, 0.5f);
    state->SetUserFloat(6, 0.25f);
    // The clear is part of the begin block, so the binding-only task records one too: four clears
    // against three draws.
    state->beginBlock.flags = BIND_TARGETS | BIND_CLEAR;
    state->beginBlock.colorTarget0 = target;
  }
  // Draws carry sampler handles rather than slot numbers, so both slots are translated before the
  // comparison.
  const uint32_t slot60 = SlotSampler(60), slot62 = SlotSampler(62);
  CreateTasks(system, 0x4000, 512);
  device->BeginCommandBuffer();
  system->Run();
  const auto events = SimulateFrame();

  const auto draws = EventsOf(events, SimEventKind::Draw);
  const auto clears = EventsOf(events, SimEventKind::Clear);
  ASSERT_EQ(clears.size(), std::size(cases));
  ASSERT_EQ(draws.size(), std::size(cases) - 1);  // the binding-only task draws nothing
  EXPECT_EQ(clears.back()->command.priority, P(0, 54, 2, 0));
  EXPECT_EQ(clears.front()->command.priority, P(0, 21, 2, 0));
  Qo::Eva::EmTechniqueContainer* container = Qo::Eva::EmTechniqueContainer::GetInstance();
  for (size_t i = 0; i < draws.size(); ++i) {
    // Draws come in sub-scene order: 21, 52, 54, the order of the table.
    const Case& c = cases[i];
    const auto& draw = *draws[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(draw.command.priority, P(0, c.subScene, 2, 0));
    if (c.technique != nullptr) {
      ASSERT_NE(container->GetName(draw.state.render.technique), nullptr);
      EXPECT_EQ(std::string(container->GetName(draw.state.render.technique)), c.technique);
    } else {
      EXPECT_EQ(draw.state.render.technique, 52);
    }
    EXPECT_EQ(draw.state.samplers[Qo::GE::kPixelStage][0], c.samplerSlot == 60 ? slot60 : slot62);
    EXPECT_EQ(draw.state.render.targetCanvases[0], target);
    EXPECT_EQ(draw.state.render.zTest, c.zTest);
    EXPECT_EQ(draw.state.render.zWrite, c.zWrite);
    EXPECT_EQ(draw.state.render.zFunc, c.zFunc);
    // Factors 2 / 480 and -2 / 270 stretch the pixel rectangle over a range of 2 on each axis,
    // with y turned over.
    EXPECT_NEAR(draw.state.vsConstants[0].x, 2.0f / 480.0f, 1e-9f);
    EXPECT_NEAR(draw.state.vsConstants[1].y, -2.0f / 270.0f, 1e-9f);
    const std::vector<float> vertices = draw.command.DataAsFloats();
    // Four vertices make up the rectangle, so a quarter of the floats is one vertex; the last
    // vertex holds the far corner, 480 by 270.
    const size_t stride = vertices.size() / 4;
    EXPECT_EQ(vertices[3 * stride], 480.0f);
    EXPECT_EQ(vertices[3 * stride + 1], 270.0f);
    // Only a vertex of seven floats has second texture coordinates, read here from floats 5 and 6
    // of the first vertex.
    if (stride == 7) {
      EXPECT_FLOAT_EQ(vertices[5], c.set1U);
      EXPECT_FLOAT_EQ(vertices[6], c.set1V);
    }
  }
}

}  // namespace
