/*
 * Hands out portrait units, gives each one a cell in an atlas canvas and lets one unit at a time
 * be set up for rendering. Initialize cuts the unit array into consecutive ranges, one per type,
 * and then derives canvases and corner coordinates from them; a unit handle is the index into that
 * array. A host creates a unit, sets it up, has it rendered and then clears or releases it. Set-up
 * takes the single render lock, and clearing or releasing gives it back for the next unit. The
 * render holder is read and written only under the monitor.
 */
#include "scene/PortraitManager.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>

#include "qocore/Sampler.h"

namespace Qo::Game::Common {

namespace {

using Qo::Eva::EmCanvas;
using Qo::Eva::EmCanvasPortfolio;
using Qo::Eva::EmSamplerMemoryPool;

// Filters, reserved, addresses u, v, w, LOD bias, anisotropy, comparison, border, LOD range: the
// first for the edge pass and the plain union, the second for a type's own union technique.
constexpr float kLowest = std::numeric_limits<float>::lowest();
constexpr float kHighest = std::numeric_limits<float>::max();
constexpr Qo::GE::SamplerCreationDesc kSamplerDescs[2] = {
    {2, 2, 2, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, kLowest, kHighest},
    {1, 1, 2, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, kLowest, kHighest},
};

// The pixel size of a live canvas; false for none or an empty one.
bool canvasSize(uint32_t handle, float& width, float& height) {
  const EmCanvas* canvas = EmCanvasPortfolio::GetInstance()->GetCanvas(handle);
  if (canvas == nullptr) return false;
  uint32_t w = 0, h = 0;
  canvas->GetPixelSizeRT(w, h);
  width = static_cast<float>(w);
  height = static_cast<float>(h);
  // A canvas with a zero side still writes its size but answers false, since the layout divides by
  // these values.
  return w != 0 && h != 0;
}

// Also runs on handles that were never created: the first Initialize passes the 0xFFFFFFFF
// defaults.
void releaseSamplers(uint32_t (&samplers)[2]) {
  if (EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance()) {
    for (uint32_t& sampler : samplers) pool->SafeRemove(sampler);
  }
}

}  // namespace

PortraitManager::PortraitManager() = default;
PortraitManager::~PortraitManager() = default;

// ---- life cycle ----

void PortraitManager::Initialize(const PortraitInitConfig& config) {
  if (initialized != 0) Finalize();
  types = config;
  // All ranges come first and in ascending order, because each type starts at the end of the one
  // before it.
  for (uint32_t t = 0; t < PortraitInitConfig::TYPE_NUM; ++t) setupPortraitTypeState(types.types[t], t);
  for (uint32_t t = 0; t < PortraitInitConfig::TYPE_NUM; ++t) {
    // Canvases go before UVs: the layout asks each unit's canvas for its pixel size.
    setupPortraitUnitCanvas(types.types[t], t);
    setupPortraitUnitUVs(types.types[t], t);
    // The caller's list lives only for the call.
    types.types[t].atlasCanvases = nullptr;
  }
  if (EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance()) {
    releaseSamplers(samplers);
    for (int i = 0; i < 2; ++i) samplers[i] = pool->CreateAddSampler(kSamplerDescs[i]);
  }
  initialized = 1;
}

void PortraitManager::OnLostDevice() {
  Qo::MonitorLock lock(monitor);
  // Free units can be cleared along with the rest, as IsPortraitRendered answers 1 for any unit
  // not in use.
  for (PortraitUnit& unit : units) unit.rendered = 0;
}

void PortraitManager::OnResetDevice() {
  if (initialized == 0) return;
  // Only the layout is redone. Rebuilding the ranges would clear their used bits, and the atlas
  // lists needed to assign canvases were dropped at the end of Initialize.
  for (uint32_t t = 0; t < PortraitInitConfig::TYPE_NUM; ++t) setupPortraitUnitUVs(types.types[t], t);
}

void PortraitManager::Finalize() {
  initialized = 0;
  for (PortraitUnit& unit : units) {
    unit.inUse = 0;
    unit.rendered = 0;
    unit.setUp = 0;
    unit.canvas = PORTRAIT_UNIT_HANDLE_INVALID;
    unit.typeIndex = PORTRAIT_UNIT_HANDLE_INVALID;
  }
  for (TypeRange& range : typeRanges) range = TypeRange();
  releaseSamplers(samplers);
  types = PortraitInitConfig();
  // A holder that is no longer in use could never clear its set-up, and the lock would block
  // every later set-up.
  Qo::MonitorLock lock(monitor);
  renderLockHolder = PORTRAIT_UNIT_HANDLE_INVALID;
}

// ---- units ----

uint32_t PortraitManager::allocUnit(uint32_t type) {
  if (initialized == 0 || type >= PortraitInitConfig::TYPE_NUM) return PORTRAIT_UNIT_HANDLE_INVALID;
  TypeRange& range = typeRanges[type];
  for (uint32_t u = range.firstUnit; u < range.endUnit; ++u) {
    // The bits are numbered by unit, not by position in the range: a type with units 10 to 19 uses
    // bits 10 to 19. The lowest free unit wins.
    if (range.usedUnits.test(u)) continue;
    range.usedUnits.set(u);
    PortraitUnit& unit = units[u];
    unit.inUse = 1;
    unit.rendered = 0;
    unit.setUp = 0;
    return u;
  }
  return PORTRAIT_UNIT_HANDLE_INVALID;
}

void PortraitManager::freeUnit(uint32_t unit) {
  PortraitUnit* record = getUnit(unit);
  if (record == nullptr) return;
  // Ranges are half-open and do not overlap, so at most one matches. A unit past the last range
  // belongs to no type and is left alone.
  for (TypeRange& range : typeRanges) {
    if (unit < range.firstUnit || unit >= range.endUnit) continue;
    range.usedUnits.reset(unit);
    record->inUse = 0;
    record->rendered = 0;
    record->setUp = 0;
    // Once released the unit can no longer clear its set-up, so its lock goes with it.
    releasePortraitRenderLock(unit);
    return;
  }
}

// Null before Initialize and for handles of 128 or more, which includes
// PORTRAIT_UNIT_HANDLE_INVALID. It does not look at inUse, so callers that need a live unit test
// that themselves.
PortraitUnit* PortraitManager::getUnit(uint32_t unit) {
  return initialized != 0 && unit < PORTRAIT_UNIT_NUM ? &units[unit] : nullptr;
}

const PortraitUnit* PortraitManager::getUnit(uint32_t unit) const {
  return initialized != 0 && unit < PORTRAIT_UNIT_NUM ? &units[unit] : nullptr;
}

// ---- set-up and render lock ----

int PortraitManager::SetupPortraitRendering(uint32_t unit, const PortraitRenderingSetupParam& setup) {
  PortraitUnit* record = getUnit(unit);
  if (record == nullptr || record->inUse == 0) return 0;
  // The render's camera and edge pass read these: a value that is not a number is refused.
  const auto& offset = setup.cameraOffset;
  for (const float value : {setup.cameraBlend, setup.edgeOffsetY, setup.edgeOffsetZ, offset.x, offset.y, offset.z}) {
    if (!std::isfinite(value)) return 0;
  }
  // Only the target view is tested; view and projection are overwritten from the context when the
  // camera is set up.
  for (const auto& row : setup.targetView.m) {
    if (!std::all_of(std::begin(row), std::end(row), [](float value) { return std::isfinite(value); })) return 0;
  }
  // The lock is taken after every check, so a refused set-up never leaves it held. A unit that
  // already holds it is refused too and must be cleared before it can be set up again.
  if (acquirePortraitRenderLock(unit) == 0) return 0;
  record->rendered = 0;
  record->setup = setup;
  record->setUp = 1;
  return 1;
}

void PortraitManager::ClearPortraitRendering(uint32_t unit) {
  PortraitUnit* record = getUnit(unit);
  if (record == nullptr || record->inUse == 0) return;
  // The rendered flag stays as it is, so a finished picture can still be bound after its set-up is
  // cleared.
  record->setUp = 0;
  record->setup = PortraitRenderingSetupParam();
  releasePortraitRenderLock(unit);
}

int PortraitManager::acquirePortraitRenderLock(uint32_t unit) {
  Qo::MonitorLock lock(monitor);
  if (renderLockHolder != PORTRAIT_UNIT_HANDLE_INVALID) return 0;
  renderLockHolder = unit;
  return 1;
}

// Callers validate the unit first: PORTRAIT_UNIT_HANDLE_INVALID would compare equal to a lock
// nobody holds.
int PortraitManager::isPortraitRenderLockAcquired(uint32_t unit) {
  Qo::MonitorLock lock(monitor);
  return renderLockHolder == unit ? 1 : 0;
}

void PortraitManager::releasePortraitRenderLock(uint32_t unit) {
  Qo::MonitorLock lock(monitor);
  // Does nothing for a unit that is not the holder, which lets freeUnit and ClearPortraitRendering
  // call it without asking.
  if (renderLockHolder == unit) renderLockHolder = PORTRAIT_UNIT_HANDLE_INVALID;
}

// ---- queries ----

int PortraitManager::IsPortraitRendered(uint32_t unit) {
  Qo::MonitorLock lock(monitor);
  const PortraitUnit* record = getUnit(unit);
  if (record == nullptr) return 0;
  // A unit not in use counts as rendered, so free units do not hold back IsAllPortraitRendered.
  return record->rendered != 0 || record->inUse == 0 ? 1 : 0;
}

int PortraitManager::IsAllPortraitRendered() {
  // IsPortraitRendered takes the monitor again inside this lock, so the monitor has to allow
  // re-entry by the same thread.
  Qo::MonitorLock lock(monitor);
  if (initialized == 0) return 0;
  for (uint32_t u = 0; u < PORTRAIT_UNIT_NUM; ++u) {
    if (IsPortraitRendered(u) == 0) return 0;
  }
  return 1;
}

int PortraitManager::SetPortraitTexture(EmDrawContext* context, uint32_t slot, uint32_t unit) {
  // This also refuses handles out of range, which keeps the index into units below valid.
  if (IsPortraitRendered(unit) != 1) return 0;
  // A binding the engine refuses (no context, a slot past the last) has bound nothing.
  return EmCanvasPortfolio::GetInstance()->SetTexture(context, slot, units[unit].canvas) == 0 ? 1 : 0;
}

uint32_t PortraitManager::GetPortraitCanvas(uint32_t unit) const {
  const PortraitUnit* record = getUnit(unit);
  return record != nullptr ? record->canvas : PORTRAIT_UNIT_HANDLE_INVALID;
}

PortraitData PortraitManager::GetPortraitCanvasUV(uint32_t unit) const {
  // A refused handle is recognised by the invalid canvas; its corners are all 0.
  PortraitData data{PORTRAIT_UNIT_HANDLE_INVALID, {}};
  const PortraitUnit* record = getUnit(unit);
  if (record == nullptr) return data;
  data.canvas = record->canvas;
  for (int corner = 0; corner < 4; ++corner) {
    data.uvs[corner][0] = record->canvasUVs.c[corner][0];
    data.uvs[corner][1] = record->canvasUVs.c[corner][1];
  }
  return data;
}

// ---- layout ----

void PortraitManager::setupPortraitTypeState(const PortraitTypeParams& params, uint32_t type) {
  if (type >= PortraitInitConfig::TYPE_NUM) return;
  // Ranges stop at the last unit: counts that add up past it would index beyond the units.
  const uint32_t first = type == 0 ? 0u : typeRanges[type - 1].endUnit;
  // The sum is made in 64 bits so that a huge count cannot wrap. With first 120 and a count of 20
  // the end is 128, leaving 8 units, and the next type starts at 128 with none.
  const uint32_t end =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + params.unitCount, PORTRAIT_UNIT_NUM));
  TypeRange& range = typeRanges[type];
  range.firstUnit = first;
  range.endUnit = std::max(first, end);
  range.unitCount = range.endUnit - range.firstUnit;
  range.usedUnits.reset();
}

void PortraitManager::setupPortraitUnitCanvas(const PortraitTypeParams& params, uint32_t type) {
  if (type >= PortraitInitConfig::TYPE_NUM) return;
  const TypeRange& range = typeRanges[type];
  if (range.unitCount == 0 || params.atlasCanvases == nullptr) return;
  const std::vector<uint32_t>& atlases = *params.atlasCanvases;
  const uint64_t cellsPerCanvas = uint64_t{params.columns} * params.rows;
  // Too few cells leave the whole type without canvases, not just the surplus units. Zero columns
  // or rows also stop here, before the division by the cell count.
  if (atlases.size() * cellsPerCanvas < range.unitCount) return;
  // Canvases fill up in turn: with 3 columns and 2 rows, units 0 to 5 of the type use the first
  // atlas and 6 to 11 the second.
  for (uint32_t k = 0; k < range.unitCount; ++k) units[range.firstUnit + k].canvas = atlases[k / cellsPerCanvas];
}

void PortraitManager::setupPortraitUnitUVs(const PortraitTypeParams& params, uint32_t type) {
  if (type >= PortraitInitConfig::TYPE_NUM) return;
  const TypeRange& range = typeRanges[type];
  float refWidth = 0.0f, refHeight = 0.0f;
  // A type without a usable colour canvas is skipped, so after Initialize its units keep an
  // invalid typeIndex, which RenderPortrait counts as rendered without drawing.
  if (range.unitCount == 0 || !canvasSize(params.colorCanvas, refWidth, refHeight)) return;
  // A cell limit or render scale that is not a finite size would make a region no viewport can
  // take (NaN, negative or endless): such a type gets no layout, as one without a reference canvas.
  if (params.limitCell != 0 && !(std::isfinite(params.maxCellWidth) && params.maxCellWidth >= 0.0f &&
                                 std::isfinite(params.maxCellHeight) && params.maxCellHeight >= 0.0f))
    return;
  if (params.renderScaleEnable != 0 && !(std::isfinite(params.renderScale) && params.renderScale > 0.0f)) return;
  const bool transpose = params.transpose != 0;
  // A transposed type is laid out on the turned grid, and u and v are exchanged when the corners
  // are written. With 4 columns and 2 rows, across is 2 and down is 4; cell 1 starts at (0.5, 0)
  // and its first corner becomes (0, 0.5).
  const uint32_t across = transpose ? params.rows : params.columns;
  const uint32_t down = transpose ? params.columns : params.rows;
  if (across == 0 || down == 0) return;
  const float cellU = 1.0f / static_cast<float>(across);
  const float cellV = 1.0f / static_cast<float>(down);
  // Counted wide: columns and rows of 65536 each would make a 32-bit cell count of 0.
  const uint64_t cellsPerCanvas = uint64_t{across} * down;

  for (uint32_t k = 0; k < range.unitCount; ++k) {
    PortraitUnit& unit = units[range.firstUnit + k];
    unit.typeIndex = type;
    float atlasWidth = 0.0f, atlasHeight = 0.0f;
    if (!canvasSize(unit.canvas, atlasWidth, atlasHeight)) break;
    const uint64_t cell = k % cellsPerCanvas;

    float w = cellU, h = cellV, offsetU = 0.0f, offsetV = 0.0f;
    if (params.limitCell != 0) {
      // The limit is in pixels, the result a fraction of the atlas. For an atlas 1024 wide with 4
      // cells across and a limit of 200, the cell shrinks from 256 to 200 pixels, w is about
      // 0.195, and the offset centres it with 28 pixels on either side.
      w = std::min(atlasWidth / static_cast<float>(across), params.maxCellWidth) / atlasWidth;
      h = std::min(atlasHeight / static_cast<float>(down), params.maxCellHeight) / atlasHeight;
      offsetU = (cellU - w) / 2.0f;
      offsetV = (cellV - h) / 2.0f;
    }
    // Cells run along a row before moving down: with 4 across and 2 down, cell 5 starts at (0.25,
    // 0.5).
    const float originU = static_cast<float>(cell % across) / static_cast<float>(across);
    const float originV = static_cast<float>(cell / across) / static_cast<float>(down);
    const float uL = originU + offsetU, vT = originV + offsetV;
    const float uR = uL + w, vB = vT + h;

    PortraitCorners& uv = unit.cellUVs;
    if (transpose) {
      uv = {{{vT, uL}, {vB, uL}, {vT, uR}, {vB, uR}}};
    } else {
      uv = {{{uL, vT}, {uL, vB}, {uR, vT}, {uR, vB}}};
    }
    // Both swaps alter only transposed corners. Without transposition the exchanged values are
    // equal, such as vT with vT.
    if (params.swapSecondComponents != 0) {
      std::swap(uv.c[0][1], uv.c[2][1]);
      std::swap(uv.c[1][1], uv.c[3][1]);
    }
    if (params.swapFirstComponents != 0) {
      std::swap(uv.c[0][0], uv.c[1][0]);
      std::swap(uv.c[2][0], uv.c[3][0]);
    }

    float across01 = 1.0f, down01 = 1.0f;
    if (params.fullSource == 0) {
      // The cell's pixel size as a fraction of the reference canvas: a 200 x 100 cell against 400
      // x 400 gives 0.5 and 0.25.
      across01 = atlasWidth * w / refWidth;
      down01 = atlasHeight * h / refHeight;
      if (params.renderScaleEnable != 0) {
        // With a render scale neither fraction drops below 1: 0.5 and 0.25 at scale 3 become 1.5
        // and 1. Extents above 1 reach past the reference canvas, and the figure passes cap the
        // resulting viewport.
        across01 = std::max(across01 * params.renderScale, 1.0f);
        down01 = std::max(down01 * params.renderScale, 1.0f);
      } else {
        // A cell limited to nothing has no region; dividing would make both NaN.
        const float larger = std::max(across01, down01);
        // Scales the larger side to the full canvas and keeps the aspect ratio: 0.5 and 0.25
        // become 1 and 0.5.
        if (larger > 0.0f) {
          across01 /= larger;
          down01 /= larger;
        }
      }
    }
    // The figure passes size their viewport from c[2][0] and c[1][1], and the union pass reads the
    // same corners as its source rectangle, so both follow one region.
    unit.sourceRegion = {{{0.0f, 0.0f}, {0.0f, down01}, {across01, 0.0f}, {across01, down01}}};

    unit.canvasUVs = uv;
    if (params.canvasSubRectEnable != 0) {
      // The sub-rectangle is measured from the cell's origin in units of w and h, without the
      // centring offset, transposition or swaps. For origin 0.5, w 0.25 and r[0], r[2] of 0.1 and
      // 0.9, u runs from 0.525 to 0.725. Only the reported UVs change; drawing still uses cellUVs.
      const float* r = params.subRect;
      unit.canvasUVs = {{{originU + w * r[0], originV + h * r[1]},
                         {originU + w * r[0], originV + h * r[3]},
                         {originU + w * r[2], originV + h * r[1]},
                         {originU + w * r[2], originV + h * r[3]}}};
    }
  }
}

// ---- canvases ----

void PortraitManager::MakePortraitCanvasDesc(CanvasDescList& descs, const PortraitCanvasDesc& desc) {
  canvasDesc = desc;
  AppendPortraitCanvasDescs(descs, desc);
}

void PortraitManager::AppendPortraitCanvasDescs(CanvasDescList& descs, const PortraitCanvasDesc& desc) {
  // Ids run on across the entries, so the atlas canvases of all types are consecutive.
  uint32_t id = desc.baseCanvasId;
  // An entry with a count of 0 uses up no id: base 40 with counts 2, 0 and 3 gives 40 and 41, then
  // 42 to 44.
  for (const PortraitCanvasDesc::Entry& entry : desc.entries) {
    const Qo::Eva::EmCanvasDesc canvas{0, 0, static_cast<int32_t>(entry.sizeClass), entry.width, entry.height, {0, 0}};
    for (uint32_t i = 0; i < entry.canvasCount; ++i) descs.emplace_back(static_cast<int>(id++), canvas);
  }
}

}  // namespace Qo::Game::Common
