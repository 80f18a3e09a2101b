// The post-effect bridge as a part of the frame: created with the frame's singletons, initialised
// with the frame's configuration, driven through real frames of the render pass on the engine
// stand-in with the software device, carried across a device loss and released after the last
// playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EngineScreen.h"
#include "../kit_posteffect/PostEffectFixture.h"
#include "postfx/PostFxInterface.h"
#include "d3d11sw.h"
#include "ppfxEntry.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Heap.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/RenderTaskProcedures.h"
#include "SanitizedBuild.h"

namespace Qo::PostFx {

// Reads what the bridge keeps to itself.
class PostFxInterfaceTestPeer {
 public:
  static const PostFxInitConfig& Config(const PostFxInterface& bridge) { return bridge.config; }
  static float RuntimeFrameRate(const PostFxInterface& bridge) { return bridge.runtimeState.frameRate; }
  // The ids of the bridge's device commands, in the order the tests name them.
  struct Commands {
    uint32_t initContext, setActiveView, applyState, applyEffects;
  };
  static Commands CommandIds(const PostFxInterface& bridge) {
    return {bridge.cmdIdInitContext, bridge.cmdIdSetActiveView, bridge.cmdIdApplyState, bridge.cmdIdApplyEffects};
  }
};

}  // namespace Qo::PostFx

namespace {

using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::GameRenderPassState;
using Qo::PostFx::PostFxInitConfig;
using Qo::PostFx::PostFxInterface;
using Qo::PostFx::PostFxState_Pelta;
using Qo::StandIn::PlaybackEntry;
using Peer = Qo::PostFx::PostFxInterfaceTestPeer;

constexpr uint32_t kWidth = 64, kHeight = 36;

class FrameProbe : public GameRenderPass {
 public:
  using GameRenderPass::postFxConfig;
  using GameRenderPass::postFxFlag;
};

// A state that differs from the default in a field nothing on the way changes.
PostFxState_Pelta Marked(float focus) {
  PostFxState_Pelta state;
  state.focusDistance = focus;
  return state;
}

struct FramePostFxTest : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(rptest::ResetEngineScreen(1, kWidth, kHeight));
    Qo::Afx::IFramework::GetInstance()->GetProfile().SetInt("System/Job/ConcurrencyLevel", 4);
    common_render_settings::SetShadowMapMultiplier(0);
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device.Get(), context.Get()));
    heapBlocksBefore = Qo::HeapDebug::GetLiveBlockCount();
    frame = new (nullptr, -1, nullptr) FrameProbe();
    ASSERT_NE(frame, nullptr);
  }

  void TearDown() override {
    // The host finalises the frame after the device has played its last frame.
    delete frame;
    frame = nullptr;
    EXPECT_EQ(PostFxInterface::GetInstancePtr(), nullptr);
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), heapBlocksBefore);
    EXPECT_EQ(Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount(), 0u);
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    PostEffectInitTest::TearDown();
  }

  // Initialises the frame and starts a schedule with the post-effect switch on.
  PostFxInterface& StartWithPostEffects() {
    EXPECT_EQ(frame->Initialize(), 0);
    GameRenderPassState state;
    state.postEffectEnable = 1;
    frame->GetGRPStateMgr()->UpdateState(state);
    frame->Start(0);
    EXPECT_NE(PostFxInterface::GetInstancePtr(), nullptr);
    return PostFxInterface::GetInstance();
  }

  // One frame in the host's order, played by the device: the commands the device played.
  std::vector<PlaybackEntry> RenderFrame() {
    frame->BeginRenderPass();
    frame->BeginRender(1);
    frame->OnRender();
    frame->EndRender();
    frame->EndRenderPass();
    Qo::StandIn::ClearPlaybackLog();
    Qo::GE::Engine::GetInstance()->Playback();
    frame->OnSync();
    frame->OnSyncRender();
    return Qo::StandIn::GetPlaybackLog();
  }

  // The bridge's device commands among the played ones, named by the bridge's command ids.
  static std::vector<const char*> BridgeCommands(const std::vector<PlaybackEntry>& played,
                                                 const PostFxInterface& bridge) {
    const Peer::Commands ids = Peer::CommandIds(bridge);
    std::vector<const char*> names;
    for (const PlaybackEntry& entry : played) {
      if (entry.opcode != Qo::Eva::Opcode::UserCommand) continue;
      if (entry.userCommandId == ids.initContext) names.push_back("InitContext");
      if (entry.userCommandId == ids.setActiveView) names.push_back("SetActiveView");
      if (entry.userCommandId == ids.applyState) names.push_back("ApplyState");
      if (entry.userCommandId == ids.applyEffects) names.push_back("ApplyEffects");
    }
    return names;
  }
  static std::vector<std::string> Strings(const std::vector<const char*>& names) {
    return {names.begin(), names.end()};
  }

  template <class Payload>
  static Payload PayloadOf(const std::vector<PlaybackEntry>& played, uint32_t commandId) {
    Payload payload{};
    for (const PlaybackEntry& entry : played) {
      if (entry.opcode != Qo::Eva::Opcode::UserCommand || entry.userCommandId != commandId) continue;
      EXPECT_GE(entry.data.size(), sizeof(Payload));
      std::memcpy(&payload, entry.data.data(), std::min(entry.data.size(), sizeof(Payload)));
    }
    return payload;
  }

  static uint32_t ColourHandle(uint32_t id) {
    const Qo::RenderPass::CanvasInfo* info =
        Qo::RenderPass::GetCanvasHelper()->GetCanvasInfoList().GetColorBufferInfo(id);
    return info != nullptr ? info->GetHandle() : 0xFFFFFFFFu;
  }

  // Two frames (the first may set the kit up again), then what every settled frame must show: the
  // bridge's current commands with its current context, the kit's frame time at the frame's rate,
  // the host's last state and no hazard on the device.
  void ExpectSettledFrames(PostFxInterface& bridge, float focus, UINT hazardsBefore) {
    RenderFrame();
    const std::vector<PlaybackEntry> played = RenderFrame();
    ASSERT_EQ(bridge.IsContextInitialized(), 1);
    ASSERT_EQ(Strings(BridgeCommands(played, bridge)),
              (std::vector<std::string>{"SetActiveView", "ApplyState", "ApplyEffects"}));
    const auto effects =
        PayloadOf<Qo::PostFx::PostFxApplyEffectsPayload>(played, Peer::CommandIds(bridge).applyEffects);
    EXPECT_EQ(effects.context, bridge.GetPltPFXContext());
    ASSERT_NE(PPFX::s_pSinglePostEffect, nullptr);
    EXPECT_FLOAT_EQ(PPFX::s_pSinglePostEffect->m_fFrameTime, 1.0f / frame->GetFrameRate());
    EXPECT_EQ(CurFrameFocus(bridge), focus);
    EXPECT_EQ(d3d11sw::GetTestAids(device.Get())->GetHazardCount(), hazardsBefore);
  }

  static float CurFrameFocus(const PostFxInterface& bridge) {
    PostFxState_Pelta state;
    bridge.GetCurFramePeltaPostFxState(state, 0);
    return state.focusDistance;
  }

  size_t heapBlocksBefore = 0;
  FrameProbe* frame = nullptr;
};

// The frame creates the bridge with its singletons, hands it its configuration and frame rate,
// and lets it go: the deferred release completes at the second render synchronisation, the
// singleton goes with the frame.
TEST_F(FramePostFxTest, BridgeTakesTheFramesConfigurationAndLeavesWithTheFrame) {
  EXPECT_EQ(PostFxInterface::GetInstancePtr(), nullptr);
  EXPECT_EQ(frame->GetPostFxStateMgr(), nullptr);
  frame->SetFrameRate(30.0f);  // no state manager and no bridge yet: nothing to hand it to

  ASSERT_EQ(frame->Initialize(), 0);
  PostFxInterface* bridge = PostFxInterface::GetInstancePtr();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->IsInitialized(), 1);
  EXPECT_EQ(frame->postFxFlag, 1);
  ASSERT_NE(bridge->GetPeltaPostFxStateMgr(), nullptr);
  EXPECT_EQ(frame->GetPostFxStateMgr(), bridge->GetPeltaPostFxStateMgr());

  // The bridge holds the frame's configuration, canvases, camera getters and rate included.
  const PostFxInitConfig& given = Peer::Config(*bridge);
  EXPECT_EQ(std::memcmp(&given, &frame->postFxConfig, sizeof(given)), 0);
  EXPECT_EQ(static_cast<uint32_t>(given.effectSourceCanvas), ColourHandle(0));
  EXPECT_EQ(static_cast<uint32_t>(given.resultBufferCanvas), ColourHandle(2));
  EXPECT_NE(given.effectSourceCanvas, -1);
  EXPECT_EQ(given.cameraGetter, &Qo::Game::Common::getMainCameraForPostFx);
  EXPECT_EQ(given.prevCameraGetter, &Qo::Game::Common::getMainPrevCameraForPostFx);
  EXPECT_EQ(given.frameRate, 60.0f);
  EXPECT_EQ(given.screenNum, 1);
  EXPECT_EQ(bridge->isOutputResultToTempBuffer(), 1);

  // The frame's rate reaches the running bridge; one that is not positive leaves it.
  frame->SetFrameRate(30.0f);
  EXPECT_EQ(Peer::RuntimeFrameRate(*bridge), 30.0f);
  frame->SetFrameRate(0.0f);
  EXPECT_EQ(Peer::RuntimeFrameRate(*bridge), 30.0f);
  frame->SetFrameRate(30.0f);
  frame->InitializePostFx(frame->GetFrameRate(), 2);
  EXPECT_EQ(Peer::Config(*bridge).frameRate, 30.0f);
  EXPECT_EQ(Peer::Config(*bridge).screenNum, 2);
  EXPECT_EQ(Peer::Config(*bridge).outputToSystemBuffer, 0);

  // Screen counts the bridge cannot hold change nothing.
  Qo::PostFx::PostFxPeltaStateMgr* const manager = frame->GetPostFxStateMgr();
  for (unsigned int screens : {0u, 8u, 0xFFFFFFFFu}) {
    frame->InitializePostFx(30.0f, screens);
    EXPECT_EQ(Peer::Config(*bridge).screenNum, 2) << screens;
    EXPECT_EQ(frame->GetPostFxStateMgr(), manager) << screens;
  }

  frame->FinalizePostFx();
  EXPECT_EQ(frame->postFxFlag, 0);
  EXPECT_EQ(frame->GetPostFxStateMgr(), nullptr);
  EXPECT_EQ(bridge->IsInitialized(), 0);
  const PostFxInitConfig defaults;
  EXPECT_EQ(std::memcmp(&frame->postFxConfig, &defaults, sizeof(defaults)), 0);
  // The release waits for two render synchronisations: the device may still play its commands.
  frame->OnSyncRender();
  EXPECT_NE(bridge->GetPeltaPostFxStateMgr(), nullptr);
  EXPECT_NE(bridge->GetPltPFXContext(), nullptr);
  frame->OnSyncRender();
  EXPECT_EQ(bridge->GetPeltaPostFxStateMgr(), nullptr);
  EXPECT_EQ(bridge->GetPltPFXContext(), nullptr);

  frame->Finalize();
  EXPECT_EQ(PostFxInterface::GetInstancePtr(), nullptr);
}

// Frame 1 asks the device to set the kit context up, and nothing more of the bridge runs; from
// frame 2 the state command and the effects into "Tmp Scene" follow, with the host's state.
TEST_F(FramePostFxTest, TwoFramesSetTheKitUpThenApplyTheState) {
  PostFxInterface& bridge = StartWithPostEffects();
  frame->GetPostFxStateMgr()->setState(Marked(7.5f), 0);

  const std::vector<PlaybackEntry> first = RenderFrame();
  EXPECT_EQ(Strings(BridgeCommands(first, bridge)), std::vector<std::string>{"InitContext"});
  const auto init = PayloadOf<Qo::PostFx::PostFxInitContextPayload>(first, Peer::CommandIds(bridge).initContext);
  EXPECT_EQ(init.context, bridge.GetPltPFXContext());
  ASSERT_EQ(bridge.IsContextInitialized(), 1);
  EXPECT_EQ(CurFrameFocus(bridge), 7.5f) << "the frame moves the host's state into the current frame";

  const std::vector<PlaybackEntry> second = RenderFrame();
  EXPECT_EQ(Strings(BridgeCommands(second, bridge)),
            (std::vector<std::string>{"SetActiveView", "ApplyState", "ApplyEffects"}));
  const auto state = PayloadOf<Qo::PostFx::PostFxApplyStatePayload>(second, Peer::CommandIds(bridge).applyState);
  EXPECT_EQ(state.context, bridge.GetPltPFXContext());
  EXPECT_NE(state.buffer, nullptr);
  const auto effects =
      PayloadOf<Qo::PostFx::PostFxApplyEffectsPayload>(second, Peer::CommandIds(bridge).applyEffects);
  const Qo::Eva::EmCanvas* tmpScene = Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(ColourHandle(2));
  ASSERT_NE(tmpScene, nullptr);
  EXPECT_EQ(effects.destination, tmpScene->GetTargetBuffer());
  EXPECT_NE(effects.destination, nullptr);
  uint32_t width = 0, height = 0;
  tmpScene->GetPixelSizeRT(width, height);
  EXPECT_EQ(effects.width, width);
  EXPECT_EQ(effects.height, height);

  // The previous frame's state is the one frame 1 carried.
  PostFxState_Pelta previous;
  bridge.GetPrevFramePeltaPostFxState(previous, 0);
  EXPECT_EQ(previous.focusDistance, 7.5f);
}

// A device loss keeps screen 0's state: the bridge lets its kit context go, starts over at the
// reset with the same configuration and sets the kit up again at the next frame. A frame that
// gave the bridge up in between does not bring it back.
TEST_F(FramePostFxTest, DeviceLossKeepsTheStateAndSetsTheKitUpAgain) {
  PostFxInterface& bridge = StartWithPostEffects();
  RenderFrame();
  ASSERT_EQ(bridge.IsContextInitialized(), 1);
  frame->GetPostFxStateMgr()->setState(Marked(3.25f), 0);
  RenderFrame();
  ASSERT_EQ(CurFrameFocus(bridge), 3.25f);
  const PostFxInitConfig configured = Peer::Config(bridge);

  frame->OnLostDevice();
  EXPECT_EQ(bridge.IsInitialized(), 0);
  EXPECT_EQ(bridge.GetPltPFXContext(), nullptr);
  EXPECT_EQ(frame->postFxFlag, 1);

  frame->OnResetDevice();
  EXPECT_EQ(bridge.IsInitialized(), 1);
  EXPECT_EQ(bridge.IsContextInitialized(), 0);
  EXPECT_EQ(std::memcmp(&Peer::Config(bridge), &configured, sizeof(configured)), 0);
  ASSERT_NE(frame->GetPostFxStateMgr(), nullptr);
  PostFxState_Pelta restored;
  frame->GetPostFxStateMgr()->getState(restored, 0);
  EXPECT_EQ(restored.focusDistance, 3.25f);
  EXPECT_EQ(CurFrameFocus(bridge), 3.25f);

  EXPECT_EQ(Strings(BridgeCommands(RenderFrame(), bridge)), std::vector<std::string>{"InitContext"});
  EXPECT_EQ(bridge.IsContextInitialized(), 1);
  EXPECT_EQ(Strings(BridgeCommands(RenderFrame(), bridge)),
            (std::vector<std::string>{"SetActiveView", "ApplyState", "ApplyEffects"}));
  EXPECT_EQ(CurFrameFocus(bridge), 3.25f);

  frame->OnLostDevice();
  frame->FinalizePostFx();
  frame->OnResetDevice();
  EXPECT_EQ(bridge.IsInitialized(), 0);
  EXPECT_EQ(frame->GetPostFxStateMgr(), nullptr);
  EXPECT_TRUE(BridgeCommands(RenderFrame(), bridge).empty());
}

// A device reset brings the bridge back at the frame's current rate, whether the host set it before
// the loss or while the device was gone: the kit's frame time after the reset is the rate's.
TEST_F(FramePostFxTest, ADeviceResetKeepsTheFramesRate) {
  const struct {
    const char* name;
    bool setBeforeLoss;
  } kCases[] = {{"rate set before the loss", true}, {"rate set while the device is lost", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PostFxInterface& bridge = StartWithPostEffects();
    RenderFrame();
    RenderFrame();
    ASSERT_NE(PPFX::s_pSinglePostEffect, nullptr);
    EXPECT_FLOAT_EQ(PPFX::s_pSinglePostEffect->m_fFrameTime, 1.0f / 60.0f);
    if (c.setBeforeLoss) {
      frame->SetFrameRate(30.0f);
      RenderFrame();
      EXPECT_FLOAT_EQ(PPFX::s_pSinglePostEffect->m_fFrameTime, 1.0f / 30.0f);
    }
    frame->OnLostDevice();
    if (!c.setBeforeLoss) frame->SetFrameRate(30.0f);
    frame->OnResetDevice();
    EXPECT_EQ(Peer::Config(bridge).frameRate, 30.0f);
    EXPECT_EQ(Peer::RuntimeFrameRate(bridge), 30.0f);
    RenderFrame();
    RenderFrame();
    ASSERT_EQ(bridge.IsContextInitialized(), 1);
    ASSERT_NE(PPFX::s_pSinglePostEffect, nullptr);
    EXPECT_FLOAT_EQ(PPFX::s_pSinglePostEffect->m_fFrameTime, 1.0f / 30.0f);
    EXPECT_EQ(frame->GetFrameRate(), 30.0f);
    delete frame;  // as the host ends: the next case starts with a fresh frame
    frame = new (nullptr, -1, nullptr) FrameProbe();
    ASSERT_NE(frame, nullptr);
  }
}

int hostCommandCalls = 0;
uint32_t HostCommand(const uint64_t* /*command*/) {
  ++hostCommandCalls;
  return 0;
}

// A device reset registers the bridge's device commands again at the engine's lowest free ids; a
// host that registers a command of its own in between moves them. Every later frame plays the
// effects through the command registered now, with the context made at the reset, and on the
// frame where the feedback switch turns off the clear request goes with it.
TEST_F(FramePostFxTest, AfterAResetTheFramePlaysTheCommandsRegisteredNow) {
  PostFxInterface& bridge = StartWithPostEffects();
  PostFxState_Pelta feedbackOn;
  feedbackOn.feedbackEnable = 1;
  frame->GetPostFxStateMgr()->setState(feedbackOn, 0);
  RenderFrame();
  RenderFrame();
  const Peer::Commands before = Peer::CommandIds(bridge);

  frame->OnLostDevice();
  Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
  hostCommandCalls = 0;
  const uint32_t hostId = engine->RegisterUserCommand(HostCommand);
  frame->OnResetDevice();
  ASSERT_NE(Peer::CommandIds(bridge).applyEffects, before.applyEffects) << "the host's command took no freed id";

  EXPECT_EQ(Strings(BridgeCommands(RenderFrame(), bridge)), std::vector<std::string>{"InitContext"});
  ASSERT_EQ(bridge.IsContextInitialized(), 1);
  const std::vector<std::string> kSteady{"SetActiveView", "ApplyState", "ApplyEffects"};
  const std::vector<PlaybackEntry> steady = RenderFrame();
  ASSERT_EQ(Strings(BridgeCommands(steady, bridge)), kSteady);
  const auto effects = PayloadOf<Qo::PostFx::PostFxApplyEffectsPayload>(steady, Peer::CommandIds(bridge).applyEffects);
  EXPECT_EQ(effects.context, bridge.GetPltPFXContext());
  EXPECT_EQ(effects.clearFeedbackRequest, 0);

  frame->GetPostFxStateMgr()->setState(PostFxState_Pelta{}, 0);
  const std::vector<PlaybackEntry> off = RenderFrame();
  ASSERT_EQ(Strings(BridgeCommands(off, bridge)), kSteady);
  const auto clearing = PayloadOf<Qo::PostFx::PostFxApplyEffectsPayload>(off, Peer::CommandIds(bridge).applyEffects);
  EXPECT_EQ(clearing.context, bridge.GetPltPFXContext());
  EXPECT_EQ(clearing.clearFeedbackRequest, 1);
  EXPECT_EQ(hostCommandCalls, 0) << "nothing recorded the host's command";
  EXPECT_TRUE(engine->RemoveUserCommand(hostId));
}

// After FinalizePostFx the frames go on without the bridge's state flow or commands until the
// deferred release; the frame itself is finalised after the last playback.
TEST_F(FramePostFxTest, FramesAfterFinalizePostFxLeaveTheBridgeAlone) {
  PostFxInterface& bridge = StartWithPostEffects();
  RenderFrame();
  frame->GetPostFxStateMgr()->setState(Marked(2.0f), 0);
  RenderFrame();
  ASSERT_EQ(CurFrameFocus(bridge), 2.0f);
  Qo::PostFx::PostFxPeltaStateMgr* manager = bridge.GetPeltaPostFxStateMgr();

  frame->FinalizePostFx();
  manager->setState(Marked(9.0f), 0);
  EXPECT_TRUE(BridgeCommands(RenderFrame(), bridge).empty());
  EXPECT_EQ(CurFrameFocus(bridge), 2.0f) << "no state flow while the bridge is not initialised";
  EXPECT_NE(bridge.GetPltPFXContext(), nullptr);
  EXPECT_TRUE(BridgeCommands(RenderFrame(), bridge).empty());
  EXPECT_EQ(bridge.GetPltPFXContext(), nullptr);

  frame->Stop();
  frame->Finalize();
  EXPECT_EQ(PostFxInterface::GetInstancePtr(), nullptr);
}

// Flipping the screen tells the bridge the state manager's screens; without a scene the division
// stays at one screen. Before Start nothing flips.
TEST_F(FramePostFxTest, FlippingTheScreenHandsTheBridgeTheScreens) {
  ASSERT_EQ(frame->Initialize(), 0);
  PostFxInterface& bridge = PostFxInterface::GetInstance();
  bridge.SetScreenNum(3);
  EXPECT_EQ(frame->FlipDividedScreenFrame(), 0u);
  EXPECT_EQ(Peer::Config(bridge).screenNum, 3);

  GameRenderPassState state;
  state.postEffectEnable = 1;
  frame->GetGRPStateMgr()->UpdateState(state);
  frame->Start(0);
  RenderFrame();
  ASSERT_EQ(bridge.IsContextInitialized(), 1);
  bridge.SetActiveScreen(2);
  ASSERT_EQ(bridge.GetActiveScreen(), 2u);
  EXPECT_EQ(frame->FlipDividedScreenFrame(), 0u);
  EXPECT_EQ(Peer::Config(bridge).screenNum, 1);
  EXPECT_EQ(bridge.GetActiveScreen(), 0u);
  EXPECT_EQ(bridge.GetScreenOutputCBuffer(), ColourHandle(235));
  EXPECT_EQ(frame->GetDevidedScreenIndex(), 0u);
}

// Seeded sequences of the frame's life calls with frames between: rate changes, device losses and
// resets (with and without a host registering a command of its own while the device is gone),
// restarts of the schedule, screen flips and state changes. After every step the device saw no
// hazard; after a reset the bridge runs at the frame's rate with the host's state; once the kit
// is set up again every frame plays the bridge's current commands with its current context and
// the kit's frame time is the frame's rate. The optimised build runs many seeds, the sanitizer
// build one.

struct FrameLifeSequence : FramePostFxTest, ::testing::WithParamInterface<uint32_t> {};

TEST_P(FrameLifeSequence, SettingsHoldAndFramesPlayTheCurrentCommands) {
  const uint32_t seed = GetParam();
  std::mt19937 pick(seed);
  PostFxInterface& bridge = StartWithPostEffects();
  d3d11sw::TestAids* aids = d3d11sw::GetTestAids(device.Get());
  ASSERT_NE(aids, nullptr);
  const UINT hazardsBefore = aids->GetHazardCount();
  Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
  std::vector<uint32_t> hostCommands;
  float focus = 2.0f;
  frame->GetPostFxStateMgr()->setState(Marked(focus), 0);
  const float kRates[] = {24.0f, 30.0f, 50.0f, 60.0f};
  constexpr int kSteps = kSanitizedBuild ? 10 : 24;
  for (int step = 0; step < kSteps && !HasFatalFailure(); ++step) {
    std::string what;
    switch (pick() % 6) {
      case 0: {
        const float rate = kRates[pick() % 4];
        frame->SetFrameRate(rate);
        what = "rate " + std::to_string(rate);
        break;
      }
      case 1:
      case 2: {
        frame->OnLostDevice();
        const bool hostRegisters = pick() % 2 == 0 && hostCommands.size() < 4;
        if (hostRegisters) hostCommands.push_back(engine->RegisterUserCommand(HostCommand));
        if (pick() % 2 == 0) frame->SetFrameRate(kRates[pick() % 4]);
        frame->OnResetDevice();
        what = hostRegisters ? "loss and reset, a host command between" : "loss and reset";
        EXPECT_EQ(Peer::RuntimeFrameRate(bridge), frame->GetFrameRate()) << what;
        EXPECT_EQ(CurFrameFocus(bridge), focus) << what;
        break;
      }
      case 3:
        frame->Restart();
        what = "restart";
        break;
      case 4:
        focus += 1.0f;
        frame->GetPostFxStateMgr()->setState(Marked(focus), 0);
        what = "state";
        break;
      default:
        frame->FlipDividedScreenFrame();
        what = "flip";
        break;
    }
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", step " << step << ": " << what);
    ExpectSettledFrames(bridge, focus, hazardsBefore);
  }
  EXPECT_EQ(hostCommandCalls, 0);
  for (uint32_t id : hostCommands) EXPECT_TRUE(engine->RemoveUserCommand(id));
}

// The smallest call sets that showed a fault of the frame's life, each followed by the settled
// frames' checks. Letters: S the host sets a new state, R a new frame rate, F two frames, L a device
// loss and reset, H the same with a host command registered while the device is gone.
TEST_F(FramePostFxTest, MinimalLifeCallSets) {
  const struct {
    const char* calls;
    const char* fault;
  } kRows[] = {
      {"RL", "the reset brought the bridge back at the rate of its first configuration"},
      {"LR", "a rate set while the device was gone was lost at the reset"},
      {"H", "the effects task kept the command id of Start, which the host's command now held"},
      {"SL", "a state set after the last frame was replaced by that frame's at the reset"},
      {"FSL", "the same after frames"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::Message() << row.calls << ": " << row.fault);
    PostFxInterface& bridge = StartWithPostEffects();
    const UINT hazardsBefore = d3d11sw::GetTestAids(device.Get())->GetHazardCount();
    Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
    std::vector<uint32_t> hostCommands;
    float focus = 2.0f;
    frame->GetPostFxStateMgr()->setState(Marked(focus), 0);
    RenderFrame();
    RenderFrame();
    for (const char* call = row.calls; *call != '\0'; ++call) {
      switch (*call) {
        case 'S':
          focus += 1.0f;
          frame->GetPostFxStateMgr()->setState(Marked(focus), 0);
          break;
        case 'R':
          frame->SetFrameRate(frame->GetFrameRate() == 30.0f ? 24.0f : 30.0f);
          break;
        case 'F':
          RenderFrame();
          RenderFrame();
          break;
        case 'L':
        case 'H':
          frame->OnLostDevice();
          if (*call == 'H') hostCommands.push_back(engine->RegisterUserCommand(HostCommand));
          frame->OnResetDevice();
          break;
        default:
          FAIL() << "unknown call " << *call;
      }
    }
    ExpectSettledFrames(bridge, focus, hazardsBefore);
    for (uint32_t id : hostCommands) EXPECT_TRUE(engine->RemoveUserCommand(id));
    delete frame;  // as the host ends: the next row starts with a fresh frame
    frame = new (nullptr, -1, nullptr) FrameProbe();
    ASSERT_NE(frame, nullptr);
  }
}

std::vector<uint32_t> LifeSeeds() {
  std::vector<uint32_t> seeds;
  const uint32_t count = kSanitizedBuild ? 1 : 8;
  for (uint32_t i = 0; i < count; ++i) seeds.push_back(20261215u + 104729u * i);
  return seeds;
}

INSTANTIATE_TEST_SUITE_P(Seeds, FrameLifeSequence, ::testing::ValuesIn(LifeSeeds()),
                         [](const ::testing::TestParamInfo<uint32_t>& run) {
                           return "seed" + std::to_string(run.param);
                         });

}  // namespace
