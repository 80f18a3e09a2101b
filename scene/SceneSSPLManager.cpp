/*
 * Keeps a pool of point lights and turns the live ones into draws each frame. The update task
 * walks the taken slots into a candidate list; a draw task uploads the first fifteen candidates as
 * shader constants and issues either one rectangle or a batch of instanced cubes, depending on the
 * attenuation mode; a blend task then merges the low-resolution result. The tasks are static, find
 * the manager through its singleton and pass results on through the candidate list, renderPassMode
 * and skipLowRezBlend, so they depend on running in the order update, draw, blend. Initialize has
 * to come first: while the flag is 0, no slot is handed out and nothing is updated or drawn.
 */
#include "scene/SceneSSPLManager.h"

#include <new>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "postfx/PostFxInterface.h"
#include "qocore/Compute.h"
#include "qocore/Draw.h"
#include "qocore/GeDevice.h"
#include "qocore/Sampler.h"
#include "qocore/ShaderContext.h"
#include "qocore/Task.h"
#include "qocore/Technique.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassProcedures.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace Qo::Game::Common {

namespace {

using Qo::RenderPass::BindBlock;
using Qo::RenderPass::NO_CANVAS;
using Qo::RenderPass::State;

// The unit cube the instanced lights are drawn with: 8 corners, 12 triangles.
constexpr float kCubeVertices[8][3] = {
    {-1.0f, -1.0f, -1.0f}, {-1.0f, 1.0f, -1.0f}, {1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, -1.0f},
    {1.0f, -1.0f, 1.0f},   {1.0f, 1.0f, 1.0f},   {-1.0f, -1.0f, 1.0f}, {-1.0f, 1.0f, 1.0f},
};
// Two triangles per face, with the corners shared between faces, so a vertex can carry a position
// but no per-face data such as a normal.
constexpr uint16_t kCubeIndices[36] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 6, 5, 7,
                                       5, 3, 7, 7, 3, 1, 6, 7, 0, 0, 7, 1, 0, 2, 6, 6, 2, 4};

// Technique ids of the frame's table.
constexpr Qo::RenderPass::RenderTechniqueId kTechRangeHermite = 130;    // "AGE_SSPL_RANGE_HERMITE"
constexpr Qo::RenderPass::RenderTechniqueId kTechRangeLinear = 131;     // "AGE_SSPL_RANGE_LINEAR"
// The square variants are runs of fifteen consecutive ids, and the draw adds the light count minus
// one. This run covers 147 to 161, the next one 162 to 176, and 177 is already another technique,
// so a higher light limit would run into foreign ids.
constexpr Qo::RenderPass::RenderTechniqueId kTechBoxSquareS1 = 147;     // "SSPL_BB_RANGE_SQUARE_FAST_S1"
constexpr Qo::RenderPass::RenderTechniqueId kTechBoxLowSquareS1 = 162;  // "SSPL_BBL_RANGE_SQUARE_FAST_S1"
constexpr Qo::RenderPass::RenderTechniqueId kTechCq = 177;              // "AGE_SSPL_CQ"

// Each light register below is a base to which the light's offset 0 to 14 is added: 94 to 108 for
// colour, 110 to 124 for view position, 99 to 113 in the vertex stage. The depth factor is given
// 125, the number straight after the view positions, so a sixteenth light would reach it.
constexpr int kColourRegister = 94;    // PS: colour x intensity, second constant
constexpr int kViewPosRegister = 110;  // PS: view-space position, first constant
constexpr int kWorldPosRegister = 99;  // VS: world position, second constant
constexpr int kScreenRegister = 43;    // VS: width, height, near, far
constexpr int kDepthFactorRegister = 125;

// 1/512: the brightness at which a mode-3 light is taken to end.
constexpr float kCqCutoff = 512.0f;

// Looked up again by each task, since a static procedure has no object of its own; callers have to
// handle null.
SceneSSPLManager* liveManager() { return SceneSSPLManager::GetInstancePtr(); }

// The sampler the lights read the depth map with (point filtering, clamped).
Qo::GE::SamplerCreationDesc depthSamplerDesc() {
  Qo::GE::SamplerCreationDesc desc{};
  desc.minFilter = 1;
  desc.magFilter = 1;
  desc.mipFilter = 0;
  desc.reserved = 0;
  desc.addressU = 3;
  desc.addressV = 3;
  desc.addressW = 1;
  desc.mipLodBias = 0.0f;
  desc.maxAnisotropy = 1;
  desc.comparison = 1;
  desc.borderColour = 0xFFFFFFFFu;
  // The bounds span the whole float range, so they cut off no mip level. It has to be lowest()
  // here: min() is the smallest positive normal float, not the most negative one.
  desc.minLod = std::numeric_limits<float>::lowest();
  desc.maxLod = std::numeric_limits<float>::max();
  return desc;
}

void setPixelConstant(Qo::Eva::EmDrawContext* context, int reg, float x, float y, float z, float w) {
  const float values[4] = {x, y, z, w};
  context->GetGDC()->SetPixelShaderConstantF(reg, values, 1);
}

void setVertexConstant(Qo::Eva::EmDrawContext* context, int reg, float x, float y, float z, float w) {
  const float values[4] = {x, y, z, w};
  context->GetGDC()->SetVertexShaderConstantF(reg, values, 1);
}

// A texture block of one canvas on slot 0; the other seven entries name no canvas.
void writeOneTexture(BindBlock& block, uint32_t canvas) {
  // The flag is added with OR, so a target or clear flag written into the same block earlier
  // survives. MakeSSPLRenderPassTaskState relies on this when it fills targets first and textures
  // second.
  block.flags |= Qo::RenderPass::BIND_TEXTURES;
  block.textureLod = 0;
  block.textureLodLowRez = 0;
  block.textureCount = 1;
  for (auto& texture : block.textures) texture = {NO_CANVAS, 0, 1, 1, 2, 2, 2};
  block.textures[0].handle = canvas;
}

// The targets are canvases, so the back-buffer word a State kept from an earlier use is cleared.
void writeTargets(BindBlock& block, uint32_t colour, uint32_t depth) {
  block.flags |= Qo::RenderPass::BIND_TARGETS;
  block.backBuffer = 0;
  block.colorTarget0 = colour;
  block.colorTarget1 = NO_CANVAS;
  block.depthTarget = depth;
}

// Both mask words get the same value, and the first two operations are fixed; callers choose only
// the reference, the mask and the third operation.
void writeStencil(State& state, int32_t ref, uint32_t mask, Qo::Eva::EmStencilOp pass) {
  state.stencilEnable = 1;
  state.stencilRef = ref;
  state.stencilCmp = 6;
  state.stencilMaskA = mask;
  state.stencilMaskB = mask;
  state.stencilOps[0] = 1;
  state.stencilOps[1] = 1;
  state.stencilOps[2] = pass;
}

}  // namespace

SceneSSPLManager::SceneSSPLManager() = default;

SceneSSPLManager::~SceneSSPLManager() {
  Finalize();
  std::vector<Candidate>().swap(candidates);
}

void SceneSSPLManager::Initialize() {
  Finalize();
  createResources();
  setupCandidatesManagement();
  // Raised last, so update and the draw tasks do nothing until the buffers and the sampler have
  // been requested.
  initialized = 1;
}

void SceneSSPLManager::Finalize() {
  // Has to run while initialized is still 1. RemoveLightSource returns at once when the flag is 0,
  // so clearing it first would leave the slots taken and their old records in place for the next
  // Initialize.
  RemoveAllLightSource();
  shutdownCandidatesManagement();
  releaseResources();
  initialized = 0;
}

int SceneSSPLManager::IsInitialized() {
  Qo::MonitorLock lock(monitor);
  return initialized;
}

int SceneSSPLManager::CreateAddLightSource() {
  Qo::MonitorLock lock(monitor);
  if (initialized == 0) return SSPLS_ID_NONE;
  // With ids 0, 1 and 3 taken, the next light gets 2. A removed id can therefore come back and
  // name a different light, so a caller must drop an id once it has removed it.
  for (int id = 0; id < SSPLS_ID_NUM; ++id) {
    if (usedSlots.test(static_cast<size_t>(id))) continue;
    // The table entry first: when the heap has no room for it the slot stays free.
    try {
      idTable[id] = &sources[id];
    } catch (const std::bad_alloc&) {
      return SSPLS_ID_NONE;
    }
    usedSlots.set(static_cast<size_t>(id));
    sources[id] = SSPLSource{};
    return id;
  }
  return SSPLS_ID_NONE;
}

// The pointer leads into the member array, so its address holds for the life of the manager. After
// the id is removed it points at a reset record, which a later CreateAddLightSource may give to
// another light.
SSPLSource* SceneSSPLManager::GetLightSource(int id) {
  Qo::MonitorLock lock(monitor);
  const auto found = idTable.find(id);
  return found == idTable.end() ? nullptr : found->second;
}

void SceneSSPLManager::RemoveLightSource(int id) {
  Qo::MonitorLock lock(monitor);
  if (initialized == 0) return;
  const auto found = idTable.find(id);
  if (found == idTable.end()) return;
  *found->second = SSPLSource{};
  // The table entry and the slot bit have to go together: GetLightSource asks the table, while
  // CreateAddLightSource and chooseCandidates ask the bit.
  idTable.erase(found);
  usedSlots.reset(static_cast<size_t>(id));
}

void SceneSSPLManager::RemoveAllLightSource() {
  for (int id = 0; id < SSPLS_ID_NUM; ++id) RemoveLightSource(id);
}

void SceneSSPLManager::ChangeAttenuationMode(SSPLSourceAttenuationMode mode) {
  Qo::MonitorLock lock(monitor);
  attenuationMode = mode;
}

SSPLSourceAttenuationMode SceneSSPLManager::GetAttenuationMode() {
  Qo::MonitorLock lock(monitor);
  return attenuationMode;
}

void SceneSSPLManager::ChangeCullingMode(SSPLSourceCullingMode mode) {
  Qo::MonitorLock lock(monitor);
  cullingMode = mode;
}

SSPLSourceCullingMode SceneSSPLManager::GetCullingMode() {
  Qo::MonitorLock lock(monitor);
  return cullingMode;
}

// ---- candidates and constants ----

float SceneSSPLManager::getLightSourceSquareRadius(const SSPLSource& source, SSPLSourceAttenuationMode mode) {
  switch (mode) {
    case SSPLS_ATTENUATION_RANGE_HERMITE:
    case SSPLS_ATTENUATION_RANGE_LINEAR:
    case SSPLS_ATTENUATION_RANGE_SQUARE:
      // Squared like the mode-3 result, and independent of attenuationStart: an end of 10 gives
      // 100.
      return source.attenuationEnd * source.attenuationEnd;
    case SSPLS_ATTENUATION_CQ: {
      // Without a quadratic term the falloff never reaches the cut-off; such a light is given no
      // reach rather than an infinite one.
      if (source.k2 == 0.0f) return 0.0f;
      // Solves peak / (k0 + k2 d^2) = 1/512 for d^2, with the brightest channel as the peak so
      // that no channel is cut off early. Peak 1 with k0 = k2 = 1 gives (512 - 1) / 1 = 511, a
      // radius of about 22.6.
      const float peak = std::max({source.red, source.green, source.blue}) * source.intensity;
      return (peak * kCqCutoff - source.k0) / source.k2;
    }
  }
  return 0.0f;
}

void SceneSSPLManager::getShaderConstantsAttn(float& first, float& second, const SSPLSource& source,
                                              SSPLSourceAttenuationMode mode) {
  switch (mode) {
    case SSPLS_ATTENUATION_RANGE_HERMITE:
      first = source.attenuationStart;
      second = source.attenuationEnd;
      return;
    case SSPLS_ATTENUATION_RANGE_LINEAR:
    case SSPLS_ATTENUATION_RANGE_SQUARE: {
      // The default record has start = end = 0, and the lighting interface copies its lights'
      // ranges in unchecked: an empty range uploads 0 instead of an infinite slope.
      const float range = source.attenuationEnd - source.attenuationStart;
      // The reciprocal turns a distance into a fraction of the range by multiplication: a light
      // from 5 to 15 uploads 0.1 and 15.
      first = range == 0.0f ? 0.0f : 1.0f / range;
      second = source.attenuationEnd;
      return;
    }
    case SSPLS_ATTENUATION_CQ:
      first = source.k0;
      second = source.k2;
      return;
  }
  first = 1.0f;
  second = 1.0f;
}

void SceneSSPLManager::update(const Qo::Eva::EmDrawContext* context) {
  // Held across the whole rebuild. chooseCandidates and GetLightSource take the same monitor again
  // below this, so it must let the owning thread re-enter.
  Qo::MonitorLock lock(monitor);
  if (initialized == 0) return;
  // A task procedure has no one to answer: without room for the candidates no point light draws
  // this frame.
  try {
    chooseCandidates(context);
  } catch (const std::bad_alloc&) {
    // The throw can come after some lights were already added. Emptying the list makes
    // needsRendering answer 0, instead of drawing a partial set.
    candidates.clear();
  }
  renderPassMode = 1;
}

// Every live slot in id order: the choice is left to the draw, which takes the first 15.
void SceneSSPLManager::chooseCandidates(const Qo::Eva::EmDrawContext*) {
  Qo::MonitorLock lock(monitor);
  candidates.clear();
  for (int id = 0; id < SSPLS_ID_NUM; ++id) {
    if (!usedSlots.test(static_cast<size_t>(id))) continue;
    const SSPLSource* source = GetLightSource(id);
    if (source == nullptr) continue;
    // The enable flag is not looked at here, so a disabled light uses up one of the fifteen
    // places. With sixteen live lights the one with the highest id is not drawn, even if a lower
    // one is disabled.
    candidates.emplace_back(id, getLightSourceSquareRadius(*source, attenuationMode));
  }
}

void SceneSSPLManager::clearCandidates() {
  Qo::MonitorLock lock(monitor);
  candidates.clear();
}

int SceneSSPLManager::hasAnyCandidates() {
  Qo::MonitorLock lock(monitor);
  return candidates.empty() ? 0 : 1;
}

int SceneSSPLManager::needsRendering() {
  Qo::MonitorLock lock(monitor);
  return IsInitialized() != 0 && !candidates.empty() ? 1 : 0;
}

unsigned SceneSSPLManager::getRenderingLightSourceNum() {
  Qo::MonitorLock lock(monitor);
  if (IsInitialized() == 0) return 0;
  // std::min needs both arguments to have one type, hence the cast; it loses nothing, as the list
  // holds at most 128 entries. 3 candidates give 3, 40 give 15.
  return std::min(static_cast<unsigned>(candidates.size()), SSPL_SOURCE_RENDER_NUM_MAX);
}

void SceneSSPLManager::setSSPLShaderConstants(Qo::Eva::EmDrawContext* context, int withVertexConstants) {
  Qo::MonitorLock lock(monitor);
  Qo::Eva::EmMatrix view{};
  context->GetShaderContext()->GetViewMatrix(view);
  const float(&r)[4][4] = view.m;
  size_t next = 0;
  // Goes through all fifteen offsets whatever the number of candidates, so that no light of an
  // earlier draw stays behind in a register.
  for (int i = 0; i < static_cast<int>(SSPL_SOURCE_RENDER_NUM_MAX); ++i) {
    const SSPLSource* source = nullptr;
    // Candidate n goes to register offset n. A light removed since the last update is still in the
    // list but looks up as null; its offset is then blanked rather than closed up, which keeps the
    // later lights in step with their instances.
    if (next < candidates.size()) source = GetLightSource(candidates[next++].first);
    // The registers of the light: colour and reach, view position and slope, world position.
    float colour[4] = {}, place[4] = {}, world[3] = {};
    if (source != nullptr && source->enable != 0) {
      // The falloff pair travels in the fourth components: the first value beside the view
      // position, the second beside the colour.
      getShaderConstantsAttn(place[3], colour[3], *source, attenuationMode);
      const Qo::Eva::EmVector& p = source->position;
      // The position is a row vector multiplied by the matrix, with the translation in row 3; its
      // own w is ignored and taken as 1. With no rotation and a row 3 of (0, 0, 5), the point (1,
      // 2, 3) becomes (1, 2, 8).
      for (int c = 0; c < 3; ++c) place[c] = p.x * r[0][c] + p.y * r[1][c] + p.z * r[2][c] + r[3][c];
      colour[0] = source->red * source->intensity;
      colour[1] = source->green * source->intensity;
      colour[2] = source->blue * source->intensity;
      world[0] = p.x, world[1] = p.y, world[2] = p.z;
    }
    // The host fills the records through a pointer, unchecked: a light whose constants are not all
    // finite numbers (a value that is none, a range too short for its slope, a product past the
    // float range) is left blank like a disabled one rather than spreading NaN over the frame.
    const auto finite = [](const auto& values) {
      return std::all_of(std::begin(values), std::end(values), [](float f) { return std::isfinite(f); });
    };
    if (source == nullptr || source->enable == 0 || !finite(colour) || !finite(place) || !finite(world)) {
      setPixelConstant(context, kColourRegister + i, 0.0f, 0.0f, 0.0f, 1.0f);
      setPixelConstant(context, kViewPosRegister + i, 0.0f, 0.0f, 0.0f, 1.0f);
      if (withVertexConstants != 0) setVertexConstant(context, kWorldPosRegister + i, 0.0f, 0.0f, 0.0f, 1.0f);
      continue;
    }
    setPixelConstant(context, kColourRegister + i, colour[0], colour[1], colour[2], colour[3]);
    setPixelConstant(context, kViewPosRegister + i, place[0], place[1], place[2], place[3]);
    if (withVertexConstants != 0) {
      // In the square mode colour[3] is attenuationEnd, so the vertex stage that places the cubes
      // gets the light's end distance next to its centre.
      setVertexConstant(context, kWorldPosRegister + i, world[0], world[1], world[2], colour[3]);
    }
  }
}

// ---- resources ----

void SceneSSPLManager::createResources() {
  // Eight corners of three packed floats, 12 bytes each. These numbers, and the 36 indices here
  // and at the draw, have to follow the two arrays if the shape changes.
  cubeVertexBuffer = Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->CreateAddVB(kCubeVertices, 8, 12, 0);
  cubeIndexBuffer = Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->CreateAddIB(kCubeIndices, 36, 0, 0);
  // Without a sampler pool the handle keeps its earlier value, and the draw skips binding a
  // sampler by the same test.
  if (Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance())
    sampler = pool->CreateAddSampler(depthSamplerDesc());
}

void SceneSSPLManager::releaseResources() {
  // Initialize reaches this through Finalize before anything was made, so on that first call
  // SafeRemove is passed the initial 0xFFFFFFFF handles.
  if (Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance()) pool->SafeRemove(sampler);
  Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->SafeRemove(cubeIndexBuffer);
  Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->SafeRemove(cubeVertexBuffer);
}

void SceneSSPLManager::setupCandidatesManagement() {
  if (candidates.capacity() > static_cast<size_t>(SSPLS_ID_NUM)) {
    std::vector<Candidate>().swap(candidates);
    candidates.reserve(SSPLS_ID_NUM);
  }
}

// Swapping with an empty vector gives the memory back; clear() would keep the capacity.
void SceneSSPLManager::shutdownCandidatesManagement() { std::vector<Candidate>().swap(candidates); }

void SceneSSPLManager::enableSkipLowRezBlend(int skip) { skipLowRezBlend = skip; }

void SceneSSPLManager::updateRenderPassMode() { renderPassMode = 1; }

// ---- tasks ----

void SceneSSPLManager::updateScreenSpacePointLighting(Qo::Eva::EmTask&) {
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  SceneSSPLManager* manager = liveManager();
  if (manager == nullptr || manager->IsInitialized() == 0) return;
  // The draw works from the list this leaves behind, so a light created later waits for the next
  // update, while changes to the record of a listed light still show.
  manager->update(context);
}

int SceneSSPLManager::renderScreenSpacePointLightingDirect(Qo::Eva::EmTask& task) {
  SceneSSPLManager* manager = liveManager();
  if (manager == nullptr || manager->IsInitialized() == 0 || manager->needsRendering() == 0) return 0;
  const Qo::PostFx::PostFxInterface* postFx = Qo::PostFx::PostFxInterface::GetInstancePtr();
  // The draw takes its depth factor constant from the post effects, so it is given up when they
  // are absent, not initialised or not using the optimised factor.
  if (postFx == nullptr || postFx->IsInitialized() == 0 || postFx->UsesOptimizedDepthFactor() == 0) return 0;
  auto* work = static_cast<Qo::RenderPass::RenderTaskWork*>(task.GetWork());
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  if (work == nullptr || context == nullptr) return 0;
  State* state = Qo::RenderPass::GetTaskState(work->index);
  if (state == nullptr) return 0;

  // Every early return lies above this call, so each BeginRender is matched by the EndRender at
  // the bottom, and a result of 0 means that rendering was not begun.
  Qo::RenderPass::BeginRender(context, work);
  float width = 0.0f, height = 0.0f, rectWidth = 0.0f, rectHeight = 0.0f;
  Qo::RenderPass::GetScreenSizeByMode(width, height, rectWidth, rectHeight, &state->PostParam);
  const unsigned count = manager->getRenderingLightSourceNum();
  const SSPLSourceAttenuationMode mode = manager->GetAttenuationMode();

  Qo::RenderPass::RenderTechniqueId technique = kTechRangeHermite;
  if (mode == SSPLS_ATTENUATION_RANGE_LINEAR) {
    technique = kTechRangeLinear;
  } else if (mode == SSPLS_ATTENUATION_RANGE_SQUARE) {
    // One variant per light count; the full-screen-sized task gets the BB set.
    const unsigned variant = std::min(std::max(count, 1u), SSPL_SOURCE_RENDER_NUM_MAX) - 1;
    // Three lights give variant 2: id 149 for the task with mode 1, id 164 for the low-resolution
    // one. The count is raised to at least 1 beforehand because subtracting 1 from an unsigned 0
    // would wrap to a huge number.
    technique = static_cast<Qo::RenderPass::RenderTechniqueId>(
        (state->PostParam.mode == 1 ? kTechBoxSquareS1 : kTechBoxLowSquareS1) + static_cast<int>(variant));
  } else if (mode == SSPLS_ATTENUATION_CQ) {
    technique = kTechCq;
  }
  const int techniqueIndex = Qo::RenderPass::GetTechIndex(technique);
  Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, techniqueIndex);

  float nearClip = 0.0f, farClip = 0.0f;
  context->GetShaderContext()->GetNearFar(nearClip, farClip);
  setVertexConstant(context, kScreenRegister, width, height, nearClip, farClip);
  manager->setSSPLShaderConstants(context, 1);
  postFx->SetDepthMapDepthFactorShaderConstant(context, kDepthFactorRegister);
  if (Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance())
    pool->SetSampler(context, Qo::GE::kPixelStage, 0, manager->sampler);

  Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
  if (mode == SSPLS_ATTENUATION_RANGE_SQUARE) {
    // The instances read their light's world position from VS c99 + instance.
    const Qo::Eva::EmMatrix identity{{{1.0f, 0.0f, 0.0f, 0.0f},
                                      {0.0f, 1.0f, 0.0f, 0.0f},
                                      {0.0f, 0.0f, 1.0f, 0.0f},
                                      {0.0f, 0.0f, 0.0f, 1.0f}}};
    context->GetShaderContext()->SetWorldMatrix(identity);
    context->SetCommonMaterial(techniqueIndex);
    context->ApplyCommonMaterial(3);
    Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->SetVertexBuffer(context, manager->cubeVertexBuffer);
    Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->SetIndexBuffer(context, manager->cubeIndexBuffer);
    Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, 0, -1);
    device->SetCullMode(0);
    // One instance per counted candidate, instance n reading register offset n. Blank lights are
    // counted and drawn as well, since leaving one out would shift every light after it.
    device->DrawIndexedInstancedPrimitive(4, 36, 12, static_cast<int32_t>(count), 0, 0);
    // Sets a fixed mode for the draws that follow; the mode in force before the cubes is not read
    // back.
    device->SetCullMode(2);
  } else {
    // The other modes issue one rectangle whatever the light count, with the constants of all the
    // lights already in place.
    RenderPass::DrawRectangleScreenViewPos(context, width, height, rectWidth, rectHeight, 0.0f, 0.0f);
  }
  Qo::RenderPass::EndRender(context, work);
  return 1;
}

void SceneSSPLManager::renderScreenSpacePointLightingLowRez(Qo::Eva::EmTask& task) {
  SceneSSPLManager* manager = liveManager();
  if (manager == nullptr) return;
  // Cleared on each run, so that a skip requested in an earlier frame does not carry over.
  manager->enableSkipLowRezBlend(0);
  // When nothing was drawn, the low-resolution target holds no lights of this frame, so the blend
  // is told to leave it out. The blend task reads the flag and therefore has to run after this
  // one.
  if (manager->renderPassMode == 1 && renderScreenSpacePointLightingDirect(task) == 0) manager->enableSkipLowRezBlend(1);
}

void SceneSSPLManager::renderScreenSpacePointLightingFull(Qo::Eva::EmTask& task) {
  SceneSSPLManager* manager = liveManager();
  // Tests for the opposite mode to the low-resolution task, so with both scheduled a given mode
  // lets only one of them draw the lights.
  if (manager != nullptr && manager->renderPassMode == 0) renderScreenSpacePointLightingDirect(task);
}

void SceneSSPLManager::renderBlendLowRezSSPL(Qo::Eva::EmTask& task) {
  SceneSSPLManager* manager = liveManager();
  if (manager != nullptr && manager->renderPassMode == 1 && manager->skipLowRezBlend == 0)
    Qo::RenderPass::renderBlendLowRez(task);
}

void SceneSSPLManager::MakeSSPLRenderPassTaskState(const SSPLRenderPassDesc& desc) {
  State* update = Qo::RenderPass::GetNextTaskState();
  State* lowRez = Qo::RenderPass::GetNextTaskState();
  State* full = Qo::RenderPass::GetNextTaskState();
  State* blend = Qo::RenderPass::GetNextTaskState();
  // Nothing is filled in unless all four States were obtained, so no draw is set up without its
  // update or its blend.
  if (update == nullptr || lowRez == nullptr || full == nullptr || blend == nullptr) return;
  const auto subScene = static_cast<Qo::RenderPass::SubScenePriority>(desc.subScene);

  update->procedure = updateScreenSpacePointLighting;
  update->name = "Update SSPL";
  update->key = desc.updateKey;

  lowRez->procedure = renderScreenSpacePointLightingLowRez;
  lowRez->name = desc.extensionEnable != 0 ? "SSPL Extension" : "SSPL";
  lowRez->key = desc.renderKey;
  lowRez->subScene = subScene;
  lowRez->pass = 0;
  writeTargets(lowRez->beginBlock, desc.lowRezColorTarget, desc.lowRezDepthTarget);
  lowRez->beginBlock.flags |= Qo::RenderPass::BIND_CLEAR;
  lowRez->beginBlock.frameClearColor = 0;
  lowRez->beginBlock.clearColor = 0xFF000000u;
  lowRez->beginBlock.clearMask = 0x2F;
  lowRez->beginBlock.clearDepth = 1.0f;
  writeOneTexture(lowRez->beginBlock, desc.depthTexture);
  lowRez->renderFlags = Qo::RenderPass::RENDER_STATE_DEPTH | Qo::RenderPass::RENDER_STATE_STENCIL |
                        Qo::RenderPass::RENDER_STATE_BLEND;
  lowRez->depthTest = 0;
  lowRez->depthWrite = 0;
  writeStencil(*lowRez, 1, 1, 3);
  lowRez->blend = 0x6210625u;
  // Read back by renderScreenSpacePointLightingDirect, where any mode but 1 selects the technique
  // run starting at 162; GetScreenSizeByMode gets the same parameters for the size of the draw.
  lowRez->PostParam.mode = 2;
  lowRez->userWords[0] = desc.extensionEnable;

  const uint32_t maskedFlags = Qo::RenderPass::RENDER_STATE_DEPTH | Qo::RenderPass::RENDER_STATE_STENCIL |
                               Qo::RenderPass::RENDER_STATE_BLEND | Qo::RenderPass::RENDER_STATE_COLOR_MASK;
  full->procedure = renderScreenSpacePointLightingFull;
  full->name = "SSPL";
  full->key = desc.renderKey;
  full->subScene = subScene;
  full->pass = 0;
  // Unlike the other two drawing States, this one is given no targets and no clear, only the depth
  // texture.
  writeOneTexture(full->beginBlock, desc.depthTexture);
  full->renderFlags = maskedFlags;
  full->depthTest = 0;
  full->depthWrite = 0;
  // Uses the same stencil bit, 128, as the blend below, whereas the low-resolution draw works with
  // bit 1 in a depth target of its own.
  writeStencil(*full, 128, 128, 3);
  full->blend = 0x1220222u;
  full->colorMask = 15;
  full->mrtColorMask = 0;
  full->PostParam.mode = 1;
  full->userWords[0] = desc.extensionEnable;

  blend->procedure = renderBlendLowRezSSPL;
  blend->name = "SSPL";
  blend->key = desc.renderKey;
  blend->subScene = subScene;
  blend->pass = 0;
  writeTargets(blend->beginBlock, desc.blendColorTarget, desc.blendDepthTarget);
  // For the lights to appear, lowRezTexture has to give access to the image that the
  // low-resolution task drew into lowRezColorTarget.
  writeOneTexture(blend->beginBlock, desc.lowRezTexture);
  blend->renderFlags = maskedFlags;
  blend->depthTest = 0;
  blend->depthWrite = 0;
  writeStencil(*blend, 128, 128, 1);
  blend->blend = 0x2210222u;
  blend->colorMask = 15;
  blend->mrtColorMask = 0;
  blend->PostParam.mode = 1;

  // Done once the texture entries are written. The update State is left out because it binds no
  // textures.
  for (State* state : {lowRez, full, blend}) Qo::RenderPass::createBindSamplers(state->beginBlock);
}

}  // namespace Qo::Game::Common
