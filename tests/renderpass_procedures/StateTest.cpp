// Procedures shown in the state simulator's snapshots: the techniques, constants, samplers,
// targets and render state in force at their draws and at host-draw markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProceduresFixture.h"
#include "renderpass/framework/SceneMaskStencil.h"

namespace {

using Qo::Eva::EmVector;
using rptest::GameRenderPass;
using rptest::GameRenderPassState;
using rptest::GameRenderPassTargetState;
using rptest::SimEvent;
using rptest::SimEventKind;

constexpr uint32_t kLowRez = GameRenderPass::START_FLAG_LOW_REZ;

struct StateTest : rptest::ProceduresFixture {
  static std::vector<const SimEvent*> At(const std::vector<SimEvent>& events, int32_t subScene, int32_t pass,
                                         SimEventKind kind = SimEventKind::Draw) {
    std::vector<const SimEvent*> found;
    for (const SimEvent& e : events) {
      if (e.kind == kind && e.command.priority.subScene == subScene && e.command.priority.pass == pass)
        found.push_back(&e);
    }
    return found;
  }
  // Every command of the last recorded frame under a sub-scene and pass.
  static size_t CommandsAt(int32_t subScene, int32_t pass) {
    size_t n = 0;
    for (const Qo::Eva::CommandEntry* e : Qo::StandIn::GetDeviceStream(0, Qo::StandIn::GetCurrentFrame(0))) {
      if (e->priority.subScene == subScene && e->priority.pass == pass) ++n;
    }
    return n;
  }
};

void ExpectVector(const EmVector& got, const EmVector& want, const char* what) {
  EXPECT_FLOAT_EQ(got.x, want.x) << what << ".x";
  EXPECT_FLOAT_EQ(got.y, want.y) << what << ".y";
  EXPECT_FLOAT_EQ(got.z, want.z) << what << ".z";
  EXPECT_FLOAT_EQ(got.w, want.w) << what << ".w";
}

// "EdgeLine" draws into "VFX Chara Edgeline Map" as target 2 (green channel only) with its edge
// constants; the offsets follow the display size and the edge width; switched off it records
// nothing.
TEST_F(StateTest, EdgeLineConstantsFollowTheDisplayAndTheEdgeWidth) {
  struct Case {
    uint32_t displayW, displayH;
    float width;
    EmVector c111;
  };
  // The rectangle is the 64 x 36 client area.
  const Case cases[] = {
      {64, 36, 0.5f, {0.5f / 1280.0f, 0.5f / 720.0f, 3.0f, 0.6f}},
      {1280, 720, 2.0f, {2.0f / 64.0f, 2.0f / 36.0f, 3.0f, 0.6f}},
  };
  StartWith({}, 0);
  const uint32_t slot0 = SlotSampler(0);
  for (const Case& c : cases) {
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetScreenSize(c.displayW, c.displayH));
    GameRenderPassTargetState target;
    target.charaEdgeWidth = c.width;
    SetTargetState(target);
    const auto events = SimulatedFrame();
    const auto draws = At(events, 29, 5);
    ASSERT_EQ(draws.size(), 1u);
    const SimEvent& d = *draws[0];
    EXPECT_EQ(TechniqueName(d.state.drawTechnique), "AGE_TEST_EDGELINE_MRT");
    ExpectVector(d.state.psConstants[110], {0.0f, 9.0f, 3.0f, 0.6f}, "c110");
    ExpectVector(d.state.psConstants[111], c.c111, "c111");
    EXPECT_EQ(d.state.render.targetCanvases[2], ColourHandle(7));
    EXPECT_EQ(d.state.render.colorMaskMrt[2], 2u);
    EXPECT_EQ(d.state.samplers[Qo::GE::kPixelStage][0], slot0);
  }
  GameRenderPassState off;
  off.edgeLineDisable = 1;
  SetState(off);
  SimulatedFrame();
  const auto offEvents = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
  EXPECT_TRUE(At(offEvents, 29, 5).empty());
  // "StageMainOpaqueEnd" shares the priority; it records only its stencil reset.
  for (const Qo::Eva::CommandEntry* e : Qo::StandIn::GetDeviceStream(0, Qo::StandIn::GetCurrentFrame(0))) {
    if (e->priority.subScene == 29 && e->priority.pass == 5) {
      EXPECT_NE(e->opcode, Qo::Eva::Opcode::ApplyTechnique) << "edge line recorded while disabled";
    }
  }
}

// "BgEdgeLine": the technique by mode and "_HF" word, its constants and depth ramps; switched off,
// or with a mode outside 0..5, it records nothing.
TEST_F(StateTest, BgEdgeLineTechniqueAndRamps) {
  GameRenderPassState on;
  on.bgEdgeLineEnable = 1;
  StartWith(on, 0);
  const char* techniques[6][2] = {
      {"KOLM_BG_EDGELINE_RGB", "KOLM_BG_EDGELINE_RGB_HF"},
      {"KOLM_BG_EDGELINE_RGB_SUB", "KOLM_BG_EDGELINE_RGB_SUB_HF"},
      {"KOLM_BG_EDGELINE_LAP", "KOLM_BG_EDGELINE_LAP_HF"},
      {"KOLM_BG_EDGELINE_LAP_SUB", "KOLM_BG_EDGELINE_LAP_SUB_HF"},
      {"KOLM_BG_EDGELINE_RGB_QC_SUB", "KOLM_BG_EDGELINE_RGB_QC_SUB_HF"},
      {"KOLM_BG_EDGELINE_RGB_QCC_SUB", "KOLM_BG_EDGELINE_RGB_QCC_SUB_HF"},
  };
  for (int32_t mode = 0; mode < 6; ++mode) {
    for (int32_t hf = 0; hf < 2; ++hf) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " hf " + std::to_string(hf));
      GameRenderPassTargetState t;
      t.bgEdgeMode = mode;
      t.bgEdgeHalfForm = hf;
      t.bgColor[0] = 0.1f, t.bgColor[1] = 0.2f, t.bgColor[2] = 0.3f, t.bgEdgeParamW = 0.4f;
      t.bgEdgeParams[0] = 5.0f, t.bgEdgeParams[3] = 6.0f, t.bgEdgeScale = 7.0f;
      // Ramps on for odd modes: the first from 10 to 30, the second from 2 to 4.
      const bool ramps = mode % 2 == 1;
      t.bgEdgeRamp1Enable = t.bgEdgeRamp2Enable = ramps ? 1 : 0;
      t.bgEdgeRamp1Start = 10.0f, t.bgEdgeRamp1End = 30.0f, t.bgEdgeRamp1Y = 0.7f;
      t.bgEdgeRamp2Start = 2.0f, t.bgEdgeRamp2End = 4.0f;
      SetTargetState(t);
      const auto events = SimulatedFrame();
      const auto draws = At(events, 32, 5);
      ASSERT_EQ(draws.size(), 1u);
      const auto& st = draws[0]->state;
      EXPECT_EQ(TechniqueName(st.drawTechnique), techniques[mode][hf]);
      ExpectVector(st.psConstants[1], {0.1f, 0.2f, 0.3f, 0.4f}, "c1");
      ExpectVector(st.psConstants[110], {5.0f, 1.0f, 1.0f, 6.0f}, "c110");
      ExpectVector(st.psConstants[111], {7.0f, 0.0f, 0.0f, 0.0f}, "c111");
      if (ramps) {
        ExpectVector(st.psConstants[112], {0.0f, 0.7f, 1.5f, -0.05f}, "c112");
        ExpectVector(st.psConstants[113], {0.0f, 0.0f, 2.0f, -0.5f}, "c113");
      } else {
        ExpectVector(st.psConstants[112], {0.0f, 0.0f, 0.0f, 0.0f}, "c112");
        ExpectVector(st.psConstants[113], {0.0f, 0.0f, 1.0f, 0.0f}, "c113");
      }
    }
  }
  for (int32_t mode : {-1, 6, 0x7FFFFFFF}) {
    GameRenderPassTargetState t;
    t.bgEdgeMode = mode;
    SetTargetState(t);
    SimulatedFrame();
    EXPECT_EQ(CommandsAt(32, 5), 0u) << "mode " << mode;
  }
  SetTargetState({});
  SetState({});
  SimulatedFrame();
  EXPECT_EQ(CommandsAt(32, 5), 0u) << "switched off";
  // The mask before it always records.
  EXPECT_GT(CommandsAt(32, 2), 0u);
}

// "SS Reflection Image": c111 from the inverse projection, the plane y = 0 in view space in c112
// and its distance in c113.
TEST_F(StateTest, SSReflectionImageConstants) {
  GameRenderPassState s;
  s.ssReflectionEnable = 1;
  StartWith(s, 0);
  const float sx = 1.5f, sy = 2.0f, n = 0.5f, f = 100.0f;
  Qo::Eva::EmMatrix projection{};
  projection.m[0][0] = sx;
  projection.m[1][1] = sy;
  projection.m[2][2] = f / (f - n);
  projection.m[2][3] = 1.0f;
  projection.m[3][2] = -n * f / (f - n);
  struct Case {
    float viewY;  // translation of the view's row 3
    EmVector c112, c113;
  };
  const Case cases[] = {{0.0f, {0, 1, 0, 0}, {0, 0, 0, 0}}, {-5.0f, {0, 1, 0, 5}, {5, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("view y " + std::to_string(c.viewY));
    const auto events = SimulatedFrame([&](Qo::Eva::EmDrawContext* context) {
      Qo::StandIn::SetShaderCamera(*context->GetShaderContext(), projection, n, f);
      Qo::Eva::EmMatrix view = Qo::Eva::EmMathConst::mIdentity;
      view.m[3][1] = c.viewY;
      context->GetShaderContext()->SetViewMatrix(view);
    });
    const auto draws = At(events, 36, 1);
    ASSERT_EQ(draws.size(), 1u);
    const auto& st = draws[0]->state;
    EXPECT_EQ(TechniqueName(st.drawTechnique), "SSReflectionScreen");
    const EmVector& c111 = st.psConstants[111];
    EXPECT_NEAR(c111.x, 1.0f / sx, 1e-6f);
    EXPECT_NEAR(c111.y, 1.0f / sy, 1e-6f);
    EXPECT_NEAR(c111.z, 1.0f, 1e-6f);
    EXPECT_NEAR(c111.w, 1.0f / n, 1e-5f);
    ExpectVector(st.psConstants[112], c.c112, "c112");
    ExpectVector(st.psConstants[113], c.c113, "c113");
    // The view-position rectangle puts its own size there last: (rw, rh, near, far).
    ExpectVector(st.vsConstants[43], {640.0f, 45.0f, n, f}, "VS c43");
    EXPECT_EQ(st.render.targetCanvases[0], ColourHandle(219));
  }
}

// The depth copies: "DepthBuf To PfxDepth" writes "Depth Map PostFx" from "Main Depth" with
// sampler slot 3 and VS c43 = (sw, sh, near, far); its reset unbinds stage 10 first. The
// low-resolution "Copy Pfx Depth" tasks copy into their shrunk maps.
TEST_F(StateTest, DepthCopies) {
  StartWith({}, GameRenderPass::START_FLAG_LOW_REZ_DEPTH);
  const uint32_t slot3 = SlotSampler(3);
  const auto events = SimulatedFrame();
  const auto copy = At(events, 39, 1);
  ASSERT_EQ(copy.size(), 1u);
  const auto& st = copy[0]->state;
  EXPECT_EQ(TechniqueName(st.drawTechnique), "AGE_TEST_DEPTH_TO_PFXD");
  EXPECT_EQ(st.samplers[Qo::GE::kPixelStage][0], slot3);
  EXPECT_EQ(st.render.targetCanvases[0], ColourHandle(5));
  EXPECT_EQ(st.stages[0].texture.value, DepthHandle(0));
  EXPECT_FLOAT_EQ(st.vsConstants[43].x, kWidth);
  EXPECT_FLOAT_EQ(st.vsConstants[43].y, kHeight);
  bool unbound = false;
  for (const Qo::Eva::CommandEntry* e : Qo::StandIn::GetDeviceStream(0, Qo::StandIn::GetCurrentFrame(0))) {
    if (e->priority.subScene == 39 && e->priority.pass == 0 && e->opcode == Qo::Eva::Opcode::SetTexture &&
        e->i[0] == 10)
      unbound = true;
  }
  EXPECT_TRUE(unbound);

  const struct {
    int32_t subScene;
    uint32_t target, source;
  } shrinks[] = {{51, 217, 5}, {52, 223, 217}};
  for (const auto& shrink : shrinks) {
    const auto draws = At(events, shrink.subScene, 0);
    ASSERT_GE(draws.size(), 1u);
    EXPECT_EQ(TechniqueName(draws[0]->state.drawTechnique), "COPY_COLOR_SRT");
    EXPECT_EQ(draws[0]->state.render.targetCanvases[0], ColourHandle(shrink.target));
    EXPECT_EQ(draws[0]->state.stages[0].texture.value, ColourHandle(shrink.source));
  }
}

// "LowRezComposite" merges the four low-resolution canvases with system sampler 60 on stages 0-3.
TEST_F(StateTest, LowRezCompositeSamplesItsFourLayersWithSlot60) {
  StartWith({}, kLowRez);
  const uint32_t slot60 = SlotSampler(60);
  const auto events = SimulatedFrame();
  const auto draws = At(events, 54, 1);
  ASSERT_EQ(draws.size(), 1u);
  const auto& st = draws[0]->state;
  EXPECT_EQ(TechniqueName(st.drawTechnique), "AGE_MERGE_AddLowRez_AddMrt");
  const uint32_t layers[4] = {215, 222, 216, 221};
  for (int stage = 0; stage < 4; ++stage) {
    EXPECT_EQ(st.samplers[Qo::GE::kPixelStage][stage], slot60) << "stage " << stage;
    EXPECT_EQ(st.stages[stage].texture.value, ColourHandle(layers[stage])) << "stage " << stage;
  }
  EXPECT_EQ(st.render.targetCanvases[0], ColourHandle(0));
  EXPECT_EQ(st.render.targetCanvases[1], ColourHandle(1));
  EXPECT_EQ(st.render.blend[0], 0x5220522u);
}

// "PreFXAA" filters "Main Scene" into the screen buffer with point/linear filters and clamped
// addressing on stage 0; "FXAA" reads the screen buffer into the back buffer.
TEST_F(StateTest, FxaaPassesAndTheirFilters) {
  StartWith({}, 0);
  const uint32_t slot0 = SlotSampler(0);
  const auto events = SimulatedFrame();
  const auto pre = At(events, 57, 0);
  ASSERT_EQ(pre.size(), 1u);
  const auto& p = pre[0]->state;
  EXPECT_EQ(TechniqueName(p.drawTechnique), "AGE_TEST_FXAA_PREFILTER");
  EXPECT_EQ(p.render.targetCanvases[0], ColourHandle(235));
  EXPECT_EQ(p.stages[0].texture.value, ColourHandle(0));
  EXPECT_EQ(p.stages[0].minFilter, 1);
  EXPECT_EQ(p.stages[0].magFilter, 1);
  EXPECT_EQ(p.stages[0].mipFilter, 2);
  EXPECT_EQ(p.stages[0].anisotropy, 1);
  EXPECT_EQ(p.stages[0].addressU, 3);
  EXPECT_EQ(p.stages[0].addressV, 3);
  EXPECT_EQ(p.render.alphaTestEnable, 0);
  const auto fxaa = At(events, 57, 2);
  ASSERT_EQ(fxaa.size(), 1u);
  const auto& x = fxaa[0]->state;
  EXPECT_EQ(TechniqueName(x.drawTechnique), "AGE_TEST_FXAA");
  EXPECT_TRUE(x.render.backBufferTargets);
  EXPECT_EQ(x.stages[0].texture.value, ColourHandle(235));
  EXPECT_EQ(x.samplers[Qo::GE::kPixelStage][0], slot0);
  EXPECT_EQ(x.render.viewport.width, static_cast<int32_t>(kWidth));
}

// "ColorFilter" after a Start that added it draws with engine index 52 and the record's three
// registers; with word 0 set it draws "ContrastFilter"; with the per-frame switch off it reads the
// screen buffer.
TEST_F(StateTest, ColorFilterTechniqueAndRegisters) {
  GameRenderPassState s;
  s.colorFilterEnable = 1;
  StartWith(s, kLowRez);
  auto filterDraw = [this]() {
    const auto events = SimulatedFrame();
    const auto draws = At(events, 57, 3);
    EXPECT_EQ(draws.size(), 1u);
    return draws.empty() ? SimEvent{} : *draws[0];
  };
  SimEvent d = filterDraw();
  EXPECT_EQ(d.state.drawTechnique, 52);
  ExpectVector(d.state.psConstants[126], {2.0f, 0.0f, -1.0f, 0.5f}, "c126");
  ExpectVector(d.state.psConstants[127], {2.0f, 2.0f, 2.0f, 0.5f}, "c127");
  ExpectVector(d.state.psConstants[128], {-0.2f, -0.2f, -0.2f, 0.5f}, "c128");
  EXPECT_EQ(d.state.stages[0].texture.value, ColourHandle(0));
  EXPECT_TRUE(d.state.render.backBufferTargets);

  Qo::Game::Common::GetColorFilterParam().enable = 1;
  d = filterDraw();
  EXPECT_EQ(TechniqueName(d.state.drawTechnique), "ContrastFilter");

  s.colorFilterEnable = 0;
  SetState(s);
  d = filterDraw();
  EXPECT_EQ(d.state.stages[0].texture.value, ColourHandle(235));
}

// With divided screens the output passes never read the canvas they write: "PreFXAA" writes
// "Tmp Scene", "FXAA" reads it into the screen buffer, and "ColorFilter" without the filter (a
// copy of the screen buffer onto itself) draws nothing.
TEST_F(StateTest, DividedScreensNeverSampleTheirOwnTarget) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t filterAtStart, filterPerFrame;
    size_t draws;
  };
  const Case cases[] = {{"FXAA", 0, 0, 0, 2}, {"colour filter", kLowRez, 1, 1, 1}, {"copy", kLowRez, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameRenderPassState s;
    s.drawBackDivided = 1;
    s.colorFilterEnable = c.filterAtStart;
    StartWith(s, c.flags);
    s.colorFilterEnable = c.filterPerFrame;
    SetState(s);
    const auto events = SimulatedFrame();
    size_t draws = 0;
    for (int32_t pass = 0; pass < 16; ++pass) {
      for (const SimEvent* d : At(events, 57, pass)) {
        ++draws;
        const uint32_t source = static_cast<uint32_t>(d->state.stages[0].texture.value);
        for (uint32_t target : d->state.render.targetCanvases) EXPECT_NE(target, source) << "pass " << pass;
        EXPECT_FALSE(d->state.render.backBufferTargets) << "pass " << pass;
      }
    }
    EXPECT_EQ(draws, c.draws);
    if (c.draws == 2) {
      const auto pre = At(events, 57, 0), fxaa = At(events, 57, 2);
      ASSERT_EQ(pre.size(), 1u);
      ASSERT_EQ(fxaa.size(), 1u);
      EXPECT_EQ(pre[0]->state.render.targetCanvases[0], ColourHandle(2));
      EXPECT_EQ(fxaa[0]->state.stages[0].texture.value, ColourHandle(2));
      EXPECT_EQ(fxaa[0]->state.render.targetCanvases[0], ColourHandle(235));
      EXPECT_EQ(fxaa[0]->state.render.depthCanvas, 0u);
    }
  }
}

// The render state the bracketing procedures leave for the host's drawing: target 1 masked during
// the menu background, the scene-mask stencil written by the characters with depth on and sampler
// slot 1 on stage 4, and stencil back off after "Chara End" and "StageMainOpaqueEnd".
TEST_F(StateTest, BracketsAroundTheHostsLayers) {
  StartWith({}, 0);
  const uint32_t slot1 = SlotSampler(1);
  struct Marker {
    int32_t subScene, pass;
  };
  const Marker markers[] = {{27, 5}, {28, 0}, {28, 5}, {28, 12}, {29, 6}};
  const auto events = SimulatedFrame([&](Qo::Eva::EmDrawContext* context) {
    for (const Marker& m : markers) {
      context->GetGDC()->ApplyPrioritySet(0, m.subScene, m.pass, 1);
      Qo::StandIn::RecordHostDraw(context, m.subScene * 100 + m.pass);
    }
    context->GetGDC()->ApplyPrioritySet(0, 29, 0, 0);
  });
  auto marker = [&](int32_t subScene, int32_t pass) {
    const auto found = At(events, subScene, pass, SimEventKind::HostDraw);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? Qo::StandIn::StateSnapshot{} : found[0]->state;
  };
  EXPECT_EQ(marker(27, 5).render.colorMaskMrt[1], 0u) << "menu background";
  EXPECT_EQ(marker(28, 0).render.colorMaskMrt[1], 15u) << "after the menu background";
  const auto chara = marker(28, 5).render;
  EXPECT_EQ(chara.stencilEnable, 1);
  EXPECT_EQ(chara.stencilRef, 128);
  EXPECT_EQ(chara.stencilCmp, 8);
  EXPECT_EQ(chara.stencilMaskA, 128u);
  EXPECT_EQ(chara.stencilMaskB, 128u);
  EXPECT_EQ(chara.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, 3}));
  EXPECT_EQ(chara.zTest, 1);
  EXPECT_EQ(chara.zWrite, 1);
  EXPECT_EQ(marker(28, 5).samplers[Qo::GE::kPixelStage][4], slot1);
  for (const auto& after : {marker(28, 12).render, marker(29, 6).render}) {
    EXPECT_EQ(after.stencilEnable, 0);
    EXPECT_EQ(after.stencilCmp, 8);
    EXPECT_EQ(after.stencilMaskA, 0xFFFFFFFFu);
    EXPECT_EQ(after.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, 1}));
  }
}

// The applying callback with its word 0 clears the scene-mask bit (zero under write mask 0x80);
// the callbacks switch the draw context's stencil object mode on and off.
TEST_F(StateTest, SceneMaskCallbacks) {
  Qo::Eva::EmDrawContext* context = Context();
  Qo::Game::Common::SceneMaskStencilApplyingMCbFunctor clearing(0);
  EXPECT_EQ(clearing.Query(), 0);
  clearing.Callback(context, 0);
  const auto& rs = context->GetGDC()->GetStateShadow();
  EXPECT_EQ(context->GetStateShadow().stencilObjectModeEnable, 1);
  EXPECT_EQ(rs.stencilEnable, 1);
  EXPECT_EQ(rs.stencilRef, 0);
  EXPECT_EQ(rs.stencilMaskA, 128u);
  EXPECT_EQ(rs.stencilMaskB, 128u);
  EXPECT_EQ(rs.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, 2}));
  Qo::Game::Common::SceneMaskStencilResetMCbFunctor().Callback(context, 0);
  EXPECT_EQ(context->GetStateShadow().stencilObjectModeEnable, 0);
  EXPECT_EQ(rs.stencilEnable, 0);
  // No draw context: nothing happens.
  clearing.Callback(nullptr, 0);
}

}  // namespace
