#include <gtest/gtest.h>

#include <vector>

#include "FrameworkFixture.h"
#include "qocore/ShaderContext.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace {

using namespace Qo::RenderPass;
using Qo::Eva::EmViewportRange;
using rptest::Opcode;
using rptest::P;
using rptest::Priority;
using rptest::SimEvent;
using rptest::SimEventKind;

struct BeginEndRenderTest : rptest::FrameworkFixture {
  void TearDown() override { Qo::Eva::EmSamplerMemoryPool::SetAbsent(false); }

  // One frame with `state` (in "Main") bracketed around a host-draw marker (1) and a marker (2)
  // after it; `before` is in force when the State begins.
  std::vector<SimEvent> RunFrame(State* state, const EmViewportRange* before = nullptr) {
    state->subScene = SUB_SCENE_MAIN;
    device->BeginCommandBuffer();
    device->ApplyPrioritySet(0, 0, 0, 0);
    if (before != nullptr) device->SetViewport(*before);
    Bracket(state, 1);
    Qo::StandIn::RecordHostDraw(context, 2);
    return SimulateFrame();
  }
  static const SimEvent& Marker(const std::vector<SimEvent>& events, int64_t marker) {
    for (const SimEvent& event : events) {
      if (event.kind == SimEventKind::HostDraw && event.command.i[0] == marker) return event;
    }
    static const SimEvent none{};
    ADD_FAILURE() << "no marker " << marker;
    return none;
  }
};

// Commands between BeginRender and EndRender fall under (0, sub-scene, pass, user): tasks of
// passes 1 and 3 get the user band 4i + 4 to 4i + 7 of their pool index i; the E15 bit moves the
// end block to pass 15 of the sub-scene; afterwards the priority is back at (0, "Main", 0, 0).
TEST_F(BeginEndRenderTest, TasksRecordUnderTheirPriorityAndUserBand) {
  struct Case {
    const char* name;
    int index;
    uint32_t pass;
    uint32_t flags;
    Priority inside, endBlock;
  };
  const Case cases[] = {
      {"pass 1 at index 5", 5, 1, 0, P(0, 37, 1, 24), P(0, 37, 1, 27)},
      {"pass 3 at index 0", 0, 3, 0, P(0, 37, 3, 4), P(0, 37, 3, 7)},
      {"pass 2 has no band", 5, 2, 0, P(0, 37, 2, 0), P(0, 37, 2, 0)},
      {"E15 at pass 2", 5, 2, RENDER_STATE_END_AT_PASS_15, P(0, 37, 2, 0), P(0, 37, 15, 0)},
      {"E15 at pass 1 keeps the band's end", 2, 1, RENDER_STATE_END_AT_PASS_15, P(0, 37, 1, 12), P(0, 37, 15, 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearTaskStates();
    Qo::StandIn::ClearCommandLogs();
    State* state = TakeStates(c.index);
    state->subScene = 37;
    state->pass = c.pass;
    state->renderFlags = c.flags;
    state->beginBlock.flags = BIND_CLEAR;
    state->endBlock.flags = BIND_CLEAR;
    device->ApplyPrioritySet(3, 5, 6, 7);
    Bracket(state);
    Qo::StandIn::RecordHostDraw(context, 2);

    const auto clears = LogEntries(Opcode::ClearBuffer);
    const auto markers = LogEntries(Opcode::HostDraw);
    ASSERT_EQ(clears.size(), 2u);
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(clears[0]->priority, c.inside);
    EXPECT_EQ(markers[0]->priority, c.inside);
    EXPECT_EQ(clears[1]->priority, c.endBlock);
    EXPECT_EQ(markers[1]->priority, P(0, SUB_SCENE_MAIN, 0, 0));
    EXPECT_EQ(device->GetPendingPriority(), P(0, SUB_SCENE_MAIN, 0, 0));
  }
}

// The begin block applies resolve lookup, targets, the viewport they call for, the clear inside
// its own viewport, the viewport again, then the textures with their samplers; the render state
// follows.
TEST_F(BeginEndRenderTest, TheBeginBlockAppliesItsPartsInOrder) {
  const uint32_t target = MakeColourCanvas(64, 32);
  const uint32_t depth = MakeDepthCanvas(64, 32);
  const uint32_t source = MakeColourCanvas(16, 16);
  State* state = GetNextTaskState();
  BindBlock& block = state->beginBlock;
  block.flags = BIND_TARGETS | BIND_CLEAR | BIND_TEXTURES | BIND_CLEAR_VIEWPORT | BIND_RESOLVE;
  block.colorTarget0 = target;
  block.depthTarget = depth;
  block.resolveSource = source;
  block.resolveDestination = target;
  block.viewport = {4, 4, 16, 8, 0.0f, 1.0f};
  block.textureCount = 2;
  block.textures[0] = {source, 3, 1, 1, 2, 2, 2};
  block.textures[1] = {NO_CANVAS, 5, 3, 3, 1, 1, 1};
  createBindSamplers(block);
  state->renderFlags = RENDER_STATE_DEPTH | RENDER_STATE_BLEND;

  device->BeginCommandBuffer();
  Qo::StandIn::ClearCommandLogs();
  RenderTaskWork work{state->index};
  BeginRender(context, &work);
  Qo::StandIn::RecordHostDraw(context, 1);

  const std::vector<Opcode> expected = {Opcode::SetCanvasRenderTarget,
                                        Opcode::SetRenderTarget,
                                        Opcode::SetCanvasDepthStencil,
                                        Opcode::ApplyRenderTarget,
                                        Opcode::SetViewport,
                                        Opcode::SetViewport,
                                        Opcode::ClearBuffer,
                                        Opcode::SetViewport,
                                        Opcode::SetCanvasTexture,
                                        Opcode::SetSampler,
                                        Opcode::SetSampler,
                                        Opcode::SetZBufferState,
                                        Opcode::SetBlendState,
                                        Opcode::SetBlendState,
                                        Opcode::HostDraw};
  EXPECT_EQ(LogOpcodes(), expected);

  const auto events = SimulateFrame();
  const auto clears = EventsOf(events, SimEventKind::Clear);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0]->state.render.viewport, (EmViewportRange{4, 4, 16, 8, 0.0f, 1.0f}));
  const SimEvent& inside = Marker(events, 1);
  EXPECT_EQ(inside.state.render.viewport, (EmViewportRange{0, 0, 64, 32, 0.0f, 1.0f}));
  EXPECT_EQ(inside.state.render.targetCanvases[0], target);
  EXPECT_EQ(inside.state.render.targetCanvases[1], 0u);
  EXPECT_EQ(inside.state.render.depthCanvas, depth);
  EXPECT_EQ(inside.state.stages[3].texture.value, source);
  EXPECT_EQ(inside.state.samplers[Qo::GE::kPixelStage][3], block.samplers[0]);
  EXPECT_EQ(inside.state.samplers[Qo::GE::kPixelStage][5], block.samplers[1]);
}

// The targets' viewport is the size of colour target 0, or of the depth buffer when colour target
// 0 is unbound (0); a kept colour target (0xFFFFFFFF) sets no viewport; the back buffer takes the
// framework's viewport.
TEST_F(BeginEndRenderTest, TheTargetsSetTheViewportOfTheirSize) {
  const uint32_t colour = MakeColourCanvas(64, 32);
  const uint32_t depth = MakeDepthCanvas(48, 24);
  ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetViewport(10, 20, 300, 200));
  struct Case {
    const char* name;
    int32_t backBuffer;
    uint32_t colorTarget0;
    EmViewportRange expected;
    uint32_t expectedTarget;
  };
  const EmViewportRange previous{1, 2, 3, 4, 0.0f, 1.0f};
  const Case cases[] = {
      {"colour target", 0, colour, {0, 0, 64, 32, 0.0f, 1.0f}, colour},
      {"depth only", 0, 0, {0, 0, 48, 24, 0.0f, 1.0f}, 0},
      {"kept colour target", 0, NO_CANVAS, previous, 0},
      {"back buffer", 1, colour, {10, 20, 300, 200, 0.0f, 1.0f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearTaskStates();
    State* state = GetNextTaskState();
    state->beginBlock.flags = BIND_TARGETS;
    state->beginBlock.backBuffer = c.backBuffer;
    state->beginBlock.colorTarget0 = c.colorTarget0;
    state->beginBlock.depthTarget = depth;
    const auto events = RunFrame(state, &previous);
    const auto& render = Marker(events, 1).state.render;
    EXPECT_EQ(render.viewport, c.expected);
    EXPECT_EQ(render.targetCanvases[0], c.expectedTarget);
    EXPECT_EQ(render.backBufferTargets, c.backBuffer != 0);
    EXPECT_EQ(render.depthCanvas, c.backBuffer != 0 ? 0u : depth);
  }
}

// A clear runs inside the block's own viewport (0x8, which wins over 0x10), the full screen
// (0x10) or the targets' viewport, and the viewport in force afterwards is the one before the
// clear. The frame-clear-colour word clears to colour 0 and depth 1.0.
TEST_F(BeginEndRenderTest, ClearsUseTheirViewportAndLeaveThePreviousOne) {
  ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetScreenSize(1920, 1080));
  const uint32_t target = MakeColourCanvas(64, 32);
  const EmViewportRange own{8, 8, 32, 16, 0.0f, 1.0f};
  const EmViewportRange targets{0, 0, 64, 32, 0.0f, 1.0f};
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t frameClearColor;
    bool clears;
    EmViewportRange clearViewport;
    int64_t colour;
    float depth;
  };
  const Case cases[] = {
      {"own viewport", BIND_CLEAR_VIEWPORT | BIND_CLEAR, 0, true, own, 0x80FF00FF, 0.5f},
      {"full screen", BIND_CLEAR_FULL_SCREEN | BIND_CLEAR, 0, true, {0, 0, 1920, 1080, 0.0f, 1.0f}, 0x80FF00FF, 0.5f},
      {"own wins", BIND_CLEAR_VIEWPORT | BIND_CLEAR_FULL_SCREEN | BIND_CLEAR, 0, true, own, 0x80FF00FF, 0.5f},
      {"targets' viewport", BIND_CLEAR, 0, true, targets, 0x80FF00FF, 0.5f},
      {"frame clear colour", BIND_CLEAR, 1, true, targets, 0, 1.0f},
      {"viewport without clear", BIND_CLEAR_VIEWPORT, 0, false, targets, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearTaskStates();
    State* state = GetNextTaskState();
    BindBlock& block = state->beginBlock;
    block.flags = BIND_TARGETS | c.flags;
    block.colorTarget0 = target;
    block.viewport = own;
    block.frameClearColor = c.frameClearColor;
    block.clearMask = 0x0F;
    block.clearColor = 0x80FF00FF;
    block.clearDepth = 0.5f;
    const auto events = RunFrame(state);
    const auto clears = EventsOf(events, SimEventKind::Clear);
    ASSERT_EQ(clears.size(), c.clears ? 1u : 0u);
    if (c.clears) {
      EXPECT_EQ(clears[0]->state.render.viewport, c.clearViewport);
      EXPECT_EQ(clears[0]->command.i[0], 0x0F);
      EXPECT_EQ(clears[0]->command.i[1], c.colour);
      EXPECT_EQ(clears[0]->command.f[0], c.depth);
    }
    EXPECT_EQ(Marker(events, 1).state.render.viewport, targets);
  }
}

// Each render-state bit is applied in BeginRender and restored to the engine default in EndRender,
// whatever was in force before; a State without bits and blocks records nothing of its own.
TEST_F(BeginEndRenderTest, RenderStateIsAppliedAndRestoredToTheDefaults) {
  State* state = GetNextTaskState();
  state->renderFlags = RENDER_STATE_DEPTH | RENDER_STATE_STENCIL | RENDER_STATE_BLEND | RENDER_STATE_CULL |
                       RENDER_STATE_COLOR_MASK | RENDER_STATE_FRUSTUM_CULLING | RENDER_STATE_MRT_GLARE |
                       RENDER_STATE_MRT_DEPTH;
  state->depthTest = 0;
  state->depthWrite = 0;
  state->stencilEnable = 1;
  state->stencilRef = 128;
  state->stencilCmp = 6;
  state->stencilMaskA = 0x80;
  state->stencilMaskB = 0x40;
  state->stencilOps[0] = 2;
  state->stencilOps[1] = 3;
  state->stencilOps[2] = 4;
  state->blend = 0x02210225u;
  state->cullMode = 1;
  state->colorMask = 7;
  state->mrtColorMask = 3;
  const Qo::Eva::EmMatrix view{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}};
  context->GetShaderContext()->SetViewMatrix(view);

  device->BeginCommandBuffer();
  device->SetCullMode(0);  // not the default: EndRender restores the default, not this
  Qo::StandIn::ClearCommandLogs();
  Bracket(state, 1);
  Qo::StandIn::RecordHostDraw(context, 2);
  const auto events = SimulateFrame();

  const auto& inside = Marker(events, 1).state.render;
  EXPECT_EQ(inside.zTest, 0);
  EXPECT_EQ(inside.zWrite, 0);
  EXPECT_EQ(inside.stencilEnable, 1);
  EXPECT_EQ(inside.stencilRef, 128);
  EXPECT_EQ(inside.stencilCmp, 6);
  EXPECT_EQ(inside.stencilMaskA, 0x80u);
  EXPECT_EQ(inside.stencilMaskB, 0x40u);
  EXPECT_EQ(inside.stencilOps, (std::array<int32_t, 3>{2, 3, 4}));
  EXPECT_EQ(inside.blend, (std::array<uint32_t, 2>{0x02210225u, 0x02210225u}));
  EXPECT_EQ(inside.cull, 1);
  EXPECT_EQ(inside.colorMask, 7u);
  EXPECT_EQ(inside.colorMaskMrt[1], 3u);
  EXPECT_EQ(Marker(events, 2).state.render, Qo::StandIn::StateSnapshot().render);

  const auto switches = [](Opcode opcode) {
    std::vector<int64_t> values;
    for (const auto* entry : LogEntries(opcode)) values.push_back(entry->i[0]);
    return values;
  };
  EXPECT_EQ(switches(Opcode::SetMrtGlareEnable), (std::vector<int64_t>{1, 0}));
  EXPECT_EQ(switches(Opcode::SetMrtDepthEnable), (std::vector<int64_t>{1, 0}));
  const auto culling = LogEntries(Opcode::SetFrustumCullingEnable);
  ASSERT_EQ(culling.size(), 2u);
  EXPECT_EQ(culling[0]->i[0], 1);
  EXPECT_NE(culling[0]->i[1], 0);
  EXPECT_EQ(culling[0]->DataAsFloats()[12], 5.0f);
  EXPECT_EQ(culling[1]->i[0], 0);

  Qo::StandIn::ClearCommandLogs();
  State* bare = GetNextTaskState();
  Bracket(bare, 3);
  EXPECT_EQ(LogOpcodes(), (std::vector<Opcode>{Opcode::HostDraw}));
}

// Textures bind their canvases and samplers; an entry without canvas still gets its sampler. A
// count above the eight entries binds the eight; without a sampler pool only the canvases bind.
TEST_F(BeginEndRenderTest, TexturesBindAtMostEightEntries) {
  const uint32_t source = MakeColourCanvas(16, 16);
  State* state = GetNextTaskState();
  BindBlock& block = state->beginBlock;
  block.flags = BIND_TEXTURES;
  block.textureCount = 12;
  for (int i = 0; i < 8; ++i) block.textures[i] = {i % 2 == 0 ? source : NO_CANVAS, i, 1, 1, 2, 2, 2};
  createBindSamplers(block);

  Bracket(state);
  EXPECT_EQ(LogEntries(Opcode::SetCanvasTexture).size(), 4u);
  const auto samplers = LogEntries(Opcode::SetSampler);
  ASSERT_EQ(samplers.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(samplers[i]->i[0], Qo::GE::kPixelStage);
    EXPECT_EQ(samplers[i]->i[1], i);
    EXPECT_EQ(samplers[i]->i[2], block.samplers[i]);
  }

  Qo::StandIn::ClearCommandLogs();
  Qo::Eva::EmSamplerMemoryPool::SetAbsent(true);
  Bracket(state);
  EXPECT_EQ(LogEntries(Opcode::SetCanvasTexture).size(), 4u);
  EXPECT_TRUE(LogEntries(Opcode::SetSampler).empty());
  EXPECT_EQ(GetLodViewportTextureEnable(), 0);
}

// A work record that names no State of the pool is ignored.
TEST_F(BeginEndRenderTest, WorkOutsideThePoolRecordsNothing) {
  GetNextTaskState()->beginBlock.flags = BIND_CLEAR;
  for (int32_t index : {-1, 128, 1 << 30}) {
    RenderTaskWork work{index};
    BeginRender(context, &work);
    EndRender(context, &work);
  }
  BeginRender(context, nullptr);
  EndRender(context, nullptr);
  RenderTaskWork valid{0};
  BeginRender(nullptr, &valid);
  EXPECT_TRUE(Qo::StandIn::GetCommandLog(0).empty());
}

}  // namespace
