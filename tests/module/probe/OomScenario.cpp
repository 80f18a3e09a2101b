// The frame's life as a host runs it, in steps: the instance, its parts, the scene, a few frames
// with two toon units and two toon lights acquired and given back across them, a portrait unit the
// host renders in a frame, a decal unit whose carving the host draws, a particle client, the
// post-effect bridge drawing motion blur, then the way down. Built into a library like
// the module, so that every plain new of the module (and of this file) takes a block of the engine
// heap; the test arms the heap to fail at one allocation and looks at what each step answers.
//
// The steps guard their own use of what an earlier step made: a step whose input is missing
// answers kSkipped and touches nothing, so that a failure only shows what the module answered.
#include "OomScenario.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "dyntoon/DynToonLightInterface.h"
#include "dyntoon/DynToonModel.h"
#include "dyntoon/DynToonRendererInterface.h"
#include "massptcl/MassiveParticlesInterface.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Heap.h"
#include "qocore/Object.h"
#include "qocore/Technique.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassInterface.h"
#include "win32_testing.h"
#include "scene/DecalManager.h"
#include "scene/PortraitManager.h"
#include "scene/Scene.h"
#include "scene/SceneDynToonLightManager.h"
#include "scene/SceneSSPLManager.h"

extern "C" Qo::RenderPass::IRenderPass* CreateInstance();
extern "C" void ReleaseInstance();

namespace {

using Qo::DynToon::DynToonContainer;
using Qo::DynToon::DynToonLightInterface;
using Qo::DynToon::DynToonRendererInterface;
using Qo::DynToon::DynToonRUController;
using Qo::Game::Common::DecalManager;
using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::GameRenderPassState;
using Qo::Game::Common::PortraitManager;
using Qo::Game::Common::Scene;
using Qo::Game::Common::SceneDynToonLightManager;
using Qo::Game::Common::SceneSSPLManager;
using Qo::MassPtcl::MassiveParticlesInterface;

// Kept apart from kFailed so that a step that never ran can be told from one that ran and was
// refused. Success is 0.
constexpr int32_t kSkipped = -1000;
constexpr int32_t kFailed = -1;
constexpr uint32_t kStartFlags = GameRenderPass::START_FLAG_LOW_REZ | GameRenderPass::START_FLAG_SHADOW |
                                 GameRenderPass::START_FLAG_LOW_REZ_DEPTH;
constexpr int32_t kVertexColourTechnique = 50;

// A host that draws one small vertex-coloured quad whenever the frame asks it to.
struct QuadHost : Qo::RenderPass::IRenderingFunctor {
  void Render(Qo::Eva::EmDrawContext* context, uint32_t /*index*/) override {
    Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, kVertexColourTechnique);
    const Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    Qo::RenderPass::DrawRectangleColor(context, framework->GetClientWidth(), framework->GetClientHeight(), 8.0f, 6.0f, 0.0f, 0.0f, 0x80FF8040u);
  }
};

// The portrait's figure: the host's colour callback draws a quad of its own colour.
void DrawPortraitFigure(void* /*userData*/, Qo::Eva::EmDrawContext* context) {
  Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, kVertexColourTechnique);
  const Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
  Qo::RenderPass::DrawRectangleColor(context, framework->GetClientWidth(), framework->GetClientHeight(), 12.0f, 10.0f,
                                     4.0f, 2.0f, 0xFF40C080u);
}

// A closed box of 8 corners and 12 triangles: the decal's volume.
Qo::Eva::EmObjectDesc DecalBox() {
  Qo::Eva::EmObjectDesc desc;
  // The bits of i choose the corner: bit 0 the side in x, bit 1 in y, bit 2 in z. For i = 5
  // (binary 101) that gives (0.6, 0.2, 0.8).
  for (int i = 0; i < 8; ++i)
    desc.positions.push_back({(i & 1) ? 0.6f : -0.6f, (i & 2) ? 1.4f : 0.2f, (i & 4) ? 0.8f : -0.8f});
  const uint16_t faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  for (const auto& f : faces) {
    // Each four-cornered face is split along the diagonal from its first to its third corner: {0,
    // 2, 6, 4} becomes the triangles 0-2-6 and 0-6-4. Six faces of six indices give 36.
    for (uint16_t index : {f[0], f[1], f[2], f[0], f[2], f[3]}) desc.indices.push_back(index);
  }
  return desc;
}

// One toon unit of the host: its model and its controller.
struct HostToonUnit {
  DynToonContainer* container = nullptr;
  DynToonRUController controller;
  // True only once PrepareToonRenderingUnit has answered 1. The container can exist without it,
  // and ReleaseToonUnit then skips DetachTRU.
  bool prepared = false;
};

// What the steps made; all of it is given back by the steps or by OomScenario_End.
struct World {
  GameRenderPass* frame = nullptr;
  Scene* scene = nullptr;
  Qo::Eva::EmCamera* camera = nullptr;
  // Held by value because the Start step registers its address with the frame: the World has to
  // outlive that registration, which the Stop step ends.
  QuadHost host;
  HostToonUnit units[2];
  // Indices given by the light manager; a negative value means there is no light to remove.
  int32_t toonLights[2] = {-1, -1};
  uint32_t portrait = Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID;
  // True from a successful setup until the PortraitRendered step clears it, so in table order
  // Frame1 is the one frame that draws the portrait.
  bool portraitSetUp = false;
  int decal = DecalManager::DCU_HANDLE_INVALID;
  Qo::Eva::EmObject* decalMesh = nullptr;  // the host's, made before the heap is armed
  // 0 means no client was made. The id stays here after the ReleaseParticleClient step, so
  // OomScenario_Pools can still ask whether that client is found.
  uint64_t particleClient = 0;
  int sspl = -1;
};
World* g_world = nullptr;
// The World is built in static storage with placement new, so the object itself takes no block of
// the heap being counted and does not use up the armed countdown.
alignas(World) unsigned char g_worldStorage[sizeof(World)];

GameRenderPassState EverythingOn() {
  GameRenderPassState s;
  s.postEffectEnable = s.dynToonEnable = s.ssplEnable = s.ssplExtensionEnable = s.decalEnable = 1;
  s.bgEdgeLineEnable = s.waterEnable = s.colorFilterEnable = s.ssReflectionEnable = 1;
  s.massiveParticlesEnable = 1;
  return s;
}

// Runs one whole frame in the order a host must keep: scene preparation, the pass's drawing, the
// host's own drawing, the closing calls, playback, then the two sync calls. It answers 0 once it
// gets to the end. An exception from any call goes straight up to OomScenario_Step, and the rest
// of that frame is not run, closing calls included.
int32_t Frame() {
  World& w = *g_world;
  if (w.frame == nullptr || w.scene == nullptr) return kSkipped;
  w.scene->SetMainCamera(w.camera);
  w.scene->UpdateSystemTime(1.0f / 60.0f);
  MassiveParticlesInterface* particles = MassiveParticlesInterface::GetInstancePtr();
  if (particles != nullptr) particles->RequestUpdate();
  // Pins the frame timer to the same 1/60 s that the scene was given above, so that both advance
  // by one fixed amount however long the step really takes.
  Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(1.0f / 60.0f);
  w.frame->BeginRenderPass();
  w.frame->BeginRender(1);
  w.scene->PreRender();
  Qo::Eva::EmMatrix lightView{}, lightProjection{};
  // MakeLightMatrix fills the two zeroed matrices and UpdateLightMatrix hands them back to the
  // scene, so this pair has to stay in this order and before PreRenderMain.
  w.scene->MakeLightMatrix(lightView, lightProjection);
  w.scene->UpdateLightMatrix(lightView, lightProjection);
  w.scene->PreRenderMain();
  w.frame->OnRender();
  // The host's own work of the frame: the portrait it set up, the carving of its decal.
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  if (PortraitManager* portraits = PortraitManager::GetInstancePtr(); portraits != nullptr && w.portraitSetUp)
    portraits->RenderPortrait(context, w.portrait);
  DecalManager* decals = DecalManager::GetInstancePtr();
  // In table order this holds for Frame1 and Frame2: the unit is made after Frame0 and released
  // before Frame3. A mesh that could not be made in OomScenario_Begin just leaves the carving out.
  if (decals != nullptr && w.decal != DecalManager::DCU_HANDLE_INVALID && w.decalMesh != nullptr) {
    decals->BeginDrawCarvingDecal(context, 0);
    decals->DrawCarvingDecal(context, w.decalMesh, w.decal);
    decals->EndDrawCarvingDecal(context, 0);
  }
  w.scene->PostRenderMain();
  w.frame->EndRender();
  w.frame->EndRenderPass();
  Qo::GE::Engine::GetInstance()->Playback();
  w.frame->OnSync();
  w.frame->OnSyncRender();
  return 0;
}

// The host's toon unit `which`: a model of one cluster and one tone, and a unit prepared for it.
int32_t AcquireToonUnit(int which, uint32_t colour) {
  DynToonRendererInterface* renderer = DynToonRendererInterface::GetInstancePtr();
  if (renderer == nullptr) return kSkipped;
  HostToonUnit& unit = g_world->units[which];
  unit.container = DynToonContainer::Instantiate(nullptr, -1, nullptr);
  if (unit.container == nullptr) return kFailed;
  const uint32_t cluster = unit.container->CreateAddDynToonCluster();
  // A cluster that could not be added shows here as an index that finds nothing, so the chained
  // calls on the next line have a cluster to work on.
  if (unit.container->GetToonCluster(cluster) == nullptr) return kFailed;
  unit.container->GetToonCluster(cluster)->GetBlock(0).GetLine(0).CreateAddTone({0.0f, 1.0f, colour});
  if (renderer->PrepareToonRenderingUnit(&unit.controller, unit.container) != 1) return kFailed;
  unit.prepared = true;
  unit.controller.SetMainCluster(cluster);
  return 0;
}

// A toon light drawn from the model of the host's toon unit `which`.
int32_t AcquireToonLight(int which) {
  SceneDynToonLightManager* lights = SceneDynToonLightManager::GetInstancePtr();
  if (lights == nullptr || g_world->units[which].container == nullptr) return kSkipped;
  g_world->toonLights[which] = lights->CreateAddLightSourceBasicFromDynTC(g_world->units[which].container);
  return g_world->toonLights[which] >= 0 ? 0 : kFailed;
}

int32_t ReleaseToonLight(int which) {
  SceneDynToonLightManager* lights = SceneDynToonLightManager::GetInstancePtr();
  if (lights == nullptr || g_world->toonLights[which] < 0) return kSkipped;
  lights->RemoveLightSource(g_world->toonLights[which]);
  // Forgetting the index makes a second release of the same light answer kSkipped instead of
  // removing whatever holds that index by then.
  g_world->toonLights[which] = -1;
  return 0;
}

// Detaches the controller before the container is given up, since the unit was prepared from that
// container. It accepts any state that AcquireToonUnit can leave, including none at all, and
// answers 0 each time, so it can be run twice.
int32_t ReleaseToonUnit(int which) {
  HostToonUnit& unit = g_world->units[which];
  if (unit.prepared) unit.controller.DetachTRU();
  unit.prepared = false;
  if (unit.container != nullptr) unit.container->Uninstantiate();
  unit.container = nullptr;
  return 0;
}

// One entry of the table below. The entry's position is the step number that the exported
// functions take, so inserting or moving an entry renumbers those after it.
struct Step {
  const char* name;
  // A plain function pointer, which the table's lambdas convert to only because they capture
  // nothing. That is why the steps share their state through g_world.
  int32_t (*run)();
  bool drawsFrame;
};

// The order is part of the scenario. Each thing is made before the frames that use it, and the two
// toon units overlap on purpose: light 0 is removed before Frame2 while its unit is still there,
// then unit 0 goes and Frame3 runs with unit 1 alone and no toon light.
const Step kSteps[] = {
    {"CreateInstance",
     [] {
       g_world->frame = static_cast<GameRenderPass*>(CreateInstance());
       return g_world->frame != nullptr ? 0 : kFailed;
     },
     false},
    {"Initialize",
     [] {
       if (g_world->frame == nullptr) return kSkipped;
       // Passes the frame's own status on unchanged, so this step can answer values other than 0,
       // kFailed and kSkipped.
       return static_cast<int32_t>(g_world->frame->Initialize());
     },
     false},
    {"InitializeSSPL",
     [] {
       if (g_world->frame == nullptr) return kSkipped;
       g_world->frame->InitializeSSPL();
       return 0;
     },
     false},
    {"InitializeDecal",
     [] {
       if (g_world->frame == nullptr) return kSkipped;
       g_world->frame->InitializeDecal();
       return 0;
     },
     false},
    {"InitializePortrait",
     [] {
       if (g_world->frame == nullptr) return kSkipped;
       g_world->frame->InitializePortrait();
       return 0;
     },
     false},
    {"Scene",
     [] {
       // The host's own allocation of the scene object may fail like any other: it then has none.
       g_world->scene = new (std::nothrow) Scene();
       // The nothrow form covers only the block of the Scene itself. An allocation that throws
       // inside the constructor still leaves the step as an exception, with g_world->scene null,
       // and the later scene steps are then skipped.
       if (g_world->scene == nullptr) return kFailed;
       // The pointer is already stored at this point, so if Initialize or Start throws, the later
       // steps still work on this scene and SceneFinalize still finalizes and deletes it.
       g_world->scene->Initialize();
       g_world->scene->Start();
       g_world->scene->EnablePrevCamera(1);
       g_world->scene->EnablePrevCameraManaging(1);
       return 0;
     },
     false},
    {"SceneSettings",
     [] {
       // The light manager has to exist before GetInstance is used on it; without it the whole
       // step is skipped, shadow setting included.
       if (g_world->scene == nullptr || SceneSSPLManager::GetInstancePtr() == nullptr) return kSkipped;
       g_world->scene->EnableCastShadowMap(1);
       SceneSSPLManager& lights = SceneSSPLManager::GetInstance();
       g_world->sspl = lights.CreateAddLightSource();
       Qo::Game::Common::SSPLSource* source = lights.GetLightSource(g_world->sspl);
       // The index is not tested itself: a light that could not be added shows as a lookup that
       // finds no source.
       if (source == nullptr) return kFailed;
       source->enable = 1;
       source->position = {0.0f, 1.0f, 0.0f, 1.0f};
       source->attenuationEnd = 5.0f;
       source->red = source->green = source->blue = 1.0f;
       return 0;
     },
     false},
    {"MotionBlur",
     [] {
       Qo::PostFx::PostFxInterface* bridge = Qo::PostFx::PostFxInterface::GetInstancePtr();
       if (bridge == nullptr || bridge->GetPeltaPostFxStateMgr() == nullptr) return kSkipped;
       Qo::PostFx::PostFxState_Pelta state;
       // Reads the current state first and changes one field, so that setState writes the other
       // settings back as they were.
       bridge->GetPeltaPostFxStateMgr()->getState(state, 0);
       state.motionBlurEnable = 1;
       bridge->GetPeltaPostFxStateMgr()->setState(state, 0);
       return 0;
     },
     false},
    {"Start",
     [] {
       if (g_world->frame == nullptr) return kSkipped;
       g_world->frame->RegistRenderCallback(&g_world->host);
       // The callback and the state are in place before Start, so the frame starts with the
       // features already on. A missing state manager leaves the settings as they are and the
       // start goes on.
       if (g_world->frame->GetGRPStateMgr() != nullptr) g_world->frame->GetGRPStateMgr()->UpdateState(EverythingOn());
       g_world->frame->Start(kStartFlags);
       // The result is read from the frame's own started flag, which the Stop step tests as well.
       return g_world->frame->IsStarted() != 0 ? 0 : kFailed;
     },
     false},
    {"Frame0", [] { return Frame(); }, true},
    {"ToonUnit", [] { return AcquireToonUnit(0, 0xFF112233u); }, false},
    {"ToonLight", [] { return AcquireToonLight(0); }, false},
    {"PortraitUnit",
     [] {
       PortraitManager* portraits = PortraitManager::GetInstancePtr();
       if (portraits == nullptr) return kSkipped;
       g_world->portrait = portraits->CreatePortraitUnit(0);
       // The handle is stored before the setup is tried. If the setup fails, the unit still exists
       // and ReleasePortraitUnit gives it back, while portraitSetUp stays false and no frame draws
       // it.
       if (g_world->portrait == Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID) return kFailed;
       Qo::Game::Common::PortraitRenderingSetupParam setup;
       setup.colorCallback = {nullptr, DrawPortraitFigure};
       if (portraits->SetupPortraitRendering(g_world->portrait, setup) != 1) return kFailed;
       g_world->portraitSetUp = true;
       return 0;
     },
     false},
    {"DecalUnit",
     [] {
       DecalManager* decals = DecalManager::GetInstancePtr();
       if (decals == nullptr) return kSkipped;
       g_world->decal = decals->CreateAddDecalControlUnit({});
       return g_world->decal != DecalManager::DCU_HANDLE_INVALID ? 0 : kFailed;
     },
     false},
    {"ParticleClient",
     [] {
       MassiveParticlesInterface* particles = MassiveParticlesInterface::GetInstancePtr();
       if (particles == nullptr) return kSkipped;
       g_world->particleClient = particles->CreateClient();
       // The id alone is not taken as success: the client must also be found under it.
       return particles->GetClient(g_world->particleClient) != nullptr ? 0 : kFailed;
     },
     false},
    {"Frame1", [] { return Frame(); }, true},
    {"PortraitRendered",
     [] {
       PortraitManager* portraits = PortraitManager::GetInstancePtr();
       if (portraits == nullptr || !g_world->portraitSetUp) return kSkipped;
       // The answer is taken before the rendering is cleared. It is 1 only if the portrait was
       // rendered, so a Frame1 that broke off before drawing it makes this step answer kFailed.
       const int rendered = portraits->IsPortraitRendered(g_world->portrait);
       portraits->ClearPortraitRendering(g_world->portrait);
       g_world->portraitSetUp = false;
       return rendered == 1 ? 0 : kFailed;
     },
     false},
    {"SecondToonUnit", [] { return AcquireToonUnit(1, 0xFF806040u); }, false},
    {"SecondToonLight", [] { return AcquireToonLight(1); }, false},
    {"ReleaseToonLight", [] { return ReleaseToonLight(0); }, false},
    {"Frame2", [] { return Frame(); }, true},
    {"ReleaseToonUnit", [] { return ReleaseToonUnit(0); }, false},
    {"ReleaseSecondToonLight", [] { return ReleaseToonLight(1); }, false},
    {"ReleasePortraitUnit",
     [] {
       PortraitManager* portraits = PortraitManager::GetInstancePtr();
       if (portraits == nullptr || g_world->portrait == Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID)
         return kSkipped;
       portraits->ReleasePortraitUnit(g_world->portrait);
       g_world->portrait = Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID;
       return 0;
     },
     false},
    {"ReleaseDecalUnit",
     [] {
       DecalManager* decals = DecalManager::GetInstancePtr();
       if (decals == nullptr || g_world->decal == DecalManager::DCU_HANDLE_INVALID) return kSkipped;
       decals->ReleaseDecalControlUnit(g_world->decal);
       g_world->decal = DecalManager::DCU_HANDLE_INVALID;
       return 0;
     },
     false},
    {"ReleaseParticleClient",
     [] {
       MassiveParticlesInterface* particles = MassiveParticlesInterface::GetInstancePtr();
       if (particles == nullptr || g_world->particleClient == 0) return kSkipped;
       particles->ReleaseClient(g_world->particleClient);
       return 0;
     },
     false},
    {"Frame3", [] { return Frame(); }, true},
    {"ReleaseSecondToonUnit", [] { return ReleaseToonUnit(1); }, false},
    {"Stop",
     [] {
       if (g_world->frame == nullptr) return kSkipped;
       // Unregisters even if the frame never started, because the Start step registers the
       // callback before it calls Start. Stop itself runs only on a started frame.
       g_world->frame->UnregistRenderCallback();
       if (g_world->frame->IsStarted() != 0) g_world->frame->Stop();
       return 0;
     },
     false},
    {"SceneFinalize",
     [] {
       if (g_world->scene == nullptr) return kSkipped;
       // The scene goes before the frame is finalized in the next step, and it must be finalized
       // before it is deleted. Clearing the pointer makes any later scene step answer kSkipped.
       g_world->scene->Finalize();
       delete g_world->scene;
       g_world->scene = nullptr;
       return 0;
     },
     false},
    {"Finalize",
     [] {
       if (g_world->frame == nullptr) return kSkipped;
       g_world->frame->Finalize();
       return 0;
     },
     false},
    {"ReleaseInstance",
     [] {
       // Called without looking at g_world->frame, so it runs even when CreateInstance threw or
       // gave nothing. Clearing the pointer afterwards keeps any later step off the released
       // instance.
       ReleaseInstance();
       g_world->frame = nullptr;
       return 0;
     },
     false},
};
constexpr int kStepCount = static_cast<int>(sizeof(kSteps) / sizeof(kSteps[0]));

// Copies the text because e.what() belongs to the exception, which is gone once the handler ends.
// A text longer than the field is cut and still ends in a null.
void CopyWhat(OomStepAnswer& answer, const char* what) {
  std::snprintf(answer.what, sizeof(answer.what), "%s", what != nullptr ? what : "");
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int OomScenario_StepCount() { return kStepCount; }

// A step outside the table gives an empty name rather than null, so the result can be printed as
// it is.
__attribute__((visibility("default"))) const char* OomScenario_StepName(int step) {
  return step >= 0 && step < kStepCount ? kSteps[step].name : "";
}

__attribute__((visibility("default"))) int OomScenario_StepDrawsFrame(int step) {
  return step >= 0 && step < kStepCount && kSteps[step].drawsFrame ? 1 : 0;
}

// Makes what must not fail (the World, the camera and the decal mesh) and arms the heap last, so
// the count up to failAt begins with the first step. The old World is not destroyed here, so a run
// has to be closed with OomScenario_End before the next one begins.
__attribute__((visibility("default"))) void OomScenario_Begin(uint64_t failAt) {
  // This library keeps its own capture of the debug output, in a buffer drawn from the heap that
  // the test counts and made on the first line ever printed: the first failure's message would be
  // taken for blocks the module left behind. The buffer is made here, with room for what a run
  // prints, and emptied before each run (emptying keeps the room).
  static bool captureMade = false;
  if (!captureMade) {
    captureMade = true;
    // The echo is off for this one call only, so that the 65536 spaces that size the buffer are
    // not printed.
    Win32Testing::SetDebugOutputEcho(false);
    OutputDebugStringA(std::string(64 * 1024, ' ').c_str());
    Win32Testing::SetDebugOutputEcho(true);
  }
  Win32Testing::ClearDebugOutput();
  g_world = ::new (g_worldStorage) World();
  const Qo::Eva::EmCameraCreateDesc cameraDesc{1};
  g_world->camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &cameraDesc);
  if (g_world->camera != nullptr) {
    const Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    const float width = static_cast<float>(framework->GetClientWidth());
    const float height = static_cast<float>(framework->GetClientHeight());
    g_world->camera->SetPosition({0.0f, 2.0f, -10.0f, 1.0f});
    g_world->camera->SetInterest({0.0f, 1.0f, 0.0f, 1.0f});
    g_world->camera->SetUpVector({0.0f, 1.0f, 0.0f, 0.0f});
    g_world->camera->SetFovY(0.9f);
    // A 1280 by 720 client area gives about 1.78. A height of 0 gives 1 instead of a division by
    // zero.
    g_world->camera->SetAspect(height > 0.0f ? width / height : 1.0f);
    g_world->camera->SetNearClip(0.5f);
    g_world->camera->SetFarClip(500.0f);
    g_world->camera->Calculate();
  }
  g_world->decalMesh = ::new (std::nothrow) Qo::Eva::EmObject(DecalBox());
  Qo::HeapDebug::FailNthAllocation(failAt);
}

// Runs one step and turns any exception into data, so that none crosses the C interface. After a
// throw the answer field still has its initial value, so threw has to be read first. Steps are not
// tied to one another here: the caller goes through them in order and can go on after a failure.
__attribute__((visibility("default"))) OomStepAnswer OomScenario_Step(int step) {
  OomStepAnswer answer{};
  if (g_world == nullptr || step < 0 || step >= kStepCount) {
    answer.answer = kSkipped;
    return answer;
  }
  try {
    answer.answer = kSteps[step].run();
  } catch (const std::exception& e) {
    answer.threw = 1;
    CopyWhat(answer, e.what());
  } catch (...) {
    answer.threw = 1;
    CopyWhat(answer, "an exception of no standard type");
  }
  return answer;
}

__attribute__((visibility("default"))) OomPoolCounts OomScenario_Pools() {
  // The reads below may acquire and give back: the armed failure is held while they run.
  const uint64_t pending = Qo::HeapDebug::TakeFailCountdown();
  // A count of -1 means that its manager does not exist, which differs from 0, an existing pool
  // with nothing in it.
  OomPoolCounts counts{-1, -1, -1, -1, -1, -1, -1};
  if (DynToonRendererInterface* renderer = DynToonRendererInterface::GetInstancePtr()) {
    counts.toonCanvasesFree = static_cast<int64_t>(renderer->GetFreeCanvasCount());
    counts.toonCanvasesHeld = static_cast<int64_t>(renderer->GetHeldCanvasCount());
  }
  if (DynToonLightInterface* lights = DynToonLightInterface::GetInstancePtr()) {
    counts.toonLightsInUse = static_cast<int64_t>(lights->GetInUseCount(DynToonLightInterface::LIGHT_SRC_IMPL_BASIC));
    counts.toonLightsFree = static_cast<int64_t>(lights->GetFreeCount(DynToonLightInterface::LIGHT_SRC_IMPL_BASIC));
  }
  if (PortraitManager* portraits = PortraitManager::GetInstancePtr()) {
    const uint32_t unit = portraits->CreatePortraitUnit(0);
    // A portrait unit is made and given back at once, and its handle is what gets reported. -2
    // says the manager is there but could not make one, apart from the -1 of no manager at all.
    counts.portraitHandle = unit == Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID ? -2 : unit;
    portraits->ReleasePortraitUnit(unit);
  }
  if (DecalManager* decals = DecalManager::GetInstancePtr()) {
    const int unit = decals->CreateAddDecalControlUnit({});
    counts.decalHandle = unit;
    decals->ReleaseDecalControlUnit(unit);
  }
  if (MassiveParticlesInterface* particles = MassiveParticlesInterface::GetInstancePtr()) {
    // Becomes 1 if the client is still found and 0 if it is not, or if none was ever made.
    counts.particleClientAlive =
        g_world != nullptr && g_world->particleClient != 0 && particles->GetClient(g_world->particleClient) != nullptr;
  }
  // Puts the countdown back where it stood: with 5 allocations to go before this call, the fifth
  // one after it still fails, whatever the reads above allocated.
  Qo::HeapDebug::FailNthAllocation(pending);
  return counts;
}

// Ends a run and tells whether the armed failure was reached: 1 if nothing was left of the
// countdown, 0 if it was still pending or there was no run to end. Taking the countdown first also
// keeps the failure from striking during the clean-up. Only the camera and the mesh are released
// here, so the steps that release the rest have to be run before.
__attribute__((visibility("default"))) int OomScenario_End() {
  const uint64_t pending = Qo::HeapDebug::TakeFailCountdown();
  if (g_world == nullptr) return 0;
  if (g_world->camera != nullptr) g_world->camera->Release();
  ::delete g_world->decalMesh;
  g_world->decalMesh = nullptr;
  // Placement new has no matching delete, so the destructor is called by hand. The null pointer
  // then makes OomScenario_Step answer kSkipped until the next OomScenario_Begin.
  g_world->~World();
  g_world = nullptr;
  return pending == 0 ? 1 : 0;
}

}  // extern "C"
