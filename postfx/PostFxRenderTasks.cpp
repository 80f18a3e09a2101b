// The bridge's render tasks, which record the post-effect commands into the frame's stream, and the
// device-side command functions that hand them to the kit when the device plays the stream back.
// Everything a command carries lives in the frame's command memory, which the device frees only
// after it has played that frame, so the game side may go on changing its own copies meanwhile.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "postfx/PostFxInterface.h"
#include "ppfx.h"
#include "ppfxContext.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Sampler.h"
#include "qocore/ShaderContext.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/RenderTaskCommon.h"
#include "windows.h"

namespace Qo::PostFx {

namespace {

using Ctx = PPFX::IPfxBaseContext;
using Qo::Game::Common::task::TaskFrame;

constexpr DXGI_FORMAT kColourFormat = static_cast<DXGI_FORMAT>(87);  // B8G8R8A8_UNORM
constexpr DXGI_FORMAT kDepthFormat = static_cast<DXGI_FORMAT>(41);   // R32_FLOAT
// Counted in bytes; as the command arrives as a pointer to 64-bit words, the payload starts at
// command[2].
constexpr uint32_t kPayloadOffset = 16;
constexpr GE::Blend kDistortionBlend = 0x1220122u;
constexpr Eva::EmCmpType kCompareAlways = 8;
// Each of these slot numbers serves twice in renderPreDistortion: as the texture slot and as the
// register of the sampler that goes with it.
constexpr uint32_t kDepthTextureSlot = 10;
constexpr uint32_t kDistortionTextureSlot = 11;
constexpr RenderPass::RenderTechniqueId kCopyColourDepthTechnique = 88;  // "COPY_COLOR_DEPTH_SRT"
constexpr RenderPass::RenderTechniqueId kCopyColourTechnique = 89;       // "COPY_COLOR_SRT"

template <class Payload>
const Payload& PayloadOf(const uint64_t* command) {
  // The cast to a byte pointer comes first so that the offset counts bytes: added to the uint64_t
  // pointer, 16 would skip 128 bytes. The result refers into the command record itself, so it must
  // not be kept after the command function returns.
  return *reinterpret_cast<const Payload*>(reinterpret_cast<const uint8_t*>(command) + kPayloadOffset);
}

// A payload of the bridge's own layout in the bytes SetUserCommand handed out; null when the
// engine refused the command (id not registered, or no command memory left this frame).
template <class Payload>
Payload* RecordCommand(Eva::EmDrawContext* drawContext, uint32_t id) {
  void* bytes = drawContext->GetGDC()->GetGeDevice()->SetUserCommand(id, sizeof(Payload));
  // The empty parentheses value-initialise the payload over whatever the command memory held.
  // renderPostFx relies on this: when it has no result canvas it leaves destination alone, and
  // ge_cmd_PltPfxApplyEffects then tests it for null.
  return bytes != nullptr ? ::new (bytes) Payload() : nullptr;
}

// Without command memory a task records nothing for the frame; the line names the task so that the
// host sees which of the frame's post effects went missing.
void LogNoCommandMemory(const char* what) {
  char line[160];
  // A longer text is cut to the 160 bytes and still ends in a zero. The finished line is printed
  // through "%s", so a percent sign inside it is not taken as a format.
  std::snprintf(line, sizeof(line), "PostFxInterface: %s: no command memory, nothing recorded this frame.\n", what);
  PPFX::PrintMessage("%s", line);
}

// Turns the settings level into the quality number that initializeContext gives the kit. Level 1
// is a quarter of the highest quality, rounded down: with a highest of 8 it gives 2, with 3 it
// gives 0. Levels from 3 up give 0, which differs from the -1 that switches depth of field off.
int32_t DepthOfFieldQuality(unsigned level) {
  const int32_t highest = PPFX::GetDepthOfFieldQualityMax();
  switch (level) {
    case 0:
      return -1;  // no depth of field
    case 1:
      return highest >> 2;
    case 2:
      return highest;
    default:
      return 0;
  }
}

// 1 for the framework's screen mode in which the distortion tasks use the depth buffer as their
// depth-stencil target rather than as a texture.
bool ScreenUsesDepthTarget() {
  const Afx::DisplayInfo* display = Afx::IFramework::GetInstance()->GetDisplayInfo(0);
  // Without display information the answer is false, and the distortion tasks take the
  // depth-as-texture way. Both tasks ask this one function, so they have to agree within a frame.
  return display != nullptr && display->mode == 1;
}

// The wide signed parameter takes both a configured canvas number, where -1 means none, and a
// canvas id. An id of 0xFFFFFFFF cast to int32_t by the caller arrives as -1 and gives null, so
// callers need to test just the pointer.
Eva::EmCanvas* CanvasOf(int64_t id) {
  if (id < 0 || id >= static_cast<int64_t>(Eva::EmCanvasPortfolio::kNone)) return nullptr;
  return Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(static_cast<uint32_t>(id));
}

void BindSampler(Eva::EmDrawContext* drawContext, uint32_t reg, uint32_t sampler) {
  // Without a sampler pool nothing is bound and the register keeps its earlier sampler.
  if (Eva::EmSamplerMemoryPool* pool = Eva::EmSamplerMemoryPool::GetInstance())
    pool->SetSampler(drawContext, GE::kPixelStage, reg, sampler);
}

}  // namespace

// ---- user words ----

void PostFxInterface::SetTaskPointer(RenderPass::State& state, size_t word, const void* pointer) {
  // Both halves must fit: with word at the last index, the high half would land past the array. In
  // that case neither word is written.
  if (word + 1 >= RenderPass::USER_WORD_NUM) return;
  const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
  // For the pointer 0x00007FF612345678 the first word gets 0x12345678 and the second 0x00007FF6.
  // Widening to 64 bits beforehand keeps the shift by 32 defined even where pointers have 32 bits.
  state.userWords[word] = static_cast<uint32_t>(bits);
  state.userWords[word + 1] = static_cast<uint32_t>(bits >> 32);
}

void PostFxInterface::SetTaskPointer(RenderPass::State& state, size_t word, PreDistortionFunc function) {
  // A function pointer does not convert to const void* by itself, hence the explicit cast; on
  // Windows both kinds have the same size, so GetTaskPointer gets the same address back.
  SetTaskPointer(state, word, reinterpret_cast<const void*>(function));
}

uint64_t PostFxInterface::GetTaskPointerBits(const RenderPass::State& state, size_t word) {
  if (word + 1 >= RenderPass::USER_WORD_NUM) return 0;
  // The high half is widened before it is shifted, since shifting a 32-bit value by 32 is
  // undefined. Both halves are unsigned, so no sign bits spill from the low word into the high
  // one.
  return static_cast<uint64_t>(state.userWords[word]) | (static_cast<uint64_t>(state.userWords[word + 1]) << 32);
}

// ---- task states ----

void PostFxInterface::MakePostFxRenderPassTaskState(int updateKey, int renderKey,
                                                    RenderPass::SubScenePriority updateSubScene,
                                                    RenderPass::SubScenePriority renderSubScene,
                                                    RenderPass::SubScenePriority distortionSubScene,
                                                    PreDistortionFunc preDistortion) {
  RenderPass::State& update = *RenderPass::GetNextTaskState();
  update.procedure = updatePostFx;
  update.name = "Update PostEffect";
  update.key = static_cast<uint32_t>(updateKey);
  update.subScene = updateSubScene;
  update.pass = 0;

  // Read once for the whole schedule, so that the no-destination word and the presence of the two
  // distortion tasks cannot disagree. renderPostFx later goes by the word and does not ask the
  // switch again.
  const bool toTempBuffer = isOutputResultToTempBuffer() != 0;
  RenderPass::State& render = *RenderPass::GetNextTaskState();
  render.procedure = renderPostFx;
  render.name = "Render PostEffect";
  render.key = static_cast<uint32_t>(renderKey);
  render.subScene = renderSubScene;
  render.pass = 0;
  SetTaskPointer(render, TASK_WORD_CONTEXT, static_cast<const void*>(context));
  render.userWords[TASK_WORD_APPLY_EFFECTS_COMMAND] = cmdIdApplyEffects;
  render.userWords[TASK_WORD_NO_DESTINATION] = toTempBuffer ? 0u : 1u;
  // With no temporary buffer the kit draws straight to its own target, so there is no result to
  // lay over the scene and just two states are taken from the schedule.
  if (!toTempBuffer) return;

  RenderPass::State& pre = *RenderPass::GetNextTaskState();
  pre.procedure = renderPreDistortion;
  pre.name = "Pre Distortion";
  pre.key = static_cast<uint32_t>(renderKey);
  // One step before the distortion's own sub-scene, for example 19 when that is 20:
  // renderPreDistortion has to bind the targets and textures before renderDistortionGround draws
  // with them.
  pre.subScene = distortionSubScene - 1;
  pre.pass = 11;
  // A null callback is allowed here; renderPreDistortion tests it before the call.
  SetTaskPointer(pre, TASK_WORD_PRE_DISTORTION, preDistortion);

  RenderPass::State& ground = *RenderPass::GetNextTaskState();
  ground.procedure = renderDistortionGround;
  ground.name = "Render Distortion Ground";
  ground.key = static_cast<uint32_t>(renderKey);
  ground.subScene = distortionSubScene;
  ground.pass = 0;
  ground.renderFlags |= RenderPass::RENDER_STATE_BLEND;
  ground.blend = kDistortionBlend;
  ground.PostParam.mode = 1;
}

// ---- game side ----

void PostFxInterface::OnRenderFirst(Eva::EmDrawContext* drawContext) {
  // Asking stops once the device side has moved the phase on to ready. Until then each call
  // records another request, so several may be in the stream before the first is played;
  // ge_cmd_PltPfxInitContext ignores those that come after a success.
  if (drawContext == nullptr || initialized == 0 || testContextInitPhase(PFX_CONTEXT_INIT_PHASE_REQUESTED) == 0)
    return;
  Eva::EmGeDeviceContext* device = drawContext->GetGDC();
  // The descriptor's memory is taken before the command is recorded, so that no command enters the
  // stream without a descriptor to point to. If either is refused, the phase is unchanged and the
  // next frame tries again.
  void* descBytes = device->AllocCommandBuffer(sizeof(PostFxContextInitDescAligned), 16);
  PostFxInitContextPayload* payload =
      descBytes != nullptr ? RecordCommand<PostFxInitContextPayload>(drawContext, cmdIdInitContext) : nullptr;
  if (payload == nullptr) {
    LogNoCommandMemory("context initialisation");
  } else {
    auto* desc = ::new (descBytes) PostFxContextInitDescAligned();
    setupCommandParamInitContext(*desc);
    payload->context = context;
    payload->desc = desc;
  }
  device->ResetRenderTarget();
  device->ApplyRenderTarget();
}

// A copy by value: changes made to initDesc after recording do not reach the command already in
// the stream.
void PostFxInterface::setupCommandParamInitContext(PostFxContextInitDescAligned& desc) const { desc = initDesc; }

void PostFxInterface::updatePostFxCameraState() {
  // The new state is built in a copy because the fallback below still needs last frame's values
  // from cameraState. It also lets a field without a source this frame keep its last value.
  PostFxCameraState next = cameraState;
  Eva::EmDrawContext* drawContext = Eva::EmDraw::GetInstance()->GetContext(0);
  Eva::EmShaderContext* shader = drawContext != nullptr ? drawContext->GetShaderContext() : nullptr;

  if (prevCameraGetter != nullptr && prevCameraGetter() != nullptr) {
    // The getter is called anew and its answer tested again, as two calls need not return the same
    // pointer. A null here would leave the previous-camera fields as they were.
    if (const Eva::EmCamera* previous = prevCameraGetter()) {
      previous->GetClip(next.prevNearClip, next.prevFarClip);
      next.prevFovY = previous->GetFovY();
      next.prevAspect = previous->GetAspect();
      next.prevViewMatrix = previous->GetViewMatrix();
    }
  } else {
    // Without a previous camera, last frame's current values become this frame's previous ones: if
    // fovY was 0.8 and the camera now says 0.6, prevFovY becomes 0.8 and fovY 0.6. The matrix is
    // the exception and comes from the shader context's own previous view.
    next.prevNearClip = cameraState.nearClip;
    next.prevFarClip = cameraState.farClip;
    next.prevFovY = cameraState.fovY;
    next.prevAspect = cameraState.aspect;
    if (shader != nullptr) shader->GetViewMatrixPrev(next.prevViewMatrix);
  }

  // With no getter or no camera, the clip distances, field of view and aspect stay at last frame's
  // values.
  if (const Eva::EmCamera* current = cameraGetter != nullptr ? cameraGetter() : nullptr) {
    current->GetClip(next.nearClip, next.farClip);
    next.fovY = current->GetFovY();
    next.aspect = current->GetAspect();
  }
  // The current view matrix is taken from draw context 0 even when the host supplies a camera,
  // unlike the previous one, which comes from the host's previous camera when there is one.
  if (shader != nullptr) shader->GetViewMatrix(next.viewMatrix);
  cameraState = next;
}

void PostFxInterface::updatePeltaPfxState() {
  PostFxState_Pelta current, previous;
  GetCurFramePeltaPostFxState(current);
  GetPrevFramePeltaPostFxState(previous);

  // Cleared before the test, so that a frame with the modulator off, or with a canvas that cannot
  // be found, does not keep an earlier frame's texture.
  runtimeState.glareModulatorSource = nullptr;
  runtimeState.glareModulatorWidth = 0;
  runtimeState.glareModulatorHeight = 0;
  if (current.glareModulatorEnable != 0 && config.glareModulatorSourceCanvas != -1) {
    if (const Eva::EmCanvas* canvas = CanvasOf(config.glareModulatorSourceCanvas)) {
      runtimeState.glareModulatorSource = canvas->GetTextureBuffer();
      canvas->GetPixelSizeTex(runtimeState.glareModulatorWidth, runtimeState.glareModulatorHeight);
    }
  }
  // Set just in the frame in which feedback goes off: previous 1 and current 0 give 1, while 1 and
  // 1, 0 and 0, or 0 and 1 give 0.
  runtimeState.clearFeedbackRequest = previous.feedbackEnable != 0 && current.feedbackEnable == 0 ? 1 : 0;
  runtimeState.optimizedDepthFactor = UsesOptimizedDepthFactor() != 0 ? 1 : 0;
  if (stateMgr != nullptr && stateMgr->getDataCtrlr() != nullptr) {
    PostFxHeatShimmerParticleList list;
    stateMgr->getDataCtrlr()->Fetch(&list);
    // The runtime state merely borrows the producer's array. setupCommandParamApplyState has to
    // copy it within the same task, which updatePostFx ensures by calling it right after this
    // method.
    runtimeState.heatShimmerParticles = list.particles;
    runtimeState.heatShimmerParticleNum = list.count;
  }
  // Last frame's constant lies in that frame's command memory. The pointer stays null until
  // updatePostFx has recorded a command that will fill the new constant.
  setCurrentFrameDepthFactorConstant(nullptr);
}

void PostFxInterface::setupCommandParamApplyState(PostFxStateBufferAligned& buffer,
                                                  Eva::EmDrawContext* drawContext) const {
  // Settings and states go in by value, so the device plays this frame with the values of now,
  // even if the game has moved on to the next one.
  buffer.config = config;
  GetCurFramePeltaPostFxState(buffer.state);
  GetPrevFramePeltaPostFxState(buffer.prevState);
  GetPostFxColorFilterState(buffer.colorFilter, activeScreen);
  buffer.camera = cameraState;
  buffer.runtime = runtimeState;

  Eva::EmGeDeviceContext* device = drawContext->GetGDC();
  // The fetched particle buffer belongs to the producer again two fetches later, long before the
  // device may play this frame: the command carries its own copy.
  buffer.runtime.heatShimmerParticles = nullptr;
  // Pointer and count are cleared together and set together below, so a failed copy leaves an
  // empty list, never a count with no array behind it.
  buffer.runtime.heatShimmerParticleNum = 0;
  const int32_t count = runtimeState.heatShimmerParticleNum;
  // The count must be positive before it is cast to size_t: a negative one would turn into an
  // enormous byte size.
  if (runtimeState.heatShimmerParticles != nullptr && count > 0) {
    const size_t bytes = sizeof(PostFxHeatShimmerParticle) * static_cast<size_t>(count);
    // Running out of memory here costs the frame its heat shimmer alone; the rest of the state is
    // still sent.
    if (void* copy = device->AllocCommandBuffer(bytes, 8)) {
      std::memcpy(copy, runtimeState.heatShimmerParticles, bytes);
      buffer.runtime.heatShimmerParticles = static_cast<const PostFxHeatShimmerParticle*>(copy);
      buffer.runtime.heatShimmerParticleNum = count;
    }
  }
  void* constant = device->AllocCommandBuffer(sizeof(PostFxDepthFactorShaderConstant), 16);
  // The constant holds its initial values until the device plays the state command and fills it. A
  // null makes updatePostFx record neither the view nor the state for this frame.
  buffer.depthFactorConstant = constant != nullptr ? ::new (constant) PostFxDepthFactorShaderConstant() : nullptr;
}

// ---- task procedures ----

PostFxInterface* PostFxInterface::runningInstance() {
  // The instance is tested before its members are read. The ready phase is set on the device side,
  // so in the frames between the request and its playback this returns null and the task
  // procedures do nothing.
  PostFxInterface* self = GetInstancePtr();
  if (self == nullptr || self->initialized == 0 || self->testContextInitPhase(PFX_CONTEXT_INIT_PHASE_READY) == 0)
    return nullptr;
  return self;
}

void PostFxInterface::updatePostFx(Eva::EmTask& task) {
  PostFxInterface* self = runningInstance();
  TaskFrame frame(task);
  if (self == nullptr || !frame.Valid()) return;
  // Both updates must come before setupCommandParamApplyState, which copies the camera and runtime
  // state they write into the command's buffer.
  self->updatePostFxCameraState();
  self->updatePeltaPfxState();
  frame.Begin();

  Eva::EmGeDeviceContext* device = frame.Device();
  void* bufferBytes = device->AllocCommandBuffer(sizeof(PostFxStateBufferAligned), 16);
  PostFxStateBufferAligned* buffer = bufferBytes != nullptr ? ::new (bufferBytes) PostFxStateBufferAligned() : nullptr;
  if (buffer != nullptr) self->setupCommandParamApplyState(*buffer, frame.context);
  // The state command is recorded only with a constant to write: later draws of the frame upload
  // it from that address.
  if (buffer == nullptr || buffer->depthFactorConstant == nullptr) {
    LogNoCommandMemory("\"Update PostEffect\"");
  } else if (auto* view = RecordCommand<PostFxSetActiveViewPayload>(frame.context, self->cmdIdSetActiveView)) {
    // The view is recorded ahead of the state because the device plays commands in order and the
    // state is meant for the screen selected here. If the state command is then refused, the view
    // command stays in the stream.
    view->context = self->context;
    view->view = self->activeScreen;
    if (auto* apply = RecordCommand<PostFxApplyStatePayload>(frame.context, self->cmdIdApplyState)) {
      apply->context = self->context;
      apply->buffer = buffer;
      // Published only now that a command exists to write the constant. On the failure paths the
      // null set by updatePeltaPfxState stays.
      self->setCurrentFrameDepthFactorConstant(buffer->depthFactorConstant);
    } else {
      LogNoCommandMemory("\"Update PostEffect\"");
    }
  } else {
    LogNoCommandMemory("\"Update PostEffect\"");
  }

  // Reached on the failure paths as well, so that the Begin above is matched by its End whether or
  // not a command was recorded.
  frame.context->GetShaderContext()->ApplyInitialShaderParameter();
  frame.End();
}

void PostFxInterface::renderPostFx(Eva::EmTask& task) {
  PostFxInterface* self = runningInstance();
  TaskFrame frame(task);
  if (self == nullptr || !frame.Valid()) return;
  frame.Begin();

  const RenderPass::State& state = *frame.state;
  // The command id and context the task's words recorded at Start are not used: a device reset
  // makes a new context and registers the commands again at the engine's lowest free ids, which a
  // host command registered in between moves. The bridge's own are always the ones in force.
  if (auto* effects = RecordCommand<PostFxApplyEffectsPayload>(frame.context, self->cmdIdApplyEffects)) {
    effects->context = self->context;
    effects->clearFeedbackRequest = self->isClearFeedbackRequested() != 0 ? 1 : 0;
    // Without a result canvas the kit draws to its own target (the back buffer it was made with).
    const Eva::EmCanvas* result = state.userWords[TASK_WORD_NO_DESTINATION] == 0
                                      ? CanvasOf(static_cast<int32_t>(self->GetLastPostFxResultBuffer()))
                                      : nullptr;
    // When the canvas or its target view is missing, destination stays null and the device side
    // leaves out SetTonemapDestination.
    if (ID3D11RenderTargetView* target = result != nullptr ? result->GetTargetBuffer() : nullptr) {
      D3D11_RENDER_TARGET_VIEW_DESC desc{};
      // The format is asked of the view, not of the texture: a Direct3D 11 texture may be typeless
      // while the view that is drawn through has a definite format.
      target->GetDesc(&desc);
      effects->destination = target;
      result->GetPixelSizeRT(effects->width, effects->height);
      effects->format = static_cast<uint32_t>(desc.Format);
      effects->one = 1;
      effects->zero = 0;
    }
  } else {
    LogNoCommandMemory("\"Render PostEffect\"");
  }

  frame.context->GetShaderContext()->ApplyInitialShaderParameter();
  frame.End();
}

void PostFxInterface::renderPreDistortion(Eva::EmTask& task) {
  PostFxInterface* self = runningInstance();
  TaskFrame frame(task);
  if (self == nullptr || !frame.Valid()) return;
  frame.Begin();

  Eva::EmDrawContext* drawContext = frame.context;
  Eva::EmGeDeviceContext* device = frame.Device();
  Eva::EmCanvasPortfolio* canvases = Eva::EmCanvasPortfolio::GetInstance();
  // Chooses where the distortion is drawn: the system buffer with the framework's viewport, or the
  // active screen's own colour and depth canvases. renderDistortionGround sets no target itself
  // and draws into what is bound here.
  if (self->isOutputResultToSystemBuffer() != 0) {
    device->ResetRenderTarget();
    Afx::IFramework* framework = Afx::IFramework::GetInstance();
    Eva::EmViewportRange viewport;
    RenderPass::makeViewportRange(viewport, framework->GetViewportX(), framework->GetViewportY(),
                                  framework->GetViewportWidth(), framework->GetViewportHeight());
    device->SetViewport(viewport);
    const uint32_t depth = static_cast<uint32_t>(self->config.preDistortionDepthCanvas);
    if (ScreenUsesDepthTarget()) {
      canvases->SetDepthStencil(drawContext, depth);
      device->SetZBufferState(1, 0);
    } else {
      // Binding the depth as a texture goes with the colour-and-depth copy that
      // renderDistortionGround picks on the same two conditions; the other arms go with its
      // colour-only copy. A change to the conditions in one task needs the same change in the
      // other.
      canvases->SetTexture(drawContext, kDepthTextureSlot, depth);
      BindSampler(drawContext, kDepthTextureSlot, self->samplerIdA);
      device->SetZBufferState(1, 1);
    }
    device->ApplyRenderTarget();
  } else {
    canvases->SetRenderTarget(drawContext, 0, self->GetScreenOutputCBuffer());
    canvases->SetDepthStencil(drawContext, self->GetScreenOutputDBuffer());
    device->ApplyRenderTarget();
    device->SetZBufferState(1, 0);
  }

  const uint32_t result =
      self->IsPostFxResultTextureAvailable() != 0 ? self->GetLastPostFxResultTexture() : Eva::EmCanvasPortfolio::kNone;
  // Without a result this passes kNone, so that the slot is not simply left with a texture bound
  // by an earlier task.
  canvases->SetTexture(drawContext, 0, result);
  BindSampler(drawContext, 0, self->samplerIdB);
  if (self->config.distortionEnable != 0) {
    // The same result texture again, in a second slot and with a different sampler, for the
    // distortion to read.
    canvases->SetTexture(drawContext, kDistortionTextureSlot, result);
    BindSampler(drawContext, kDistortionTextureSlot, self->samplerIdC);
  }
  // The host's function runs last, when targets, textures and samplers are in place, and may draw
  // straight into the scene.
  if (PreDistortionFunc preDistortion = GetTaskPointer<PreDistortionFunc>(*frame.state, TASK_WORD_PRE_DISTORTION))
    preDistortion(drawContext);
  frame.End();
}

void PostFxInterface::renderDistortionGround(Eva::EmTask& task) {
  PostFxInterface* self = runningInstance();
  TaskFrame frame(task);
  if (self == nullptr || !frame.Valid()) return;
  frame.Begin();
  // Fills the source and target sizes (sw, sh, rw, rh) that the draws below use.
  frame.ComputeRectangle();
  if (self->isOutputResultToSystemBuffer() != 0 && !ScreenUsesDepthTarget()) {
    Qo::Game::Common::task::ApplyTechnique(frame.context, kCopyColourDepthTechnique);
    // Direct3D writes depth only while the depth test is on, so the test stays on with a
    // comparison that always passes; the copied depth then replaces what is there.
    RenderPass::DrawRectangleBaseZTestWrite(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f,
                                            kCompareAlways);
  } else {
    Qo::Game::Common::task::ApplyTechnique(frame.context, kCopyColourTechnique);
    RenderPass::DrawRectangleBaseZTest(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f,
                                       kCompareAlways);
  }
  frame.End();
}

// ---- device side ----

void PostFxInterface::registerDeviceCommands() {
  GE::Engine* engine = GE::Engine::GetInstance();
  // Each id must end up in the member whose recorder uses that function's payload type. PayloadOf
  // casts without a check, so two swapped ids would have one payload read as another.
  cmdIdInitContext = engine->RegisterUserCommand(ge_cmd_PltPfxInitContext);
  cmdIdApplyState = engine->RegisterUserCommand(ge_cmd_PltPfxApplyState);
  cmdIdApplyEffects = engine->RegisterUserCommand(ge_cmd_PltPfxApplyEffects);
  cmdIdSetDestination = engine->RegisterUserCommand(ge_cmd_PltPfxSetDestination);
  cmdIdSetActiveView = engine->RegisterUserCommand(ge_cmd_PltPfxSetActiveView);
}

uint32_t PostFxInterface::ge_cmd_PltPfxInitContext(const uint64_t* command) {
  const auto& payload = PayloadOf<PostFxInitContextPayload>(command);
  PostFxInterface* self = GetInstancePtr();
  // The phase test drops repeated requests: if three frames have recorded one before the first is
  // played, the first initialises the context and the other two return here.
  if (self == nullptr || self->initialized == 0 || self->testContextInitPhase(PFX_CONTEXT_INIT_PHASE_READY) != 0)
    return 0;
  // A command recorded for a context that a later Initialize has since released names nothing.
  if (payload.desc == nullptr || payload.context == nullptr || payload.context != self->context) return 0;
  const int32_t result = initializeContext(payload.context, *payload.desc);
  // A negative HRESULT alone counts as failure; other success codes such as S_FALSE (1) go on.
  // Returning here also leaves adaptationToRestore set, so the saved adaptation is still there for
  // the next attempt.
  if (result < 0) {
    // The phase stays at 1: the tasks stay idle and the next frame's OnRenderFirst asks again.
    char line[128];
    std::snprintf(line, sizeof(line), "PostFxInterface: the kit context failed to initialise (0x%08x).\n",
                  static_cast<unsigned>(result));
    PPFX::PrintMessage("%s", line);
    return 0;
  }
  if (self->adaptationToRestore != 0) {
    // Cleared at once, so that the saved values are used for one context and not again for a later
    // one.
    self->adaptationToRestore = 0;
    const uint32_t count = std::min(self->screenCount(), SCREEN_SLOT_NUM);
    for (uint32_t screen = 0; screen < count; ++screen) {
      ViewAdaptation saved = self->savedAdaptation[screen];
      // A screen with nothing saved keeps the new context's own starting adaptation.
      if (saved.valid == 0) continue;
      // The kit context's own bounds for a saved adaptation: outside them the view starts over.
      if (!(saved.exposure > 0.0f && saved.exposure <= 65536.0f) ||
          !(saved.luminance > 0.0f && saved.luminance <= 256.0f)) {
        // The negated range tests also bring NaN here, as comparisons with it are false. Both
        // values are replaced even if one alone is out of range: exposure 2 with luminance 300
        // becomes 1 and 0.18. The focus is kept as saved.
        saved.exposure = 1.0f;
        saved.luminance = 0.18f;
      }
      const auto view = static_cast<int32_t>(screen);
      // Luminance goes before exposure in this call, the reverse of their order in ViewAdaptation.
      Ctx::ResetAutoExposure(view, saved.luminance, saved.exposure);
      Ctx::ResetAutoFocus(view, saved.focus);
    }
  }
  // Set last, after the adaptation is restored: from here on runningInstance lets the tasks
  // record, and their commands must find a finished context.
  self->setContextInitPhase(PFX_CONTEXT_INIT_PHASE_READY);
  return 0;
}

int32_t PostFxInterface::initializeContext(PPFX::IPfxContext_Dx11* context, const PostFxContextInitDescAligned& desc) {
  if (context == nullptr) return E_INVALIDARG;
  PPFX::CPostEffect::DeviceParam device{};
  device.pDeviceContext = desc.deviceContext;
  device.uiFrameCount = desc.deviceFrameCount;
  device.pTargetSurface = desc.targetSurface;
  // Glare levels are three quality steps apart: level 0 gives 0, level 2 gives 6.
  const int32_t glareQuality = static_cast<int32_t>(common_render_settings::GetGlareLevel()) * 3;
  const HRESULT result = context->Initialize(&device, glareQuality,
                                             DepthOfFieldQuality(common_render_settings::GetDofLevel()),
                                             desc.initFlags, &desc.initParam);
  // The setters below need the kit's engine, so a failed initialisation ends here.
  if (FAILED(result)) return result;

  // Seconds per frame: a rate of 30 gives about 0.0333. A rate that is zero, negative or NaN fails
  // the comparison and counts as 60, which avoids a division by zero.
  Ctx::SetRenderSceneFrameTime(1.0f / (desc.frameRate > 0.0f ? desc.frameRate : 60.0f));
  // The three sources are optional and independent of each other; one that is null is not handed
  // over.
  if (desc.effectSource != nullptr)
    Ctx::SetEffectSource(desc.effectSource, desc.effectSourceWidth, desc.effectSourceHeight, kColourFormat);
  if (desc.depthFactorSource != nullptr)
    Ctx::SetDepthFactorSource(0, desc.depthFactorSource, desc.depthFactorSourceWidth, desc.depthFactorSourceHeight,
                              kDepthFormat, 2, 1.0f, 0.0f);
  if (desc.velocitySource != nullptr) {
    const float scale[2] = {0.1f, 0.1f};
    Ctx::SetMotionBlurVelocitySource(1, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(desc.velocitySource)),
                                     desc.velocitySourceWidth, desc.velocitySourceHeight, kColourFormat, 1, scale,
                                     false);
  }
  return result;
}

void PostFxInterface::calcDepthMapDepthFactorShaderConstant(PostFxDepthFactorShaderConstant* constant,
                                                            PPFX::IPfxContext_Dx11* context) {
  // The context is tested but not used: the getters are static and take none, so the engine
  // pointer is the one that has to exist for them.
  if (constant == nullptr || context == nullptr || PPFX::s_pSinglePostEffect == nullptr) return;
  const std::array<float, 4> convert = Ctx::GetDepthFactorConvertVectorAlways();
  constant->convertVector[0] = convert[0];
  constant->convertVector[1] = convert[1];
  constant->referenceDistance = Ctx::GetDepthFactorReferenceDistance();
  constant->zero = 0.0f;
}

uint32_t PostFxInterface::ge_cmd_PltPfxApplyState(const uint64_t* command) {
  const auto& payload = PayloadOf<PostFxApplyStatePayload>(command);
  // A null context needs no test here, as the two functions called below check for it themselves.
  if (payload.buffer == nullptr) return 0;
  const PostFxStateBufferAligned& b = *payload.buffer;
  applyPeltaPfxState(payload.context, b.config, b.state, b.colorFilter, b.prevState, b.camera, b.runtime);
  // Read after the state has been applied, so that the vector and distance belong to this frame's
  // camera and settings and not to the last frame's.
  calcDepthMapDepthFactorShaderConstant(b.depthFactorConstant, payload.context);
  return 0;
}

uint32_t PostFxInterface::ge_cmd_PltPfxApplyEffects(const uint64_t* command) {
  const auto& payload = PayloadOf<PostFxApplyEffectsPayload>(command);
  if (payload.context == nullptr || PPFX::s_pSinglePostEffect == nullptr) return 0;
  // Must come before ApplyEffects, or the old feedback image would still go into this frame's
  // picture.
  if (payload.clearFeedbackRequest != 0) Ctx::InitializeFeedback(-1);
  if (payload.destination != nullptr)
    Ctx::SetTonemapDestination(payload.destination, payload.width, payload.height,
                               static_cast<DXGI_FORMAT>(payload.format), 1, 0);
  Ctx::ApplyEffects(0);
  PostFxInterface* self = GetInstancePtr();
  // The context comparison keeps a command recorded for an earlier context from overwriting the
  // current one's adaptation, and the slot test keeps the index inside the array.
  if (self != nullptr && payload.context == self->context && self->activeScreen < SCREEN_SLOT_NUM) {
    // Read after ApplyEffects, so these are the values the frame ended with; the final 1 marks the
    // slot as valid for a later save and restore.
    self->liveAdaptation[self->activeScreen] = {Ctx::GetAutoExposureValue(-1), Ctx::GetAutoExposureLuminance(-1),
                                                Ctx::GetAutoFocusValue(-1), 1};
  }
  return 0;
}

uint32_t PostFxInterface::ge_cmd_PltPfxSetActiveView(const uint64_t* command) {
  const auto& payload = PayloadOf<PostFxSetActiveViewPayload>(command);
  if (payload.context == nullptr || PPFX::s_pSinglePostEffect == nullptr) return 0;
  // The selection lasts beyond this command: the state and effects played after it apply to this
  // view.
  Ctx::SetActiveView(static_cast<int32_t>(payload.view));
  return 0;
}

uint32_t PostFxInterface::ge_cmd_PltPfxSetDestination(const uint64_t* command) {
  const auto& payload = PayloadOf<PostFxSetDestinationPayload>(command);
  if (payload.context == nullptr || PPFX::s_pSinglePostEffect == nullptr) return 0;
  // In spite of the function's name, this sets the texture the effects read from. The target they
  // draw into is handed over in ge_cmd_PltPfxApplyEffects.
  Ctx::SetEffectSource(payload.texture, payload.width, payload.height, static_cast<DXGI_FORMAT>(payload.format));
  return 0;
}

}  // namespace Qo::PostFx
