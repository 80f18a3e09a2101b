#include "renderpass/GameRenderPass.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "massptcl/MassiveParticlesInterface.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Draw.h"
#include "qocore/DrawUtil.h"
#include "qocore/Framework.h"
#include "qocore/Task.h"
#include "qocore/Technique.h"
#include "renderpass/GameRenderPassHolders.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/FrameServices.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassPriority.h"
#include "renderpass/framework/RenderPassSampler.h"
#include "renderpass/RenderTaskProcedures.h"
#include "scene/DecalManager.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

using Qo::RenderPass::NO_CANVAS;

constexpr const char* kConcurrencyLevelKey = "System/Job/ConcurrencyLevel";
constexpr Qo::Eva::EmTaskSystemDesc kTaskSystemDesc = {256, 32, 32, 16, 0};
constexpr uint32_t kHolderReserve = 32;
constexpr float kDefaultFrameRate = 60.0f;
constexpr uint32_t kFirstDynToonCanvasId = 11;
constexpr uint32_t kLastDynToonCanvasId = 170;

// The singletons of the other subsystems, in the order the frame creates them (and, reversed,
// gives them up). A subsystem joins the frame by giving its row the creator of its holder; until
// then its singleton does not exist and the frame's initialiser and finaliser of that part do
// nothing.
struct SingletonHolderRow {
  const char* className;
  Qo::SingletonObjBase* (*create)();
};
constexpr SingletonHolderRow kSingletonHolderRows[] = {
    {"DynToonRendererInterface",
     []() -> Qo::SingletonObjBase* { return Qo::SingletonObj<Qo::DynToon::DynToonRendererInterface>::Create(); }},
    {"SceneDynToonLightManager", createDynToonLightManagerHolder},
    {"SceneSSPLManager", createSSPLManagerHolder},
    {"PostFxInterface",
     []() -> Qo::SingletonObjBase* { return Qo::SingletonObj<Qo::PostFx::PostFxInterface>::Create(); }},
    {"PortraitManager", []() -> Qo::SingletonObjBase* { return Qo::SingletonObj<PortraitManager>::Create(); }},
    {"DecalManager", []() -> Qo::SingletonObjBase* { return Qo::SingletonObj<DecalManager>::Create(); }},
    {"MassiveParticlesInterface",
     []() -> Qo::SingletonObjBase* { return Qo::SingletonObj<Qo::MassPtcl::MassiveParticlesInterface>::Create(); }},
};

// One request slot per worker of the task system. A negative level is as unusable as 0: no
// request slots, and the buffers answer -6.
DisposableBufferManager::InitializeDesc disposableBufferDesc() {
  const int level = Qo::Afx::IFramework::GetInstance()->GetProfile().GetInt(kConcurrencyLevelKey, 0);
  return {static_cast<uint32_t>(std::max(level, 0))};
}

Qo::PostFx::PostFxInterface* postFxBridge() { return Qo::PostFx::PostFxInterface::GetInstancePtr(); }

// The host creates the scene itself, and may run the frame without one.
Scene* scene() { return Scene::GetInstancePtr(); }

// The bridge's per-frame state flow runs only while the bridge is initialised: a released bridge
// has no states to move.
Qo::PostFx::PostFxInterface* initializedPostFxBridge() {
  Qo::PostFx::PostFxInterface* bridge = postFxBridge();
  return bridge != nullptr && bridge->IsInitialized() != 0 ? bridge : nullptr;
}

Qo::Eva::EmDrawContext* drawContext(int index) { return Qo::Eva::EmDraw::GetInstance()->GetContext(index); }
int drawContextNum() { return Qo::Eva::EmDraw::GetInstance()->GetContextNum(); }

// The switches whose change asks for a new schedule.
bool scheduleSwitchesDiffer(const GameRenderPassState& a, const GameRenderPassState& b) {
  return a.postEffectEnable != b.postEffectEnable || a.dynToonEnable != b.dynToonEnable ||
         a.ssplEnable != b.ssplEnable || a.ssplExtensionEnable != b.ssplExtensionEnable ||
         a.decalEnable != b.decalEnable || a.bgEdgeLineEnable != b.bgEdgeLineEnable || a.waterEnable != b.waterEnable ||
         a.colorFilterEnable != b.colorFilterEnable || a.ssReflectionEnable != b.ssReflectionEnable ||
         a.massiveParticlesEnable != b.massiveParticlesEnable;
}

// The frame as the subsystems see it. It is installed exactly while a frame object exists, the same
// span in which the singleton pointer is set, so every call has a frame to go to.
class GameRenderPassServices final : public IFrameServices {
 public:
  unsigned int GetTextureHandle(CanvasId id) override { return GameRenderPass::GetInstance().GetTextureHandle(id); }
  int IsInitialized() const override { return GameRenderPass::GetInstance().IsInitialized(); }
  DisposableBufferManager& GetDisposableBufferManager() override {
    return GameRenderPass::GetInstance().GetDisposableBufferManager();
  }
  void MirrorDrawContext() override { GameRenderPass::GetInstance().MirrorDrawContext(); }
  GameRenderPassStateMgr* GetGRPStateMgr() override { return GameRenderPass::GetInstance().GetGRPStateMgr(); }
  void GetCurFrameGameRenderPassState(GameRenderPassState& state) const override {
    GameRenderPass::GetInstance().GetCurFrameGameRenderPassState(state);
  }
  void GetCurFrameGameRenderPassTargetState(GameRenderPassTargetState& state) const override {
    GameRenderPass::GetInstance().GetCurFrameGameRenderPassTargetState(state);
  }
};

GameRenderPassServices frameServices;

}  // namespace

GameRenderPass::GameRenderPass()
    : initConfig(DEFAULT_INIT_CONFIG),
      initialized(0),
      startFlags(0),
      dynToonRendererFlag(0),
      dynToonRendererConfig{0, 0},
      dynToonLightFlag(0),
      ssplFlag(0),
      postFxFlag(0),
      postFxConfig(),
      menuLoadFlag(0),
      menuLoadConfig(),
      portraitFlag(0),
      portraitConfig(),
      decalFlag(0),
      decalConfig{-1},
      massiveParticlesFlag(0),
      started(0),
      taskSystem(nullptr),
      holders(nullptr),
      stateMgr(nullptr) {
  std::fill(std::begin(menuLoadConfig.canvases), std::end(menuLoadConfig.canvases), NO_CANVAS);
  InstallFrameServices(&frameServices);
}

GameRenderPass::~GameRenderPass() {
  Finalize();
  InstallFrameServices(nullptr);
}

void GameRenderPass::DrawRectangleScreenViewPos(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh,
                                                float x, float y) {
  RenderPass::DrawRectangleScreenViewPos(context, sw, sh, rw, rh, x, y);
}

// ---- initialisation ----

Qo::ErrorCode GameRenderPass::Initialize(const InitConfig& config) {
  // Doing it again would leak the task system, the state manager and the singletons.
  if (initialized != 0) return 0;
  initConfig = config;
  Qo::RenderPass::Initialize();
  taskSystem = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &kTaskSystemDesc);
  stateMgr = GameRenderPassStateMgr::Instantiate(nullptr, -1, nullptr);
  createSingletonHolders();
  colorPalette.Initialize();
  createCanvas(0, 0);
  disposableBuffers.Initialize(disposableBufferDesc());
  initialized = 1;
  return 0;
}

Qo::ErrorCode GameRenderPass::Initialize() {
  // The parts fill containers of their own as they go; when the heap runs out in one of them the
  // host gets an answer, and nothing half-made stays behind.
  try {
    Initialize(DEFAULT_INIT_CONFIG);
    InitializeDynToonRenderer();
    // The part's own initialiser starts the manager over, its light sources gone; the frame
    // initialised again in place keeps the host's.
    if (dynToonLightFlag == 0) InitializeDynToonLight();
    // The bridge divides by its frame rate on the device side, so it gets the state's real rate.
    InitializePostFx(GetFrameRate(), 1);
    InitializeMassiveParticles();
    return disposableBuffers.Initialize(disposableBufferDesc());
  } catch (const std::bad_alloc&) {
    Finalize();
    return kOutOfMemory;
  }
}

void GameRenderPass::createSingletonHolders() {
  if (holders != nullptr) return;
  holders = new (nullptr, -1, nullptr) Qo::SingletonObjList();
  if (holders == nullptr) return;
  holders->Reserve(kHolderReserve);
  for (const SingletonHolderRow& row : kSingletonHolderRows) {
    if (row.create == nullptr) continue;
    Qo::SingletonObjBase* holder = row.create();
    if (holder != nullptr && holders->Append(holder) == 0) delete holder;
  }
}

void GameRenderPass::Finalize() {
  // Tasks of a running schedule refer to the states, samplers and singletons released below.
  if (started != 0) Stop();
  disposableBuffers.Finalize();
  FinalizeSSPL();
  FinalizeDynToonLight();
  FinalizeDynToonRenderer();
  FinalizeMassiveParticles();
  FinalizePostFx();
  FinalizePortrait();
  colorPalette.Finalize();
  releaseCanvas();
  if (holders != nullptr) {
    Qo::releaseSingletonObjects(*holders);
    holders->~SingletonObjList();
    Qo::HeapFree(holders);
    holders = nullptr;
  }
  if (stateMgr != nullptr) {
    GameRenderPassStateMgr::Uninstantiate(stateMgr);
    stateMgr = nullptr;
  }
  if (taskSystem != nullptr) {
    taskSystem->Release();
    taskSystem = nullptr;
  }
  Qo::RenderPass::Finalize();
  initConfig = DEFAULT_INIT_CONFIG;
  initialized = 0;
}

// ---- owned parts ----

void GameRenderPass::InitializePostFx(float frameRate, unsigned int screenCount) {
  Qo::PostFx::PostFxInterface* bridge = postFxBridge();
  if (bridge == nullptr) return;
  // The bridge's arrays, its screen switches and the kit's views hold at most this many screens.
  if (screenCount < 1 || screenCount > Qo::PostFx::PostFxInterface::SCREEN_NUM_MAX) return;
  // The bridge's motion effects need last frame's camera, which the scene then keeps itself.
  if (Scene* s = scene()) {
    s->EnablePrevCamera(1);
    s->EnablePrevCameraManaging(1);
  }
  makePostFxInitConfig(frameRate, screenCount);
  postFxConfig.cameraGetter = getMainCameraForPostFx;
  postFxConfig.prevCameraGetter = getMainPrevCameraForPostFx;
  // While the device is gone (this frame's bridge given up at the loss) the reset brings the
  // bridge back with this configuration and the states saved at the loss.
  if (postFxFlag != 0 && bridge->IsInitialized() == 0) return;
  // Initialised again in place (the frame's Initialize called a second time, or a new screen
  // count), the bridge starts over with fresh state managers: the host's states go across as they
  // do across a device reset.
  const bool running = postFxFlag != 0;
  if (running) bridge->SaveStates();
  bridge->Initialize(postFxConfig);
  if (running) bridge->RestoreStates();
  postFxFlag = 1;
}

void GameRenderPass::makePostFxInitConfig(float frameRate, unsigned int screenCount) {
  // A fresh record: the camera getters are the initialiser's to install.
  postFxConfig = Qo::PostFx::PostFxInitConfig();
  Qo::PostFx::PostFxInitConfig& c = postFxConfig;
  auto colour = [this](RenderColorBufferId id) { return static_cast<int32_t>(colorHandle(id)); };
  const int32_t mainDepth = static_cast<int32_t>(depthHandle(RENDER_DEPTH_BUFFER_MAIN_DEPTH));
  c.effectSourceCanvas = colour(RENDER_COLOR_BUFFER_MAIN_SCENE);
  c.depthFactorSourceCanvas = colour(RENDER_COLOR_BUFFER_DEPTH_MAP_POSTFX);
  c.velocitySourceCanvas = colour(RENDER_COLOR_BUFFER_VELOCITY_MAP);
  c.glareModulatorSourceCanvas = colour(RENDER_COLOR_BUFFER_MRT_SCENE);
  c.preDistortionDepthCanvas = mainDepth;
  c.screenNum = static_cast<int32_t>(screenCount);
  c.resultToTempBuffer = 1;
  c.resultBufferCanvas = colour(RENDER_COLOR_BUFFER_TMP_SCENE);
  c.resultTextureCanvas = colour(RENDER_COLOR_BUFFER_TMP_SCENE);
  c.outputToSystemBuffer = screenCount == 1 ? 1 : 0;
  c.outputToSystemBufferSingleScreen = 1;
  c.colorBufferCanvases[0] = colour(RENDER_COLOR_BUFFER_MAIN_FRAME);
  c.textureCanvases[0] = colour(RENDER_COLOR_BUFFER_MAIN_FRAME);
  c.depthBufferCanvases[0] = mainDepth;
  c.distortionEnable = 1;
  c.hudCharaEdgeLineBufferCanvas = colour(RENDER_COLOR_BUFFER_HUD_CHARA_EDGELINE_MAP);
  c.hudCharaEdgeLineTextureCanvas = colour(RENDER_COLOR_BUFFER_HUD_CHARA_EDGELINE_MAP);
  c.frameRate = frameRate > 0.0f ? frameRate : kDefaultFrameRate;
  c.brightnessAtWeight0 = 0.5f;
  c.brightnessAtWeight1 = 1.0f;
  c.contrastAtWeight0 = 0.5f;
  c.contrastAtWeight1 = 1.0f;
  c.defaultScreenWeight = 1.0f;
}

void GameRenderPass::FinalizePostFx() {
  Qo::PostFx::PostFxInterface* bridge = postFxBridge();
  if (bridge != nullptr && bridge->IsInitialized() != 0) bridge->Finalize(0);
  // Cleared even when the bridge is not initialised (between a device loss and its reset): a flag
  // left set would make the reset initialise the bridge again with the emptied configuration.
  postFxFlag = 0;
  postFxConfig = Qo::PostFx::PostFxInitConfig();
  if (Scene* s = scene()) s->EnablePrevCamera(0);
}

void GameRenderPass::InitializePortrait() {
  PortraitManager* manager = PortraitManager::GetInstancePtr();
  if (manager == nullptr) return;
  try {
    std::vector<uint32_t> atlasCanvases[3];
    makePortraitInitConfig(atlasCanvases);
    manager->Initialize(portraitConfig);
    // The lists go with this call; the kept config must not point at them.
    for (PortraitTypeParams& type : portraitConfig.types) type.atlasCanvases = nullptr;
    portraitFlag = 1;
  } catch (const std::bad_alloc&) {
    // Out of memory: the portraits stay off, as without a manager.
    for (PortraitTypeParams& type : portraitConfig.types) type.atlasCanvases = nullptr;
    FinalizePortrait();
  }
}

void GameRenderPass::makePortraitInitConfig(std::vector<uint32_t> (&atlasCanvases)[3]) {
  struct AtlasRange {
    uint32_t first, last;
  };
  constexpr AtlasRange kAtlasRanges[3] = {
      {RENDER_COLOR_BUFFER_PORTRAIT_FIRST, RENDER_COLOR_BUFFER_PORTRAIT_KO_FIRST - 1},
      {RENDER_COLOR_BUFFER_PORTRAIT_KO_FIRST, RENDER_COLOR_BUFFER_PORTRAIT_HUD_FIRST - 1},
      {RENDER_COLOR_BUFFER_PORTRAIT_HUD_FIRST, RENDER_COLOR_BUFFER_PORTRAIT_LAST},
  };
  for (uint32_t t = 0; t < 3; ++t) {
    PortraitTypeParams& type = portraitConfig.types[t];
    type.colorCanvas = type.unionSourceCanvas = colorHandle(RENDER_COLOR_BUFFER_MAIN_SCENE);
    type.normalCanvas = type.edgeSourceCanvas = colorHandle(RENDER_COLOR_BUFFER_NORMAL_MAP);
    type.depthCanvas = depthHandle(RENDER_DEPTH_BUFFER_MAIN_DEPTH);
    type.unitCount = 28;
    type.ownUnionTechnique = 1;
    type.unionTechniqueId = 195;
    atlasCanvases[t].clear();
    for (uint32_t id = kAtlasRanges[t].first; id <= kAtlasRanges[t].last; ++id) {
      const uint32_t handle = colorHandle(static_cast<RenderColorBufferId>(id));
      if (handle != NO_CANVAS) atlasCanvases[t].push_back(handle);
    }
    type.atlasCanvases = &atlasCanvases[t];
  }

  PortraitTypeParams& single = portraitConfig.types[0];
  single.columns = 1;
  single.rows = 1;
  single.unionScale = 0.5f;
  single.unionBias = 0.5f;

  PortraitTypeParams& strip = portraitConfig.types[1];
  strip.columns = 4;
  strip.rows = 1;
  strip.transpose = 1;
  strip.swapFirstComponents = 1;
  strip.renderScaleEnable = 1;
  strip.renderScale = 2.0f;
  strip.unionScale = 0.4f;
  strip.unionBias = 0.7f;

  PortraitTypeParams& hud = portraitConfig.types[2];
  hud.columns = 2;
  hud.rows = 2;
  hud.limitCell = 0;
  hud.canvasSubRectEnable = 1;
  hud.subRect[0] = -0.08f;
  hud.subRect[1] = 0.0f;
  hud.subRect[2] = 1.08f;
  hud.subRect[3] = 1.14f;
  hud.ownEdgeValues = 1;
  hud.edgeValues[0] = 1.5f;
  hud.edgeValues[1] = 8.417f;
  hud.edgeValues[2] = 2.0f;
  hud.edgeValues[3] = 0.172f;
  hud.ownDofAdjustment = 1;
  hud.dofAdjustment[0] = 0.0f;
  hud.dofAdjustment[1] = 0.00001f;
  hud.dofAdjustment[2] = -0.03f;
  hud.dofAdjustment[3] = -0.03f;
  hud.unionScale = 1.5f;
  hud.unionBias = 0.6f;
  hud.cameraOffset = {0.0f, 0.023f, 0.106f, 0.0f};
  hud.cameraAngles = {0.08f, 0.0f, 0.0f, 0.0f};
  hud.cameraBlendOffset = 0.45f;
}

void GameRenderPass::FinalizePortrait() {
  portraitFlag = 0;
  PortraitManager* manager = PortraitManager::GetInstancePtr();
  if (manager != nullptr && manager->IsInitialized() != 0) manager->Finalize();
  portraitConfig = PortraitInitConfig();
}

void GameRenderPass::InitializeMenuLoadVS() {
  MenuLoadVSConfig& c = menuLoadConfig;
  std::fill(c.canvases, c.canvases + 6, colorHandle(RENDER_COLOR_BUFFER_MAIN_FRAME_CAPTURE_0));
  std::fill(c.canvases + 6, c.canvases + 12, colorHandle(RENDER_COLOR_BUFFER_MAIN_FRAME_CAPTURE_1));
  c.canvases[12] = depthHandle(RENDER_DEPTH_BUFFER_MAIN_DEPTH);
  c.canvases[13] = c.canvases[14] = colorHandle(RENDER_COLOR_BUFFER_HUD_CHARA_EDGELINE_MAP);
  menuLoadFlag = 1;
}

void GameRenderPass::FinalizeMenuLoadVS() {
  menuLoadFlag = 0;
  std::fill(std::begin(menuLoadConfig.canvases), std::end(menuLoadConfig.canvases), NO_CANVAS);
}

// The toon canvases are registered in id order, so the renderer hands them out in that order.
void GameRenderPass::InitializeDynToonRenderer() {
  Qo::DynToon::DynToonRendererInterface* renderer = Qo::DynToon::DynToonRendererInterface::GetInstancePtr();
  if (renderer == nullptr) return;
  dynToonRendererConfig = {16, 1};
  renderer->Initialize(dynToonRendererConfig);
  // Initialised again without the finaliser in between, the renderer still knows every canvas,
  // free or held by a unit: registering them once more would hand one canvas to two units.
  if (dynToonRendererFlag != 0) return;
  for (uint32_t id = kFirstDynToonCanvasId; id <= kLastDynToonCanvasId; ++id) {
    const uint32_t handle = colorHandle(static_cast<RenderColorBufferId>(id));
    if (handle != NO_CANVAS) renderer->RegisterCanvas(handle);
  }
  dynToonRendererFlag = 1;
}

void GameRenderPass::FinalizeDynToonRenderer() {
  dynToonRendererFlag = 0;
  Qo::DynToon::DynToonRendererInterface* renderer = Qo::DynToon::DynToonRendererInterface::GetInstancePtr();
  if (renderer != nullptr && renderer->IsInitialized() != 0) {
    renderer->UnregisterAllCanvas();
    renderer->Finalize();
  }
  dynToonRendererConfig = {0, 0};
}

void GameRenderPass::InitializeMassiveParticles() {
  Qo::MassPtcl::MassiveParticlesInterface* particles = Qo::MassPtcl::MassiveParticlesInterface::GetInstancePtr();
  if (particles == nullptr) return;
  particles->Initialize();
  massiveParticlesFlag = 1;
}

// Finalised whether or not it was initialised: its Finalize starts from any state.
void GameRenderPass::FinalizeMassiveParticles() {
  massiveParticlesFlag = 0;
  if (Qo::MassPtcl::MassiveParticlesInterface* particles = Qo::MassPtcl::MassiveParticlesInterface::GetInstancePtr())
    particles->Finalize();
}

// ---- decals ----

// The host's call: carving decals draw in the main sub-scene (29).
void GameRenderPass::InitializeDecal() {
  DecalManager* manager = DecalManager::GetInstancePtr();
  if (manager == nullptr) return;
  decalConfig = {29};
  try {
    manager->Initialize(DecalManager::InitConfig{decalConfig.subScene});
    decalFlag = 1;
  } catch (const std::bad_alloc&) {
    // Out of memory: the decals stay off, as without a manager.
    FinalizeDecal();
  }
}

void GameRenderPass::FinalizeDecal() {
  decalFlag = 0;
  DecalManager* manager = DecalManager::GetInstancePtr();
  if (manager != nullptr && manager->IsInitialized() != 0) manager->Finalize();
}

// ---- schedule ----

void GameRenderPass::createSampler() {
  Qo::RenderPass::CreateSystemSamplers();
  for (const Qo::RenderPass::SamplerSlotEntry& entry : Qo::RenderPass::frameSamplerEntries) {
    Qo::RenderPass::CreateSampler(Qo::RenderPass::makeSamplerDesc(entry));
  }
}

void GameRenderPass::destroySampler() { Qo::RenderPass::FinalizeSamplers(); }

void GameRenderPass::clear() { Qo::RenderPass::ClearTaskStates(); }

void GameRenderPass::Start(unsigned int flags) {
  // Before Initialize there is no task system to build on; a second Start would make every task
  // twice.
  if (initialized == 0 || started != 0) return;
  startFlags = flags;
  started = 1;
  if (stateMgr != nullptr) stateMgr->GetCurrentState(startState);
  createSampler();
  make(flags);
  // The capture request outlives schedules; it becomes a State of this one here.
  mainFrameCapture.AttachSchedule(taskSystem);
  Qo::RenderPass::CreateTasks(taskSystem, TASK_GROUP_A, TASK_GROUP_B);
}

void GameRenderPass::Stop() {
  Qo::RenderPass::RemoveTasks(taskSystem);
  mainFrameCapture.DetachSchedule();
  // One more run lets the task system retire the removed tasks before their States go.
  if (taskSystem != nullptr) taskSystem->Run();
  clear();
  destroySampler();
  startFlags = 0;
  started = 0;
}

void GameRenderPass::Restart() {
  if (started == 0) return;
  const uint32_t flags = startFlags;
  Stop();
  Start(flags);
}

int GameRenderPass::NeedsRestart() {
  if (started == 0) return 0;
  GameRenderPassState current;
  if (stateMgr != nullptr) stateMgr->GetCurrentState(current);
  return scheduleSwitchesDiffer(current, startState) ? 1 : 0;
}

void GameRenderPass::ResetGameRenderPassState() {
  if (stateMgr != nullptr) stateMgr->UpdateState(GameRenderPassState());
}

void GameRenderPass::SetFrameRate(float rate) {
  // No frame rate can be meant by these; the resolution controller divides by the rate and, with a
  // negative one, would lower the resolution every frame.
  if (!std::isfinite(rate) || rate <= 0.0f) return;
  if (stateMgr != nullptr) {
    GameRenderPassState state;
    stateMgr->GetCurrentState(state);
    state.frameRate = rate;
    stateMgr->UpdateState(state);
  }
  DynamicResolutionMgr::Parameters parameters;
  dynamicResolution.GetParameters(parameters);
  parameters.targetFrameRate = rate;
  dynamicResolution.SetParameters(parameters);
  if (Qo::PostFx::PostFxInterface* bridge = postFxBridge()) bridge->SetFramePerSec(rate);
}

Qo::PostFx::PostFxPeltaStateMgr* GameRenderPass::GetPostFxStateMgr() {
  Qo::PostFx::PostFxInterface* bridge = postFxBridge();
  return postFxFlag != 0 && bridge != nullptr ? bridge->GetPeltaPostFxStateMgr() : nullptr;
}

float GameRenderPass::GetFrameRate() {
  if (stateMgr == nullptr) return kDefaultFrameRate;
  GameRenderPassState state;
  stateMgr->GetCurrentState(state);
  return state.frameRate;
}

// ---- frame ----

void GameRenderPass::BeginRenderPass() {
  if (initialized != 0) Qo::RenderPass::ApplyPrioritySetting(drawContext(0));
}

void GameRenderPass::BeginRender(int copyContexts) {
  Qo::Eva::EmDrawContext* context = drawContext(0);
  Qo::Eva::EmShaderContext* shader = context->GetShaderContext();
  Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
  const Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
  const uint32_t clientWidth = framework->GetClientWidth();
  const uint32_t clientHeight = framework->GetClientHeight();

  Qo::Eva::EmDraw::GetInstance()->SetFullScreenSize(clientWidth, clientHeight);
  Qo::Eva::EmDrawUtil::SetScreenSize(context, clientWidth, clientHeight);
  device->BeginCommandBuffer();
  // The priority scheme goes with the command buffer, so it is set again once the buffer is open.
  Qo::RenderPass::ApplyPrioritySetting(context);
  device->ApplyPrioritySet(0, 0, 0, 0);
  onRenderFirst(context);
  shader->ApplyInitialShaderParameter();

  device->SetZBufferState(1, 1);
  device->SetBlendState(0, Qo::RenderPass::DEFAULT_BLEND);
  device->SetCullMode(2);
  context->SetMaterialEnable(1);
  context->SetTextureEnable(1);
  context->SetAmbOclEnable(1, nullptr, 0);
  Qo::Eva::EmViewportRange viewport;
  Qo::RenderPass::makeViewportRange(viewport, framework->GetViewportX(), framework->GetViewportY(),
                                    framework->GetViewportWidth(), framework->GetViewportHeight());
  device->SetViewport(viewport);
  device->SetPrioritySubScene(device->GetSystemPrioritySubScene(0));

  for (int i = 1; i < drawContextNum(); ++i) {
    Qo::Eva::EmDrawContext* other = drawContext(i);
    if (copyContexts != 0) other->CopyContext(context);
    other->GetGDC()->BeginCommandBuffer();
  }
}

void GameRenderPass::onRenderFirst(Eva::EmDrawContext* context) {
  if (Qo::PostFx::PostFxInterface* bridge = postFxBridge()) bridge->OnRenderFirst(context);
}

// The host's pre-distortion drawing animates by the scene's system time.
void GameRenderPass::OnPreDistortionUserFunc(Eva::EmDrawContext* context) {
  Scene* s = scene();
  if (s != nullptr && context != nullptr) s->ApplySystemTimeShaderConstant(context);
}

void GameRenderPass::OnRender() { Execute(); }

void GameRenderPass::Execute() {
  if (started == 0) return;
  if (stateMgr != nullptr) {
    stateMgr->GetCurrentState(frameState);
    stateMgr->GetCurrentTargetState(frameTargetState);
  }
  if (Qo::PostFx::PostFxInterface* bridge = initializedPostFxBridge()) bridge->UpdateCurFramePostFxState();
  if (taskSystem != nullptr) taskSystem->Run();
  if (Qo::PostFx::PostFxInterface* bridge = initializedPostFxBridge()) bridge->FeedbackCurFramePostFxState();
  MirrorDrawContext();
}

void GameRenderPass::MirrorDrawContext() {
  Qo::Eva::EmDrawContext* context = drawContext(0);
  for (int i = 1; i < drawContextNum(); ++i) drawContext(i)->CopyContext(context);
}

void GameRenderPass::EndRender() {
  for (int i = 0; i < drawContextNum(); ++i) drawContext(i)->GetGDC()->EndCommandBuffer();
  // Follows a change of the shadow-map multiplier from one frame to the next.
  SwapShadowMaps();
}

void GameRenderPass::EndRenderPass() {}
void GameRenderPass::OnUpdate() {}
void GameRenderPass::OnSyncUpdate() {}

void GameRenderPass::OnSync() { disposableBuffers.OnSync(); }

// Advances the bridge's deferred release, whether or not this frame still has it initialised.
void GameRenderPass::OnSyncRender() {
  if (Qo::PostFx::PostFxInterface* bridge = postFxBridge()) bridge->OnSyncRender();
}

// The bridge keeps each screen's state across the loss and gives its kit context up at once: the
// device objects behind it are gone.
void GameRenderPass::OnLostDevice() {
  // The captures' pictures are gone with the device; a copy asked for and not made yet still is.
  mainFrameCapture.ForgetCopies();
  if (PortraitManager* portraits = PortraitManager::GetInstancePtr(); portraitFlag != 0 && portraits != nullptr)
    portraits->OnLostDevice();
  Qo::PostFx::PostFxInterface* bridge = postFxBridge();
  if (postFxFlag != 0 && bridge != nullptr) {
    bridge->SaveStates();
    bridge->Finalize(1);
  } else if (bridge != nullptr && bridge->IsInitialized() == 0 && bridge->GetPltPFXContext() != nullptr) {
    // A release asked for before the loss (FinalizePostFx) and not completed yet: its kit context
    // holds the lost device's objects, made at the old back buffer's size. It goes now, so that a
    // later InitializePostFx builds the bridge afresh instead of reviving that context.
    bridge->Finalize(1);
  }
  if (dynToonRendererFlag != 0) Qo::DynToon::DynToonRendererInterface::GetInstance().OnLostDevice();
}

// The toon renderer redraws every unit at its next frame; the bridge starts over with the same
// configuration and its saved states, and its kit context is set up again at the next frame.
void GameRenderPass::OnResetDevice() {
  if (dynToonRendererFlag != 0) Qo::DynToon::DynToonRendererInterface::GetInstance().OnResetDevice();
  Qo::PostFx::PostFxInterface* bridge = postFxBridge();
  if (postFxFlag != 0 && bridge != nullptr) {
    // The rate may have changed since the configuration was made (SetFrameRate hands it to the
    // running bridge only), or while the device was gone: the bridge comes back at today's rate.
    postFxConfig.frameRate = GetFrameRate();
    bridge->Initialize(postFxConfig);
    bridge->RestoreStates();
  }
  if (PortraitManager* portraits = PortraitManager::GetInstancePtr(); portraitFlag != 0 && portraits != nullptr)
    portraits->OnResetDevice();
}

// The scene keeps the host's callback and never owns it. Without a scene there is nobody to hand it
// to, and nothing to take it back from.
void GameRenderPass::RegistRenderCallback(Qo::RenderPass::IRenderingFunctor* functor) {
  Scene* s = scene();
  if (initialized != 0 && s != nullptr) s->SetRenderingFunctor(functor, 0);
}

void GameRenderPass::UnregistRenderCallback() {
  Scene* s = scene();
  if (initialized != 0 && s != nullptr) s->ResetRenderingFunctor();
}

unsigned int GameRenderPass::FlipDividedScreenFrame() {
  if (started == 0 || stateMgr == nullptr) return 0;
  Scene* s = scene();
  // Without a scene the frame stays on one screen.
  ScreenDivisionParam division;
  division.division = 1;
  if (s != nullptr) s->GetScreenDivision(division);
  stateMgr->UpdateScreenState(division.division);
  const unsigned int screen = stateMgr->GetScreenCurrentScreenIndex();
  if (Qo::PostFx::PostFxInterface* bridge = postFxBridge()) {
    bridge->SetScreenNum(stateMgr->GetScreenNum());
    bridge->SetActiveScreen(screen);
    bridge->SetBufferIndexAssignedScreen(screen, stateMgr->GetScreenCurrentRenderTargetIndex());
  }
  if (s != nullptr) s->ChangeSceneParameter(screen);
  return stateMgr->GetScreenCurrentScreenIndex();
}

unsigned int GameRenderPass::GetDevidedScreenIndex() {
  return stateMgr != nullptr ? stateMgr->GetScreenCurrentScreenIndex() : 0;
}

void GameRenderPass::AppendRenderingLoad(unsigned int load) {
  dynamicResolution.AppendNextLoad(load, GetDevidedScreenIndex());
}

int GameRenderPass::BuildInstancedVertexDeclarations() {
  try {
    std::vector<Qo::Eva::EmInstancedVertexDeclDesign> designs(1);
    designs[0].elements.push_back({13, 0, 1});
    designs[0].flags = 0;
    return Qo::Eva::EmVsDeclContainer::GetInstance()->BuildInstancedVertexDeclarations(designs) >= 0 ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

float GameRenderPass::GetScreenBias(unsigned int a, unsigned int b) {
  return static_cast<float>(b) / static_cast<float>(a);
}

void GameRenderPass::updateCanvasSizes(unsigned int, unsigned int) {}

}  // namespace Qo::Game::Common
