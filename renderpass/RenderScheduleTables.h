// The frame's render schedule as data: every task of a frame in build order (a task's pool index,
// and so for passes 1 and 3 its place in the drawing order, is the number of tasks appended before
// it), the canvas bindings and render state of the frame's own tasks, and the four screen-space
// reflection copies. The builders of GameRenderPass walk these tables; nothing else decides what
// the schedule holds. Rows carry the task numbers and spell names, keys and values as the schedule
// has always been written, so a row can be compared with its description line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "qocore/Task.h"
#include "qocore/Types.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassProcedures.h"
#include "renderpass/framework/RenderPassTables.h"
#include "renderpass/RenderTaskProcedures.h"

namespace Qo::Game::Common::schedule {

using RenderPass::SubScenePriority;

// When a row is appended.
enum class When : uint8_t {
  Always,
  Water,             // waterEnable
  StartShadow,       // start flag 0x20
  VelocityMapOn,     // velocityMapDisable = 0
  BgEdgeLine,        // bgEdgeLineEnable
  SSReflection,      // ssReflectionEnable
  VfxTranslucentOn,  // vfxTranslucentDisable = 0
  DrawBackDivided,   // drawBackDivided
  StartLowRezDepth,  // start flag 0x100
  StartLowRez,       // start flag 0x1
  Fxaa,              // postEffectEnable = 0 and colorFilterEnable = 0
  ColorFilter,       // postEffectEnable = 0, start flag 0x1 and colorFilterEnable
  Manager,           // appended by another subsystem's call, which applies its own guard
};

// The subsystem whose task-appending call a manager row stands for; consecutive rows of one call
// are appended by one call.
enum class ManagerCall : uint8_t { None, DynToon, ColorPalette, Decal, SSPL, MassiveParticles, PostFx };

struct TaskRow {
  int number;
  const char* name;
  uint32_t key;
  SubScenePriority subScene;
  Eva::EmPriorityPass pass;
  Eva::EmTaskProcedure procedure;  // null for manager rows
  When when;
  ManagerCall call = ManagerCall::None;
  int reflexImage = -1;  // row of reflexImageTable for the "SS Reflex Image" copies
};

// ---- canvas references ----
// A canvas of the table by id, looked up at Start: colour ids as they are, depth ids marked.
using CanvasRef = uint32_t;
inline constexpr CanvasRef DEPTH_ID = 0x10000u;
inline constexpr CanvasRef NONE = 0xFFFFFFFEu;  // unbind (handle 0)
inline constexpr CanvasRef KEEP = 0xFFFFFFFFu;  // leave as bound (handle 0xFFFFFFFF)
constexpr CanvasRef C(uint32_t id) { return id; }
constexpr CanvasRef D(uint32_t id) { return DEPTH_ID | id; }

struct Targets {
  bool set = false;
  bool backBuffer = false;
  CanvasRef colour0 = KEEP, colour1 = KEEP, depth = KEEP;
};
// One colour target (target 1 unbound) or two, and the depth buffer.
constexpr Targets targets(CanvasRef colour0, CanvasRef depth) { return {true, false, colour0, KEEP, depth}; }
constexpr Targets targets(CanvasRef colour0, CanvasRef colour1, CanvasRef depth) {
  return {true, false, colour0, colour1, depth};
}
constexpr Targets backBuffer() { return {true, true, KEEP, KEEP, KEEP}; }

struct Clear {
  bool set = false;
  uint32_t mask = 0;
  Eva::EmColor32 colour = 0;
  float depth = 1.0f;
};
constexpr Clear clear(uint32_t mask, Eva::EmColor32 colour, float depth) { return {true, mask, colour, depth}; }

struct Texture {
  CanvasRef canvas = KEEP;
  int32_t slot = 0;
  int32_t addressU = 1, addressV = 1;
  int32_t filterMin = 2, filterMag = 2, filterMip = 2;
};
constexpr Texture tex(CanvasRef canvas, int32_t slot) { return {canvas, slot, 1, 1, 2, 2, 2}; }
constexpr Texture tex(CanvasRef canvas, int32_t slot, int32_t u, int32_t v, int32_t min, int32_t mag, int32_t mip) {
  return {canvas, slot, u, v, min, mag, mip};
}

inline constexpr size_t TEXTURES_PER_ROW = 4;
struct Textures {
  Texture entries[TEXTURES_PER_ROW] = {};
  uint32_t count = 0;
};
constexpr Textures texs(std::initializer_list<Texture> list) {
  Textures t;
  for (const Texture& entry : list) t.entries[t.count++] = entry;
  return t;
}

// Render state written into the State with the flags it sets.
struct RenderState {
  uint32_t flags = 0;
  int32_t depthTest = 0, depthWrite = 0;
  int32_t stencilRef = 0;
  Eva::EmCmpType stencilCmp = 8;
  uint32_t stencilMaskA = 0xFFFFFFFFu, stencilMaskB = 0xFFFFFFFFu;
  Eva::EmStencilOp stencilOps[3] = {1, 1, 1};
  GE::Blend blend = RenderPass::DEFAULT_BLEND;
  Eva::EmCullMode cull = 2;
  uint32_t colorMask = 15, mrtColorMask = 15;

  constexpr RenderState Z(int32_t test, int32_t write) const {
    RenderState r = *this;
    r.flags |= RenderPass::RENDER_STATE_DEPTH;
    r.depthTest = test;
    r.depthWrite = write;
    return r;
  }
  constexpr RenderState S(int32_t ref, Eva::EmCmpType cmp, uint32_t maskA, uint32_t maskB, Eva::EmStencilOp fail,
                          Eva::EmStencilOp depthFail, Eva::EmStencilOp pass) const {
    RenderState r = *this;
    r.flags |= RenderPass::RENDER_STATE_STENCIL;
    r.stencilRef = ref;
    r.stencilCmp = cmp;
    r.stencilMaskA = maskA;
    r.stencilMaskB = maskB;
    r.stencilOps[0] = fail;
    r.stencilOps[1] = depthFail;
    r.stencilOps[2] = pass;
    return r;
  }
  constexpr RenderState B(GE::Blend value) const {
    RenderState r = *this;
    r.flags |= RenderPass::RENDER_STATE_BLEND;
    r.blend = value;
    return r;
  }
  constexpr RenderState Cull(Eva::EmCullMode mode) const {
    RenderState r = *this;
    r.flags |= RenderPass::RENDER_STATE_CULL;
    r.cull = mode;
    return r;
  }
  constexpr RenderState M(uint32_t mask, uint32_t mrtMask) const {
    RenderState r = *this;
    r.flags |= RenderPass::RENDER_STATE_COLOR_MASK;
    r.colorMask = mask;
    r.mrtColorMask = mrtMask;
    return r;
  }
  constexpr RenderState E15() const {
    RenderState r = *this;
    r.flags |= RenderPass::RENDER_STATE_END_AT_PASS_15;
    return r;
  }
};
constexpr RenderState RS() { return {}; }

// The post param's mode and the user floats u1 to u6 that a row sets.
struct PostParamSpec {
  bool set = false;
  int32_t mode = 0;
  uint32_t floatMask = 0;  // bit u-1 for every float u given
  float floats[6] = {};

  constexpr PostParamSpec U(int u, float value) const {
    PostParamSpec p = *this;
    p.floatMask |= 1u << (u - 1);
    p.floats[u - 1] = value;
    return p;
  }
};
constexpr PostParamSpec pp(int32_t mode) { return {true, mode, 0, {}}; }

struct BindingRow {
  int number;
  Targets targets;
  Clear clear;
  Textures textures;
  RenderState renderState;
  Targets end;
  PostParamSpec post;
};

// One "SS Reflex Image" copy: source and target colour ids and the two height scales.
struct ReflexImageRow {
  int number;
  uint32_t source;
  uint32_t target;
  float heightScaleA;
  float heightScaleB;
};

extern const TaskRow taskTable[];
extern const size_t taskTableSize;
extern const BindingRow bindingTable[];
extern const size_t bindingTableSize;
extern const ReflexImageRow reflexImageTable[];
extern const size_t reflexImageTableSize;

// The rows of each builder, by task number.
inline constexpr int PRE_SCENE_FIRST = 1, PRE_SCENE_LAST = 16;
inline constexpr int MAIN_SCENE_FIRST = 17, MAIN_SCENE_LAST = 66;
inline constexpr int POST_SCENE_FIRST = 67, POST_SCENE_LAST = 93;

// The binding row of a task number; null for a task that binds and sets nothing.
const BindingRow* findBindingRow(int number);

}  // namespace Qo::Game::Common::schedule
