// The render task framework: every task of the frame's schedule is one State taken from a fixed
// pool. A State carries the task's procedure, priority, canvas bindings and render state; the
// procedure brackets its drawing with BeginRender and EndRender, which put the task's commands
// under its priority, so the device stream follows the priorities whatever order the tasks run in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qocore/Task.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/RenderPassTables.h"

namespace Qo::Eva {
class EmDrawContext;
}  // namespace Qo::Eva

namespace Qo::RenderPass {

class CanvasHelperBase;

inline constexpr uint32_t NO_CANVAS = 0xFFFFFFFFu;
inline constexpr uint32_t NO_SAMPLER = 0xFFFFFFFFu;
inline constexpr GE::Blend DEFAULT_BLEND = 0x01220122u;

inline constexpr size_t TASK_STATE_POOL_SIZE = 128;
inline constexpr uint32_t BIND_TEXTURE_MAX = 8;
inline constexpr size_t USER_WORD_NUM = 27;

// What a BindBlock applies.
inline constexpr uint32_t BIND_TARGETS = 0x1;
inline constexpr uint32_t BIND_CLEAR = 0x2;
inline constexpr uint32_t BIND_TEXTURES = 0x4;
inline constexpr uint32_t BIND_CLEAR_VIEWPORT = 0x8;      // clear inside the block's viewport
inline constexpr uint32_t BIND_CLEAR_FULL_SCREEN = 0x10;  // clear inside the full screen
inline constexpr uint32_t BIND_RESOLVE = 0x10000;

// Render state a State applies in BeginRender and restores in EndRender.
inline constexpr uint32_t RENDER_STATE_DEPTH = 0x1;
inline constexpr uint32_t RENDER_STATE_STENCIL = 0x2;
inline constexpr uint32_t RENDER_STATE_BLEND = 0x4;
inline constexpr uint32_t RENDER_STATE_CULL = 0x8;
inline constexpr uint32_t RENDER_STATE_COLOR_MASK = 0x10;
inline constexpr uint32_t RENDER_STATE_FRUSTUM_CULLING = 0x20;
inline constexpr uint32_t RENDER_STATE_END_AT_PASS_15 = 0x40;
inline constexpr uint32_t RENDER_STATE_MRT_GLARE = 0x80;
inline constexpr uint32_t RENDER_STATE_MRT_DEPTH = 0x100;

// One texture of a bind block. The five sampler words are the engine's own values.
struct TextureBinding {
  uint32_t handle = NO_CANVAS;
  int32_t slot = 0;
  Eva::EmTextureAddress addressU = 1;
  Eva::EmTextureAddress addressV = 1;
  Eva::EmTextureFilter filterMin = 2;
  Eva::EmTextureFilter filterMag = 2;
  Eva::EmTextureFilter filterMip = 2;
};

// One half of a task's canvas binding. Canvas handles: NO_CANVAS keeps the current binding, 0
// unbinds where the binding rules say so.
struct BindBlock {
  uint32_t flags = 0;
  int32_t backBuffer = 0;
  int32_t targetLod = 0;
  int32_t targetLodLowRez = 0;
  uint32_t colorTarget0 = NO_CANVAS;
  uint32_t colorTarget1 = NO_CANVAS;
  uint32_t depthTarget = NO_CANVAS;
  int32_t textureLod = 0;
  int32_t textureLodLowRez = 0;
  uint32_t textureCount = 0;
  TextureBinding textures[BIND_TEXTURE_MAX];
  int32_t frameClearColor = 0;
  Eva::EmColor32 clearColor = 0;
  uint32_t clearMask = 0x3F;
  float clearDepth = 1.0f;
  Eva::EmViewportRange viewport{0, 0, 1280, 720, 0.0f, 1.0f};
  uint32_t resolveSource = NO_CANVAS;
  uint32_t resolveDestination = NO_CANVAS;
  uint32_t samplers[BIND_TEXTURE_MAX] = {NO_SAMPLER, NO_SAMPLER, NO_SAMPLER, NO_SAMPLER,
                                         NO_SAMPLER, NO_SAMPLER, NO_SAMPLER, NO_SAMPLER};
};

// The drawing rectangle of a full-screen pass. Mode 0: the four floats as given; -1: the full
// screen times the canvas screen scale; n > 0: the full screen divided by 2^(n-1).
struct PostParam {
  int32_t mode = 0;
  float screenWidth = 0.0f;
  float screenHeight = 0.0f;
  float rectWidth = 0.0f;
  float rectHeight = 0.0f;
};

// The work record of a task's engine task: the index of its State.
struct RenderTaskWork {
  int32_t index;
};

struct State {
  BindBlock beginBlock;
  BindBlock endBlock;
  uint32_t renderFlags = 0;
  int32_t depthTest = 0;
  int32_t depthWrite = 0;
  int32_t stencilEnable = 0;
  int32_t stencilRef = 0;
  Eva::EmCmpType stencilCmp = 8;
  uint32_t stencilMaskA = 0xFFFFFFFFu;
  uint32_t stencilMaskB = 0xFFFFFFFFu;
  Eva::EmStencilOp stencilOps[3] = {1, 1, 1};  // fail, depth fail, pass
  GE::Blend blend = DEFAULT_BLEND;
  Eva::EmCullMode cullMode = 2;
  uint32_t colorMask = 15;
  uint32_t mrtColorMask = 15;
  int32_t index = -1;
  Eva::EmTaskProcedure procedure = nullptr;
  const char* name = nullptr;  // a literal, kept by address
  uint32_t key = 0xFFFFFFFFu;
  SubScenePriority subScene = SUB_SCENE_NONE;
  Eva::EmPriorityPass pass = 0;
  RenderPass::PostParam PostParam;
  uint32_t userWords[USER_WORD_NUM] = {};

  // The words after the post param's mode are numbered u1 to u31: u1 to u4 are the post param's
  // floats, u5 to u31 the user words. Out of that range: 0.0 and no change.
  float GetUserFloat(int u) const;
  void SetUserFloat(int u, float value);

  void beginRender(Eva::EmDrawContext* context);
  void endRender(Eva::EmDrawContext* context);
  void applyBindBlock(const BindBlock& block, Eva::EmDrawContext* context);
};

// ---- exported ----

// Hands out the next State of the pool with a new identity: flags, procedure, name, key, sub-scene
// and pass are reset and the blocks' samplers released, while targets, textures, clear values,
// render-state values and words keep what an earlier use left. When the pool is full it hands out
// a scratch State outside the pool instead: builders fill it like any other, but it has index -1,
// is not counted and never becomes a task.
QO_RENDERPASS_API State* GetNextTaskState();
// The State at a pool position; null outside the pool.
QO_RENDERPASS_API State* GetTaskState(int index);
QO_RENDERPASS_API void BeginRender(Eva::EmDrawContext* context, RenderTaskWork* work);
QO_RENDERPASS_API void EndRender(Eva::EmDrawContext* context, RenderTaskWork* work);
// The engine technique index resolved for the id; -1 before Initialize and for an unknown id.
QO_RENDERPASS_API int GetTechIndex(RenderTechniqueId id);
QO_RENDERPASS_API int IsRenderFlag(unsigned int mask);
QO_RENDERPASS_API void GetScreenSize(unsigned int& width, unsigned int& height);
QO_RENDERPASS_API void GetScreenSize(float& width, float& height);
QO_RENDERPASS_API void GetScreenSizeByMode(float& screenWidth, float& screenHeight, float& rectWidth, float& rectHeight,
                                           RenderPass::PostParam* param);
QO_RENDERPASS_API int GetLodViewportEnable();
QO_RENDERPASS_API int GetLodViewportTextureEnable();
QO_RENDERPASS_API int GetRenderLodLowRezEnable();
QO_RENDERPASS_API unsigned int GetRenderLodLevel();
QO_RENDERPASS_API void GetLodViewportScale(float& x, float& y);

// ---- module-internal ----

// Resets the tables and resolves the technique names with the engine.
void Initialize();
void ResetTables();
// Releases the current canvas table, if any.
void Finalize();
void ClearTaskStates();
// Number of States handed out since the last clear.
uint32_t GetTaskStateCount();

// Makes one engine task per handed-out State, in pool order, with the two group words, which
// are remembered for RemoveTasks and CreateTask.
void CreateTasks(Eva::IEmTaskSystem* taskSystem, uint32_t groupA, uint32_t groupB);
// Makes the engine task of one handed-out State with the words of the last CreateTasks, for a
// State added while the schedule runs. 1 on success; 0 (nothing made) without a task system,
// before any CreateTasks, for an index not handed out, or when the engine makes no task.
int CreateTask(Eva::IEmTaskSystem* taskSystem, int index);
void RemoveTasks(Eva::IEmTaskSystem* taskSystem);

// Exported: the host finds the canvases it fills and reads back ("Main Scene", "Main Frame", ...)
// in the frame's canvas table.
QO_RENDERPASS_API CanvasHelperBase* GetCanvasHelper();
void SetCanvasHelper(CanvasHelperBase* helper);

void makeViewportRange(Eva::EmViewportRange& range, int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace Qo::RenderPass
