// The render pass of the game: the frame's singleton. It owns the engine task system that runs
// the render tasks, the frame-state manager, the holders of the other subsystems' singletons and
// the frame's member services, makes the canvas table, builds the schedule at Start and brackets
// every frame.
//
// Life cycle: created (CreateInstance) -> initialised (Initialize) -> started (Start) -> back to
// initialised (Stop) -> created (Finalize). Every operation checks that it applies to the state the
// frame is in, so a host that calls out of order gets nothing done rather than a crash.
#pragma once

#include <cstdint>

#include "dyntoon/DynToonRendererInterface.h"
#include "postfx/PostFxInitConfig.h"
#include "postfx/PostFxStateMgr.h"
#include "qocore/Types.h"
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/DisposableBufferManager.h"
#include "renderpass/DynamicResolutionMgr.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/GameRenderPassState.h"
#include "renderpass/MainFrameCapture.h"
#include "renderpass/framework/RenderPassInterface.h"
#include "renderpass/framework/Singleton.h"
#include "scene/PortraitManager.h"
#include "scene/SceneColorPaletteManager.h"

namespace Qo::Eva {
class EmDrawContext;
class IEmTaskSystem;
}  // namespace Qo::Eva

namespace Qo::Game::Common {

class GameRenderPassStateMgr;

// ---- sub-scene procedures: the ids ----
// The fixed places and set-ups at which the host draws its own objects through
// GameRenderPass::CallRenderPassSubSceneProcedure.
enum RenderPassSubSceneId : int32_t {
  RPSS_NORMAL_DEPTH_MRT = 0,
  RPSS_NORMAL_DEPTH_WM = 1,
  RPSS_FIXED_NORMAL_DEPTH = 2,
  RPSS_VELOCITY = 3,
  RPSS_SHADOW_ALPHA_KILL = 4,
  RPSS_SHADOW_MODEL_ALPHA_KILL_W = 5,
  RPSS_SHADOW_MODEL = 6,
  RPSS_SHADOW_MODEL_W = 7,
  RPSS_SHADOW_MODEL_GRASS = 8,
  RPSS_GI_SHADOW_ALPHA_KILL = 9,
  RPSS_GI_SHADOW_MODEL_ALPHA_KILL_W = 10,
  RPSS_GI_SHADOW_MODEL = 11,
  RPSS_GI_SHADOW_MODEL_W = 12,
  RPSS_GI_SHADOW_MODEL_GRASS = 13,
  RPSS_WHITE = 14,
  RPSS_GI_WHITE = 15,
  RPSS_REFLECT = 16,
  RPSS_REFLECT_MASK = 17,
  RPSS_WATER = 18,
  RPSS_VFX_TRANSLUCENT = 19,
  RPSS_CHARA_TRANSPARENT_COLOR = 20,
  RPSS_CHARA_TRANSPARENT_NORMAL = 21,
  RPSS_CHARA_TRANSPARENT_FIXED_NORMAL = 22,
};
// ---- end sub-scene procedures: the ids ----

class QO_RENDERPASS_API GameRenderPass : public Qo::RenderPass::IRenderPass, public Qo::Singleton<GameRenderPass> {
 public:
  struct InitConfig {
    int32_t reserved0;
    // Toon canvases to make: negative for all 160, else that many (at most 160).
    int32_t dynToonCanvasNum;
    int32_t reserved2;
    int32_t reserved3;
  };

  struct DecalConfig {
    int32_t subScene;
  };

  // Canvas handles of the menu-load view: the two capture canvases (six words each), the main
  // depth and the HUD character edge-line map (twice).
  struct MenuLoadVSConfig {
    static constexpr uint32_t WORD_NUM = 15;
    uint32_t canvases[WORD_NUM];
  };

  static constexpr InitConfig DEFAULT_INIT_CONFIG = {0, -1, 1, 1};
  static constexpr uint32_t START_FLAG_LOW_REZ = 0x1;
  static constexpr uint32_t START_FLAG_SHADOW = 0x20;
  static constexpr uint32_t START_FLAG_LOW_REZ_DEPTH = 0x100;
  // Group words of the frame's engine tasks.
  static constexpr uint32_t TASK_GROUP_A = 0x4000;
  static constexpr uint32_t TASK_GROUP_B = 512;
  static constexpr uint32_t SHADOW_MAP_BASE_SIZE = 1024;

  GameRenderPass();
  ~GameRenderPass() override;
  GameRenderPass(const GameRenderPass&) = delete;
  GameRenderPass& operator=(const GameRenderPass&) = delete;

  // The instance lives on the engine heap (CreateInstance), so its deleting destructor frees it
  // there whatever the global delete of the binary is.
  static void operator delete(void* block) { Qo::HeapFree(block); }

  // ---- IRenderPass ----
  // Initialize(DEFAULT_INIT_CONFIG), then the part initialisers; the result is that of the
  // disposable buffers (-6 without request slots). Called again on an initialised frame, the
  // frame's own part is skipped but the part initialisers run again (the toon lights' only when
  // that part is not initialised, so the host's light sources stay; the bridge keeps the host's
  // states), and the result is theirs anew: a -6 that still holds is reported again, never hidden
  // behind a 0. kOutOfMemory when
  // the heap ran out on the way; the frame is then finalised, as before the call.
  static constexpr Qo::ErrorCode kOutOfMemory = -7;
  Qo::ErrorCode Initialize() override;
  void Finalize() override;
  void RegistRenderCallback(Qo::RenderPass::IRenderingFunctor* functor) override;
  void UnregistRenderCallback() override;
  void BeginRenderPass() override;
  void EndRenderPass() override;
  void OnUpdate() override;
  void OnRender() override;
  void OnSync() override;
  void OnSyncUpdate() override;
  void OnSyncRender() override;
  void OnLostDevice() override;
  void OnResetDevice() override;

  // The frame's own part of the initialisation; ignored (0) while the frame is initialised.
  Qo::ErrorCode Initialize(const InitConfig& config);

  // Owned parts. An initialiser does nothing while its subsystem's singleton does not exist.
  // The bridge takes 1 to 7 screens; another count changes nothing.
  void InitializePostFx(float frameRate, unsigned int screenCount);
  // Asks the bridge for its deferred release, which completes at the second OnSyncRender after.
  void FinalizePostFx();
  void InitializePortrait();
  void FinalizePortrait();
  void InitializeMenuLoadVS();
  void FinalizeMenuLoadVS();
  void InitializeDynToonRenderer();
  void FinalizeDynToonRenderer();
  void InitializeDynToonLight();
  void FinalizeDynToonLight();
  void InitializeSSPL();
  void FinalizeSSPL();
  void InitializeMassiveParticles();
  void FinalizeMassiveParticles();
  void InitializeDecal();
  void FinalizeDecal();

  // Schedule. Start applies only to an initialised frame that is not started.
  void Start(unsigned int flags);
  void Stop();
  void Restart();
  int NeedsRestart();
  void ResetGameRenderPassState();
  // A rate that is not a finite number above 0 changes nothing.
  void SetFrameRate(float rate);
  // 60.0 before Initialize.
  float GetFrameRate();
  // The bridge's per-screen states while this frame has the bridge initialised, else null. Read it
  // anew before each use: the bridge makes new managers when the device is reset.
  Qo::PostFx::PostFxPeltaStateMgr* GetPostFxStateMgr();
  // The host's drawing hook for the bridge's "Pre Distortion" task.
  static void OnPreDistortionUserFunc(Eva::EmDrawContext* context);

  // Frame.
  void BeginRender(int copyContexts);
  void Execute();
  void EndRender();
  void MirrorDrawContext();
  unsigned int FlipDividedScreenFrame();
  unsigned int GetDevidedScreenIndex();
  void AppendRenderingLoad(unsigned int load);
  int BuildInstancedVertexDeclarations();
  static float GetScreenBias(unsigned int a, unsigned int b);
  void updateCanvasSizes(unsigned int width, unsigned int height);

  // Canvas table. 0xFFFFFFFF for an id above 14 and while the table does not exist.
  unsigned int GetTextureHandle(CanvasId id);
  void SwapShadowMaps();

  // Draws the rectangle (rw x rh at x, y) with each vertex carrying the view-space ray of its
  // screen corner at unit depth, for passes that rebuild view positions from depth; VS c43 gets
  // (rw, rh, near, far). The target size arguments are not used: the rectangle is its own
  // target. Changes no depth, cull or projection state.
  static void DrawRectangleScreenViewPos(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh, float x,
                                         float y);

  // Accessors.
  SceneColorPaletteManager& GetColorPaletteManager() { return colorPalette; }
  DisposableBufferManager& GetDisposableBufferManager() { return disposableBuffers; }
  DynamicResolutionMgr& GetDynamicResolutionManager() { return dynamicResolution; }
  MainFrameCapture& GetMainFrameCapture() { return mainFrameCapture; }
  GameRenderPassStateMgr* GetGRPStateMgr() { return stateMgr; }
  void GetInitConfig(InitConfig& config) const { config = initConfig; }
  void GetMenuLoadVSConfig(MenuLoadVSConfig& config) const { config = menuLoadConfig; }
  void GetInitialGameRenderPassState(GameRenderPassState& state) const { state = startState; }
  void GetCurFrameGameRenderPassState(GameRenderPassState& state) const { state = frameState; }
  void GetCurFrameGameRenderPassTargetState(GameRenderPassTargetState& state) const { state = frameTargetState; }

  int IsInitialized() const { return initialized; }
  int IsStarted() const { return started; }

  // ---- sub-scene procedures ----
  using HostDrawFunction = void (*)(Eva::EmDrawContext* context, void* userData);
  using SubSceneProcedure = void (*)(Eva::EmDrawContext* context, HostDrawFunction fn, void* userData);
  static constexpr int32_t SUB_SCENE_PROCEDURE_NUM = 23;
  // Lets the host draw with `fn` (called once, `userData` handed through) at the sub-scene and
  // pass of `id`, under the set-up of `id`, whatever priority the context had; the context's
  // priority and switches are given back afterwards. Nothing for a null context or function, an id
  // outside 0 to 22, or an id whose feature is off this frame or that needs the scene while there
  // is none: then nothing is recorded either.
  void CallRenderPassSubSceneProcedure(Eva::EmDrawContext* context, RenderPassSubSceneId id, HostDrawFunction fn,
                                       void* userData);
  // The procedures by id.
  static const SubSceneProcedure subSceneProcedures[SUB_SCENE_PROCEDURE_NUM];
  // ---- end sub-scene procedures ----

 protected:
  void createCanvas(unsigned int width, unsigned int height);
  void releaseCanvas();
  void createSampler();
  void destroySampler();
  void clear();
  void onRenderFirst(Eva::EmDrawContext* context);

  // The schedule: empties the task-state pool and runs the three builders in order. Each builder
  // walks its rows of the schedule's tables against the start flags and the state copied at Start,
  // and asks the other subsystems to append theirs at fixed rows.
  void make(unsigned int flags);
  void makePreSceneTasks(unsigned int flags);
  void makeMainSceneTasks(unsigned int flags);
  void makePostSceneTasks(unsigned int flags);
  // Appends one "SS Reflex Image" copy of a colour canvas into another, over the full width and
  // the given fractions of a 360-pixel height.
  void makeScreenSpaceReflexImageTask(uint32_t key, int32_t subScene, uint32_t sourceColorId, uint32_t targetColorId,
                                      float heightScaleA, float heightScaleB);

  // The bridge's configuration for a frame rate (a rate that is not positive means 60) and a
  // screen count, with the canvases of the table; no camera getters.
  void makePostFxInitConfig(float frameRate, unsigned int screenCount);
  // The portrait types 0 to 2 with their atlas canvases, collected into the three lists, which
  // the configuration refers to until they go.
  void makePortraitInitConfig(std::vector<uint32_t> (&atlasCanvases)[3]);

  InitConfig initConfig;
  int32_t initialized;
  uint32_t startFlags;
  int32_t dynToonRendererFlag;
  Qo::DynToon::DynToonRendererInterface::InitConfig dynToonRendererConfig;
  int32_t dynToonLightFlag;
  int32_t ssplFlag;
  int32_t postFxFlag;
  Qo::PostFx::PostFxInitConfig postFxConfig;
  int32_t menuLoadFlag;
  MenuLoadVSConfig menuLoadConfig;
  int32_t portraitFlag;
  PortraitInitConfig portraitConfig;
  int32_t decalFlag;
  DecalConfig decalConfig;
  int32_t massiveParticlesFlag;
  int32_t started;
  Qo::Eva::IEmTaskSystem* taskSystem;
  Qo::SingletonObjList* holders;
  GameRenderPassStateMgr* stateMgr;
  GameRenderPassState startState;
  GameRenderPassState frameState;
  GameRenderPassTargetState frameTargetState;
  MainFrameCapture mainFrameCapture;
  SceneColorPaletteManager colorPalette;
  DisposableBufferManager disposableBuffers;
  DynamicResolutionMgr dynamicResolution;

 private:
  void createSingletonHolders();
  // Appends the schedule rows from `first` to `last` (task numbers) whose conditions hold.
  void makeRows(int first, int last, unsigned int flags);
  // The other subsystems' task-appending calls, one per subsystem at its fixed row; each applies
  // its own guard (switch and singleton) and does nothing while its subsystem has not joined.
  void makeDynToonRenderPassTasks();
  void makeColorPaletteRenderPassTasks(uint32_t key, RenderPass::SubScenePriority subScene);
  void makeDecalRenderPassTasks();
  void makeSSPLRenderPassTasks();
  void makeMassiveParticleRenderPassTasks();
  void makePostFxRenderPassTasks();
  // The handle a schedule row's canvas reference stands for.
  uint32_t scheduleHandle(uint32_t canvasRef) const;
  uint32_t colorHandle(RenderColorBufferId id) const;
  uint32_t depthHandle(RenderDepthBufferId id) const;
  static uint32_t shadowMapSize();
};

}  // namespace Qo::Game::Common

// The module's entry points, under plain names.
extern "C" {
QO_RENDERPASS_API Qo::RenderPass::IRenderPass* CreateInstance();
QO_RENDERPASS_API Qo::RenderPass::IRenderPass* CreateInstanceKOLM();
QO_RENDERPASS_API void ReleaseInstance();
}
