// The bridge's life cycle, per-screen states, screens, result canvases and shader constants. The
// render tasks and the device commands that carry the states to the kit live beside this file.
#include "postfx/PostFxInterface.h"

#include <algorithm>
#include <cfloat>
#include <new>

#include "ppfxContext.h"
#include "ppfxMemoryAllocator.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/GeDevice.h"
#include "qocore/Sampler.h"

namespace Qo::PostFx {

// The kit's allocations go to the engine heap.
class PostFxMemoryAllocator : public PPFX::CPfxMemoryAllocator {
 public:
  void* AllocateMemory(uint64_t size, const char* /*file*/, int /*line*/) override {
    return ::operator new[](static_cast<size_t>(size), Qo::heapArray);
  }
  void FreeMemory(void* block) override { Qo::HeapFree(block); }
};

namespace {

constexpr uint32_t kInitFlags = 0x18a6800e;
constexpr int32_t kReferenceWidth = 1920;
constexpr float kDefaultFrameRate = 60.0f;
constexpr float kVelocityAspectWithoutCamera = 1.7777777f;

// The hook is never destroyed: the kit refuses to switch allocators while any of its allocations
// lives (a static glare definition may live until the process ends), so whatever stays installed
// must outlive every bridge and every kit block.
PostFxMemoryAllocator& allocatorHook() {
  alignas(PostFxMemoryAllocator) static unsigned char storage[sizeof(PostFxMemoryAllocator)];
  static PostFxMemoryAllocator* const hook = ::new (storage) PostFxMemoryAllocator();
  return *hook;
}

Qo::GE::SamplerCreationDesc distortionSamplerDesc(int32_t address) {
  Qo::GE::SamplerCreationDesc desc{};
  desc.minFilter = 1;
  desc.magFilter = 1;
  desc.mipFilter = 2;
  desc.reserved = 0;
  desc.addressU = address;
  desc.addressV = address;
  desc.addressW = 1;
  desc.mipLodBias = 0.0f;
  desc.maxAnisotropy = 1;
  desc.comparison = 1;
  desc.borderColour = 0xFFFFFFFFu;
  desc.minLod = -FLT_MAX;
  desc.maxLod = FLT_MAX;
  return desc;
}

Qo::Eva::EmCanvas* canvasOf(int32_t id) {
  if (id == -1) return nullptr;
  Qo::Eva::EmCanvasPortfolio* portfolio = Qo::Eva::EmCanvasPortfolio::GetInstance();
  return portfolio != nullptr ? portfolio->GetCanvas(static_cast<uint32_t>(id)) : nullptr;
}

void sourceTexture(int32_t id, ID3D11ShaderResourceView*& view, uint32_t& width, uint32_t& height) {
  const Qo::Eva::EmCanvas* canvas = canvasOf(id);
  if (canvas == nullptr) return;
  view = canvas->GetTextureBuffer();
  canvas->GetPixelSizeTex(width, height);
}

void bindCanvasTexture(Qo::Eva::EmDrawContext* drawContext, unsigned slot, uint32_t canvas) {
  Qo::Eva::EmCanvasPortfolio* portfolio = Qo::Eva::EmCanvasPortfolio::GetInstance();
  if (portfolio != nullptr) portfolio->SetTexture(drawContext, slot, canvas);
}

}  // namespace

PostFxInterface::PostFxInterface() {
  cameraState.aspect = 1.0f;
  cameraState.prevAspect = 1.0f;
  savedCameraState = cameraState;
  // Refused while the built-in allocator still has blocks out; the kit then keeps its own.
  SetMemoryAllocator(&allocatorHook());
}

PostFxInterface::~PostFxInterface() {
  initialized = 0;
  finalizeImmediate();
  // Refused while kit blocks live; the hook stays installed then, which is safe as it never dies.
  SetMemoryAllocator(nullptr);
}

// ---- life cycle ----

void PostFxInterface::Initialize(const PostFxInitConfig& newConfig) {
  // The frame never asks for a screen count outside 1 to 7 (the same bounds as SetScreenNum); any
  // other count would size the per-screen arrays from a number nobody meant, so such a config is
  // refused and the bridge stays as it was.
  if (newConfig.screenNum < 1 || static_cast<uint32_t>(newConfig.screenNum) > SCREEN_NUM_MAX) return;
  Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
  monitor.Lock();
  if (finalizeCounter > 0 && initPhase != PFX_CONTEXT_INIT_PHASE_NONE) {
    // A release was still pending: revive what is there instead of rebuilding it. A release
    // asked of an idle bridge has nothing to revive, and reviving it would leave the bridge
    // initialised without a context that could ever reach the device.
    finalizeCounter = 0;
    monitor.Unlock();
    initialized = 1;
    return;
  }
  monitor.Unlock();
  finalizeImmediate();

  config = newConfig;
  const uint32_t count = static_cast<uint32_t>(config.screenNum);
  stateMgr = PostFxPeltaStateMgr::Create(count);
  colorFilterStateMgr = PostFxPeltaColorFilterStateMgr::Create(count);
  // Eight records whatever the count, so that SetScreenNum may raise it without leaving the arrays.
  prevFrameStates = new (Qo::heapArray) PostFxState_Pelta[SCREEN_SLOT_NUM];
  curFrameStates = new (Qo::heapArray) PostFxState_Pelta[SCREEN_SLOT_NUM];

  context = PPFX::IPfxContext::Instantiate();
  runtimeState = PostFxRuntimeState_Pelta{};

  if (stateMgr != nullptr) {
    for (uint32_t screen = 0; screen < count; ++screen) {
      PostFxState_Pelta state;
      stateMgr->getState(state, screen);
      state.screenWeight = config.defaultScreenWeight;
      stateMgr->setState(state, screen);
    }
  }

  if (engine != nullptr) initDesc.deviceContext = engine->GetNativeDevice().immediateContext;
  initDesc.deviceFrameCount = 0;
  if (isOutputResultToTempBuffer()) {
    const Qo::Eva::EmCanvas* result = canvasOf(config.resultBufferCanvas);
    initDesc.targetSurface = result != nullptr ? result->GetTargetBuffer() : nullptr;
    for (uint32_t screen = 0; screen < SCREEN_SLOT_NUM; ++screen) bufferIndexOfScreen[screen] = screen;
  } else {
    initDesc.targetSurface = engine != nullptr ? engine->GetBackBuffer(0) : nullptr;
  }

  initDesc.initParam = PPFX::PFX_INITPARAM{};
  initDesc.initParam.m_nEffectViews = config.screenNum;
  initDesc.initParam.m_uiReferenceWidth = kReferenceWidth;
  initDesc.initFlags = kInitFlags;
  // A rate of 0 or less (or not a number) would make the kit's frame time infinite.
  const float frameRate = config.frameRate > 0.0f ? config.frameRate : kDefaultFrameRate;
  initDesc.frameRate = frameRate;
  runtimeState.frameRate = frameRate;

  sourceTexture(config.effectSourceCanvas, initDesc.effectSource, initDesc.effectSourceWidth,
                initDesc.effectSourceHeight);
  sourceTexture(config.depthFactorSourceCanvas, initDesc.depthFactorSource, initDesc.depthFactorSourceWidth,
                initDesc.depthFactorSourceHeight);
  sourceTexture(config.velocitySourceCanvas, initDesc.velocitySource, initDesc.velocitySourceWidth,
                initDesc.velocitySourceHeight);

  registerDeviceCommands();
  cameraGetter = config.cameraGetter;
  prevCameraGetter = config.prevCameraGetter;

  if (Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance()) {
    samplerIdA = pool->CreateAddSampler(distortionSamplerDesc(3));
    samplerIdB = pool->CreateAddSampler(distortionSamplerDesc(3));
    samplerIdC = pool->CreateAddSampler(distortionSamplerDesc(2));
  }

  initialized = 1;
  setContextInitPhase(PFX_CONTEXT_INIT_PHASE_REQUESTED);
}

void PostFxInterface::Finalize(int immediate) {
  initialized = 0;
  // No state command is recorded from here on, and the frame stops refreshing the per-frame states
  // of a bridge that is not initialised: the constant of the last state command would otherwise
  // be handed to draws of later frames, after the device has freed that frame's command memory.
  curFrameDepthFactorConstant = nullptr;
  if (immediate != 0) {
    finalizeImmediate();
  } else {
    setFinalizeRequest(2);
  }
}

void PostFxInterface::OnSyncRender() { decAndExecuteFinalizeRequest(); }

void PostFxInterface::decAndExecuteFinalizeRequest() {
  Qo::MonitorLock lock(monitor);
  if (finalizeCounter <= 0) return;
  if (finalizeCounter-- == 1) finalizeImmediate();
}

void PostFxInterface::finalizeImmediate() {
  if (Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance()) {
    pool->SafeRemove(samplerIdA);
    pool->SafeRemove(samplerIdB);
    pool->SafeRemove(samplerIdC);
  }

  Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
  for (uint32_t* id :
       {&cmdIdApplyEffects, &cmdIdApplyState, &cmdIdInitContext, &cmdIdSetDestination, &cmdIdSetActiveView}) {
    if (*id < NO_COMMAND && engine != nullptr) engine->RemoveUserCommand(*id);
    *id = NO_COMMAND;
  }

  runtimeState = PostFxRuntimeState_Pelta{};
  if (context != nullptr) {
    context->Release();
    context = nullptr;
  }
  initDesc = PostFxContextInitDescAligned{};
  curFrameDepthFactorConstant = nullptr;
  for (ViewAdaptation& adaptation : liveAdaptation) adaptation = ViewAdaptation{};
  adaptationToRestore = 0;

  Qo::HeapFree(prevFrameStates);
  prevFrameStates = nullptr;
  Qo::HeapFree(curFrameStates);
  curFrameStates = nullptr;
  PostFxPeltaColorFilterStateMgr::Destroy(colorFilterStateMgr);
  colorFilterStateMgr = nullptr;
  PostFxPeltaStateMgr::Destroy(stateMgr);
  stateMgr = nullptr;

  setContextInitPhase(PFX_CONTEXT_INIT_PHASE_NONE);
  setFinalizeRequest(0);
}

void PostFxInterface::setContextInitPhase(PfxContextInitPhase phase) {
  Qo::MonitorLock lock(monitor);
  initPhase = phase;
}

int PostFxInterface::testContextInitPhase(PfxContextInitPhase phase) const {
  Qo::MonitorLock lock(monitor);
  return initPhase == phase ? 1 : 0;
}

void PostFxInterface::setFinalizeRequest(int value) {
  Qo::MonitorLock lock(monitor);
  finalizeCounter = value;
}

int PostFxInterface::checkAndResetFinalizeRequested() {
  Qo::MonitorLock lock(monitor);
  if (finalizeCounter <= 0) return 0;
  finalizeCounter = 0;
  return 1;
}

int PostFxInterface::IsContextInitialized() const { return testContextInitPhase(PFX_CONTEXT_INIT_PHASE_READY); }

// ---- per-screen states ----

uint32_t PostFxInterface::screenCount() const {
  if (config.screenNum <= 0) return 0;
  return std::min(static_cast<uint32_t>(config.screenNum), SCREEN_SLOT_NUM);
}

const PostFxState_Pelta* PostFxInterface::frameState(const PostFxState_Pelta* states, unsigned screen) const {
  if (states == nullptr || screen >= screenCount()) return nullptr;
  return &states[screen];
}

void PostFxInterface::GetCurFramePeltaPostFxState(PostFxState_Pelta& out) const {
  GetCurFramePeltaPostFxState(out, activeScreen);
}

void PostFxInterface::GetCurFramePeltaPostFxState(PostFxState_Pelta& out, unsigned screen) const {
  if (const PostFxState_Pelta* state = frameState(curFrameStates, screen)) out = *state;
}

void PostFxInterface::GetPrevFramePeltaPostFxState(PostFxState_Pelta& out) const {
  GetPrevFramePeltaPostFxState(out, activeScreen);
}

void PostFxInterface::GetPrevFramePeltaPostFxState(PostFxState_Pelta& out, unsigned screen) const {
  if (const PostFxState_Pelta* state = frameState(prevFrameStates, screen)) out = *state;
}

void PostFxInterface::modifyCurFramePeltaPostFxState(const PostFxState_Pelta& state, unsigned screen) {
  if (curFrameStates != nullptr && screen < screenCount()) curFrameStates[screen] = state;
}

void PostFxInterface::UpdateCurFramePostFxState() {
  // The constant lives in the command memory of the frame that recorded it; until this frame's
  // state command is recorded there is none to hand out.
  curFrameDepthFactorConstant = nullptr;
  if (prevFrameStates == nullptr || curFrameStates == nullptr) return;
  const uint32_t count = screenCount();
  for (uint32_t screen = 0; screen < count; ++screen) {
    prevFrameStates[screen] = curFrameStates[screen];
    if (stateMgr != nullptr) stateMgr->getState(curFrameStates[screen], screen);
  }
}

void PostFxInterface::FeedbackCurFramePostFxState() {
  if (curFrameStates == nullptr || stateMgr == nullptr) return;
  const uint32_t count = screenCount();
  for (uint32_t screen = 0; screen < count; ++screen) stateMgr->setState(curFrameStates[screen], screen);
}

void PostFxInterface::GetPostFxColorFilterState(PostFxColorFilterState_Pelta& out, unsigned screen) const {
  if (colorFilterStateMgr != nullptr) colorFilterStateMgr->getState(out, screen);
}

int PostFxInterface::SaveStates() {
  if (initialized == 0) return 0;
  // The host's states as it last set them: a state set after the last frame has not reached the
  // current frame's records yet, and the restore writes the saved states back into the manager.
  // Screens the manager has no slot for keep the current frame's record.
  const uint32_t count = screenCount();
  const uint32_t managed = stateMgr != nullptr ? stateMgr->getCount() : 0;
  for (uint32_t screen = 0; screen < count; ++screen) {
    if (screen < managed) {
      stateMgr->getState(savedStates[screen], screen);
    } else if (curFrameStates != nullptr) {
      savedStates[screen] = curFrameStates[screen];
    }
  }
  savedCameraState = cameraState;
  for (uint32_t screen = 0; screen < SCREEN_SLOT_NUM; ++screen) savedAdaptation[screen] = liveAdaptation[screen];
  return 1;
}

int PostFxInterface::RestoreStates() {
  if (initialized == 0) return 0;
  cameraState = savedCameraState;
  adaptationToRestore = 1;
  if (curFrameStates != nullptr) {
    const uint32_t count = screenCount();
    for (uint32_t screen = 0; screen < count; ++screen) curFrameStates[screen] = savedStates[screen];
    if (stateMgr != nullptr) {
      for (uint32_t screen = 0; screen < count; ++screen) stateMgr->setState(curFrameStates[screen], screen);
    }
  }
  return 1;
}

// ---- screens ----

void PostFxInterface::SetScreenNum(unsigned n) {
  if (n < 1 || n > SCREEN_NUM_MAX) return;
  config.screenNum = static_cast<int32_t>(n);
  if (activeScreen >= n) activeScreen = n - 1;
  for (uint32_t screen = 0; screen < n; ++screen) bufferIndexOfScreen[screen] = screen;
}

void PostFxInterface::SetActiveScreen(unsigned screen) {
  if (initialized == 0 || !testContextInitPhase(PFX_CONTEXT_INIT_PHASE_READY)) return;
  if (screen >= screenCount()) return;
  activeScreen = screen;
}

void PostFxInterface::SetBufferIndexAssignedScreen(unsigned screen, unsigned bufferIndex) {
  if (screen >= SCREEN_SLOT_NUM || bufferIndex >= PostFxInitConfig::BUFFER_INDEX_NUM) return;
  bufferIndexOfScreen[screen] = bufferIndex;
}

unsigned PostFxInterface::screenOutputCanvas(const int32_t (&canvases)[PostFxInitConfig::BUFFER_INDEX_NUM],
                                             unsigned screen) const {
  if (initialized == 0 || !testContextInitPhase(PFX_CONTEXT_INIT_PHASE_READY)) return NO_CANVAS;
  if (screen >= screenCount()) return NO_CANVAS;
  const uint32_t buffer = bufferIndexOfScreen[screen];
  if (buffer >= PostFxInitConfig::BUFFER_INDEX_NUM) return NO_CANVAS;
  return static_cast<unsigned>(canvases[buffer]);
}

unsigned PostFxInterface::GetScreenOutputCBuffer(unsigned screen) const {
  return screenOutputCanvas(config.colorBufferCanvases, screen);
}

unsigned PostFxInterface::GetScreenOutputTexture(unsigned screen) const {
  return screenOutputCanvas(config.textureCanvases, screen);
}

unsigned PostFxInterface::GetScreenOutputDBuffer(unsigned screen) const {
  return screenOutputCanvas(config.depthBufferCanvases, screen);
}

// ---- result canvases ----

unsigned PostFxInterface::GetLastPostFxResultBuffer() const {
  if (config.resultToTempBuffer != 0 && config.resultTextureCanvas != -1) {
    return static_cast<unsigned>(config.resultBufferCanvas);
  }
  return NO_CANVAS;
}

unsigned PostFxInterface::GetLastPostFxResultTexture() const {
  return config.resultToTempBuffer != 0 ? static_cast<unsigned>(config.resultTextureCanvas) : NO_CANVAS;
}

int PostFxInterface::IsPostFxResultTextureAvailable() const {
  return config.resultToTempBuffer != 0 && config.resultTextureCanvas != -1 ? 1 : 0;
}

int PostFxInterface::SetLastPostFxResultAsTexture(Qo::Eva::EmDrawContext* drawContext, unsigned slot) const {
  if (IsPostFxResultTextureAvailable() == 0) {
    bindCanvasTexture(drawContext, slot, 0);
    return 0;
  }
  bindCanvasTexture(drawContext, slot, static_cast<uint32_t>(config.resultTextureCanvas));
  return 1;
}

unsigned PostFxInterface::GetLastHudCharaEdgeLineBuffer() const {
  return static_cast<unsigned>(config.hudCharaEdgeLineBufferCanvas);
}

unsigned PostFxInterface::GetLastHudCharaEdgeLineTexture() const {
  return static_cast<unsigned>(config.hudCharaEdgeLineTextureCanvas);
}

int PostFxInterface::SetLastHudCharaEdgeLineAsTexture(Qo::Eva::EmDrawContext* drawContext, unsigned slot) const {
  if (config.hudCharaEdgeLineTextureCanvas == -1) {
    bindCanvasTexture(drawContext, slot, 0);
    return 0;
  }
  bindCanvasTexture(drawContext, slot, static_cast<uint32_t>(config.hudCharaEdgeLineTextureCanvas));
  return 1;
}

// ---- shader constants and queries ----

void PostFxInterface::SetDepthMapDepthFactorShaderConstant(Qo::Eva::EmDrawContext* drawContext,
                                                           Qo::Eva::EmPshConst reg) const {
  if (curFrameDepthFactorConstant == nullptr || drawContext == nullptr) return;
  // Read by the device at playback, after the state command has written it.
  drawContext->GetGeDeviceContext()->SetPixelShaderConstantDirectF(reg, curFrameDepthFactorConstant, 1);
}

int PostFxInterface::UsesOptimizedDepthFactor() const {
  const PostFxState_Pelta* state = frameState(curFrameStates, activeScreen);
  return state != nullptr && (state->depthOfFieldEnable != 0 || state->motionBlurEnable != 0) ? 1 : 0;
}

int PostFxInterface::UsesVelocity() const {
  const PostFxState_Pelta* state = frameState(curFrameStates, activeScreen);
  return state != nullptr && state->motionBlurEnable != 0 ? 1 : 0;
}

void PostFxInterface::SetVelocityMapShaderConstant(Qo::Eva::EmDrawContext* drawContext,
                                                   Qo::Eva::EmVshConst reg) const {
  if (drawContext == nullptr) return;
  const Qo::Eva::EmCamera* camera = cameraGetter != nullptr ? cameraGetter() : nullptr;
  const PostFxState_Pelta* state = frameState(curFrameStates, activeScreen);
  const float values[4] = {0.1f, camera != nullptr ? camera->GetAspect() : kVelocityAspectWithoutCamera,
                           state != nullptr ? state->velocityScale : PostFxState_Pelta{}.velocityScale, 1.0f};
  drawContext->GetGeDeviceContext()->SetVertexShaderConstantF(reg, values, 1);
}

void PostFxInterface::SetEffectSourceCBHandle(Qo::Eva::EmDrawContext* /*drawContext*/,
                                              PPFX::IPfxContext_Dx11* /*effectContext*/, unsigned /*handle*/) {}

void PostFxInterface::SetFramePerSec(float framesPerSecond) {
  if (framesPerSecond > 0.0f) runtimeState.frameRate = framesPerSecond;
}

int PostFxInterface::isClearFeedbackRequested() const { return runtimeState.clearFeedbackRequest != 0 ? 1 : 0; }

int PostFxInterface::isOutputResultToSystemBuffer() const {
  return config.outputToSystemBuffer != 0 || (config.outputToSystemBufferSingleScreen != 0 && config.screenNum == 1)
             ? 1
             : 0;
}

int PostFxInterface::isOutputResultToTempBuffer() const {
  return config.distortionEnable != 0 || config.resultToTempBuffer != 0 ? 1 : 0;
}

void PostFxInterface::setCurrentFrameDepthFactorConstant(PostFxDepthFactorShaderConstant* constant) {
  curFrameDepthFactorConstant = constant;
}

void PostFxInterface::getPostFxCameraState(PostFxCameraState& out) const { out = cameraState; }

}  // namespace Qo::PostFx
