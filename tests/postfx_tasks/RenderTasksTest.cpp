// The bridge's render tasks and device commands on the engine stand-in with the software device:
// the task states and their user words, the frames' command streams as the device plays them, the
// context initialisation's failure and retry, and what the commands hand the kit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "../kit_posteffect/PostEffectFixture.h"
#include "postfx/PostFxInterface.h"
#include "ppfxContext.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Heap.h"
#include "qocore/ShaderContext.h"
#include "qocore/Task.h"
#include "qocore/testing/StandIn.h"
#include "ppfxEntry.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "TaskStates.h"

namespace {

using Qo::PostFx::PostFxApplyEffectsPayload;
using Qo::PostFx::PostFxApplyStatePayload;
using Qo::PostFx::PostFxContextInitDescAligned;
using Qo::PostFx::PostFxInitConfig;
using Qo::PostFx::PostFxInitContextPayload;
using Qo::PostFx::PostFxInterface;
using Qo::PostFx::PostFxSetActiveViewPayload;
using Qo::PostFx::PostFxState_Pelta;
using Qo::PostFx::PostFxStateBufferAligned;
using Qo::RenderPass::State;
using Qo::StandIn::PlaybackEntry;

constexpr uint32_t kSize = 64;
constexpr uint32_t kHeightPx = 48;

// Opens what the tasks keep protected.
struct TestBridge : PostFxInterface {
  using PostFxInterface::setupCommandParamApplyState;
  using PostFxInterface::testContextInitPhase;
  using PostFxInterface::getPostFxCameraState;
  using PostFxInterface::updatePeltaPfxState;
  using PostFxInterface::updatePostFxCameraState;
};

Qo::Eva::EmCamera* g_currentCamera = nullptr;
Qo::Eva::EmCamera* g_previousCamera = nullptr;
const Qo::Eva::EmCamera* CurrentCamera() { return g_currentCamera; }
const Qo::Eva::EmCamera* PreviousCamera() { return g_previousCamera; }
const Qo::Eva::EmCamera* NoCamera() { return nullptr; }

int hostPreDistortionCalls = 0;
void HostPreDistortion(Qo::Eva::EmDrawContext* drawContext) {
  ++hostPreDistortionCalls;
  Qo::StandIn::RecordHostDraw(drawContext, 7);
}

template <class Payload>
Payload PayloadOf(const PlaybackEntry& entry) {
  Payload payload{};
  EXPECT_GE(entry.data.size(), sizeof(Payload));
  std::memcpy(&payload, entry.data.data(), std::min(entry.data.size(), sizeof(Payload)));
  return payload;
}

struct RenderTasksTest : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(1));
    Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    ASSERT_TRUE(framework->SetClientSize(kSize, kHeightPx));
    ASSERT_TRUE(framework->SetScreenSize(kSize, kHeightPx));
    ASSERT_TRUE(framework->SetViewport(0, 0, kSize, kHeightPx));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device.Get(), context.Get()));
    Qo::RenderPass::ClearTaskStates();
    const Qo::Eva::EmTaskSystemDesc desc{4, 1, 4, 16, 0};
    tasks = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    ASSERT_NE(tasks, nullptr);
    bridge = new (nullptr, -1, nullptr) TestBridge();
    ASSERT_NE(bridge, nullptr);
  }

  void TearDown() override {
    // The frame finalises the bridge after its last playback.
    delete bridge;
    if (tasks != nullptr) tasks->Release();
    Qo::RenderPass::ClearTaskStates();
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    PostEffectInitTest::TearDown();
  }

  static Qo::Eva::EmDrawContext* DrawContext() { return Qo::Eva::EmDraw::GetInstance()->GetContext(0); }

  // A colour canvas of the client size for the kit's result.
  static int32_t MakeResultCanvas() {
    Qo::Eva::EmResult result = 0;
    const uint32_t handle = Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas({0, 0, 1, 0, 0, {}}, result);
    EXPECT_EQ(result, 0);
    return static_cast<int32_t>(handle);
  }

  void Start(const PostFxInitConfig& config) {
    bridge->Initialize(config);
    bridge->MakePostFxRenderPassTaskState(0xffffff, 0x5500000, 1, 55, 56, HostPreDistortion);
    scheduled.clear();
    tasks->Release();
    const Qo::Eva::EmTaskSystemDesc desc{4, 1, 4, 16, 0};
    tasks = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    ASSERT_NE(tasks, nullptr);
    scheduled = rptest::ScheduleTaskStates(tasks);
    ASSERT_EQ(scheduled.size(), Qo::RenderPass::GetTaskStateCount());
  }

  void RunTasks() {
    for (rptest::ScheduledState& s : scheduled) s.state->procedure(s.task);
  }

  // One frame as the render pass drives it: the state flow around the tasks, which run in key
  // order, then the device plays the frame. The played commands of that frame.
  std::vector<PlaybackEntry> Frame(const std::function<void()>& afterTasks = {}) {
    Qo::Eva::EmGeDeviceContext* gdc = DrawContext()->GetGDC();
    gdc->BeginCommandBuffer();
    bridge->UpdateCurFramePostFxState();
    bridge->OnRenderFirst(DrawContext());
    RunTasks();
    if (afterTasks) afterTasks();
    gdc->EndCommandBuffer();
    bridge->FeedbackCurFramePostFxState();
    Qo::StandIn::ClearPlaybackLog();
    Qo::GE::Engine::GetInstance()->Playback();
    return Qo::StandIn::GetPlaybackLog();
  }

  static std::vector<PlaybackEntry> UserCommands(const std::vector<PlaybackEntry>& played) {
    std::vector<PlaybackEntry> commands;
    for (const PlaybackEntry& entry : played)
      if (entry.opcode == Qo::Eva::Opcode::UserCommand) commands.push_back(entry);
    return commands;
  }
  // Depth-factor constant uploads recorded on draw context 0 since the logs were last cleared.
  static size_t RecordedConstantUploads() {
    size_t uploads = 0;
    for (const Qo::Eva::CommandEntry& entry : Qo::StandIn::GetCommandLog(0))
      if (entry.opcode == Qo::Eva::Opcode::SetPixelShaderConstantDirectF) ++uploads;
    return uploads;
  }
  static size_t Count(const std::vector<PlaybackEntry>& played, Qo::Eva::Opcode opcode) {
    return static_cast<size_t>(
        std::count_if(played.begin(), played.end(), [&](const PlaybackEntry& e) { return e.opcode == opcode; }));
  }

  bool Running() const { return bridge->IsContextInitialized() != 0; }

  std::vector<rptest::ScheduledState> scheduled;
  Qo::Eva::IEmTaskSystem* tasks = nullptr;
  TestBridge* bridge = nullptr;
};

TEST(TaskWordsTest, PointersRoundTripThroughTwoWordsLowHalfFirst) {
  State state;
  const uint64_t values[] = {0, 0x1234, 0x00007ffd12345678ull, 0xffffffff00000001ull};
  for (uint64_t value : values) {
    PostFxInterface::SetTaskPointer(state, 4, reinterpret_cast<const void*>(static_cast<uintptr_t>(value)));
    EXPECT_EQ(state.userWords[4], static_cast<uint32_t>(value));
    EXPECT_EQ(state.userWords[5], static_cast<uint32_t>(value >> 32));
    EXPECT_EQ(PostFxInterface::GetTaskPointerBits(state, 4), value);
  }
  PostFxInterface::SetTaskPointer(state, 0, HostPreDistortion);
  EXPECT_EQ(PostFxInterface::GetTaskPointer<PostFxInterface::PreDistortionFunc>(state, 0), &HostPreDistortion);

  // A pair that would run past the last word is neither written nor read.
  const size_t last = Qo::RenderPass::USER_WORD_NUM - 1;
  state.userWords[last] = 0xabcd;
  PostFxInterface::SetTaskPointer(state, last, &state);
  EXPECT_EQ(state.userWords[last], 0xabcdu);
  EXPECT_EQ(PostFxInterface::GetTaskPointerBits(state, last), 0u);
}

// The tasks the bridge adds and their words, with and without output to the temporary buffer.
TEST_F(RenderTasksTest, TaskStatesFollowTheOutput) {
  struct Case {
    const char* name;
    int32_t distortion, resultToTemp;
    std::vector<const char*> tasks;
  };
  const Case cases[] = {
      {"system buffer", 0, 0, {"Update PostEffect", "Render PostEffect"}},
      {"distortion", 1, 0, {"Update PostEffect", "Render PostEffect", "Pre Distortion", "Render Distortion Ground"}},
      {"result to temp", 0, 1,
       {"Update PostEffect", "Render PostEffect", "Pre Distortion", "Render Distortion Ground"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Qo::RenderPass::ClearTaskStates();
    PostFxInitConfig config;
    config.distortionEnable = c.distortion;
    config.resultToTempBuffer = c.resultToTemp;
    Start(config);
    ASSERT_EQ(Qo::RenderPass::GetTaskStateCount(), c.tasks.size());
    for (size_t i = 0; i < c.tasks.size(); ++i) EXPECT_STREQ(Qo::RenderPass::GetTaskState(i)->name, c.tasks[i]);

    const State& update = *Qo::RenderPass::GetTaskState(0);
    EXPECT_EQ(update.key, 0xffffffu);
    EXPECT_EQ(update.subScene, 1);
    const State& render = *Qo::RenderPass::GetTaskState(1);
    EXPECT_EQ(render.key, 0x5500000u);
    EXPECT_EQ(render.subScene, 55);
    EXPECT_EQ(render.pass, 0);
    EXPECT_EQ(PostFxInterface::GetTaskPointer<PPFX::IPfxContext_Dx11*>(render, PostFxInterface::TASK_WORD_CONTEXT),
              bridge->GetPltPFXContext());
    EXPECT_LT(render.userWords[PostFxInterface::TASK_WORD_APPLY_EFFECTS_COMMAND], 32u);
    EXPECT_EQ(render.userWords[PostFxInterface::TASK_WORD_NO_DESTINATION], c.tasks.size() == 2 ? 1u : 0u);
    if (c.tasks.size() == 2) continue;

    const State& pre = *Qo::RenderPass::GetTaskState(2);
    EXPECT_EQ(pre.subScene, 55);
    EXPECT_EQ(pre.pass, 11);
    EXPECT_EQ(PostFxInterface::GetTaskPointer<PostFxInterface::PreDistortionFunc>(
                  pre, PostFxInterface::TASK_WORD_PRE_DISTORTION),
              &HostPreDistortion);
    const State& ground = *Qo::RenderPass::GetTaskState(3);
    EXPECT_EQ(ground.subScene, 56);
    EXPECT_NE(ground.renderFlags & Qo::RenderPass::RENDER_STATE_BLEND, 0u);
    EXPECT_EQ(ground.blend, 0x1220122u);
    EXPECT_EQ(ground.PostParam.mode, 1);
  }
}

// Frame 1 asks the device to initialise the kit and nothing else; from frame 2 the state, the
// effects into the result canvas and the distortion tasks follow in the stream's order.
TEST_F(RenderTasksTest, CommandStreamOfTheFirstTwoFrames) {
  PostFxInitConfig config;
  config.screenNum = 2;
  config.distortionEnable = 1;
  config.resultToTempBuffer = 1;
  config.resultBufferCanvas = MakeResultCanvas();
  config.resultTextureCanvas = config.resultBufferCanvas;
  Start(config);
  hostPreDistortionCalls = 0;

  const std::vector<PlaybackEntry> first = UserCommands(Frame());
  ASSERT_EQ(first.size(), 1u);
  const auto init = PayloadOf<PostFxInitContextPayload>(first[0]);
  EXPECT_EQ(init.context, bridge->GetPltPFXContext());
  EXPECT_TRUE(Running());
  EXPECT_EQ(hostPreDistortionCalls, 0);

  std::vector<PlaybackEntry> played = Frame();
  const std::vector<PlaybackEntry> second = UserCommands(played);
  ASSERT_EQ(second.size(), 3u);
  const auto view = PayloadOf<PostFxSetActiveViewPayload>(second[0]);
  EXPECT_EQ(view.context, bridge->GetPltPFXContext());
  EXPECT_EQ(view.view, 0u);
  const auto state = PayloadOf<PostFxApplyStatePayload>(second[1]);
  EXPECT_EQ(state.context, bridge->GetPltPFXContext());
  EXPECT_NE(state.buffer, nullptr);
  const auto effects = PayloadOf<PostFxApplyEffectsPayload>(second[2]);
  const Qo::Eva::EmCanvas* result =
      Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(static_cast<uint32_t>(config.resultBufferCanvas));
  EXPECT_EQ(effects.destination, result->GetTargetBuffer());
  EXPECT_EQ(effects.width, kSize);
  EXPECT_EQ(effects.height, kHeightPx);
  EXPECT_EQ(effects.format, static_cast<uint32_t>(DXGI_FORMAT_R8G8B8A8_UNORM));
  EXPECT_EQ(effects.one, 1);
  EXPECT_EQ(effects.zero, 0);
  EXPECT_EQ(effects.clearFeedbackRequest, 0);
  // "Pre Distortion" called the host, whose drawing and then the ground's copy come after the effects.
  EXPECT_EQ(hostPreDistortionCalls, 1);
  size_t effectsAt = 0, hostAt = 0, drawAt = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    if (played[i].sequence == second[2].sequence) effectsAt = i;
    if (played[i].opcode == Qo::Eva::Opcode::HostDraw) hostAt = i;
    if (played[i].opcode == Qo::Eva::Opcode::DrawPrimitiveDirect) drawAt = i;
  }
  EXPECT_LT(effectsAt, hostAt);
  EXPECT_LT(hostAt, drawAt);
}

// The distortion tasks' bindings and copy technique follow the output switches and the screen mode.
TEST_F(RenderTasksTest, DistortionTasksBindByOutputAndScreenMode) {
  Qo::RenderPass::Initialize();
  struct Case {
    const char* name;
    int32_t distortion, displayMode;
    std::vector<int64_t> textureStages;  // the stages "Pre Distortion" binds, in order
    bool depthTarget;                    // the depth canvas becomes the depth-stencil target
    Qo::RenderPass::RenderTechniqueId copy;
  };
  const Case cases[] = {
      {"distortion, depth as a texture", 1, 0, {10, 0, 11}, false, 88},
      {"result only, depth as a texture", 0, 0, {10, 0}, false, 88},
      {"distortion, depth as the target", 1, 1, {0, 11}, true, 89},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Qo::RenderPass::ClearTaskStates();
    Qo::Afx::IFramework::GetInstance()->SetDisplayMode(c.displayMode);
    PostFxInitConfig config;
    config.distortionEnable = c.distortion;
    config.resultToTempBuffer = 1;
    config.resultBufferCanvas = config.resultTextureCanvas = MakeResultCanvas();
    Qo::Eva::EmResult made = 0;
    config.preDistortionDepthCanvas =
        static_cast<int32_t>(Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas({2, 7, 1, 0, 0, {}}, made));
    ASSERT_EQ(made, 0);
    Start(config);
    Frame();
    ASSERT_TRUE(Running());

    Qo::StandIn::ClearCommandLogs();
    Frame();
    std::vector<int64_t> stages;
    bool depthTarget = false;
    int64_t technique = -1;
    for (const Qo::Eva::CommandEntry& entry : Qo::StandIn::GetCommandLog(0)) {
      if (entry.opcode == Qo::Eva::Opcode::SetCanvasTexture && entry.priority.pass == 11) stages.push_back(entry.i[0]);
      if (entry.opcode == Qo::Eva::Opcode::SetCanvasDepthStencil && entry.priority.pass == 11 &&
          entry.i[0] == config.preDistortionDepthCanvas)
        depthTarget = true;
      if (entry.opcode == Qo::Eva::Opcode::ApplyTechnique && entry.priority.subScene == 56) technique = entry.i[0];
    }
    EXPECT_EQ(stages, c.textureStages);
    EXPECT_EQ(depthTarget, c.depthTarget);
    EXPECT_EQ(technique, Qo::RenderPass::GetTechIndex(c.copy));
    EXPECT_NE(technique, -1);
  }
  Qo::Afx::IFramework::GetInstance()->SetDisplayMode(0);
}

// The descriptor the device gets is the bridge's: its device record, flags, views and width.
TEST_F(RenderTasksTest, InitContextCarriesTheBridgesDescriptor) {
  PostFxInitConfig config;
  config.screenNum = 3;
  Start(config);
  Qo::Eva::EmGeDeviceContext* gdc = DrawContext()->GetGDC();
  gdc->BeginCommandBuffer();
  bridge->OnRenderFirst(DrawContext());
  gdc->EndCommandBuffer();
  const auto& log = Qo::StandIn::GetCommandLog(0);
  const Qo::Eva::CommandEntry* command = nullptr;
  for (const auto& entry : log)
    if (entry.opcode == Qo::Eva::Opcode::UserCommand) command = &entry;
  ASSERT_NE(command, nullptr);
  const auto* record = static_cast<const uint8_t*>(command->pointer);
  PostFxInitContextPayload payload;
  std::memcpy(&payload, record + 16, sizeof(payload));
  const PostFxContextInitDescAligned& desc = *payload.desc;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(payload.desc) % 16, 0u);
  EXPECT_EQ(desc.deviceContext, context.Get());
  EXPECT_EQ(desc.targetSurface, Qo::GE::Engine::GetInstance()->GetBackBuffer(0));
  EXPECT_EQ(desc.initFlags, 0x18a6800eu);
  EXPECT_EQ(desc.initParam.m_nEffectViews, 3);
  EXPECT_EQ(desc.initParam.m_uiReferenceWidth, 1920u);
  Qo::GE::Engine::GetInstance()->Playback();
  EXPECT_TRUE(Running());
}

// A failed kit initialisation leaves the bridge waiting: the tasks stay idle and the next frame
// asks again, which succeeds once the heap gives blocks again.
TEST_F(RenderTasksTest, FailedContextInitialisationIsRetriedNextFrame) {
  Start(PostFxInitConfig{});
  Qo::HeapDebug::FailAllAllocations(true);
  std::vector<PlaybackEntry> first = UserCommands(Frame());
  Qo::HeapDebug::FailAllAllocations(false);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(Running());
  EXPECT_TRUE(bridge->testContextInitPhase(PostFxInterface::PFX_CONTEXT_INIT_PHASE_REQUESTED));
  EXPECT_TRUE(Logged("the kit context failed to initialise"));

  const std::vector<PlaybackEntry> second = UserCommands(Frame());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].userCommandId, first[0].userCommandId);
  EXPECT_TRUE(Running());
  EXPECT_EQ(UserCommands(Frame()).size(), 3u);
}

// The state command writes the depth-factor constant at playback, so that a later draw of the same
// frame uploads what the kit holds by then.
TEST_F(RenderTasksTest, LaterDrawsUploadTheConstantTheStateCommandWrote) {
  Start(PostFxInitConfig{});
  Frame();
  ASSERT_TRUE(Running());
  // A camera the kit derives a non-trivial depth factor from.
  PostFxState_Pelta state;
  state.depthOfFieldEnable = 1;
  bridge->GetPeltaPostFxStateMgr()->setState(state, 0);
  const std::vector<PlaybackEntry> played =
      Frame([&] { bridge->SetDepthMapDepthFactorShaderConstant(DrawContext(), 20); });
  const PlaybackEntry* upload = nullptr;
  for (const PlaybackEntry& entry : played)
    if (entry.opcode == Qo::Eva::Opcode::SetPixelShaderConstantDirectF) upload = &entry;
  ASSERT_NE(upload, nullptr);
  ASSERT_EQ(upload->data.size(), 16u);
  float values[4];
  std::memcpy(values, upload->data.data(), sizeof(values));
  const std::array<float, 4> convert = PPFX::IPfxBaseContext::GetDepthFactorConvertVectorAlways();
  EXPECT_EQ(values[0], convert[0]);
  EXPECT_EQ(values[1], convert[1]);
  EXPECT_EQ(values[2], PPFX::IPfxBaseContext::GetDepthFactorReferenceDistance());
  EXPECT_EQ(values[3], 0.0f);
  EXPECT_NE(values[2], 0.0f);
}

// Feedback switched off asks the next effects command, and only that one, to clear the feedback.
TEST_F(RenderTasksTest, FeedbackSwitchedOffClearsTheFeedbackOnce) {
  Start(PostFxInitConfig{});
  Frame();
  ASSERT_TRUE(Running());
  auto effectsOf = [&](uint8_t feedback) {
    PostFxState_Pelta state;
    state.feedbackEnable = feedback;
    bridge->GetPeltaPostFxStateMgr()->setState(state, 0);
    const std::vector<PlaybackEntry> commands = UserCommands(Frame());
    EXPECT_EQ(commands.size(), 3u);
    return commands.empty() ? PostFxApplyEffectsPayload{} : PayloadOf<PostFxApplyEffectsPayload>(commands.back());
  };
  EXPECT_EQ(effectsOf(1).clearFeedbackRequest, 0);
  const PostFxApplyEffectsPayload off = effectsOf(0);
  EXPECT_EQ(off.clearFeedbackRequest, 1);
  EXPECT_EQ(off.destination, nullptr);  // system-buffer output: the kit's own target
  EXPECT_EQ(effectsOf(0).clearFeedbackRequest, 0);
}

// The state buffer carries its own copy of the fetched particles, or a null list without any.
TEST_F(RenderTasksTest, StateBufferCopiesTheHeatShimmerParticles) {
  Start(PostFxInitConfig{});
  Frame();
  ASSERT_TRUE(Running());
  Qo::PostFx::IPostFxDataCtrlr_Pelta* particles = bridge->GetPeltaPostFxStateMgr()->getDataCtrlr();
  ASSERT_NE(particles, nullptr);
  Qo::PostFx::PostFxHeatShimmerParticle records[3];
  for (int i = 0; i < 3; ++i) records[i].position[0] = static_cast<float>(i + 1);
  ASSERT_EQ(particles->PushArray(records, 2), 2);
  Qo::Eva::EmGeDeviceContext* gdc = DrawContext()->GetGDC();
  gdc->BeginCommandBuffer();
  bridge->UpdateCurFramePostFxState();
  ASSERT_STREQ(scheduled[0].state->name, "Update PostEffect");
  scheduled[0].state->procedure(scheduled[0].task);
  const Qo::Eva::CommandEntry* apply = nullptr;
  for (const auto& entry : Qo::StandIn::GetCommandLog(0))
    if (entry.opcode == Qo::Eva::Opcode::UserCommand && entry.bufferOpen) apply = &entry;
  ASSERT_NE(apply, nullptr);
  PostFxApplyStatePayload payload;
  std::memcpy(&payload, static_cast<const uint8_t*>(apply->pointer) + 16, sizeof(payload));
  const Qo::PostFx::PostFxRuntimeState_Pelta& runtime = payload.buffer->runtime;
  ASSERT_EQ(runtime.heatShimmerParticleNum, 2);
  ASSERT_NE(runtime.heatShimmerParticles, nullptr);
  EXPECT_EQ(runtime.heatShimmerParticles[1].position[0], 2.0f);
  // The command keeps its own copy: the producer may fill the buffers again before playback.
  EXPECT_NE(static_cast<const void*>(runtime.heatShimmerParticles), static_cast<const void*>(records));
  Qo::PostFx::PostFxHeatShimmerParticle other[2];
  for (int round = 0; round < 3; ++round) {
    particles->Replace(other, 2);
    Qo::PostFx::PostFxHeatShimmerParticleList list;
    particles->Fetch(&list);
  }
  EXPECT_EQ(runtime.heatShimmerParticles[1].position[0], 2.0f);
  gdc->EndCommandBuffer();
  Qo::GE::Engine::GetInstance()->Playback();

  // Nothing pushed: a null list with count 0.
  PostFxStateBufferAligned empty;
  gdc->BeginCommandBuffer();
  bridge->updatePeltaPfxState();
  bridge->setupCommandParamApplyState(empty, DrawContext());
  EXPECT_EQ(empty.runtime.heatShimmerParticles, nullptr);
  EXPECT_EQ(empty.runtime.heatShimmerParticleNum, 0);
  EXPECT_NE(empty.depthFactorConstant, nullptr);
  gdc->EndCommandBuffer();
  Qo::GE::Engine::GetInstance()->Playback();
}

// A release asked for with Finalize(0) leaves the bridge uninitialised for two more frames, in which
// the render pass no longer runs its per-frame state flow and the tasks record no state command. A
// draw of those frames that asks for the depth-factor constant must get nothing: the constant of
// the last state command lies in command memory the device freed once it had played that frame.
TEST_F(RenderTasksTest, NoDepthFactorConstantIsHandedOutOnceTheReleaseIsAsked) {
  Start(PostFxInitConfig{});
  Frame();
  ASSERT_TRUE(Running());
  Qo::StandIn::ClearCommandLogs();
  Frame([&] { bridge->SetDepthMapDepthFactorShaderConstant(DrawContext(), 20); });
  ASSERT_EQ(RecordedConstantUploads(), 1u);

  bridge->Finalize(0);
  // The next frame as the render pass drives a bridge that is not initialised.
  Qo::StandIn::ClearCommandLogs();
  Qo::Eva::EmGeDeviceContext* gdc = DrawContext()->GetGDC();
  gdc->BeginCommandBuffer();
  bridge->OnRenderFirst(DrawContext());
  RunTasks();
  bridge->SetDepthMapDepthFactorShaderConstant(DrawContext(), 20);
  gdc->EndCommandBuffer();
  EXPECT_EQ(RecordedConstantUploads(), 0u);
  Qo::GE::Engine::GetInstance()->Playback();
  bridge->OnSyncRender();
  bridge->OnSyncRender();
  EXPECT_EQ(bridge->GetPltPFXContext(), nullptr);
}

// The device initialises the kit with the qualities the render settings ask for (glare level x 3;
// depth-of-field level 0 none, 1 a quarter of the highest quality, 2 the highest, any other 0)
// and with the configured frame rate's frame time.
TEST_F(RenderTasksTest, ContextInitialisationTakesTheRenderSettingsAndTheFrameTime) {
  struct SettingsGuard {
    unsigned dof = common_render_settings::GetDofLevel();
    unsigned glare = common_render_settings::GetGlareLevel();
    ~SettingsGuard() {
      common_render_settings::SetDofLevel(dof);
      common_render_settings::SetGlareLevel(glare);
    }
  } keep;
  ASSERT_EQ(PPFX::GetDepthOfFieldQualityMax(), 19);
  struct Case {
    unsigned dofLevel, glareLevel;
    int32_t dofQuality, glareQuality;
    float frameRate;
  };
  const Case cases[] = {
      {0, 0, -1, 0, 60.0f},
      {1, 1, 4, 3, 30.0f},
      {2, 2, 19, 6, 50.0f},
      {3, 1, 0, 3, 24.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth-of-field level " << c.dofLevel << ", glare level " << c.glareLevel);
    common_render_settings::SetDofLevel(c.dofLevel);
    common_render_settings::SetGlareLevel(c.glareLevel);
    Qo::RenderPass::ClearTaskStates();
    PostFxInitConfig config;
    config.frameRate = c.frameRate;
    Start(config);
    Frame();
    ASSERT_TRUE(Running());
    const PPFX::CPostEffect* kit = PPFX::s_pSinglePostEffect;
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(kit->m_iDepthOfFieldQuality, c.dofQuality);
    EXPECT_EQ(kit->m_iGlareQuality, c.glareQuality);
    EXPECT_FLOAT_EQ(kit->m_fFrameTime, 1.0f / c.frameRate);
  }
}

// With the device running behind, two frames may both ask for the context initialisation before
// either is played: the kit is initialised once, and the second request leaves it as it is.
TEST_F(RenderTasksTest, ASecondInitialisationRequestInTheStreamDoesNothing) {
  Start(PostFxInitConfig{});
  int initialisations = 0;
  PPFX::IPfxBaseContext::SetInitializeCallback([](uint32_t, void* count) { ++*static_cast<int*>(count); }, 1,
                                               &initialisations);
  Qo::Eva::EmGeDeviceContext* gdc = DrawContext()->GetGDC();
  gdc->BeginCommandBuffer();
  bridge->OnRenderFirst(DrawContext());
  bridge->OnRenderFirst(DrawContext());
  gdc->EndCommandBuffer();
  Qo::StandIn::ClearPlaybackLog();
  Qo::GE::Engine::GetInstance()->Playback();
  EXPECT_EQ(UserCommands(Qo::StandIn::GetPlaybackLog()).size(), 2u);
  EXPECT_TRUE(Running());
  EXPECT_EQ(initialisations, 1);

  // Running, the bridge asks no more: the frame holds only the state and effects commands.
  EXPECT_EQ(UserCommands(Frame()).size(), 3u);
  EXPECT_EQ(initialisations, 1);
}

// The camera state of a frame: the current camera's clip range, field of view and aspect (kept when
// the host has none) with draw context 0's view matrix; the previous camera's values and view from
// the host's previous camera, or else last frame's current values with the view draw context 0
// ended last frame with.
TEST_F(RenderTasksTest, CameraStateTakesThePreviousCameraOrLastFramesValues) {
  const Qo::Eva::EmCameraCreateDesc desc{1};
  g_currentCamera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &desc);
  g_previousCamera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &desc);
  ASSERT_NE(g_currentCamera, nullptr);
  ASSERT_NE(g_previousCamera, nullptr);
  g_currentCamera->SetNearClip(0.2f);
  g_currentCamera->SetFarClip(800.0f);
  g_currentCamera->SetFovY(0.9f);
  g_currentCamera->SetAspect(2.0f);
  g_previousCamera->SetNearClip(0.5f);
  g_previousCamera->SetFarClip(300.0f);
  g_previousCamera->SetFovY(0.6f);
  g_previousCamera->SetAspect(1.25f);
  g_previousCamera->SetPosition({1.0f, 2.0f, -5.0f, 1.0f});
  ASSERT_TRUE(g_previousCamera->Calculate());

  auto translation = [](float t) {
    Qo::Eva::EmMatrix m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {t, 2 * t, 3 * t, 1}}};
    return m;
  };
  const Qo::Eva::EmMatrix lastFramesView = translation(1.0f), view = translation(2.0f);
  Qo::Eva::EmGeDeviceContext* gdc = DrawContext()->GetGDC();
  Qo::Eva::EmShaderContext* shader = DrawContext()->GetShaderContext();
  gdc->BeginCommandBuffer();
  shader->SetViewMatrix(lastFramesView);
  gdc->EndCommandBuffer();
  Qo::GE::Engine::GetInstance()->Playback();
  gdc->BeginCommandBuffer();
  shader->SetViewMatrix(view);

  struct Expected {
    float nearClip, farClip, fovY, aspect;
  };
  auto check = [&](const Expected& current, const Expected& previous, const Qo::Eva::EmMatrix& previousView) {
    bridge->updatePostFxCameraState();
    Qo::PostFx::PostFxCameraState camera;
    bridge->getPostFxCameraState(camera);
    EXPECT_EQ(camera.nearClip, current.nearClip);
    EXPECT_EQ(camera.farClip, current.farClip);
    EXPECT_EQ(camera.fovY, current.fovY);
    EXPECT_EQ(camera.aspect, current.aspect);
    EXPECT_EQ(camera.viewMatrix, view);
    EXPECT_EQ(camera.prevNearClip, previous.nearClip);
    EXPECT_EQ(camera.prevFarClip, previous.farClip);
    EXPECT_EQ(camera.prevFovY, previous.fovY);
    EXPECT_EQ(camera.prevAspect, previous.aspect);
    EXPECT_EQ(camera.prevViewMatrix, previousView);
  };
  const Expected current{0.2f, 800.0f, 0.9f, 2.0f};
  {
    SCOPED_TRACE("both cameras");
    bridge->SetPostFxCameraGetterCallback(CurrentCamera);
    bridge->SetPostFxPrevCameraGetterCallback(PreviousCamera);
    check(current, {0.5f, 300.0f, 0.6f, 1.25f}, g_previousCamera->GetViewMatrix());
  }
  g_currentCamera->SetAspect(3.0f);
  const Expected wider{0.2f, 800.0f, 0.9f, 3.0f};
  {
    SCOPED_TRACE("the previous-camera getter returns none");
    bridge->SetPostFxPrevCameraGetterCallback(NoCamera);
    check(wider, current, lastFramesView);
  }
  g_currentCamera->SetNearClip(1.0f);
  {
    SCOPED_TRACE("no previous-camera getter");
    bridge->SetPostFxPrevCameraGetterCallback(nullptr);
    check({1.0f, 800.0f, 0.9f, 3.0f}, wider, lastFramesView);
  }
  {
    SCOPED_TRACE("no current camera: its values stay");
    bridge->SetPostFxCameraGetterCallback(NoCamera);
    check({1.0f, 800.0f, 0.9f, 3.0f}, {1.0f, 800.0f, 0.9f, 3.0f}, lastFramesView);
  }
  gdc->EndCommandBuffer();
  Qo::GE::Engine::GetInstance()->Playback();
  g_currentCamera->Release();
  g_previousCamera->Release();
  g_currentCamera = g_previousCamera = nullptr;
}

// With more than one screen the frame's commands name the active screen: the active view, and the
// state command's current and previous state and colour filter are that screen's.
TEST_F(RenderTasksTest, StateCommandCarriesTheActiveScreensRecords) {
  PostFxInitConfig config;
  config.screenNum = 2;
  Start(config);
  Frame();
  ASSERT_TRUE(Running());
  auto* states = bridge->GetPeltaPostFxStateMgr();
  auto* filters = bridge->GetPeltaPostFxColorFilterStateMgr();
  for (unsigned screen : {0u, 1u}) {
    PostFxState_Pelta state;
    state.focusDistance = 1.0f + static_cast<float>(screen);
    states->setState(state, screen);
    Qo::PostFx::PostFxColorFilterState_Pelta filter;
    filter.hue = 10.0f * static_cast<float>(screen + 1);
    filters->setState(filter, screen);
  }
  bridge->SetActiveScreen(1);
  ASSERT_EQ(bridge->GetActiveScreen(), 1u);
  Frame();
  PostFxState_Pelta later;
  later.focusDistance = 5.0f;
  states->setState(later, 1);

  // The buffer lives in the frame's command memory: read it before the device plays the frame.
  Qo::StandIn::ClearCommandLogs();
  PostFxStateBufferAligned carried;
  const std::vector<PlaybackEntry> played = UserCommands(Frame([&] {
    std::vector<const Qo::Eva::CommandEntry*> commands;
    for (const Qo::Eva::CommandEntry& entry : Qo::StandIn::GetCommandLog(0))
      if (entry.opcode == Qo::Eva::Opcode::UserCommand) commands.push_back(&entry);
    ASSERT_EQ(commands.size(), 3u);  // active view, state, effects
    PostFxApplyStatePayload apply;
    std::memcpy(&apply, static_cast<const uint8_t*>(commands[1]->pointer) + 16, sizeof(apply));
    ASSERT_NE(apply.buffer, nullptr);
    carried = *apply.buffer;
  }));
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(PayloadOf<PostFxSetActiveViewPayload>(played[0]).view, 1u);
  EXPECT_EQ(carried.state.focusDistance, 5.0f);
  EXPECT_EQ(carried.prevState.focusDistance, 2.0f);
  EXPECT_EQ(carried.colorFilter.hue, 20.0f);
  EXPECT_EQ(carried.config.screenNum, 2);
}

}  // namespace
