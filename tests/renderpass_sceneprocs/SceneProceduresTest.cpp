// The procedures of the pre-scene and map layers that draw the host's objects through the scene:
// the small scene, the shadow passes, the grass action map, the normal-depth maps and the velocity
// maps. Each frame runs the whole schedule on the engine stand-in; a test host functor records a
// host-draw marker, and the draw-context switches it sees, whenever the scene hands it an index.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../renderpass_procedures/ProceduresFixture.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Heap.h"
#include "qocore/ShaderContext.h"
#include "scene/Scene.h"

namespace {

using Qo::Game::Common::HUDCharaEdgeParam;
using Qo::Game::Common::Scene;
using Qo::PostFx::PostFxInterface;
using rptest::GameRenderPass;
using rptest::GameRenderPassState;
using rptest::GameRenderPassTargetState;
using rptest::SimEvent;
using rptest::SimEventKind;

// What the host saw when the scene asked it to draw.
struct HostView {
  uint32_t index;
  int32_t materialEnable, textureEnable, prevPalette, skinning;
};

struct MarkingHost : Qo::RenderPass::IRenderingFunctor {
  void Render(Qo::Eva::EmDrawContext* context, uint32_t index) override {
    std::lock_guard<std::mutex> lock(mutex);
    views.push_back({index, context->GetMaterialEnable(), context->GetTextureEnable(),
                     context->GetPrevPaletteMatrixEnable(), context->GetShaderContext()->GetSkinningEnable()});
    Qo::StandIn::RecordHostDraw(context, static_cast<int32_t>(index));
  }
  const HostView* Find(uint32_t index, size_t nth = 0) const {
    for (const HostView& v : views) {
      if (v.index == index && nth-- == 0) return &v;
    }
    return nullptr;
  }
  std::mutex mutex;
  std::vector<HostView> views;
};

struct Band {
  int32_t subScene, pass;
};

constexpr uint32_t kShadow = GameRenderPass::START_FLAG_SHADOW;

// The bands of the tasks that read the scene.
constexpr Band kSmallScene{4, 0};
constexpr Band kShadowBands[] = {{10, 0}, {10, 1}, {10, 2}, {10, 3}, {10, 4}};
constexpr Band kGrassActionMap{11, 0};
constexpr Band kNormalDepth{21, 0}, kFlatNormalDepth{21, 2};
constexpr Band kVelocity{22, 0}, kVelocityRigid{22, 2}, kVelocityReset{22, 4};
constexpr Band kVelocityStencilMask{49, 2}, kVelocityMask{49, 3};
constexpr Band kVelocityBands[] = {kVelocity, kVelocityRigid, kVelocityReset, kVelocityStencilMask, kVelocityMask};

struct SceneProceduresTest : rptest::ProceduresFixture {
  void SetUp() override {
    rptest::ProceduresFixture::SetUp();
    if (HasFatalFailure()) return;
    common_render_settings::SetGrassEnabled(true);
    scene = std::make_unique<Scene>();
    scene->EnableCastShadowMap(1);
    frame->RegistRenderCallback(&host);
    StartWith({}, kShadow);
  }
  void TearDown() override {
    frame->UnregistRenderCallback();
    scene.reset();
    rptest::ProceduresFixture::TearDown();
  }

  static PostFxInterface& Bridge() { return PostFxInterface::GetInstance(); }
  // Motion blur on the bridge's screen 0, which the frame takes over at its start.
  static void SetMotionBlur(bool on) {
    Qo::PostFx::PostFxState_Pelta state;
    Bridge().GetPeltaPostFxStateMgr()->getState(state, 0);
    state.motionBlurEnable = on ? 1 : 0;
    Bridge().GetPeltaPostFxStateMgr()->setState(state, 0);
  }

  static PostFxInterface* Bridge_() { return PostFxInterface::GetInstancePtr(); }
  // The frame again, with the bridge's holder failing to allocate: the one way a frame runs
  // without its bridge. The allocation is found by failing each in turn.
  void InitializeWithoutBridge() {
    frame->Stop();
    frame->Finalize();
    bool found = false;
    for (uint64_t n = 1; n < 4096 && !found; ++n) {
      Qo::HeapDebug::FailNthAllocation(n);
      const int rc = frame->Initialize();
      Qo::HeapDebug::FailNthAllocation(0);
      found = rc == 0 && Bridge_() == nullptr;
      if (!found) frame->Finalize();
    }
    ASSERT_TRUE(found);
    frame->RegistRenderCallback(&host);
    StartWith({}, kShadow);
  }

  // Every command of the frame just recorded under a band, in stream order.
  static std::vector<const Qo::Eva::CommandEntry*> CommandsAt(Band band) {
    std::vector<const Qo::Eva::CommandEntry*> found;
    for (const Qo::Eva::CommandEntry* e : Qo::StandIn::GetDeviceStream(0, Qo::StandIn::GetCurrentFrame(0))) {
      if (e->priority.subScene == band.subScene && e->priority.pass == band.pass) found.push_back(e);
    }
    return found;
  }
  static std::vector<const SimEvent*> EventsAt(const std::vector<SimEvent>& events, Band band, SimEventKind kind) {
    std::vector<const SimEvent*> found;
    for (const SimEvent& e : events) {
      if (e.kind == kind && e.command.priority.subScene == band.subScene && e.command.priority.pass == band.pass)
        found.push_back(&e);
    }
    return found;
  }
  // The one constant upload of a band at a register.
  static const Qo::Eva::CommandEntry* UploadAt(Band band, Qo::Eva::Opcode opcode, int64_t reg) {
    const Qo::Eva::CommandEntry* found = nullptr;
    for (const Qo::Eva::CommandEntry* e : CommandsAt(band)) {
      if (e->opcode == opcode && e->i[0] == reg) {
        EXPECT_EQ(found, nullptr) << "a second upload at register " << reg;
        found = e;
      }
    }
    return found;
  }
  static std::vector<float> Floats(const Qo::Eva::CommandEntry& e) {
    std::vector<float> values(e.data.size() / sizeof(float));
    std::memcpy(values.data(), e.data.data(), values.size() * sizeof(float));
    return values;
  }

  std::unique_ptr<Scene> scene;
  MarkingHost host;
};

// Each switch, off, keeps its tasks from recording anything (bindings and clears included); on,
// the same tasks record. No scene silences every task that reads it.
TEST_F(SceneProceduresTest, SwitchedOffTasksRecordNothing) {
  struct Case {
    const char* what;
    std::function<void(SceneProceduresTest&, bool)> set;
    std::vector<Band> bands;
  };
  const std::vector<Band> shadows(std::begin(kShadowBands), std::end(kShadowBands));
  const std::vector<Band> velocity(std::begin(kVelocityBands), std::end(kVelocityBands));
  const Case cases[] = {
      {"small scene type 0",
       [](SceneProceduresTest& t, bool on) {
         t.scene->SetSmallSceneType(on ? Scene::SMALL_SCENE_TYPE_1 : Scene::SMALL_SCENE_NONE);
       },
       {kSmallScene}},
      {"small scene type 3",
       [](SceneProceduresTest& t, bool on) {
         t.scene->SetSmallSceneType(on ? Scene::SMALL_SCENE_TYPE_2 : static_cast<Scene::SmallSceneType>(3));
       },
       {kSmallScene}},
      {"no shadow casting", [](SceneProceduresTest& t, bool on) { t.scene->EnableCastShadowMap(on ? 1 : 0); },
       shadows},
      {"grass off",
       [](SceneProceduresTest&, bool on) { common_render_settings::SetGrassEnabled(on); },
       {kGrassActionMap}},
      {"no velocity", [](SceneProceduresTest&, bool on) { SetMotionBlur(on); }, velocity},
      {"bridge not initialised",
       [](SceneProceduresTest& t, bool on) {
         SetMotionBlur(true);
         if (!on) t.frame->FinalizePostFx();
       },
       velocity},
      {"bridge absent",
       [](SceneProceduresTest& t, bool on) {
         if (!on) t.InitializeWithoutBridge();
         if (Bridge_() != nullptr) SetMotionBlur(true);
       },
       velocity},
      {"no scene",
       [](SceneProceduresTest& t, bool on) {
         SetMotionBlur(true);
         t.scene.reset();
         if (on) {
           t.scene = std::make_unique<Scene>();
           t.scene->SetSmallSceneType(Scene::SMALL_SCENE_TYPE_2);
           t.scene->EnableCastShadowMap(1);
         }
       },
       {kSmallScene, {10, 0}, {10, 1}, {10, 2}, {10, 3}, {10, 4}, kGrassActionMap, kNormalDepth, kFlatNormalDepth,
        kVelocity, kVelocityRigid}},
  };
  for (const Case& c : cases) {
    for (const bool on : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (on ? " (on)" : " (off)"));
      TearDown();
      SetUp();
      ASSERT_FALSE(HasFatalFailure());
      c.set(*this, on);
      PlayFrame();  // the bridge takes its screen state over at a frame's start
      SimulatedFrame();
      for (const Band& band : c.bands) {
        const size_t n = CommandsAt(band).size();
        if (on) {
          EXPECT_GT(n, 0u) << "sub-scene " << band.subScene << " pass " << band.pass;
        } else {
          EXPECT_EQ(n, 0u) << "sub-scene " << band.subScene << " pass " << band.pass;
        }
      }
    }
  }
}

// The switches are read again every frame: turned off and on again between frames of one started
// schedule (no Stop, no Start), the tasks they govern fall silent and record again.
TEST_F(SceneProceduresTest, SwitchesTurnedBetweenFramesNeedNoRestart) {
  const auto set = [this](bool on) {
    scene->SetSmallSceneType(on ? Scene::SMALL_SCENE_TYPE_2 : Scene::SMALL_SCENE_NONE);
    scene->EnableCastShadowMap(on ? 1 : 0);
    common_render_settings::SetGrassEnabled(on);
    SetMotionBlur(on);
  };
  std::vector<Band> bands = {kSmallScene, kGrassActionMap};
  bands.insert(bands.end(), std::begin(kShadowBands), std::end(kShadowBands));
  bands.insert(bands.end(), std::begin(kVelocityBands), std::end(kVelocityBands));
  ASSERT_NE(frame->IsStarted(), 0);
  for (const bool on : {true, false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    set(on);
    PlayFrame();  // the bridge takes its screen state over at a frame's start
    SimulatedFrame();
    for (const Band& band : bands) {
      const size_t n = CommandsAt(band).size();
      if (on) {
        EXPECT_GT(n, 0u) << "sub-scene " << band.subScene << " pass " << band.pass;
      } else {
        EXPECT_EQ(n, 0u) << "sub-scene " << band.subScene << " pass " << band.pass;
      }
    }
  }
  EXPECT_NE(frame->IsStarted(), 0);
}

// Every host draw lands in its task's band with the switches its variant needs; the shadow passes
// give the material and texture switches back, each its own value, the rigid velocity pass its
// skinning switch, and only the skinned velocity pass leaves the previous palettes on.
TEST_F(SceneProceduresTest, HostDrawsLandInTheirTasksBandsWithTheirSwitches) {
  scene->SetSmallSceneType(Scene::SMALL_SCENE_TYPE_2);
  SetMotionBlur(true);
  PlayFrame();
  host.views.clear();
  Qo::Eva::EmDrawContext* ctx = Context();
  // Switch values set once the frame has begun, with material and texture apart so that a swapped
  // restore shows.
  const auto events = SimulatedFrame([](Qo::Eva::EmDrawContext* c) {
    c->SetMaterialEnable(1);
    c->SetTextureEnable(0);
    c->GetShaderContext()->SetSkinningEnable(1, 0);
  });

  struct Expected {
    uint32_t index;
    Band band;
    int32_t materialEnable, textureEnable, prevPalette, skinning;
  };
  // prevPalette -1: whatever the context held.
  const Expected expected[] = {
      {17, kSmallScene, 1, 0, -1, 1},  {1, {10, 1}, 0, 0, -1, 1},   {1, {10, 3}, 0, 0, -1, 1},
      {2, {10, 4}, 0, 0, -1, 1},       {5, kNormalDepth, 1, 0, -1, 1}, {7, kFlatNormalDepth, 1, 0, -1, 1},
      {8, kVelocity, 1, 0, 1, 1},      {9, kVelocityRigid, 1, 0, 0, 0},
  };
  std::vector<const SimEvent*> draws;
  for (const SimEvent& e : events) {
    if (e.kind == SimEventKind::HostDraw) draws.push_back(&e);
  }
  ASSERT_EQ(draws.size(), std::size(expected));
  ASSERT_EQ(host.views.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expected& x = expected[i];
    SCOPED_TRACE("host draw " + std::to_string(x.index) + " at sub-scene " + std::to_string(x.band.subScene) +
                 " pass " + std::to_string(x.band.pass));
    EXPECT_EQ(draws[i]->command.i[0], x.index);
    EXPECT_EQ(draws[i]->command.priority.subScene, x.band.subScene);
    EXPECT_EQ(draws[i]->command.priority.pass, x.band.pass);
    const HostView& v = host.views[i];
    EXPECT_EQ(v.index, x.index);
    EXPECT_EQ(v.materialEnable, x.materialEnable);
    EXPECT_EQ(v.textureEnable, x.textureEnable);
    if (x.prevPalette >= 0) {
      EXPECT_EQ(v.prevPalette, x.prevPalette);
    }
    EXPECT_EQ(v.skinning, x.skinning);
  }
  // "RigidShadowAlphaKill" keeps the casters' textures: the alpha kill reads them.
  EXPECT_EQ(ctx->GetMaterialEnable(), 1);
  EXPECT_EQ(ctx->GetTextureEnable(), 0);
  EXPECT_EQ(ctx->GetShaderContext()->GetSkinningEnable(), 1);
  EXPECT_EQ(ctx->GetPrevPaletteMatrixEnable(), 0);

  host.views.clear();
  SimulatedFrame([](Qo::Eva::EmDrawContext* c) {
    c->SetMaterialEnable(0);
    c->SetTextureEnable(1);
  });
  const HostView* alphaKill = host.Find(1);
  ASSERT_NE(alphaKill, nullptr);
  EXPECT_EQ(alphaKill->textureEnable, 1);
  EXPECT_EQ(alphaKill->materialEnable, 0);
  const HostView* rigid = host.Find(1, 1);
  ASSERT_NE(rigid, nullptr);
  EXPECT_EQ(rigid->textureEnable, 0);
  EXPECT_EQ(ctx->GetMaterialEnable(), 0);
  EXPECT_EQ(ctx->GetTextureEnable(), 1);
}

// Each shadow pass, run on its own, gives the material and texture switches back as it found
// them, each its own value, whatever it drew with.
TEST_F(SceneProceduresTest, ShadowPassesGiveTheSwitchesBack) {
  struct Case {
    const char* task;
    int32_t drawnMaterial, drawnTexture;  // -1: no host draw
  };
  const Case cases[] = {
      {"RigidShadowAlphaKill", 0, -2},  // -2: the texture switch as found
      {"SkinningShadowAlphaKill", -1, -1},
      {"RigidShadow", 0, 0},
      {"SkinningShadow", 0, 0},
  };
  Qo::Eva::EmDrawContext* ctx = Context();
  for (const Case& c : cases) {
    for (const auto& [material, texture] : {std::pair{1, 0}, std::pair{0, 1}}) {
      SCOPED_TRACE(std::string(c.task) + " material " + std::to_string(material) + " texture " +
                   std::to_string(texture));
      ctx->SetMaterialEnable(material);
      ctx->SetTextureEnable(texture);
      host.views.clear();
      RunTask(c.task);
      EXPECT_EQ(ctx->GetMaterialEnable(), material);
      EXPECT_EQ(ctx->GetTextureEnable(), texture);
      if (c.drawnMaterial == -1) {
        EXPECT_TRUE(host.views.empty());
        continue;
      }
      ASSERT_EQ(host.views.size(), 1u);
      EXPECT_EQ(host.views[0].materialEnable, c.drawnMaterial);
      EXPECT_EQ(host.views[0].textureEnable, c.drawnTexture == -2 ? texture : c.drawnTexture);
    }
  }
}

// The common material each shadow pass applies for the host, the alpha-test state it draws with,
// and the skinned alpha-kill pass that only sets its material.
TEST_F(SceneProceduresTest, ShadowPassesApplyTheirMaterials) {
  const auto events = SimulatedFrame();
  struct Expected {
    Band band;
    const char* material;
    int32_t alphaTestEnable, alphaTestCmp, alphaTestRef;
  };
  const Expected expected[] = {
      {{10, 1}, "SHADOWMAP_ALPHAKILL", 1, 7, 128},
      {{10, 3}, "ShadowModel", 0, 8, 0},
      {{10, 4}, "ShadowModel_W", 0, 8, 0},
  };
  for (const Expected& x : expected) {
    SCOPED_TRACE(x.material);
    const auto draws = EventsAt(events, x.band, SimEventKind::HostDraw);
    ASSERT_EQ(draws.size(), 1u);
    const Qo::StandIn::StateSnapshot& s = draws[0]->state;
    EXPECT_EQ(TechniqueName(s.commonMaterial), x.material);
    EXPECT_EQ(s.commonMaterialMode, 3);
    EXPECT_EQ(s.render.alphaTestEnable, x.alphaTestEnable);
    EXPECT_EQ(s.render.alphaTestCmp, x.alphaTestCmp);
    EXPECT_EQ(s.render.alphaTestRef, x.alphaTestRef);
  }
  // "SkinningShadowAlphaKill" asks the host for nothing; its material is what the host's own
  // drawing at that band finds.
  EXPECT_TRUE(EventsAt(events, {10, 2}, SimEventKind::HostDraw).empty());
  bool applied = false;
  for (const Qo::Eva::CommandEntry* e : CommandsAt({10, 2})) {
    if (e->opcode == Qo::Eva::Opcode::ApplyCommonMaterial) applied = true;
  }
  EXPECT_TRUE(applied);
  // The pre-pass turns the alpha kill on for the grass's shadow.
  bool alphaOn = false;
  for (const Qo::Eva::CommandEntry* e : CommandsAt({10, 0})) {
    if (e->opcode == Qo::Eva::Opcode::SetAlphaTestState) alphaOn = e->i[0] == 1;
  }
  EXPECT_TRUE(alphaOn);
}

// The normal-depth techniques by the HUD chara edge and the fade word: HUD variants only while the
// edge is active (mode 0 by its enable word, mode 1 by any character id, any other mode never).
TEST_F(SceneProceduresTest, NormalDepthTechniquesFollowTheHudCharaEdge) {
  struct Case {
    const char* what;
    int32_t mode, enable, id31, fade;
    const char* normal;
    const char* flat;
  };
  const Case cases[] = {
      {"mode 0 on, fade", 0, 1, 0, 1, "NORMAL_FADE_WATERDEPTH_HUD_W_M", "FIXED_NORMAL_FADE_WD_HUD_MRT"},
      {"mode 0 on", 0, 1, 0, 0, "NORMAL_WATERDEPTH_HUD_W_M", "FIXED_NORMAL_WD_HUD_MRT"},
      {"mode 0 off, ids set", 0, 0, 1, 1, "NORMAL_FADE_WATERDEPTH_W_M", "FIXED_NORMAL_FADE_WD_MRT"},
      {"mode 1 all ids 0, enable set", 1, 1, 0, 0, "NORMAL_WATERDEPTH_W_M", "FIXED_NORMAL_WD_MRT"},
      {"mode 1 last id set", 1, 0, 1, 0, "NORMAL_WATERDEPTH_HUD_W_M", "FIXED_NORMAL_WD_HUD_MRT"},
      {"mode 2", 2, 1, 1, 1, "NORMAL_FADE_WATERDEPTH_W_M", "FIXED_NORMAL_FADE_WD_MRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HUDCharaEdgeParam hud;
    hud.mode = c.mode;
    hud.enable = c.enable;
    hud.charaEnable[HUDCharaEdgeParam::CHARA_NUM - 1] = c.id31;
    scene->SetHUDCharaEdge(hud);
    GameRenderPassTargetState target;
    target.normalFade = c.fade;
    SetTargetState(target);
    const auto events = SimulatedFrame();
    const auto normal = EventsAt(events, kNormalDepth, SimEventKind::HostDraw);
    const auto flat = EventsAt(events, kFlatNormalDepth, SimEventKind::HostDraw);
    ASSERT_EQ(normal.size(), 1u);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(TechniqueName(normal[0]->state.commonMaterial), c.normal);
    EXPECT_EQ(TechniqueName(flat[0]->state.commonMaterial), c.flat);
  }
}

// The normal-depth pass uploads PS c111 to c113 at once from the target state's words 5 to 8; the
// flat pass uploads c111 alone. Both put the screen and clip planes in VS c43.
TEST_F(SceneProceduresTest, NormalDepthConstants) {
  GameRenderPassTargetState target;
  target.flatNormalParams[0] = 0.25f;
  target.flatNormalParams[1] = -0.5f;
  target.flatNormalParams[2] = 0.75f;
  target.flatNormalParams[3] = 2.0f;
  SetTargetState(target);
  const auto events = SimulatedFrame();
  const Qo::Eva::CommandEntry* normal = UploadAt(kNormalDepth, Qo::Eva::Opcode::SetPixelShaderConstantF, 111);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(normal->i[1], 3);
  EXPECT_EQ(Floats(*normal), (std::vector<float>{0.25f, -0.5f, 0.75f, 2.0f, 0, 0, 1, 0, 0, 1, 0, 0}));
  const Qo::Eva::CommandEntry* flat = UploadAt(kFlatNormalDepth, Qo::Eva::Opcode::SetPixelShaderConstantF, 111);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->i[1], 1);
  EXPECT_EQ(Floats(*flat), (std::vector<float>{0.25f, -0.5f, 0.75f, 2.0f}));
  for (const Band band : {kNormalDepth, kFlatNormalDepth}) {
    const auto draws = EventsAt(events, band, SimEventKind::HostDraw);
    ASSERT_EQ(draws.size(), 1u);
    const Qo::Eva::EmVector& c43 = draws[0]->state.vsConstants[43];
    EXPECT_EQ(c43.x, static_cast<float>(kWidth));
    EXPECT_EQ(c43.y, static_cast<float>(kHeight));
  }
}

// The velocity pass hands the host the reciprocal projection scales in VS c243, the bridge's
// velocity constant in VS c46, and the velocity stencil bit; the rigid pass writes stencil 0.
TEST_F(SceneProceduresTest, VelocityPassesSetTheirConstantsAndStencil) {
  SetMotionBlur(true);
  PlayFrame();
  const float fovY = 0.9f, aspect = 16.0f / 9.0f, zn = 0.5f, zf = 200.0f;
  const float yScale = 1.0f / std::tan(fovY / 2.0f);
  Qo::Eva::EmMatrix projection{};
  projection.m[0][0] = yScale / aspect;
  projection.m[1][1] = yScale;
  projection.m[2][2] = zf / (zf - zn);
  projection.m[2][3] = 1.0f;
  projection.m[3][2] = -zn * zf / (zf - zn);
  const auto events = SimulatedFrame([&](Qo::Eva::EmDrawContext* ctx) {
    ctx->GetShaderContext()->SetProjectionMatrix(projection);
  });
  const auto velocity = EventsAt(events, kVelocity, SimEventKind::HostDraw);
  const auto rigid = EventsAt(events, kVelocityRigid, SimEventKind::HostDraw);
  ASSERT_EQ(velocity.size(), 1u);
  ASSERT_EQ(rigid.size(), 1u);
  const Qo::StandIn::StateSnapshot& v = velocity[0]->state;
  EXPECT_NEAR(v.vsConstants[243].x, aspect * std::tan(fovY / 2.0f), 1e-5f);
  EXPECT_NEAR(v.vsConstants[243].y, std::tan(fovY / 2.0f), 1e-5f);
  EXPECT_NEAR(v.vsConstants[243].z, (zf - zn) / zf, 1e-5f);
  EXPECT_EQ(v.vsConstants[243].w, 1.0f);
  EXPECT_EQ(v.vsConstants[46].x, 0.1f);  // the bridge's velocity constant
  EXPECT_EQ(TechniqueName(v.commonMaterial), "KOLM_VELOCITY");
  EXPECT_EQ(v.render.stencilEnable, 1);
  EXPECT_EQ(v.render.stencilRef, 64);
  EXPECT_EQ(v.render.stencilCmp, 8);
  EXPECT_EQ(v.render.stencilMaskA, 64u);
  EXPECT_EQ(v.render.stencilMaskB, 64u);
  EXPECT_EQ(v.render.stencilOps, (std::array<int32_t, 3>{1, 1, 3}));

  const Qo::StandIn::StateSnapshot& r = rigid[0]->state;
  EXPECT_EQ(TechniqueName(r.commonMaterial), "KOLM_VELOCITY_RIGID");
  EXPECT_EQ(r.vsConstants[46].x, 0.1f);
  EXPECT_EQ(r.render.stencilEnable, 1);
  EXPECT_EQ(r.render.stencilRef, 0);
  EXPECT_EQ(r.render.stencilMaskA, 0xFFFFFFFFu);
  EXPECT_EQ(r.render.stencilOps, (std::array<int32_t, 3>{1, 1, 3}));

  // The reset turns the stencil off for what follows.
  const auto after = EventsAt(events, {22, 5}, SimEventKind::HostDraw);
  EXPECT_TRUE(after.empty());
  int64_t stencil = -1;
  std::vector<int64_t> test, ops;
  for (const Qo::Eva::CommandEntry* e : CommandsAt(kVelocityReset)) {
    if (e->opcode == Qo::Eva::Opcode::SetStencilBufferState) stencil = e->i[0];
    if (e->opcode == Qo::Eva::Opcode::SetStencilTestFunc) test = {e->i[0], e->i[1], e->i[2], e->i[3]};
    if (e->opcode == Qo::Eva::Opcode::SetStencilOperation) ops = {e->i[0], e->i[1], e->i[2]};
  }
  EXPECT_EQ(stencil, 0);
  // ... and gives the default test and operations back, so no later pass writes the velocity bit.
  EXPECT_EQ(test, (std::vector<int64_t>{0, 8, 0xFFFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(ops, (std::vector<int64_t>{1, 1, 1}));
}

// The small scene: type 1 copies the bridge's last result over the rectangle, type 2 lets the host
// draw first and then draws the rectangle.
TEST_F(SceneProceduresTest, SmallSceneDrawsByItsType) {
  for (const auto type : {Scene::SMALL_SCENE_TYPE_1, Scene::SMALL_SCENE_TYPE_2}) {
    SCOPED_TRACE(static_cast<int>(type));
    scene->SetSmallSceneType(type);
    const auto events = SimulatedFrame();
    std::vector<SimEventKind> kinds;
    for (const SimEvent& e : events) {
      if (e.command.priority.subScene == kSmallScene.subScene && e.command.priority.pass == kSmallScene.pass)
        kinds.push_back(e.kind);
    }
    if (type == Scene::SMALL_SCENE_TYPE_1) {
      EXPECT_EQ(kinds, std::vector<SimEventKind>{SimEventKind::Draw});
    } else {
      EXPECT_EQ(kinds, (std::vector<SimEventKind>{SimEventKind::HostDraw, SimEventKind::Draw}));
    }
  }
}

// The two velocity masks draw the rectangle with the depth switches their States set and leave
// the usual depth comparison; the stencil mask copies "Main Scene" unless the background edge line
// is on, when stage 0 keeps the State's texture.
TEST_F(SceneProceduresTest, VelocityMasksDrawWithTheirStatesDepthSwitches) {
  SetMotionBlur(true);
  PlayFrame();
  for (const int32_t bgEdgeLine : {0, 1}) {
    SCOPED_TRACE("bgEdgeLineEnable " + std::to_string(bgEdgeLine));
    GameRenderPassState state;
    state.bgEdgeLineEnable = bgEdgeLine;
    SetState(state);
    const auto events = SimulatedFrame();
    const auto stencilMask = EventsAt(events, kVelocityStencilMask, SimEventKind::Draw);
    const auto mask = EventsAt(events, kVelocityMask, SimEventKind::Draw);
    ASSERT_EQ(stencilMask.size(), 1u);
    ASSERT_EQ(mask.size(), 1u);
    EXPECT_EQ(TechniqueName(stencilMask[0]->state.drawTechnique), "COPY_COLOR_SRT_PT");
    EXPECT_EQ(TechniqueName(mask[0]->state.drawTechnique), "MASK_COLOR_WITH_DEPTH");
    // Stage 0: "Main Scene", or the "Velocity Map" canvas the State bound.
    const Qo::StandIn::TextureBinding& stage0 = stencilMask[0]->state.stages[0].texture;
    EXPECT_EQ(stage0.kind, Qo::StandIn::TextureBinding::Canvas);
    EXPECT_EQ(stage0.value, ColourHandle(bgEdgeLine == 0 ? 0 : 2));

    // Both States set depth test on and write off; the rectangles are drawn so, not with the
    // rectangle's usual depth off.
    for (const SimEvent* draw : {stencilMask[0], mask[0]}) {
      EXPECT_EQ(draw->state.render.zTest, 1);
      EXPECT_EQ(draw->state.render.zWrite, 0);
    }
    int64_t zFunc = -1;
    for (const Qo::Eva::CommandEntry* e : CommandsAt(kVelocityMask)) {
      if (e->opcode == Qo::Eva::Opcode::SetZTestFunc) zFunc = e->i[0];
    }
    EXPECT_EQ(zFunc, 4);
  }
}

// A small scene of type 1 copies the bridge's last result canvas.
TEST_F(SceneProceduresTest, SmallSceneCopiesTheBridgesLastResult) {
  scene->SetSmallSceneType(Scene::SMALL_SCENE_TYPE_1);
  const auto events = SimulatedFrame();
  const auto draws = EventsAt(events, kSmallScene, SimEventKind::Draw);
  ASSERT_EQ(draws.size(), 1u);
  const Qo::StandIn::TextureBinding& stage0 = draws[0]->state.stages[0].texture;
  ASSERT_EQ(Bridge().IsPostFxResultTextureAvailable(), 1);
  EXPECT_EQ(stage0.kind, Qo::StandIn::TextureBinding::Canvas);
  EXPECT_EQ(stage0.value, Bridge().GetLastPostFxResultTexture());
  EXPECT_EQ(draws[0]->state.samplers[Qo::GE::kPixelStage][0], SlotSampler(0));
}

}  // namespace
