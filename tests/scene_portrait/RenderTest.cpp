// Portrait renders on the frame: the frame's three types as its initialiser configures them, and
// what one render records and plays on the software device (pictures in test-images/portrait/).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../renderpass_procedures/ProceduresFixture.h"
#include "scene/PortraitManager.h"
#include "scene/Scene.h"

namespace render_test {

namespace {

using Qo::Eva::EmMatrix;
using Qo::Eva::EmVector;
using Qo::Eva::Priority;
using Qo::Game::Common::DfdAaParam;
using Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID;
using Qo::Game::Common::PortraitData;
using Qo::Game::Common::PortraitInitConfig;
using Qo::Game::Common::PortraitManager;
using Qo::Game::Common::PortraitRenderingSetupParam;
using Qo::Game::Common::PortraitTypeParams;
using Qo::Game::Common::Scene;
using Qo::StandIn::TextureBinding;
using rptest::SimEvent;
using rptest::SimEventKind;

constexpr uint32_t kInvalid = PORTRAIT_UNIT_HANDLE_INVALID;
constexpr int32_t kNormalMarker = 100, kColourMarker = 101;

// ---- the host's callbacks: each records its name, user data, the applied priority and what it
// was handed ----

struct Call {
  std::string name;
  const void* userData;
  Priority priority;
};

struct HostLog {
  std::vector<Call> calls;
  std::vector<std::array<EmVector, 2>> stateSets;
  std::vector<void*> scratches;
  EmMatrix finishedView{};
  EmMatrix drawView{}, drawWorld{}, drawProjection{};
};

struct HostCallback {
  HostLog* log;
  const char* name;
  void Record() const {
    log->calls.push_back({name, this, Qo::Eva::EmDraw::GetInstance()->GetContext(0)->GetGDC()->GetAppliedPriority()});
  }
};

void onSetup(void* user, const PortraitRenderingSetupParam*) { static_cast<HostCallback*>(user)->Record(); }
void onFinished(void* user, const PortraitRenderingSetupParam* setup) {
  auto* callback = static_cast<HostCallback*>(user);
  callback->Record();
  callback->log->finishedView = setup->view;
}
void onNormal(void* user, Qo::Eva::EmDrawContext* context) {
  auto* callback = static_cast<HostCallback*>(user);
  callback->Record();
  const Qo::Eva::EmShaderContext* shader = context->GetShaderContext();
  shader->GetViewMatrix(callback->log->drawView);
  shader->GetWorldMatrix(callback->log->drawWorld);
  shader->GetProjectionMatrix(callback->log->drawProjection);
  Qo::StandIn::RecordHostDraw(context, kNormalMarker);
}
void onColour(void* user, Qo::Eva::EmDrawContext* context) {
  static_cast<HostCallback*>(user)->Record();
  Qo::StandIn::RecordHostDraw(context, kColourMarker);
}
void onStateGet(void* user, EmVector& a, EmVector& b, void* scratch) {
  auto* callback = static_cast<HostCallback*>(user);
  callback->Record();
  a = {1.0f, 2.0f, 3.0f, 4.0f};
  b = {5.0f, 6.0f, 7.0f, 8.0f};
  callback->log->scratches.push_back(scratch);
}
void onStateSet(void* user, const EmVector& a, const EmVector& b, void* scratch) {
  auto* callback = static_cast<HostCallback*>(user);
  callback->Record();
  callback->log->stateSets.push_back({a, b});
  callback->log->scratches.push_back(scratch);
}

struct HostCallbacks {
  explicit HostCallbacks(HostLog* log)
      : setup{log, "set-up"},
        finished{log, "finished"},
        normal{log, "normal"},
        colour{log, "colour"},
        stateGet{log, "state-get"},
        stateSet{log, "state-set"} {}
  void Install(PortraitRenderingSetupParam& param) {
    param.setupCallback = {&setup, onSetup};
    param.finishedCallback = {&finished, onFinished};
    param.normalCallback = {&normal, onNormal};
    param.colorCallback = {&colour, onColour};
    param.stateGetCallback = {&stateGet, onStateGet};
    param.stateSetCallback = {&stateSet, onStateSet};
  }
  HostCallback setup, finished, normal, colour, stateGet, stateSet;
};

// ---- the camera as the portrait should see it, in double precision ----

using Mat = std::array<std::array<double, 4>, 4>;

Mat toMat(const EmMatrix& m) {
  Mat out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r][c] = m.m[r][c];
  return out;
}
Mat mul(const Mat& a, const Mat& b) {
  Mat out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) out[r][c] += a[r][k] * b[k][c];
  return out;
}
Mat translation(const EmVector& v) { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {v.x, v.y, v.z, 1}}}; }

// The view blended towards the target, rows 0 to 2 made orthonormal (row 0 kept in direction, row
// 2 normal to rows 0 and 1), then moved by the two offsets and turned about x, y and z in turn.
Mat portraitView(const EmMatrix& view, const EmMatrix& target, double blend, const EmVector& typeOffset,
                 const EmVector& setupOffset, const EmVector& angles) {
  Mat v = toMat(view);
  const Mat t = toMat(target);
  for (int r : {0, 1, 3})
    for (int c = 0; c < 4; ++c) v[r][c] = v[r][c] * (1.0 - blend) + t[r][c] * blend;
  auto length = [](const std::array<double, 4>& row) { return std::hypot(row[0], row[1], row[2]); };
  auto cross = [](const std::array<double, 4>& a, const std::array<double, 4>& b, double w) {
    return std::array<double, 4>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], w};
  };
  const double l0 = length(v[0]);
  for (double& x : v[0]) x /= l0;
  v[2] = cross(v[0], v[1], v[0][3]);
  v[1] = cross(v[2], v[0], v[2][3]);
  for (int r : {1, 2}) {
    const double l = length(v[r]);
    for (double& x : v[r]) x /= l;
  }
  const double cx = std::cos(angles.x), sx = std::sin(angles.x), cy = std::cos(angles.y), sy = std::sin(angles.y),
               cz = std::cos(angles.z), sz = std::sin(angles.z);
  const Mat rx{{{1, 0, 0, 0}, {0, cx, sx, 0}, {0, -sx, cx, 0}, {0, 0, 0, 1}}};
  const Mat ry{{{cy, 0, -sy, 0}, {0, 1, 0, 0}, {sy, 0, cy, 0}, {0, 0, 0, 1}}};
  const Mat rz{{{cz, sz, 0, 0}, {-sz, cz, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  return mul(mul(mul(mul(mul(v, translation(typeOffset)), translation(setupOffset)), rx), ry), rz);
}

// The eye of a view whose rows 0 to 2 are orthonormal: -t R^T.
std::array<double, 3> eyeOf(const Mat& v) {
  std::array<double, 3> eye{};
  for (int j = 0; j < 3; ++j) eye[j] = -(v[3][0] * v[j][0] + v[3][1] * v[j][1] + v[3][2] * v[j][2]);
  return eye;
}

constexpr EmMatrix kView{{{0.8f, 0.0f, -0.6f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.6f, 0.0f, 0.8f, 0.0f}, {1.0f, -2.0f, 5.0f, 1.0f}}};
constexpr EmMatrix kTargetView{
    {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.8f, 0.6f, 0.0f}, {0.0f, -0.6f, 0.8f, 0.0f}, {0.5f, 1.0f, 3.0f, 1.0f}}};
constexpr EmMatrix kProjection{{{1.5f, 0.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.01f, 1.0f}, {0.0f, 0.0f, -0.101f, 0.0f}}};
constexpr EmMatrix kWorld{{{2.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f, 0.0f}, {3.0f, 4.0f, 5.0f, 1.0f}}};

struct RenderTest : rptest::ProceduresFixture {
  void SetUp() override {
    rptest::ProceduresFixture::SetUp();
    scene = std::make_unique<Scene>();
    manager = PortraitManager::GetInstancePtr();
    ASSERT_NE(manager, nullptr) << "the frame creates the portrait manager";
  }
  void TearDown() override {
    scene.reset();
    rptest::ProceduresFixture::TearDown();
  }

  // Two types on the frame's canvases, both drawing through "Main Scene", "Normal Map" and
  // "Main Depth" on half-size atlas canvases (32 x 18): type 0 plain, 2 x 1 cells; type 1 with
  // its own values everywhere, 1 x 2 cells.
  PortraitInitConfig TwoTypes() {
    atlases[0] = {ColourHandle(200), ColourHandle(201)};
    atlases[1] = {ColourHandle(202), ColourHandle(203)};
    PortraitInitConfig config;
    for (int t = 0; t < 2; ++t) {
      PortraitTypeParams& type = config.types[t];
      type.colorCanvas = type.unionSourceCanvas = ColourHandle(0);
      type.normalCanvas = type.edgeSourceCanvas = ColourHandle(3);
      type.depthCanvas = DepthHandle(0);
      type.atlasCanvases = &atlases[t];
    }
    config.types[0].columns = 2;
    config.types[0].rows = 1;
    config.types[0].unitCount = 4;
    PortraitTypeParams& own = config.types[1];
    own.columns = 1;
    own.rows = 2;
    own.unitCount = 4;
    own.ownEdgeValues = 1;
    const float edge[4] = {1.5f, 8.417f, 2.0f, 0.172f};
    std::copy(edge, edge + 4, own.edgeValues);
    own.edgeStepsByRect = 1;
    own.ownDofAdjustment = 1;
    const float dof[4] = {0.0f, 0.00001f, -0.03f, -0.03f};
    std::copy(dof, dof + 4, own.dofAdjustment);
    own.ownUnionTechnique = 1;
    own.unionTechniqueId = 195;
    own.unionScale = 1.5f;
    own.unionBias = 0.6f;
    own.cameraOffset = {0.0f, 0.023f, 0.106f, 0.0f};
    own.cameraAngles = {0.08f, 0.3f, -0.2f, 0.0f};
    own.cameraBlendOffset = 0.45f;
    return config;
  }

  // The frame's edge values E, set apart from their defaults so that their source shows.
  void SetEdgeValues() {
    rptest::GameRenderPassTargetState target;
    target.charaEdgeWidth = 0.7f;
    target.charaEdgeParams[0] = 8.0f;
    target.charaEdgeParams[1] = 2.5f;
    target.charaEdgeParams[2] = 0.4f;
    SetTargetState(target);
    // The frame takes its copy when it runs its tasks; stopped again, it keeps the copy and runs
    // none in the frames of the test.
    StartWith(rptest::GameRenderPassState{}, 0);
    PlayFrame();
    frame->Stop();
  }

  // Sets the unit up with `param`, renders it on draw context 0 (with the camera matrices above in
  // force) inside one played frame and clears it; returns the frame's events of sub-scenes 5 to 7.
  std::vector<SimEvent> RenderFrame(uint32_t unit, const PortraitRenderingSetupParam& param, int* result = nullptr) {
    EXPECT_EQ(manager->SetupPortraitRendering(unit, param), 1);
    const auto events = PlayFrame([&](Qo::Eva::EmDrawContext* context) {
      Qo::Eva::EmShaderContext* shader = context->GetShaderContext();
      shader->SetViewMatrix(kView);
      shader->SetProjectionMatrix(kProjection);
      shader->SetWorldMatrix(kWorld);
      const int rendered = manager->RenderPortrait(context, unit);
      if (result != nullptr) *result = rendered;
    });
    manager->ClearPortraitRendering(unit);
    std::vector<SimEvent> portrait;
    for (const SimEvent& e : events) {
      if (e.command.priority.subScene >= 5 && e.command.priority.subScene <= 7) portrait.push_back(e);
    }
    return portrait;
  }

  static const SimEvent* Find(const std::vector<SimEvent>& events, SimEventKind kind, int32_t subScene, int32_t pass) {
    for (const SimEvent& e : events) {
      if (e.kind == kind && e.command.priority.subScene == subScene && e.command.priority.pass == pass) return &e;
    }
    ADD_FAILURE() << "no event at " << subScene << ", " << pass;
    return nullptr;
  }

  static void Save(const Image& image, const std::string& name) {
    std::error_code error;
    std::filesystem::create_directories(testimage::Folder().parent_path() / "portrait", error);
    SavePicture(image, "../portrait/" + name);
  }

  static uint32_t SamplerMinFilter(uint32_t handle) {
    Qo::GE::SamplerCreationDesc desc{};
    EXPECT_TRUE(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetDesc(handle, desc));
    return static_cast<uint32_t>(desc.minFilter);
  }

  std::unique_ptr<Scene> scene;
  PortraitManager* manager = nullptr;
  std::vector<uint32_t> atlases[2];
};

void ExpectVector(const EmVector& got, const EmVector& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-6f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-6f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-6f) << what;
  EXPECT_NEAR(got.w, want.w, 1e-6f) << what;
}

// The frame's initialiser: three types of 28 units on the atlas canvases 172-199, 200-206 and
// 207-213, with their layouts; the render's normal viewport and union coordinates show each
// type's source region (type 1, transposed on half-size atlases at render scale 2: exactly the
// whole reference canvas).
TEST_F(RenderTest, FrameTypes) {
  frame->InitializePortrait();
  ASSERT_EQ(manager->IsInitialized(), 1);
  struct Type {
    uint32_t firstUnit, firstAtlas, unitsPerAtlas;
    uint32_t probe;  // a unit whose canvas UVs are checked
    float uvs[4][2];
    float across, down;  // the source region's J and I
  };
  const Type types[3] = {
      {0, 172, 1, 5, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 1.0f, 1.0f},
      {28, 200, 4, 29, {{0.5f, 0}, {0.25f, 0}, {0.5f, 1}, {0.25f, 1}}, 1.0f, 1.0f},
      {56, 207, 4, 59, {{0.46f, 0.5f}, {0.46f, 1.07f}, {1.04f, 0.5f}, {1.04f, 1.07f}}, 1.0f, 8.0f / 9.0f},
  };
  for (uint32_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    const Type& type = types[t];
    EXPECT_EQ(manager->CreatePortraitUnit(t), type.firstUnit);
    uint32_t made = 1;
    while (manager->CreatePortraitUnit(t) != kInvalid) ++made;
    EXPECT_EQ(made, 28u);
    for (uint32_t k : {0u, 5u, 27u})
      EXPECT_EQ(manager->GetPortraitCanvas(type.firstUnit + k), ColourHandle(type.firstAtlas + k / type.unitsPerAtlas));
    const PortraitData data = manager->GetPortraitCanvasUV(type.probe);
    for (int corner = 0; corner < 4; ++corner) {
      EXPECT_NEAR(data.uvs[corner][0], type.uvs[corner][0], 1e-6f) << corner;
      EXPECT_NEAR(data.uvs[corner][1], type.uvs[corner][1], 1e-6f) << corner;
    }

    const auto events = RenderFrame(type.probe, PortraitRenderingSetupParam());
    const SimEvent* unionDraw = Find(events, SimEventKind::Draw, 7, 13);
    ASSERT_NE(unionDraw, nullptr);
    const std::vector<float> vertices = unionDraw->command.DataAsFloats();
    ASSERT_EQ(vertices.size(), 20u);
    const float region[4][2] = {{0, 0}, {0, type.down}, {type.across, 0}, {type.across, type.down}};
    for (int v = 0; v < 4; ++v) {
      EXPECT_NEAR(vertices[v * 5 + 3], region[v][0], 1e-6f) << v;
      EXPECT_NEAR(vertices[v * 5 + 4], region[v][1], 1e-6f) << v;
    }
    if (t == 1) {
      // Both fractions come out as exactly 1, not merely near it.
      EXPECT_EQ(vertices[3 * 5 + 3], 1.0f);
      EXPECT_EQ(vertices[3 * 5 + 4], 1.0f);
    }
  }
  frame->FinalizePortrait();
  EXPECT_EQ(manager->IsInitialized(), 0);
  EXPECT_EQ(manager->CreatePortraitUnit(0), kInvalid);
}

// A plain type's render: the clears, the two figure passes, the edge line and the union in their
// sub-scenes and passes, each with its targets, state, technique and registers.
TEST_F(RenderTest, PassesOfAPlainType) {
  PortraitInitConfig config = TwoTypes();
  manager->Initialize(config);
  SetEdgeValues();
  manager->CreatePortraitUnit(0);
  const uint32_t probe = manager->CreatePortraitUnit(0);  // cell 1 of the first atlas: u 0.5 to 1
  ASSERT_EQ(probe, 1u);
  HostLog log;
  HostCallbacks callbacks(&log);
  PortraitRenderingSetupParam param;
  callbacks.Install(param);
  int result = 0;
  const auto events = RenderFrame(probe, param, &result);
  EXPECT_EQ(result, 1);

  struct Step {
    SimEventKind kind;
    int32_t subScene, pass;
  };
  const Step steps[] = {{SimEventKind::Clear, 5, 1},    {SimEventKind::HostDraw, 5, 3}, {SimEventKind::Clear, 6, 1},
                        {SimEventKind::HostDraw, 6, 2}, {SimEventKind::Draw, 7, 5},     {SimEventKind::Draw, 7, 13}};
  ASSERT_EQ(events.size(), std::size(steps));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, steps[i].kind) << i;
    EXPECT_EQ(events[i].command.priority.subScene, steps[i].subScene) << i;
    EXPECT_EQ(events[i].command.priority.pass, steps[i].pass) << i;
    EXPECT_EQ(events[i].command.priority.user, 0u) << i;
  }
  const uint32_t normalMap = ColourHandle(3), mainScene = ColourHandle(0), mainDepth = DepthHandle(0);
  const uint32_t atlas = ColourHandle(200);

  // The clears: each scratch target with the depth, over the whole canvas.
  for (int i : {0, 2}) {
    const auto& render = events[i].state.render;
    EXPECT_EQ(render.targetCanvases[0], i == 0 ? normalMap : mainScene);
    EXPECT_EQ(render.targetCanvases[1], 0u);
    EXPECT_EQ(render.depthCanvas, mainDepth);
    EXPECT_EQ(render.viewport, (Qo::Eva::EmViewportRange{0, 0, 64, 36, 0.0f, 1.0f}));
  }

  // The figure passes draw over the source region: J = 0.5, I = 1 of the 64 x 36 canvases.
  const SimEvent& normal = events[1];
  EXPECT_EQ(normal.command.i[0], kNormalMarker);
  EXPECT_EQ(normal.state.render.targetCanvases[0], normalMap);
  EXPECT_EQ(normal.state.render.depthCanvas, mainDepth);
  EXPECT_EQ(normal.state.render.viewport, (Qo::Eva::EmViewportRange{0, 0, 32, 36, 0.0f, 1.0f}));
  EXPECT_EQ(normal.state.render.blend[0], 0x1220122u);
  EXPECT_EQ(normal.state.render.zTest, 1);
  EXPECT_EQ(normal.state.render.zWrite, 1);
  EXPECT_EQ(normal.state.render.colorMaskMrt[1], 0u);
  EXPECT_EQ(TechniqueName(normal.state.commonMaterial), "NORMAL_WATERDEPTH");
  EXPECT_EQ(normal.state.psConstants[112], (EmVector{0, 0, 1, 0}));
  EXPECT_EQ(normal.state.psConstants[113], (EmVector{0, 1, 0, 0}));

  const SimEvent& colour = events[3];
  EXPECT_EQ(colour.command.i[0], kColourMarker);
  EXPECT_EQ(colour.state.render.targetCanvases[0], mainScene);
  EXPECT_EQ(colour.state.render.depthCanvas, mainDepth);
  EXPECT_EQ(colour.state.render.viewport, (Qo::Eva::EmViewportRange{0, 0, 32, 36, 0.0f, 1.0f}));
  EXPECT_EQ(colour.state.render.blend[0], 0x6250625u);
  EXPECT_EQ(colour.state.render.colorMaskMrt[1], 0u);
  // The portrait's own depth-of-field adjustment.
  EXPECT_EQ(colour.state.psConstants[117], (EmVector{0.0f, 20.0f, 0.07f, -0.1f}));

  // The edge line over the colour image: the frame's E, texel steps E.x over the 16 x 18 cell.
  const SimEvent& edge = events[4];
  EXPECT_EQ(TechniqueName(edge.state.drawTechnique), "AGE_TEST_EDGELINE");
  EXPECT_EQ(edge.state.render.targetCanvases[0], mainScene);
  EXPECT_EQ(edge.state.render.viewport, (Qo::Eva::EmViewportRange{0, 0, 64, 36, 0.0f, 1.0f}));
  EXPECT_EQ(edge.state.render.blend[0], 0x6250625u);
  EXPECT_EQ(edge.state.psConstants[110], (EmVector{0.7f, 8.0f, 2.5f, 0.4f}));
  ExpectVector(edge.state.psConstants[111], {0.7f / 16.0f, 0.7f / 18.0f, 36.0f, 64.0f}, "c111");
  EXPECT_EQ(edge.state.stages[0].texture, (TextureBinding{TextureBinding::Canvas, normalMap, 0}));
  EXPECT_EQ(SamplerMinFilter(edge.state.samplers[Qo::GE::kPixelStage][0]), 2u);

  // The union: the whole source region into the unit's cell (16..32 of the 32 x 18 atlas).
  const SimEvent& unionDraw = events[5];
  EXPECT_EQ(TechniqueName(unionDraw.state.drawTechnique), "AGE_DECAL_ALPHA_THRESHOLD");
  EXPECT_EQ(unionDraw.state.render.targetCanvases[0], atlas);
  EXPECT_EQ(unionDraw.state.render.targetCanvases[1], 0u);
  EXPECT_EQ(unionDraw.state.render.depthCanvas, 0u);
  EXPECT_EQ(unionDraw.state.render.viewport, (Qo::Eva::EmViewportRange{0, 0, 32, 18, 0.0f, 1.0f}));
  EXPECT_EQ(unionDraw.state.render.blend[0], 0x1220122u);
  EXPECT_EQ(unionDraw.state.psConstants[110], (EmVector{0.45f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(unionDraw.state.stages[0].texture, (TextureBinding{TextureBinding::Canvas, mainScene, 0}));
  EXPECT_EQ(SamplerMinFilter(unionDraw.state.samplers[Qo::GE::kPixelStage][0]), 2u);
  const std::vector<float> vertices = unionDraw.command.DataAsFloats();
  ASSERT_EQ(vertices.size(), 20u);
  const float corners[4][4] = {{16, 0, 0, 0}, {16, 18, 0, 1}, {32, 0, 0.5f, 0}, {32, 18, 0.5f, 1}};
  for (int v = 0; v < 4; ++v) {
    EXPECT_FLOAT_EQ(vertices[v * 5 + 0], corners[v][0]) << v;
    EXPECT_FLOAT_EQ(vertices[v * 5 + 1], corners[v][1]) << v;
    EXPECT_FLOAT_EQ(vertices[v * 5 + 3], corners[v][2]) << v;
    EXPECT_FLOAT_EQ(vertices[v * 5 + 4], corners[v][3]) << v;
  }
  EXPECT_EQ(manager->IsPortraitRendered(probe), 1);
}

// A type with its own values: edge values with the set-up's offsets, texel steps over the
// rectangle, its depth-of-field adjustment, its union technique with c4 and the second sampler;
// the set-up may keep the scene's adjustment instead.
TEST_F(RenderTest, PassesOfATypeWithItsOwnValues) {
  manager->Initialize(TwoTypes());
  SetEdgeValues();
  DfdAaParam sceneDof;
  sceneDof.enable = 1;
  sceneDof.values[0] = 0.1f;
  sceneDof.values[1] = 0.2f;
  sceneDof.values[2] = 0.3f;
  sceneDof.values[3] = 0.4f;
  scene->SetDfdAutoAdjustment(sceneDof);
  const uint32_t unit = manager->CreatePortraitUnit(1);
  ASSERT_EQ(unit, 4u);
  PortraitRenderingSetupParam param;
  param.edgeOffsetY = 1.0f;
  param.edgeOffsetZ = 0.5f;

  HostLog log;
  HostCallbacks callbacks(&log);
  callbacks.Install(param);
  struct Case {
    int32_t useSceneDof;
    EmVector dof;
  };
  const Case cases[] = {{0, {0.0f, 0.00001f, -0.03f, -0.03f}}, {1, {0.1f, 0.2f, 0.3f, 0.4f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.useSceneDof);
    param.useSceneDofAdjustment = c.useSceneDof;
    const auto events = RenderFrame(unit, param);
    const SimEvent* colour = Find(events, SimEventKind::HostDraw, 6, 2);
    const SimEvent* edge = Find(events, SimEventKind::Draw, 7, 5);
    const SimEvent* unionDraw = Find(events, SimEventKind::Draw, 7, 13);
    ASSERT_TRUE(colour != nullptr && edge != nullptr && unionDraw != nullptr);
    // The colour pass's adjustment, and the scene's back after the edge line.
    ExpectVector(colour->state.psConstants[117], c.dof, "c117 in the colour pass");
    EXPECT_EQ(unionDraw->state.psConstants[117], (EmVector{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(manager->IsPortraitRendered(unit), 1);

    ExpectVector(edge->state.psConstants[110], {1.5f, 9.417f, 2.5f, 0.172f}, "c110");
    ExpectVector(edge->state.psConstants[111], {0.7f / 64.0f, 0.7f / 36.0f, 36.0f, 64.0f}, "c111");
    EXPECT_EQ(SamplerMinFilter(edge->state.samplers[Qo::GE::kPixelStage][0]), 2u);
    EXPECT_EQ(TechniqueName(unionDraw->state.drawTechnique), "SIMPLE_Filter_Ath");
    ExpectVector(unionDraw->state.psConstants[4], {1.5f / 32.0f, 1.5f / 18.0f, 0.6f, 0.0f}, "c4");
    EXPECT_EQ(SamplerMinFilter(unionDraw->state.samplers[Qo::GE::kPixelStage][0]), 1u);
  }
  DfdAaParam kept;
  scene->GetDfdAutoAdjustment(kept);
  EXPECT_EQ(kept.values[2], 0.3f) << "the scene's own record is not touched";
}

// The camera: blended rows made orthonormal, both offsets and the three turns, against a double
// precision computation; the figure passes see it with an identity world, and the context's own
// matrices, the scene's adjustment and the pending priority come back afterwards.
TEST_F(RenderTest, CameraAndWhatComesBack) {
  manager->Initialize(TwoTypes());
  DfdAaParam sceneDof;
  sceneDof.enable = 1;
  sceneDof.values[0] = 0.25f;
  scene->SetDfdAutoAdjustment(sceneDof);
  const uint32_t unit = manager->CreatePortraitUnit(1);
  HostLog log;
  HostCallbacks callbacks(&log);
  PortraitRenderingSetupParam param;
  callbacks.Install(param);
  param.targetView = kTargetView;
  param.cameraBlend = 0.2f;
  param.cameraOffset = {0.1f, -0.2f, 0.3f, 0.0f};
  ASSERT_EQ(manager->SetupPortraitRendering(unit, param), 1);

  Qo::Eva::EmDrawContext* context = Context();
  Qo::Eva::EmShaderContext* shader = context->GetShaderContext();
  std::vector<SimEvent> events = PlayFrame([&](Qo::Eva::EmDrawContext* ctx) {
    shader->SetViewMatrix(kView);
    shader->SetProjectionMatrix(kProjection);
    shader->SetWorldMatrix(kWorld);
    ctx->GetGDC()->SetPrioritySubScene(40);  // pending only
    EXPECT_EQ(manager->RenderPortrait(ctx, unit), 1);
    EXPECT_EQ(ctx->GetGDC()->GetAppliedPriority().subScene, 40) << "applied once more after the last pass";
  });

  const Mat want = portraitView(kView, kTargetView, 0.2 + 0.45, {0.0f, 0.023f, 0.106f, 0.0f}, param.cameraOffset,
                                {0.08f, 0.3f, -0.2f, 0.0f});
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(log.finishedView.m[r][c], want[r][c], 1e-5) << r << ", " << c;
      EXPECT_EQ(log.drawView.m[r][c], log.finishedView.m[r][c]) << r << ", " << c;
    }
  }
  EXPECT_EQ(log.drawWorld, Qo::Eva::EmMathConst::mIdentity);
  EXPECT_EQ(log.drawProjection, kProjection);
  const SimEvent* colour = Find(events, SimEventKind::HostDraw, 6, 2);
  ASSERT_NE(colour, nullptr);
  const auto eye = eyeOf(want);
  const EmVector& c245 = colour->state.vsConstants[245];
  EXPECT_NEAR(c245.x, eye[0], 1e-5);
  EXPECT_NEAR(c245.y, eye[1], 1e-5);
  EXPECT_NEAR(c245.z, eye[2], 1e-5);

  EmMatrix view, world, projection;
  shader->GetViewMatrix(view);
  shader->GetWorldMatrix(world);
  shader->GetProjectionMatrix(projection);
  EXPECT_EQ(view, kView);
  EXPECT_EQ(world, kWorld);
  EXPECT_EQ(projection, kProjection);
  EXPECT_EQ(shader->GetPixelShaderConstant(117), (EmVector{0.25f, 0.0f, 0.0f, 0.0f}));
  manager->ClearPortraitRendering(unit);

  // With nothing to blend, offset or turn, the view is the context's with rows 0 to 2 orthonormal
  // (these already are).
  PortraitInitConfig plain = TwoTypes();
  manager->Initialize(plain);
  const uint32_t other = manager->CreatePortraitUnit(0);
  HostLog still;
  HostCallbacks stillCallbacks(&still);
  PortraitRenderingSetupParam stillParam;
  stillCallbacks.Install(stillParam);
  stillParam.targetView = kTargetView;
  RenderFrame(other, stillParam);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(still.finishedView.m[r][c], kView.m[r][c], 1e-6f) << r << ", " << c;
}

// The host's callbacks run in their passes with their own user data; the state-set call gives
// back at the end what the state-get call read, both with the same scratch block; a set-up
// callback without user data is not called.
TEST_F(RenderTest, HostCallbacksInTheirPasses) {
  manager->Initialize(TwoTypes());
  const uint32_t unit = manager->CreatePortraitUnit(0);
  HostLog log;
  HostCallbacks callbacks(&log);
  PortraitRenderingSetupParam param;
  callbacks.Install(param);
  RenderFrame(unit, param);

  struct Want {
    const char* name;
    const HostCallback* userData;
    int32_t subScene, pass;
  };
  const Want wants[] = {{"state-get", &callbacks.stateGet, 5, 3}, {"state-set", &callbacks.stateSet, 5, 3},
                        {"set-up", &callbacks.setup, 5, 3},       {"normal", &callbacks.normal, 5, 3},
                        {"colour", &callbacks.colour, 6, 2},      {"finished", &callbacks.finished, 7, 5},
                        {"state-set", &callbacks.stateSet, 7, 5}};
  ASSERT_EQ(log.calls.size(), std::size(wants));
  for (size_t i = 0; i < log.calls.size(); ++i) {
    SCOPED_TRACE(wants[i].name);
    EXPECT_EQ(log.calls[i].name, wants[i].name);
    EXPECT_EQ(log.calls[i].userData, wants[i].userData);
    EXPECT_EQ(log.calls[i].priority.subScene, wants[i].subScene);
    EXPECT_EQ(log.calls[i].priority.pass, static_cast<int32_t>(wants[i].pass));
  }
  ASSERT_EQ(log.stateSets.size(), 2u);
  EXPECT_EQ(log.stateSets[0][0], (EmVector{0, 0, 0, 0}));
  EXPECT_EQ(log.stateSets[0][1], (EmVector{0, 0, 0, 0}));
  EXPECT_EQ(log.stateSets[1][0], (EmVector{1, 2, 3, 4}));
  EXPECT_EQ(log.stateSets[1][1], (EmVector{5, 6, 7, 8}));
  ASSERT_EQ(log.scratches.size(), 3u);
  EXPECT_NE(log.scratches[0], nullptr);
  EXPECT_EQ(log.scratches[1], log.scratches[0]);
  EXPECT_EQ(log.scratches[2], log.scratches[0]);

  log = HostLog();
  param.setupCallback.userData = nullptr;
  RenderFrame(unit, param);
  for (const Call& call : log.calls) EXPECT_NE(call.name, "set-up");
  EXPECT_EQ(log.calls.size(), std::size(wants) - 1);
}

// The clears as the device plays them: the normal canvas to the flat normal 0x808000, the colour
// canvas to 0; the figure passes draw nothing here and the edge and union techniques have no
// programs, so the cleared values are what remains.
TEST_F(RenderTest, ClearsInPixels) {
  manager->Initialize(TwoTypes());
  const uint32_t unit = manager->CreatePortraitUnit(0);
  const uint32_t normalMap = ColourHandle(3), mainScene = ColourHandle(0);
  FillCanvas(normalMap, [](uint32_t x, uint32_t y) { return 0xFF000000u | (x * 4) | (y * 4) << 8; });
  FillCanvas(mainScene, [](uint32_t x, uint32_t y) { return 0xFF204060u + x + (y << 16); });
  RenderFrame(unit, PortraitRenderingSetupParam());

  struct Want {
    uint32_t canvas;
    uint32_t texel;
    const char* picture;
  };
  const Want wants[] = {{normalMap, rptest::TexelOf(0x00808000u), "normal_clear"}, {mainScene, 0u, "colour_clear"}};
  for (const Want& want : wants) {
    SCOPED_TRACE(want.picture);
    const Image image = ReadCanvas(want.canvas);
    Save(image, want.picture);
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 36u);
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < image.width; ++x) ASSERT_EQ(image.At(x, y), want.texel) << x << ", " << y;
  }
}

// The finished cell is bound as a texture only once rendered; a free unit counts as rendered.
TEST_F(RenderTest, PortraitTextureOnceRendered) {
  manager->Initialize(TwoTypes());
  const uint32_t unit = manager->CreatePortraitUnit(0);
  Qo::Eva::EmDrawContext* context = Context();
  auto lastBinding = []() { return Qo::StandIn::GetCommandLog(0).back(); };
  const size_t before = Qo::StandIn::GetCommandLog(0).size();
  EXPECT_EQ(manager->SetPortraitTexture(context, 3, unit), 0);
  EXPECT_EQ(manager->SetPortraitTexture(context, 3, 200), 0);
  EXPECT_EQ(Qo::StandIn::GetCommandLog(0).size(), before);

  RenderFrame(unit, PortraitRenderingSetupParam());
  ASSERT_EQ(manager->SetPortraitTexture(context, 3, unit), 1);
  EXPECT_EQ(lastBinding().opcode, Qo::Eva::Opcode::SetCanvasTexture);
  EXPECT_EQ(lastBinding().i[0], 3);
  EXPECT_EQ(static_cast<uint32_t>(lastBinding().i[1]), ColourHandle(200));
  EXPECT_EQ(manager->SetPortraitTexture(context, 3, unit + 1), 1) << "free";

  // A binding the engine refuses binds nothing, so the rendered unit must not report it bound.
  struct Refused {
    const char* what;
    Qo::Eva::EmDrawContext* context;
    uint32_t slot;
  };
  const Refused refused[] = {{"no context", nullptr, 3},
                             {"slot past the last", context, Qo::Eva::EmGeDeviceContext::kTextureStages}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    const size_t logged = Qo::StandIn::GetCommandLog(0).size();
    EXPECT_EQ(manager->SetPortraitTexture(r.context, r.slot, unit), 0);
    EXPECT_EQ(Qo::StandIn::GetCommandLog(0).size(), logged);
  }
}

// Renders that are refused record nothing and leave the unit not rendered; a unit outside any
// layout records nothing and counts as rendered.
TEST_F(RenderTest, RefusedAndEmptyRenders) {
  PortraitInitConfig config = TwoTypes();
  // Type 2: units without atlas canvases; type 3: atlas canvases but no reference canvas, so no
  // layout at all.
  config.types[2] = config.types[0];
  config.types[2].atlasCanvases = nullptr;
  config.types[3] = config.types[0];
  config.types[3].colorCanvas = kInvalid;
  std::vector<uint32_t> spare = {ColourHandle(204), ColourHandle(205)};
  config.types[3].atlasCanvases = &spare;
  // Types 4 and 5: a render scale and a cell limit that are no size, so no layout either.
  config.types[4] = config.types[0];
  config.types[4].renderScaleEnable = 1;
  config.types[4].renderScale = std::numeric_limits<float>::quiet_NaN();
  config.types[4].atlasCanvases = &spare;
  config.types[5] = config.types[0];
  config.types[5].limitCell = 1;
  config.types[5].maxCellWidth = -5.0f;
  config.types[5].maxCellHeight = 8.0f;
  config.types[5].atlasCanvases = &spare;
  manager->Initialize(config);
  const uint32_t notSetUp = manager->CreatePortraitUnit(0);
  const uint32_t setUp = manager->CreatePortraitUnit(0);
  const uint32_t noCanvas = manager->CreatePortraitUnit(2);
  const uint32_t noLayout = manager->CreatePortraitUnit(3);
  const uint32_t noScale = manager->CreatePortraitUnit(4);
  const uint32_t noLimit = manager->CreatePortraitUnit(5);
  for (uint32_t unit : {noLayout, noScale, noLimit}) ASSERT_NE(manager->GetPortraitCanvas(unit), kInvalid) << unit;

  struct Case {
    const char* name;
    std::function<int(Qo::Eva::EmDrawContext*)> render;
    int result;
    uint32_t unit;
    int rendered;
  };
  const Case cases[] = {
      {"invalid handle", [&](auto* c) { return manager->RenderPortrait(c, kInvalid); }, 0, kInvalid, 0},
      {"unit 200", [&](auto* c) { return manager->RenderPortrait(c, 200); }, 0, 200, 0},
      {"free unit", [&](auto* c) { return manager->RenderPortrait(c, 3); }, 0, setUp, 0},
      {"not set up", [&](auto* c) { return manager->RenderPortrait(c, notSetUp); }, 0, notSetUp, 0},
      {"no context", [&](auto*) { return manager->RenderPortrait(nullptr, setUp); }, 0, setUp, 0},
      {"no scene",
       [&](auto* c) {
         scene.reset();
         const int result = manager->RenderPortrait(c, setUp);
         scene = std::make_unique<Scene>();
         return result;
       },
       0, setUp, 0},
      {"no canvas", [&](auto* c) { return manager->RenderPortrait(c, noCanvas); }, 1, noCanvas, 1},
      {"no layout", [&](auto* c) { return manager->RenderPortrait(c, noLayout); }, 1, noLayout, 1},
      {"render scale NaN", [&](auto* c) { return manager->RenderPortrait(c, noScale); }, 1, noScale, 1},
      {"negative cell limit", [&](auto* c) { return manager->RenderPortrait(c, noLimit); }, 1, noLimit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t holder = c.result == 1 ? c.unit : setUp;
    ASSERT_EQ(manager->SetupPortraitRendering(holder, PortraitRenderingSetupParam()), 1);
    Qo::Eva::EmDrawContext* context = Context();
    const size_t before = Qo::StandIn::GetCommandLog(0).size();
    EXPECT_EQ(c.render(context), c.result);
    EXPECT_EQ(Qo::StandIn::GetCommandLog(0).size(), before) << "nothing recorded";
    if (c.unit < 128) {
      EXPECT_EQ(manager->IsPortraitRendered(c.unit), c.rendered);
    }
    manager->ClearPortraitRendering(holder);
  }
}

// A render scale that takes the source region past every canvas: the figure passes' viewport stops
// at the largest canvas, 16384 pixels a side, instead of overflowing its conversion to pixels.
TEST_F(RenderTest, RegionPastEveryCanvas) {
  PortraitInitConfig config = TwoTypes();
  config.types[0].renderScaleEnable = 1;
  config.types[0].renderScale = 1e30f;
  manager->Initialize(config);
  const uint32_t unit = manager->CreatePortraitUnit(0);
  HostLog log;
  HostCallbacks callbacks(&log);
  PortraitRenderingSetupParam param;
  callbacks.Install(param);
  int result = 0;
  const auto events = RenderFrame(unit, param, &result);
  EXPECT_EQ(result, 1);
  for (int32_t subScene : {5, 6}) {
    const SimEvent* figure = Find(events, SimEventKind::HostDraw, subScene, subScene == 5 ? 3 : 2);
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->state.render.viewport, (Qo::Eva::EmViewportRange{0, 0, 16384, 16384, 0.0f, 1.0f})) << subScene;
  }
}

}  // namespace

}  // namespace render_test
