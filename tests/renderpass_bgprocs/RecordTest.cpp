// What the character, stage and background procedures record: when they record at all, the host
// draws they ask for, their constants and the state they leave behind.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "BgProcsFixture.h"
#include "qocore/Camera.h"

namespace {

using bgtest::BgFillParam;
using bgtest::CharaSubBufferDrawParam;
using bgtest::FarBgParam;
using bgtest::Scene;
using Qo::Eva::EmVector;
using rptest::SimEvent;
using rptest::SimEventKind;

struct RecordTest : bgtest::BgProcsFixture {
  static std::vector<const SimEvent*> At(const std::vector<SimEvent>& events, int32_t subScene, int32_t pass,
                                         SimEventKind kind) {
    std::vector<const SimEvent*> found;
    for (const SimEvent& e : events) {
      if (e.kind == kind && e.command.priority.subScene == subScene && e.command.priority.pass == pass)
        found.push_back(&e);
    }
    return found;
  }
  // A frame in which the host leaves a marker at each (sub-scene, pass) of `at`, in order.
  std::vector<SimEvent> FrameWithMarkers(const std::vector<std::pair<int32_t, int32_t>>& at) {
    return SimulatedFrame([&](Qo::Eva::EmDrawContext* context) {
      for (const auto& [subScene, pass] : at) {
        context->GetGDC()->ApplyPrioritySet(0, subScene, pass, 1);
        Qo::StandIn::RecordHostDraw(context, 1000 + subScene * 100 + pass);
      }
      context->GetGDC()->ApplyPrioritySet(0, 0, 0, 0);
    });
  }
  Qo::StandIn::StateSnapshot Marker(const std::vector<SimEvent>& events, int32_t subScene, int32_t pass) {
    for (const SimEvent& e : events) {
      if (e.kind == SimEventKind::HostDraw && e.command.i[0] == 1000 + subScene * 100 + pass) return e.state;
    }
    ADD_FAILURE() << "no marker at " << subScene << ", " << pass;
    return {};
  }
};

void ExpectVector(const EmVector& got, const EmVector& want, const std::string& what) {
  EXPECT_FLOAT_EQ(got.x, want.x) << what << ".x";
  EXPECT_FLOAT_EQ(got.y, want.y) << what << ".y";
  EXPECT_FLOAT_EQ(got.z, want.z) << what << ".z";
  EXPECT_FLOAT_EQ(got.w, want.w) << what << ".w";
}

// Each procedure records nothing (not even its State's binding) while the scene's switch for it is
// off, and records once it is on.
TEST_F(RecordTest, SwitchesDecideWhetherAProcedureRecords) {
  StartWith({}, 0);
  using Setup = std::function<void(Scene&)>;
  auto farBg = [](int enable, int subMerge) {
    return [=](Scene& s) {
      FarBgParam p;
      p.enable = enable;
      p.fillEnable = subMerge;
      s.SetFarBg(p);
    };
  };
  auto back = [this](CharaSubBufferDrawParam::BackType type) { return [=, this](Scene&) { SetBackType(type); }; };
  auto transparent = [](int on) { return [=](Scene& s) { s.SetBgTransparent(on); }; };
  auto fill = [](int global, int perScreen) {
    return [=](Scene& s) {
      BgFillParam p;
      p.enable = global;
      s.SetBgFill(p);
      p.enable = perScreen;
      s.SetBgFillPe(p, 0);
    };
  };
  struct Case {
    const char* task;
    const char* setting;
    Setup setup;
    bool records;
  };
  const Case cases[] = {
      {"Far BG Clear", "far background off", farBg(0, 1), false},
      {"Far BG Clear", "far background on", farBg(1, 0), true},
      {"Far BG", "far background off", farBg(0, 1), false},
      {"Far BG", "far background on", farBg(1, 0), true},
      {"Far BG Reset", "far background off", farBg(0, 1), false},
      {"Far BG Reset", "far background on", farBg(1, 0), true},
      {"Merge BG Sub", "far background off, sub-merge on", farBg(0, 1), false},
      {"Merge BG Sub", "far background on, sub-merge off", farBg(1, 0), false},
      {"Merge BG Sub", "both on", farBg(1, 1), true},
      {"BGTransparent", "transparent background off", transparent(0), false},
      {"BGTransparent", "transparent background on", transparent(1), true},
      {"Merge BGTransparent", "transparent background off", transparent(0), false},
      {"Merge BGTransparent", "transparent background on", transparent(1), true},
      {"CharaSubBuffer Normal", "back type 0", back(CharaSubBufferDrawParam::BACK_TYPE_0), false},
      {"CharaSubBuffer Normal", "back type 1", back(CharaSubBufferDrawParam::BACK_TYPE_1), true},
      {"CharaSubBuffer Normal", "back type 2", back(CharaSubBufferDrawParam::BACK_TYPE_2), true},
      {"CharaSubBuffer Color", "back type 0", back(CharaSubBufferDrawParam::BACK_TYPE_0), false},
      {"CharaSubBuffer Color", "back type 1", back(CharaSubBufferDrawParam::BACK_TYPE_1), true},
      {"CharaSubBuffer Color", "back type 2", back(CharaSubBufferDrawParam::BACK_TYPE_2), true},
      {"Merge CharaSubBuffer Transparent", "back type 0", back(CharaSubBufferDrawParam::BACK_TYPE_0), false},
      {"Merge CharaSubBuffer Transparent", "back type 1", back(CharaSubBufferDrawParam::BACK_TYPE_1), true},
      {"Merge CharaSubBuffer Transparent", "back type 2", back(CharaSubBufferDrawParam::BACK_TYPE_2), false},
      {"MergeCharaSubBuffer Final", "back type 0", back(CharaSubBufferDrawParam::BACK_TYPE_0), false},
      {"MergeCharaSubBuffer Final", "back type 1", back(CharaSubBufferDrawParam::BACK_TYPE_1), false},
      {"MergeCharaSubBuffer Final", "back type 2", back(CharaSubBufferDrawParam::BACK_TYPE_2), true},
      {"BG Fill", "neither record enabled", fill(0, 0), false},
      {"BG Fill", "global record enabled", fill(1, 0), true},
      {"BG Fill", "per-screen record enabled", fill(0, 1), true},
  };
  for (const Case& c : cases) {
    c.setup(*scene);
    const auto recorded = RunTask(c.task);
    EXPECT_EQ(!recorded.empty(), c.records) << c.task << " with " << c.setting;
  }

  // Without a scene no scene-reading procedure records, whatever the scene said before.
  farBg(1, 1)(*scene);
  transparent(1)(*scene);
  fill(1, 1)(*scene);
  scene.reset();
  for (const char* task : {"Far BG Clear", "Far BG", "Far BG Reset", "Merge BG Sub", "BGTransparent",
                           "Merge BGTransparent", "CharaSubBuffer Normal", "CharaSubBuffer Color",
                           "Merge CharaSubBuffer Transparent", "MergeCharaSubBuffer Final", "BG Fill",
                           "StageMainOpaqueBegin"}) {
    EXPECT_TRUE(RunTask(task).empty()) << task << " without a scene";
  }
}

// "Chara Begin" keeps its stencil, depth and sampler state without a scene, and only with one puts
// the camera's position into VS c245.
TEST_F(RecordTest, CharaBeginSetsTheCameraPositionOnlyWithAScene) {
  auto c245Writes = [](const std::vector<Qo::Eva::CommandEntry>& recorded) {
    int n = 0;
    for (const auto& e : recorded) n += e.opcode == Qo::Eva::Opcode::SetVertexShaderConstantF && e.i[0] == 245;
    return n;
  };
  StartWith({}, 0);
  const auto withScene = RunTask("Chara Begin");
  EXPECT_EQ(c245Writes(withScene), 1);
  scene.reset();
  const auto without = RunTask("Chara Begin");
  EXPECT_EQ(c245Writes(without), 0);
  EXPECT_EQ(without.size() + 1, withScene.size());
}

// The host draws the procedures ask for carry the draw index and sit in their task's band.
TEST_F(RecordTest, HostDrawIndicesInTheirTasksBands) {
  SetBackType(CharaSubBufferDrawParam::BACK_TYPE_1);
  scene->SetBgTransparent(1);
  StartWith({}, 0);
  const auto events = SimulatedFrame();
  struct Want {
    int32_t index, subScene, pass;
  };
  for (const Want& w : {Want{15, 12, 1}, Want{13, 13, 0}, Want{12, 25, 0}}) {
    int found = 0;
    for (const SimEvent& e : events) {
      if (e.kind != SimEventKind::HostDraw || e.command.i[0] != w.index) continue;
      ++found;
      EXPECT_EQ(e.command.priority.subScene, w.subScene) << "index " << w.index;
      EXPECT_EQ(e.command.priority.pass, w.pass) << "index " << w.index;
    }
    EXPECT_EQ(found, 1) << "index " << w.index;
  }
}

// What the host draws the characters into the sub buffers under: the normal pass's material and
// its two registers, and the colour pass's "Depth Map PostFx" on target 2 with the camera position.
TEST_F(RecordTest, CharaSubBufferDrawState) {
  SetBackType(CharaSubBufferDrawParam::BACK_TYPE_2);
  StartWith({}, 0);
  const auto events = SimulatedFrame();
  const auto normal = At(events, 12, 1, SimEventKind::HostDraw);
  ASSERT_EQ(normal.size(), 1u);
  EXPECT_EQ(TechniqueName(normal[0]->state.commonMaterial), "NORMAL_WATERDEPTH");
  EXPECT_EQ(normal[0]->state.commonMaterialMode, 3);
  ExpectVector(normal[0]->state.psConstants[112], {0.0f, 0.0f, 1.0f, 0.0f}, "c112");
  ExpectVector(normal[0]->state.psConstants[113], {0.0f, 1.0f, 0.0f, 0.0f}, "c113");
  uint32_t fullWidth = 0, fullHeight = 0;
  Qo::Eva::EmDraw::GetInstance()->GetFullScreenSize(fullWidth, fullHeight);
  ASSERT_GT(fullWidth, 0u);
  float nearClip = 0.0f, farClip = 0.0f;
  Context()->GetShaderContext()->GetNearFar(nearClip, farClip);
  ExpectVector(normal[0]->state.vsConstants[43],
               {static_cast<float>(fullWidth), static_cast<float>(fullHeight), nearClip, farClip}, "VS c43");
  const auto colour = At(events, 13, 0, SimEventKind::HostDraw);
  ASSERT_EQ(colour.size(), 1u);
  EXPECT_EQ(colour[0]->state.render.targetCanvases[2], ColourHandle(5));
  const EmVector& position = scene->GetMainCamera()->GetPosition();
  ExpectVector(colour[0]->state.vsConstants[245], {position.x, position.y, position.z, 1.0f}, "VS c245");
}

// "CharaSubBuffer Color" hands the host the scene's depth-of-field auto adjustment in PS c117,
// zero while the scene has it off (over whatever an earlier pass left there), and the frame's
// sampler slot 1 on pixel register 4.
TEST_F(RecordTest, CharaSubBufferColourTakesTheScenesAutoAdjustmentAndSampler) {
  SetBackType(CharaSubBufferDrawParam::BACK_TYPE_1);
  StartWith({}, 0);
  const uint32_t slot1 = SlotSampler(1);
  const EmVector adjustment{0.5f, -2.0f, 3.0f, 0.125f};
  for (const int32_t enable : {1, 0}) {
    SCOPED_TRACE(enable ? "adjustment on" : "adjustment off");
    Qo::Game::Common::DfdAaParam dfd;
    dfd.enable = enable;
    dfd.values[0] = adjustment.x;
    dfd.values[1] = adjustment.y;
    dfd.values[2] = adjustment.z;
    dfd.values[3] = adjustment.w;
    scene->SetDfdAutoAdjustment(dfd);
    const auto events = SimulatedFrame([](Qo::Eva::EmDrawContext* context) {
      context->GetShaderContext()->SetPixelShaderConstant(117, {7.0f, 7.0f, 7.0f, 7.0f});
    });
    const auto colour = At(events, 13, 0, SimEventKind::HostDraw);
    ASSERT_EQ(colour.size(), 1u);
    ExpectVector(colour[0]->state.psConstants[117], enable ? adjustment : EmVector{0.0f, 0.0f, 0.0f, 0.0f}, "c117");
    EXPECT_EQ(colour[0]->state.samplers[Qo::GE::kPixelStage][4], slot1);
  }
}

// "Far BG Reset" draws the far depth with the position-only technique under the far-background
// stencil and depth comparison "always", with "Far Bg Map" off target 2 and the full mask of
// target 2; the comparison goes back to 4 afterwards.
TEST_F(RecordTest, FarBgResetState) {
  FarBgParam param;
  param.enable = 1;
  scene->SetFarBg(param);
  StartWith({}, 0);
  const auto events = FrameWithMarkers({{30, 1}, {31, 1}});
  EXPECT_EQ(Marker(events, 30, 1).render.targetCanvases[2], ColourHandle(10)) << "\"Far BG\" binds it";
  const auto draws = At(events, 30, 15, SimEventKind::Draw);
  ASSERT_EQ(draws.size(), 1u);
  const auto& state = draws[0]->state;
  EXPECT_EQ(state.drawTechnique, 5);
  const auto& rs = state.render;
  EXPECT_EQ(rs.targetCanvases[2], 0u);
  EXPECT_EQ(rs.colorMaskMrt[2], 15u);
  EXPECT_EQ(rs.stencilEnable, 1);
  EXPECT_EQ(rs.stencilRef, 0);
  EXPECT_EQ(rs.stencilCmp, 3);
  EXPECT_EQ(rs.stencilMaskA, 192u);
  EXPECT_EQ(rs.stencilMaskB, 0u);
  EXPECT_EQ(rs.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, 1}));
  EXPECT_EQ(rs.zFunc, 8);
  EXPECT_EQ(rs.vertexDeclaration, 0);
  EXPECT_EQ(Marker(events, 31, 1).render.zFunc, 4);
}

// "StageMainOpaqueBegin": the stage clears the characters' bit and, with the far background on,
// also marks bit 0x40 under the write mask 0xC0.
TEST_F(RecordTest, StageStencilMarksTheFarBackgroundOnlyWhenItIsOn) {
  StartWith({}, 0);
  for (int farBg : {0, 1}) {
    FarBgParam param;
    param.enable = farBg;
    scene->SetFarBg(param);
    const auto events = FrameWithMarkers({{28, 12}});
    const auto rs = Marker(events, 28, 12).render;
    EXPECT_EQ(rs.stencilEnable, 1);
    EXPECT_EQ(rs.stencilRef, farBg ? 64 : 0);
    EXPECT_EQ(rs.stencilCmp, 8);
    EXPECT_EQ(rs.stencilMaskA, farBg ? 64u : 128u);
    EXPECT_EQ(rs.stencilMaskB, farBg ? 192u : 128u);
    EXPECT_EQ(rs.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, farBg ? 3 : 2}));
  }
}

// "Far BG" binds "Far Bg Map" as target 2 under its stencil and, with the projection switch set,
// puts view x its own projection into VS c245 to c248; with the switch off those stay as they were.
TEST_F(RecordTest, FarBgProjection) {
  const Qo::Eva::EmCameraCreateDesc desc{1};
  Qo::Eva::EmCamera* camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &desc);
  ASSERT_NE(camera, nullptr);
  camera->SetPosition({3.0f, 2.0f, -12.0f, 1.0f});
  camera->SetInterest({0.5f, 1.0f, 4.0f, 1.0f});
  camera->SetUpVector({0.0f, 1.0f, 0.0f, 0.0f});
  camera->SetFovY(0.9f);
  camera->SetAspect(1.6f);
  camera->SetNearClip(0.5f);
  camera->SetFarClip(200.0f);
  ASSERT_TRUE(camera->Calculate());
  scene->SetMainCamera(camera);
  camera->Release();

  FarBgParam param;
  param.enable = 1;
  param.followCamera = 1;
  param.nearClip = 800.0f;
  param.farClip = 30000.0f;
  scene->SetFarBg(param);
  StartWith({}, 0);
  const std::vector<std::pair<int32_t, int32_t>> markers = {{29, 6}, {30, 5}};
  auto events = FrameWithMarkers(markers);
  const auto during = Marker(events, 30, 5);

  // The reference, in double precision from the scene's copy of the camera.
  const Qo::Eva::EmCamera* sceneCamera = scene->GetMainCamera();
  const double s = 1.0 / std::tan(0.5 * sceneCamera->GetFovY()), a = sceneCamera->GetAspect();
  const double n = param.nearClip, f = param.farClip;
  const double projection[4][4] = {
      {s / a, 0, 0, 0}, {0, s, 0, 0}, {0, 0, f / (f - n), 1}, {0, 0, -n * f / (f - n), 0}};
  const Qo::Eva::EmMatrix& view = sceneCamera->GetViewMatrix();
  for (int r = 0; r < 4; ++r) {
    const EmVector& got = during.vsConstants[245 + r];
    const float gotRow[4] = {got.x, got.y, got.z, got.w};
    for (int c = 0; c < 4; ++c) {
      double want = 0.0;
      for (int k = 0; k < 4; ++k) want += static_cast<double>(view.m[r][k]) * projection[k][c];
      EXPECT_NEAR(gotRow[c], want, 1e-5 * std::max(1.0, std::fabs(want))) << "c" << 245 + r << "[" << c << "]";
    }
  }
  EXPECT_EQ(during.render.targetCanvases[2], ColourHandle(10));
  EXPECT_EQ(during.render.colorMaskMrt[2], 15u);
  EXPECT_EQ(during.render.stencilEnable, 1);
  EXPECT_EQ(during.render.stencilRef, 0);
  EXPECT_EQ(during.render.stencilCmp, 3);
  EXPECT_EQ(during.render.stencilMaskA, 192u);
  EXPECT_EQ(during.render.stencilMaskB, 63u);
  EXPECT_EQ(during.render.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, 4}));

  param.followCamera = 0;
  scene->SetFarBg(param);
  events = FrameWithMarkers(markers);
  const auto before = Marker(events, 29, 6), after = Marker(events, 30, 5);
  for (int r = 0; r < 4; ++r)
    ExpectVector(after.vsConstants[245 + r], before.vsConstants[245 + r], "c" + std::to_string(245 + r));
  EXPECT_EQ(after.render.targetCanvases[2], ColourHandle(10));
  EXPECT_EQ(after.render.stencilCmp, 3);
}

// "Merge BGTransparent" draws with its fixed merge curve and the rectangle's reciprocal size, and
// gives the alpha test back.
TEST_F(RecordTest, MergeBgTransparentConstants) {
  scene->SetBgTransparent(1);
  StartWith({}, 0);
  const auto events = SimulatedFrame();
  const auto draws = At(events, 40, 10, SimEventKind::Draw);
  ASSERT_EQ(draws.size(), 1u);
  const auto& state = draws[0]->state;
  EXPECT_EQ(TechniqueName(state.drawTechnique), "AGE_MERGE_TRANSPARENT_MRT");
  ExpectVector(state.psConstants[110], {0.25f, -0.5f, 1.0f, 0.25f}, "c110");
  float sw = 0.0f, sh = 0.0f, rw = 0.0f, rh = 0.0f;
  Qo::RenderPass::GetScreenSizeByMode(sw, sh, rw, rh, &FindState("Merge BGTransparent")->PostParam);
  ASSERT_GT(rw, 0.0f);
  EXPECT_FLOAT_EQ(state.psConstants[111].x, 1.0f / rw);
  EXPECT_FLOAT_EQ(state.psConstants[111].y, 1.0f / rh);
  EXPECT_EQ(state.render.alphaTestEnable, 0);
}

// The sub-buffer merges draw under alpha test (5, 0) with full masks on targets 0 and 1, then give
// the alpha test and the masks back; the final merge unbinds target 2 again.
TEST_F(RecordTest, MergesRestoreAlphaTestMasksAndTarget2) {
  StartWith({}, 0);
  struct Case {
    const char* task;
    CharaSubBufferDrawParam::BackType back;
    int32_t subScene, pass;
    const char* technique;
  };
  const Case cases[] = {
      {"Merge CharaSubBuffer Transparent", CharaSubBufferDrawParam::BACK_TYPE_1, 32, 0, "COPY_COLOR_DEPTH_R32F_MRT"},
      {"MergeCharaSubBuffer Final", CharaSubBufferDrawParam::BACK_TYPE_2, 54, 4, "COPY_COLOR_KD_R32F_MRT"},
  };
  for (const Case& c : cases) {
    SetBackType(c.back);
    const auto events = SimulatedFrame();
    const auto draws = At(events, c.subScene, c.pass, SimEventKind::Draw);
    ASSERT_EQ(draws.size(), 1u) << c.task;
    const auto& rs = draws[0]->state.render;
    EXPECT_EQ(TechniqueName(draws[0]->state.drawTechnique), c.technique);
    EXPECT_EQ(rs.alphaTestEnable, 1) << c.task;
    EXPECT_EQ(rs.alphaTestCmp, 5) << c.task;
    EXPECT_EQ(rs.alphaTestRef, 0) << c.task;
    EXPECT_EQ(rs.colorMask, 15u) << c.task;
    EXPECT_EQ(rs.colorMaskMrt[1], 15u) << c.task;
    EXPECT_EQ(rs.zTest, 1) << c.task;
    EXPECT_EQ(rs.zWrite, 1) << c.task;
    if (c.subScene == 54) {
      EXPECT_EQ(rs.targetCanvases[2], ColourHandle(5));
      ExpectVector(draws[0]->state.psConstants[110], {0.0f, 0.0f, 0.0f, 1.0f}, "final c110");
    }

    // Run alone over a distinctive state: the procedure leaves what its State alone would leave.
    Qo::Eva::EmGeDeviceContext* device = Context()->GetGDC();
    auto distinctive = [device] {
      device->SetAlphaTestState(0);
      device->SetAlphaTestFunc(2, 77);
      device->SetColorBufferMask(3);
      device->SetColorBufferMaskMrt(6, 1);
    };
    distinctive();
    Qo::RenderPass::RenderTaskWork work{FindState(c.task)->index};
    Qo::RenderPass::BeginRender(Context(), &work);
    Qo::RenderPass::EndRender(Context(), &work);
    const auto want = device->GetStateShadow();
    distinctive();
    RunTask(c.task);
    const auto& after = device->GetStateShadow();
    EXPECT_EQ(after.alphaTestEnable, want.alphaTestEnable) << c.task;
    EXPECT_EQ(after.alphaTestCmp, want.alphaTestCmp) << c.task;
    EXPECT_EQ(after.alphaTestRef, want.alphaTestRef) << c.task;
    EXPECT_EQ(after.colorMask, want.colorMask) << c.task;
    EXPECT_EQ(after.colorMaskMrt[1], want.colorMaskMrt[1]) << c.task;
    if (c.subScene == 54) {
      EXPECT_EQ(after.targetCanvases[2], 0u) << "target 2 still bound";
    }
  }
}

// "Merge BG Sub" hands the record's three floats to both VS c243 and PS c110 in the order
// (word 8, word 9, word 7, 0) and draws with the alpha test off.
TEST_F(RecordTest, MergeBgSubConstants) {
  FarBgParam param;
  param.enable = 1;
  param.fillEnable = 1;
  param.fillDepth = 0.75f;
  param.fillValue0 = 0.5f;
  param.fillValue1 = 0.25f;
  scene->SetFarBg(param);
  StartWith({}, 0);
  const auto events = SimulatedFrame();
  const auto draws = At(events, 54, 2, SimEventKind::Draw);
  ASSERT_EQ(draws.size(), 1u);
  const auto& state = draws[0]->state;
  EXPECT_EQ(TechniqueName(state.drawTechnique), "AGE_MERGE_BG_SUB");
  ExpectVector(state.vsConstants[243], {0.5f, 0.25f, 0.75f, 0.0f}, "VS c243");
  ExpectVector(state.psConstants[110], {0.5f, 0.25f, 0.75f, 0.0f}, "PS c110");
  EXPECT_EQ(state.render.alphaTestEnable, 0);
}

}  // namespace

// "BG Fill" in mode 1 fills through the view-position rectangle under the depth-range technique:
// the rectangle's size and the camera's clip distances reach VS c43, which the plain fill that
// follows (per-screen record, mode 0) leaves as it was.
TEST_F(RecordTest, BgFillModeOneGoesThroughTheViewPositionRectangle) {
  BgFillParam global;
  global.enable = 1;
  global.mode = 1;
  scene->SetBgFill(global);
  BgFillParam perScreen;
  perScreen.enable = 1;
  perScreen.mode = 0;
  scene->SetBgFillPe(perScreen, 0);
  StartWith({}, 0);
  const auto events = SimulatedFrame();
  const auto draws = At(events, 41, 0, SimEventKind::Draw);
  ASSERT_EQ(draws.size(), 2u);
  float sw = 0.0f, sh = 0.0f, rw = 0.0f, rh = 0.0f;
  Qo::RenderPass::GetScreenSizeByMode(sw, sh, rw, rh, &FindState("BG Fill")->PostParam);
  ASSERT_GT(rw, 0.0f);
  const auto& depthRange = draws[0]->state;
  EXPECT_EQ(TechniqueName(depthRange.drawTechnique), "BG_Fill_Fog");
  EXPECT_FLOAT_EQ(depthRange.vsConstants[43].x, rw);
  EXPECT_FLOAT_EQ(depthRange.vsConstants[43].y, rh);
  EXPECT_GT(depthRange.vsConstants[43].w, depthRange.vsConstants[43].z);
  const auto& plain = draws[1]->state;
  EXPECT_EQ(plain.drawTechnique, 50);  // the engine's vertex-colour technique
  ExpectVector(plain.vsConstants[43], depthRange.vsConstants[43], "c43");
}
