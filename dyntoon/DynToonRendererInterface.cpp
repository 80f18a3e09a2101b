/*
 * Hands out toon rendering units, custom colours and canvases from fixed stocks and draws the
 * prepared units from a render task. DynToonUtil loads a container into a bundle,
 * PrepareToonRenderingUnit takes a unit from the pool and ties it to the bundle's controller, and
 * the controller then forwards calls to that unit. Each tie runs both ways, controller to unit and
 * unit to owner, and both ends must be cut together. Initialize has to run before anything can be
 * allocated; units in use survive Finalize and are picked up again by the next Initialize.
 */
#include "dyntoon/DynToonRendererInterface.h"

#include <new>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "qocore/Draw.h"
#include "qocore/Sampler.h"
#include "qocore/Task.h"
#include "qocore/Texture.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace Qo::DynToon {

using Qo::Eva::EmColor32;

namespace {
constexpr const char* kUpdateTaskName = "DynToon Update";
constexpr const char* kRenderTaskName = "DynToon Render";
// The two leading numbers are the ones both SetColor forms write, so tinting a line changes its
// colour and nothing else in the tone.
constexpr DynToonTone kDefaultTone{0.0f, 1.0f, DynToonCustomColor::TOON_CUSTOM_DEFAULT_COLOR};
}  // namespace

// ---------------------------------------------------------------------------------------------------
// DynToonCustomColor

int32_t DynToonCustomColor::IsEnabled(uint32_t block) const {
  // An out-of-range block and an invalid object both answer 0, the same as a block that is
  // switched off.
  if (!usable(block)) return 0;
  return (enableBits >> block) & 1u;
}

// One bit per block: switching on block 3 ors in 1 << 3 = 8. The usable() test keeps the shift
// below 8. The object is marked changed even when the bit already had the wanted value.
int32_t DynToonCustomColor::SetEnable(uint32_t block, int32_t on) {
  if (!usable(block)) return 0;
  if (on) {
    enableBits |= 1u << block;
  } else {
    enableBits &= ~(1u << block);
  }
  changed = 1;
  return 1;
}

// Reads the first tone of the line, the one SetColor writes. A line without tones answers the
// default colour and still returns 1; out is left untouched when 0 is returned.
int32_t DynToonCustomColor::GetColor(EmColor32& out, uint32_t block, DynToonBlock::ToonLineIdx line) const {
  if (!usable(block) || line > 3) return 0;
  const DynToonLine& l = cluster.GetBlock(block).GetLine(line);
  out = l.GetNumberOfTones() > 0 ? l.ToneListBegin()->color : TOON_CUSTOM_DEFAULT_COLOR;
  return 1;
}

int32_t DynToonCustomColor::GetColor(uint32_t* out, uint32_t count, uint32_t block) const {
  if (!usable(block) || !out) return 0;
  // Element i receives line i, and a block has four lines: a count of 6 fills four elements and
  // leaves the last two as they were, a count of 2 fills two.
  for (uint32_t i = 0; i < count && i < 4; ++i) GetColor(out[i], block, static_cast<DynToonBlock::ToonLineIdx>(i));
  return 1;
}

int32_t DynToonCustomColor::SetColor(uint32_t block, const uint32_t* colours, uint32_t count) {
  if (!usable(block) || !colours) return 0;
  for (uint32_t i = 0; i < count && i < 4; ++i) {
    DynToonLine& line = cluster.GetBlock(block).GetLine(i);
    // The tone is overwritten in place, never added, so a line without tones is passed over
    // although the call still returns 1.
    if (line.GetNumberOfTones() > 0) line.OverwriteTone(0, {0.0f, 1.0f, colours[i]});
  }
  changed = 1;
  return 1;
}

int32_t DynToonCustomColor::SetColor(uint32_t block, DynToonBlock::ToonLineIdx line, EmColor32 colour) {
  if (!usable(block) || line > 3) return 0;
  DynToonLine& l = cluster.GetBlock(block).GetLine(line);
  if (l.GetNumberOfTones() > 0) l.OverwriteTone(0, {0.0f, 1.0f, colour});
  changed = 1;
  return 1;
}

// Builds the tones from nothing, so it allocates and can throw. reset() relies on the tones made
// here, and clear() takes them away again.
void DynToonCustomColor::setup() {
  enableBits = 0;
  for (uint32_t b = 0; b < 8; ++b) {
    for (uint32_t l = 0; l < 4; ++l) {
      DynToonLine& line = cluster.GetBlock(b).GetLine(l);
      // Emptied first, so that a second set-up of the same object ends with one tone per line and
      // not two.
      line.DeleteAllTones(1);
      line.CreateAddTone(kDefaultTone);
      // The host's tone call leaves a tone off when the heap has no room; a custom colour without
      // its default tones is no set-up, and the renderer's set-up answers out of memory.
      if (line.GetNumberOfTones() == 0) throw std::bad_alloc();
    }
  }
  cluster.Regulate(nullptr);
  // Raised only after all 32 lines have their tone: when an object that was not valid throws half
  // way, usable() keeps refusing it.
  valid = 1;
  changed = 1;
}

// Puts the defaults back by writing over existing tones, without allocating. It creates none:
// after clear() the lines stay empty and valid stays 0 until setup() runs.
void DynToonCustomColor::reset() {
  enableBits = 0;
  for (uint32_t b = 0; b < 8; ++b) {
    for (uint32_t l = 0; l < 4; ++l) {
      DynToonLine& line = cluster.GetBlock(b).GetLine(l);
      for (auto it = line.ToneListBegin(); it != line.ToneListEnd(); ++it) *it = kDefaultTone;
    }
  }
  cluster.Regulate(nullptr);
  changed = 1;
}

void DynToonCustomColor::clear() {
  enableBits = 0;
  cluster.ClearAllBlocks();
  // From here on the getters and setters answer 0, which matters to a unit that keeps its pointer
  // to this object across a Finalize.
  valid = 0;
  changed = 1;
}

// ---------------------------------------------------------------------------------------------------
// DynToonRUController

DynToonRUController::~DynToonRUController() { DetachTRU(); }

// Stores one object under two base types, as unit and as colour customizer. Both pointers are set
// before the container is passed on, so if that call throws, the caller must clear them, as
// PrepareToonRenderingUnit does. A unit already attached is overwritten here without being freed,
// and the unit's owner is set by the caller.
void DynToonRUController::attachTRUDytc(DynToonRenderingUnitDytc* u, DynToonContainer* container) {
  unit = u;
  customizer = u;
  if (u) u->setToonContainer(container);
}

void DynToonRUController::attachTRUEmtc(DynToonRenderingUnitEmtc* u, Qo::Eva::EmTextureContainer* container) {
  unit = u;
  customizer = u;
  if (u) u->setTextureContainer(container);
}

void DynToonRUController::attachTRUEmtcSimplified(DynToonRenderingUnitEmtcSimplified* u,
                                                  Qo::Eva::EmTextureContainer* container) {
  unit = u;
  customizer = u;
  if (u) u->setTextureContainer(container);
}

// Safe to repeat: a second call finds no unit and only clears the pointers again.
void DynToonRUController::DetachTRU() {
  if (unit) {
    // Neutralised here because FreeTRU returns before its own neutralize() when the renderer is
    // not initialised, and is not reached at all when there is no renderer.
    unit->neutralize();
    if (DynToonRendererInterface* r = DynToonRendererInterface::GetInstancePtr()) r->FreeTRU(unit);
  }
  unit = nullptr;
  customizer = nullptr;
}

int32_t DynToonRUController::IsPrepared() const { return unit ? unit->IsPrepared() : 0; }
TRUType DynToonRUController::GetTRUType() const { return unit ? unit->GetTRUType() : TRU_TYPE_NONE; }
void DynToonRUController::SetMainCluster(const char*) {}
void DynToonRUController::SetMainCluster(int32_t index) {
  if (unit) unit->SetMainCluster(index);
}
void DynToonRUController::SetBlendCluster(int32_t index) {
  if (unit) unit->SetBlendCluster(index);
}
void DynToonRUController::SetBlendRatio(float ratio) {
  if (unit) unit->SetBlendRatio(ratio);
}
int32_t DynToonRUController::GetClusterNum() const { return unit ? unit->GetClusterNum() : 0; }
// -1 stands for no unit, since 0 is a valid cluster index.
int32_t DynToonRUController::GetMainCluster() const { return unit ? unit->GetMainCluster() : -1; }
int32_t DynToonRUController::GetBlendCluster() const { return unit ? unit->GetBlendCluster() : -1; }
float DynToonRUController::GetBlendRatio() const { return unit ? unit->GetBlendRatio() : 0.0f; }
void DynToonRUController::SetTexture(Qo::Eva::EmDrawContext* context, uint32_t textureSlot) const {
  if (unit) unit->SetTexture(context, textureSlot);
}
void DynToonRUController::SetTexture(Qo::Eva::EmDrawContext* context) const {
  if (unit) unit->SetTexture(context);
}
uint32_t DynToonRUController::GetTexture() const { return unit ? unit->GetTexture() : 0xFFFFFFFF; }
void DynToonRUController::SetShaderParameter(Qo::Eva::EmDrawContext* context, uint32_t block) const {
  if (unit) unit->SetShaderParameter(context, block);
}
void DynToonRUController::setUnchangeSamplerStateOption(int32_t option) {
  if (unit) unit->setUnchangeSamplerStateOption(option);
}

// ---------------------------------------------------------------------------------------------------
// Bundles

DynToonPropertyBundle::~DynToonPropertyBundle() { embeddedController.DetachTRU(); }

namespace {
// Memory and construction are separate steps, so the bundle must be taken down in two as well: an
// explicit destructor call, then Qo::HeapFree, as ReleasePropertyBundle does. A plain delete would
// not match.
DynToonPropertyBundle* newBundle() {
  void* memory = ::operator new(sizeof(DynToonPropertyBundle), nullptr, -1, nullptr);
  return memory ? ::new (memory) DynToonPropertyBundle() : nullptr;
}
}  // namespace

// Null means only that the bundle itself had no memory. Without a renderer or a free unit the
// bundle still comes back, holding its container and a controller with no unit, so callers should
// ask IsTRUAttached().
DynToonPropertyBundle* DynToonUtil::CreateDynTRUCFromDyt(const void* data, uint32_t size, int32_t mainCluster) {
  DynToonPropertyBundle* bundle = newBundle();
  if (!bundle) return nullptr;
  DynToonContainer* container = DynToonContainer::Instantiate(nullptr, -1, nullptr);
  if (container) container->Create(data, size);
  bundle->setDynToonContainer(container);
  bundle->setDefaultDynToonRUController();
  if (DynToonRendererInterface* r = DynToonRendererInterface::GetInstancePtr()) {
    // The cluster is chosen after the attachment because a controller without a unit drops the
    // call.
    if (r->PrepareToonRenderingUnit(&bundle->embeddedController, container) &&
        bundle->embeddedController.IsTRUAttached())
      bundle->embeddedController.SetMainCluster(mainCluster);
  }
  return bundle;
}

// Same path as for a toon model, with a texture container in its place; a nonzero simplified picks
// the unit from the simplified pool.
DynToonPropertyBundle* DynToonUtil::CreateDynTRUCFromEmb(const void* data, int32_t mainIndex, int32_t simplified) {
  DynToonPropertyBundle* bundle = newBundle();
  if (!bundle) return nullptr;
  Qo::Eva::EmTextureContainer* textures = Qo::Eva::EmTextureContainer::Instantiate(nullptr, -1, nullptr, nullptr);
  if (textures) textures->Create(data, 0, 0, 0);
  bundle->setEmTextureContainer(textures);
  bundle->setDefaultDynToonRUController();
  if (DynToonRendererInterface* r = DynToonRendererInterface::GetInstancePtr()) {
    if (r->PrepareToonRenderingUnit(&bundle->embeddedController, textures, simplified) &&
        bundle->embeddedController.IsTRUAttached())
      bundle->embeddedController.SetMainCluster(mainIndex);
  }
  return bundle;
}

void DynToonUtil::ReleasePropertyBundle(DynToonPropertyBundle* bundle) {
  if (!bundle) return;
  // The unit goes first, as it was given the container and must let go of it before the container
  // is released below.
  if (bundle->controllerInUse) bundle->controllerInUse->DetachTRU();
  bundle->controllerInUse = nullptr;
  if (bundle->textureContainer) bundle->textureContainer->Release();
  bundle->textureContainer = nullptr;
  if (bundle->toonContainer) bundle->toonContainer->Uninstantiate();
  bundle->toonContainer = nullptr;
  // Runs the embedded controller's DetachTRU once more, which does nothing if that controller was
  // the one detached above.
  bundle->~DynToonPropertyBundle();
  Qo::HeapFree(bundle);
}

// ---------------------------------------------------------------------------------------------------
// The renderer

DynToonRendererInterface::DynToonRendererInterface()
    : customColors(CUSTOM_COLOR_POOL_SIZE),
      dytcUnits(TRU_POOL_SIZE),
      emtcUnits(TRU_POOL_SIZE),
      simplifiedUnits(TRU_POOL_SIZE) {
  // The vectors are sized once above and never resized, so pointers to their elements stay good
  // for the renderer's lifetime; the index map and the range checks on custom colours depend on
  // that.
  for (int32_t i = 0; i < TRU_POOL_SIZE; ++i) {
    dytcUnits[i].neutralize();
    emtcUnits[i].neutralize();
    simplifiedUnits[i].neutralize();
  }
  // Initialize begins by releasing every slot, so the slots need a defined value before the first
  // call.
  for (uint32_t& s : samplers) s = 0xFFFFFFFF;
}

// Units still in use (finalised with units attached) go with the pools: their controllers must not
// reach into them afterwards.
DynToonRendererInterface::~DynToonRendererInterface() {
  Finalize();
  // Finds the units by their use bits, which are still set because FreeAllTRU returns early once
  // Finalize has cleared the initialised flag.
  disownAllInUse();
}

// The controller is cleared only if it still points at this very unit; one that has since taken
// another unit keeps that one.
void DynToonRendererInterface::disown(IDynToonRenderingUnit& unit) {
  if (unit.owner == nullptr) return;
  if (unit.owner->unit == &unit) {
    unit.owner->unit = nullptr;
    unit.owner->customizer = nullptr;
  }
  unit.owner = nullptr;
}

// Must run before the use bits are reset, since they tell which units have a holder to inform.
void DynToonRendererInterface::disownAllInUse() {
  for (int t = 0; t < TRU_TYPE_NUM; ++t) {
    for (int32_t i = 0; i < TRU_POOL_SIZE; ++i) {
      if (unitUse[t][i]) disown(*getTRU(static_cast<TRUType>(t), i));
    }
  }
}

// Appends behind whatever descs already holds: first 3 and last 5 add the ids 3, 4 and 5, each 128
// x 32.
void DynToonRendererInterface::MakeDynToonCanvasDesc(int first, int last, CanvasDescList& descs) {
  // Counted in 64 bits so that a last id of INT_MAX ends the loop.
  for (int64_t id = first; id <= last; ++id) {
    descs.emplace_back(static_cast<int>(id),
                       Qo::Eva::EmCanvasDesc{0, 0, 0, TOON_CANVAS_WIDTH, TOON_CANVAS_HEIGHT, {0, 0}});
  }
}

void DynToonRendererInterface::Initialize(const InitConfig& initConfig) {
  config = initConfig;
  deviceReset = 0;
  // Runs before the flag is raised: setup() can throw std::bad_alloc, and on a first
  // initialisation the renderer then stays uninitialised and the allocators keep answering null.
  setupCustomColorManagement();
  initializeSampler();
  // Units still attached from before (the renderer initialised again, or finalised with units in
  // use) would otherwise bind the samplers just released.
  for (int t = 0; t < TRU_TYPE_NUM; ++t) {
    for (int32_t i = 0; i < TRU_POOL_SIZE; ++i) {
      if (unitUse[t][i]) getTRU(static_cast<TRUType>(t), i)->setSamplerHandle(samplers[0], samplers[1]);
    }
  }
  initialized = 1;
}

void DynToonRendererInterface::Finalize() {
  // The canvas queue and the held set are not touched by the finaliser; UnregisterAllCanvas
  // empties the queue.
  initialized = 0;
  shutdownCustomColorManagement();
  finalizeSampler();
  deviceReset = 0;
  // Both do nothing now that the renderer is not initialised: units still in use stay in use.
  FreeAllCustomColor();
  FreeAllTRU();
}

// The index is not checked here; callers keep it between 0 and TRU_POOL_SIZE - 1.
IDynToonRenderingUnit* DynToonRendererInterface::getTRU(TRUType type, int32_t index) {
  switch (type) {
    case TRU_TYPE_DYTC:
      return &dytcUnits[index];
    case TRU_TYPE_EMTC:
      return &emtcUnits[index];
    case TRU_TYPE_EMTC_SIMPLIFIED:
      return &simplifiedUnits[index];
    default:
      return nullptr;
  }
}

// Repeats the switch of getTRU because the customizer is another base of the concrete unit
// classes, reached here from the concrete type without a cast. Any other type lands on the
// simplified pool, so pass real types only.
TRUColorCustomizer* DynToonRendererInterface::customizerOf(TRUType type, int32_t index) {
  switch (type) {
    case TRU_TYPE_DYTC:
      return &dytcUnits[index];
    case TRU_TYPE_EMTC:
      return &emtcUnits[index];
    default:
      return &simplifiedUnits[index];
  }
}

// Takes the lowest free slot: with 0 and 1 in use and 2 free, slot 2. Null is the answer for a
// renderer not initialised, a type out of range, a full pool or no memory for the index entry.
IDynToonRenderingUnit* DynToonRendererInterface::AllocTRU(TRUType type) {
  Qo::MonitorLock lock(monitor);
  if (!initialized || type < 0 || type >= TRU_TYPE_NUM) return nullptr;
  std::bitset<TRU_POOL_SIZE>& use = unitUse[type];
  for (int32_t i = 0; i < TRU_POOL_SIZE; ++i) {
    if (use[i]) continue;
    IDynToonRenderingUnit* unit = getTRU(type, i);
    // Indexed before it counts as used: out of memory for the index the unit stays free, where a
    // unit marked used without an index entry could never be given back.
    try {
      unitIndex[type][unit] = i;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    use[i] = true;
    return unit;
  }
  return nullptr;
}

void DynToonRendererInterface::FreeTRU(IDynToonRenderingUnit* unit) {
  Qo::MonitorLock lock(monitor);
  if (!unit) return;
  const TRUType type = unit->GetTRUType();
  if (type < 0 || type >= TRU_TYPE_NUM) return;
  // The map turns the pointer into its slot without a scan, and doubles as a guard: a unit already
  // given back has no entry, so freeing it twice does nothing.
  auto it = unitIndex[type].find(unit);
  if (it == unitIndex[type].end()) return;
  // A controller that gives its unit back holds it no more, whether or not the unit can go back
  // to the pool now.
  disown(*unit);
  if (!initialized) return;
  // The slot number is read from the entry before the erase makes the iterator invalid.
  unitUse[type][it->second] = false;
  unitIndex[type].erase(it);
  unit->neutralize();
}

void DynToonRendererInterface::FreeAllTRU() {
  Qo::MonitorLock lock(monitor);
  if (!initialized) return;
  // The controllers that held the units would otherwise keep them, and one handed out again
  // would be held twice.
  disownAllInUse();
  for (int t = 0; t < TRU_TYPE_NUM; ++t) {
    unitUse[t].reset();
    unitIndex[t].clear();
    // Covers the whole pool, free slots included.
    for (int32_t i = 0; i < TRU_POOL_SIZE; ++i) getTRU(static_cast<TRUType>(t), i)->neutralize();
  }
}

DynToonCustomColor* DynToonRendererInterface::AllocCustomColor() {
  Qo::MonitorLock lock(monitor);
  if (!initialized) return nullptr;
  for (int32_t i = 0; i < CUSTOM_COLOR_POOL_SIZE; ++i) {
    if (customColorUse[i]) continue;
    customColorUse[i] = true;
    // The taker starts with all blocks disabled, default colours and the changed mark set.
    customColors[i].reset();
    return &customColors[i];
  }
  return nullptr;
}

void DynToonRendererInterface::FreeCustomColor(DynToonCustomColor* color) {
  Qo::MonitorLock lock(monitor);
  if (!initialized || !color) return;
  // Only an address inside the pool may be turned into an index: element 5 gives index 5, while a
  // colour from elsewhere is ignored.
  if (color < customColors.data() || color >= customColors.data() + customColors.size()) return;
  const size_t index = static_cast<size_t>(color - customColors.data());
  customColorUse[index] = false;
  customColors[index].reset();
}

void DynToonRendererInterface::FreeAllCustomColor() {
  Qo::MonitorLock lock(monitor);
  if (!initialized) return;
  customColorUse.reset();
  for (DynToonCustomColor& c : customColors) c.reset();
}

// Canvases leave at the front of the queue and return at the back, so the one freed last is reused
// last. NO_CANVAS is the answer when none is free.
uint32_t DynToonRendererInterface::AllocToonCanvas() {
  Qo::MonitorLock lock(monitor);
  if (!initialized || freeCanvases.empty()) return NO_CANVAS;
  const uint32_t handle = freeCanvases.front();
  // Held first: when the heap has no room for the record the canvas stays queued.
  try {
    heldCanvases.insert(handle);
  } catch (const std::bad_alloc&) {
    return NO_CANVAS;
  }
  freeCanvases.pop_front();
  return handle;
}

void DynToonRendererInterface::FreeToonCanvas(uint32_t handle) {
  Qo::MonitorLock lock(monitor);
  // A handle that is not held is ignored, so a second free cannot put the same canvas in the queue
  // twice.
  auto it = heldCanvases.find(handle);
  if (it == heldCanvases.end()) return;
  heldCanvases.erase(it);
  // Given back after the finaliser, the canvas only stops counting as held: the queue is handed
  // out again only once the canvas is registered anew.
  if (initialized) freeCanvases.push_back(handle);
}

void DynToonRendererInterface::RegisterCanvas(uint32_t handle) {
  Qo::MonitorLock lock(monitor);
  if (handle == 0 || handle == NO_CANVAS) return;
  // A canvas already queued, or still held by a unit (attached across a finaliser), would be
  // handed to a second unit.
  if (heldCanvases.count(handle) != 0) return;
  if (std::find(freeCanvases.begin(), freeCanvases.end(), handle) != freeCanvases.end()) return;
  freeCanvases.push_back(handle);
}

// Empties the queue only. Canvases out with units stay in the held set, and RegisterCanvas refuses
// them until they are given back.
void DynToonRendererInterface::UnregisterAllCanvas() {
  Qo::MonitorLock lock(monitor);
  freeCanvases.clear();
}

int32_t DynToonRendererInterface::PrepareToonRenderingUnit(DynToonRUController* controller,
                                                           DynToonContainer* container) {
  if (!initialized || !controller) return 0;
  // Giving up the old unit first lets a full pool serve the request from the slot just freed. It
  // also means that a failure further down leaves the controller with no unit.
  if (controller->IsTRUAttached()) controller->DetachTRU();
  // The downcast holds because AllocTRU takes units of this type from dytcUnits alone.
  auto* unit = static_cast<DynToonRenderingUnitDytc*>(AllocTRU(TRU_TYPE_DYTC));
  if (!unit) return 0;
  try {
    unit->initialize();
    unit->setUnchangeSamplerStateOption(config.unchangeSamplerStateOption);
    unit->setSamplerHandle(samplers[0], samplers[1]);
    controller->attachTRUDytc(unit, container);
    // Set last, after the calls that may throw, so the failure path has no owner link from this
    // call to undo.
    unit->owner = controller;
  } catch (const std::bad_alloc&) {
    // Out of memory: the unit gives back what it took and goes back to the pool, unattached.
    controller->attachTRUDytc(nullptr, nullptr);
    unit->neutralize();
    FreeTRU(unit);
    return 0;
  }
  return 1;
}

int32_t DynToonRendererInterface::PrepareToonRenderingUnit(DynToonRUController* controller,
                                                           Qo::Eva::EmTextureContainer* container,
                                                           int32_t simplified) {
  if (!initialized || !controller) return 0;
  if (controller->IsTRUAttached()) controller->DetachTRU();
  IDynToonRenderingUnit* unit = AllocTRU(simplified ? TRU_TYPE_EMTC_SIMPLIFIED : TRU_TYPE_EMTC);
  if (!unit) return 0;
  try {
    unit->initialize();
    unit->setUnchangeSamplerStateOption(config.unchangeSamplerStateOption);
    unit->setSamplerHandle(samplers[0], samplers[1]);
    if (simplified) {
      controller->attachTRUEmtcSimplified(static_cast<DynToonRenderingUnitEmtcSimplified*>(unit), container);
    } else {
      controller->attachTRUEmtc(static_cast<DynToonRenderingUnitEmtc*>(unit), container);
    }
    unit->owner = controller;
  } catch (const std::bad_alloc&) {
    // As for a toon model's unit: unattached, and back in the pool.
    controller->attachTRUEmtc(nullptr, nullptr);
    unit->neutralize();
    FreeTRU(unit);
    return 0;
  }
  return 1;
}

void DynToonRendererInterface::MakeDynToonRenderPassTaskState(uint32_t updateKey, uint32_t renderKey, uint32_t,
                                                              int32_t renderSubScene, int32_t) {
  // Each state is taken and tested separately, so either task can be missing without stopping the
  // other from being filled in.
  if (Qo::RenderPass::State* update = Qo::RenderPass::GetNextTaskState()) {
    update->name = kUpdateTaskName;
    update->procedure = taskProcUpdate;
    update->key = updateKey;
  }
  if (Qo::RenderPass::State* renderState = Qo::RenderPass::GetNextTaskState()) {
    renderState->name = kRenderTaskName;
    renderState->procedure = taskProcRender;
    renderState->key = renderKey;
    renderState->subScene = static_cast<Qo::RenderPass::SubScenePriority>(renderSubScene);
    renderState->pass = 0;
  }
}

void DynToonRendererInterface::taskProcUpdate(Qo::Eva::EmTask&) {}

void DynToonRendererInterface::taskProcRender(Qo::Eva::EmTask& task) {
  auto* work = static_cast<Qo::RenderPass::RenderTaskWork*>(task.GetWork());
  if (!work) return;
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  // Begin and end bracket the pass even when no renderer exists, in which case nothing is drawn
  // between them.
  Qo::RenderPass::BeginRender(context, work);
  if (DynToonRendererInterface* r = GetInstancePtr()) r->render();
  Qo::RenderPass::EndRender(context, work);
}

void DynToonRendererInterface::RequestRerenderDynToon() {
  if (initialized) rerenderRequest = 1;
}

template <class Visit>
void DynToonRendererInterface::forEachPreparedUnitInUse(Visit visit) {
  for (int t = 0; t < TRU_TYPE_NUM; ++t) {
    for (int32_t i = 0; i < TRU_POOL_SIZE; ++i) {
      if (!unitUse[t][i]) continue;
      IDynToonRenderingUnit* unit = getTRU(static_cast<TRUType>(t), i);
      if (unit->IsPrepared()) visit(*unit);
    }
  }
}

void DynToonRendererInterface::render() {
  forEachPreparedUnitInUse([](IDynToonRenderingUnit& unit) { unit.draw(); });
  // Handled after the draw pass, so the invalidation bears on the next call of render(), not on
  // the drawing just done. Each flag is cleared once served and so counts for one round.
  if (rerenderRequest) {
    setForceRerender();
    rerenderRequest = 0;
  }
  if (deviceReset) {
    setForceRerender();
    deviceReset = 0;
  }
}

void DynToonRendererInterface::setForceRerender() {
  forEachPreparedUnitInUse([](IDynToonRenderingUnit& unit) { unit.invalidateRendered(); });
}

void DynToonRendererInterface::initializeSampler() {
  // Releases the samplers of an earlier initialisation before their handles are overwritten.
  // Without a pool this also leaves every slot at 0xFFFFFFFF, so the early return below is
  // consistent.
  finalizeSampler();
  Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  if (!pool) return;
  constexpr float kMax = std::numeric_limits<float>::max();
  const Qo::GE::SamplerCreationDesc output{2, 2, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFF, -kMax, kMax};
  const Qo::GE::SamplerCreationDesc source{1, 1, 2, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFF, -kMax, kMax};
  // The order is fixed by setSamplerHandle, which receives slot 0 and then slot 1 wherever units
  // are given their samplers.
  samplers[0] = pool->CreateAddSampler(output);
  samplers[1] = pool->CreateAddSampler(source);
}

void DynToonRendererInterface::finalizeSampler() {
  Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  for (uint32_t& s : samplers) {
    if (pool) {
      pool->SafeRemove(s);
    } else {
      s = 0xFFFFFFFF;
    }
  }
}

void DynToonRendererInterface::setupCustomColorManagement() {
  customColorUse.reset();
  // The custom colour of a unit still in use stays that unit's: marked used, and set up afresh
  // only when the finaliser cleared it.
  for (int t = 0; t < TRU_TYPE_NUM; ++t) {
    for (int32_t i = 0; i < TRU_POOL_SIZE; ++i) {
      if (!unitUse[t][i]) continue;
      const DynToonCustomColor* held = customizerOf(static_cast<TRUType>(t), i)->customColor;
      // A unit without a custom colour fails this range test and marks nothing; one holding
      // element 7 sets bit 7.
      if (held >= customColors.data() && held < customColors.data() + customColors.size())
        customColorUse[static_cast<size_t>(held - customColors.data())] = true;
    }
  }
  for (size_t i = 0; i < customColors.size(); ++i) {
    if (!customColorUse[i] || customColors[i].IsValid() == 0) customColors[i].setup();
  }
}

// Clears colours that units may still point to; the objects stay in place but invalid until
// setupCustomColorManagement sets them up again.
void DynToonRendererInterface::shutdownCustomColorManagement() {
  customColorUse.reset();
  for (DynToonCustomColor& c : customColors) c.clear();
}

}  // namespace Qo::DynToon
