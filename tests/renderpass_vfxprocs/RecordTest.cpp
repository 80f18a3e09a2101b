// What the edge-line and visual-effect procedures record: whether they record at all, their
// constants, and the stencil state under which the host draws its effects.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "VfxProcsFixture.h"
#include "qocore/Camera.h"
#include "qocore/Texture.h"

namespace {

using Qo::Eva::CommandEntry;
using Qo::Eva::EmVector;
using Qo::Eva::Opcode;
using vfxtest::Band;
using vfxtest::ExpectVector;
using vfxtest::Scene;
using vfxtest::SimEvent;
using rptest::GameRenderPassState;
using rptest::GameRenderPassTargetState;

constexpr uint32_t kLowRez = rptest::GameRenderPass::START_FLAG_LOW_REZ;

struct RecordTest : vfxtest::VfxProcsFixture {
  static std::vector<const CommandEntry*> Find(const std::vector<CommandEntry>& recorded, Opcode opcode,
                                               int64_t reg) {
    std::vector<const CommandEntry*> found;
    for (const CommandEntry& e : recorded) {
      if (e.opcode == opcode && e.i[0] == reg) found.push_back(&e);
    }
    return found;
  }
  // Records a frame after which the bridge holds its depth factor (it hands one out only with
  // the post effects on, and uses the optimised one with motion blur). The blur reaches the bridge
  // when a played frame starts, so one frame is played first with the post effects still off.
  void RecordFrameWithDepthFactor(uint32_t flags, bool blur = true) {
    StartWith({}, flags);
    SetMotionBlur(blur);
    PlayFrame();
    GameRenderPassState state;
    state.postEffectEnable = 1;
    StartWith(state, flags);
    SimulatedFrame();
  }
};

// Each procedure records nothing (not even its State's binding) while its switch is off or the
// HUD chara edge decides against it, and records otherwise.
TEST_F(RecordTest, SwitchesDecideWhetherAProcedureRecords) {
  StartWith({}, kLowRez);
  using Setup = std::function<void(RecordTest&)>;
  auto hud = [](int32_t mode, int32_t enable, bool id) {
    return [=](RecordTest& t) {
      Qo::Game::Common::HUDCharaEdgeParam p;
      p.mode = mode;
      p.enable = enable;
      if (id) p.charaEnable[31] = 7;
      t.scene->SetHUDCharaEdge(p);
    };
  };
  auto back = [](Qo::Game::Common::CharaSubBufferDrawParam::BackType type) {
    return [=](RecordTest& t) { t.SetBackType(type); };
  };
  auto effectEdge = [](int on) { return [=](RecordTest& t) { t.scene->EnableEffectEdge(5, on); }; };
  const Setup hudOff = hud(0, 0, false), hudOn = hud(0, 1, false), hudIdsZero = hud(1, 1, false),
              hudId = hud(1, 0, true), hudMode2 = hud(2, 1, true), hudMode3 = hud(3, 1, true);
  using BT = Qo::Game::Common::CharaSubBufferDrawParam;
  struct Case {
    const char* task;
    const char* setting;
    Setup setup;
    bool records;
  };
  const Case cases[] = {
      {"CharaSubBuffer EdgeLine", "back type 0", back(BT::BACK_TYPE_0), false},
      {"CharaSubBuffer EdgeLine", "back type 1", back(BT::BACK_TYPE_1), true},
      {"CharaSubBuffer EdgeLine", "back type 2", back(BT::BACK_TYPE_2), true},
      {"Low Rez Vfx Edge", "effect edges off", effectEdge(0), false},
      {"Low Rez Vfx Edge", "an effect edge on", effectEdge(1), true},
  };
  struct HudCase {
    const char* setting;
    Setup setup;
    bool active;
  };
  const HudCase hudCases[] = {
      {"HUD mode 0, enable 0", hudOff, false},     {"HUD mode 0, enable 1", hudOn, true},
      {"HUD mode 1, all ids 0", hudIdsZero, false}, {"HUD mode 1, one id set", hudId, true},
      {"HUD mode 2", hudMode2, false},              {"HUD mode 3", hudMode3, false},
  };
  for (const Case& c : cases) {
    c.setup(*this);
    EXPECT_EQ(!RunTask(c.task).empty(), c.records) << c.task << " with " << c.setting;
  }
  for (const HudCase& h : hudCases) {
    h.setup(*this);
    for (const char* task : {"renderHUDCharaEdge", "Apply HUDCharaEdge"})
      EXPECT_EQ(!RunTask(task).empty(), h.active) << task << " with " << h.setting;
    // The translucent effects share the HUD edge's canvas and give way to it.
    for (const char* task : {"renderVfxZAssistDraw", "renderVfxZAssistDraw Reset", "renderVfxTranslucentApply",
                             "renderVfxClear"})
      EXPECT_EQ(!RunTask(task).empty(), !h.active) << task << " with " << h.setting;
  }
}

// Without a scene no procedure here records anything, whatever the scene said before; each one
// recorded with it.
TEST_F(RecordTest, WithoutASceneNothingIsRecorded) {
  RecordFrameWithDepthFactor(kLowRez);
  struct Case {
    const char* task;
    std::function<void(RecordTest&)> setup;
  };
  auto hud = [](bool on) { return [=](RecordTest& t) { t.SetHUDEdge(0, on); }; };
  const Case cases[] = {
      {"CharaSubBuffer EdgeLine", [](RecordTest& t) { t.SetBackType(Qo::Game::Common::CharaSubBufferDrawParam::BACK_TYPE_1); }},
      {"renderHUDCharaEdge", hud(true)},
      {"Apply HUDCharaEdge", hud(true)},
      {"Low Rez Vfx Edge", [](RecordTest& t) { t.scene->EnableEffectEdge(0, 1); }},
      {"renderVfxBgPre", {}},
      {"renderVfxBgPost", {}},
      {"renderVfxBgNoEdgePre", {}},
      {"renderVfxBgNoEdgePost", {}},
      {"Pre VFX", {}},
      {"Low Rez", {}},
      {"Low Rez Smoke", {}},
      // With the HUD edge on it would still upload the depth factor.
      {"renderVfxTranslucentDraw", hud(true)},
      {"renderVfxZAssistDraw", hud(false)},
      {"renderVfxZAssistDraw Reset", hud(false)},
      {"renderVfxTranslucentApply", hud(false)},
      {"renderVfxClear", hud(false)},
  };
  for (const Case& c : cases) {
    NewScene();
    if (c.setup) c.setup(*this);
    EXPECT_FALSE(RunTask(c.task).empty()) << c.task << " with a scene";
    scene.reset();
    EXPECT_TRUE(RunTask(c.task).empty()) << c.task << " without a scene";
  }
}

// "renderVfxTranslucentDraw" uploads the depth factor before anything else, and with the HUD chara
// edge active records that upload and nothing more; without the optimised factor or a ready
// bridge there is no upload.
TEST_F(RecordTest, TranslucentDrawDepthFactorUpload) {
  struct Case {
    const char* what;
    bool blur, finalise, hudActive;
    bool upload, more;
  };
  const Case cases[] = {
      {"HUD edge active", true, false, true, true, false},
      {"HUD edge inactive", true, false, false, true, true},
      {"no optimised depth factor", false, false, false, false, true},
      {"bridge not initialised", true, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    RecordFrameWithDepthFactor(0, c.blur);
    if (c.finalise) frame->FinalizePostFx();
    SetHUDEdge(0, c.hudActive);
    const auto recorded = RunTask("renderVfxTranslucentDraw");
    const auto uploads = Find(recorded, Opcode::SetPixelShaderConstantDirectF, 110);
    ASSERT_EQ(uploads.size(), c.upload ? 1u : 0u);
    if (c.upload) {
      EXPECT_EQ(uploads[0], &recorded[0]) << "the upload comes first";
      EXPECT_EQ(uploads[0]->i[1], 1);
    }
    EXPECT_EQ(recorded.size() > (c.upload ? 1u : 0u), c.more);
  }
}

// "renderHUDCharaEdge": with (a, b, c, d) the record's four floats, PS c110 = (b, b - a, c,
// 1 / (d - c)), c111 the record's colour, c112 the reciprocal rectangle and b over it, c113 fixed;
// mode 0 and mode 1 take their own techniques. "Apply HUDCharaEdge" copies stage 0 (index 52).
TEST_F(RecordTest, HUDCharaEdgeConstants) {
  StartWith({}, 0);
  struct Case {
    int32_t mode;
    float params[4];
    Qo::Eva::EmColor colour;
    const char* technique;
    EmVector c110;
  };
  const Case cases[] = {
      {0, {3.0f, 6.0f, 5.0f, 50.0f}, {0.698f, 1.0f, 0.292f, 1.0f}, "AGE_TEST_EDGELINE_HUD", {6, 3, 5, 1.0f / 45}},
      {1, {2.0f, 7.0f, 4.0f, 12.0f}, {0.25f, 0.5f, 0.75f, 0.125f}, "AGE_TEST_EDGELINE_HUD_COLOR", {7, 5, 4, 0.125f}},
  };
  const uint32_t slot0 = SlotSampler(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.technique);
    Qo::Game::Common::HUDCharaEdgeParam param;
    param.mode = c.mode;
    param.enable = 1;
    param.charaEnable[0] = 1;
    for (int i = 0; i < 4; ++i) param.edgeParams[i] = c.params[i];
    param.color = c.colour;
    scene->SetHUDCharaEdge(param);
    const auto events = SimulatedFrame();
    // The rectangle as the frame that just ran sized it.
    float rw = 0.0f, rh = 0.0f;
    Rectangle("renderHUDCharaEdge", rw, rh);
    ASSERT_GT(rw, 0.0f);
    const SimEvent* draw = OneDraw(events, {23, 2});
    ASSERT_NE(draw, nullptr);
    const auto& st = draw->state;
    EXPECT_EQ(TechniqueName(st.drawTechnique), c.technique);
    ExpectVector(st.psConstants[110], c.c110, "c110");
    ExpectVector(st.psConstants[111], {c.colour.r, c.colour.g, c.colour.b, c.colour.a}, "c111");
    const float b = c.params[1];
    ExpectVector(st.psConstants[112], {1.0f / rw, 1.0f / rh, b / rw, b / rh}, "c112");
    ExpectVector(st.psConstants[113], {0.12890625f, 0.25390625f, 0.0f, 0.0f}, "c113");
    EXPECT_FLOAT_EQ(st.vsConstants[43].x, kWidth);
    EXPECT_FLOAT_EQ(st.vsConstants[43].y, kHeight);

    const SimEvent* apply = OneDraw(events, {59, 2});
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->state.drawTechnique, 52);
    EXPECT_EQ(apply->state.samplers[Qo::GE::kPixelStage][0], slot0);
    EXPECT_EQ(apply->state.stages[0].texture.value, ColourHandle(6)) << "\"HUD Chara Edgeline Map\" on stage 0";
  }
}

// "CharaSubBuffer EdgeLine": the legacy record's mode picks the technique and the weight in c112 x
// (rim mode turns it round); edge lines switched off still draw, with c112 y = 0. c110 carries the
// target state's edge parameters as the character edge line does.
TEST_F(RecordTest, CharaSubBufferEdgeLineWeights) {
  GameRenderPassTargetState target;
  target.charaEdgeParams[0] = 8.0f;
  target.charaEdgeParams[1] = 2.5f;
  target.charaEdgeParams[2] = 0.4f;
  SetTargetState(target);
  struct Case {
    int32_t mode;
    float value;
    int32_t edgeLineDisable;
    const char* technique;  // null: no technique of its own
    float x, y;
  };
  const Case cases[] = {
      {0, 0.7f, 0, "EDGELINE_CT_MUL", 0.7f, 1.0f},
      {1, 1.0f, 0, "EDGELINE_CT_RIM", 0.0f, 1.0f},
      {1, 0.25f, 0, "EDGELINE_CT_RIM", 1.5f, 1.0f},
      {1, 1.0f, 1, "EDGELINE_CT_RIM", 0.0f, 0.0f},
      {0, 0.5f, 1, "EDGELINE_CT_MUL", 0.5f, 0.0f},
      {2, 0.6f, 0, nullptr, 0.6f, 1.0f},
  };
  SetBackType(Qo::Game::Common::CharaSubBufferDrawParam::BACK_TYPE_1);
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", value " + std::to_string(c.value) + ", disable " +
                 std::to_string(c.edgeLineDisable));
    GameRenderPassState state;
    state.edgeLineDisable = c.edgeLineDisable;
    StartWith(state, 0);
    Qo::Game::Common::CharaSubBufferDrawLegacyParam legacy;
    legacy.mode = c.mode;
    legacy.value = c.value;
    scene->SetCharaSubBufferDrawLegacy(legacy);
    const auto events = SimulatedFrame();
    const SimEvent* draw = OneDraw(events, {14, 11});
    ASSERT_NE(draw, nullptr);
    const auto& st = draw->state;
    if (c.technique != nullptr) {
      EXPECT_EQ(TechniqueName(st.drawTechnique), c.technique);
    } else {
      EXPECT_NE(TechniqueName(st.drawTechnique), "EDGELINE_CT_MUL");
      EXPECT_NE(TechniqueName(st.drawTechnique), "EDGELINE_CT_RIM");
    }
    EXPECT_FLOAT_EQ(st.psConstants[112].x, c.x);
    EXPECT_FLOAT_EQ(st.psConstants[112].y, c.y);
    ExpectVector(st.psConstants[110], {0.0f, 8.0f, 2.5f, 0.4f}, "c110");
    EXPECT_EQ(st.render.targetCanvases[2], 0u) << "target 2 unbound";
  }
}

// "Low Rez Vfx Edge": the record's pixel offsets over the rectangle in c110, its three values in
// the order (word 6, word 5, word 7, 0) in c111.
TEST_F(RecordTest, LowRezVfxEdgeConstants) {
  Qo::Game::Common::EffectEdgeCommonParam edge;
  edge.offset0X = 3.0f;
  edge.offset0Y = 5.0f;
  edge.offset1X = 1.5f;
  edge.offset1Y = 0.5f;
  edge.value0 = 0.25f;
  edge.value1 = 0.75f;
  edge.value2 = 2.0f;
  scene->SetEffectEdgeCommonParam(edge);
  scene->EnableEffectEdge(1, 1);
  StartWith({}, kLowRez);
  const auto events = SimulatedFrame();
  float rw = 0.0f, rh = 0.0f;
  Rectangle("Low Rez Vfx Edge", rw, rh);
  ASSERT_GT(rw, 0.0f);
  const SimEvent* draw = OneDraw(events, {53, 0});
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(TechniqueName(draw->state.drawTechnique), "EDGELINE_VFX");
  ExpectVector(draw->state.psConstants[110], {3.0f / rw, 5.0f / rh, 1.5f / rw, 0.5f / rh}, "c110");
  ExpectVector(draw->state.psConstants[111], {0.75f, 0.25f, 2.0f, 0.0f}, "c111");
}

// The effect-background "Pre" procedures: with the far background on, the far-background stencil
// (write mask 64 with edge lines, 255 without); off, the scene-mask callback that clears bit 0x80.
// Both hand the host the camera position in VS c245.
TEST_F(RecordTest, VfxBgPreStencil) {
  StartWith({}, 0);
  struct Case {
    Band marker;
    int farBg;
    int32_t ref;
    uint32_t maskA, maskB;
    Qo::Eva::EmStencilOp pass;
  };
  const Case cases[] = {
      {{31, 1}, 1, 64, 64, 64, 3},
      {{34, 1}, 1, 64, 64, 255, 3},
      {{31, 1}, 0, 0, 128, 128, 2},
      {{34, 1}, 0, 0, 128, 128, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sub-scene " + std::to_string(c.marker.subScene) + ", far background " + std::to_string(c.farBg));
    Qo::Game::Common::FarBgParam farBg;
    farBg.enable = c.farBg;
    scene->SetFarBg(farBg);
    const auto events = FrameWithMarkers({c.marker});
    const SimEvent* marker = Marker(events, c.marker);
    ASSERT_NE(marker, nullptr);
    const auto& rs = marker->state.render;
    EXPECT_EQ(rs.stencilEnable, 1);
    EXPECT_EQ(rs.stencilRef, c.ref);
    EXPECT_EQ(rs.stencilCmp, 8);
    EXPECT_EQ(rs.stencilMaskA, c.maskA);
    EXPECT_EQ(rs.stencilMaskB, c.maskB);
    EXPECT_EQ(rs.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, c.pass}));
    const EmVector& position = scene->GetMainCamera()->GetPosition();
    ExpectVector(marker->state.vsConstants[245], {position.x, position.y, position.z, 1.0f}, "VS c245");
  }
}

// The "Post" procedures (one body) turn the stencil off with the default test; without the far
// background through the reset callback, which also ends the stencil object mode.
TEST_F(RecordTest, VfxBgPostResetsTheStencil) {
  StartWith({}, 0);
  Qo::Eva::EmGeDeviceContext* device = Context()->GetGDC();
  for (const char* task : {"renderVfxBgPost", "renderVfxBgNoEdgePost"}) {
    for (const int farBg : {1, 0}) {
      SCOPED_TRACE(std::string(task) + ", far background " + std::to_string(farBg));
      Qo::Game::Common::FarBgParam param;
      param.enable = farBg;
      scene->SetFarBg(param);
      device->SetStencilBufferState(1);
      device->SetStencilTestFunc(5, 3, 6, 7);
      device->SetStencilOperation(2, 3, 4);
      const auto recorded = RunTask(task);
      const auto& rs = device->GetStateShadow();
      EXPECT_EQ(rs.stencilEnable, 0);
      EXPECT_EQ(rs.stencilRef, 0);
      EXPECT_EQ(rs.stencilCmp, 8);
      EXPECT_EQ(rs.stencilMaskA, 0xFFFFFFFFu);
      EXPECT_EQ(rs.stencilMaskB, 0xFFFFFFFFu);
      EXPECT_EQ(rs.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, 1}));
      EXPECT_EQ(Find(recorded, Opcode::SetStencilObjectModeEnable, 0).size(), farBg ? 0u : 1u);
    }
  }
}

// "Pre VFX", "Low Rez" and "Low Rez Smoke" put (1 / range, offset, 0.5, 0.5) of the soft particles
// into PS constant 5 through the shader context, and the bridge's depth factor into PS c110 when
// it uses the optimised factor; "Pre VFX" also the camera position.
TEST_F(RecordTest, SoftParticleAndDepthFactor) {
  for (const bool blur : {true, false}) {
    // A fresh frame each time: the frame recorded with the post effects on is never played.
    TearDown();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    Qo::Game::Common::SoftParticleParam soft;
    soft.range = 4.0f;
    soft.offset = -0.5f;
    scene->SetSoftParticle(soft);
    RecordFrameWithDepthFactor(kLowRez, blur);
    for (const char* task : {"Pre VFX", "Low Rez", "Low Rez Smoke"}) {
      SCOPED_TRACE(std::string(task) + (blur ? " with" : " without") + " motion blur");
      const auto recorded = RunTask(task);
      const auto c5 = Find(recorded, Opcode::SetPixelShaderConstantF, 5);
      ASSERT_EQ(c5.size(), 1u);
      EXPECT_EQ(c5[0]->source, Qo::Eva::CommandSource::Shader);
      EXPECT_EQ(Floats(*c5[0]), (std::vector<float>{0.25f, -0.5f, 0.5f, 0.5f}));
      EXPECT_EQ(Find(recorded, Opcode::SetPixelShaderConstantDirectF, 110).size(), blur ? 1u : 0u);
      EXPECT_EQ(Find(recorded, Opcode::SetVertexShaderConstantF, 245).size(), std::string(task) == "Pre VFX" ? 1u : 0u);
    }
  }
}

// The host draws its translucent effects with VS c43 set and the stencil marking bit 0x20, and its
// depth-assist pass with VS c43; the reset turns the stencil off again.
TEST_F(RecordTest, TranslucentEffectState) {
  StartWith({}, 0);
  const auto events = FrameWithMarkers({{45, 1}, {46, 1}});
  for (const Band band : {Band{45, 1}, Band{46, 1}}) {
    const SimEvent* marker = Marker(events, band);
    ASSERT_NE(marker, nullptr);
    EXPECT_FLOAT_EQ(marker->state.vsConstants[43].x, kWidth) << band.subScene;
    EXPECT_FLOAT_EQ(marker->state.vsConstants[43].y, kHeight) << band.subScene;
  }
  const auto& rs = Marker(events, {45, 1})->state.render;
  EXPECT_EQ(rs.stencilEnable, 1);
  EXPECT_EQ(rs.stencilRef, 32);
  EXPECT_EQ(rs.stencilCmp, 8);
  EXPECT_EQ(rs.stencilMaskA, 32u);
  EXPECT_EQ(rs.stencilMaskB, 32u);
  EXPECT_EQ(rs.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, 3}));
  EXPECT_EQ(rs.targetCanvases[0], ColourHandle(6)) << "\"HUD Chara Edgeline Map\"";

  RunTask("renderVfxZAssistDraw Reset");
  const auto& after = Context()->GetGDC()->GetStateShadow();
  EXPECT_EQ(after.stencilEnable, 0);
  EXPECT_EQ(after.stencilCmp, 1);
  EXPECT_EQ(after.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, 1}));
}

// The host draws the characters' colour sub buffer, the effects over the background without edge
// lines and the effects under the scene's environment toon texture (here its unlit one); the other
// effect preparations leave the toon texture as it is.
TEST_F(RecordTest, ToonShadedLayersBindTheEnvironmentToonTexture) {
  const std::vector<uint8_t> blob = Qo::Eva::EmTextureContainer::EncodeBlob({{1, 1, {10, 20, 30, 255}}});
  scene->Initialize();  // makes the texture managers
  ASSERT_EQ(scene->SetResourceOffEnvToon(blob.data(), static_cast<uint32_t>(blob.size())), 1);
  SetBackType(Qo::Game::Common::CharaSubBufferDrawParam::BACK_TYPE_1);
  StartWith({}, kLowRez);
  struct Case {
    const char* task;
    size_t binds;
  };
  for (const Case& c : {Case{"CharaSubBuffer Color", 1}, Case{"renderVfxBgNoEdgePre", 1}, Case{"Pre VFX", 1},
                        Case{"renderVfxBgPre", 0}, Case{"Low Rez", 0}}) {
    SCOPED_TRACE(c.task);
    size_t binds = 0;
    for (const CommandEntry& e : RunTask(c.task)) binds += e.opcode == Opcode::SetContainerTexture ? 1 : 0;
    EXPECT_EQ(binds, c.binds);
  }
}

}  // namespace
