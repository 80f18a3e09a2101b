// The whole frame as a game runs it: every start flag and feature switch on, the scene, its lights,
// the point lights, the toon renderer, the particles and the post-effect bridge present, a host
// that draws a small quad whenever the frame asks it to, and divided screens flipping between
// frames. Every task of the schedule runs inside the real frame; a recording wrapper around each
// task's procedure tells which commands of the stream are that task's, so that each can be held to
// its own priority band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "EngineScreen.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "massptcl/MassiveParticlesInterface.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Sampler.h"
#include "qocore/Task.h"
#include "qocore/Technique.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "qoprograms/ParticlePrograms.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassInterface.h"
#include "scene/Scene.h"
#include "scene/SceneSSPLManager.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

namespace {

using Qo::Eva::EmDrawContext;
using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::GameRenderPassState;
using Qo::Game::Common::GameRenderPassStateMgr;
using Qo::Game::Common::Scene;
using Qo::PostFx::PostFxInterface;
using Qo::RenderPass::State;

constexpr uint32_t kWidth = 64, kHeight = 36;
constexpr uint32_t kAllStartFlags =
    GameRenderPass::START_FLAG_LOW_REZ | GameRenderPass::START_FLAG_SHADOW | GameRenderPass::START_FLAG_LOW_REZ_DEPTH;
constexpr int32_t kVertexColourTechnique = 50;
constexpr int kFlippedFrames = 3;

// The frame's own state manager never counts more than one screen; a divided-screen host's does.
class TwoScreenStateMgr : public GameRenderPassStateMgr {
 public:
  TwoScreenStateMgr() { screenNum = 2; }
};

class FrameProbe : public GameRenderPass {
 public:
  Qo::Eva::IEmTaskSystem* TaskSystem() const { return taskSystem; }
};

Qo::Eva::EmDrawContext* Context() { return Qo::Eva::EmDraw::GetInstance()->GetContext(0); }

// ---- the recording wrapper ----

// The commands one task recorded in one frame: [first, last) of draw context 0's log.
struct TaskRun {
  int32_t index;
  size_t first, last;
};
std::vector<Qo::Eva::EmTaskProcedure> g_procedures;  // the schedule's own, by State index
std::vector<TaskRun> g_runs;

void RecordingProcedure(Qo::Eva::EmTask& task) {
  Qo::RenderPass::RenderTaskWork work{};
  std::memcpy(&work, task.GetWork(), sizeof(work));
  const size_t first = Qo::StandIn::GetCommandLog(0).size();
  if (work.index >= 0 && static_cast<size_t>(work.index) < g_procedures.size()) g_procedures[work.index](task);
  g_runs.push_back({work.index, first, Qo::StandIn::GetCommandLog(0).size()});
}

// ---- the host ----

// A small vertex-coloured quad in the top-left corner, with the host's own technique.
void DrawHostQuad(EmDrawContext* context) {
  Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, kVertexColourTechnique);
  Qo::RenderPass::DrawRectangleColor(context, kWidth, kHeight, 8.0f, 6.0f, 0.0f, 0.0f, 0x80FF8040u);
}

// Leaves a host-draw marker with the draw index and draws its quad, at whatever priority the
// frame's task set.
struct QuadHost : Qo::RenderPass::IRenderingFunctor {
  void Render(EmDrawContext* context, uint32_t index) override {
    indices.insert(index);
    Qo::StandIn::RecordHostDraw(context, static_cast<int32_t>(index));
    DrawHostQuad(context);
  }
  std::set<uint32_t> indices;
};

// Where each sub-scene procedure puts the host's drawing, by id: sub-scene and pass.
struct SubSceneBand {
  int32_t subScene, pass;
};
constexpr SubSceneBand kSubSceneBands[] = {
    {21, 1}, {21, 1}, {21, 3}, {22, 1}, {10, 1}, {10, 2}, {10, 3}, {10, 4}, {10, 5}, {10, 6}, {10, 7}, {10, 8},
    {10, 9}, {10, 10}, {29, 1}, {29, 1}, {9, 1},  {8, 2},  {37, 1}, {45, 2}, {13, 2}, {12, 2}, {12, 3},
};
constexpr int32_t kSubSceneCount = static_cast<int32_t>(std::size(kSubSceneBands));
// The host's own priority around its sub-scene calls: a user word no task uses marks them.
constexpr int32_t kHostSubScene = 54, kHostPass = 0;
constexpr uint32_t kHostUserMarker = 0x5EED00u;
constexpr int32_t kSubSceneDrawIndexBase = 1000;

// One call of a sub-scene procedure: how often the host's function ran and what the call recorded.
struct SubSceneCall {
  int32_t id = 0;
  int hostCalls = 0;
  bool runs = true;  // whether the procedure should reach the host at all
  size_t first = 0, last = 0;
};

void HostSubSceneDraw(EmDrawContext* context, void* user) {
  auto* call = static_cast<SubSceneCall*>(user);
  ++call->hostCalls;
  Qo::StandIn::RecordHostDraw(context, kSubSceneDrawIndexBase + call->id);
  DrawHostQuad(context);
}

// The one place the host reaches the frame's sub-scene procedures.
void CallSubSceneProcedure(GameRenderPass& frame, EmDrawContext* context, int32_t id,
                           void (*fn)(EmDrawContext*, void*), void* user) {
  frame.CallRenderPassSubSceneProcedure(context, static_cast<Qo::Game::Common::RenderPassSubSceneId>(id), fn, user);
}

// ---- what the stand-in counts ----

struct Refusals {
  uint64_t calls = 0, draws = 0, unknownResources = 0, compute = 0, unknownClearTargets = 0;
  uint64_t shadedDraws = 0;
};
Refusals CountRefusals() {
  Refusals r;
  for (int c = 0; c < Qo::Eva::EmDraw::GetInstance()->GetContextNum(); ++c) {
    r.calls += Qo::StandIn::GetContextCounters(c).refusedCalls;
  }
  const Qo::StandIn::ExecutionCounters e = Qo::StandIn::GetExecutionCounters();
  r.draws = e.refusedDraws;
  r.unknownResources = e.drawsWithUnknownResources;
  r.compute = e.refusedCompute;
  r.unknownClearTargets = e.unknownClearTargets;
  r.shadedDraws = e.shadedDraws;
  return r;
}

GameRenderPassState EverythingOn() {
  GameRenderPassState s;
  s.postEffectEnable = s.dynToonEnable = s.ssplEnable = s.ssplExtensionEnable = s.decalEnable = 1;
  s.bgEdgeLineEnable = s.waterEnable = s.colorFilterEnable = s.ssReflectionEnable = 1;
  s.drawBackDivided = s.massiveParticlesEnable = 1;
  // The three inverted switches stay 0: set, they would take tasks away or silence "EdgeLine".
  s.edgeLineDisable = s.velocityMapDisable = s.vfxTranslucentDisable = 0;
  return s;
}

struct WholeFrameTest : ::testing::Test {
  void SetUp() override {
    Win32Testing::SetDebugOutputEcho(false);
    ASSERT_TRUE(rptest::ResetEngineScreen(3, kWidth, kHeight));
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
    Qo::Afx::IFramework::GetInstance()->GetProfile().SetInt("System/Job/ConcurrencyLevel", 4);
    // Shadow maps of their own size: the shadow sub-scenes draw only with a multiplier above 0.
    common_render_settings::SetShadowMapMultiplier(1);
    common_render_settings::SetGrassEnabled(true);
    ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &deviceContext), S_OK);
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(qoprograms::RegisterParticlePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel,
                                                     &d3d11sw::RegisterComputeKernel));
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device, deviceContext));
    before = CountRefusals();

    frame = new (nullptr, -1, nullptr) FrameProbe();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Initialize(), 0);
    frame->InitializeSSPL();
    frame->InitializeDecal();
    frame->InitializePortrait();
    scene = std::make_unique<Scene>();
    scene->Initialize();
    scene->Start();
    scene->EnablePrevCamera(1);
    scene->EnablePrevCameraManaging(1);
    frame->RegistRenderCallback(&host);

    const Qo::Eva::EmCameraCreateDesc cameraDesc{1};
    camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &cameraDesc);
    ASSERT_NE(camera, nullptr);
    camera->SetPosition({0.0f, 2.0f, -10.0f, 1.0f});
    camera->SetInterest({0.0f, 1.0f, 0.0f, 1.0f});
    camera->SetUpVector({0.0f, 1.0f, 0.0f, 0.0f});
    camera->SetFovY(0.9f);
    camera->SetAspect(static_cast<float>(kWidth) / static_cast<float>(kHeight));
    camera->SetNearClip(0.5f);
    camera->SetFarClip(500.0f);
    ASSERT_TRUE(camera->Calculate());

    TurnEverythingOn();
    frame->GetGRPStateMgr()->UpdateState(EverythingOn());
    frame->Start(kAllStartFlags);
    ASSERT_NE(frame->IsStarted(), 0);
    WrapTaskProcedures();
  }

  void TearDown() override {
    if (frame != nullptr) {
      frame->UnregistRenderCallback();
      if (frame->IsStarted() != 0) frame->Stop();
    }
    if (scene) scene->Finalize();
    scene.reset();
    delete frame;
    frame = nullptr;
    if (camera != nullptr) camera->Release();
    g_procedures.clear();
    g_runs.clear();
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    if (deviceContext != nullptr) deviceContext->Release();
    if (device != nullptr) device->Release();
    Win32Testing::ClearDebugOutput();
    Win32Testing::SetDebugOutputEcho(true);
  }

  // Everything the scene can switch on for the frame's procedures, and a point light, motion blur
  // (the velocity passes) and a character sub buffer (its passes and sub-scenes).
  void TurnEverythingOn() {
    scene->SetSmallSceneType(Scene::SMALL_SCENE_TYPE_2);
    scene->EnableCastShadowMap(1);
    scene->EnableCastReflectMap(1);
    scene->SetBgTransparent(1);
    Qo::Game::Common::FarBgParam farBg;
    farBg.enable = 1;
    farBg.fillEnable = 1;
    scene->SetFarBg(farBg);
    Qo::Game::Common::BgFillParam fill;
    fill.enable = 1;
    scene->SetBgFill(fill);
    scene->EnableEffectEdge(0, 1);
    // One character merged with the transparent layer, one at the end.
    using SubBuffer = Qo::Game::Common::CharaSubBufferDrawParam;
    SubBuffer sub;
    sub.drawType = SubBuffer::DRAW_TYPE_1;
    sub.backType = SubBuffer::BACK_TYPE_1;
    scene->SetCharaSubBufferDraw(0, sub);
    sub.backType = SubBuffer::BACK_TYPE_2;
    scene->SetCharaSubBufferDraw(1, sub);
    Qo::Game::Common::SceneSSPLManager& lights = Qo::Game::Common::SceneSSPLManager::GetInstance();
    const int light = lights.CreateAddLightSource();
    ASSERT_NE(lights.GetLightSource(light), nullptr);
    Qo::Game::Common::SSPLSource& source = *lights.GetLightSource(light);
    source.enable = 1;
    source.position = {0.0f, 1.0f, 0.0f, 1.0f};
    source.attenuationEnd = 5.0f;
    source.red = source.green = source.blue = 1.0f;
    Qo::Game::Common::ScreenDivisionParam division;
    division.division = 2;
    scene->SetScreenDivision(division);
    for (uint32_t screen = 0; screen < 2; ++screen) {
      Qo::PostFx::PostFxState_Pelta state;
      PostFxInterface::GetInstance().GetPeltaPostFxStateMgr()->getState(state, screen);
      state.motionBlurEnable = 1;
      PostFxInterface::GetInstance().GetPeltaPostFxStateMgr()->setState(state, screen);
    }
  }

  // Puts the recording wrapper in front of every task's procedure: the engine tasks are made
  // again from the same States, now naming the wrapper.
  void WrapTaskProcedures() {
    Qo::RenderPass::RemoveTasks(frame->TaskSystem());
    g_procedures.assign(Qo::RenderPass::GetTaskStateCount(), nullptr);
    for (State* state : States()) {
      ASSERT_NE(state->procedure, nullptr) << state->name;
      g_procedures[static_cast<size_t>(state->index)] = state->procedure;
      state->procedure = &RecordingProcedure;
    }
    Qo::RenderPass::CreateTasks(frame->TaskSystem(), 0x4000, 512);
  }

  static std::vector<State*> States() {
    std::vector<State*> states;
    for (uint32_t i = 0; i < Qo::RenderPass::GetTaskStateCount(); ++i)
      states.push_back(Qo::RenderPass::GetTaskState(static_cast<int>(i)));
    return states;
  }

  // The HUD chara edge takes "HUD Chara Edgeline Map" for itself, and the translucent effects run
  // only while it is off: frames alternate so that both sets of tasks draw.
  void SetPerFrameSwitches(int frameNumber) {
    const bool even = frameNumber % 2 == 0;
    Qo::Game::Common::HUDCharaEdgeParam hud;
    hud.enable = even ? 1 : 0;
    scene->SetHUDCharaEdge(hud);
    GameRenderPassState state = EverythingOn();
    state.reflectMirrorDisable = even ? 0 : 1;
    frame->GetGRPStateMgr()->UpdateState(state);
  }

  // One frame in the host's order, played on the device. Returns the sub-scene calls of the host's
  // part of the frame.
  std::vector<SubSceneCall> RunFrame(int frameNumber) {
    SetPerFrameSwitches(frameNumber);
    scene->SetMainCamera(camera);
    scene->UpdateSystemTime(1.0f / 60.0f);
    Qo::MassPtcl::MassiveParticlesInterface::GetInstance().RequestUpdate();
    Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(1.0f / 60.0f);
    frame->BeginRenderPass();
    frame->BeginRender(1);
    scene->PreRender();
    Qo::Eva::EmMatrix lightView{}, lightProjection{};
    scene->MakeLightMatrix(lightView, lightProjection);
    scene->UpdateLightMatrix(lightView, lightProjection);
    scene->PreRenderMain();
    frame->OnRender();
    std::vector<SubSceneCall> calls = HostPart();
    scene->PostRenderMain();
    frame->EndRender();
    frame->EndRenderPass();
    Qo::GE::Engine::GetInstance()->Playback();
    frame->OnSync();
    frame->OnSyncRender();
    return calls;
  }

  // The host's own drawing: one call through every sub-scene id, each from the host's own
  // priority with a marker user word, checked to give that priority back.
  std::vector<SubSceneCall> HostPart() {
    std::vector<SubSceneCall> calls(kSubSceneCount);
    EmDrawContext* ctx = Context();
    Qo::Eva::EmGeDeviceContext* gdc = ctx->GetGDC();
    for (int32_t id = 0; id < kSubSceneCount; ++id) {
      SubSceneCall& call = calls[static_cast<size_t>(id)];
      call.id = id;
      gdc->ApplyPrioritySet(0, kHostSubScene, kHostPass, kHostUserMarker + static_cast<uint32_t>(id));
      const Qo::Eva::Priority callers = gdc->GetAppliedPriority();
      const size_t depth = gdc->GetPriorityStackDepth();
      // The velocity id draws only while the active screen's post effects use velocity; the
      // bridge keeps post-effect states for screen 0 alone, so the second screen's frames skip it.
      if (id == 3) call.runs = PostFxInterface::GetInstance().UsesVelocity() != 0;
      call.first = Qo::StandIn::GetCommandLog(0).size();
      CallSubSceneProcedure(*frame, ctx, id, &HostSubSceneDraw, &call);
      call.last = Qo::StandIn::GetCommandLog(0).size();
      EXPECT_EQ(gdc->GetAppliedPriority(), callers) << "sub-scene id " << id;
      EXPECT_EQ(gdc->GetPriorityStackDepth(), depth) << "sub-scene id " << id;
    }
    return calls;
  }

  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* deviceContext = nullptr;
  FrameProbe* frame = nullptr;
  std::unique_ptr<Scene> scene;
  QuadHost host;
  Qo::Eva::EmCamera* camera = nullptr;
  Refusals before;
};

// Tasks that may record nothing in this frame, and why.
struct QuietTask {
  const char* name;
  const char* why;
};
const QuietTask kQuietByDesign[] = {
    {"DynToon Update", "the toon renderer's update task has no work"},
    {"DynToon Render", "no toon model is attached, so no unit draws, and its State binds nothing"},
    {"Update SSPL", "the point lights' update chooses lights on the processor"},
    {"Update Decal Management", "the decal update chooses the units to draw on the processor"},
};

// Passes a subsystem's own drawing takes inside its task's sub-scene, besides the task's pass:
// the grass action map draws its fade at pass 1, its characters' discs at pass 3 and resets its
// state at pass 11; "Reflect" gives the fog, view and switches back at pass 11, after the host's
// reflected objects.
struct OwnPasses {
  const char* task;
  std::set<int32_t> passes;
};
const OwnPasses kOwnPasses[] = {
    {"renderGrassActionMap", {1, 3, 11}},
    {"Reflect", {11}},
};
bool IsOwnPass(const std::string& task, int32_t pass) {
  for (const OwnPasses& own : kOwnPasses) {
    if (task == own.task) return own.passes.count(pass) != 0;
  }
  return false;
}

// Refusals the frame causes on the stand-in; the count is exact so that a new refusal, or one
// mended, shows here.
// - "Small Scene" of type 2: the draw utility's shader it sets before the host draws selects no
//   technique for its own rectangle, which then draws with whatever technique the host left, here
//   this host's vertex-colour one, and, lacking vertex colours, is refused (one draw a frame). A
//   host that only binds its small picture there leaves the draw utility's shader in place.
constexpr uint64_t kKnownRefusedDrawsPerFrame = 1;

bool MayBeQuiet(const State& state) {
  const std::string name = state.name;
  // With the extension on, the point lights draw at low resolution; the full-resolution "SSPL"
  // draws only without it.
  if (g_procedures[static_cast<size_t>(state.index)] == &Qo::Game::Common::SceneSSPLManager::renderScreenSpacePointLightingFull)
    return true;
  for (const QuietTask& q : kQuietByDesign) {
    if (name == q.name) return true;
  }
  return false;
}

// Three frames of the whole schedule on two divided screens (after one frame that gets the kit
// ready): every task runs once a frame and records only under its own priority, the user band
// 4i+4 to 4i+7 for passes 1 and 3, user 0 otherwise, or pass 15 user 0 at the end of a task that
// asks for it; the host's draws inside the tasks land there too. Only the documented tasks share a
// priority. Every task records in at least one frame, the host is asked for every draw index, and
// the stand-in refuses nothing.
TEST_F(WholeFrameTest, EveryTaskRecordsInItsBandAcrossDividedScreenFrames) {
  const std::vector<State*> states = States();
  ASSERT_FALSE(states.empty());
  std::map<std::tuple<int32_t, int32_t, uint32_t>, std::vector<std::string>> byPriority;
  for (const State* state : states) {
    const bool band = state->pass == 1 || state->pass == 3;
    const uint32_t user = band ? 4u * static_cast<uint32_t>(state->index) + 4u : 0u;
    byPriority[{state->subScene, static_cast<int32_t>(state->pass), user}].push_back(state->name);
  }
  std::vector<std::vector<std::string>> shared;
  for (const auto& [priority, names] : byPriority) {
    if (names.size() > 1) shared.push_back(names);
  }
  const std::vector<std::vector<std::string>> expectedShared = {
      {"DynToon Update", "Update Decal Management", "Update SSPL"},  // none has a sub-scene
      {"Update Massive Particles", "Update PostEffect"},  // both update at "PrePassUpdate"
      {"Chara End", "StageMainOpaqueBegin"},
      {"StageMainOpaqueEnd", "EdgeLine"},
      {"SS Reflex Image", "SS Reflex Image", "SS Reflex Image", "SS Reflex Image"},
      {"SSPL Extension", "SSPL", "SSPL"},
      {"Copy Pfx Depth LowRez", "Depth To Depth", "Low Rez"},
      {"Copy Pfx Depth Smoke", "Detph To Depth", "Low Rez Smoke"},
  };
  EXPECT_EQ(shared, expectedShared);

  RunFrame(0);  // the kit's context becomes ready, so the bridge can take the screens over
  *frame->GetGRPStateMgr() = TwoScreenStateMgr();
  g_runs.clear();

  std::set<int32_t> recorded;
  std::map<std::tuple<int32_t, int32_t, uint32_t>, std::set<std::string>> seenAt;
  std::vector<std::vector<SubSceneCall>> subSceneCalls;
  const std::deque<Qo::Eva::CommandEntry>& log = Qo::StandIn::GetCommandLog(0);
  for (int n = 1; n <= kFlippedFrames; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    EXPECT_EQ(frame->FlipDividedScreenFrame(), static_cast<unsigned int>(n % 2));
    g_runs.clear();
    subSceneCalls.push_back(RunFrame(n));
    ASSERT_EQ(g_runs.size(), states.size()) << "every task runs once a frame";
    for (const TaskRun& run : g_runs) {
      ASSERT_GE(run.index, 0);
      ASSERT_LT(static_cast<size_t>(run.index), states.size());
      const State& state = *states[static_cast<size_t>(run.index)];
      SCOPED_TRACE(std::string(state.name) + " (task " + std::to_string(state.index) + ")");
      const bool band = state.pass == 1 || state.pass == 3;
      const uint32_t user = band ? 4u * static_cast<uint32_t>(state.index) + 4u : 0u;
      if (run.last > run.first) recorded.insert(run.index);
      for (size_t i = run.first; i < run.last; ++i) {
        const Qo::Eva::Priority& p = log[i].priority;
        const bool atEnd = (state.renderFlags & 0x40) != 0 && p.pass == 15 && p.user == 0;
        const bool inBand = band ? p.user >= user && p.user <= user + 3 : p.user == 0;
        const bool ownPass = IsOwnPass(state.name, p.pass) && p.user == user;
        // "renderVfxTranslucentDraw" uploads the depth factor before its BeginRender, so the upload
        // carries whatever priority the task before it left.
        const bool earlyUpload = std::string(state.name) == "renderVfxTranslucentDraw" && i == run.first &&
                                 log[i].opcode == Qo::Eva::Opcode::SetPixelShaderConstantDirectF;
        if (earlyUpload) continue;
        EXPECT_TRUE(p.scene == 0 && p.subScene == state.subScene &&
                    ((p.pass == static_cast<int32_t>(state.pass) && inBand) || atEnd || ownPass))
            << "command " << i - run.first << " (" << Qo::Eva::GetOpcodeName(log[i].opcode) << ") at (" << p.scene
            << ", " << p.subScene << ", " << p.pass << ", " << p.user << ")";
        seenAt[{p.subScene, p.pass, p.user}].insert(state.name);
      }
    }
  }

  // Tasks seen recording under one priority are among those documented to share it.
  for (const auto& seen : seenAt) {
    const auto& priority = seen.first;
    const std::set<std::string>& names = seen.second;
    if (names.size() < 2) continue;
    const bool documented = std::any_of(expectedShared.begin(), expectedShared.end(), [&](const auto& group) {
      return std::all_of(names.begin(), names.end(),
                         [&](const std::string& n) { return std::find(group.begin(), group.end(), n) != group.end(); });
    });
    EXPECT_TRUE(documented) << "undocumented sharing at (" << std::get<0>(priority) << ", " << std::get<1>(priority)
                            << ", " << std::get<2>(priority) << ") by " << *names.begin() << " and others";
  }

  // A task that recorded nothing cannot have strayed from its band: each silent one must have a
  // reason.
  std::vector<std::string> quiet;
  for (const State* state : states) {
    if (recorded.count(state->index) != 0) continue;
    quiet.push_back(state->name);
    EXPECT_TRUE(MayBeQuiet(*state)) << state->name << " recorded nothing in any frame";
  }
  EXPECT_GT(recorded.size(), states.size() / 2);

  const std::set<uint32_t> expectedIndices = {1, 2, 5, 7, 8, 9, 10, 11, 12, 13, 15, 17};
  for (uint32_t index : expectedIndices) EXPECT_EQ(host.indices.count(index), 1u) << "host draw index " << index;

  // Each sub-scene procedure called the host once and kept everything it recorded at its own
  // sub-scene and pass with the caller's user word.
  int velocityCalls = 0;
  {
    for (const std::vector<SubSceneCall>& calls : subSceneCalls) {
      for (const SubSceneCall& call : calls) {
        SCOPED_TRACE("sub-scene id " + std::to_string(call.id));
        if (!call.runs) {
          EXPECT_EQ(call.hostCalls, 0);
          EXPECT_EQ(call.last, call.first);
          continue;
        }
        if (call.id == 3) ++velocityCalls;
        EXPECT_EQ(call.hostCalls, 1);
        EXPECT_GT(call.last, call.first);
        const SubSceneBand band = kSubSceneBands[call.id];
        for (size_t i = call.first; i < call.last; ++i) {
          const Qo::Eva::Priority& p = log[i].priority;
          EXPECT_TRUE(p.scene == 0 && p.subScene == band.subScene && p.pass == band.pass &&
                      p.user == kHostUserMarker + static_cast<uint32_t>(call.id))
              << Qo::Eva::GetOpcodeName(log[i].opcode) << " at (" << p.scene << ", " << p.subScene << ", " << p.pass
              << ", " << p.user << ")";
        }
      }
    }
  }

  EXPECT_GT(velocityCalls, 0) << "the velocity id never reached the host";

  const Refusals after = CountRefusals();
  const int frames = 1 + kFlippedFrames;
  EXPECT_EQ(after.calls - before.calls, 0u) << "refused draw-context calls";
  EXPECT_EQ(after.draws - before.draws, kKnownRefusedDrawsPerFrame * frames) << "refused draws";
  EXPECT_EQ(after.unknownResources - before.unknownResources, 0u) << "draws with unknown resources";
  EXPECT_EQ(after.compute - before.compute, 0u) << "refused compute";
  EXPECT_EQ(after.unknownClearTargets - before.unknownClearTargets, 0u) << "clears of unknown targets";
  EXPECT_GT(after.shadedDraws, before.shadedDraws) << "the device drew nothing";
}

}  // namespace
