// The frame's steps that reach the scene: the host's drawing callback, the previous camera the
// post-effect bridge needs, the system time of the pre-distortion drawing, the cameras the bridge
// reads, the divided-screen flip, and the particles' glare hooks. Each is driven through a real
// frame of the render pass (with the software device where the bridge draws), with a scene the
// test constructs and without one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "EngineScreen.h"
#include "../kit_posteffect/PostEffectFixture.h"
#include "massptcl/MassiveParticlesInterface.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Command.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Heap.h"
#include "qocore/ShaderContext.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/RenderTaskProcedures.h"
#include "scene/LightingInterface.h"
#include "scene/Scene.h"

namespace Qo::PostFx {

// Reads what the bridge keeps to itself.
class PostFxInterfaceTestPeer {
 public:
  static int ScreenNum(const PostFxInterface& bridge) { return bridge.config.screenNum; }
  static const PostFxCameraState& Camera(const PostFxInterface& bridge) { return bridge.cameraState; }
};

}  // namespace Qo::PostFx

namespace {

using Qo::Eva::EmCamera;
using Qo::Eva::Opcode;
using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::GameRenderPassState;
using Qo::Game::Common::GameRenderPassStateMgr;
using Qo::Game::Common::LightingInterface;
using Qo::Game::Common::Scene;
using Qo::Game::Common::ScreenDivisionParam;
using Qo::MassPtcl::MassiveParticlesInterface;
using Qo::PostFx::PostFxInterface;
using Peer = Qo::PostFx::PostFxInterfaceTestPeer;

constexpr uint32_t kWidth = 64, kHeight = 36;

class FrameProbe : public GameRenderPass {
 public:
  using GameRenderPass::stateMgr;
};

// A state manager with two screens, as a divided-screen host would have it (the module's own
// manager never raises its count above one).
class TwoScreenStateMgr : public GameRenderPassStateMgr {
 public:
  TwoScreenStateMgr() { screenNum = 2; }
};

// Counts the host draws the scene hands it.
struct CountingFunctor : Qo::RenderPass::IRenderingFunctor {
  void Render(Qo::Eva::EmDrawContext* context, uint32_t pass) override {
    lastContext = context;
    passes.push_back(pass);
  }
  Qo::Eva::EmDrawContext* lastContext = nullptr;
  std::vector<uint32_t> passes;
};

struct CameraSettings {
  Qo::Eva::EmVector position, interest;
  float fovY, aspect, nearClip, farClip;
};

Qo::Eva::EmDrawContext* Context() { return Qo::Eva::EmDraw::GetInstance()->GetContext(0); }

struct FrameSceneTest : PostEffectInitTest {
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
    // The host gives its scene up before the frame, after the device has played its last frame.
    scene.reset();
    delete frame;
    frame = nullptr;
    EXPECT_EQ(Scene::GetInstancePtr(), nullptr);
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), heapBlocksBefore);
    EXPECT_EQ(Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount(), 0u);
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    PostEffectInitTest::TearDown();
  }

  Scene& MakeScene() {
    scene = std::make_unique<Scene>();
    return *scene;
  }

  void StartWithPostEffects() {
    GameRenderPassState state;
    state.postEffectEnable = 1;
    frame->GetGRPStateMgr()->UpdateState(state);
    frame->Start(0);
  }

  // One frame in the host's order, played by the device.
  void RenderFrame() {
    frame->BeginRenderPass();
    frame->BeginRender(1);
    frame->OnRender();
    frame->EndRender();
    frame->EndRenderPass();
    Qo::GE::Engine::GetInstance()->Playback();
    frame->OnSync();
    frame->OnSyncRender();
  }

  static uint32_t ColourHandle(uint32_t id) {
    const Qo::RenderPass::CanvasInfo* info =
        Qo::RenderPass::GetCanvasHelper()->GetCanvasInfoList().GetColorBufferInfo(id);
    return info != nullptr ? info->GetHandle() : 0xFFFFFFFFu;
  }

  // The commands recorded on context 0 since `first`.
  static std::vector<Qo::Eva::CommandEntry> RecordedSince(size_t first) {
    const auto& log = Qo::StandIn::GetCommandLog(0);
    return {log.begin() + static_cast<std::ptrdiff_t>(first), log.end()};
  }

  size_t heapBlocksBefore = 0;
  FrameProbe* frame = nullptr;
  std::unique_ptr<Scene> scene;
};

// The scene keeps the host's callback from an initialised frame on, never owns it, and gives it
// back at the frame's request; without an initialised frame or without a scene nothing happens.
TEST_F(FrameSceneTest, TheHostsCallbackIsKeptByTheSceneOfAnInitialisedFrame) {
  CountingFunctor functor;
  // No scene: nobody to hand the callback to, and nothing to take back.
  ASSERT_EQ(frame->Initialize(), 0);
  frame->RegistRenderCallback(&functor);
  frame->UnregistRenderCallback();
  frame->Finalize();

  Scene& s = MakeScene();
  frame->RegistRenderCallback(&functor);  // the frame is not initialised
  s.Render(Context(), 3);
  EXPECT_TRUE(functor.passes.empty());

  ASSERT_EQ(frame->Initialize(), 0);
  frame->RegistRenderCallback(&functor);
  s.Render(Context(), 7);
  EXPECT_EQ(functor.passes, std::vector<uint32_t>{7});
  EXPECT_EQ(functor.lastContext, Context());

  // The host's functor is not the scene's to destroy (a stack object here: destroying it would be
  // reported by the sanitizer).
  frame->UnregistRenderCallback();
  s.Render(Context(), 8);
  EXPECT_EQ(functor.passes, std::vector<uint32_t>{7});

  // A finalised frame hands nothing over.
  frame->Finalize();
  frame->RegistRenderCallback(&functor);
  s.Render(Context(), 9);
  EXPECT_EQ(functor.passes, std::vector<uint32_t>{7});

  // ... and takes nothing back.
  ASSERT_EQ(frame->Initialize(), 0);
  frame->RegistRenderCallback(&functor);
  frame->Finalize();
  frame->UnregistRenderCallback();
  s.Render(Context(), 10);
  EXPECT_EQ(functor.passes, (std::vector<uint32_t>{7, 10}));
}

// Initialising the bridge switches the scene's previous camera and its managing on; finalising it
// switches the camera off and leaves the managing. An initialisation that does nothing (no bridge
// yet, a screen count the bridge cannot hold) leaves the scene alone too.
TEST_F(FrameSceneTest, PostEffectsSwitchTheScenesPreviousCamera) {
  Scene& s = MakeScene();
  frame->InitializePostFx(60.0f, 1);  // no bridge before the frame is initialised
  EXPECT_EQ(s.IsPrevCameraEnabled(), 0);
  EXPECT_EQ(s.IsPrevCameraManaged(), 0);

  ASSERT_EQ(frame->Initialize(), 0);
  EXPECT_EQ(s.IsPrevCameraEnabled(), 1);
  EXPECT_EQ(s.IsPrevCameraManaged(), 1);

  frame->FinalizePostFx();
  EXPECT_EQ(s.IsPrevCameraEnabled(), 0);
  EXPECT_EQ(s.IsPrevCameraManaged(), 1);

  frame->InitializePostFx(60.0f, 0);  // a screen count the bridge cannot hold
  EXPECT_EQ(s.IsPrevCameraEnabled(), 0);

  s.EnablePrevCameraManaging(0);
  frame->InitializePostFx(60.0f, 2);
  EXPECT_EQ(s.IsPrevCameraEnabled(), 1);
  EXPECT_EQ(s.IsPrevCameraManaged(), 1);

  // The frame's Finalize gives the bridge up, and with it the previous camera.
  frame->Finalize();
  EXPECT_EQ(s.IsPrevCameraEnabled(), 0);

  // Without a scene both run as before.
  scene.reset();
  ASSERT_EQ(frame->Initialize(), 0);
  EXPECT_EQ(PostFxInterface::GetInstance().IsInitialized(), 1);
  frame->FinalizePostFx();
  EXPECT_EQ(PostFxInterface::GetInstance().IsInitialized(), 0);
}

// The bridge's pre-distortion hook uploads the scene's system time to VS c52; without a scene or
// without a context it records nothing.
TEST_F(FrameSceneTest, PreDistortionHookUploadsTheScenesSystemTime) {
  ASSERT_EQ(frame->Initialize(), 0);
  size_t first = Qo::StandIn::GetCommandLog(0).size();
  GameRenderPass::OnPreDistortionUserFunc(Context());
  EXPECT_TRUE(RecordedSince(first).empty());

  Scene& s = MakeScene();
  s.UpdateSystemTime(1.25f);
  s.UpdateSystemTime(2.5f);
  first = Qo::StandIn::GetCommandLog(0).size();
  GameRenderPass::OnPreDistortionUserFunc(nullptr);
  EXPECT_TRUE(RecordedSince(first).empty());
  GameRenderPass::OnPreDistortionUserFunc(Context());
  const std::vector<Qo::Eva::CommandEntry> recorded = RecordedSince(first);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].opcode, Opcode::SetVertexShaderConstantF);
  EXPECT_EQ(recorded[0].i[0], 52);
  float values[4] = {};
  ASSERT_EQ(recorded[0].data.size(), sizeof(values));
  std::memcpy(values, recorded[0].data.data(), sizeof(values));
  EXPECT_EQ(values[0], 3.75f);
  EXPECT_EQ(values[1], 0.0f);
  EXPECT_EQ(values[2], 0.0f);
  EXPECT_EQ(values[3], 0.0f);
}

// The bridge reads the scene's main camera and the scene's camera of the previous frame through
// the frame's getters; a frame hands both to the camera state the kit receives.
TEST_F(FrameSceneTest, TheBridgeReadsTheScenesCameras) {
  EXPECT_EQ(Qo::Game::Common::getMainCameraForPostFx(), nullptr);
  EXPECT_EQ(Qo::Game::Common::getMainPrevCameraForPostFx(), nullptr);

  ASSERT_EQ(frame->Initialize(), 0);
  Scene& s = MakeScene();
  EXPECT_EQ(Qo::Game::Common::getMainCameraForPostFx(), s.GetMainCamera());
  EXPECT_EQ(Qo::Game::Common::getMainPrevCameraForPostFx(), s.GetMainPrevCamera());
  ASSERT_NE(s.GetMainCamera(), nullptr);
  ASSERT_NE(s.GetMainPrevCamera(), s.GetMainCamera());

  const CameraSettings main{{0.0f, 2.0f, -10.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, 0.8f, 1.5f, 0.5f, 300.0f};
  const CameraSettings previous{{3.0f, 1.0f, -8.0f, 1.0f}, {0.0f, 0.5f, 0.0f, 1.0f}, 0.6f, 2.0f, 1.0f, 100.0f};
  for (const auto& [settings, set] :
       {std::pair{main, &Scene::SetMainCamera}, std::pair{previous, &Scene::SetMainPrevCamera}}) {
    const Qo::Eva::EmCameraCreateDesc desc{1};
    EmCamera* camera = EmCamera::Instantiate(nullptr, -1, nullptr, &desc);
    ASSERT_NE(camera, nullptr);
    camera->SetPosition(settings.position);
    camera->SetInterest(settings.interest);
    camera->SetUpVector({0.0f, 1.0f, 0.0f, 0.0f});
    camera->SetFovY(settings.fovY);
    camera->SetAspect(settings.aspect);
    camera->SetNearClip(settings.nearClip);
    camera->SetFarClip(settings.farClip);
    ASSERT_TRUE(camera->Calculate());
    (s.*set)(camera);
    camera->Release();
  }

  StartWithPostEffects();
  RenderFrame();  // sets the kit context up
  RenderFrame();  // hands the kit its state, cameras included
  const PostFxInterface& bridge = PostFxInterface::GetInstance();
  const Qo::PostFx::PostFxCameraState& given = Peer::Camera(bridge);
  EXPECT_EQ(given.fovY, main.fovY);
  EXPECT_EQ(given.aspect, main.aspect);
  EXPECT_EQ(given.nearClip, main.nearClip);
  EXPECT_EQ(given.farClip, main.farClip);
  EXPECT_EQ(given.prevFovY, previous.fovY);
  EXPECT_EQ(given.prevAspect, previous.aspect);
  EXPECT_EQ(given.prevNearClip, previous.nearClip);
  EXPECT_EQ(given.prevFarClip, previous.farClip);
  EXPECT_EQ(std::memcmp(&given.prevViewMatrix, &s.GetMainPrevCamera()->GetViewMatrix(), sizeof(Qo::Eva::EmMatrix)), 0);
  EXPECT_NE(std::memcmp(&given.prevViewMatrix, &s.GetMainCamera()->GetViewMatrix(), sizeof(Qo::Eva::EmMatrix)), 0);
}

// The particles' hooks switch the glare set around their draw: the effects' glare parameters of
// the scene before it, the scene's own after it. Without a scene only the set switches.
TEST_F(FrameSceneTest, ParticleGlareHooksChooseTheScenesGlareParameters) {
  ASSERT_EQ(frame->Initialize(), 0);
  GameRenderPassState state;
  state.massiveParticlesEnable = 1;
  frame->GetGRPStateMgr()->UpdateState(state);
  frame->Start(0);
  const MassiveParticlesInterface& particles = MassiveParticlesInterface::GetInstance();
  ASSERT_TRUE(particles.GetBeforeRenderHook());
  ASSERT_TRUE(particles.GetAfterRenderHook());

  // What a hook records: the glare outputs it switches (enable word and, from the scene's
  // parameters, scalar0, colour and scalar1) and the glare sets it applies.
  struct Recorded {
    std::vector<std::vector<float>> glareParameters;
    std::vector<int64_t> glareEnables, glareSets;
  };
  auto run = [](const MassiveParticlesInterface::RenderHook& hook) {
    const size_t first = Qo::StandIn::GetCommandLog(0).size();
    hook(Context());
    Recorded r;
    for (const Qo::Eva::CommandEntry& entry : RecordedSince(first)) {
      if (entry.opcode == Opcode::SetMrtGlareEnable) {
        r.glareEnables.push_back(entry.i[0]);
        r.glareParameters.emplace_back(entry.f.begin(), entry.f.begin() + entry.floatCount);
      } else if (entry.opcode == Opcode::ApplyMrtGlare) {
        r.glareSets.push_back(entry.i[0]);
      } else {
        ADD_FAILURE() << "unexpected command " << static_cast<int>(entry.opcode);
      }
    }
    return r;
  };

  const Recorded beforeWithout = run(particles.GetBeforeRenderHook());
  const Recorded afterWithout = run(particles.GetAfterRenderHook());
  EXPECT_TRUE(beforeWithout.glareEnables.empty());
  EXPECT_TRUE(afterWithout.glareEnables.empty());
  EXPECT_EQ(beforeWithout.glareSets, std::vector<int64_t>{1});
  EXPECT_EQ(afterWithout.glareSets, std::vector<int64_t>{0});

  Scene& s = MakeScene();
  Qo::Game::Common::GlareParam sceneGlare, vfxGlare;
  sceneGlare.scalar0 = 0.25f;
  sceneGlare.color = {0.5f, 0.125f, 0.75f, 1.0f};
  sceneGlare.scalar1 = 2.0f;
  vfxGlare.scalar0 = 3.0f;
  vfxGlare.color = {0.0625f, 1.0f, 0.375f, 0.5f};
  vfxGlare.scalar1 = 0.875f;
  s.SetGlare(sceneGlare);
  s.SetGlareVFX(vfxGlare);
  auto words = [](const Qo::Game::Common::GlareParam& g) {
    return std::vector<float>{g.scalar0, g.color.r, g.color.g, g.color.b, g.color.a, g.scalar1};
  };

  const Recorded before = run(particles.GetBeforeRenderHook());
  EXPECT_EQ(before.glareEnables, std::vector<int64_t>{1});
  EXPECT_EQ(before.glareParameters, std::vector<std::vector<float>>{words(vfxGlare)});
  EXPECT_EQ(before.glareSets, std::vector<int64_t>{1});
  EXPECT_EQ(Context()->GetShaderContext()->GetMrtGlareEnable(), 1);

  const Recorded after = run(particles.GetAfterRenderHook());
  EXPECT_EQ(after.glareEnables, std::vector<int64_t>{1});
  EXPECT_EQ(after.glareParameters, std::vector<std::vector<float>>{words(sceneGlare)});
  EXPECT_EQ(after.glareSets, std::vector<int64_t>{0});
}

// Flipping divided screens follows the scene's division: the screen advances, the bridge learns
// the screen count, the active screen and that screen's buffer, and the scene switches to the
// parameter set of the screen (it holds one: screen 0's rebinds its lights, others are refused).
TEST_F(FrameSceneTest, FlippingDividedScreensFollowsTheScenesDivision) {
  ASSERT_EQ(frame->Initialize(), 0);
  Scene& s = MakeScene();
  s.Initialize();
  LightingInterface& lighting = LightingInterface::GetInstance();
  Qo::Eva::EmLight* const mainLight = s.GetLight(0);
  Qo::Eva::EmLight* const bgLight = s.GetLight(2);
  ASSERT_NE(mainLight, nullptr);
  ASSERT_NE(bgLight, nullptr);
  ScreenDivisionParam division;
  division.division = 2;
  s.SetScreenDivision(division);
  // Undoes what switching to set 0 does, so that each flip shows whether it switched.
  auto unbind = [&] {
    lighting.SetMainCharaLight(nullptr);
    lighting.DisableLight(bgLight, 1);
  };

  unbind();
  EXPECT_EQ(frame->FlipDividedScreenFrame(), 0u) << "nothing flips before Start";
  EXPECT_EQ(lighting.GetMainCharaLight(), nullptr);

  StartWithPostEffects();
  RenderFrame();  // the kit context gets ready, so the bridge takes an active screen
  PostFxInterface& bridge = PostFxInterface::GetInstance();
  ASSERT_EQ(bridge.IsContextInitialized(), 1);
  *frame->GetGRPStateMgr() = TwoScreenStateMgr();

  for (unsigned int screen : {1u, 0u, 1u, 0u}) {
    SCOPED_TRACE(screen);
    unbind();
    EXPECT_EQ(frame->FlipDividedScreenFrame(), screen);
    EXPECT_EQ(frame->GetDevidedScreenIndex(), screen);
    EXPECT_EQ(Peer::ScreenNum(bridge), 2);
    EXPECT_EQ(bridge.GetActiveScreen(), screen);
    // Both screens render into buffer 0 of the manager: "Main Frame", not the bridge's own
    // choice for screen 1 (buffer 1, which the frame leaves without a canvas).
    EXPECT_EQ(bridge.GetScreenOutputCBuffer(), ColourHandle(235));
    EXPECT_EQ(lighting.GetMainCharaLight(), screen == 0 ? mainLight : nullptr);
    EXPECT_EQ(lighting.IsLightEnable(bgLight, 1), screen == 0 ? 1 : 0);
    EXPECT_EQ(s.GetSceneParameterId(), 0u);
  }

  // Back to one screen: the manager and the bridge follow, and the screen is 0 again.
  *frame->GetGRPStateMgr() = TwoScreenStateMgr();
  frame->FlipDividedScreenFrame();  // screen 1
  division.division = 1;
  s.SetScreenDivision(division);
  unbind();
  EXPECT_EQ(frame->FlipDividedScreenFrame(), 0u);
  EXPECT_EQ(frame->GetGRPStateMgr()->GetScreenNum(), 1u);
  EXPECT_EQ(Peer::ScreenNum(bridge), 1);
  EXPECT_EQ(bridge.GetActiveScreen(), 0u);
  EXPECT_EQ(lighting.GetMainCharaLight(), mainLight);

  frame->Stop();
  s.Finalize();
}

}  // namespace
