// The sub-scene procedures through which the host draws its own objects at fixed places of the
// frame, and the reflection and water tasks that share their set-ups. A test host function records
// a host-draw marker and the draw-context state it sees; each call is made on draw context 0 at a
// caller's priority of its own, so the marker shows where the host's commands land.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../renderpass_procedures/ProceduresFixture.h"
#include "postfx/PostFxInterface.h"
#include "qocore/ShaderContext.h"
#include "renderpass/framework/MatrixRoutines.h"
#include "scene/LightingInterface.h"
#include "scene/Scene.h"
#include "renderpass/framework/SceneMatrixRoutines.h"

namespace Qo::PostFx {

// Hands the bridge a depth-factor constant as its "Update PostEffect" task would.
class PostFxInterfaceTestPeer {
 public:
  static void SetDepthFactorConstant(PostFxInterface& bridge, PostFxDepthFactorShaderConstant* constant) {
    bridge.setCurrentFrameDepthFactorConstant(constant);
  }
};

}  // namespace Qo::PostFx

namespace {

using Qo::Eva::CommandEntry;
using Qo::Eva::EmDrawContext;
using Qo::Eva::EmMatrix;
using Qo::Eva::EmVector;
using Qo::Eva::Opcode;
using Qo::Eva::Priority;
using Qo::Game::Common::CharaSubBufferDrawParam;
using Qo::Game::Common::HUDCharaEdgeParam;
using Qo::Game::Common::LightingInterface;
using Qo::Game::Common::RenderPassSubSceneId;
using Qo::Game::Common::Scene;
using Qo::PostFx::PostFxInterface;
using rptest::GameRenderPass;
using rptest::GameRenderPassState;
using rptest::GameRenderPassTargetState;

struct Band {
  int32_t subScene, pass;
};

// The caller's priority: any place but the procedures' own, with a user word of its own.
constexpr int32_t kCallerSubScene = 50;
constexpr uint32_t kCallerPass = 7;
constexpr uint32_t kCallerUser = 0xABCDu;
constexpr int32_t kHostMarker = 99;

// What the host saw when it was asked to draw.
struct Seen {
  Priority applied;
  int32_t commonMaterial, materialEnable, textureEnable, prevPalette;
  uint32_t mask0, mask1;
  int32_t stencil, alphaTest, alphaCmp, alphaRef, cull, zTest, zWrite;
  int32_t fogEnable, glare;
  float fogNear, fogFar;
  EmVector fogColour, fogParameter;
  float heightFog[4];
  EmMatrix view;
  EmVector hemiSphereUpper;
};

Seen Look(EmDrawContext* ctx) {
  Qo::Eva::EmGeDeviceContext* device = ctx->GetGDC();
  Qo::Eva::EmShaderContext* shader = ctx->GetShaderContext();
  Seen s{};
  s.applied = device->GetAppliedPriority();
  s.commonMaterial = ctx->GetCommonMaterial();
  s.materialEnable = ctx->GetMaterialEnable();
  s.textureEnable = ctx->GetTextureEnable();
  s.prevPalette = ctx->GetPrevPaletteMatrixEnable();
  s.mask0 = device->GetColorBufferMaskMrt(0);
  s.mask1 = device->GetColorBufferMaskMrt(1);
  s.stencil = device->GetStencilBufferState();
  s.alphaTest = device->GetAlphaTestState();
  device->GetAlphaTestFunc(s.alphaCmp, s.alphaRef);
  s.cull = device->GetCullMode();
  device->GetZBufferState(s.zTest, s.zWrite);
  s.fogEnable = shader->GetFogEnable();
  shader->GetFogInfo(s.fogNear, s.fogFar, s.fogColour, s.fogParameter);
  shader->GetHeightFogInfo(s.heightFog[0], s.heightFog[1], s.heightFog[2], s.heightFog[3]);
  s.glare = shader->GetMrtGlareEnable();
  shader->GetViewMatrix(s.view);
  s.hemiSphereUpper = shader->GetStateShadow().lights.hemiSphereUpper;
  return s;
}

// The host's side of a call: what it saw each time, and what it does besides its marker.
struct HostCalls {
  std::vector<Seen> seen;
  std::function<void(EmDrawContext*)> also;
};

void HostFunction(EmDrawContext* ctx, void* user) {
  auto* calls = static_cast<HostCalls*>(user);
  calls->seen.push_back(Look(ctx));
  Qo::StandIn::RecordHostDraw(ctx, kHostMarker);
  if (calls->also) calls->also(ctx);
}

// The host's functor for the tasks that draw through the scene.
struct MarkingHost : Qo::RenderPass::IRenderingFunctor {
  void Render(EmDrawContext* ctx, uint32_t index) override {
    std::lock_guard<std::mutex> lock(mutex);
    indices.push_back(index);
    seen.push_back(Look(ctx));
    Qo::StandIn::RecordHostDraw(ctx, static_cast<int32_t>(index));
    if (also) also(ctx);
  }
  std::mutex mutex;
  std::vector<uint32_t> indices;
  std::vector<Seen> seen;
  std::function<void(EmDrawContext*)> also;
};

// The switches a procedure must give back, and the priority state.
struct Switches {
  Qo::Eva::EmDrawStateShadow draw;  // common material left out: the procedures set it for what follows
  Qo::Eva::EmRenderStateShadow render;
  EmMatrix view;
  int32_t fogEnable, glare, skinning;
  float fogNear, fogFar;
  EmVector fogColour, fogParameter;
  float heightFog[4];
  Priority pending, applied;
  size_t stackDepth;
};

Switches SwitchesOf(EmDrawContext* ctx) {
  Switches s{};
  s.draw = ctx->GetStateShadow();
  s.draw.commonMaterial = 0;
  s.render = ctx->GetGDC()->GetStateShadow();
  Qo::Eva::EmShaderContext* shader = ctx->GetShaderContext();
  shader->GetViewMatrix(s.view);
  s.fogEnable = shader->GetFogEnable();
  shader->GetFogInfo(s.fogNear, s.fogFar, s.fogColour, s.fogParameter);
  shader->GetHeightFogInfo(s.heightFog[0], s.heightFog[1], s.heightFog[2], s.heightFog[3]);
  s.glare = shader->GetMrtGlareEnable();
  s.skinning = shader->GetSkinningEnable();
  s.pending = ctx->GetGDC()->GetPendingPriority();
  s.applied = ctx->GetGDC()->GetAppliedPriority();
  s.stackDepth = ctx->GetGDC()->GetPriorityStackDepth();
  return s;
}

void ExpectSameSwitches(const Switches& before, const Switches& after) {
  EXPECT_TRUE(before.draw == after.draw) << "draw-context switches";
  EXPECT_TRUE(before.render == after.render) << "render state";
  EXPECT_TRUE(before.view == after.view) << "view matrix";
  EXPECT_EQ(before.fogEnable, after.fogEnable);
  EXPECT_EQ(before.fogNear, after.fogNear);
  EXPECT_EQ(before.fogFar, after.fogFar);
  EXPECT_TRUE(before.fogColour == after.fogColour) << "fog colour";
  EXPECT_TRUE(before.fogParameter == after.fogParameter) << "fog parameter";
  for (int k = 0; k < 4; ++k) EXPECT_EQ(before.heightFog[k], after.heightFog[k]) << "height fog " << k;
  EXPECT_EQ(before.glare, after.glare);
  EXPECT_EQ(before.skinning, after.skinning);
  EXPECT_TRUE(before.pending == after.pending) << "pending priority";
  EXPECT_TRUE(before.applied == after.applied) << "applied priority";
  EXPECT_EQ(before.stackDepth, after.stackDepth);
}

// A camera looking down at the floor from above and aside, so that mirroring in y = 0 shows.
EmMatrix CameraView() {
  EmMatrix view;
  Qo::Game::Common::makeLookAtMatrix(view, {3.0f, 5.0f, -8.0f, 1.0f}, {0.5f, 0.0f, 1.0f, 1.0f},
                                     {0.0f, 1.0f, 0.0f, 0.0f});
  return view;
}

// a x b computed here, in double precision.
EmMatrix Multiply(const EmMatrix& a, const EmMatrix& b) {
  EmMatrix out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(a.m[r][k]) * b.m[k][c];
      out.m[r][c] = static_cast<float>(sum);
    }
  return out;
}

void ExpectNearMatrix(const EmMatrix& actual, const EmMatrix& expected) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual.m[r][c], expected.m[r][c], 1e-5f) << "element " << r << c;
}

std::vector<float> Floats(const CommandEntry& e) {
  std::vector<float> values(e.data.size() / sizeof(float));
  std::memcpy(values.data(), e.data.data(), values.size() * sizeof(float));
  return values;
}

// The one constant upload at a register among the commands; null (and a failure) for none or two.
const CommandEntry* UploadAt(const std::vector<CommandEntry>& commands, Opcode opcode, int64_t reg) {
  const CommandEntry* found = nullptr;
  for (const CommandEntry& e : commands) {
    if (e.opcode == opcode && e.i[0] == reg) {
      EXPECT_EQ(found, nullptr) << "a second upload at register " << reg;
      found = &e;
    }
  }
  EXPECT_NE(found, nullptr) << "no upload at register " << reg;
  return found;
}

bool InBand(const CommandEntry& e, Band band) {
  return e.priority.subScene == band.subScene && e.priority.pass == band.pass;
}

struct SubSceneTest : rptest::ProceduresFixture {
  void SetUp() override {
    rptest::ProceduresFixture::SetUp();
    if (HasFatalFailure()) return;
    common_render_settings::SetShadowMapMultiplier(1);
    scene = std::make_unique<Scene>();
    scene->EnableCastShadowMap(1);
    scene->EnableCastReflectMap(1);
    CharaSubBufferDrawParam chara;
    chara.backType = CharaSubBufferDrawParam::BACK_TYPE_1;
    scene->SetCharaSubBufferDraw(0, chara);
    frame->RegistRenderCallback(&host);
    GameRenderPassState state;
    state.waterEnable = 1;
    StartWith(state, 0);
    SetMotionBlur(true);
    PlayFrame();  // the bridge takes its screen state over, the frame its state copies
  }
  void TearDown() override {
    frame->UnregistRenderCallback();
    scene.reset();
    rptest::ProceduresFixture::TearDown();
  }

  static void SetMotionBlur(bool on) {
    PostFxInterface& bridge = PostFxInterface::GetInstance();
    Qo::PostFx::PostFxState_Pelta state;
    bridge.GetPeltaPostFxStateMgr()->getState(state, 0);
    state.motionBlurEnable = on ? 1 : 0;
    bridge.GetPeltaPostFxStateMgr()->setState(state, 0);
  }

  // The per-frame state copies the procedures read are refreshed by a frame.
  void UseState(const GameRenderPassState& state) {
    SetState(state);
    PlayFrame();
  }

  // The context as a caller leaves it: known switch values and the caller's own priority.
  static void SetCallerState(int32_t textureEnable) {
    EmDrawContext* ctx = Context();
    Qo::Eva::EmGeDeviceContext* device = ctx->GetGDC();
    Qo::Eva::EmShaderContext* shader = ctx->GetShaderContext();
    ctx->SetMaterialEnable(1);
    ctx->SetTextureEnable(textureEnable);
    ctx->SetPrevPaletteMatrixEnable(0);
    ctx->SetCommonMaterial(Qo::RenderPass::GetTechIndex(90));
    device->SetAlphaTestFunc(8, 0);
    device->SetAlphaTestState(0);
    device->SetStencilBufferState(0);
    device->SetColorBufferMaskMrt(15, 0);
    device->SetColorBufferMaskMrt(15, 1);
    device->SetCullMode(2);
    device->ApplyCullMode();
    device->SetZBufferState(1, 1);
    device->ApplyZBufferState();
    device->SetClipPlaneFlag(0);
    shader->SetViewMatrix(CameraView());
    shader->SetFogEnable(1, 10.0f, 500.0f, EmVector{0.25f, 0.5f, 0.75f, 1.0f}, EmVector{1.0f, 2.0f, 3.0f, 4.0f}, 0);
    shader->SetHeightFog(1.0f, 2.0f, 3.0f, 4.0f);
    shader->ApplyFogParameter();
    shader->SetMrtGlareEnable(0, nullptr, nullptr, nullptr, 0);
    device->ApplyPrioritySet(0, kCallerSubScene, kCallerPass, kCallerUser);
  }

  // Calls the procedure of `id` and returns the commands it recorded.
  std::vector<CommandEntry> Call(int32_t id, EmDrawContext* ctx = Context(),
                                 GameRenderPass::HostDrawFunction fn = HostFunction) {
    const auto& log = Qo::StandIn::GetCommandLog(0);
    const size_t before = log.size();
    frame->CallRenderPassSubSceneProcedure(ctx, static_cast<RenderPassSubSceneId>(id), fn, &calls);
    std::vector<CommandEntry> recorded(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    return recorded;
  }

  // The bridge's constant of the frame, which a frame's post-effect update would make.
  void GiveBridgeADepthFactor() {
    Qo::PostFx::PostFxInterfaceTestPeer::SetDepthFactorConstant(PostFxInterface::GetInstance(), &depthFactor);
  }

  std::unique_ptr<Scene> scene;
  MarkingHost host;
  HostCalls calls;
  Qo::PostFx::PostFxDepthFactorShaderConstant depthFactor{};
};

// The one upload of the bridge's depth factor at PS c110, read from the fixture's constant.
void ExpectDepthFactorUpload(const std::vector<CommandEntry>& commands, const void* constant, size_t expected) {
  size_t uploads = 0;
  for (const CommandEntry& e : commands) {
    if (e.opcode != Opcode::SetPixelShaderConstantDirectF) continue;
    ++uploads;
    EXPECT_EQ(e.i[0], 110);
    EXPECT_EQ(e.pointer, constant);
  }
  EXPECT_EQ(uploads, expected);
}

// Every id: the host draws once, its commands at the id's sub-scene and pass under the caller's
// user priority, with the id's common material and switches; afterwards the priority and every
// switch are as the caller left them. Run with the texture switch on and off, so that a switch
// left off, or two switches given back crosswise, shows.
TEST_F(SubSceneTest, EveryIdDrawsOnceInItsPlaceAndGivesTheSwitchesBack) {
  struct Row {
    int32_t id;
    Band band;
    const char* material;  // "=": the caller's; nullptr: the container's index 5
    bool materialOff, texturesOff, alphaTest, prevPalette;
  };
  const Row rows[] = {
      {0, {21, 1}, "NORMAL_WATERDEPTH_MRT", false, false, false, false},
      {1, {21, 1}, "NORMAL_WATERDEPTH_W_M", false, false, false, false},
      {2, {21, 3}, "FIXED_NORMAL_WD_MRT", false, false, false, false},
      {3, {22, 1}, "KOLM_VELOCITY", false, false, false, true},
      {4, {10, 1}, "SHADOWMAP_ALPHAKILL", true, false, true, false},
      {5, {10, 2}, "ShadowModelAlphaKill_W", true, false, true, false},
      {6, {10, 3}, "ShadowModel", true, true, false, false},
      {7, {10, 4}, "ShadowModel_W", true, true, false, false},
      {8, {10, 5}, "ShadowModel_Grass", true, false, true, false},
      {9, {10, 6}, "GI_SHADOWMAP_ALPHAKILL", true, false, true, false},
      {10, {10, 7}, "GI_ShadowModelAlphaKill_W", true, false, true, false},
      {11, {10, 8}, "GI_ShadowModel", true, true, false, false},
      {12, {10, 9}, "GI_ShadowModel_W", true, true, false, false},
      {13, {10, 10}, "GI_ShadowModel_Grass", true, false, true, false},
      {14, {29, 1}, "White", true, false, true, false},
      {15, {29, 1}, "GI_White", true, false, true, false},
      {16, {9, 1}, "=", false, false, false, false},
      {17, {8, 2}, nullptr, true, false, false, false},
      {18, {37, 1}, "=", false, false, false, false},
      {19, {45, 2}, "=", false, false, false, false},
      {20, {13, 2}, "=", false, false, false, false},
      {21, {12, 2}, "NORMAL_WATERDEPTH", false, false, false, false},
      {22, {12, 3}, "FIXED_NORMAL_WD", false, false, false, false},
  };
  static_assert(std::size(rows) == GameRenderPass::SUB_SCENE_PROCEDURE_NUM);
  EmDrawContext* ctx = Context();
  uint32_t fullWidth = 0, fullHeight = 0;
  Qo::Eva::EmDraw::GetInstance()->GetFullScreenSize(fullWidth, fullHeight);
  float nearClip = 0.0f, farClip = 0.0f;
  ctx->GetShaderContext()->GetNearFar(nearClip, farClip);

  for (const int32_t texture : {1, 0}) {
    for (const Row& row : rows) {
      SCOPED_TRACE("id " + std::to_string(row.id) + " texture switch " + std::to_string(texture));
      SetCallerState(texture);
      const Switches before = SwitchesOf(ctx);
      calls.seen.clear();
      const auto commands = Call(row.id);
      ASSERT_EQ(calls.seen.size(), 1u);
      const Seen& s = calls.seen[0];

      std::vector<const CommandEntry*> markers;
      for (const CommandEntry& e : commands) {
        if (e.opcode == Opcode::HostDraw) markers.push_back(&e);
      }
      ASSERT_EQ(markers.size(), 1u);
      EXPECT_EQ(markers[0]->priority.scene, 0);
      EXPECT_EQ(markers[0]->priority.subScene, row.band.subScene);
      EXPECT_EQ(markers[0]->priority.pass, row.band.pass);
      EXPECT_EQ(markers[0]->priority.user, kCallerUser);

      if (row.material == nullptr) {
        EXPECT_EQ(s.commonMaterial, 5);
      } else if (std::strcmp(row.material, "=") == 0) {
        EXPECT_EQ(s.commonMaterial, Qo::RenderPass::GetTechIndex(90));
      } else {
        EXPECT_EQ(TechniqueName(s.commonMaterial), row.material);
      }
      EXPECT_EQ(s.materialEnable, row.materialOff ? 0 : 1);
      EXPECT_EQ(s.textureEnable, row.texturesOff ? 0 : texture);
      EXPECT_EQ(s.prevPalette, row.prevPalette ? 1 : 0);
      EXPECT_EQ(s.alphaTest, row.alphaTest ? 1 : 0);
      EXPECT_EQ(s.alphaCmp, row.alphaTest ? 7 : 8);
      EXPECT_EQ(s.alphaRef, row.alphaTest ? 128 : 0);
      // Only the reflection mask writes stencil and no colour.
      const bool mask = row.id == Qo::Game::Common::RPSS_REFLECT_MASK;
      EXPECT_EQ(s.stencil, mask ? 1 : 0);
      EXPECT_EQ(s.mask0, mask ? 0u : 15u);
      EXPECT_EQ(s.mask1, mask ? 0u : 15u);
      if (row.id == Qo::Game::Common::RPSS_CHARA_TRANSPARENT_NORMAL ||
          row.id == Qo::Game::Common::RPSS_CHARA_TRANSPARENT_FIXED_NORMAL) {
        const CommandEntry* c43 = UploadAt(commands, Opcode::SetVertexShaderConstantF, 43);
        ASSERT_NE(c43, nullptr);
        EXPECT_TRUE(InBand(*c43, row.band));
        EXPECT_EQ(Floats(*c43), (std::vector<float>{static_cast<float>(fullWidth), static_cast<float>(fullHeight),
                                                    nearClip, farClip}));
      }
      ExpectSameSwitches(before, SwitchesOf(ctx));
    }
  }
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).refusedCalls, 0u);
}

// Calls that do nothing: no push, no command, no host call. Each case starts afresh; the ids it
// lists under `stillDraw` draw once all the same.
TEST_F(SubSceneTest, CallsThatDoNothing) {
  struct Case {
    const char* what;
    std::function<void(SubSceneTest&)> set;
    std::vector<int32_t> ids;
    std::vector<int32_t> stillDraw;
    bool nullContext = false, nullFunction = false;
  };
  const std::vector<int32_t> shadowIds{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<int32_t> allIds;
  for (int32_t id = 0; id < GameRenderPass::SUB_SCENE_PROCEDURE_NUM; ++id) allIds.push_back(id);
  const Case cases[] = {
      {"ids outside 0 to 22", [](SubSceneTest&) {}, {-1, 23, INT32_MIN, INT32_MAX}, {0, 22}},
      {"null context", [](SubSceneTest&) {}, allIds, {}, true, false},
      {"null function", [](SubSceneTest&) {}, allIds, {}, false, true},
      {"shadow-map multiplier 0",
       [](SubSceneTest&) { common_render_settings::SetShadowMapMultiplier(0); },
       shadowIds,
       {3, 16, 17}},
      {"no shadow casting", [](SubSceneTest& t) { t.scene->EnableCastShadowMap(0); }, shadowIds, {16}},
      {"no character sub-buffer drawing",
       [](SubSceneTest& t) { t.scene->SetCharaSubBufferDraw(0, CharaSubBufferDrawParam{}); },
       {21, 22},
       {20}},
      {"bridge not initialised",
       [](SubSceneTest& t) {
         t.frame->FinalizePostFx();
         t.PlayFrame();
       },
       {3},
       {18}},
      {"no velocity",
       [](SubSceneTest& t) {
         SetMotionBlur(false);
         t.PlayFrame();
       },
       {3},
       {}},
      {"no scene",
       [](SubSceneTest& t) { t.scene.reset(); },
       {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 21, 22},
       {3, 17, 18, 19, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    c.set(*this);
    SetCallerState(1);
    const Switches before = SwitchesOf(Context());
    for (const int32_t id : c.ids) {
      SCOPED_TRACE("id " + std::to_string(id));
      calls.seen.clear();
      EXPECT_TRUE(Call(id, c.nullContext ? nullptr : Context(), c.nullFunction ? nullptr : HostFunction).empty());
      EXPECT_TRUE(calls.seen.empty());
      ExpectSameSwitches(before, SwitchesOf(Context()));
    }
    for (const int32_t id : c.stillDraw) {
      SCOPED_TRACE("still drawing: id " + std::to_string(id));
      calls.seen.clear();
      EXPECT_FALSE(Call(id).empty());
      EXPECT_EQ(calls.seen.size(), 1u);
    }
  }
}

// The normal-depth ids take the HUD variant while the HUD chara edge is active (mode 0 by its
// enable word, mode 1 by any character's word, never in another mode), the fading variant while
// word 4 of the frame's target state is set.
TEST_F(SubSceneTest, NormalDepthIdsChooseTheirVariant) {
  // By id: HUD and fade, HUD, plain and fade, plain.
  const char* const names[3][4] = {
      {"NORMAL_FADE_WATERDEPTH_HUD_MRT", "NORMAL_WATERDEPTH_HUD_MRT", "NORMAL_FADE_WATERDEPTH_MRT",
       "NORMAL_WATERDEPTH_MRT"},
      {"NORMAL_FADE_WATERDEPTH_HUD_W_M", "NORMAL_WATERDEPTH_HUD_W_M", "NORMAL_FADE_WATERDEPTH_W_M",
       "NORMAL_WATERDEPTH_W_M"},
      {"FIXED_NORMAL_FADE_WD_HUD_MRT", "FIXED_NORMAL_WD_HUD_MRT", "FIXED_NORMAL_FADE_WD_MRT", "FIXED_NORMAL_WD_MRT"},
  };
  struct Case {
    const char* what;
    int32_t mode, enable, lastChara, fade;
    int variant;
  };
  const Case cases[] = {
      {"mode 0 on, fade", 0, 1, 0, 1, 0},
      {"mode 0 on", 0, 1, 0, 0, 1},
      {"mode 0 off, a character set, fade", 0, 0, 1, 1, 2},
      {"mode 1, all 32 characters 0, enable set", 1, 1, 0, 0, 3},
      {"mode 1, the last character set", 1, 0, 1, 0, 1},
      {"mode 2, everything set", 2, 1, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HUDCharaEdgeParam hud;
    hud.mode = c.mode;
    hud.enable = c.enable;
    hud.charaEnable[HUDCharaEdgeParam::CHARA_NUM - 1] = c.lastChara;
    scene->SetHUDCharaEdge(hud);
    GameRenderPassTargetState target;
    target.normalFade = c.fade;
    SetTargetState(target);
    PlayFrame();
    for (int32_t id = 0; id < 3; ++id) {
      calls.seen.clear();
      Call(id);
      ASSERT_EQ(calls.seen.size(), 1u);
      EXPECT_EQ(TechniqueName(calls.seen[0].commonMaterial), names[id][c.variant]) << "id " << id;
    }
  }
}

// The mirror: the host draws under R x V (R the reflection in y = 0, V the caller's view), or
// under V with the mirror disabled; in both with fog and height fog off, cull mode 1 and depth on.
// Afterwards view and fog are the caller's, cull mode 2 and the host's clip plane cleared.
TEST_F(SubSceneTest, ReflectDrawsMirroredWithFogOff) {
  EmMatrix reflection;
  Qo::Game::Common::makeReflectionMatrix(reflection, {0.0f, 1.0f, 0.0f, 0.0f});
  const EmMatrix view = CameraView();
  calls.also = [](EmDrawContext* ctx) { ctx->GetGDC()->SetClipPlaneFlag(1); };
  for (const int32_t disabled : {0, 1}) {
    SCOPED_TRACE("reflectMirrorDisable " + std::to_string(disabled));
    GameRenderPassState state;
    state.waterEnable = 1;
    state.reflectMirrorDisable = disabled;
    UseState(state);
    SetCallerState(1);
    Context()->GetGDC()->SetZBufferState(0, 0);
    Context()->GetGDC()->ApplyZBufferState();
    const Switches before = SwitchesOf(Context());
    calls.seen.clear();
    Call(Qo::Game::Common::RPSS_REFLECT);
    ASSERT_EQ(calls.seen.size(), 1u);
    const Seen& s = calls.seen[0];
    ExpectNearMatrix(s.view, disabled != 0 ? view : Multiply(reflection, view));
    EXPECT_EQ(s.fogEnable, 0);
    EXPECT_EQ(s.fogNear, 1000.0f);
    EXPECT_EQ(s.fogFar, 2000.0f);
    EXPECT_TRUE(s.fogColour == Qo::Eva::EmMathConst::vOne);
    EXPECT_TRUE(s.fogParameter == Qo::Eva::EmMathConst::vZero);
    EXPECT_EQ(s.heightFog[0], -900.0f);
    EXPECT_EQ(s.heightFog[1], -1000.0f);
    EXPECT_EQ(s.heightFog[2], 0.0f);
    EXPECT_EQ(s.heightFog[3], 10000000.0f);
    EXPECT_EQ(s.cull, 1);
    EXPECT_EQ(s.zTest, 1);
    EXPECT_EQ(s.zWrite, 1);

    Switches expected = before;
    expected.render.zTest = expected.render.zWrite = 1;  // depth stays on
    ExpectSameSwitches(expected, SwitchesOf(Context()));
    EXPECT_EQ(Context()->GetGDC()->GetStateShadow().clipPlaneFlag, 0u);
  }
}

// The water: VS c43 = PS c111 = (0.5, 0.5, near, far), the depth factor while the bridge uses it,
// MRT glare on and cull mode 2 for the host, the water's lights applied in the water's band (or
// left as they are without the scene's lighting); glare and the caller's cull mode come back.
TEST_F(SubSceneTest, WaterSetsItsConstantsGlareAndLights) {
  const EmVector upper{0.125f, 0.25f, 0.375f, 1.0f};
  struct Case {
    const char* what;
    bool lighting, motionBlur;
  };
  const Case cases[] = {
      {"lighting, depth factor", true, true},
      {"no lighting interface", false, true},
      {"no depth factor", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    if (c.lighting) {
      scene->Initialize();
      ASSERT_NE(LightingInterface::GetInstancePtr(), nullptr);
      LightingInterface::GetInstancePtr()->SetHemiSphere(1, upper, upper, upper);
    }
    ASSERT_EQ(LightingInterface::GetInstancePtr() != nullptr, c.lighting);
    SetMotionBlur(c.motionBlur);
    PlayFrame();
    GiveBridgeADepthFactor();
    const float n = 0.25f, f = 300.0f;
    EmMatrix projection{};
    projection.m[0][0] = 1.0f;
    projection.m[1][1] = 1.5f;
    projection.m[2][2] = f / (f - n);
    projection.m[2][3] = 1.0f;
    projection.m[3][2] = -n * f / (f - n);
    Qo::StandIn::SetShaderCamera(*Context()->GetShaderContext(), projection, n, f);
    SetCallerState(1);
    Context()->GetGDC()->SetCullMode(1);
    Context()->GetGDC()->ApplyCullMode();
    const Switches before = SwitchesOf(Context());
    calls.seen.clear();
    const auto commands = Call(Qo::Game::Common::RPSS_WATER);
    ASSERT_EQ(calls.seen.size(), 1u);
    const Seen& s = calls.seen[0];
    EXPECT_EQ(s.glare, 1);
    EXPECT_EQ(s.cull, 2);
    EXPECT_EQ(s.zTest, 1);
    EXPECT_EQ(s.zWrite, 1);

    const Band water{37, 1};
    const std::vector<float> expected{0.5f, 0.5f, n, f};
    for (const Opcode opcode : {Opcode::SetVertexShaderConstantF, Opcode::SetPixelShaderConstantF}) {
      const int64_t reg = opcode == Opcode::SetVertexShaderConstantF ? 43 : 111;
      const CommandEntry* upload = UploadAt(commands, opcode, reg);
      ASSERT_NE(upload, nullptr);
      EXPECT_TRUE(InBand(*upload, water));
      EXPECT_EQ(Floats(*upload), expected) << "register " << reg;
    }
    ExpectDepthFactorUpload(commands, &depthFactor, c.motionBlur ? 1u : 0u);
    size_t lights = 0;
    for (const CommandEntry& e : commands) {
      if (e.opcode == Opcode::SetHemiSphereUpperColor) {
        ++lights;
        EXPECT_TRUE(InBand(e, water));
      }
    }
    EXPECT_EQ(lights, c.lighting ? 1u : 0u);
    if (c.lighting) {
      EXPECT_TRUE(s.hemiSphereUpper == upper);
    }
    ExpectSameSwitches(before, SwitchesOf(Context()));
  }
}

// ---- the reflection and water tasks ----

// "Reflect" has the host draw index 10 with fog off, mirrored unless disabled; it gives everything
// back at pass 11 of its sub-scene, after whatever the host draws there on its own.
TEST_F(SubSceneTest, ReflectTaskDrawsMirroredAndRestoresAfterTheHost) {
  EmMatrix reflection;
  Qo::Game::Common::makeReflectionMatrix(reflection, {0.0f, 1.0f, 0.0f, 0.0f});
  const EmMatrix view = CameraView();
  host.also = [](EmDrawContext* ctx) {
    ctx->GetGDC()->SetClipPlaneFlag(1);
    ctx->SetMaterialEnable(0);
    ctx->SetPrevPaletteMatrixEnable(1);
  };
  for (const int32_t disabled : {1, 0}) {
    SCOPED_TRACE("reflectMirrorDisable " + std::to_string(disabled));
    GameRenderPassState state;
    state.waterEnable = 1;
    state.reflectMirrorDisable = disabled;
    UseState(state);
    SetCallerState(0);
    const Switches before = SwitchesOf(Context());
    host.indices.clear();
    host.seen.clear();
    const auto commands = RunTask("Reflect");
    ASSERT_EQ(host.indices, std::vector<uint32_t>{10});
    const Seen& s = host.seen[0];
    ExpectNearMatrix(s.view, disabled != 0 ? view : Multiply(reflection, view));
    EXPECT_EQ(s.fogEnable, 0);
    EXPECT_EQ(s.heightFog[0], -900.0f);
    EXPECT_EQ(s.heightFog[3], 10000000.0f);
    EXPECT_EQ(s.applied.subScene, 9);
    EXPECT_EQ(s.applied.pass, 0u);

    // The restores are recorded at pass 11 of sub-scene 9 under the task's user word, so that they
    // follow whatever the host draws at pass 0 or 1 of the sub-scene; they are recorded after the
    // host's draw.
    size_t marker = commands.size();
    for (size_t i = 0; i < commands.size(); ++i) {
      if (commands[i].opcode == Opcode::HostDraw) marker = i;
    }
    ASSERT_LT(marker, commands.size());
    std::vector<Opcode> restoring;
    for (size_t i = 0; i < commands.size(); ++i) {
      const CommandEntry& e = commands[i];
      if (e.priority.pass != 11u) continue;
      restoring.push_back(e.opcode);
      EXPECT_GT(i, marker);
      EXPECT_EQ(e.priority.subScene, 9);
      EXPECT_EQ(e.priority.user, s.applied.user);
    }
    for (const Opcode op : {Opcode::SetViewMatrix, Opcode::SetFogEnable, Opcode::SetHeightFog,
                            Opcode::ApplyFogParameter, Opcode::SetMaterialEnable, Opcode::SetTextureEnable,
                            Opcode::SetClipPlaneFlag, Opcode::SetPrevPaletteMatrixEnable}) {
      EXPECT_NE(std::find(restoring.begin(), restoring.end(), op), restoring.end())
          << "no restore of opcode " << static_cast<int>(op);
    }
    // The task's own priority bracket is closed again: only what the task bracket changes differs.
    const Switches after = SwitchesOf(Context());
    EXPECT_TRUE(before.view == after.view);
    EXPECT_EQ(before.fogEnable, after.fogEnable);
    EXPECT_EQ(before.fogNear, after.fogNear);
    EXPECT_EQ(before.fogFar, after.fogFar);
    EXPECT_TRUE(before.fogColour == after.fogColour);
    EXPECT_TRUE(before.fogParameter == after.fogParameter);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(before.heightFog[k], after.heightFog[k]);
    EXPECT_EQ(after.draw.materialEnable, 1);
    EXPECT_EQ(after.draw.textureEnable, 0);
    EXPECT_EQ(after.draw.prevPaletteMatrixEnable, 0);
    EXPECT_EQ(after.render.clipPlaneFlag, 0u);
    EXPECT_EQ(after.stackDepth, before.stackDepth);
  }
}

// "Water": VS c43 = PS c111 = (0.5, 0.5, near, far), the bridge's depth factor in PS c110 and MRT
// glare on for index 11, glare back afterwards.
TEST_F(SubSceneTest, WaterTaskSetsItsConstantsAndGivesGlareBack) {
  const float n = 0.5f, f = 120.0f;
  EmMatrix projection{};
  projection.m[0][0] = 1.0f;
  projection.m[1][1] = 1.0f;
  projection.m[2][2] = f / (f - n);
  projection.m[2][3] = 1.0f;
  projection.m[3][2] = -n * f / (f - n);
  Qo::StandIn::SetShaderCamera(*Context()->GetShaderContext(), projection, n, f);
  GiveBridgeADepthFactor();
  for (const int32_t glare : {0, 1}) {
    SCOPED_TRACE("glare " + std::to_string(glare));
    Context()->GetShaderContext()->SetMrtGlareEnable(glare, nullptr, nullptr, nullptr, 0);
    host.indices.clear();
    host.seen.clear();
    const auto commands = RunTask("Water");
    ASSERT_EQ(host.indices, std::vector<uint32_t>{11});
    EXPECT_EQ(host.seen[0].glare, 1);
    EXPECT_EQ(Context()->GetShaderContext()->GetMrtGlareEnable(), glare);
    for (const auto& [opcode, reg] :
         {std::pair{Opcode::SetVertexShaderConstantF, 43}, std::pair{Opcode::SetPixelShaderConstantF, 111}}) {
      const CommandEntry* upload = UploadAt(commands, opcode, reg);
      ASSERT_NE(upload, nullptr);
      EXPECT_TRUE(InBand(*upload, {37, 0}));
      EXPECT_EQ(Floats(*upload), (std::vector<float>{0.5f, 0.5f, n, f})) << "register " << reg;
    }
    ExpectDepthFactorUpload(commands, &depthFactor, 1);
  }
}

// The reflection tasks record nothing while the scene casts no reflection, and none of the three
// without a scene; "Reflect Reset" unbinds stage 8 ahead of the reflection.
TEST_F(SubSceneTest, ReflectionAndWaterTasksRecordNothingWhenOff) {
  struct Case {
    const char* what;
    std::function<void(SubSceneTest&)> set;
    bool reflect, water;  // whether the tasks record
  };
  const Case cases[] = {
      {"reflection cast", [](SubSceneTest&) {}, true, true},
      {"no reflection cast", [](SubSceneTest& t) { t.scene->EnableCastReflectMap(0); }, false, true},
      {"no scene", [](SubSceneTest& t) { t.scene.reset(); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set(*this);
    host.indices.clear();
    const auto reset = RunTask("Reflect Reset");
    EXPECT_EQ(RunTask("Reflect").empty(), !c.reflect);
    EXPECT_EQ(RunTask("Water").empty(), !c.water);
    EXPECT_EQ(host.indices.size(), (c.reflect ? 1u : 0u) + (c.water ? 1u : 0u));
    if (!c.reflect) {
      EXPECT_TRUE(reset.empty());
      continue;
    }
    bool unbound = false;
    for (const CommandEntry& e : reset) {
      if (e.opcode == Opcode::SetTexture && e.i[0] == 8 && e.i[1] == 0) unbound = true;
    }
    EXPECT_TRUE(unbound);
  }
}

// The passes that read the post-effect depth map upload the bridge's depth factor into PS c110
// while the bridge is ready and its maps hold the optimised factor, and only then.
TEST_F(SubSceneTest, DepthMapReadersUploadTheBridgesDepthFactor) {
  struct Case {
    const char* what;
    std::function<void(SubSceneTest&)> set;
    size_t uploads;
  };
  const Case cases[] = {
      {"optimised factor", [](SubSceneTest&) {}, 1},
      {"no effect reads it", [](SubSceneTest&) { SetMotionBlur(false); }, 0},
      {"bridge not initialised", [](SubSceneTest& t) { t.frame->FinalizePostFx(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    GameRenderPassState state;
    state.waterEnable = 1;
    state.ssReflectionEnable = 1;
    StartWith(state, 0);
    c.set(*this);
    PlayFrame();
    GiveBridgeADepthFactor();
    for (const char* task : {"DepthBuf To PfxDepth", "SS Reflection Image", "Water"}) {
      SCOPED_TRACE(task);
      ExpectDepthFactorUpload(RunTask(task), &depthFactor, c.uploads);
    }
  }
}

}  // namespace
