// The post-effect bridge on the engine stand-in: its life cycle with the deferred release, the
// screens and their bounds, the per-frame state flow, the save area and the shader constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "postfx/PostFxInterface.h"
#include "ppfxContext.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Heap.h"
#include "qocore/Sampler.h"
#include "qocore/testing/StandIn.h"

namespace Qo::PostFx {

// Reads and drives what the bridge keeps to itself.
class PostFxInterfaceTestPeer {
 public:
  // No device runs here to carry the context initialisation through, so a test moves the phase on
  // by hand; Initialize alone leaves it at requested.
  static void SetPhase(PostFxInterface& bridge, PostFxInterface::PfxContextInitPhase phase) {
    bridge.setContextInitPhase(phase);
  }
  static bool InPhase(const PostFxInterface& bridge, PostFxInterface::PfxContextInitPhase phase) {
    return bridge.testContextInitPhase(phase) != 0;
  }
  static int FinalizeCounter(const PostFxInterface& bridge) { return bridge.finalizeCounter; }
  // Changes the bridge's current-frame copy of one screen, not the state manager. The value
  // reaches the manager at the next FeedbackCurFramePostFxState, and an UpdateCurFramePostFxState
  // before that would overwrite it with the manager's state.
  static void Modify(PostFxInterface& bridge, const PostFxState_Pelta& state, unsigned screen) {
    bridge.modifyCurFramePeltaPostFxState(state, screen);
  }
  // Hands over an address, and the upload command later carries that same address. The constant
  // must therefore outlive the commands that name it.
  static void SetDepthFactorConstant(PostFxInterface& bridge, PostFxDepthFactorShaderConstant* constant) {
    bridge.setCurrentFrameDepthFactorConstant(constant);
  }
  // The frame rate is kept twice. Initialize fills both the runtime state and the descriptor, so
  // the tests read them separately to catch one being corrected without the other.
  static float RuntimeFrameRate(const PostFxInterface& bridge) { return bridge.runtimeState.frameRate; }
  static float DescriptorFrameRate(const PostFxInterface& bridge) { return bridge.initDesc.frameRate; }
  static const PostFxContextInitDescAligned& Descriptor(const PostFxInterface& bridge) { return bridge.initDesc; }
  // The order A, B, C matters: the descriptor test matches these ids by index against its table of
  // address values.
  static std::vector<uint32_t> Samplers(const PostFxInterface& bridge) {
    return {bridge.samplerIdA, bridge.samplerIdB, bridge.samplerIdC};
  }
  static void SetCamera(PostFxInterface& bridge, const PostFxCameraState& camera) { bridge.cameraState = camera; }
  // Returns a copy, so a test may sort the ids without disturbing the bridge.
  static std::vector<uint32_t> CommandIds(const PostFxInterface& bridge) {
    return {bridge.cmdIdInitContext, bridge.cmdIdApplyState, bridge.cmdIdApplyEffects, bridge.cmdIdSetDestination,
            bridge.cmdIdSetActiveView};
  }
  static PostFxCameraState Camera(const PostFxInterface& bridge) {
    PostFxCameraState camera;
    bridge.getPostFxCameraState(camera);
    return camera;
  }
};

}  // namespace Qo::PostFx

namespace {

using Qo::PostFx::PostFxInitConfig;
using Qo::PostFx::PostFxInterface;
using Qo::PostFx::PostFxState_Pelta;
using Peer = Qo::PostFx::PostFxInterfaceTestPeer;
constexpr auto kRequested = PostFxInterface::PFX_CONTEXT_INIT_PHASE_REQUESTED;
constexpr auto kReady = PostFxInterface::PFX_CONTEXT_INIT_PHASE_READY;
constexpr auto kNone = PostFxInterface::PFX_CONTEXT_INIT_PHASE_NONE;
// All bits set. The screen getters answer this when they have no canvas to give, and the sampler
// tests use the same value for an id that holds no sampler.
constexpr uint32_t kNoCanvas = 0xFFFFFFFFu;

// A state that differs from the default in a field the bridge never touches.
PostFxState_Pelta Marked(float focus) {
  // The bridge just carries this value along, so a distinct number shows which write a state read
  // back later came from.
  PostFxState_Pelta state;
  state.focusDistance = focus;
  return state;
}

// Fills all eight slots whatever the screen count, with a different hundred for each kind of
// canvas. An answer then tells both kind and index: 106 is the colour buffer of index 6, 207 the
// texture of index 7. A slot beyond the screen count also holds a recognisable number, so a
// missing bounds check shows up.
PostFxInitConfig ConfigWithScreens(int32_t screens) {
  PostFxInitConfig config;
  config.screenNum = screens;
  for (int32_t i = 0; i < 8; ++i) {
    config.colorBufferCanvases[i] = 100 + i;
    config.textureCanvases[i] = 200 + i;
    config.depthBufferCanvases[i] = 300 + i;
  }
  return config;
}

// Each test starts with a bridge that has been constructed but not initialised, and must end with
// the engine heap back at the block count found before that bridge was made. Whatever a test takes
// for itself, such as a context reference, a camera or a canvas, it has to give back in its own
// body.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leaves one draw context, index 0, which is the one that Context and LoggedCommands read.
    Qo::StandIn::ResetDrawContexts(1);
    // Taken before the bridge is allocated, so the bridge's own block is part of what TearDown
    // expects back.
    baselineBlocks = Qo::HeapDebug::GetLiveBlockCount();
    bridge = new (nullptr, -1, nullptr) PostFxInterface();
    ASSERT_NE(bridge, nullptr);
  }
  void TearDown() override {
    // Most tests end with the bridge still initialised, so the destructor has to release
    // everything itself. A test that has already deleted its bridge sets the pointer to null,
    // which makes this delete do nothing.
    delete bridge;
    EXPECT_EQ(PostFxInterface::GetInstancePtr(), nullptr);
    // Everything Initialize made (managers, arrays, kit context, samplers) is given back.
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), baselineBlocks);
    if (Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance()) {
      EXPECT_TRUE(pool->GetLiveSamplers().empty());
    }
  }

  // Initialised and as if the device had run the context-initialisation command.
  void Run(int32_t screens) {
    // Initialize stops at the requested phase, in which the screen output getters answer kNoCanvas
    // and SetActiveScreen is ignored. Tests of those need the ready phase set below; tests of the
    // life cycle call Initialize directly.
    bridge->Initialize(ConfigWithScreens(screens));
    Peer::SetPhase(*bridge, kReady);
  }

  static Qo::Eva::EmDrawContext* Context() { return Qo::Eva::EmDraw::GetInstance()->GetContext(0); }
  static size_t LoggedCommands() { return Qo::StandIn::GetCommandLog(0).size(); }

  PostFxInterface* bridge = nullptr;
  size_t baselineBlocks = 0;
};

// ---- life cycle ----

TEST_F(BridgeTest, DeferredFinalizeReleasesOnTheSecondSynchronisation) {
  bridge->Initialize(ConfigWithScreens(1));
  EXPECT_EQ(PostFxInterface::GetInstancePtr(), bridge);
  PPFX::IPfxContext_Dx11* context = bridge->GetPltPFXContext();
  ASSERT_NE(context, nullptr);
  context->AddRef();  // keeps it observable after the bridge lets it go

  // A zero argument asks for the deferred release: the bridge counts as not initialised at once,
  // but context and managers stay until the second OnSyncRender.
  bridge->Finalize(0);
  EXPECT_EQ(bridge->IsInitialized(), 0);
  bridge->OnSyncRender();
  EXPECT_EQ(bridge->GetPltPFXContext(), context);
  EXPECT_NE(bridge->GetPeltaPostFxStateMgr(), nullptr);
  // One reference is the bridge's and one is the test's, so the first synchronisation has released
  // nothing yet.
  EXPECT_EQ(context->GetRefCount(), 2);

  bridge->OnSyncRender();
  EXPECT_EQ(bridge->GetPltPFXContext(), nullptr);
  EXPECT_EQ(bridge->GetPeltaPostFxStateMgr(), nullptr);
  EXPECT_EQ(bridge->GetPeltaPostFxColorFilterStateMgr(), nullptr);
  // The bridge's reference is gone and the test's is left, which is why the context can still be
  // asked.
  EXPECT_EQ(context->GetRefCount(), 1);
  EXPECT_TRUE(Peer::InPhase(*bridge, kNone));
  EXPECT_EQ(Peer::FinalizeCounter(*bridge), 0);

  // With the release done, a further synchronisation must find nothing to count or free; a counter
  // that kept running would show here.
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  bridge->OnSyncRender();
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
  EXPECT_EQ(Peer::FinalizeCounter(*bridge), 0);
  // The test's own reference has to go before TearDown compares the heap with the baseline.
  context->Release();
}

TEST_F(BridgeTest, InitializeWhileReleasePendingRevivesWithoutRebuilding) {
  Run(2);
  PPFX::IPfxContext_Dx11* context = bridge->GetPltPFXContext();
  auto* manager = bridge->GetPeltaPostFxStateMgr();
  const auto samplers = Peer::Samplers(*bridge);
  // The registry log and the allocation count are noted before the release is asked for, so that
  // equal numbers afterwards prove the second Initialize built nothing, not even something it
  // freed again.
  const size_t registryEvents = Qo::StandIn::GetRegistryLog().size();
  const uint64_t allocations = Qo::HeapDebug::GetAllocationCount();

  bridge->Finalize(0);
  bridge->OnSyncRender();
  // Five screens are asked for on purpose while the first build had two. Reviving drops the new
  // configuration, so the manager still counts 2 below.
  bridge->Initialize(ConfigWithScreens(5));

  EXPECT_EQ(bridge->IsInitialized(), 1);
  EXPECT_EQ(bridge->IsContextInitialized(), 1);  // the phase it had
  EXPECT_EQ(bridge->GetPltPFXContext(), context);
  EXPECT_EQ(bridge->GetPeltaPostFxStateMgr(), manager);
  EXPECT_EQ(manager->getCount(), 2u);
  EXPECT_EQ(Peer::Samplers(*bridge), samplers);
  EXPECT_EQ(Qo::StandIn::GetRegistryLog().size(), registryEvents);
  EXPECT_EQ(Qo::HeapDebug::GetAllocationCount(), allocations);
  // The configuration is the first one still: screen 2 is outside it.
  EXPECT_EQ(bridge->GetScreenOutputCBuffer(2), kNoCanvas);

  // The pending release was cancelled, not merely postponed.
  bridge->OnSyncRender();
  // Two synchronisations are what a pending release needs, so a counter left running from before
  // would have destroyed the context by now.
  bridge->OnSyncRender();
  EXPECT_EQ(bridge->GetPltPFXContext(), context);
}

TEST_F(BridgeTest, InitializeAfterAReleaseAskedOfAnIdleBridgeBuilds) {
  // Nothing has been built yet, so this leaves nothing to revive. Were Initialize to take it for a
  // pending release, it would come back without a context or a manager.
  bridge->Finalize(0);
  bridge->Initialize(ConfigWithScreens(1));
  EXPECT_NE(bridge->GetPltPFXContext(), nullptr);
  EXPECT_NE(bridge->GetPeltaPostFxStateMgr(), nullptr);
  EXPECT_TRUE(Peer::InPhase(*bridge, kRequested));
  EXPECT_EQ(Peer::FinalizeCounter(*bridge), 0);
  bridge->OnSyncRender();
  bridge->OnSyncRender();
  EXPECT_NE(bridge->GetPltPFXContext(), nullptr);
}

TEST_F(BridgeTest, InitializeTwiceReleasesTheFirstBuildBeforeTheSecond) {
  bridge->Initialize(ConfigWithScreens(1));
  const size_t blocksAfterFirst = Qo::HeapDebug::GetLiveBlockCount();
  PPFX::IPfxContext_Dx11* first = bridge->GetPltPFXContext();
  // Keeps the first context alive past its release by the bridge, so that its reference count can
  // be read after the second Initialize.
  first->AddRef();
  bridge->GetPeltaPostFxStateMgr()->setState(Marked(42.0f), 0);

  PostFxInitConfig config = ConfigWithScreens(1);
  config.defaultScreenWeight = 0.25f;
  bridge->Initialize(config);

  EXPECT_EQ(first->GetRefCount(), 1);
  EXPECT_NE(bridge->GetPltPFXContext(), nullptr);
  EXPECT_TRUE(Peer::InPhase(*bridge, kRequested));
  PostFxState_Pelta state = Marked(0.0f);
  bridge->GetPeltaPostFxStateMgr()->getState(state, 0);
  // The 42 belonged to the first manager. The new one starts from the default state, with the
  // screen weight taken from the second configuration.
  EXPECT_EQ(state.focusDistance, PostFxState_Pelta{}.focusDistance);
  EXPECT_EQ(state.screenWeight, 0.25f);
  // Must come before the block count is compared, because the test's reference still holds the
  // first context's memory. After it, an equal count shows that the second build replaced the
  // first instead of adding to it.
  first->Release();
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocksAfterFirst);
}

// A screen count outside 1 to 7 sizes nothing: the config is refused before anything is built or
// released, also when the heap has no block (a huge count used to be walked index by index).
TEST_F(BridgeTest, InitializeRefusesAScreenCountOutsideOneToSeven) {
  // 0 and 8 lie directly beside the accepted range; the negative and huge values would turn into
  // enormous sizes or loop counts if they were used unchecked.
  const int32_t refused[] = {0, -1, 8, 318898175, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()};
  const size_t idleBlocks = Qo::HeapDebug::GetLiveBlockCount();
  for (const bool starved : {false, true}) {
    for (const int32_t screens : refused) {
      SCOPED_TRACE(std::to_string(screens) + (starved ? " without heap" : ""));
      // The heap fails for the Initialize call alone and is restored straight after it, so the
      // checks and the next round run on a working heap.
      Qo::HeapDebug::FailAllAllocations(starved);
      bridge->Initialize(ConfigWithScreens(screens));
      Qo::HeapDebug::FailAllAllocations(false);
      EXPECT_EQ(bridge->IsInitialized(), 0);
      EXPECT_EQ(bridge->GetPeltaPostFxStateMgr(), nullptr);
      EXPECT_EQ(bridge->GetPltPFXContext(), nullptr);
      EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), idleBlocks);
    }
  }

  // An initialised bridge keeps what it has.
  bridge->Initialize(ConfigWithScreens(3));
  ASSERT_EQ(bridge->IsInitialized(), 1);
  PPFX::IPfxContext_Dx11* context = bridge->GetPltPFXContext();
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  // On a live bridge the refusal has to come before the old build is released, otherwise a bad
  // count would cost the bridge its context.
  for (const int32_t screens : refused) bridge->Initialize(ConfigWithScreens(screens));
  EXPECT_EQ(bridge->IsInitialized(), 1);
  EXPECT_EQ(bridge->GetPltPFXContext(), context);
  EXPECT_EQ(bridge->GetPeltaPostFxStateMgr()->getCount(), 3u);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
  // The limits themselves are screen counts.
  for (const int32_t screens : {1, 7}) {
    // The bridge is already initialised, so this releases and rebuilds, and the manager's count
    // follows the new configuration.
    bridge->Initialize(ConfigWithScreens(screens));
    EXPECT_EQ(bridge->GetPeltaPostFxStateMgr()->getCount(), static_cast<uint32_t>(screens));
  }
}

TEST_F(BridgeTest, FinalizeImmediateReturnsToIdleFromEveryState) {
  Run(1);
  bridge->Finalize(0);  // release pending
  // The immediate release also has to clear the counter of the pending one, or the next Initialize
  // would try to revive what is gone.
  bridge->Finalize(1);
  EXPECT_EQ(bridge->IsInitialized(), 0);
  EXPECT_EQ(bridge->GetPltPFXContext(), nullptr);
  EXPECT_TRUE(Peer::InPhase(*bridge, kNone));
  EXPECT_EQ(Peer::FinalizeCounter(*bridge), 0);
  // A later Initialize builds afresh rather than reviving.
  bridge->Initialize(ConfigWithScreens(1));
  EXPECT_NE(bridge->GetPltPFXContext(), nullptr);
  // This tells a fresh build from a revival: Run had set the phase to ready, and a revival would
  // have kept it.
  EXPECT_TRUE(Peer::InPhase(*bridge, kRequested));
}

TEST_F(BridgeTest, InitializeFillsTheDescriptorAndMakesTheDistortionSamplers) {
  PostFxInitConfig config = ConfigWithScreens(3);
  config.frameRate = 30.0f;
  bridge->Initialize(config);

  const auto& desc = Peer::Descriptor(*bridge);
  EXPECT_EQ(desc.initFlags, 0x18a6800eu);
  EXPECT_EQ(desc.initParam.m_nEffectViews, 3);
  EXPECT_EQ(desc.initParam.m_uiReferenceWidth, 1920);
  EXPECT_EQ(desc.frameRate, 30.0f);
  EXPECT_EQ(Peer::RuntimeFrameRate(*bridge), 30.0f);

  Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  ASSERT_NE(pool, nullptr);
  const auto samplers = Peer::Samplers(*bridge);
  // The three samplers share one description except for the address value, which is 3 for the
  // first two and 2 for the third. The loop puts it in two neighbouring fields and compares the
  // whole description, so a change to another field fails too.
  const int32_t addresses[3] = {3, 3, 2};
  for (int i = 0; i < 3; ++i) {
    Qo::GE::SamplerCreationDesc got{};
    ASSERT_TRUE(pool->GetDesc(samplers[i], got)) << "sampler " << i;
    const Qo::GE::SamplerCreationDesc want{1, 1, 2, 0, addresses[i], addresses[i], 1, 0.0f, 1, 1, 0xFFFFFFFFu,
                                           -std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    EXPECT_EQ(got, want) << "sampler " << i;
  }
  bridge->Finalize(1);
  EXPECT_TRUE(pool->GetLiveSamplers().empty());
  // The ids are reset along with the release, so a later Finalize cannot give back samplers the
  // pool may have handed to someone else.
  EXPECT_EQ(Peer::Samplers(*bridge), (std::vector<uint32_t>{kNoCanvas, kNoCanvas, kNoCanvas}));
}

TEST_F(BridgeTest, InitializeTakesTheSourceCanvasesThatExistAndTheTemporaryBufferTable) {
  Qo::Eva::EmCanvasPortfolio* portfolio = Qo::Eva::EmCanvasPortfolio::GetInstance();
  // Starts non-zero so that the check for 0 proves the call wrote its success answer.
  Qo::Eva::EmResult result = 1;
  const uint32_t depthSource = portfolio->CreateAddCanvas({0, 0, 0, 64, 32, {}}, result);
  ASSERT_EQ(result, 0);

  PostFxInitConfig config = ConfigWithScreens(3);
  config.depthFactorSourceCanvas = static_cast<int32_t>(depthSource);
  config.velocitySourceCanvas = static_cast<int32_t>(depthSource + 1000);  // no such canvas
  config.resultToTempBuffer = 1;
  bridge->Initialize(config);
  Peer::SetPhase(*bridge, kReady);

  const auto& desc = Peer::Descriptor(*bridge);
  // The size is read from the canvas itself, 64 by 32 as created above. The effect source was not
  // configured and the velocity source does not exist, so both keep width 0.
  EXPECT_EQ(desc.depthFactorSourceWidth, 64u);
  EXPECT_EQ(desc.depthFactorSourceHeight, 32u);
  EXPECT_EQ(desc.effectSourceWidth, 0u);
  EXPECT_EQ(desc.velocitySourceWidth, 0u);
  // Output to the temporary buffer: every screen renders into its own buffer from the start.
  EXPECT_EQ(bridge->GetScreenOutputCBuffer(2), 102u);

  bridge->Finalize(1);
  // The release clears the descriptor too, so a size from this build cannot show up in the next
  // one.
  EXPECT_EQ(Peer::Descriptor(*bridge).depthFactorSourceWidth, 0u);
  EXPECT_TRUE(portfolio->Remove(depthSource, false));
}

// Kit blocks that outlive the bridge (a context the host still holds) go back through the hook
// after the bridge is gone: the hook must not die with it.
TEST_F(BridgeTest, KitAllocatorHookOutlivesTheBridge) {
  const size_t before = Qo::HeapDebug::GetLiveBlockCount();
  // The context is made without any Initialize, yet its memory comes from the engine heap:
  // constructing the bridge is enough to install the hook.
  PPFX::IPfxContext_Dx11* hostContext = PPFX::IPfxContext::Instantiate();
  ASSERT_NE(hostContext, nullptr);
  EXPECT_GT(Qo::HeapDebug::GetLiveBlockCount(), before);  // the kit allocates on the engine heap

  delete bridge;
  bridge = nullptr;
  EXPECT_NE(PPFX::s_pMemoryAllocator, &PPFX::s_DefaultMemoryAllocator);  // still in use, so kept
  // This release frees through the hook although the bridge is gone. The count returns to the
  // baseline because the bridge's own block was freed at the delete.
  hostContext->Release();
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), baselineBlocks);

  // With nothing of the kit alive the built-in allocator comes back with the next bridge's end.
  bridge = new (nullptr, -1, nullptr) PostFxInterface();
  delete bridge;
  bridge = nullptr;
  EXPECT_EQ(PPFX::s_pMemoryAllocator, &PPFX::s_DefaultMemoryAllocator);
}

TEST_F(BridgeTest, WithoutASamplerPoolInitializeAndFinalizeSkipTheSamplers) {
  // The switch is static and would carry over to later tests, so it is set back before the test
  // ends.
  Qo::Eva::EmSamplerMemoryPool::SetAbsent(true);
  bridge->Initialize(ConfigWithScreens(1));
  EXPECT_EQ(Peer::Samplers(*bridge), (std::vector<uint32_t>{kNoCanvas, kNoCanvas, kNoCanvas}));
  bridge->Finalize(1);
  Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
}

TEST_F(BridgeTest, FrameRateStaysPositive) {
  struct Case {
    float configured;
    float expected;
  };
  // Zero, negative and not-a-number all fall back to 60. Not-a-number compares false with
  // everything, so a check that only rejects values at or below zero would let it through. The
  // valid 50 comes last because the checks below start from it.
  const Case cases[] = {{0.0f, 60.0f}, {-5.0f, 60.0f}, {std::nanf(""), 60.0f}, {50.0f, 50.0f}};
  for (const Case& c : cases) {
    PostFxInitConfig config = ConfigWithScreens(1);
    config.frameRate = c.configured;
    bridge->Initialize(config);
    EXPECT_EQ(Peer::RuntimeFrameRate(*bridge), c.expected) << c.configured;
    EXPECT_EQ(Peer::DescriptorFrameRate(*bridge), c.expected) << c.configured;
  }
  for (float ignored : {0.0f, -1.0f}) {
    // A refused rate keeps the current 50; it does not go back to the default of 60 as a bad
    // configured rate does.
    bridge->SetFramePerSec(ignored);
    EXPECT_EQ(Peer::RuntimeFrameRate(*bridge), 50.0f);
  }
  bridge->SetFramePerSec(24.0f);
  EXPECT_EQ(Peer::RuntimeFrameRate(*bridge), 24.0f);
}

// Every Initialize registers the five device commands and every release gives them back: the
// engine has 32 command slots, so ids kept across device resets would leave a later bridge with
// commands the engine refuses.
TEST_F(BridgeTest, DeviceCommandsAreGivenBackAtEveryRelease) {
  const std::vector<uint32_t> none(5, PostFxInterface::NO_COMMAND);
  EXPECT_EQ(Peer::CommandIds(*bridge), none);
  // Twelve rounds of five registrations make 60. If ids leaked, six rounds would use 30 of the 32
  // slots and the seventh could not get its five.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    bridge->Initialize(ConfigWithScreens(1));
    std::vector<uint32_t> ids = Peer::CommandIds(*bridge);
    for (uint32_t id : ids) EXPECT_LT(id, PostFxInterface::NO_COMMAND);
    std::sort(ids.begin(), ids.end());
    // std::unique finds equal neighbours only, hence the sort before it. Reaching the end
    // unchanged means that the five ids differ.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    // Even rounds release at once and odd rounds through the two synchronisations, so both ways
    // out have to give the commands back.
    if (round % 2 == 0) {
      bridge->Finalize(1);
    } else {
      bridge->Finalize(0);
      bridge->OnSyncRender();
      bridge->OnSyncRender();
    }
    EXPECT_EQ(Peer::CommandIds(*bridge), none);
  }
}

// ---- screens ----

TEST_F(BridgeTest, SetScreenNumTakesOnlyOneToSevenAndClampsTheActiveScreen) {
  Run(7);
  bridge->SetScreenNum(7);  // the table starts as the identity only for the temporary buffer
  bridge->SetActiveScreen(5);
  ASSERT_EQ(bridge->GetActiveScreen(), 5u);
  // Sends screen 1 to buffer 6. The answer 106 for screen 1 then shows whether a later call has
  // reset the table.
  bridge->SetBufferIndexAssignedScreen(1, 6);

  for (unsigned ignored : {0u, 8u, 100u}) {
    bridge->SetScreenNum(ignored);
    EXPECT_EQ(bridge->GetActiveScreen(), 5u) << ignored;
    EXPECT_EQ(bridge->GetScreenOutputCBuffer(6), 106u) << ignored;  // still seven screens
    EXPECT_EQ(bridge->GetScreenOutputCBuffer(1), 106u) << ignored;  // table untouched
  }

  // A valid count does two more things: the active screen 5 is pulled down to the last valid one,
  // 1, and the redirection of screen 1 is undone.
  bridge->SetScreenNum(2);
  EXPECT_EQ(bridge->GetActiveScreen(), 1u);
  EXPECT_EQ(bridge->GetScreenOutputCBuffer(1), 101u);  // table back to the identity
  EXPECT_EQ(bridge->GetScreenOutputCBuffer(2), kNoCanvas);
}

TEST_F(BridgeTest, RaisingTheScreenCountAboveTheConfiguredOneStaysInsideTheArrays) {
  Run(1);
  // The running count goes up to 3 while the manager keeps the single slot it was built with.
  // Screens 1 and 2 then exist in the bridge's own frame arrays alone, and each copy to or from
  // the manager has to stop at the manager's count.
  bridge->SetScreenNum(3);
  EXPECT_EQ(bridge->GetPeltaPostFxStateMgr()->getCount(), 1u);

  Peer::Modify(*bridge, Marked(7.0f), 2);
  // The update moves current to previous before it loads from the manager. Screen 2 has nothing to
  // load, so the 7 ends up in both, as the checks below expect.
  bridge->UpdateCurFramePostFxState();  // screen 2 has no manager slot: current stays
  bridge->FeedbackCurFramePostFxState();
  ASSERT_EQ(bridge->SaveStates(), 1);
  // Written after the save, so reading 7 again proves the restore covered screen 2 although the
  // manager has no slot for it.
  Peer::Modify(*bridge, Marked(9.0f), 2);
  ASSERT_EQ(bridge->RestoreStates(), 1);

  PostFxState_Pelta state;
  bridge->GetCurFramePeltaPostFxState(state, 2);
  EXPECT_EQ(state.focusDistance, 7.0f);
  bridge->GetPrevFramePeltaPostFxState(state, 2);
  EXPECT_EQ(state.focusDistance, 7.0f);
  bridge->SetActiveScreen(2);
  EXPECT_EQ(bridge->GetActiveScreen(), 2u);
  EXPECT_EQ(bridge->GetScreenOutputTexture(), 202u);
}

TEST_F(BridgeTest, ScreensOutsideTheCountAreIgnored) {
  Run(2);
  bridge->SetActiveScreen(1);

  bridge->SetActiveScreen(2);
  EXPECT_EQ(bridge->GetActiveScreen(), 1u);

  Peer::Modify(*bridge, Marked(3.0f), 2);
  // 2 is the first screen past the count, 7 the last configured slot, 8 the first index past the
  // arrays, and the last value is what -1 becomes as unsigned.
  for (unsigned screen : {2u, 7u, 8u, 0xFFFFFFFFu}) {
    // The getters must leave the caller's state alone when they refuse a screen; the -1 would be
    // overwritten otherwise.
    PostFxState_Pelta out = Marked(-1.0f);
    bridge->GetCurFramePeltaPostFxState(out, screen);
    EXPECT_EQ(out.focusDistance, -1.0f) << screen;
    bridge->GetPrevFramePeltaPostFxState(out, screen);
    EXPECT_EQ(out.focusDistance, -1.0f) << screen;
    EXPECT_EQ(bridge->GetScreenOutputCBuffer(screen), kNoCanvas) << screen;
    EXPECT_EQ(bridge->GetScreenOutputTexture(screen), kNoCanvas) << screen;
    EXPECT_EQ(bridge->GetScreenOutputDBuffer(screen), kNoCanvas) << screen;
  }

  // Table entries of 8 or more, or for screens of 8 or more, are refused.
  bridge->SetBufferIndexAssignedScreen(0, 8);
  bridge->SetBufferIndexAssignedScreen(8, 0);
  bridge->SetBufferIndexAssignedScreen(0xFFFFFFFFu, 3);
  EXPECT_EQ(bridge->GetScreenOutputCBuffer(0), 100u);
  // Buffer 7 is accepted although there are just two screens: the limit for a table entry is the
  // eight configured slots, not the screen count. One entry redirects colour, texture and depth
  // together, to 107, 207 and 307.
  bridge->SetBufferIndexAssignedScreen(0, 7);
  EXPECT_EQ(bridge->GetScreenOutputCBuffer(0), 107u);
  EXPECT_EQ(bridge->GetScreenOutputTexture(0), 207u);
  EXPECT_EQ(bridge->GetScreenOutputDBuffer(0), 307u);
}

TEST_F(BridgeTest, ScreenOutputAndActiveScreenWaitForTheRunningState) {
  EXPECT_EQ(bridge->GetScreenOutputCBuffer(0), kNoCanvas);  // before Initialize
  bridge->Initialize(ConfigWithScreens(2));
  // Phase 1: the context still waits for the device.
  EXPECT_EQ(bridge->GetScreenOutputCBuffer(0), kNoCanvas);
  EXPECT_EQ(bridge->GetScreenOutputTexture(), kNoCanvas);
  EXPECT_EQ(bridge->GetScreenOutputDBuffer(1), kNoCanvas);
  // Before the ready phase the request is dropped and not remembered: the active screen stays 0,
  // and the test has to ask again below.
  bridge->SetActiveScreen(1);
  EXPECT_EQ(bridge->GetActiveScreen(), 0u);

  Peer::SetPhase(*bridge, kReady);
  EXPECT_EQ(bridge->GetScreenOutputCBuffer(0), 100u);
  bridge->SetActiveScreen(1);
  // Without output to the temporary buffer the table does not start as the identity, so the entry
  // is set here before the getter without an argument answers 301 for active screen 1.
  bridge->SetBufferIndexAssignedScreen(1, 1);
  EXPECT_EQ(bridge->GetScreenOutputDBuffer(), 301u);

  bridge->Finalize(0);  // not initialised any more, though the phase stays until the release
  EXPECT_EQ(bridge->GetScreenOutputCBuffer(0), kNoCanvas);
}

// ---- per-frame states and the save area ----

TEST_F(BridgeTest, FrameFlowCarriesManagerStatesAndModificationsAcrossFrames) {
  Run(2);
  auto* manager = bridge->GetPeltaPostFxStateMgr();
  manager->setState(Marked(1.0f), 0);
  manager->setState(Marked(2.0f), 1);
  // One frame is an update followed by a feedback. The update moves current to previous and loads
  // current from the manager; the feedback writes current back to the manager.
  bridge->UpdateCurFramePostFxState();
  bridge->FeedbackCurFramePostFxState();

  // Set between two frames, so screen 1 has 2 as its previous and 11 as its current state after
  // the next update.
  manager->setState(Marked(11.0f), 1);
  bridge->UpdateCurFramePostFxState();
  Peer::Modify(*bridge, Marked(5.0f), 0);  // a change during the frame
  bridge->FeedbackCurFramePostFxState();

  PostFxState_Pelta state;
  bridge->GetPrevFramePeltaPostFxState(state, 1);
  EXPECT_EQ(state.focusDistance, 2.0f);
  bridge->GetCurFramePeltaPostFxState(state, 1);
  EXPECT_EQ(state.focusDistance, 11.0f);
  manager->getState(state, 0);
  // The feedback carried the change made during the frame into the manager. Without it the next
  // update would load the old 1 and the change would last one frame.
  EXPECT_EQ(state.focusDistance, 5.0f);

  bridge->UpdateCurFramePostFxState();
  bridge->GetCurFramePeltaPostFxState(state);  // active screen 0
  EXPECT_EQ(state.focusDistance, 5.0f);
  bridge->GetPrevFramePeltaPostFxState(state);
  // Screen 0 ended the last frame with 5, which the update moved to previous before loading the
  // same 5 from the manager.
  EXPECT_EQ(state.focusDistance, 5.0f);
}

TEST_F(BridgeTest, SaveAndRestoreCarryStatesAndCameraThroughADeviceReset) {
  // Before Initialize there are no states to save or restore, and both calls answer 0.
  EXPECT_EQ(bridge->SaveStates(), 0);
  EXPECT_EQ(bridge->RestoreStates(), 0);

  Run(2);
  Peer::Modify(*bridge, Marked(4.0f), 1);
  bridge->FeedbackCurFramePostFxState();  // as every frame ends
  Qo::PostFx::PostFxCameraState camera;
  camera.nearClip = 0.5f;
  camera.farClip = 900.0f;
  camera.aspect = 1.5f;
  Peer::SetCamera(*bridge, camera);
  ASSERT_EQ(bridge->SaveStates(), 1);

  // What the frame does on a lost and reset device.
  bridge->Finalize(1);
  // A refused save must leave the earlier one intact, since the restore below still has to find
  // the 4 and the camera.
  EXPECT_EQ(bridge->SaveStates(), 0);
  // The phase is left at requested on purpose: a restore has to work before the device has
  // finished the context.
  bridge->Initialize(ConfigWithScreens(2));
  ASSERT_EQ(bridge->RestoreStates(), 1);

  PostFxState_Pelta state;
  bridge->GetCurFramePeltaPostFxState(state, 1);
  EXPECT_EQ(state.focusDistance, 4.0f);
  // The manager has to be restored along with the current state, or the next update would replace
  // the restored 4 with a default.
  bridge->GetPeltaPostFxStateMgr()->getState(state, 1);
  EXPECT_EQ(state.focusDistance, 4.0f);
  EXPECT_EQ(Peer::Camera(*bridge).farClip, 900.0f);
  EXPECT_EQ(Peer::Camera(*bridge).aspect, 1.5f);
}

// ---- result canvases ----

// The result canvas is on offer only with the result switch on and a result texture; what is not on
// offer is bound as canvas 0 (nothing), so a draw never samples a canvas left from an earlier pass.
TEST_F(BridgeTest, ResultAndEdgeLineCanvasesFollowTheConfiguration) {
  Qo::Eva::EmCanvasPortfolio* portfolio = Qo::Eva::EmCanvasPortfolio::GetInstance();
  Qo::Eva::EmResult made = 1;
  const int32_t texture = static_cast<int32_t>(portfolio->CreateAddCanvas({0, 0, 0, 32, 16, {}}, made));
  ASSERT_EQ(made, 0);
  const int32_t buffer = static_cast<int32_t>(portfolio->CreateAddCanvas({0, 0, 0, 32, 16, {}}, made));
  ASSERT_EQ(made, 0);

  struct Case {
    const char* name;
    int32_t toTempBuffer, resultTexture, edgeLineTexture;
    uint32_t lastBuffer, lastTexture;
    int available, edgeLineBound;
  };
  // The getters answer unsigned ids while the configuration holds signed ones. A configured -1
  // therefore compares as 0xFFFFFFFF, the same value as kNoCanvas.
  const uint32_t t = static_cast<uint32_t>(texture), b = static_cast<uint32_t>(buffer);
  const Case cases[] = {
      {"switch off", 0, texture, texture, kNoCanvas, kNoCanvas, 0, 1},
      {"switch on", 1, texture, -1, b, t, 1, 0},
      {"switch on without a result texture", 1, -1, texture, kNoCanvas, kNoCanvas, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostFxInitConfig config = ConfigWithScreens(1);
    config.resultToTempBuffer = c.toTempBuffer;
    config.resultTextureCanvas = c.resultTexture;
    config.resultBufferCanvas = buffer;
    config.hudCharaEdgeLineTextureCanvas = c.edgeLineTexture;
    config.hudCharaEdgeLineBufferCanvas = buffer;
    bridge->Initialize(config);

    EXPECT_EQ(bridge->GetLastPostFxResultBuffer(), c.lastBuffer);
    EXPECT_EQ(bridge->GetLastPostFxResultTexture(), c.lastTexture);
    EXPECT_EQ(bridge->IsPostFxResultTextureAvailable(), c.available);
    EXPECT_EQ(bridge->GetLastHudCharaEdgeLineTexture(), static_cast<uint32_t>(c.edgeLineTexture));
    EXPECT_EQ(bridge->GetLastHudCharaEdgeLineBuffer(), b);

    // Drops whatever was logged before, so that the two binds below are what the comparison sees.
    Qo::StandIn::ClearCommandLogs();
    // The answer says whether a real canvas was bound, but a bind is logged in either case. With
    // the switch on and no edge line texture, slot 3 gets the texture and slot 5 gets canvas 0.
    EXPECT_EQ(bridge->SetLastPostFxResultAsTexture(Context(), 3), c.available);
    EXPECT_EQ(bridge->SetLastHudCharaEdgeLineAsTexture(Context(), 5), c.edgeLineBound);
    std::vector<std::pair<int64_t, int64_t>> bound;
    for (const auto& entry : Qo::StandIn::GetCommandLog(0))
      if (entry.opcode == Qo::Eva::Opcode::SetCanvasTexture) bound.emplace_back(entry.i[0], entry.i[1]);
    const std::vector<std::pair<int64_t, int64_t>> expected = {
        {3, c.available != 0 ? texture : 0}, {5, c.edgeLineBound != 0 ? texture : 0}};
    EXPECT_EQ(bound, expected);
  }
  bridge->Finalize(1);
  EXPECT_TRUE(portfolio->Remove(static_cast<uint32_t>(texture), false));
  EXPECT_TRUE(portfolio->Remove(static_cast<uint32_t>(buffer), false));
}

// ---- shader constants ----

TEST_F(BridgeTest, DepthFactorConstantIsUploadedOnlyAfterThisFramesStateCommand) {
  Run(1);
  Qo::PostFx::PostFxDepthFactorShaderConstant constant;
  // No constant has been set for this frame, so the call has to log nothing at all instead of a
  // command with a null address.
  bridge->SetDepthMapDepthFactorShaderConstant(Context(), 5);
  EXPECT_EQ(LoggedCommands(), 0u);

  Peer::SetDepthFactorConstant(*bridge, &constant);
  bridge->SetDepthMapDepthFactorShaderConstant(Context(), 5);
  ASSERT_EQ(LoggedCommands(), 1u);
  const auto& entry = Qo::StandIn::GetCommandLog(0).back();
  EXPECT_EQ(entry.opcode, Qo::Eva::Opcode::SetPixelShaderConstantDirectF);
  EXPECT_EQ(entry.i[0], 5);
  EXPECT_EQ(entry.i[1], 1);
  // The command carries the address and not a copy of the values, which is why an address from an
  // earlier frame must not be used again.
  EXPECT_EQ(entry.pointer, &constant);

  // A new frame: last frame's command memory is gone by the time this frame plays.
  bridge->UpdateCurFramePostFxState();
  // The update has dropped the address, so the count stays at the one command from before.
  bridge->SetDepthMapDepthFactorShaderConstant(Context(), 5);
  EXPECT_EQ(LoggedCommands(), 1u);
}

// A getter may be registered and still have no camera to give. This case has to end in the default
// aspect just like having no getter.
const Qo::Eva::EmCamera* NoCamera() { return nullptr; }
// The getter takes no arguments, so the test's camera has to reach it through a global.
Qo::Eva::EmCamera* g_camera = nullptr;
const Qo::Eva::EmCamera* TestCamera() { return g_camera; }

TEST_F(BridgeTest, VelocityConstantTakesTheCameraAspectOrTheWideDefault) {
  Run(1);
  PostFxState_Pelta state;
  state.velocityScale = 0.75f;
  Peer::Modify(*bridge, state, 0);

  const Qo::Eva::EmCameraCreateDesc desc{1};
  g_camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &desc);
  ASSERT_NE(g_camera, nullptr);
  g_camera->SetAspect(1.25f);

  struct Case {
    Qo::PostFx::PostFxCameraGetter getter;
    float aspect;
  };
  // Without a camera the aspect is 16 to 9, written as 1.7777777. The real camera's 1.25 is far
  // enough from that to show which source was used.
  const Case cases[] = {{nullptr, 1.7777777f}, {&NoCamera, 1.7777777f}, {&TestCamera, 1.25f}};
  for (const Case& c : cases) {
    bridge->SetPostFxCameraGetterCallback(c.getter);
    bridge->SetVelocityMapShaderConstant(Context(), 12);
    // Fetched again in each round, because the log grows with each call and an older reference
    // might no longer be valid.
    const auto& entry = Qo::StandIn::GetCommandLog(0).back();
    ASSERT_EQ(entry.opcode, Qo::Eva::Opcode::SetVertexShaderConstantF);
    EXPECT_EQ(entry.i[0], 12);
    float values[4];
    // Has to hold before the copy below, which reads four floats from the logged bytes.
    ASSERT_EQ(entry.data.size(), sizeof(values));
    std::memcpy(values, entry.data.data(), sizeof(values));
    EXPECT_EQ(values[0], 0.1f);
    EXPECT_EQ(values[1], c.aspect);
    EXPECT_EQ(values[2], 0.75f);
    EXPECT_EQ(values[3], 1.0f);
  }
  // The camera was made after the baseline was taken, so it must be released before TearDown. The
  // bridge still has TestCamera as its getter, and clearing the global makes that answer null
  // instead of a released camera.
  g_camera->Release();
  g_camera = nullptr;
}

TEST_F(BridgeTest, DepthAndVelocityUseFollowTheActiveScreensSwitches) {
  EXPECT_EQ(bridge->UsesOptimizedDepthFactor(), 0);  // no states before Initialize
  Run(2);
  struct Case {
    uint8_t depthOfField, motionBlur;
    int optimized, velocity;
  };
  // Velocity follows motion blur alone, while the optimised depth factor is used when either
  // switch is on: depth of field alone gives 1 and 0, motion blur alone gives 1 and 1.
  const Case cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 1, 1}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    PostFxState_Pelta state;
    state.depthOfFieldEnable = c.depthOfField;
    state.motionBlurEnable = c.motionBlur;
    Peer::Modify(*bridge, state, 1);
    // Screen 0 keeps the default state with both effects off. The answers must therefore change
    // with the active screen, which the last check confirms after switching back.
    Peer::Modify(*bridge, PostFxState_Pelta{}, 0);
    bridge->SetActiveScreen(1);
    EXPECT_EQ(bridge->UsesOptimizedDepthFactor(), c.optimized);
    EXPECT_EQ(bridge->UsesVelocity(), c.velocity);
    bridge->SetActiveScreen(0);
    EXPECT_EQ(bridge->UsesOptimizedDepthFactor(), 0);
  }
}

}  // namespace
