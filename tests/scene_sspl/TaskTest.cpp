// The point lights' four task States and what their procedures record: the technique per mode and
// light count, the instanced cube draw, the constants, and when nothing is drawn.
#include <algorithm>
#include <string>
#include <vector>

#include "SSPLFixture.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace {

using Qo::Eva::CommandEntry;
using Qo::Eva::Opcode;
using Qo::RenderPass::NO_CANVAS;
using Qo::RenderPass::NO_SAMPLER;
using Qo::RenderPass::State;
using sspltest::Probe;
using sspltest::SceneSSPLManager;
using sspltest::SSPLSource;
using sspltest::SSPLFixture;

constexpr int32_t kBlendLowRezTechnique = 52;  // the engine index the frame's blend applies as it is

int Count(const std::vector<CommandEntry>& entries, Opcode opcode) {
  return static_cast<int>(SSPLFixture::Find(entries, opcode).size());
}

int Draws(const std::vector<CommandEntry>& entries) {
  return Count(entries, Opcode::DrawIndexedInstancedPrimitive) + Count(entries, Opcode::DrawPrimitiveDirect);
}

TEST_F(SSPLFixture, FourStatesWithTheirWords) {
  for (uint32_t extension : {0u, 1u}) {
    Qo::RenderPass::ClearTaskStates();
    const auto [update, lowRez, full, blend] = MakeStates(extension);

    EXPECT_EQ(update->procedure, &SceneSSPLManager::updateScreenSpacePointLighting);
    EXPECT_STREQ(update->name, "Update SSPL");
    EXPECT_EQ(update->key, 0x4480000u);
    EXPECT_EQ(update->subScene, Qo::RenderPass::SUB_SCENE_NONE);
    EXPECT_EQ(update->beginBlock.flags, 0u);
    EXPECT_EQ(update->renderFlags, 0u);

    EXPECT_EQ(lowRez->procedure, &SceneSSPLManager::renderScreenSpacePointLightingLowRez);
    EXPECT_STREQ(lowRez->name, extension != 0 ? "SSPL Extension" : "SSPL");
    EXPECT_EQ(full->procedure, &SceneSSPLManager::renderScreenSpacePointLightingFull);
    EXPECT_STREQ(full->name, "SSPL");
    EXPECT_EQ(blend->procedure, &SceneSSPLManager::renderBlendLowRezSSPL);
    EXPECT_STREQ(blend->name, "SSPL");
    for (State* s : {lowRez, full, blend}) {
      EXPECT_EQ(s->key, 0x4480001u);
      EXPECT_EQ(s->subScene, 50);
      EXPECT_EQ(s->pass, 0);
      EXPECT_EQ(s->depthTest, 0);
      EXPECT_EQ(s->depthWrite, 0);
      EXPECT_EQ(s->stencilEnable, 1);
      EXPECT_EQ(s->stencilCmp, 6);
      EXPECT_EQ(s->stencilOps[0], 1);
      EXPECT_EQ(s->stencilOps[1], 1);
      const Qo::RenderPass::BindBlock& b = s->beginBlock;
      EXPECT_EQ(b.textureLod, 0);
      EXPECT_EQ(b.textureLodLowRez, 0);
      EXPECT_EQ(b.textureCount, 1u);
      for (uint32_t t = 0; t < Qo::RenderPass::BIND_TEXTURE_MAX; ++t) {
        const auto& tex = b.textures[t];
        EXPECT_EQ(tex.slot, 0);
        EXPECT_EQ(tex.addressU, 1);
        EXPECT_EQ(tex.addressV, 1);
        EXPECT_EQ(tex.filterMin, 2);
        EXPECT_EQ(tex.filterMag, 2);
        EXPECT_EQ(tex.filterMip, 2);
        if (t > 0) {
          EXPECT_EQ(tex.handle, NO_CANVAS);
        }
      }
      EXPECT_NE(b.samplers[0], NO_SAMPLER);  // the bind samplers are made
      EXPECT_EQ(s->endBlock.flags, 0u);
    }

    // Low resolution: its own targets cleared to opaque black, the depth map read, additive.
    const auto& lb = lowRez->beginBlock;
    EXPECT_EQ(lb.flags, Qo::RenderPass::BIND_TARGETS | Qo::RenderPass::BIND_CLEAR | Qo::RenderPass::BIND_TEXTURES);
    EXPECT_EQ(lb.backBuffer, 0);
    EXPECT_EQ(lb.colorTarget0, canvases[3]);
    EXPECT_EQ(lb.colorTarget1, NO_CANVAS);
    EXPECT_EQ(lb.depthTarget, canvases[5]);
    EXPECT_EQ(lb.frameClearColor, 0);
    EXPECT_EQ(lb.clearColor, 0xFF000000u);
    EXPECT_EQ(lb.clearMask, 0x2Fu);
    EXPECT_EQ(lb.clearDepth, 1.0f);
    EXPECT_EQ(lb.textures[0].handle, canvases[2]);
    EXPECT_EQ(lowRez->renderFlags, 0x7u);
    EXPECT_EQ(lowRez->stencilRef, 1);
    EXPECT_EQ(lowRez->stencilMaskA, 1u);
    EXPECT_EQ(lowRez->stencilMaskB, 1u);
    EXPECT_EQ(lowRez->stencilOps[2], 3);
    EXPECT_EQ(lowRez->blend, 0x6210625u);
    EXPECT_EQ(lowRez->PostParam.mode, 2);
    EXPECT_EQ(lowRez->userWords[0], extension);

    // Full resolution: no targets, the depth map read.
    EXPECT_EQ(full->beginBlock.flags, Qo::RenderPass::BIND_TEXTURES);
    EXPECT_EQ(full->beginBlock.textures[0].handle, canvases[2]);
    EXPECT_EQ(full->renderFlags, 0x17u);
    EXPECT_EQ(full->blend, 0x1220222u);
    EXPECT_EQ(full->stencilOps[2], 3);
    EXPECT_EQ(full->PostParam.mode, 1);
    EXPECT_EQ(full->userWords[0], extension);

    // Blend: the frame's targets, the low-resolution result read.
    const auto& bb = blend->beginBlock;
    EXPECT_EQ(bb.flags, Qo::RenderPass::BIND_TARGETS | Qo::RenderPass::BIND_TEXTURES);
    EXPECT_EQ(bb.colorTarget0, canvases[0]);
    EXPECT_EQ(bb.colorTarget1, NO_CANVAS);
    EXPECT_EQ(bb.depthTarget, canvases[1]);
    EXPECT_EQ(bb.textures[0].handle, canvases[4]);
    EXPECT_EQ(blend->renderFlags, 0x17u);
    EXPECT_EQ(blend->blend, 0x2210222u);
    EXPECT_EQ(blend->stencilOps[2], 1);
    EXPECT_EQ(blend->PostParam.mode, 1);
    for (State* s : {full, blend}) {
      EXPECT_EQ(s->stencilRef, 128);
      EXPECT_EQ(s->stencilMaskA, 128u);
      EXPECT_EQ(s->stencilMaskB, 128u);
      EXPECT_EQ(s->colorMask, 15u);
      EXPECT_EQ(s->mrtColorMask, 0u);
    }
  }
}

// A State handed out again keeps what its earlier use left; the lights' States still bind their
// canvases, not the device's own targets.
TEST_F(SSPLFixture, ReusedStatesDoNotKeepAnEarlierBackBufferBinding) {
  for (int k = 0; k < 4; ++k) Qo::RenderPass::GetNextTaskState()->beginBlock.backBuffer = 1;
  Qo::RenderPass::ClearTaskStates();
  const auto states = MakeStates();
  EXPECT_EQ(states[1]->beginBlock.backBuffer, 0);
  EXPECT_EQ(states[3]->beginBlock.backBuffer, 0);
}

// Mode 2 with three lights in the low-resolution task: the BBL variant for three, one instanced
// draw of the cube with three instances, identity world, the constants, the depth factor and the
// manager's sampler; then the blend task composites.
TEST_F(SSPLFixture, InstancedCubesInTheLowResolutionTask) {
  manager->Initialize();
  MakeBridge(true, true);
  AddLights(3);
  const auto states = MakeStates();
  Context()->GetShaderContext()->SetWorldMatrix(Qo::Eva::EmMatrix{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 1, 1, 1}}});
  Run(states[0]);
  const std::vector<CommandEntry> drawn = Run(states[1]);
  EXPECT_EQ(manager->SkipFlag(), 0);

  const auto techniques = Find(drawn, Opcode::ApplyTechnique);
  ASSERT_FALSE(techniques.empty());
  EXPECT_EQ(TechniqueName(techniques.back()->i[0]), "SSPL_BBL_RANGE_SQUARE_FAST_S3");
  const auto draws = Find(drawn, Opcode::DrawIndexedInstancedPrimitive);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ((std::vector<int64_t>(draws[0]->i.begin(), draws[0]->i.end())), (std::vector<int64_t>{4, 36, 12, 3, 0, 0}));
  EXPECT_EQ(Count(drawn, Opcode::DrawPrimitiveDirect), 0);

  const Qo::Eva::EmRenderStateShadow& render = Context()->GetGDC()->GetStateShadow();
  EXPECT_EQ(render.vertexBuffer, manager->VertexBuffer());
  EXPECT_EQ(render.indexBuffer, manager->IndexBuffer());
  Qo::Eva::EmMatrix world{};
  Context()->GetShaderContext()->GetWorldMatrix(world);
  EXPECT_EQ(world, (Qo::Eva::EmMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}));
  EXPECT_EQ(Context()->GetCommonMaterial(), techniques.back()->i[0]);
  const auto culls = Find(drawn, Opcode::SetCullMode);
  ASSERT_GE(culls.size(), 2u);
  EXPECT_EQ(culls[culls.size() - 2]->i[0], 0);  // no culling for the cube, back to 2 after
  EXPECT_EQ(culls.back()->i[0], 2);
  EXPECT_LT(culls[culls.size() - 2]->sequence, draws[0]->sequence);
  EXPECT_GT(culls.back()->sequence, draws[0]->sequence);

  const sspltest::Registers regs = ReadRegisters(drawn);
  float nearClip = 0, farClip = 0;
  Context()->GetShaderContext()->GetNearFar(nearClip, farClip);
  // The low-resolution task's rectangle: half the full screen.
  uint32_t fullWidth = 0, fullHeight = 0;
  Qo::Eva::EmDraw::GetInstance()->GetFullScreenSize(fullWidth, fullHeight);
  EXPECT_EQ(regs.vs.at(43), (std::array<float, 4>{static_cast<float>(fullWidth / 2), static_cast<float>(fullHeight / 2),
                                                   nearClip, farClip}));
  for (int i = 0; i < 3; ++i) {
    const SSPLSource& s = *manager->GetLightSource(i);
    EXPECT_EQ(regs.vs.at(99 + i), (std::array<float, 4>{s.position.x, s.position.y, s.position.z, s.attenuationEnd}));
  }
  const auto direct = Find(drawn, Opcode::SetPixelShaderConstantDirectF);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0]->i[0], 125);
  EXPECT_EQ(direct[0]->pointer, &depthFactorConstant);
  const auto samplers = Find(drawn, Opcode::SetSampler);
  bool lightSampler = false;
  for (const CommandEntry* e : samplers)
    lightSampler |= e->i[0] == Qo::GE::kPixelStage && e->i[1] == 0 && e->i[2] == manager->Sampler();
  EXPECT_TRUE(lightSampler);

  const std::vector<CommandEntry> blended = Run(states[3]);
  const auto blendTechniques = Find(blended, Opcode::ApplyTechnique);
  ASSERT_EQ(blendTechniques.size(), 1u);
  EXPECT_EQ(blendTechniques[0]->i[0], kBlendLowRezTechnique);
  EXPECT_EQ(Draws(blended), 1);
  EXPECT_EQ(Draws(Run(states[2])), 0);  // the full-resolution task is not used
}

// The technique for each mode and light count; BB for a full-screen-sized task, BBL otherwise;
// full-screen rectangles for the other modes.
TEST_F(SSPLFixture, TechniquePerModeAndLightCount) {
  struct Case {
    int mode, lights, state;  // state 1: low resolution (size mode 2), 2: full resolution (size mode 1)
    const char* technique;
  };
  const Case cases[] = {
      {2, 1, 1, "SSPL_BBL_RANGE_SQUARE_FAST_S1"},  {2, 15, 1, "SSPL_BBL_RANGE_SQUARE_FAST_S15"},
      {2, 20, 1, "SSPL_BBL_RANGE_SQUARE_FAST_S15"}, {2, 3, 2, "SSPL_BB_RANGE_SQUARE_FAST_S3"},
      {2, 20, 2, "SSPL_BB_RANGE_SQUARE_FAST_S15"},  {0, 4, 1, "AGE_SSPL_RANGE_HERMITE"},
      {1, 4, 1, "AGE_SSPL_RANGE_LINEAR"},           {3, 4, 2, "AGE_SSPL_CQ"},
      {9, 4, 1, "AGE_SSPL_RANGE_HERMITE"},
  };
  manager->Initialize();
  MakeBridge(true, true);
  for (const Case& c : cases) {
    manager->RemoveAllLightSource();
    AddLights(c.lights);
    manager->ChangeAttenuationMode(static_cast<sspltest::SSPLSourceAttenuationMode>(c.mode));
    Qo::RenderPass::ClearTaskStates();
    const auto states = MakeStates();
    Run(states[0]);
    const std::vector<CommandEntry> drawn = Run(states[c.state], &Probe::DrawDirect);
    const auto techniques = Find(drawn, Opcode::ApplyTechnique);
    ASSERT_FALSE(techniques.empty()) << c.technique;
    EXPECT_EQ(TechniqueName(techniques.front()->i[0]), c.technique) << c.mode << "/" << c.lights;
    const auto instanced = Find(drawn, Opcode::DrawIndexedInstancedPrimitive);
    if (c.mode == 2) {
      ASSERT_EQ(instanced.size(), 1u) << c.technique;
      EXPECT_EQ(instanced[0]->i[3], std::min(c.lights, 15)) << c.technique;
      EXPECT_EQ(Count(drawn, Opcode::DrawPrimitiveDirect), 0) << c.technique;
    } else {
      EXPECT_TRUE(instanced.empty()) << c.technique;
      EXPECT_EQ(Count(drawn, Opcode::DrawPrimitiveDirect), 1) << c.technique;
    }
  }
}

// Nothing is drawn and the blend is skipped in the same frame unless the manager is initialised,
// has a light, and the bridge is present, initialised and uses its depth factor.
TEST_F(SSPLFixture, NothingIsDrawnWithoutLightsOrABridgeReportingADepthFactor) {
  struct Case {
    const char* what;
    bool initialised, lights, bridgePresent, bridgeInitialised, depthFactor;
  };
  const Case cases[] = {
      {"drawn", true, true, true, true, true},
      {"no bridge", true, true, false, false, false},
      {"bridge not initialised", true, true, true, false, false},
      {"no depth factor", true, true, true, true, false},
      {"no lights", true, false, true, true, true},
      {"manager not initialised", false, false, true, true, true},
  };
  for (const Case& c : cases) {
    DropBridge();
    manager->Finalize();
    if (c.initialised) manager->Initialize();
    if (c.lights) AddLights(2);
    if (c.bridgePresent) MakeBridge(c.bridgeInitialised, c.depthFactor);
    Qo::RenderPass::ClearTaskStates();
    const auto states = MakeStates();
    Run(states[0]);
    const bool expected = std::string(c.what) == "drawn";
    const std::vector<CommandEntry> lowRez = Run(states[1]);
    EXPECT_EQ(Draws(lowRez), expected ? 1 : 0) << c.what;
    EXPECT_EQ(manager->SkipFlag(), expected ? 0 : 1) << c.what;
    EXPECT_EQ(lowRez.empty(), !expected) << c.what;  // not even the State's bindings
    EXPECT_EQ(Draws(Run(states[3])), expected ? 1 : 0) << c.what;
  }
}

// The full-resolution path draws only in render-pass mode 0, which the low-resolution and blend
// tasks then leave alone.
TEST_F(SSPLFixture, RenderPassModeChoosesThePath) {
  manager->Initialize();
  MakeBridge(true, true);
  AddLights(2);
  const auto states = MakeStates();
  Run(states[0]);
  manager->SetRenderPassMode(0);
  EXPECT_EQ(Draws(Run(states[1])), 0);
  EXPECT_EQ(manager->SkipFlag(), 0);
  EXPECT_EQ(Draws(Run(states[2])), 1);
  EXPECT_EQ(Draws(Run(states[3])), 0);
  Run(states[0]);  // the update sets mode 1 again
  EXPECT_EQ(Draws(Run(states[2])), 0);
  EXPECT_EQ(Draws(Run(states[1])), 1);
}

// Without the manager every procedure does nothing.
TEST_F(SSPLFixture, ProceduresWithoutTheManagerDoNothing) {
  const auto states = MakeStates();
  manager.reset();
  MakeBridge(true, true);
  for (State* s : states) EXPECT_TRUE(Run(s).empty()) << s->name;
}

}  // namespace
