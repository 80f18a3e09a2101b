// The builders of the frame's schedule: they walk the schedule's tables (RenderScheduleTables)
// against the start flags and the GameRenderPassState copied at Start.
#include "renderpass/GameRenderPass.h"

#include "massptcl/MassiveParticlesInterface.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Draw.h"
#include "qocore/ShaderContext.h"
#include "renderpass/framework/RenderPassSampler.h"
#include "renderpass/RenderScheduleTables.h"
#include "renderpass/RenderTaskProcedures.h"
#include "scene/DecalManager.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

using Qo::RenderPass::NO_CANVAS;
using namespace schedule;

constexpr int SS_REFLEX_IMAGE_PASS = 0;
constexpr float SS_REFLEX_IMAGE_WIDTH = 640.0f;
constexpr float SS_REFLEX_IMAGE_HEIGHT = 360.0f;
// This and COLOR_FILTER are row numbers of the task table that makeRows treats specially; they
// have to follow if those rows are renumbered.
constexpr int CHANGE_MAIN_RT = 25;
constexpr int COLOR_FILTER = 92;

// Decides from two sources: the `flags` given to this build and the state kept from Start. Mind
// the sense of each field: Water needs waterEnable non-zero, while VelocityMapOn needs
// velocityMapDisable to be 0. Manager yields false because makeRows handles rows with a call
// before it gets here.
bool rowApplies(When when, unsigned int flags, const GameRenderPassState& s) {
  switch (when) {
    case When::Always:
      return true;
    case When::Water:
      return s.waterEnable != 0;
    case When::StartShadow:
      return (flags & GameRenderPass::START_FLAG_SHADOW) != 0;
    case When::VelocityMapOn:
      return s.velocityMapDisable == 0;
    case When::BgEdgeLine:
      return s.bgEdgeLineEnable != 0;
    case When::SSReflection:
      return s.ssReflectionEnable != 0;
    case When::VfxTranslucentOn:
      return s.vfxTranslucentDisable == 0;
    case When::DrawBackDivided:
      return s.drawBackDivided != 0;
    case When::StartLowRezDepth:
      return (flags & GameRenderPass::START_FLAG_LOW_REZ_DEPTH) != 0;
    case When::StartLowRez:
      return (flags & GameRenderPass::START_FLAG_LOW_REZ) != 0;
    // Fxaa and ColorFilter both need the post effects off, and colorFilterEnable picks between
    // them. With the filter on but START_FLAG_LOW_REZ missing, neither row applies.
    case When::Fxaa:
      return s.postEffectEnable == 0 && s.colorFilterEnable == 0;
    case When::ColorFilter:
      return s.postEffectEnable == 0 && (flags & GameRenderPass::START_FLAG_LOW_REZ) != 0 && s.colorFilterEnable != 0;
    case When::Manager:
      return false;
  }
  return false;
}

}  // namespace

// Turns a table reference into a handle. The two sentinels are tested before the DEPTH_ID bit so
// that they are not read as ids. KEEP and a canvas asked for while the canvas table is not current
// both come out as NO_CANVAS and cannot be told apart afterwards, while NONE becomes 0.
uint32_t GameRenderPass::scheduleHandle(uint32_t canvasRef) const {
  if (canvasRef == KEEP) return NO_CANVAS;
  if (canvasRef == NONE) return 0;
  if ((canvasRef & DEPTH_ID) != 0) return depthHandle(static_cast<RenderDepthBufferId>(canvasRef & ~DEPTH_ID));
  return colorHandle(static_cast<RenderColorBufferId>(canvasRef));
}

namespace {

// A block whose targets are applied gets its whole target record: a State handed out again keeps
// what its earlier use wrote, and a back-buffer word left set would bind the device's targets in
// place of the canvases.
template <typename Lookup>
void writeTargets(RenderPass::BindBlock& block, const Targets& targets, Lookup handle) {
  // Added with |= because the same block can also carry a clear and textures, which set their own
  // bits.
  block.flags |= RenderPass::BIND_TARGETS;
  block.backBuffer = targets.backBuffer ? 1 : 0;
  block.targetLod = 0;
  block.targetLodLowRez = 0;
  // With the back buffer the three canvas fields are NO_CANVAS and the references in `targets` are
  // not looked up.
  block.colorTarget0 = targets.backBuffer ? NO_CANVAS : handle(targets.colour0);
  block.colorTarget1 = targets.backBuffer ? NO_CANVAS : handle(targets.colour1);
  block.depthTarget = targets.backBuffer ? NO_CANVAS : handle(targets.depth);
}

template <typename Lookup>
void writeTextures(RenderPass::BindBlock& block, const Textures& textures, Lookup handle) {
  block.flags |= RenderPass::BIND_TEXTURES;
  block.textureLod = 0;
  block.textureLodLowRez = 0;
  block.textureCount = textures.count;
  for (uint32_t i = 0; i < textures.count; ++i) {
    const Texture& entry = textures.entries[i];
    block.textures[i] = {handle(entry.canvas), entry.slot,      entry.addressU, entry.addressV,
                         entry.filterMin,      entry.filterMag, entry.filterMip};
  }
  // Comes last because it works on the block, whose address and filter modes have just been filled
  // in.
  RenderPass::createBindSamplers(block);
}

// The flag bits say which groups of fields are written. A group whose bit is clear stays as the
// State had it, which matters because a State can be handed out again with the values of an
// earlier use.
void writeRenderState(RenderPass::State& state, const RenderState& rs) {
  state.renderFlags = rs.flags;
  if ((rs.flags & RenderPass::RENDER_STATE_DEPTH) != 0) {
    state.depthTest = rs.depthTest;
    state.depthWrite = rs.depthWrite;
  }
  if ((rs.flags & RenderPass::RENDER_STATE_STENCIL) != 0) {
    state.stencilEnable = 1;
    state.stencilRef = rs.stencilRef;
    state.stencilCmp = rs.stencilCmp;
    state.stencilMaskA = rs.stencilMaskA;
    state.stencilMaskB = rs.stencilMaskB;
    for (int i = 0; i < 3; ++i) state.stencilOps[i] = rs.stencilOps[i];
  }
  if ((rs.flags & RenderPass::RENDER_STATE_BLEND) != 0) state.blend = rs.blend;
  if ((rs.flags & RenderPass::RENDER_STATE_CULL) != 0) state.cullMode = rs.cull;
  if ((rs.flags & RenderPass::RENDER_STATE_COLOR_MASK) != 0) {
    state.colorMask = rs.colorMask;
    state.mrtColorMask = rs.mrtColorMask;
  }
}

void writePostParam(RenderPass::State& state, const PostParamSpec& post) {
  state.PostParam.mode = post.mode;
  // Bit u - 1 of floatMask stands for user float u: mask 5 sets float 1 from floats[0] and float 3
  // from floats[2]. Floats outside the mask are not touched.
  for (int u = 1; u <= 6; ++u) {
    if ((post.floatMask & (1u << (u - 1))) != 0) state.SetUserFloat(u, post.floats[u - 1]);
  }
}

}  // namespace

// Builds the schedule from scratch: clear() first, since the three stages append, then one walk of
// the task table per stage. Tasks are therefore appended stage by stage, and in table order within
// a stage.
void GameRenderPass::make(unsigned int flags) {
  clear();
  makePreSceneTasks(flags);
  makeMainSceneTasks(flags);
  makePostSceneTasks(flags);
}

// The three number ranges must not overlap, or make would build a row twice; a row outside all
// three is not built.
void GameRenderPass::makePreSceneTasks(unsigned int flags) { makeRows(PRE_SCENE_FIRST, PRE_SCENE_LAST, flags); }
void GameRenderPass::makeMainSceneTasks(unsigned int flags) { makeRows(MAIN_SCENE_FIRST, MAIN_SCENE_LAST, flags); }
void GameRenderPass::makePostSceneTasks(unsigned int flags) { makeRows(POST_SCENE_FIRST, POST_SCENE_LAST, flags); }

// Appends the tasks of the rows numbered `first` to `last`, both included. A row is one of three
// things: a call to a subsystem that appends its own tasks, a reflex image copy with a fixed
// set-up, or a plain task filled from the row and its binding row.
void GameRenderPass::makeRows(int first, int last, unsigned int flags) {
  auto handle = [this](CanvasRef ref) { return scheduleHandle(ref); };
  ManagerCall previousCall = ManagerCall::None;
  for (size_t r = 0; r < taskTableSize; ++r) {
    const TaskRow& row = taskTable[r];
    if (row.number < first || row.number > last) continue;
    // A call appends all of its subsystem's rows at once.
    if (row.call != ManagerCall::None) {
      // A run of rows with the same call leads to one call, so Decal, Decal, SSPL makes two. A row
      // without a call ends the run even when its own condition fails, because previousCall is
      // reset before rowApplies. `when` is not looked at for these rows; whether tasks are added
      // is up to the called function.
      if (row.call != previousCall) {
        switch (row.call) {
          case ManagerCall::DynToon:
            makeDynToonRenderPassTasks();
            break;
          case ManagerCall::ColorPalette:
            makeColorPaletteRenderPassTasks(row.key, row.subScene);
            break;
          case ManagerCall::Decal:
            makeDecalRenderPassTasks();
            break;
          case ManagerCall::SSPL:
            makeSSPLRenderPassTasks();
            break;
          case ManagerCall::MassiveParticles:
            makeMassiveParticleRenderPassTasks();
            break;
          case ManagerCall::PostFx:
            makePostFxRenderPassTasks();
            break;
          case ManagerCall::None:
            break;
        }
      }
      previousCall = row.call;
      continue;
    }
    previousCall = ManagerCall::None;
    if (!rowApplies(row.when, flags, startState)) continue;

    // A negative index means the row is no image copy. For a copy the binding row is not
    // consulted.
    if (row.reflexImage >= 0) {
      const ReflexImageRow& copy = reflexImageTable[row.reflexImage];
      makeScreenSpaceReflexImageTask(row.key, row.subScene, copy.source, copy.target, copy.heightScaleA,
                                     copy.heightScaleB);
      continue;
    }

    // Taken after the tests, so that a skipped row uses up no State.
    RenderPass::State& state = *RenderPass::GetNextTaskState();
    state.procedure = row.procedure;
    state.name = row.name;
    state.key = row.key;
    state.subScene = row.subScene;
    state.pass = row.pass;
    if (const BindingRow* binding = findBindingRow(row.number)) {
      if (binding->targets.set) writeTargets(state.beginBlock, binding->targets, handle);
      if (binding->clear.set) {
        RenderPass::BindBlock& block = state.beginBlock;
        block.flags |= RenderPass::BIND_CLEAR;
        block.frameClearColor = 0;
        block.clearMask = binding->clear.mask;
        block.clearColor = binding->clear.colour;
        block.clearDepth = binding->clear.depth;
      }
      if (binding->textures.count != 0) writeTextures(state.beginBlock, binding->textures, handle);
      writeRenderState(state, binding->renderState);
      if (binding->end.set) {
        // Changed on a copy so that the table keeps its own target for later builds. With the
        // background edge line on, row 25 ends on the temporary scene canvas instead.
        Targets end = binding->end;
        if (row.number == CHANGE_MAIN_RT && startState.bgEdgeLineEnable != 0)
          end.colour0 = C(RENDER_COLOR_BUFFER_TMP_SCENE);
        writeTargets(state.endBlock, end, handle);
      }
      if (binding->post.set) writePostParam(state, binding->post);
    }
    // Reached after the filter task has been filled in, so a build that skips the row leaves the
    // enable word as it was.
    if (row.number == COLOR_FILTER) GetColorFilterParam().enable = 0;
  }
}

void GameRenderPass::makeScreenSpaceReflexImageTask(uint32_t key, int32_t subScene, uint32_t sourceColorId,
                                                    uint32_t targetColorId, float heightScaleA, float heightScaleB) {
  RenderPass::State& state = *RenderPass::GetNextTaskState();
  state.procedure = renderSSReflexImage;
  state.name = "SS Reflex Image";
  state.key = key;
  state.subScene = subScene;
  state.pass = SS_REFLEX_IMAGE_PASS;
  auto handle = [this](CanvasRef ref) { return scheduleHandle(ref); };
  writeTargets(state.beginBlock, targets(C(targetColorId), NONE), handle);
  writeRenderState(state, RS().Z(0, 0).B(RenderPass::DEFAULT_BLEND));
  writeTextures(state.beginBlock, texs({tex(C(sourceColorId), 0)}), handle);
  // The heights are 360 times the scales: a scale of 0.125 gives 45, the height of the 640 by 45
  // SSR canvases.
  state.PostParam = {0, SS_REFLEX_IMAGE_WIDTH, SS_REFLEX_IMAGE_HEIGHT * heightScaleA, SS_REFLEX_IMAGE_WIDTH,
                     SS_REFLEX_IMAGE_HEIGHT * heightScaleB};
}

// The palette is a member of the frame and is asked at every build; it appends nothing while it
// is not initialised.
void GameRenderPass::makeColorPaletteRenderPassTasks(uint32_t key, RenderPass::SubScenePriority subScene) {
  colorPalette.MakeColorPaletteRenderPassTaskState(static_cast<int>(key), subScene);
}

// The toon renderer adds "DynToon Update" and "DynToon Render" while its switch is on.
void GameRenderPass::makeDynToonRenderPassTasks() {
  if (startState.dynToonEnable == 0) return;
  if (Qo::DynToon::DynToonRendererInterface* renderer = Qo::DynToon::DynToonRendererInterface::GetInstancePtr())
    renderer->MakeDynToonRenderPassTaskState(0xFFFFFF, 0x1000050, 0x1000060, 2, -1);
}

// The particles draw their glare with the effects' glare parameters and give the scene's back
// after. Without a scene there are no parameters to choose; the hooks still switch the glare set.
void GameRenderPass::makeMassiveParticleRenderPassTasks() {
  if (startState.massiveParticlesEnable == 0) return;
  Qo::MassPtcl::MassiveParticlesInterface* particles = Qo::MassPtcl::MassiveParticlesInterface::GetInstancePtr();
  if (particles == nullptr) return;
  // The hooks capture nothing and look the scene up when they are called with a draw context, so
  // no scene pointer from the build is kept.
  auto before = [](Qo::Eva::EmDrawContext* context) {
    if (Scene* scene = Scene::GetInstancePtr()) scene->SetMrtGlare(context, Scene::GLARE_TARGET_VFX);
    context->GetShaderContext()->ApplyMrtGlare(1);
  };
  auto after = [](Qo::Eva::EmDrawContext* context) {
    if (Scene* scene = Scene::GetInstancePtr()) scene->SetMrtGlare(context, Scene::GLARE_TARGET_SCENE);
    context->GetShaderContext()->ApplyMrtGlare(0);
  };
  particles->MakeMassiveParticleRenderPassTaskState(0xFFFFFF, 0x4390000, 1, 44, before, after);
}

// The decal manager adds "Update Decal Management" while its switch is on.
void GameRenderPass::makeDecalRenderPassTasks() {
  if (startState.decalEnable == 0) return;
  if (DecalManager* manager = DecalManager::GetInstancePtr()) manager->MakeDecalRenderPassTaskState({0x1700000u});
}

// The bridge adds its update and render tasks, and the two distortion tasks when its result goes
// to the temporary buffer.
void GameRenderPass::makePostFxRenderPassTasks() {
  // The same switch turns off the Fxaa and ColorFilter rows in rowApplies, so the bridge and those
  // rows are alternatives.
  if (startState.postEffectEnable == 0) return;
  if (Qo::PostFx::PostFxInterface* bridge = Qo::PostFx::PostFxInterface::GetInstancePtr())
    bridge->MakePostFxRenderPassTaskState(0xFFFFFF, 0x5500000, 1, 55, 56, OnPreDistortionUserFunc);
}

}  // namespace Qo::Game::Common
