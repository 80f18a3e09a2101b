// Seeded sequences of the frame's whole life as a host drives it, with frames between: the frame's
// and its parts' initialisers and finalisers (the frame's also again in place), starts and stops,
// device losses and resets (with a host command registered, other life calls made or a new back
// buffer taken while the device is gone), rate and state changes, screen flips, capture requests,
// and toon units, toon lights, portraits and decals acquired, released and freed in bulk. After
// every step: no hazard on the device, no call or draw refused, nothing drawn from or into a canvas
// without device objects, every pool holds what the host holds (nothing held twice), the captures
// report exactly what they copied, and everything the host set before a reset still holds. The host
// renders each of its portraits and draws each of its decals' carving in every frame. At the end
// the pictures of the host's portraits (the atlas canvases it binds, and their coordinates) and of
// its decals (the main depth and stencil they carve) and the last frame equal, byte for byte, those
// of a fresh module given the same settings, portraits and decals.
// The optimised build runs many seeds, the sanitizer build a few.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../kit_posteffect/PostEffectFixture.h"
#include "EngineScreen.h"
#include "FrameWorld.h"
#include "SanitizedBuild.h"
#include "TextureReadBack.h"
#include "d3d11sw.h"
#include "dyntoon/DynToonLightInterface.h"
#include "dyntoon/DynToonModel.h"
#include "dyntoon/DynToonRendererInterface.h"
#include "postfx/PostFxInterface.h"
#include "ppfxEntry.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Heap.h"
#include "qocore/Object.h"
#include "qocore/Technique.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassInterface.h"
#include "scene/DecalManager.h"
#include "scene/PortraitManager.h"
#include "scene/Scene.h"
#include "scene/SceneDynToonLightManager.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

namespace frame_life_sequence_test {

using Qo::DynToon::DynToonContainer;
using Qo::DynToon::DynToonLightInterface;
using Qo::DynToon::DynToonRendererInterface;
using Qo::DynToon::DynToonRUController;
using Qo::Game::Common::DecalManager;
using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::GameRenderPassState;
using Qo::Game::Common::MainFrameCanvasTag;
using Qo::Game::Common::MainFrameCapture;
using Qo::Game::Common::PortraitManager;
using Qo::Game::Common::Scene;
using Qo::Game::Common::SceneDynToonLightManager;
using Qo::PostFx::PostFxInterface;
using Qo::PostFx::PostFxState_Pelta;

constexpr uint32_t kWidth = 64, kHeight = 36;
constexpr int32_t kVertexColourTechnique = 50;
// The frame opens the stage's opaque pass on the main scene before this sub-scene and closes it
// within it (at pass 5).
constexpr int32_t kHostOpaqueSubScene = 29;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kPortraitNone = Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID;
// A unit of a toon model (a light's too) holds a canvas for each of its texture slots.
constexpr size_t kCanvasesPerUnit = Qo::DynToon::DynToonRenderingUnitDytc::TEX_SLOT_NUM;
constexpr MainFrameCanvasTag kTags[] = {Qo::Game::Common::MAIN_FRAME_CANVAS_TAG_0,
                                        Qo::Game::Common::MAIN_FRAME_CANVAS_TAG_1};

// Everything the host sets and a fresh module is given the same way.
struct Settings {
  float rate = 60.0f;
  float focus = 2.0f;
  float exposure = 1.0f;
  uint32_t quadColour = 0xFFFF8040u;
};

// A host that draws one small vertex-coloured quad whenever the frame asks it to.
struct QuadHost : Qo::RenderPass::IRenderingFunctor {
  void Render(Qo::Eva::EmDrawContext* context, uint32_t /*index*/) override {
    Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, kVertexColourTechnique);
    const Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    Qo::RenderPass::DrawRectangleColor(context, framework->GetClientWidth(), framework->GetClientHeight(), 20.0f, 12.0f,
                                       6.0f, 4.0f, colour);
  }
  uint32_t colour = 0xFFFF8040u;
};

int hostCommandCalls = 0;
uint32_t HostCommand(const uint64_t* /*command*/) {
  ++hostCommandCalls;
  return 0;
}

// A toon model of one cluster with one tone: what a unit or a light draws from.
DynToonContainer* MakeToonContainer(uint32_t colour) {
  DynToonContainer* container = DynToonContainer::Instantiate(nullptr, -1, nullptr);
  if (container == nullptr) return nullptr;
  const uint32_t cluster = container->CreateAddDynToonCluster();
  if (container->GetToonCluster(cluster) != nullptr) {
    container->GetToonCluster(cluster)->GetBlock(0).GetLine(0).CreateAddTone({0.0f, 1.0f, colour});
  }
  return container;
}

struct ToonUnit {
  DynToonContainer* container = nullptr;
  std::unique_ptr<DynToonRUController> controller;
  uint32_t texture = kNone;
};

struct ToonLight {
  int32_t id = -1;
  DynToonContainer* container = nullptr;
  bool hasUnit = true;  // until the host frees every unit at once
};

struct Decal {
  int handle = -1;
  DecalManager::DCUParam param;
};

struct Portrait {
  uint32_t handle = kPortraitNone;
  uint32_t canvas = kNone;
  uint32_t colour = 0xFF808080u;  // the figure the host draws for it
};

// The portrait's figure: a quad of the portrait's own colour, drawn in the portrait's colour pass.
void DrawPortraitFigure(void* userData, Qo::Eva::EmDrawContext* context) {
  const auto* portrait = static_cast<const Portrait*>(userData);
  Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, kVertexColourTechnique);
  const Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
  Qo::RenderPass::DrawRectangleColor(context, framework->GetClientWidth(), framework->GetClientHeight(), 10.0f, 8.0f,
                                     3.0f, 2.0f, portrait->colour);
}

// The decals' volume: a closed box of 12 triangles in clip space (the host draws it with an identity
// transform) over the middle of the picture, reaching through the far plane: its far faces are
// clipped, so each decal's carving leaves its own count in the stencil and one decal drawn too
// often or too few shows.
constexpr float kIdentityRows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
Qo::Eva::EmObjectDesc DecalBox() {
  Qo::Eva::EmObjectDesc desc;
  for (int i = 0; i < 8; ++i)
    desc.positions.push_back({(i & 1) ? 0.5f : -0.4f, (i & 2) ? 0.45f : -0.35f, (i & 4) ? 1.4f : 0.3f});
  const uint16_t faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  for (const auto& f : faces) {
    for (uint16_t index : {f[0], f[1], f[2], f[0], f[2], f[3]}) desc.indices.push_back(index);
  }
  return desc;
}

// What the host reads of its portraits and decals after a frame.
struct HeldPictures {
  std::vector<std::vector<uint8_t>> portraits;  // each portrait's atlas canvas, in the host's order
  std::vector<Qo::Game::Common::PortraitData> coordinates;
  std::vector<int> rendered;
  std::vector<uint8_t> carving;  // the main depth and stencil
};

using frameworld::Faults;

struct FrameLifeMachineTest : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    frameworld::BringUpEngine(device.Get(), context.Get(), kWidth, kHeight);
    ASSERT_FALSE(HasFatalFailure());
    aids = d3d11sw::GetTestAids(device.Get());
    ASSERT_NE(aids, nullptr);
    heapBlocksBefore = Qo::HeapDebug::GetLiveBlockCount();
    camera = frameworld::MakeCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetAspect(static_cast<float>(kWidth) / static_cast<float>(kHeight));
    ASSERT_TRUE(camera->Calculate());
  }

  void TearDown() override {
    TearDownWorld();
    if (camera != nullptr) camera->Release();
    camera = nullptr;
    for (uint32_t id : hostCommands) EXPECT_TRUE(Qo::GE::Engine::GetInstance()->RemoveUserCommand(id));
    hostCommands.clear();
    EXPECT_EQ(hostCommandCalls, 0) << "nothing recorded the host's command";
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), heapBlocksBefore);
    EXPECT_EQ(Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount(), 0u);
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    PostEffectInitTest::TearDown();
  }

  // ---- the world: frame, scene and what the host holds ----

  // The frame's and the scene's set-up as a host runs it, then the host's settings.
  void BringUp() {
    frame = new (nullptr, -1, nullptr) GameRenderPass();
    ASSERT_NE(frame, nullptr);
    BringUpFrame();
  }

  void BringUpFrame() {
    ASSERT_EQ(frame->Initialize(), 0);
    frame->InitializeDecal();
    frame->InitializePortrait();
    scene = new Scene();
    scene->Initialize();
    scene->Start();
    frame->RegistRenderCallback(&host);
    frame->SetFrameRate(settings.rate);
    ApplyPostFxState();
    GameRenderPassState state;
    frame->GetGRPStateMgr()->GetCurrentState(state);
    state.postEffectEnable = state.dynToonEnable = state.decalEnable = 1;
    frame->GetGRPStateMgr()->UpdateState(state);
    frame->Start(0);
    ASSERT_NE(frame->IsStarted(), 0);
    captureSource = ColourHandle(Qo::Game::Common::RENDER_COLOR_BUFFER_MAIN_SCENE);
    frame->GetMainFrameCapture().MakeTask(captureSource);
    ToonBaseline();
  }

  // The toon canvases and light sources the frame and the scene hold for themselves.
  void ToonBaseline() {
    DynToonRendererInterface* renderer = DynToonRendererInterface::GetInstancePtr();
    heldCanvasesOwn =
        renderer != nullptr ? renderer->GetHeldCanvasCount() - kCanvasesPerUnit * (units.size() + lights.size()) : 0;
    DynToonLightInterface* lightPool = DynToonLightInterface::GetInstancePtr();
    lightsInUseOwn = lightPool != nullptr
                         ? lightPool->GetInUseCount(DynToonLightInterface::LIGHT_SRC_IMPL_BASIC) - lights.size()
                         : 0;
  }

  // Gives back everything the host holds, in the host's order.
  void ReleaseHeld() {
    lights.clear();  // the manager's lights first: they draw from their containers
    if (SceneDynToonLightManager* manager = SceneDynToonLightManager::GetInstancePtr())
      manager->RemoveAllLightSource();
    for (DynToonContainer* container : lightContainers) container->Uninstantiate();
    lightContainers.clear();
    for (ToonUnit& unit : units) {
      unit.controller.reset();
      if (unit.container != nullptr) unit.container->Uninstantiate();
    }
    units.clear();
    if (PortraitManager* manager = PortraitManager::GetInstancePtr()) {
      for (const Portrait& p : portraits) manager->ReleasePortraitUnit(p.handle);
    }
    portraits.clear();
    if (DecalManager* manager = DecalManager::GetInstancePtr()) manager->ReleaseAllDecalControlUnit();
    decals.clear();
  }

  // The host's way down: its units, the callback, the schedule, the scene, the frame's parts.
  void TakeDownFrame() {
    ReleaseHeld();
    TakeDownFrameOnly();
  }
  void TakeDownFrameOnly() {
    if (frame == nullptr) return;
    frame->UnregistRenderCallback();
    if (frame->IsStarted() != 0) frame->Stop();
    if (scene != nullptr) {
      scene->Finalize();
      delete scene;
      scene = nullptr;
    }
    frame->Finalize();
  }

  void TearDownWorld() {
    TakeDownFrame();
    delete frame;
    frame = nullptr;
    expectedCaptured[0] = expectedCaptured[1] = false;
  }

  void ApplyPostFxState() {
    Qo::PostFx::PostFxPeltaStateMgr* manager = frame->GetPostFxStateMgr();
    if (manager == nullptr) return;
    PostFxState_Pelta state;
    state.focusDistance = settings.focus;
    state.exposure = settings.exposure;
    manager->setState(state, 0);
  }

  static uint32_t ColourHandle(uint32_t id) {
    const Qo::RenderPass::CanvasHelperBase* helper = Qo::RenderPass::GetCanvasHelper();
    if (helper == nullptr) return kNone;
    const Qo::RenderPass::CanvasInfo* info = helper->GetCanvasInfoList().GetColorBufferInfo(id);
    return info != nullptr ? info->GetHandle() : kNone;
  }

  // ---- frames ----

  void RenderFrame() {
    frameworld::DriveFrame(frame, scene, camera, [&](Qo::Eva::EmDrawContext* draw, Qo::Eva::EmGeDeviceContext* gdc) {
      // The host's own opaque drawing into the main scene, between the frame's opening and closing
      // of the stage's opaque pass.
      gdc->PushPriority();
      gdc->ApplyPrioritySet(0, kHostOpaqueSubScene, 1, 0);
      host.Render(draw, 0);
      gdc->PopPriority();
      // The host's portraits, one render lock at a time, and its decals' carving.
      if (PortraitManager* manager = PortraitManager::GetInstancePtr()) {
        for (Portrait& p : portraits) {
          Qo::Game::Common::PortraitRenderingSetupParam setup;
          setup.colorCallback = {&p, DrawPortraitFigure};
          EXPECT_EQ(manager->SetupPortraitRendering(p.handle, setup), 1) << "portrait " << p.handle;
          EXPECT_EQ(manager->RenderPortrait(draw, p.handle), 1) << "portrait " << p.handle;
          manager->ClearPortraitRendering(p.handle);
        }
      }
      Qo::Eva::EmObject decalMesh(DecalBox());
      if (DecalManager* manager = DecalManager::GetInstancePtr(); manager != nullptr && !decals.empty()) {
        manager->BeginDrawCarvingDecal(draw, 0);
        gdc->SetVertexShaderConstantF(0, kIdentityRows, 4);
        for (const Decal& d : decals) manager->DrawCarvingDecal(draw, &decalMesh, d.handle);
        manager->EndDrawCarvingDecal(draw, 0);
      }
    });
    // A request made before this frame was served by it.
    for (int t = 0; t < 2; ++t) {
      if (!pendingCapture[t]) continue;
      expectedCaptured[t] = copiedThisFrame[t] = true;
      pendingCapture[t] = false;
    }
  }

  std::vector<uint8_t> BackBuffer() {
    ID3D11Texture2D* texture = Qo::GE::Engine::GetInstance()->GetBackBufferTexture();
    EXPECT_NE(texture, nullptr);
    return texture != nullptr ? readback::Bytes(context.Get(), texture) : std::vector<uint8_t>{};
  }
  std::vector<uint8_t> CanvasBytes(uint32_t handle) {
    const Qo::Eva::EmCanvas* canvas = Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(handle);
    EXPECT_TRUE(canvas != nullptr && canvas->GetTexture() != nullptr) << "canvas " << handle;
    if (canvas == nullptr || canvas->GetTexture() == nullptr) return {};
    return readback::Bytes(context.Get(), canvas->GetTexture());
  }

  Faults CountFaults() const { return frameworld::CountFaults(aids); }

  // ---- the checks after every step ----

  // Two frames (the first may set the kit up again), then what every settled frame shows.
  void ExpectSettledFrames() {
    copiedThisFrame[0] = copiedThisFrame[1] = false;
    RenderFrame();
    RenderFrame();
    PostFxInterface& bridge = PostFxInterface::GetInstance();
    EXPECT_EQ(bridge.IsContextInitialized(), 1);
    ASSERT_NE(PPFX::s_pSinglePostEffect, nullptr);
    EXPECT_FLOAT_EQ(PPFX::s_pSinglePostEffect->m_fFrameTime, 1.0f / settings.rate);
    EXPECT_EQ(frame->GetFrameRate(), settings.rate);
    ExpectHeldStillHeld();
    ExpectCapturesAsCopied();
  }

  // Everything the host set or holds is still there, once each.
  void ExpectHeldStillHeld() {
    PostFxState_Pelta state;
    ASSERT_NE(frame->GetPostFxStateMgr(), nullptr);
    frame->GetPostFxStateMgr()->getState(state, 0);
    EXPECT_EQ(state.focusDistance, settings.focus);
    EXPECT_EQ(state.exposure, settings.exposure);

    DynToonRendererInterface& renderer = DynToonRendererInterface::GetInstance();
    std::set<uint32_t> textures;
    for (const ToonUnit& unit : units) {
      EXPECT_EQ(unit.controller->IsTRUAttached(), 1);
      EXPECT_EQ(unit.controller->GetTexture(), unit.texture) << "a toon unit lost its canvas";
      EXPECT_TRUE(textures.insert(unit.controller->GetTexture()).second) << "one toon canvas held twice";
    }
    SceneDynToonLightManager& lightManager = SceneDynToonLightManager::GetInstance();
    size_t lightUnits = 0;
    for (const ToonLight& light : lights) {
      EXPECT_NE(lightManager.GetLightSource(light.id), nullptr) << "toon light " << light.id;
      const DynToonRUController* controller = lightManager.GetDynToonRUController(light.id);
      EXPECT_NE(controller, nullptr) << "toon light " << light.id;
      if (controller == nullptr) continue;
      EXPECT_EQ(controller->IsTRUAttached(), light.hasUnit ? 1 : 0) << "toon light " << light.id;
      if (controller->IsTRUAttached() == 0) continue;
      ++lightUnits;
      EXPECT_TRUE(textures.insert(controller->GetTexture()).second) << "one toon canvas held twice";
    }
    EXPECT_EQ(renderer.GetHeldCanvasCount(), heldCanvasesOwn + kCanvasesPerUnit * (units.size() + lightUnits));
    EXPECT_EQ(DynToonLightInterface::GetInstance().GetInUseCount(DynToonLightInterface::LIGHT_SRC_IMPL_BASIC),
              lightsInUseOwn + lights.size());

    PortraitManager& portraitManager = PortraitManager::GetInstance();
    for (const Portrait& p : portraits) {
      EXPECT_EQ(portraitManager.GetPortraitCanvas(p.handle), p.canvas) << "portrait " << p.handle;
    }
    DecalManager& decalManager = DecalManager::GetInstance();
    for (const Decal& d : decals) {
      DecalManager::DCUParam now;
      ASSERT_EQ(decalManager.GetDecalControlUnitParam(now, d.handle), 1) << "decal " << d.handle;
      EXPECT_EQ(now.userValue, d.param.userValue);
      EXPECT_EQ(now.priority, d.param.priority);
    }
  }

  // A capture is reported exactly when the capture task copied a frame into it, and what it
  // reports is the source's picture.
  void ExpectCapturesAsCopied() {
    MainFrameCapture& capture = frame->GetMainFrameCapture();
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(capture.ExistCapture(kTags[t]), expectedCaptured[t] ? 1 : 0) << "capture " << t;
      if (!copiedThisFrame[t]) continue;
      EXPECT_EQ(CanvasBytes(capture.GetCanvasHandle(kTags[t])), CanvasBytes(captureSource)) << "capture " << t;
    }
  }

  // Whether the last set-up left a started frame (it stops at its first failure).
  bool Running() const { return frame != nullptr && frame->IsStarted() != 0 && scene != nullptr; }

  // Three frames with what the host holds given back, then the back buffer.
  std::vector<uint8_t> LastFrame() {
    ReleaseHeld();
    RenderFrame();
    RenderFrame();
    RenderFrame();
    return BackBuffer();
  }

  // Two frames with what the host holds, then its portraits' and decals' pictures.
  HeldPictures ReadHeldPictures() {
    RenderFrame();
    RenderFrame();
    HeldPictures pictures;
    PortraitManager& manager = PortraitManager::GetInstance();
    for (const Portrait& p : portraits) {
      pictures.portraits.push_back(CanvasBytes(manager.GetPortraitCanvas(p.handle)));
      pictures.coordinates.push_back(manager.GetPortraitCanvasUV(p.handle));
      pictures.rendered.push_back(manager.IsPortraitRendered(p.handle));
    }
    const Qo::RenderPass::CanvasInfo* depth =
        Qo::RenderPass::GetCanvasHelper()->GetCanvasInfoList().GetDepthBufferInfo(
            Qo::Game::Common::RENDER_DEPTH_BUFFER_MAIN_DEPTH);
    EXPECT_NE(depth, nullptr);
    if (depth != nullptr) pictures.carving = CanvasBytes(depth->GetHandle());
    return pictures;
  }

  static void ExpectSamePictures(const HeldPictures& last, const HeldPictures& fresh) {
    ASSERT_EQ(last.portraits.size(), fresh.portraits.size());
    for (size_t i = 0; i < last.portraits.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "portrait " << i);
      EXPECT_EQ(last.rendered[i], 1);
      EXPECT_EQ(last.rendered[i], fresh.rendered[i]);
      EXPECT_TRUE(last.portraits[i] == fresh.portraits[i]) << "the atlas canvas is unlike a fresh module's";
      EXPECT_EQ(std::memcmp(last.coordinates[i].uvs, fresh.coordinates[i].uvs, sizeof(last.coordinates[i].uvs)), 0)
          << "the cell's coordinates are unlike a fresh module's";
    }
    EXPECT_TRUE(last.carving == fresh.carving) << "the decals' carving is unlike a fresh module's";
  }

  // The host's portraits and decals, acquired again in its order with the same figures and values.
  void AcquireAgain(const std::vector<Portrait>& heldPortraits, const std::vector<Decal>& heldDecals) {
    for (const Portrait& p : heldPortraits) AcquirePortrait(0, p.colour);
    for (const Decal& d : heldDecals) AcquireDecal(d.param.userValue);
    EXPECT_EQ(portraits.size(), heldPortraits.size());
  }

  // The pictures of the host's portraits and decals and the last frame after the calls so far
  // equal, byte for byte, those of a fresh module set up with the same settings and given the same
  // portraits and decals; the world is the fresh one afterwards.
  void ExpectTheFreshModulesFrame() {
    const std::vector<Portrait> heldPortraits = portraits;
    const std::vector<Decal> heldDecals = decals;
    const HeldPictures lastHeld = ReadHeldPictures();
    const std::vector<uint8_t> last = LastFrame();
    TearDownWorld();
    BringUp();
    if (!Running()) return;
    AcquireAgain(heldPortraits, heldDecals);
    ExpectSamePictures(lastHeld, ReadHeldPictures());
    const std::vector<uint8_t> fresh = LastFrame();
    ASSERT_EQ(fresh.size(), size_t{kWidth} * kHeight * 4);
    // The host's quad shows on the frame: the comparison is of a picture, not of a cleared buffer.
    std::set<uint32_t> texels;
    for (size_t i = 0; i < fresh.size(); i += 4) {
      uint32_t texel = 0;
      std::memcpy(&texel, &fresh[i], 4);
      texels.insert(texel);
    }
    EXPECT_GE(texels.size(), 2u);
    ASSERT_EQ(last.size(), fresh.size());
    size_t differing = 0;
    for (size_t i = 0; i < last.size(); ++i) differing += last[i] != fresh[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "bytes of the last frame unlike a fresh module's";
  }

  // ---- the steps ----

  void AcquireToonUnit(uint32_t colour) {
    ToonUnit unit;
    unit.container = MakeToonContainer(colour);
    ASSERT_NE(unit.container, nullptr);
    unit.controller = std::make_unique<DynToonRUController>();
    ASSERT_EQ(DynToonRendererInterface::GetInstance().PrepareToonRenderingUnit(unit.controller.get(), unit.container), 1);
    unit.controller->SetMainCluster(0);
    unit.texture = unit.controller->GetTexture();
    units.push_back(std::move(unit));
  }
  void ReleaseToonUnit(size_t which) {
    ToonUnit& unit = units[which];
    unit.controller.reset();
    unit.container->Uninstantiate();
    units.erase(units.begin() + static_cast<std::ptrdiff_t>(which));
  }
  void AcquireToonLight(uint32_t colour) {
    ToonLight light;
    light.container = MakeToonContainer(colour);
    ASSERT_NE(light.container, nullptr);
    light.id = SceneDynToonLightManager::GetInstance().CreateAddLightSourceBasicFromDynTC(light.container);
    if (light.id < 0) {  // the manager's ids are few: a refusal is an answer
      light.container->Uninstantiate();
      return;
    }
    lights.push_back(light);
    lightContainers.push_back(light.container);
  }
  void ReleaseToonLight(size_t which) {
    const ToonLight light = lights[which];
    SceneDynToonLightManager::GetInstance().RemoveLightSource(light.id);
    light.container->Uninstantiate();
    lightContainers.erase(std::find(lightContainers.begin(), lightContainers.end(), light.container));
    lights.erase(lights.begin() + static_cast<std::ptrdiff_t>(which));
  }
  void FreeAllToonLights() {
    SceneDynToonLightManager::GetInstance().RemoveAllLightSource();
    for (const ToonLight& light : lights) light.container->Uninstantiate();
    lights.clear();
    lightContainers.clear();
  }
  void AcquirePortrait(uint32_t type, uint32_t colour) {
    PortraitManager& manager = PortraitManager::GetInstance();
    Portrait p;
    p.colour = colour;
    p.handle = manager.CreatePortraitUnit(type);
    if (p.handle == kPortraitNone) return;
    for (const Portrait& held : portraits) ASSERT_NE(held.handle, p.handle) << "a portrait handed out twice";
    p.canvas = manager.GetPortraitCanvas(p.handle);
    portraits.push_back(p);
  }
  void AcquireDecal(int32_t value) {
    Decal d;
    d.param.userValue = value;
    d.param.priority = value % 7;
    d.handle = DecalManager::GetInstance().CreateAddDecalControlUnit(d.param);
    ASSERT_NE(d.handle, DecalManager::DCU_HANDLE_INVALID);
    for (const Decal& held : decals) ASSERT_NE(held.handle, d.handle) << "a decal handed out twice";
    decals.push_back(d);
  }

  // A device loss and reset; `between` runs while the device is gone. The captures' pictures go
  // with the device; the requests not served yet stay.
  template <class Between>
  void LoseAndReset(Between between) {
    frame->OnLostDevice();
    between();
    frame->OnResetDevice();
    expectedCaptured[0] = expectedCaptured[1] = false;
  }

  // The host's window takes a new back buffer: the device objects of every canvas go with the old
  // one, and the frame goes through a loss and reset.
  void NewBackBuffer() {
    LoseAndReset([&] {
      Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
      engine->DetachNativeDevice();
      ASSERT_TRUE(engine->AttachNativeDevice(device.Get(), context.Get()));
    });
  }

  // The sequence's step `kind`, with its own random choices from `pick`. Returns what it did.
  std::string Step(int kind, std::mt19937& pick);
  // The calls of one row of the minimal call sets, the settled frames' checks and the comparison
  // with a fresh module.
  void RunRow(const char* calls);

  size_t heapBlocksBefore = 0;
  d3d11sw::TestAids* aids = nullptr;
  Qo::Eva::EmCamera* camera = nullptr;
  GameRenderPass* frame = nullptr;
  Scene* scene = nullptr;
  QuadHost host;
  Settings settings;
  std::vector<ToonUnit> units;
  std::vector<ToonLight> lights;
  std::vector<DynToonContainer*> lightContainers;
  std::vector<Portrait> portraits;
  std::vector<Decal> decals;
  std::vector<uint32_t> hostCommands;
  uint32_t captureSource = kNone;
  bool pendingCapture[2] = {false, false};
  bool expectedCaptured[2] = {false, false};
  bool copiedThisFrame[2] = {false, false};
  size_t heldCanvasesOwn = 0, lightsInUseOwn = 0;
};

// The steps, by letter (the minimal call sets below are written in these):
//   R rate          S post-effect state   Q host's quad colour   P flip
//   L loss/reset    H loss/reset with a host command registered while the device is gone
//   X loss/reset with other life calls while the device is gone
//   B new back buffer   T Stop/Start   A Restart   I Initialize in place   F Finalize and set up again
//   Z the same with the host's units, lights, portraits and decals still held
//   U toon unit   u release one   V free all toon units (bulk)   G toon light   g release one
//   W remove all toon lights   O portrait   o release one   Y portraits finalised and set up again
//   D decal   d release one   E release all decals   C capture request (a tag)   K captures reset
//   N frames alone (every step of the seeded sequences is followed by frames anyway)
constexpr char kStepLetters[] = "RSQPLXHBTAIFZUuVGgWOoYDdECKN";

std::string FrameLifeMachineTest::Step(int kind, std::mt19937& pick) {
  const float kRates[] = {24.0f, 30.0f, 50.0f, 60.0f};
  const char letter = kStepLetters[kind];
  std::string what(1, letter);
  switch (letter) {
    case 'R':
      settings.rate = kRates[pick() % 4];
      frame->SetFrameRate(settings.rate);
      break;
    case 'S':
      settings.focus += 1.0f;
      settings.exposure = 0.5f + static_cast<float>(pick() % 4) * 0.25f;
      ApplyPostFxState();
      break;
    case 'Q':
      host.colour = settings.quadColour = 0xFF000000u | (pick() & 0xFFFFFFu);
      break;
    case 'P':
      frame->FlipDividedScreenFrame();
      break;
    case 'L':
      LoseAndReset([&] {
        if (pick() % 2 == 0) {
          settings.rate = kRates[pick() % 4];
          frame->SetFrameRate(settings.rate);
        }
      });
      break;
    case 'X':
      // Other life calls of the host while the device is gone (no post-effect state: the bridge
      // has no state managers until the reset).
      LoseAndReset([&] {
        for (int n = 1 + static_cast<int>(pick() % 3); n > 0; --n) {
          switch (pick() % 7) {
            case 0:
              settings.rate = kRates[pick() % 4];
              frame->SetFrameRate(settings.rate);
              break;
            case 1:
              frame->Restart();
              break;
            case 2:
              frame->Stop();
              frame->Start(0);
              break;
            case 3:
              EXPECT_EQ(frame->Initialize(), 0);
              break;
            case 4:
              frame->FlipDividedScreenFrame();
              break;
            case 5: {
              const int t = static_cast<int>(pick() % 2);
              frame->GetMainFrameCapture().OnCapture(kTags[t]);
              pendingCapture[t] = true;
              break;
            }
            default:
              if (units.size() < 6) AcquireToonUnit(0xFF000000u | (pick() & 0xFFFFFFu));
              break;
          }
        }
      });
      break;
    case 'H':
      LoseAndReset([&] {
        if (hostCommands.size() < 4)
          hostCommands.push_back(Qo::GE::Engine::GetInstance()->RegisterUserCommand(HostCommand));
      });
      break;
    case 'B':
      NewBackBuffer();
      break;
    case 'T':
      frame->Stop();
      frame->Start(0);
      break;
    case 'A':
      frame->Restart();
      break;
    case 'I':
      EXPECT_EQ(frame->Initialize(), 0);
      break;
    case 'F':
      TakeDownFrame();
      expectedCaptured[0] = expectedCaptured[1] = false;
      pendingCapture[0] = pendingCapture[1] = false;
      BringUpFrame();
      break;
    case 'Z': {
      // The frame is finalised while the host still holds its toon units and lights, portraits
      // and decals: they go with the frame's parts. The host lets its controllers and models go
      // afterwards, and sets the frame up again.
      std::vector<ToonUnit> kept = std::move(units);
      std::vector<DynToonContainer*> keptModels = std::move(lightContainers);
      units.clear();
      lightContainers.clear();
      lights.clear();
      portraits.clear();
      decals.clear();
      TakeDownFrameOnly();
      for (ToonUnit& unit : kept) {
        EXPECT_EQ(unit.controller->IsTRUAttached(), 0) << "a controller kept a unit of the finalised frame";
        unit.controller.reset();
        unit.container->Uninstantiate();
      }
      for (DynToonContainer* model : keptModels) model->Uninstantiate();
      expectedCaptured[0] = expectedCaptured[1] = false;
      pendingCapture[0] = pendingCapture[1] = false;
      BringUpFrame();
      break;
    }
    case 'U':
      if (units.size() < 6) AcquireToonUnit(0xFF000000u | (pick() & 0xFFFFFFu));
      break;
    case 'u':
      if (!units.empty()) ReleaseToonUnit(pick() % units.size());
      break;
    case 'V':
      // The host frees every unit at once, the toon lights' too, and lets its controllers go.
      DynToonRendererInterface::GetInstance().FreeAllTRU();
      for (ToonLight& light : lights) light.hasUnit = false;
      for (ToonUnit& unit : units) {
        unit.controller.reset();
        unit.container->Uninstantiate();
      }
      units.clear();
      break;
    case 'G':
      if (lights.size() < 4) AcquireToonLight(0xFF000000u | (pick() & 0xFFFFFFu));
      break;
    case 'g':
      if (!lights.empty()) ReleaseToonLight(pick() % lights.size());
      break;
    case 'W':
      FreeAllToonLights();
      break;
    case 'O':
      if (portraits.size() < 6) AcquirePortrait(0, 0xFF000000u | (pick() & 0xFFFFFFu));
      break;
    case 'o':
      if (!portraits.empty()) {
        const size_t which = pick() % portraits.size();
        PortraitManager::GetInstance().ReleasePortraitUnit(portraits[which].handle);
        portraits.erase(portraits.begin() + static_cast<std::ptrdiff_t>(which));
      }
      break;
    case 'Y':
      frame->FinalizePortrait();
      portraits.clear();
      frame->InitializePortrait();
      break;
    case 'D':
      if (decals.size() < 8) AcquireDecal(static_cast<int32_t>(pick() % 1000));
      break;
    case 'd':
      if (!decals.empty()) {
        const size_t which = pick() % decals.size();
        DecalManager::GetInstance().ReleaseDecalControlUnit(decals[which].handle);
        decals.erase(decals.begin() + static_cast<std::ptrdiff_t>(which));
      }
      break;
    case 'E':
      DecalManager::GetInstance().ReleaseAllDecalControlUnit();
      decals.clear();
      break;
    case 'C': {
      const int t = static_cast<int>(pick() % 2);
      frame->GetMainFrameCapture().OnCapture(kTags[t]);
      pendingCapture[t] = true;
      what += std::to_string(t);
      break;
    }
    case 'N':
      RenderFrame();
      RenderFrame();
      break;
    case 'K':
      frame->GetMainFrameCapture().Reset();
      expectedCaptured[0] = expectedCaptured[1] = false;
      pendingCapture[0] = pendingCapture[1] = false;
      break;
    default:
      ADD_FAILURE() << "unknown step " << letter;
  }
  return what;
}

struct FrameLifeMachine : FrameLifeMachineTest, ::testing::WithParamInterface<uint32_t> {
  void RunSequence(uint32_t seed, int steps) {
    std::mt19937 pick(seed);
    const Faults before = CountFaults();
    // The calls so far, in the letters of the minimal call sets; a seed stops at its first fault.
    std::string calls;
    for (int step = 0; step < steps && !HasFailure(); ++step) {
      calls += Step(static_cast<int>(pick() % (sizeof(kStepLetters) - 1)), pick).front();
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", calls " << calls);
      ExpectSettledFrames();
      EXPECT_EQ(CountFaults(), before);
    }
  }
};

TEST_P(FrameLifeMachine, EverySettingHoldsAndTheLastFrameIsAFreshModulesFrame) {
  const uint32_t seed = GetParam();
  BringUp();
  ASSERT_FALSE(HasFatalFailure());
  RunSequence(seed, kSanitizedBuild ? 12 : 40);
  if (HasFailure()) return;
  ExpectTheFreshModulesFrame();
}

std::vector<uint32_t> LifeSeeds() {
  std::vector<uint32_t> seeds;
  const uint32_t count = kSanitizedBuild ? 2 : 12;
  for (uint32_t i = 0; i < count; ++i) seeds.push_back(20261216u + 7919u * i);
  return seeds;
}

INSTANTIATE_TEST_SUITE_P(Seeds, FrameLifeMachine, ::testing::ValuesIn(LifeSeeds()),
                         [](const ::testing::TestParamInfo<uint32_t>& run) {
                           return "seed" + std::to_string(run.param);
                         });

// The smallest call sets that showed a fault of the frame's life, each followed by the settled
// frames' checks and the comparison with a fresh module. Letters as in Step; the calls between
// "(" and ")" are made between a device loss and its reset.
TEST_F(FrameLifeMachineTest, MinimalLifeCallSets) {
  const struct {
    const char* calls;
    const char* fault;
  } kRows[] = {
      {"SI", "initialised again in place, the bridge started over with fresh state managers: the host's "
             "post-effect state was lost"},
      {"GI", "initialised again in place, the toon-light manager finalised itself first and took the host's "
             "light sources with it"},
      {"S(II)", "initialised in place twice while the device was gone, the bridge saved the fresh states of "
                "the first over the host's, and the reset restored those"},
      {"CNB", "a capture copied before a new back buffer was still reported, its picture gone with the "
             "canvases' device objects"},
      {"CNL", "the same across a device loss and reset"},
      {"GVU", "every unit freed at once left the toon light's controller holding its unit, which the next "
              "unit was handed too"},
      {"UZ", "a controller that outlived the frame's finalisation still held a unit of the freed pool and "
             "reached into it when let go"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::Message() << row.calls << ": " << row.fault);
    BringUp();
    if (Running()) RunRow(row.calls);
    TearDownWorld();
  }
}

// The pictures the fresh module's comparison reads show the host's portraits and decals: each decal's
// carving changes the main depth and stencil, and each portrait counts as rendered on its own
// atlas canvas (the stand-in has no program for the union pass that copies the figure into the
// cell: the atlas keeps what it was made with, which the comparison still holds to a fresh module's).
TEST_F(FrameLifeMachineTest, HeldPicturesShowThePortraitsAndDecals) {
  BringUp();
  if (!Running()) return;
  const HeldPictures without = ReadHeldPictures();
  AcquireDecal(5);
  AcquirePortrait(0, 0xFF2080C0u);
  AcquirePortrait(0, 0xFFC08020u);
  const HeldPictures with = ReadHeldPictures();
  ASSERT_EQ(with.portraits.size(), 2u);
  EXPECT_NE(portraits[0].canvas, portraits[1].canvas);
  EXPECT_EQ(with.rendered, (std::vector<int>{1, 1}));
  ASSERT_EQ(with.carving.size(), without.carving.size());
  EXPECT_FALSE(with.carving == without.carving) << "the decal carved nothing";
  // Each decal counts in the stencil: a decal drawn once too often or too few shows.
  AcquireDecal(6);
  EXPECT_FALSE(ReadHeldPictures().carving == with.carving) << "the second decal carved nothing";
}

// The host's window takes a back buffer of another size while the device is gone: the frames after
// the reset equal a fresh module's at the new size. The engine takes the screen-sized canvases' new
// size at the attach; a frame that kept its first sizes would leave the main scene 64 x 36 under a
// 48 x 28 back buffer and differ from a fresh module's at the quad's edge.
TEST_F(FrameLifeMachineTest, ANewBackBufferOfAnotherSizeGivesAFreshModulesFrame) {
  BringUp();
  if (!Running()) return;
  RenderFrame();
  RenderFrame();
  constexpr uint32_t kNewWidth = 48, kNewHeight = 28;
  LoseAndReset([&] {
    Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
    engine->DetachNativeDevice();
    Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    ASSERT_TRUE(framework->SetClientSize(kNewWidth, kNewHeight) && framework->SetScreenSize(kNewWidth, kNewHeight) &&
                framework->SetViewport(0, 0, kNewWidth, kNewHeight));
    ASSERT_TRUE(engine->AttachNativeDevice(device.Get(), context.Get()));
  });
  ExpectSettledFrames();
  EXPECT_EQ(CanvasBytes(ColourHandle(Qo::Game::Common::RENDER_COLOR_BUFFER_MAIN_SCENE)).size(),
            size_t{kNewWidth} * kNewHeight * 4);
  const std::vector<uint8_t> last = LastFrame();
  TearDownWorld();
  BringUp();
  if (!Running()) return;
  EXPECT_EQ(LastFrame(), last);
}

void FrameLifeMachineTest::RunRow(const char* calls) {
  std::mt19937 pick(1);
  const Faults before = CountFaults();
  for (const char* call = calls; *call != '\0'; ++call) {
    // Brackets: the calls between them are made while the device is gone.
    if (*call == '(' || *call == ')') {
      if (*call == '(') {
        frame->OnLostDevice();
      } else {
        frame->OnResetDevice();
        expectedCaptured[0] = expectedCaptured[1] = false;
      }
      continue;
    }
    const char* at = std::strchr(kStepLetters, *call);
    ASSERT_NE(at, nullptr) << "unknown call " << *call;
    Step(static_cast<int>(at - kStepLetters), pick);
  }
  ExpectSettledFrames();
  EXPECT_EQ(CountFaults(), before);
  ExpectTheFreshModulesFrame();
}

}  // namespace frame_life_sequence_test
