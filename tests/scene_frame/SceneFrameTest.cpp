// The scene's frame set-up in the host's order: what PreRender, PreRenderMain and PostRenderMain
// record and leave in force, the camera and light matrices and the shadow fit.
#include <algorithm>
#include <cmath>

#include "SceneFrameFixture.h"
#include "qocore/Light.h"
#include "qocore/Texture.h"
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/DisposableBufferManager.h"
#include "renderpass/framework/MatrixRoutines.h"

namespace sceneframe {
namespace {

using Qo::Eva::EmColor;
namespace C = Qo::Game::Common;

using SceneFrameTest = SceneFrameFixture;

// PreRender's steps, in order, as its commands on draw context 0 show them.
TEST_F(SceneFrameTest, PreRenderRecordsItsStepsInOrder) {
  BeginFrame();
  const std::vector<CommandEntry> recorded = Recorded([&] { scene->PreRender(); });
  std::vector<Opcode> expected = {
      Opcode::SetDrawUtilScreenSize,                                   // the client size
      Opcode::SetBlendState, Opcode::SetBlendState,                    // opaque, both targets
      Opcode::SetViewMatrixPrev, Opcode::SetProjectionMatrixPrev,      // the previous camera
      Opcode::SetWorldMatrix, Opcode::SetViewMatrix, Opcode::SetProjectionMatrix,
      Opcode::SetAlphaTestState, Opcode::SetAlphaTestFunc, Opcode::SetColorBufferMask,
      Opcode::SetColorBufferMaskMrt, Opcode::SetZBufferState,
      Opcode::SetVertexShaderConstantF,                                // c52
      Opcode::SetVertexShaderConstantF,                                // c43
  };
  // The canvases the frame has (the shadow map always), each a texture and its sampler.
  const struct {
    C::CanvasId id;
    bool tested;
  } canvases[] = {{C::CANVAS_ID_REFLECT, true},
                  {C::CANVAS_ID_NORMAL_MAP, true},
                  {C::CANVAS_ID_LOWREZ_AUX_DIV4, true},
                  {C::CANVAS_ID_CHARA_SHADOW, false}};
  for (const auto& c : canvases) {
    if (!c.tested || frame->GetTextureHandle(c.id) != kNone) {
      expected.push_back(Opcode::SetCanvasTexture);
      expected.push_back(Opcode::SetSampler);
    }
  }
  expected.push_back(Opcode::SetShadowMapParameter);  // multiplier 1
  if (frame->GetTextureHandle(C::CANVAS_ID_DEPTH_MAP_POSTFX) != kNone) {
    expected.push_back(Opcode::SetCanvasTexture);
    expected.push_back(Opcode::SetSampler);
  }
  expected.push_back(Opcode::SetSampler);  // slot 5
  const size_t lightingStart = expected.size();
  // The rest is checked below by its own opcodes: lighting, textures, fog, culling, glare.
  const std::vector<Opcode> got = Opcodes(recorded);
  ASSERT_GE(got.size(), lightingStart);
  EXPECT_EQ(std::vector<Opcode>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(lightingStart)), expected);

  const std::vector<Opcode> tail(got.begin() + static_cast<std::ptrdiff_t>(lightingStart), got.end());
  const auto position = [&](Opcode opcode) {
    const auto it = std::find(tail.begin(), tail.end(), opcode);
    return it == tail.end() ? -1 : static_cast<int>(it - tail.begin());
  };
  // The lighting interface's merge for light group 1 at the origin, then fog, culling, glare and
  // the copy of context 0 into the others, in this order.
  const std::vector<CommandEntry> merges = Only(recorded, Opcode::AssignMergeLight);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].i[0], 1 << 1);
  EXPECT_EQ(merges[0].f[3], 1.0f);
  const std::vector<Opcode> order = {Opcode::AssignMergeLight, Opcode::SetFogEnable,     Opcode::SetHeightFog,
                                     Opcode::ApplyFogParameter, Opcode::SetFrustumCullingEnable,
                                     Opcode::SetMrtGlareEnable, Opcode::ApplyMrtGlare,  Opcode::SetMrtDepthEnable};
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_GE(position(order[i - 1]), 0) << i;
    EXPECT_LT(position(order[i - 1]), position(order[i])) << i;
  }
  EXPECT_EQ(tail.back(), Opcode::SetMrtDepthEnable);
  // Mirrored: the other contexts took context 0 over.
  for (int index = 1; index < 3; ++index) {
    ASSERT_FALSE(Log(index).empty());
    EXPECT_EQ(Log(index).back().opcode, Opcode::CopyContext);
    EXPECT_EQ(Shader(index)->GetStateShadow(), Shader()->GetStateShadow());
  }
}

// What a whole frame's set-up leaves in force for the passes: registers, textures and samplers.
TEST_F(SceneFrameTest, FrameSetUpLeavesItsRegistersAndBindingsInForce) {
  C::HeightFogParam heightFog;
  heightFog.enable = 1;
  heightFog.followCamera = 1;
  heightFog.color = {0.1f, 0.2f, 0.3f, 0.9f};
  heightFog.color2 = {0.4f, 0.5f, 0.6f, 0.9f};
  scene->SetHeightFog(heightFog);
  scene->SetGlareChara({0.25f, 0.5f, 0.75f, 1.0f});
  C::DfdAaParam dfd;
  dfd.enable = 1;
  dfd.values[0] = 1.0f;
  dfd.values[3] = 4.0f;
  scene->SetDfdAutoAdjustment(dfd);
  C::ShimmerDOFParam shimmer;
  shimmer.enable = 1;
  shimmer.value = 0.75f;
  scene->SetShimmerDof(shimmer);
  scene->UpdateSystemTime(12.5f);
  PlaceCamera({0.0f, 3.0f, -10.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f});

  BeginFrame();
  scene->UpdateCamera();
  scene->PreRender();
  EmMatrix view = Qo::Eva::EmMathConst::mIdentity, projection = Qo::Eva::EmMathConst::mIdentity;
  scene->MakeLightMatrix(view, projection);
  scene->UpdateLightMatrix(view, projection);
  scene->PreRenderMain();
  const Qo::StandIn::StateSnapshot s = StateNow();

  float nearClip = 0.0f, farClip = 0.0f;
  scene->GetMainCamera()->GetClip(nearClip, farClip);
  ExpectNear(s.vsConstants[52], {12.5f, 0.0f, 0.0f, 0.0f});
  EXPECT_EQ(s.vsConstants[43].x, float(kWidth));
  EXPECT_EQ(s.vsConstants[43].y, float(kHeight));
  EXPECT_NEAR(s.vsConstants[43].z, nearClip, 1e-4f);
  EXPECT_NEAR(s.vsConstants[43].w, farClip, farClip * 1e-3f);
  C::ShadowParam shadow;
  scene->GetShadowParam(shadow);
  ExpectNear(s.vsConstants[49], {shadow.shadowMapColor.r, shadow.shadowMapColor.g, shadow.shadowMapColor.b,
                                 shadow.shadowMapColor.a});
  const float shadowFar = scene->GetSceneShadow().getShadowFar();
  ExpectNear(s.psConstants[130], {shadowFar * shadow.shadowFarScale, shadowFar, 0.0f, 0.0f});
  ExpectNear(s.psConstants[106], {0.25f, 0.5f, 0.75f, 1.0f});
  // The height fog follows the camera's height; both colours are opaque.
  ExpectNear(s.psConstants[108], {0.1f, 0.2f, 0.3f, 1.0f});
  ExpectNear(s.psConstants[109], {0.4f, 0.5f, 0.6f, 1.0f});
  float a = 0, b = 0, c = 0, d = 0;
  Shader()->GetHeightFogInfo(a, b, c, d);
  EXPECT_FLOAT_EQ(a, 3.0f + heightFog.startHeight);
  EXPECT_FLOAT_EQ(b, 3.0f + heightFog.endHeight);
  ExpectNear(s.psConstants[117], {1.0f, 0.0f, 0.0f, 4.0f});
  ExpectNear(s.psConstants[4], {0.75f, 0.0f, 0.0f, 0.0f});

  // Texture slot, canvas and sampler slot of the scene's sampler manager.
  const struct {
    uint32_t slot;
    C::CanvasId canvas;
    uint32_t sampler;
  } bindings[] = {{8, C::CANVAS_ID_REFLECT, 0},
                  {6, C::CANVAS_ID_NORMAL_MAP, 1},
                  {12, C::CANVAS_ID_LOWREZ_AUX_DIV4, 2},
                  {7, C::CANVAS_ID_CHARA_SHADOW, 3},
                  {10, C::CANVAS_ID_DEPTH_MAP_POSTFX, 1}};
  for (const auto& bind : bindings) {
    SCOPED_TRACE(bind.slot);
    const uint32_t handle = frame->GetTextureHandle(bind.canvas);
    if (handle == kNone) continue;
    EXPECT_EQ(s.stages[bind.slot].texture.kind, Qo::StandIn::TextureBinding::Canvas);
    EXPECT_EQ(s.stages[bind.slot].texture.value, handle);
  }
  // Each slot's sampler on the pixel stage: slot 5 always has sampler 1, the others their own.
  const auto samplerOf = [&](uint32_t slot) { return s.samplers[4][slot]; };
  ASSERT_NE(samplerOf(5), kNone);
  ASSERT_NE(samplerOf(7), kNone);
  EXPECT_NE(samplerOf(7), samplerOf(5));
  for (const auto& bind : bindings) {
    if (frame->GetTextureHandle(bind.canvas) == kNone) continue;
    SCOPED_TRACE(bind.slot);
    if (bind.sampler == 1) {
      EXPECT_EQ(samplerOf(bind.slot), samplerOf(5));
    } else {
      EXPECT_NE(samplerOf(bind.slot), samplerOf(5));
      EXPECT_NE(samplerOf(bind.slot), kNone);
    }
  }
  if (frame->GetTextureHandle(C::CANVAS_ID_REFLECT) != kNone) {
    EXPECT_NE(samplerOf(8), samplerOf(7));
  }
  if (frame->GetTextureHandle(C::CANVAS_ID_LOWREZ_AUX_DIV4) != kNone) {
    EXPECT_NE(samplerOf(12), samplerOf(7));
    if (frame->GetTextureHandle(C::CANVAS_ID_REFLECT) != kNone) {
      EXPECT_NE(samplerOf(12), samplerOf(8));
    }
  }
}

// Glare on for the main pass and off after it; the request slots are open from PreRender to
// PostRenderMain, which records what was requested in between.
TEST_F(SceneFrameTest, MainPassSwitchesGlareAndRequestSlots) {
  C::GlareParam glare;
  glare.scalar0 = 0.5f;
  glare.color = {0.1f, 0.2f, 0.3f, 0.4f};
  glare.scalar1 = 2.0f;
  scene->SetGlare(glare);
  BeginFrame();
  scene->PreRender();
  EXPECT_EQ(Shader()->GetMrtGlareEnable(), 0);
  // A buffer the frame must not give back before the device played it; never played here.
  auto* buffer = reinterpret_cast<Qo::GE::VertexBuffer*>(uintptr_t{0x1000});
  frame->GetDisposableBufferManager().RegisterAsDisposableBufferRequest(0, buffer);

  const std::vector<CommandEntry> main = Recorded([&] { scene->PreRenderMain(); });
  const std::vector<CommandEntry> glareOn = Only(main, Opcode::SetMrtGlareEnable);
  ASSERT_EQ(glareOn.size(), 1u);
  EXPECT_EQ(glareOn[0].i[0], 1);
  EXPECT_EQ(glareOn[0].f[0], 0.5f);
  EXPECT_EQ(glareOn[0].f[4], 0.4f);
  EXPECT_EQ(glareOn[0].f[5], 2.0f);
  EXPECT_EQ(Shader(1)->GetMrtGlareEnable(), 1) << "mirrored";
  EXPECT_EQ(Only(main, Opcode::SetMrtDepthEnable).at(0).i[3], 1);

  const std::vector<CommandEntry> post = Recorded([&] { scene->PostRenderMain(); });
  EXPECT_EQ(Shader()->GetMrtGlareEnable(), 0);
  ASSERT_EQ(Only(post, Opcode::SetMrtDepthEnable).size(), 1u);
  EXPECT_EQ(Only(post, Opcode::SetMrtDepthEnable)[0].i[3], 0);
  EXPECT_EQ(Only(post, Opcode::UserCommand).size(), 1u) << "the request recorded once";
  // Closed now: a late request is dropped and a second close records nothing.
  frame->GetDisposableBufferManager().RegisterAsDisposableBufferRequest(0, buffer);
  EXPECT_TRUE(Only(Recorded([&] { scene->PostRenderMain(); }), Opcode::UserCommand).empty());
}

EmMatrix OffCentre(float n, float f, float fovY, float aspect, float ox, float oy) {
  const double t = n * std::tan(fovY / 2.0), r = t * aspect;
  const double dx = 2.0 * r * ox / 1280.0, dy = 2.0 * t * oy / 720.0;
  const double l = -r - dx, rr = r - dx, bo = -t - dy, to = t - dy;
  EmMatrix p = Qo::Eva::EmMathConst::mIdentity;
  p.m[0][0] = float(2.0 * n / (rr - l));
  p.m[1][1] = float(2.0 * n / (to - bo));
  p.m[2][0] = float((l + rr) / (l - rr));
  p.m[2][1] = float((bo + to) / (bo - to));
  p.m[2][2] = float(f / double(f - n));
  p.m[2][3] = 1.0f;
  p.m[3][2] = float(double(n) * f / (n - double(f)));
  p.m[3][3] = 0.0f;
  return p;
}

// The projection PreRender sets: the camera's own without offsets, else the off-centre one.
TEST_F(SceneFrameTest, ProjectionOffsetsMoveThePictureByScreenPixels) {
  const Qo::Eva::EmCamera* camera = scene->GetMainCamera();
  float n = 0.0f, f = 0.0f;
  camera->GetClip(n, f);
  const float fovY = camera->GetFovY(), aspect = camera->GetAspect();
  const struct {
    float x, y;
  } offsets[] = {{0.0f, 0.0f}, {640.0f, 0.0f}, {100.0f, -50.0f}, {0.0f, 360.0f}};
  BeginFrame();
  for (const auto& o : offsets) {
    SCOPED_TRACE(testing::Message() << o.x << ", " << o.y);
    scene->SetProjectionOffset(o.x, o.y);
    scene->PreRender();
    EmMatrix projection;
    Shader()->GetProjectionMatrix(projection);
    if (o.x == 0.0f && o.y == 0.0f) {
      EXPECT_EQ(projection, camera->GetProjectionMatrix());
    } else {
      ExpectNear(projection, OffCentre(n, f, fovY, aspect, o.x, o.y), 1e-4f);
    }
    if (o.x == 640.0f) {
      EXPECT_NEAR(projection.m[2][0], 1.0f, 1e-5f);
      EXPECT_NEAR(projection.m[0][0], 1.0f / (std::tan(fovY / 2) * aspect), 1e-4f);
    }
  }
}

// The depth bias grows while the camera is nearer than 3 to its interest, for that frame only,
// and no shadow-map parameter is set without a shadow map.
TEST_F(SceneFrameTest, ShadowMapParameterRaisesTheDepthBiasNearTheCamera) {
  const struct {
    float distance;
    uint32_t multiplier;
    float raise;  // of the depth bias; negative: no parameter at all
  } cases[] = {
      {10.0f, 1, 0.0f}, {3.0f, 1, 0.0f}, {2.0f, 2, (9.0f - 4.0f) * 0.0004f}, {0.5f, 1, (9.0f - 0.25f) * 0.0004f},
      {1.0f, 0, -1.0f},
  };
  BeginFrame();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    common_render_settings::SetShadowMapMultiplier(c.multiplier);
    PlaceCamera({0.0f, 0.0f, -c.distance, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f});
    C::ShadowParam before;
    scene->GetShadowParam(before);
    const std::vector<CommandEntry> parameters = Only(Recorded([&] { scene->PreRender(); }), Opcode::SetShadowMapParameter);
    C::ShadowParam after;
    scene->GetShadowParam(after);
    EXPECT_EQ(after.depthBias, before.depthBias) << "restored";
    if (c.raise < 0.0f) {
      EXPECT_TRUE(parameters.empty());
      continue;
    }
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0].f[0], float(1024u << c.multiplier));
    EXPECT_NEAR(parameters[0].f[1], before.depthBias + c.raise, 1e-6f);
    EXPECT_EQ(parameters[0].f[2], before.depthBiasScale);
    EXPECT_EQ(parameters[0].i[0], 1);
  }
}

// Without a shadow map the stored shadow-map colour turns white for good.
TEST_F(SceneFrameTest, PreRenderMainWhitensTheShadowMapColourWithoutAShadowMap) {
  C::ShadowParam shadow;
  scene->GetShadowParam(shadow);
  shadow.shadowMapColor = {0.2f, 0.3f, 0.4f, 0.5f};
  scene->SetShadowParam(shadow);
  BeginFrame();
  scene->PreRenderMain();
  scene->GetShadowParam(shadow);
  EXPECT_EQ(shadow.shadowMapColor, (EmColor{0.2f, 0.3f, 0.4f, 0.5f})) << "multiplier 1";
  common_render_settings::SetShadowMapMultiplier(0);
  scene->PreRenderMain();
  scene->GetShadowParam(shadow);
  EXPECT_EQ(shadow.shadowMapColor, (EmColor{1.0f, 1.0f, 1.0f, 0.5f}));
  EXPECT_EQ(Shader()->GetStateShadow().shadowMapColor, (EmColor{1.0f, 1.0f, 1.0f, 0.5f}));
  common_render_settings::SetShadowMapMultiplier(1);
  scene->PreRenderMain();
  scene->GetShadowParam(shadow);
  EXPECT_EQ(shadow.shadowMapColor, (EmColor{1.0f, 1.0f, 1.0f, 0.5f}));
}

// The main camera's aspect is three times the viewport's ratio, as the engine reads it.
TEST_F(SceneFrameTest, UpdateCameraSetsThreeTimesTheViewportRatio) {
  const struct {
    int32_t width, height;
    float aspect;
  } cases[] = {{1280, 720, 3.0f * 1280 / 720}, {64, 36, 3.0f * 64 / 36}, {100, 200, 1.5f}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetViewport(0, 0, c.width, c.height));
    scene->UpdateCamera();
    const Qo::Eva::EmCamera* camera = scene->GetMainCamera();
    EXPECT_NEAR(camera->GetAspect(), c.aspect, 1e-4f);
    const EmMatrix& p = camera->GetProjectionMatrix();
    EXPECT_NEAR(p.m[0][0], p.m[1][1] / c.aspect, 1e-4f) << "recalculated";
  }
}

// The light directions of lights 0 and 1 turn with the camera into world space, and the six
// light matrices take the two given, the shadow map's size and 512.
TEST_F(SceneFrameTest, UpdateLightMatrixSetsTheSixLightMatrices) {
  const EmMatrix view = [] {
    EmMatrix m = Qo::Eva::EmMathConst::mIdentity;
    m.m[3][0] = 5.0f;
    return m;
  }();
  const EmMatrix projection = [] {
    EmMatrix m = Qo::Eva::EmMathConst::mIdentity;
    m.m[0][0] = 0.5f;
    return m;
  }();
  for (uint32_t m = 0; m <= 3; ++m) {
    SCOPED_TRACE(m);
    common_render_settings::SetShadowMapMultiplier(m);
    scene->UpdateLightMatrix(view, projection);
    const Qo::Eva::EmShaderStateShadow& s = Shader()->GetStateShadow();
    EXPECT_EQ(s.lightViewSM, view);
    EXPECT_EQ(s.lightProjectionSM, projection);
    EXPECT_EQ(s.lightViewPM, view);
    EXPECT_EQ(s.lightProjectionPM, projection);
    EXPECT_EQ(s.lightScaleBiasSM[0], float(1024u << m));
    EXPECT_EQ(s.lightScaleBiasSM[1], float(1024u << m));
    EXPECT_EQ(s.lightScaleBiasPM[0], 512.0f);
    EXPECT_EQ(s.lightScaleBiasPM[1], 512.0f);
  }

  // A camera at (10, 0, 0) looking at the origin: its right is world +z, its up +y and its
  // forward -x, so a direction relative to the camera lands there in world space.
  PlaceCamera({10.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f});
  scene->SetLightDir(0, 0.5f, 0.25f, 1.0f);
  const EmVector d = scene->GetLightDirection(0);
  scene->UpdateLightMatrix(view, projection);
  Qo::Eva::EmLight* light = scene->GetLight(0);
  ASSERT_NE(light, nullptr);
  ExpectNear(light->direction, {-d.z, d.y, d.x, 0.0f}, 1e-5f);
  ExpectNear(scene->GetLightDirection(0), d);  // the stored direction stays relative to the camera
  EXPECT_EQ(scene->GetLight(1), nullptr);
}

int callbackCalls = 0;
EmMatrix viewDuringCallback{};
void CountingCallback(void* arg) {
  ++callbackCalls;
  EXPECT_EQ(arg, nullptr);
  viewDuringCallback = C::Scene::GetInstance().GetSceneShadow().getViewMatrix();
}

// The shadow fit on the main camera and the scene's shadow parameters, with the host's callback
// once inside it: the same matrices as a fit made directly with those inputs.
TEST_F(SceneFrameTest, MakeLightMatrixRunsTheShadowFitWithTheCallbackInside) {
  C::ShadowParam shadow;
  scene->GetShadowParam(shadow);
  shadow.lispsmEnable = 1;
  shadow.sceneAABBEnable = 1;
  shadow.sceneAABBMin = {-20.0f, -1.0f, -20.0f, 1.0f};
  shadow.sceneAABBMax = {20.0f, 5.0f, 20.0f, 1.0f};
  scene->SetShadowParam(shadow);
  scene->SetBGLightDir(0.3f, -1.0f, 0.2f);
  PlaceCamera({0.0f, 3.0f, -8.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f});

  C::SetProcAddShadowObject(&CountingCallback);
  callbackCalls = 0;
  EmMatrix view = Qo::Eva::EmMathConst::mIdentity, projection = Qo::Eva::EmMathConst::mIdentity;
  scene->MakeLightMatrix(view, projection);
  EXPECT_EQ(callbackCalls, 1);

  C::CommonSceneShadow direct;
  direct.setShadowParameter(shadow);
  direct.calcBegin(scene->GetMainCamera(), scene->GetBGLight()->direction);
  direct.calcEnd();
  EXPECT_EQ(view, direct.getViewMatrix());
  EXPECT_EQ(projection, direct.getProjectionMatrix());
  EXPECT_NE(view, Qo::Eva::EmMathConst::mIdentity);
  EXPECT_EQ(viewDuringCallback, direct.getViewMatrix()) << "called after calcBegin";
}

// A background light of no direction: nothing to fit, nothing applied, no callback.
TEST_F(SceneFrameTest, MakeLightMatrixWithoutABackgroundLightDirectionLeavesEverything) {
  C::ShadowParam shadow;
  scene->GetShadowParam(shadow);
  shadow.lispsmEnable = 1;
  shadow.sceneAABBEnable = 1;
  shadow.sceneAABBMin = {-20.0f, -1.0f, -20.0f, 1.0f};
  shadow.sceneAABBMax = {20.0f, 5.0f, 20.0f, 1.0f};
  scene->SetShadowParam(shadow);
  scene->GetBGLight()->direction = {0.0f, 0.0f, 0.0f, 0.0f};
  C::SetProcAddShadowObject(&CountingCallback);
  callbackCalls = 0;
  EmMatrix view{}, projection{};
  view.m[0][1] = 7.0f;
  projection.m[2][2] = 9.0f;
  const EmMatrix viewBefore = view, projectionBefore = projection;
  scene->MakeLightMatrix(view, projection);
  EXPECT_EQ(callbackCalls, 0);
  EXPECT_EQ(view, viewBefore);
  EXPECT_EQ(projection, projectionBefore);
  EXPECT_EQ(scene->GetSceneShadow().isAvailable(), 0) << "the shadow parameters were not applied";
}

// The module-wide callback: stored, answered, reset, called only while set.
TEST(ShadowObjectCallback, StoresAndCallsTheHostsFunction) {
  C::ResetProcAddShadowObject();
  EXPECT_EQ(C::GetProcAddShadowObject(), nullptr);
  C::CallProcAddShadowObject(nullptr);  // nothing set: nothing happens
  static int calls = 0;
  static void* seen = nullptr;
  calls = 0;  // the statics outlive one run of the test (repeated runs in one process)
  seen = nullptr;
  const C::ProcAddShadowObject proc = [](void* arg) {
    ++calls;
    seen = arg;
  };
  C::SetProcAddShadowObject(proc);
  EXPECT_EQ(C::GetProcAddShadowObject(), reinterpret_cast<void*>(proc));
  int token = 0;
  C::CallProcAddShadowObject(&token);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, &token);
  C::ResetProcAddShadowObject();
  C::CallProcAddShadowObject(&token);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(C::GetProcAddShadowObject(), nullptr);
}

// The camera-position registers: the main camera's, the eye of a view, a given vector.
TEST_F(SceneFrameTest, CameraPositionsGoToTheNamedVertexRegister) {
  PlaceCamera({1.0f, 2.0f, -3.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f});
  EmMatrix view;
  ASSERT_TRUE(Qo::Eva::EmCamera::BuildLookAtLH({4.0f, 5.0f, 6.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f},
                                               {0.0f, 1.0f, 0.0f, 0.0f}, 0.0f, view));
  BeginFrame();
  scene->SetMainCameraWorldPositionVS(Context(), 20);
  scene->SetUniqueCameraWorldPositionVS(Context(), 21, view);
  scene->SetUniqueCameraWorldPositionVS(Context(), 22, EmVector{7.0f, 8.0f, 9.0f, 1.0f});
  const size_t before = Log().size();
  scene->SetMainCameraWorldPositionVS(nullptr, 23);
  scene->SetUniqueCameraWorldPositionVS(nullptr, 23, view);
  EXPECT_EQ(Log().size(), before);
  const Qo::StandIn::StateSnapshot s = StateNow();
  ExpectNear(s.vsConstants[20], {1.0f, 2.0f, -3.0f, 1.0f});
  ExpectNear(s.vsConstants[21], {4.0f, 5.0f, 6.0f, 1.0f}, 1e-4f);
  ExpectNear(s.vsConstants[22], {7.0f, 8.0f, 9.0f, 1.0f});
}

// Each texture slot the frame set-up binds samples with the words of its own sampler: a swap of
// two samplers would filter the shadow map without its comparison, or clamp the refraction
// differently, while every slot still has "a" sampler. Slot 5 takes the refraction sampler in
// PreRender and the reflection sampler with the environment map in PreRenderMain.
TEST_F(SceneFrameTest, EachSlotSamplesWithItsOwnSamplerWords) {
  struct Words {
    int32_t address, filter;  // filter: min, mag and mip alike
    int32_t comparison;       // -1: not a comparison sampler
    uint32_t border;
  };
  constexpr Words kReflection{3, 2, -1, 0}, kRefraction{3, 1, -1, 0}, kLowRez{1, 2, -1, 0},
      kShadow{4, 2, 4, 0xFFFFFFFFu};
  Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  const auto expectWords = [pool](const Qo::StandIn::StateSnapshot& s, uint32_t slot, const Words& w) {
    SCOPED_TRACE(testing::Message() << "slot " << slot);
    Qo::GE::SamplerCreationDesc desc{};
    ASSERT_TRUE(pool->GetDesc(s.samplers[Qo::GE::kPixelStage][slot], desc));
    EXPECT_EQ(desc.addressU, w.address);
    EXPECT_EQ(desc.addressV, w.address);
    EXPECT_EQ(desc.minFilter, w.filter);
    EXPECT_EQ(desc.magFilter, w.filter);
    EXPECT_EQ(desc.mipFilter, w.filter);
    if (w.comparison >= 0) {
      EXPECT_EQ(desc.comparison, w.comparison);
      EXPECT_EQ(desc.borderColour, w.border);
    }
  };

  const std::vector<uint8_t> blob = Qo::Eva::EmTextureContainer::EncodeBlob({{1, 1, {9, 8, 7, 255}}});
  Qo::Eva::EmTextureContainer* envMap = Qo::Eva::EmTextureContainer::Instantiate(nullptr, -1, nullptr, nullptr);
  ASSERT_NE(envMap, nullptr);
  envMap->Create(blob.data(), 0, 0, 0);

  BeginFrame();
  scene->PreRender();
  const Qo::StandIn::StateSnapshot s = StateNow();
  const struct {
    uint32_t slot;
    C::CanvasId canvas;  // the slot is bound only while the canvas exists, except the shadow map's
    Words words;
  } slots[] = {{8, C::CANVAS_ID_REFLECT, kReflection},
               {6, C::CANVAS_ID_NORMAL_MAP, kRefraction},
               {12, C::CANVAS_ID_LOWREZ_AUX_DIV4, kLowRez},
               {10, C::CANVAS_ID_DEPTH_MAP_POSTFX, kRefraction}};
  for (const auto& entry : slots) {
    if (frame->GetTextureHandle(entry.canvas) != kNone) expectWords(s, entry.slot, entry.words);
  }
  expectWords(s, 7, kShadow);
  expectWords(s, 5, kRefraction);

  scene->SetEnvMap(envMap);
  scene->PreRenderMain();
  const Qo::StandIn::StateSnapshot main = StateNow();
  expectWords(main, 5, kReflection);
  EXPECT_EQ(main.stages[5].texture.kind, Qo::StandIn::TextureBinding::Container);
  EXPECT_EQ(main.stages[5].texture.value, reinterpret_cast<uintptr_t>(envMap));
  EXPECT_EQ(main.stages[5].texture.index, 0u);
  scene->SetEnvMap(nullptr);
  envMap->Release();
}

}  // namespace
}  // namespace sceneframe
