/*
 * Hands out task States from a fixed pool, turns them into engine tasks and puts each task's
 * commands under its priority, bindings and render state. A builder takes a State with
 * GetNextTaskState and fills it; CreateTasks then writes its index into the engine task's work
 * area, and BeginRender and EndRender find the State again through that index. The States
 * therefore have to stay filled until their tasks have run, since ClearTaskStates resets them and
 * restarts the count. The pool, the technique indices, the LOD values, the task group and the
 * current canvas table are file-level state shared by these functions.
 */
#include "renderpass/framework/RenderPassFramework.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Framework.h"
#include "qocore/Sampler.h"
#include "qocore/Technique.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace Qo::RenderPass {

namespace {

using Eva::EmDrawContext;
using Eva::EmGeDeviceContext;

// Evaluated at compile time. Initialize stores an engine index at the record's id and GetTechIndex
// reads at that id, so ids equal to positions keep two records from sharing a slot.
constexpr bool techniqueIdsArePositions() {
  for (size_t i = 0; i < techniqueTable.size(); ++i) {
    if (techniqueTable[i].id != static_cast<RenderTechniqueId>(i)) return false;
  }
  return true;
}
static_assert(techniqueIdsArePositions(), "a technique's id is its position in the table");

// No operation changes the frame clear colour; a block that asks for it clears to black.
constexpr Eva::EmColor32 FRAME_CLEAR_COLOR = 0;
constexpr Eva::EmPriorityPass END_PASS = 15;

// count is both the number of States handed out and the position of the next one: at 5, positions
// 0 to 4 are in use and states[5] comes next. The array never moves, so clearing changes a State's
// content but not its address.
struct TaskStatePool {
  State states[TASK_STATE_POOL_SIZE];
  uint32_t count = 0;
  // Handed out while the pool is full, so that a builder that overruns the schedule's room
  // writes somewhere harmless instead of past the pool.
  State scratch;
  // count does not cover the scratch State, so this tells resetHandedOutStates to reset it as
  // well.
  bool scratchHandedOut = false;
};
TaskStatePool taskStatePool;

struct TechniqueIndices {
  int32_t indices[RENDER_TECHNIQUE_NUM];
  constexpr TechniqueIndices() : indices() { std::fill(std::begin(indices), std::end(indices), -1); }
};
// constinit puts the -1 entries in place before any dynamic initialization, so GetTechIndex
// answers -1 even when a static object's constructor calls it.
constinit TechniqueIndices techniqueIndices;

// The LOD viewport values. Nothing in this system switches the LOD viewport on: Initialize sets
// them to their "off" values and only the texture switch is ever written afterwards.
struct LodViewport {
  int32_t enable = 0;
  int32_t textureEnable = 0;
  uint32_t renderFlags = 0;
  uint32_t level = 0;
  int32_t lowRezEnable = 0;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
};
LodViewport lodViewport;

// The words of the last CreateTasks. remembered separates words that were passed as zero from
// words never set; CreateTask refuses only the latter.
struct TaskGroup {
  uint32_t a = 0, b = 0;
  bool remembered = false;
};
TaskGroup taskGroup;

// Finalize releases the table that is current at that moment; SetCanvasHelper swaps the pointer
// without releasing the earlier table.
CanvasHelperBase* currentCanvasHelper = nullptr;

// The engine keeps the frustum of frustum culling by address. Every task records on draw context
// 0, one at a time, so one frustum serves them all.
Eva::EmFrustum cullingFrustum;

// With renderFlags and both blocks' flags at 0 the leftover values of an earlier use stay dormant.
// A builder that sets a flag has to fill the values behind it too, or the earlier ones are
// applied.
void resetState(State& state, int32_t index) {
  state.renderFlags = 0;
  state.beginBlock.flags = 0;
  // A State is reset when cleared and again when handed out, so this also runs on blocks whose
  // samplers are already released.
  releaseBindSamplers(state.beginBlock);
  state.endBlock.flags = 0;
  releaseBindSamplers(state.endBlock);
  state.procedure = nullptr;
  state.name = nullptr;
  state.key = 0xFFFFFFFFu;
  state.subScene = SUB_SCENE_NONE;
  state.pass = 0;
  state.index = index;
}

void resetHandedOutStates() {
  for (uint32_t i = 0; i < taskStatePool.count; ++i) resetState(taskStatePool.states[i], -1);
  taskStatePool.count = 0;
  if (taskStatePool.scratchHandedOut) {
    resetState(taskStatePool.scratch, -1);
    taskStatePool.scratchHandedOut = false;
  }
}

// GetTaskState filters the index, so a work record holding -1 or 128 gives null and the render
// calls do nothing.
State* stateOfWork(const RenderTaskWork* work) { return work != nullptr ? GetTaskState(work->index) : nullptr; }

bool usesUserBand(Eva::EmPriorityPass pass) { return pass == 1 || pass == 3; }

// The LOD viewport must be on and the level not 0 before the block's wishes count. Then lod is
// enough alone, while lodLowRez also needs the low-rez switch.
bool lodRuleHolds(int32_t lod, int32_t lodLowRez) {
  return GetLodViewportEnable() != 0 && GetRenderLodLevel() != 0 &&
         (lod != 0 || (lodLowRez != 0 && GetRenderLodLowRezEnable() != 0));
}

// Render state a State applies in BeginRender and takes back in EndRender, in application order.
struct RenderStateRule {
  uint32_t flag;
  void (*apply)(const State& state, EmDrawContext* context);
  void (*restore)(EmDrawContext* context);
};

// Each restore writes fixed values, not those in force before BeginRender, so brackets do not
// nest: an inner EndRender would take away the outer task's state. RENDER_STATE_END_AT_PASS_15 has
// no row because it only steers the priority in endRender.
constexpr RenderStateRule renderStateRules[] = {
    {RENDER_STATE_DEPTH,
     [](const State& s, EmDrawContext* c) { c->GetGDC()->SetZBufferState(s.depthTest, s.depthWrite); },
     [](EmDrawContext* c) { c->GetGDC()->SetZBufferState(1, 1); }},
    {RENDER_STATE_STENCIL,
     [](const State& s, EmDrawContext* c) {
       EmGeDeviceContext* device = c->GetGDC();
       device->SetStencilBufferState(s.stencilEnable);
       device->SetStencilTestFunc(s.stencilRef, s.stencilCmp, s.stencilMaskA, s.stencilMaskB);
       device->SetStencilOperation(s.stencilOps[0], s.stencilOps[1], s.stencilOps[2]);
     },
     [](EmDrawContext* c) {
       EmGeDeviceContext* device = c->GetGDC();
       device->SetStencilBufferState(0);
       device->SetStencilTestFunc(0, 8, 0xFFFFFFFFu, 0xFFFFFFFFu);
       device->SetStencilOperation(1, 1, 1);
     }},
    {RENDER_STATE_BLEND,
     [](const State& s, EmDrawContext* c) {
       // One blend serves indices 0 and 1 alike, whereas the colour mask below has a value of its
       // own for index 1.
       c->GetGDC()->SetBlendState(0, s.blend);
       c->GetGDC()->SetBlendState(1, s.blend);
     },
     [](EmDrawContext* c) {
       c->GetGDC()->SetBlendState(0, DEFAULT_BLEND);
       c->GetGDC()->SetBlendState(1, DEFAULT_BLEND);
     }},
    {RENDER_STATE_CULL, [](const State& s, EmDrawContext* c) { c->GetGDC()->SetCullMode(s.cullMode); },
     [](EmDrawContext* c) { c->GetGDC()->SetCullMode(2); }},
    {RENDER_STATE_COLOR_MASK,
     [](const State& s, EmDrawContext* c) {
       c->GetGDC()->SetColorBufferMask(s.colorMask);
       c->GetGDC()->SetColorBufferMaskMrt(s.mrtColorMask, 1);
     },
     [](EmDrawContext* c) {
       c->GetGDC()->SetColorBufferMask(15);
       c->GetGDC()->SetColorBufferMaskMrt(15, 1);
     }},
    {RENDER_STATE_FRUSTUM_CULLING,
     [](const State&, EmDrawContext* c) {
       // The frustum is built from the matrices the shader context holds at this moment, so the
       // task's camera has to be set before BeginRender.
       Eva::EmMatrix view, projection;
       c->GetShaderContext()->GetViewMatrix(view);
       c->GetShaderContext()->GetProjectionMatrix(projection);
       cullingFrustum.SetPerspectiveLH(projection);
       c->SetFrustumCullingEnable(1, &cullingFrustum, &view);
     },
     [](EmDrawContext* c) { c->SetFrustumCullingEnable(0, nullptr, nullptr); }},
    {RENDER_STATE_MRT_GLARE,
     [](const State&, EmDrawContext* c) { c->GetShaderContext()->SetMrtGlareEnable(1, nullptr, nullptr, nullptr, 0); },
     [](EmDrawContext* c) { c->GetShaderContext()->SetMrtGlareEnable(0, nullptr, nullptr, nullptr, 0); }},
    {RENDER_STATE_MRT_DEPTH,
     [](const State&, EmDrawContext* c) { c->GetShaderContext()->SetMrtDepthEnable(1, nullptr, nullptr, 0); },
     [](EmDrawContext* c) { c->GetShaderContext()->SetMrtDepthEnable(0, nullptr, nullptr, 0); }},
};

bool isCanvas(uint32_t handle) { return handle != 0 && handle != NO_CANVAS; }

// Binds the block's targets and sets the viewport they call for.
void applyTargets(const BindBlock& block, EmDrawContext* context) {
  EmGeDeviceContext* device = context->GetGDC();
  Eva::EmCanvasPortfolio* portfolio = Eva::EmCanvasPortfolio::GetInstance();
  // A back buffer block ignores its colour and depth handles altogether.
  if (block.backBuffer != 0) {
    device->ResetRenderTarget();
  } else {
    // colorTarget1 is looked at only when colorTarget0 names a canvas; with 0 or NO_CANVAS there,
    // slot 1 is not touched here.
    if (block.colorTarget0 == 0) {
      device->SetRenderTarget(0, nullptr);
    } else if (block.colorTarget0 != NO_CANVAS) {
      if (Eva::EmCanvas* canvas = portfolio->GetCanvas(block.colorTarget0)) canvas->SetRenderTarget(context, 0);
      // For the second target NO_CANVAS unbinds instead of keeping, so a single-target task does
      // not go on writing to the slot 1 canvas of an earlier one.
      if (block.colorTarget1 == NO_CANVAS) {
        device->SetRenderTarget(1, nullptr);
      } else if (Eva::EmCanvas* canvas = portfolio->GetCanvas(block.colorTarget1)) {
        canvas->SetRenderTarget(context, 1);
      }
    }
    if (block.depthTarget == 0) {
      device->SetDepthStencil(nullptr);
    } else if (block.depthTarget != NO_CANVAS) {
      if (Eva::EmCanvas* canvas = portfolio->GetCanvas(block.depthTarget)) canvas->SetDepthStencil(context);
    }
  }
  device->ApplyRenderTarget();

  if (block.backBuffer != 0) {
    const Afx::IFramework* framework = Afx::IFramework::GetInstance();
    Eva::EmViewportRange range;
    makeViewportRange(range, framework->GetViewportX(), framework->GetViewportY(), framework->GetViewportWidth(),
                      framework->GetViewportHeight());
    device->SetViewport(range);
    return;
  }
  // The viewport follows the first colour target, or the depth buffer when colour target 0 is
  // unbound; a target that is kept leaves the viewport alone.
  uint32_t sizeSource = NO_CANVAS;
  // A depth-only block (colorTarget0 = 0 plus a depth canvas) takes the depth canvas's size. With
  // colorTarget0 = NO_CANVAS the same depth canvas leaves the viewport as it was.
  if (isCanvas(block.colorTarget0)) {
    sizeSource = block.colorTarget0;
  } else if (block.colorTarget0 == 0 && isCanvas(block.depthTarget)) {
    sizeSource = block.depthTarget;
  }
  const Eva::EmCanvas* canvas = sizeSource != NO_CANVAS ? portfolio->GetCanvas(sizeSource) : nullptr;
  if (canvas == nullptr) return;
  uint32_t width = 0, height = 0;
  canvas->GetPixelSizeRT(width, height);
  int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  if (lodRuleHolds(block.targetLod, block.targetLodLowRez)) {
    // The cast drops the fraction: a width of 1281 at scale 0.5 gives 640.
    w = static_cast<int32_t>(static_cast<float>(w) * lodViewport.scaleX);
    h = static_cast<int32_t>(static_cast<float>(h) * lodViewport.scaleY);
  }
  Eva::EmViewportRange range;
  makeViewportRange(range, 0, 0, w, h);
  device->SetViewport(range);
}

}  // namespace

// ---- State ----

float State::GetUserFloat(int u) const {
  if (u >= 1 && u <= 4) {
    const float floats[4] = {PostParam.screenWidth, PostParam.screenHeight, PostParam.rectWidth, PostParam.rectHeight};
    return floats[u - 1];
  }
  // u5 is userWords[0] and u31 is userWords[26].
  if (u >= 5 && u < 5 + static_cast<int>(USER_WORD_NUM)) return std::bit_cast<float>(userWords[u - 5]);
  return 0.0f;
}

void State::SetUserFloat(int u, float value) {
  float* floats[4] = {&PostParam.screenWidth, &PostParam.screenHeight, &PostParam.rectWidth, &PostParam.rectHeight};
  if (u >= 1 && u <= 4) {
    *floats[u - 1] = value;
  } else if (u >= 5 && u < 5 + static_cast<int>(USER_WORD_NUM)) {
    // Stores the float's bit pattern, not a converted number: 1.0 becomes 0x3F800000, which
    // GetUserFloat turns back into 1.0.
    userWords[u - 5] = std::bit_cast<uint32_t>(value);
  }
}

// The priority is applied before the begin block, so the task's bindings and clears are recorded
// under it as well as its draws.
void State::beginRender(EmDrawContext* context) {
  EmGeDeviceContext* device = context->GetGDC();
  device->SetPriorityScene(0);
  device->SetPrioritySubScene(subScene);
  device->SetPriorityPass(pass);
  // Tasks of passes 1 and 3 each get a band of four user values, so that tasks sharing a
  // sub-scene and pass keep the order of the schedule.
  device->SetPriorityUser(usesUserBand(pass) ? static_cast<uint32_t>(index) * 4u + 4u : 0u);
  device->ApplyPriority();

  applyBindBlock(beginBlock, context);

  if (renderFlags == 0) return;
  for (const RenderStateRule& rule : renderStateRules) {
    if ((renderFlags & rule.flag) != 0) rule.apply(*this, context);
  }
}

// Without the pass 15 flag, and outside passes 1 and 3, the end block and the restores are
// recorded under whatever priority the procedure left.
void State::endRender(EmDrawContext* context) {
  EmGeDeviceContext* device = context->GetGDC();
  if ((renderFlags & RENDER_STATE_END_AT_PASS_15) != 0) {
    device->SetPrioritySubScene(subScene);
    device->SetPriorityPass(END_PASS);
    device->SetPriorityUser(0);
    device->ApplyPriority();
  }
  // The end takes the last value of the band: index 5 ends at 27, after its own start at 24 and
  // before index 6 at 28. If the pass 15 flag is set too, this value applies within pass 15.
  if (usesUserBand(pass)) {
    device->SetPriorityUser(static_cast<uint32_t>(index) * 4u + 7u);
    device->ApplyPriority();
  }

  applyBindBlock(endBlock, context);

  if (renderFlags != 0) {
    for (const RenderStateRule& rule : renderStateRules) {
      if ((renderFlags & rule.flag) != 0) rule.restore(context);
    }
  }

  // Goes back to a neutral priority, so that commands recorded between two brackets do not inherit
  // this task's place in the stream.
  device->SetPriorityScene(0);
  device->SetPrioritySubScene(SUB_SCENE_MAIN);
  device->SetPriorityPass(0);
  device->SetPriorityUser(0);
  device->ApplyPriority();
}

// The order matters: targets are bound first so that the clear reaches the new ones, and the
// viewport they call for is saved and put back around the clear so that the draws still get it.
void State::applyBindBlock(const BindBlock& block, EmDrawContext* context) {
  if (block.flags == 0) return;
  EmGeDeviceContext* device = context->GetGDC();
  Eva::EmCanvasPortfolio* portfolio = Eva::EmCanvasPortfolio::GetInstance();

  if ((block.flags & BIND_RESOLVE) != 0 && block.resolveSource != NO_CANVAS && block.resolveDestination != NO_CANVAS) {
    // The pair is only looked up: resolving is the engine's business.
    portfolio->GetCanvas(block.resolveSource);
    portfolio->GetCanvas(block.resolveDestination);
  }

  if ((block.flags & BIND_TARGETS) != 0) applyTargets(block, context);

  const bool ownViewport = (block.flags & BIND_CLEAR_VIEWPORT) != 0;
  // The block's own viewport wins when both clear flags are set.
  const bool fullScreenViewport = !ownViewport && (block.flags & BIND_CLEAR_FULL_SCREEN) != 0;
  Eva::EmViewportRange previous{};
  if (ownViewport || fullScreenViewport) {
    device->GetViewport(previous);
    Eva::EmViewportRange range = block.viewport;
    if (fullScreenViewport) {
      // This range starts at 0, 0 and spans the whole screen, while applyTargets gives the back
      // buffer the framework's viewport rectangle with its offset.
      const Afx::IFramework* framework = Afx::IFramework::GetInstance();
      makeViewportRange(range, 0, 0, static_cast<int32_t>(framework->GetScreenWidth()),
                        static_cast<int32_t>(framework->GetScreenHeight()));
    }
    device->SetViewport(range);
  }

  if ((block.flags & BIND_CLEAR) != 0) {
    // The frame clear overrides the block's colour and depth (depth becomes 1.0) but still uses
    // its clearMask.
    const bool frameColour = block.frameClearColor != 0;
    device->ClearBuffer(block.clearMask, frameColour ? FRAME_CLEAR_COLOR : block.clearColor,
                        frameColour ? 1.0f : block.clearDepth, 0);
  }

  if (ownViewport || fullScreenViewport) device->SetViewport(previous);

  if ((block.flags & BIND_TEXTURES) != 0) {
    // The switch holds until the next block with BIND_TEXTURES decides it again; blocks without
    // textures leave it alone.
    lodViewport.textureEnable = lodRuleHolds(block.textureLod, block.textureLodLowRez) ? 1 : 0;
    Eva::EmSamplerMemoryPool* pool = Eva::EmSamplerMemoryPool::GetInstance();
    const uint32_t count = std::min(block.textureCount, BIND_TEXTURE_MAX);
    for (uint32_t i = 0; i < count; ++i) {
      const TextureBinding& texture = block.textures[i];
      // NO_CANVAS keeps the slot's texture, yet its sampler is still set below, so a block can
      // change the sampling alone.
      if (texture.handle != NO_CANVAS)
        portfolio->SetTexture(context, static_cast<uint32_t>(texture.slot), texture.handle);
      if (pool != nullptr) {
        pool->SetSampler(context, GE::kPixelStage, static_cast<uint32_t>(texture.slot), block.samplers[i]);
      }
    }
  }
}

// ---- exported ----

State* GetNextTaskState() {
  if (taskStatePool.count >= TASK_STATE_POOL_SIZE) {
    // Past position 127 every call returns this same State, reset again, so later builders
    // overwrite what earlier ones wrote there.
    resetState(taskStatePool.scratch, -1);
    taskStatePool.scratchHandedOut = true;
    return &taskStatePool.scratch;
  }
  State& state = taskStatePool.states[taskStatePool.count];
  resetState(state, static_cast<int32_t>(taskStatePool.count));
  ++taskStatePool.count;
  return &state;
}

State* GetTaskState(int index) {
  // The bound is the pool size, not the count, so a position not handed out also gives a State.
  // GetTaskStateCount tells which are in use.
  if (index < 0 || index >= static_cast<int>(TASK_STATE_POOL_SIZE)) return nullptr;
  return &taskStatePool.states[index];
}

void BeginRender(EmDrawContext* context, RenderTaskWork* work) {
  State* state = stateOfWork(work);
  if (context == nullptr || state == nullptr) return;
  state->beginRender(context);
}

void EndRender(EmDrawContext* context, RenderTaskWork* work) {
  State* state = stateOfWork(work);
  if (context == nullptr || state == nullptr) return;
  state->endRender(context);
}

int GetTechIndex(RenderTechniqueId id) {
  if (id < 0 || id >= static_cast<RenderTechniqueId>(RENDER_TECHNIQUE_NUM)) return -1;
  return techniqueIndices.indices[id];
}

// The result is the matching bits themselves, not 0 or 1.
int IsRenderFlag(unsigned int mask) { return static_cast<int>(mask & lodViewport.renderFlags); }

void GetScreenSize(unsigned int& width, unsigned int& height) {
  Eva::EmDraw::GetInstance()->GetFullScreenSize(width, height);
}

void GetScreenSize(float& width, float& height) {
  uint32_t w = 0, h = 0;
  Eva::EmDraw::GetInstance()->GetFullScreenSize(w, h);
  width = static_cast<float>(w);
  height = static_cast<float>(h);
}

void GetScreenSizeByMode(float& screenWidth, float& screenHeight, float& rectWidth, float& rectHeight,
                         RenderPass::PostParam* param) {
  // A null param leaves all four outputs untouched.
  if (param == nullptr) return;
  if (param->mode == 0) {
    screenWidth = param->screenWidth;
    screenHeight = param->screenHeight;
    rectWidth = param->rectWidth;
    rectHeight = param->rectHeight;
    return;
  }
  uint32_t fullWidth = 0, fullHeight = 0;
  Eva::EmDraw::GetInstance()->GetFullScreenSize(fullWidth, fullHeight);
  uint32_t width = 0, height = 0;
  if (param->mode == -1) {
    // The screen scale is in 1/1024 units.
    uint32_t scaleX = 1024, scaleY = 1024;
    Eva::EmCanvasPortfolio::GetInstance()->GetScreenScale(scaleX, scaleY);
    // A scale of 512 turns a width of 1920 into (512 * 1920) >> 10 = 960.
    width = (scaleX * fullWidth) >> 10;
    height = (scaleY * fullHeight) >> 10;
  } else {
    // The shift is taken modulo 32 (in unsigned arithmetic, so negative modes shift too).
    const uint32_t shift = (static_cast<uint32_t>(param->mode) - 1u) & 31u;
    // Mode 3 shifts by 2, so 1920 x 1080 becomes 480 x 270. Mode -2 shifts by 29, which leaves 0,
    // and the clamp lifts that to 1.
    width = std::clamp(fullWidth >> shift, 1u, 8192u);
    height = std::clamp(fullHeight >> shift, 1u, 8192u);
  }
  screenWidth = rectWidth = static_cast<float>(width);
  screenHeight = rectHeight = static_cast<float>(height);
}

int GetLodViewportEnable() {
  uint32_t width = 0, height = 0;
  Eva::EmDraw::GetInstance()->GetFullScreenSize(width, height);
  // The height is asked for on each call, so a change of screen size can flip the answer; a height
  // of 719 always gives 0.
  return height >= 720 ? lodViewport.enable : 0;
}

int GetLodViewportTextureEnable() { return lodViewport.textureEnable; }
int GetRenderLodLowRezEnable() { return lodViewport.lowRezEnable; }
unsigned int GetRenderLodLevel() { return lodViewport.level; }

void GetLodViewportScale(float& x, float& y) {
  x = lodViewport.scaleX;
  y = lodViewport.scaleY;
}

// ---- module-internal ----

void Initialize() {
  // This also clears the handed-out States, so Initialize belongs before the schedule is built,
  // not between building and running it.
  ResetTables();
  Eva::EmTechniqueContainer* container = Eva::EmTechniqueContainer::GetInstance();
  for (const TechniqueRecord& record : techniqueTable) {
    // Whatever the engine answers is kept: an unknown name shows when the technique is applied.
    techniqueIndices.indices[record.id] = container->GetIndex(record.name);
  }
}

void ResetTables() {
  std::fill(std::begin(techniqueIndices.indices), std::end(techniqueIndices.indices), -1);
  lodViewport = LodViewport{};
  resetHandedOutStates();
}

void Finalize() {
  if (currentCanvasHelper != nullptr) currentCanvasHelper->Release(false);
  currentCanvasHelper = nullptr;
}

void ClearTaskStates() { resetHandedOutStates(); }

uint32_t GetTaskStateCount() { return taskStatePool.count; }

void CreateTasks(Eva::IEmTaskSystem* taskSystem, uint32_t groupA, uint32_t groupB) {
  // The words are stored before the loop because CreateTask refuses to work until they are
  // remembered. Its results are not collected: a State whose task could not be made is passed over
  // and the loop goes on.
  taskGroup = TaskGroup{groupA, groupB, true};
  for (uint32_t i = 0; i < taskStatePool.count; ++i) CreateTask(taskSystem, static_cast<int>(i));
}

int CreateTask(Eva::IEmTaskSystem* taskSystem, int index) {
  if (taskSystem == nullptr || !taskGroup.remembered) return 0;
  // Tests against the count, not the pool size, so a position that was reset and not handed out
  // again cannot become a task.
  if (index < 0 || static_cast<uint32_t>(index) >= taskStatePool.count) return 0;
  const State& state = taskStatePool.states[index];
  Eva::EmTask task;
  task = taskSystem->CreateTask(state.key, taskGroup.a, taskGroup.b);
  // A full task system hands back no task, and so no work area to write the index into.
  void* work = task.GetWork();
  if (work == nullptr) return 0;
  task.SetName(state.name);
  task.SetProcedure(state.procedure);
  const RenderTaskWork record{state.index};
  // Only the index goes into the engine's raw work memory; stateOfWork reads it back as a
  // RenderTaskWork.
  std::memcpy(work, &record, sizeof(record));
  return 1;
}

void RemoveTasks(Eva::IEmTaskSystem* taskSystem) {
  // Tasks added later by CreateTask carry the same two words, so this covers them too.
  if (taskSystem != nullptr) taskSystem->RemoveTasks(taskGroup.a, taskGroup.b, 0);
}

CanvasHelperBase* GetCanvasHelper() { return currentCanvasHelper; }
void SetCanvasHelper(CanvasHelperBase* helper) { currentCanvasHelper = helper; }

void makeViewportRange(Eva::EmViewportRange& range, int32_t x, int32_t y, int32_t width, int32_t height) {
  // The depth range is fixed at 0 to 1.
  range = {x, y, width, height, 0.0f, 1.0f};
}

}  // namespace Qo::RenderPass
