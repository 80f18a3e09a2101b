// The game side's owner of the post-effect kit: it carries each screen's post-effect state from the
// scene and the host to the kit through graphics-device user commands.
#pragma once

#include <cstdint>

#include "postfx/PostFxInitConfig.h"
#include "postfx/PostFxStateMgr.h"
#include "postfx/PostFxStateRecords.h"
#include "qocore/Heap.h"
#include "qocore/Sync.h"
#include "qocore/Task.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/Singleton.h"

namespace PPFX {
class IPfxContext_Dx11;
}

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::PostFx {

// Gives the bridge its virtual table ahead of the singleton base, whatever the bridge declares.
class QO_RENDERPASS_API PostFxInterfaceLayoutFixer {
 public:
  virtual ~PostFxInterfaceLayoutFixer() = default;
};

class QO_RENDERPASS_API PostFxInterface : public PostFxInterfaceLayoutFixer, public Qo::Singleton<PostFxInterface> {
 public:
  // ---- bridge (region, public) ----
  // 0 nothing requested, 1 Initialize ran and the context waits for the device, 2 the device side
  // initialised the context.
  enum PfxContextInitPhase : int32_t {
    PFX_CONTEXT_INIT_PHASE_NONE = 0,
    PFX_CONTEXT_INIT_PHASE_REQUESTED = 1,
    PFX_CONTEXT_INIT_PHASE_READY = 2,
  };
  static constexpr uint32_t SCREEN_NUM_MAX = 7;
  // Save slots, the buffer-to-screen table and the per-frame arrays hold this many screens, so
  // that any count SetScreenNum accepts stays inside them.
  static constexpr uint32_t SCREEN_SLOT_NUM = 8;
  static constexpr uint32_t NO_COMMAND = 32;
  static constexpr uint32_t NO_CANVAS = 0xFFFFFFFFu;

  PostFxInterface();
  ~PostFxInterface() override;
  PostFxInterface(const PostFxInterface&) = delete;
  PostFxInterface& operator=(const PostFxInterface&) = delete;
  // Made on the engine heap by its holder, so the deleting destructor gives it back there.
  static void operator delete(void* block) { Qo::HeapFree(block); }

  void Initialize(const PostFxInitConfig& config);
  // 0: the release waits for two render synchronisations (the device may still play commands that
  // carry the context and pointers into the arrays); otherwise at once.
  void Finalize(int immediate);
  void OnSyncRender();

  void GetCurFramePeltaPostFxState(PostFxState_Pelta& out) const;
  void GetCurFramePeltaPostFxState(PostFxState_Pelta& out, unsigned screen) const;
  void GetPrevFramePeltaPostFxState(PostFxState_Pelta& out) const;
  void GetPrevFramePeltaPostFxState(PostFxState_Pelta& out, unsigned screen) const;
  void UpdateCurFramePostFxState();
  void FeedbackCurFramePostFxState();
  void GetPostFxColorFilterState(PostFxColorFilterState_Pelta& out, unsigned screen) const;
  PostFxPeltaStateMgr* GetPeltaPostFxStateMgr() const { return stateMgr; }
  PostFxPeltaColorFilterStateMgr* GetPeltaPostFxColorFilterStateMgr() const { return colorFilterStateMgr; }
  PPFX::IPfxContext_Dx11* GetPltPFXContext() const { return context; }
  int SaveStates();
  int RestoreStates();

  void SetScreenNum(unsigned n);
  void SetActiveScreen(unsigned screen);
  unsigned GetActiveScreen() const { return activeScreen; }
  void SetBufferIndexAssignedScreen(unsigned screen, unsigned bufferIndex);
  unsigned GetScreenOutputCBuffer(unsigned screen) const;
  unsigned GetScreenOutputTexture(unsigned screen) const;
  unsigned GetScreenOutputDBuffer(unsigned screen) const;
  unsigned GetScreenOutputCBuffer() const { return GetScreenOutputCBuffer(activeScreen); }
  unsigned GetScreenOutputTexture() const { return GetScreenOutputTexture(activeScreen); }
  unsigned GetScreenOutputDBuffer() const { return GetScreenOutputDBuffer(activeScreen); }

  unsigned GetLastPostFxResultBuffer() const;
  unsigned GetLastPostFxResultTexture() const;
  int IsPostFxResultTextureAvailable() const;
  int SetLastPostFxResultAsTexture(Qo::Eva::EmDrawContext* drawContext, unsigned slot) const;
  unsigned GetLastHudCharaEdgeLineBuffer() const;
  unsigned GetLastHudCharaEdgeLineTexture() const;
  int SetLastHudCharaEdgeLineAsTexture(Qo::Eva::EmDrawContext* drawContext, unsigned slot) const;

  void SetDepthMapDepthFactorShaderConstant(Qo::Eva::EmDrawContext* drawContext, Qo::Eva::EmPshConst reg) const;
  int UsesOptimizedDepthFactor() const;
  int UsesVelocity() const;
  void SetVelocityMapShaderConstant(Qo::Eva::EmDrawContext* drawContext, Qo::Eva::EmVshConst reg) const;
  int IsContextInitialized() const;
  int IsInitialized() const { return initialized; }
  void SetEffectSourceCBHandle(Qo::Eva::EmDrawContext* drawContext, PPFX::IPfxContext_Dx11* effectContext,
                               unsigned handle);
  void SetFramePerSec(float framesPerSecond);
  void SetPostFxCameraGetterCallback(PostFxCameraGetter getter) { cameraGetter = getter; }
  void SetPostFxPrevCameraGetterCallback(PostFxCameraGetter getter) { prevCameraGetter = getter; }

  // Distortion or result-to-temporary-buffer switch: the kit draws into the result canvas.
  int isOutputResultToTempBuffer() const;
  // (end of bridge region, public)

  // ---- render tasks and device commands (region, public) ----
  // The host's drawing into the scene just before the distortion is laid over it.
  using PreDistortionFunc = void (*)(Qo::Eva::EmDrawContext* drawContext);

  // User words of the task states. A State's words are 32 bits, so a pointer takes two
  // consecutive words, low half first; the task pointer accessors below are the only code that
  // writes or reads them. The context and command words describe the schedule as Start made it;
  // the task plays the bridge's current context and command, which a device reset replaces.
  static constexpr size_t TASK_WORD_CONTEXT = 0;                 // "Render PostEffect": words 0 and 1
  static constexpr size_t TASK_WORD_APPLY_EFFECTS_COMMAND = 2;   // "Render PostEffect"
  static constexpr size_t TASK_WORD_NO_DESTINATION = 3;          // "Render PostEffect": 1 without one
  static constexpr size_t TASK_WORD_PRE_DISTORTION = 0;          // "Pre Distortion": words 0 and 1
  static void SetTaskPointer(Qo::RenderPass::State& state, size_t word, const void* pointer);
  static void SetTaskPointer(Qo::RenderPass::State& state, size_t word, PreDistortionFunc function);
  template <class T>
  static T GetTaskPointer(const Qo::RenderPass::State& state, size_t word) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(GetTaskPointerBits(state, word)));
  }
  // The two words as one value; 0 for a word pair outside the State's words.
  static uint64_t GetTaskPointerBits(const Qo::RenderPass::State& state, size_t word);

  // Adds "Update PostEffect" and "Render PostEffect", and with output to the temporary buffer
  // "Pre Distortion" and "Render Distortion Ground", to the frame's schedule.
  void MakePostFxRenderPassTaskState(int updateKey, int renderKey, Qo::RenderPass::SubScenePriority updateSubScene,
                                     Qo::RenderPass::SubScenePriority renderSubScene,
                                     Qo::RenderPass::SubScenePriority distortionSubScene,
                                     PreDistortionFunc preDistortion);
  // Asks the device, every frame until it has done so, to initialise the kit context.
  void OnRenderFirst(Qo::Eva::EmDrawContext* drawContext);

  // Task procedures: each does nothing until the device has initialised the kit context.
  static void updatePostFx(Qo::Eva::EmTask& task);
  static void renderPostFx(Qo::Eva::EmTask& task);
  static void renderPreDistortion(Qo::Eva::EmTask& task);
  static void renderDistortionGround(Qo::Eva::EmTask& task);

  // Device-side command functions: each gets the command record (payload 16 bytes in) and
  // returns 0. The kit's results are not looked at, but for the context initialisation.
  static uint32_t ge_cmd_PltPfxInitContext(const uint64_t* command);
  static uint32_t ge_cmd_PltPfxApplyState(const uint64_t* command);
  static uint32_t ge_cmd_PltPfxApplyEffects(const uint64_t* command);
  static uint32_t ge_cmd_PltPfxSetActiveView(const uint64_t* command);
  static uint32_t ge_cmd_PltPfxSetDestination(const uint64_t* command);

  // Device side: initialises the kit context from the descriptor and hands it the descriptor's
  // sources. The kit's Initialize result (an HRESULT): on a failure nothing further is handed over.
  static int32_t initializeContext(PPFX::IPfxContext_Dx11* context, const PostFxContextInitDescAligned& desc);
  // Device side: the kit's depth-factor convert vector (first two values) and reference distance.
  // Nothing is written without a constant, a context or the kit's engine.
  static void calcDepthMapDepthFactorShaderConstant(PostFxDepthFactorShaderConstant* constant,
                                                    PPFX::IPfxContext_Dx11* context);
  // (end of render tasks and device commands region, public)

  // ---- state mapping (region) ----
  // Hands the whole state to the kit, every setter every frame and always in the same order, so
  // that the kit holds exactly the game's state when the effects run. Switches that are off still
  // send their parameters. Nothing is sent without a context or without the kit's engine; the
  // setters' results are not looked at. `previous` is carried for the command's sake only.
  static void applyPeltaPfxState(PPFX::IPfxContext_Dx11* context, const PostFxInitConfig& config,
                                 const PostFxState_Pelta& current, const PostFxColorFilterState_Pelta& colorFilter,
                                 const PostFxState_Pelta& previous, const PostFxCameraState& camera,
                                 const PostFxRuntimeState_Pelta& runtime);
  // Turns the kit's camera motion blur into a zoom blur towards `centre` by replacing the previous
  // camera with one turned towards the centre and widened by `angle` (radians).
  static void setRadialBlurParam(PPFX::IPfxContext_Dx11* context, PfxRadialBlurCoordinateSys coordinateSys,
                                 const Eva::EmVector& centre, float angle, const PostFxCameraState& camera);
  // out = (point.xyz, 1) x (view x projection for world, projection for view, nothing for clip),
  // divided by its w. A result on the camera plane (w 0) stays undivided rather than infinite.
  static void convertToClipCoordinate(Eva::EmVector& out, const Eva::EmVector& point, PfxCoordinateSys coordinateSys,
                                      const PostFxCameraState& camera);
  // The near end of the depth-factor range: min(10 x near, focus) while depth of field runs with
  // no front level cap and something else needs the near depth resolved; otherwise 0.
  static float calcDepthFactorRangeNear(const PostFxCameraState& camera, const PostFxState_Pelta& state);
  // (end of state mapping region)

 private:
  // ---- bridge (region, private) ----
  friend class PostFxInterfaceTestPeer;
  mutable Qo::Monitor monitor{0};  // guards the phase and the finalize counter
  int32_t initialized = 0;
  PfxContextInitPhase initPhase = PFX_CONTEXT_INIT_PHASE_NONE;
  int32_t finalizeCounter = 0;  // deferred release: render synchronisations left, 0 none pending
  PostFxContextInitDescAligned initDesc;
  PostFxInitConfig config;
  PPFX::IPfxContext_Dx11* context = nullptr;  // one reference, owned
  uint32_t cmdIdInitContext = NO_COMMAND;
  uint32_t cmdIdApplyState = NO_COMMAND;
  uint32_t cmdIdApplyEffects = NO_COMMAND;
  uint32_t cmdIdSetDestination = NO_COMMAND;
  uint32_t cmdIdSetActiveView = NO_COMMAND;
  PostFxPeltaStateMgr* stateMgr = nullptr;  // sized by the configured screen count
  PostFxState_Pelta* prevFrameStates = nullptr;  // SCREEN_SLOT_NUM records
  PostFxState_Pelta* curFrameStates = nullptr;   // SCREEN_SLOT_NUM records
  PostFxPeltaColorFilterStateMgr* colorFilterStateMgr = nullptr;
  PostFxRuntimeState_Pelta runtimeState;
  PostFxCameraState cameraState;
  PostFxCameraGetter cameraGetter = nullptr;
  PostFxCameraGetter prevCameraGetter = nullptr;
  PostFxDepthFactorShaderConstant* curFrameDepthFactorConstant = nullptr;  // in this frame's command memory
  PostFxState_Pelta savedStates[SCREEN_SLOT_NUM];
  PostFxCameraState savedCameraState;
  uint32_t bufferIndexOfScreen[SCREEN_SLOT_NUM] = {};
  uint32_t activeScreen = 0;
  uint32_t samplerIdA = 0xFFFFFFFFu;
  uint32_t samplerIdB = 0xFFFFFFFFu;
  uint32_t samplerIdC = 0xFFFFFFFFu;
  // Each screen's adaptation as the kit left it after the screen's last effects: the adapted
  // exposure, the luminance it adapted to and the focus. Saved with the states and handed to the
  // kit context made again after a device loss, as the kit context keeps its views' adaptation
  // across its own re-initialisation: a new context would start over from exposure 1, and the
  // picture would jump in brightness at the reset.
  struct ViewAdaptation {
    float exposure = 0.0f;
    float luminance = 0.0f;
    float focus = 0.0f;
    uint8_t valid = 0;
  };
  ViewAdaptation liveAdaptation[SCREEN_SLOT_NUM];
  ViewAdaptation savedAdaptation[SCREEN_SLOT_NUM];
  uint8_t adaptationToRestore = 0;  // RestoreStates ran: the next context set up takes savedAdaptation

 protected:
  void setContextInitPhase(PfxContextInitPhase phase);
  int testContextInitPhase(PfxContextInitPhase phase) const;
  void setFinalizeRequest(int value);
  int checkAndResetFinalizeRequested();
  void decAndExecuteFinalizeRequest();
  int isClearFeedbackRequested() const;
  int isOutputResultToSystemBuffer() const;
  void setCurrentFrameDepthFactorConstant(PostFxDepthFactorShaderConstant* constant);
  void getPostFxCameraState(PostFxCameraState& out) const;
  void modifyCurFramePeltaPostFxState(const PostFxState_Pelta& state, unsigned screen);
  void finalizeImmediate();

 private:
  // The configured screen count, bounded by the per-frame arrays.
  uint32_t screenCount() const;
  // Current or previous frame's record of a screen; null outside the screen count or without arrays.
  const PostFxState_Pelta* frameState(const PostFxState_Pelta* states, unsigned screen) const;
  unsigned screenOutputCanvas(const int32_t (&canvases)[PostFxInitConfig::BUFFER_INDEX_NUM], unsigned screen) const;
  // (end of bridge region, private)

  // ---- render tasks and device commands (region, private) ----
 protected:
  // Game side, "Update PostEffect": the camera state from the host's cameras and draw context 0.
  void updatePostFxCameraState();
  // Game side, "Update PostEffect": the runtime state of the active screen for this frame.
  void updatePeltaPfxState();
  // Fills the state command's buffer; the heat-shimmer copy and the depth-factor constant are
  // taken from the draw context's command memory (the constant pointer stays null without it).
  void setupCommandParamApplyState(PostFxStateBufferAligned& buffer, Qo::Eva::EmDrawContext* drawContext) const;
  void setupCommandParamInitContext(PostFxContextInitDescAligned& desc) const;
  // Registers the five device commands with the engine in the order their ids are kept in.
  void registerDeviceCommands();

 private:
  // The bridge when it exists, is initialised and the device has initialised the kit context.
  static PostFxInterface* runningInstance();
  // (end of render tasks and device commands region, private)
};

}  // namespace Qo::PostFx
